/*
 * Runs the server program's command line: it sorts the arguments into words, flags and options
 * with values, checks that the options fit the command, and hands over to one function per
 * command. Most commands check their arguments before they open the database, so a usage error
 * leaves it untouched. Results meant for other programs go to `out`, messages for people to `err`.
 * The functions return the process's exit status, and runCommandLine turns exceptions into one: 2
 * for wrong usage, 1 for other failures. serve is the one long-running command and depends on the
 * order in which it blocks signals, builds its objects and starts threads.
 */
#include "server/cli/cli.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "server/api/api.h"
#include "server/cli/routes.h"
#include "server/http/http_server.h"
#include "server/pages/pages.h"
#include "server/storage/keys.h"
#include "server/storage/storage.h"
#include "server/text/text.h"

namespace keelson::server {

namespace {

// Goes to `out` when help is asked for, and to `err` after the message of a usage error. The
// defaults are written out here by hand, so a changed default has to be changed in this text too.
constexpr const char* kUsage =
    "Usage: keelson-server [--database URL] COMMAND\n"
    "\n"
    "Commands:\n"
    "  serve [--listen ADDR:PORT] (--cert FILE --key FILE | --http) [--log FILE]\n"
    "        [--max-body BYTES] [--workers N] [--connections N] [--create] [LIMITS]\n"
    "                    serve the results API under /api/v1/ and the result pages under\n"
    "                    /Benchmark/Keelson/ until SIGTERM or SIGINT\n"
    "  key add NAME [--quota N]\n"
    "                    create a client key for the submitter NAME and print it (once);\n"
    "                    it may store N results a day, UTC (default 1000). Makes the\n"
    "                    database when there is none yet\n"
    "  key list          list the client keys (without the keys)\n"
    "  key revoke NAME   revoke the active key of NAME\n"
    "  check             check the database and count its records\n"
    "  result hide ID    leave the result out of the pages and the standings (it stays\n"
    "                    in the database)\n"
    "  result unhide ID  show a hidden result again\n"
    "  result list [--hidden]  list the results (only the hidden ones)\n"
    "  migrate --from URL --to URL\n"
    "                    copy a site's keys, records and results (with their IDs) into a\n"
    "                    new database, e.g. from sqlite:FILE to postgresql://...; stop the\n"
    "                    server first\n"
    "\n"
    "Options:\n"
    "  --database URL    sqlite:FILE or postgresql://USER@HOST/DBNAME?... (default "
    "sqlite:keelson-results.db)\n"
    "  --listen ADDR:PORT  address to listen on (default 127.0.0.1:8443)\n"
    "  --cert FILE, --key FILE  the server's certificate (with its chain) and key, PEM\n"
    "  --http            plain HTTP, for a reverse proxy that terminates TLS\n"
    "  --log FILE        append the request log to FILE instead of standard error\n"
    "  --max-body BYTES  largest request body accepted (default 1048576)\n"
    "  --workers N       threads running requests (default 32)\n"
    "  --event-threads N  threads that wait on the connections and do their TLS (default:\n"
    "                    one per processor the server may run on)\n"
    "  --connections N   database connections (default 16 for SQLite, 32 for PostgreSQL)\n"
    "  --create          make a new database when there is none (otherwise serve, key list,\n"
    "                    key revoke and check only open a Keelson database that exists)\n"
    "\n"
    "Limits of serve, each connection held to them:\n"
    "  --max-connections N  connections open at once (default 4096)\n"
    "  --per-client N    connections open at once from one client address (default 16;\n"
    "                    with --http 0, no limit: the proxy is the one client)\n"
    "  --handshake-timeout S  seconds for the TLS handshake and the first request line\n"
    "                    (default 10)\n"
    "  --header-timeout S  seconds for a request line and headers, and for an idle\n"
    "                    connection (default 10)\n"
    "  --max-header BYTES  largest request line and headers; 431 beyond (default 65536)\n"
    "  --body-timeout S  seconds for a request body, and for the client to take an answer\n"
    "                    (default 60)\n"
    "  --body-rate BYTES  least rate of a body in bytes a second, once it has been arriving\n"
    "                    for the header timeout (default 1024; 0: none)\n";

// Thrown for a mistake in the arguments. It does not derive from std::exception, so runCommandLine
// needs its own handler for it, which adds the usage text and returns 2.
struct UsageError {
  std::string message;
};

// What parseArguments found, not yet checked against the command: words[0] is the command, the
// rest are its arguments.
struct Arguments {
  std::vector<std::string> words;
  std::map<std::string, std::string> values;  // --name VALUE
  bool http = false;
  bool hidden = false;
  bool create = false;
  bool help = false;
};

// The options that take a value; a name missing here is refused as unknown. A new option also has
// to be read by its command, and runCommandLine must let it through for commands other than serve.
const std::vector<std::string> kValueOptions = {"--database",
                                                "--listen",
                                                "--cert",
                                                "--key",
                                                "--log",
                                                "--max-body",
                                                "--workers",
                                                "--event-threads",
                                                "--connections",
                                                "--quota",
                                                "--from",
                                                "--to",
                                                "--max-connections",
                                                "--per-client",
                                                "--handshake-timeout",
                                                "--header-timeout",
                                                "--max-header",
                                                "--body-timeout",
                                                "--body-rate"};

// Accepts options before, between and after the words, as --name VALUE or --name=VALUE. Whether an
// option makes sense for the command is decided later.
Arguments parseArguments(const std::vector<std::string>& args) {
  Arguments parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      parsed.help = true;
      continue;
    }
    if (arg == "--http") {
      parsed.http = true;
      continue;
    }
    if (arg == "--hidden") {
      parsed.hidden = true;
      continue;
    }
    if (arg == "--create") {
      parsed.create = true;
      continue;
    }
    if (arg.rfind("--", 0) == 0) {
      std::string name = arg;
      std::optional<std::string> value;
      const std::size_t equals = arg.find('=');
      if (equals != std::string::npos) {
        name = arg.substr(0, equals);
        // Splits at the first equals sign, so a database URL that has some of its own in its
        // parameters stays whole.
        value = arg.substr(equals + 1);
      }
      bool known = false;
      for (const auto& option : kValueOptions) known = known || option == name;
      if (!known) throw UsageError{"unknown option " + name};
      if (!value) {
        if (i + 1 >= args.size()) throw UsageError{name + " needs a value"};
        // The next argument is taken as the value whatever it looks like, even when it starts with
        // two dashes; advancing `i` keeps it from being read again as an option or word.
        value = args[++i];
      }
      // An option given twice keeps its last value.
      parsed.values[name] = *value;
      continue;
    }
    parsed.words.push_back(arg);
  }
  return parsed;
}

// The fallback is returned unchecked, so a caller can pass 0 to learn that the option was not
// given, as serve does for --connections.
std::size_t positiveNumber(const Arguments& args, const std::string& name, std::size_t fallback) {
  const auto found = args.values.find(name);
  if (found == args.values.end()) return fallback;
  char* end = nullptr;
  // strtoull reports overflow only through errno and does not clear it on success, so an older
  // error would otherwise look like a bad number.
  errno = 0;
  const unsigned long long value = std::strtoull(found->second.c_str(), &end, 10);
  // strtoull accepts a minus sign and wraps the value round, so -5 would become a huge number; the
  // first character is tested for that. Text left after the digits, as in 10x, is refused through
  // `end`.
  if (found->second.empty() || *end != '\0' || errno != 0 || value == 0 ||
      found->second[0] == '-') {
    throw UsageError{name + " needs a positive number"};
  }
  return static_cast<std::size_t>(value);
}

// Like positiveNumber, but the exact text 0 is allowed too, for options where it switches a limit
// off.
std::size_t number(const Arguments& args, const std::string& name, std::size_t fallback) {
  const auto found = args.values.find(name);
  if (found != args.values.end() && found->second == "0") return 0;
  return positiveNumber(args, name, fallback);
}

// Seconds, whole or with a fraction, from a millisecond to a day.
std::chrono::milliseconds seconds(const Arguments& args, const std::string& name,
                                  std::chrono::milliseconds fallback) {
  const auto found = args.values.find(name);
  if (found == args.values.end()) return fallback;
  const std::string& text = found->second;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  // Written as a negated range so that NaN, which strtod accepts and which fails both comparisons,
  // is refused as well.
  if (text.empty() || *end != '\0' || errno != 0 || !(value >= 0.001 && value <= 86400)) {
    throw UsageError{name + " needs a number of seconds (0.001 to 86400)"};
  }
  // Adding a half rounds to the nearest millisecond: 0.0016 becomes 1.6, then 2.1, and is cut to
  // 2. The smallest value allowed, 0.001, still gives 1 and not 0.
  return std::chrono::milliseconds(static_cast<std::int64_t>(value * 1000 + 0.5));
}

std::string valueOr(const Arguments& args, const std::string& name, const std::string& fallback) {
  const auto found = args.values.find(name);
  return found == args.values.end() ? fallback : found->second;
}

// `connections` 0: as many as suit the database. SQLite readers slow its writer down, so a few
// do; a PostgreSQL server works on many at once. A new database is made only where `create`
// allows it, and one that is only read is not changed at all.
std::unique_ptr<Storage> openStorage(const Arguments& args, std::size_t connections, bool create,
                                     bool write, std::ostream& err) {
  const std::string url = valueOr(args, "--database", kDefaultDatabaseUrl);
  const auto parsed = parseDatabaseUrl(url);
  if (!parsed) throw UsageError{"--database takes sqlite:FILE or postgresql://..."};
  StorageOptions options;
  // Without a number from the caller this is 16 for SQLite and 32 for PostgreSQL. The one-off
  // commands pass 1.
  options.maxConnections = connections != 0                            ? connections
                           : parsed->kind == DatabaseUrl::Kind::Sqlite ? 16
                                                                       : 32;
  options.create = create;
  options.write = write;
  auto storage = Storage::open(*parsed, options);
  if (storage->created()) {
    // Reported on `err`, so that the output of a command such as key add stays free of it.
    err << "keelson-server: created a new Keelson database: the " << storage->description() << '\n';
  }
  return storage;
}

// "ADDR:PORT", "[ADDR]:PORT".
void parseListen(const std::string& text, HttpOptions& options) {
  // The last colon separates the port, since an IPv6 address has colons of its own: [::1]:8443
  // gives the host [::1], then ::1 without its brackets, and the port 8443. A text that starts
  // with its only colon has no address and is refused.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) throw UsageError{"--listen takes ADDR:PORT"};
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const std::string port = text.substr(colon + 1);
  char* end = nullptr;
  // A number too large for long comes back as the largest long, which the range test refuses, so
  // errno is not needed here.
  const long value = std::strtol(port.c_str(), &end, 10);
  if (port.empty() || *end != '\0' || value < 0 || value > 65535) {
    throw UsageError{"--listen takes ADDR:PORT with a port of 0 to 65535"};
  }
  options.host = host;
  options.port = static_cast<int>(value);
}

// Looks only at the text of the address, without resolving names. It decides whether serve prints
// its warning about plain HTTP.
bool isLoopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

// Lets a unique_ptr close the log file. The pointer does not call it when it is null, as it is
// when the log goes to standard error.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Checks the options, blocks the stop signals, opens the log and the database, binds the address
// and then runs the server on this thread until it is stopped. The objects are declared in the
// order of their dependence, so they are destroyed in reverse: the server before the routes, the
// storage before the log, and the log before its file.
int serve(const Arguments& args, std::ostream& err) {
  HttpOptions options;
  parseListen(valueOr(args, "--listen", "127.0.0.1:8443"), options);
  const bool hasCert = args.values.count("--cert") != 0;
  const bool hasKey = args.values.count("--key") != 0;
  if (args.http && (hasCert || hasKey))
    throw UsageError{"--http and --cert/--key exclude each other"};
  // TLS is the default, so plain HTTP has to be asked for explicitly, and a certificate without
  // its key is not enough.
  if (!args.http && !(hasCert && hasKey)) {
    throw UsageError{
        "serve needs --cert FILE --key FILE, or --http behind a proxy that terminates TLS"};
  }
  options.tls = !args.http;
  options.certificateFile = valueOr(args, "--cert", "");
  options.keyFile = valueOr(args, "--key", "");
  options.maxBodyBytes = positiveNumber(args, "--max-body", options.maxBodyBytes);
  options.workers = positiveNumber(args, "--workers", options.workers);
  options.eventThreads = positiveNumber(args, "--event-threads", options.eventThreads);
  options.maxConnections = positiveNumber(args, "--max-connections", options.maxConnections);
  // Behind a proxy every connection comes from the proxy: the proxy limits its clients.
  options.connectionsPerClient =
      number(args, "--per-client", args.http ? 0 : options.connectionsPerClient);
  options.handshakeTimeout = seconds(args, "--handshake-timeout", options.handshakeTimeout);
  options.headerTimeout = seconds(args, "--header-timeout", options.headerTimeout);
  options.maxHeaderBytes = positiveNumber(args, "--max-header", options.maxHeaderBytes);
  options.bodyTimeout = seconds(args, "--body-timeout", options.bodyTimeout);
  options.bodyMinRate = number(args, "--body-rate", options.bodyMinRate);
  // 0 means not given; openStorage then picks a number that suits the database.
  const std::size_t connections = positiveNumber(args, "--connections", 0);

  // The signals that stop the server are taken by one thread of its own; every thread
  // started from here on inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  // SIGUSR1 is the private wake-up for the waiting thread, sent below once the server has ended.
  // It has to be blocked like the others, because its default action would end the process.
  sigaddset(&signals, SIGUSR1);
  // Has to come before the storage and the server are made, as these may start threads. A SIGTERM
  // that arrives while they start stays pending until the waiting thread takes it.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::unique_ptr<std::FILE, FileCloser> logFile;
  if (args.values.count("--log") != 0) {
    const std::string path = args.values.at("--log");
    // Opened for appending, so a restart keeps the earlier log.
    logFile.reset(std::fopen(path.c_str(), "a"));
    if (!logFile) {
      err << "keelson-server: cannot open the log " << path << ": " << std::strerror(errno) << '\n';
      return 1;
    }
  }
  RequestLog log(logFile ? logFile.get() : stderr);

  const std::unique_ptr<Storage> storage = openStorage(args, connections, args.create, true, err);
  // The callback refers to `log`, which is declared before `storage` and so is still there while
  // the storage is being destroyed.
  storage->hearKeyChanges(
      [&log](const std::string& line) { log.write(utcTimestamp() + " " + line); });
  const Routes routes(*storage);
  HttpServer server(routes, options, log);
  // Binds before the address is announced and before the waiting thread exists, so an address that
  // cannot be bound ends serve as a plain error with no thread to join.
  server.bind();
  if (!options.tls && !isLoopback(options.host)) {
    err << "keelson-server: warning: plain HTTP on " << options.host
        << ": client keys cross the network unencrypted unless a TLS proxy is in front\n";
  }
  err << "keelson-server: listening on " << server.baseUrl() << kApiPrefix << " (the pages at "
      << server.baseUrl() << kPagesPrefix << ") with the " << storage->description() << '\n'
      << std::flush;

  // Takes one signal and stops the server, which lets run return on the main thread. Stopping from
  // an ordinary thread rather than a signal handler leaves it free to lock, allocate and write the
  // log.
  std::thread waiter([&] {
    int signal = 0;
    sigwait(&signals, &signal);
    // SIGUSR1 normally means that run has already returned, so there is no stop to report.
    if (signal != SIGUSR1) {
      log.write(utcTimestamp() + " stopping on " + (signal == SIGTERM ? "SIGTERM" : "SIGINT") +
                " after the requests in flight");
    }
    server.stop();
  });
  // An exception from run is held back until the waiting thread has been joined: destroying a
  // std::thread that is still joinable would end the process.
  std::exception_ptr failure;
  try {
    server.run();
  } catch (...) {
    failure = std::current_exception();
  }
  // Wakes the thread when run returned without a signal. If a signal has already ended its wait,
  // the handle is still valid, because the thread has not been joined yet.
  pthread_kill(waiter.native_handle(), SIGUSR1);
  waiter.join();
  if (failure) std::rethrow_exception(failure);
  err << "keelson-server: stopped\n" << std::flush;
  return 0;
}

// Handles the key commands. Each form checks its words and options first and opens the database
// last, so a mistyped name or quota neither makes nor changes one.
int keyCommand(const Arguments& args, std::ostream& out, std::ostream& err) {
  const auto& words = args.words;
  if (words.size() < 2) throw UsageError{"key needs add NAME, list or revoke NAME"};
  const std::string& action = words[1];
  if (action == "list") {
    if (words.size() != 2) throw UsageError{"key list takes no arguments"};
    if (args.values.count("--quota") != 0) throw UsageError{"--quota applies to key add"};
    // Never makes a database: listing keys where none exists is an error, not an empty list. One
    // connection is enough for a single command.
    const auto storage = openStorage(args, 1, false, true, err);
    const auto keys = storage->keys();
    if (keys.empty()) err << "keelson-server: there are no client keys\n";
    for (const ClientKeyRow& key : keys) {
      out << key.name << '\t' << key.keyId << "\tcreated " << key.createdAt << '\t'
          << (key.revokedAt ? "revoked " + *key.revokedAt : std::string("active")) << "\tquota "
          << key.dailyQuota << " a day\n";
    }
    return 0;
  }
  if (action != "add" && action != "revoke") throw UsageError{"unknown key action " + action};
  if (words.size() != 3) throw UsageError{"key " + action + " needs one NAME"};
  const std::string& name = words[2];
  if (!isSubmitterName(name)) {
    throw UsageError{
        "a NAME is 1 to 64 letters, digits and . _ @ -, starting with a letter or digit"};
  }
  if (action == "revoke" && args.values.count("--quota") != 0) {
    throw UsageError{"--quota applies to key add"};
  }
  const std::size_t quota =
      positiveNumber(args, "--quota", static_cast<std::size_t>(kDefaultDailyQuota));
  // The limit is tested before the cast to a signed number in the call of issueClientKey.
  if (quota > 1000000000) throw UsageError{"--quota takes at most 1000000000"};
  // Only key add may make the database, so that a first key can be issued before the server has
  // ever run. A revocation on a mistyped URL fails instead of leaving an empty database behind.
  const auto storage = openStorage(args, 1, action == "add", true, err);
  if (action == "revoke") {
    // The result counts the keys revoked; with 0 the command returns 1, so a script notices that
    // nothing was done.
    if (storage->revokeKeys(name) == 0) {
      err << "keelson-server: " << name << " has no active key\n";
      return 1;
    }
    err << "keelson-server: revoked the key of " << name << '\n';
    return 0;
  }
  const auto key = issueClientKey(*storage, name, static_cast<std::int64_t>(quota));
  // No key is returned when the name already has an active one. It has to be revoked first, so the
  // submitter's running client is not cut off by accident.
  if (!key) {
    err << "keelson-server: " << name << " already has an active key; revoke it first\n";
    return 1;
  }
  // The key is alone on `out`, so a script can capture it while the explanation goes to `err`.
  out << *key << '\n' << std::flush;
  err << "keelson-server: created a client key for " << name
      << "; it is shown only this once (set it as KEELSON_CLIENT_KEY)\n";
  return 0;
}

// Handles the result commands. Hiding sets a mark that can be taken back with unhide; the result
// itself stays in the database.
int resultCommand(const Arguments& args, std::ostream& out, std::ostream& err) {
  const auto& words = args.words;
  if (words.size() < 2) throw UsageError{"result needs hide ID, unhide ID or list"};
  const std::string& action = words[1];
  if (action == "list") {
    if (words.size() != 2) throw UsageError{"result list takes only --hidden"};
    // Opened for writing: a database of an older schema is brought up to date first.
    const auto storage = openStorage(args, 1, false, true, err);
    // With --hidden only the hidden results are listed, otherwise both kinds, told apart by the
    // last column.
    const auto rows = storage->allResults(args.hidden);
    if (rows.empty()) {
      err << "keelson-server: there are no " << (args.hidden ? "hidden " : "") << "results\n";
    }
    for (const ResultSummary& row : rows) {
      out << row.id << '\t' << row.createdAt << '\t' << row.submitter << '\t' << row.displayMode
          << '\t' << (row.hidden ? "hidden" : "shown") << '\n';
    }
    return 0;
  }
  if (action != "hide" && action != "unhide") throw UsageError{"unknown result action " + action};
  if (args.hidden) throw UsageError{"--hidden applies to result list only"};
  if (words.size() != 3) throw UsageError{"result " + action + " needs one ID"};
  const auto id = parseRecordId(words[2]);
  // The text came from the command line and did not parse, so it goes through printable before it
  // is shown.
  if (!id) throw UsageError{"\"" + printable(words[2]) + "\" is not a result ID"};
  const auto storage = openStorage(args, 1, false, true, err);
  // hide and unhide are one call with opposite flags; false means that no result has this ID.
  if (!storage->setHidden(*id, action == "hide")) {
    err << "keelson-server: there is no result " << *id << '\n';
    return 1;
  }
  err << "keelson-server: result " << *id << (action == "hide" ? " hidden" : " shown again")
      << '\n';
  return 0;
}

// Prints the number of records of each type and then the problems found. The counts come out
// first, so they are there even when the check fails with status 1.
int check(const Arguments& args, std::ostream& out, std::ostream& err) {
  if (args.words.size() != 1) throw UsageError{"check takes no arguments"};
  // Opened with neither create nor write, so checking a database does not change it.
  const auto storage = openStorage(args, 1, false, false, err);
  for (const auto& [type, count] : storage->recordCounts()) out << type << '\t' << count << '\n';
  const auto problems = storage->integrityProblems();
  for (const std::string& problem : problems) err << "keelson-server: " << problem << '\n';
  if (!problems.empty()) return 1;
  err << "keelson-server: the " << storage->description() << " is sound\n";
  return 0;
}

// Unlike openStorage this has no default: migrate needs both ends named, so that it cannot copy
// from or into a database the user did not mention.
DatabaseUrl databaseArgument(const Arguments& args, const std::string& name) {
  const auto found = args.values.find(name);
  if (found == args.values.end()) throw UsageError{"migrate needs " + name + " URL"};
  const auto url = parseDatabaseUrl(found->second);
  if (!url) throw UsageError{name + " takes sqlite:FILE or postgresql://..."};
  return *url;
}

// Copies one database into another and then compares the two. It returns 0 only when the record
// counts agree and the target reports no integrity problems; the source is opened without writing.
int migrate(const Arguments& args, std::ostream& out, std::ostream& err) {
  if (args.words.size() != 1) throw UsageError{"migrate takes only --from and --to"};
  const DatabaseUrl from = databaseArgument(args, "--from");
  const DatabaseUrl to = databaseArgument(args, "--to");
  if (from.kind == to.kind && from.target == to.target) {
    throw UsageError{"--from and --to name the same database"};
  }
  StorageOptions reading;
  reading.maxConnections = 1;
  reading.write = false;
  const auto source = Storage::open(from, reading);
  StorageOptions writing;
  writing.maxConnections = 1;
  // The target is made when it does not exist yet, without the --create that serve asks for.
  writing.create = true;
  const auto target = Storage::open(to, writing);
  if (target->created()) {
    err << "keelson-server: created a new Keelson database: the " << target->description() << '\n';
  }
  const CopyCounts counts = source->copyTo(*target);
  err << "keelson-server: copied " << counts.of("client_keys") << " client keys, "
      << counts.of("records") << " records (" << counts.of("results") << " results) and "
      << counts.of("record_members") << " members from the " << source->description() << " to the "
      << target->description() << '\n';

  // The copy checks like the original: the same records of each type, and sound.
  const auto before = source->recordCounts();
  const auto after = target->recordCounts();
  for (const auto& [type, count] : after) out << type << '\t' << count << '\n';
  // Compares the counts of each record type as a whole. A difference does not end the command, so
  // the integrity problems of the copy are listed too.
  bool sound = before == after;
  if (!sound) err << "keelson-server: the copy holds other numbers of records than the original\n";
  for (const std::string& problem : target->integrityProblems()) {
    err << "keelson-server: " << problem << '\n';
    sound = false;
  }
  if (!sound) return 1;
  err << "keelson-server: the copy is sound; start the server on "
      << (to.kind == DatabaseUrl::Kind::Sqlite ? "sqlite:" + to.target : std::string("it")) << '\n';
  return 0;
}

}  // namespace

// Entry point of the program's commands: returns 0 for success, 1 for a failure and 2 for wrong
// usage. Help is answered before the command is looked at, so it works with incomplete arguments
// as well.
int runCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // A write beyond the file-size limit fails (and is answered) instead of ending the process.
  signal(SIGXFSZ, SIG_IGN);
  try {
    const Arguments parsed = parseArguments(args);
    if (parsed.help || (!parsed.words.empty() && parsed.words[0] == "help")) {
      out << kUsage;
      return 0;
    }
    if (parsed.words.empty()) throw UsageError{"no command given"};
    const std::string& command = parsed.words[0];
    if (command == "serve") {
      if (parsed.words.size() != 1) throw UsageError{"serve takes only options"};
      return serve(parsed, err);
    }
    if (command == "migrate") {
      // Each option occurs at most once in the map, so the two counts add up to its size only when
      // nothing else was given. With --database and --from the size is 2 but the sum is 1, and the
      // command is refused.
      if (parsed.http || parsed.create ||
          parsed.values.size() != parsed.values.count("--from") + parsed.values.count("--to")) {
        throw UsageError{"only --from and --to apply to migrate"};
      }
      return migrate(parsed, out, err);
    }
    // The same count for the other commands: --database may be given, and --quota with key alone.
    // For check with --quota 5 the size is 1 and the allowance 0, so it is refused; key with both
    // options has 2 against 2 and passes.
    if (parsed.http || parsed.create ||
        parsed.values.size() >
            parsed.values.count("--database") +
                (command == "key" ? parsed.values.count("--quota") : std::size_t{0})) {
      throw UsageError{"only --database applies to " + command +
                       (command == "key" ? " (and --quota to key add)" : "")};
    }
    if (command == "key") return keyCommand(parsed, out, err);
    if (command == "result") return resultCommand(parsed, out, err);
    if (parsed.hidden) throw UsageError{"--hidden applies to result list only"};
    if (command == "check") return check(parsed, out, err);
    throw UsageError{"unknown command " + command};
  } catch (const UsageError& error) {
    err << "keelson-server: " << error.message << "\n\n" << kUsage;
    return 2;
  } catch (const std::exception& error) {
    err << "keelson-server: " << error.what() << '\n';
    return 1;
  }
}

}  // namespace keelson::server
