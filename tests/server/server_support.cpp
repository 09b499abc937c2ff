/*
 * Helpers that give each server test its own surroundings and drive the server from outside. A
 * suite's SetUp picks the backend, makes certificates and creates a database; the test then starts
 * the server either on a thread of this process or as a child process, both on port 0, and learns
 * the real address only after the start. HttpsClient sends requests to that address and records
 * transport failures in the reply instead of throwing them. Set-up problems are thrown as
 * std::runtime_error. Teardown order matters throughout: threads are joined and listeners ended
 * before the log, pipe or database they use goes away.
 */
#include "tests/server/server_support.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "server/storage/keys.h"
#include "server/storage/postgres_connection.h"
#include "server/storage/sqlite_connection.h"
#include "server/text/text.h"
#include "tests/support/binary.h"
#include "tests/support/test_certificates.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace keelson::testing {

namespace fs = std::filesystem;

namespace {

// A variable set to the empty string counts as unset, so both cases give the fallback.
std::string fromEnvironment(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// Combined with the process ID in the database name, so test processes that share a cluster do not
// collide.
std::atomic<int> databaseCounter{0};

std::string publicKeyPin(X509* certificate) {
  unsigned char* der = nullptr;
  // With `der` null, OpenSSL allocates the buffer itself, hence the OPENSSL_free below. The
  // encoding covers the public key with its algorithm, not the whole certificate.
  const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &der);
  if (length <= 0) throw std::runtime_error("cannot encode the public key");
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(der, static_cast<std::size_t>(length), digest);
  OPENSSL_free(der);
  // Base64 turns the 32 digest bytes into 44 characters and EVP_EncodeBlock adds a NUL, so 45 of
  // the 64 bytes are used. The returned length leaves the NUL out.
  unsigned char text[64];
  const int written = EVP_EncodeBlock(text, digest, sizeof digest);
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(written));
}

// Environment strings of this process with `extra` added or replaced.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& extra) {
  // Going through a map lets `extra` replace a variable instead of adding a second entry of the
  // same name. Entries are split at the first '=', so "A=b=c" keeps the value "b=c".
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : extra) env[name] = value;
  std::vector<std::string> strings;
  for (const auto& [name, value] : env) strings.push_back(name + "=" + value);
  return strings;
}

int exitCodeOf(int status) {
  // Follows the shell's convention: a child killed by SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

std::string serverBinary() {
#ifdef KEELSON_SERVER_BINARY_DEFAULT
  return fromEnvironment("KEELSON_SERVER_BINARY", KEELSON_SERVER_BINARY_DEFAULT);
#else
  return fromEnvironment("KEELSON_SERVER_BINARY", "keelson-server");
#endif
}

std::unique_ptr<TlsFiles> makeTlsFiles() {
  auto files = std::make_unique<TlsFiles>();
  // The authority and its key last only for this call; just its certificate is kept, for clients
  // to verify the server with.
  const CertificateAuthority authority("Keelson test authority");
  const ServerIdentity identity = authority.issueServerCertificate();
  files->caPem = authority.certificatePEM();
  files->publicKeyPin = publicKeyPin(identity.certificate.get());
  files->caFile = files->directory.write("ca.pem", files->caPem);
  files->certificateFile =
      files->directory.write("cert.pem", certificatePEM(identity.certificate.get()));
  files->keyFile = files->directory.write("key.pem", privateKeyPEM(identity.key.get()));
  return files;
}

std::string backendName(Backend backend) {
  return backend == Backend::Sqlite ? "sqlite" : "postgresql";
}

std::optional<std::string> postgresUrl() {
#ifdef KEELSON_POSTGRES_URL_FILE_DEFAULT
  const std::string file =
      fromEnvironment("KEELSON_TEST_POSTGRES_URL_FILE", KEELSON_POSTGRES_URL_FILE_DEFAULT);
#else
  const std::string file = fromEnvironment("KEELSON_TEST_POSTGRES_URL_FILE", "");
#endif
  std::string url = readFile(file);
  while (!url.empty() && std::isspace(static_cast<unsigned char>(url.back()))) url.pop_back();
  // A file that held nothing but whitespace counts as no cluster. The trimming above also keeps a
  // final newline out of the URL.
  if (url.empty()) return std::nullopt;
  return url;
}

// Any non-empty value of the first variable counts, even "0", while CI has to be exactly "true".
bool postgresRequired() {
  return !fromEnvironment("KEELSON_REQUIRE_POSTGRES", "").empty() ||
         fromEnvironment("CI", "") == "true";
}

std::string backendTestName(const ::testing::TestParamInfo<Backend>& param) {
  return backendName(param.param);
}

void BackendTest::SetUp() {
  // SQLite runs, and PostgreSQL runs with a cluster, need nothing more here.
  if (GetParam() != Backend::Postgres || postgresUrl()) return;
  if (postgresRequired()) {
    // FAIL() also returns from this function, so the skip below is not reached.
    FAIL() << "the PostgreSQL cluster of the test command is missing "
              "(scripts/test-postgres.sh start did not run or failed)";
  }
  GTEST_SKIP() << "no PostgreSQL cluster: run the tests through ctest or scripts/test.sh";
}

void ServerTest::SetUp() {
  BackendTest::SetUp();
  // A failure or skip in the base class returns only from that SetUp, not from this one. Without
  // this check the TestDatabase constructor would throw when there is no cluster.
  if (!ready()) return;
  tls_ = makeTlsFiles();
  database_ = std::make_unique<TestDatabase>(GetParam());
}

TestDatabase::TestDatabase(Backend backend) : backend_(backend) {
  if (backend == Backend::Sqlite) {
    // Only the path is settled here; `name_` stays empty, and the file comes into being when the
    // database is first opened.
    url_ = "sqlite:" + (directory_.path() / "results.db").string();
    return;
  }
  const auto maintenance = postgresUrl();
  if (!maintenance) throw std::runtime_error("no PostgreSQL cluster");
  // For example "keelson_test_4242_0". The name has only lower-case letters, digits and
  // underscores, so it can stand unquoted in the SQL here and in the destructor.
  name_ = "keelson_test_" + std::to_string(getpid()) + "_" + std::to_string(databaseCounter++);
  server::openPostgresConnection(*maintenance)->script("CREATE DATABASE " + name_);
  // The cluster's URL names the database "postgres"; this one is the same but for the name.
  const std::string marker = "@/postgres?";
  const std::size_t at = maintenance->find(marker);
  if (at == std::string::npos) throw std::runtime_error("unexpected cluster URL " + *maintenance);
  url_ = maintenance->substr(0, at) + "@/" + name_ + "?" + maintenance->substr(at + marker.size());
}

TestDatabase::~TestDatabase() {
  // An empty `name_` means that no database was created, so there is none to drop.
  if (backend_ != Backend::Postgres || name_.empty()) return;
  try {
    // PostgreSQL refuses to drop the database a connection is using, so this goes through the
    // cluster's own URL. FORCE ends sessions still open on it, which would otherwise make the drop
    // fail. Nothing may escape a destructor, hence the catch.
    server::openPostgresConnection(*postgresUrl())
        ->script("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  } catch (...) {
    // The cluster goes away with the test run anyway.
  }
}

void TestDatabase::execute(const std::string& sql) const {
  // Each call opens a connection of its own, so a running server sees the change as coming from
  // another client.
  const auto url = *server::parseDatabaseUrl(url_);
  const auto connection = backend_ == Backend::Sqlite ? server::openSqliteConnection(url.target)
                                                      : server::openPostgresConnection(url.target);
  connection->script(sql);
}

bool waitFor(const std::function<bool()>& condition) {
  // The steady clock is immune to changes of the system time. The condition is tested before the
  // limit, so one that already holds returns true without sleeping.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// For PostgreSQL databases only, as the URL's target goes straight to the PostgreSQL connection.
// The filter on current_database() spares the listeners of other tests' servers in the same
// cluster. The result counts the sessions found, one row for each.
int terminateKeyListeners(const TestDatabase& database) {
  const auto url = *server::parseDatabaseUrl(database.url());
  const auto connection = server::openPostgresConnection(url.target);
  const server::SqlRows ended = connection->run(
      "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
      "WHERE application_name = 'keelson-server key changes' AND datname = current_database()");
  return static_cast<int>(ended.size());
}

// A line counts once however often it holds `part`, and a final newline does not begin another
// line: "x\nxx\n" searched for "x" gives 2.
std::size_t linesWith(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (std::string_view(text).substr(start, end - start).find(part) != std::string_view::npos) {
      ++count;
    }
    start = end + 1;
  }
  return count;
}

std::unique_ptr<server::Storage> TestDatabase::open(std::size_t connections) const {
  server::StorageOptions options;
  options.maxConnections = connections;
  // The constructor leaves a database without tables, so opening has to be allowed to create them.
  options.create = true;
  return server::Storage::open(*server::parseDatabaseUrl(url_), options);
}

// Builds from the bottom up, as the routes are given the storage, and the server is given the
// routes and the log.
InProcessServer::InProcessServer(const TestDatabase& database, const TlsFiles& tls,
                                 server::HttpOptions options) {
  storage_ = database.open(16);
  routes_ = std::make_unique<server::Routes>(*storage_);
  logFile_ = std::fopen((directory_.path() / "requests.log").c_str(), "w");
  if (logFile_ == nullptr) throw std::runtime_error("cannot write the request log");
  log_ = std::make_unique<server::RequestLog>(logFile_);
  // As serve does.
  storage_->hearKeyChanges([log = log_.get()](const std::string& line) {
    log->write(server::utcTimestamp() + " " + line);
  });
  // These settings replace whatever the caller put in `options`; the other options pass through
  // unchanged.
  options.host = "127.0.0.1";
  options.port = 0;
  options.tls = true;
  options.certificateFile = tls.certificateFile.string();
  options.keyFile = tls.keyFile.string();
  server_ = std::make_unique<server::HttpServer>(*routes_, options, *log_);
  // Binding comes before baseUrl() because port 0 lets the system choose the port, which is known
  // only afterwards.
  server_->bind();
  origin_ = server_->baseUrl();
  thread_ = std::thread([this] { server_->run(); });
}

// The explicit resets are needed: `log_` is declared after `storage_`, so implicit destruction
// would remove the log first, while the listener could still write to it.
InProcessServer::~InProcessServer() {
  stop();
  // The storage's listener writes to the log until the storage is gone.
  server_.reset();
  routes_.reset();
  storage_.reset();
  if (logFile_ != nullptr) std::fclose(logFile_);
}

void InProcessServer::stop() {
  // Makes a second call harmless, as when a test stops the server and the destructor does so
  // again.
  if (!thread_.joinable()) return;
  // Has to come before the join, which waits for run() to return.
  server_->stop();
  thread_.join();
}

// Writes to the storage directly instead of asking the server over HTTP. A name that already has a
// key is an error here.
std::string InProcessServer::issueKey(const std::string& name) {
  const auto key = server::issueClientKey(*storage_, name);
  if (!key) throw std::runtime_error(name + " already has a key");
  return *key;
}

std::string InProcessServer::log() const {
  // Reads the file by its path while `logFile_` is still open, so it shows what has left that
  // stream's buffer.
  return readFile(directory_.path() / "requests.log");
}

std::string HttpReply::header(const std::string& name) const {
  std::size_t start = 0;
  while (start < headers.size()) {
    std::size_t end = headers.find('\n', start);
    if (end == std::string::npos) end = headers.size();
    std::string line = headers.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t colon = line.find(':');
    // Skips the status line, which has no colon in "HTTP/1.1 200 OK", and names of another length.
    // Equal lengths also keep `name[i]` within bounds below.
    if (colon == std::string::npos || colon != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < colon; ++i) {
      same = same && std::tolower(static_cast<unsigned char>(line[i])) ==
                         std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (!same) continue;
    // In "Content-Type: text/xml" the colon is at 12 and the value starts at 14, after the space.
    std::size_t value = colon + 1;
    while (value < line.size() && line[value] == ' ') ++value;
    return line.substr(value);
  }
  return {};
}

struct HttpsClient::Impl {
  std::string origin;
  std::string caFile;
  CURL* handle = nullptr;
  // At most one of `credentials` and `authorization` is in use: each setter clears the other, so a
  // request does not carry two Authorization headers.
  std::string credentials;
  std::optional<std::string> authorization;

  // libcurl's callback for both body and headers, with a std::string as the target. Returning
  // anything but the full byte count would make libcurl abort the transfer.
  static size_t collect(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
  }
};

HttpsClient::HttpsClient(std::string origin, const fs::path& caFile)
    : impl_(std::make_unique<Impl>()) {
  impl_->origin = std::move(origin);
  impl_->caFile = caFile.string();
  impl_->handle = curl_easy_init();
  if (impl_->handle == nullptr) throw std::runtime_error("curl_easy_init failed");
}

HttpsClient::~HttpsClient() {
  curl_easy_cleanup(impl_->handle);
}

void HttpsClient::useKey(const std::string& key, const std::string& user) {
  impl_->credentials = user + ":" + key;
  impl_->authorization.reset();
}

void HttpsClient::useAuthorization(const std::string& value) {
  impl_->credentials.clear();
  impl_->authorization = value;
}

void HttpsClient::noAuthorization() {
  impl_->credentials.clear();
  impl_->authorization.reset();
}

HttpReply HttpsClient::send(const std::string& method, const std::string& target,
                            const std::optional<std::string>& body,
                            const std::vector<std::string>& headers) {
  CURL* h = impl_->handle;
  // Clears the options of the previous request, such as NOBODY after a HEAD, but keeps the open
  // connection for reuse.
  curl_easy_reset(h);
  HttpReply reply;
  // The URL only says where to connect. The request line takes `target` through
  // CURLOPT_REQUEST_TARGET, so libcurl does not tidy up a path such as "/a/../b".
  const std::string url = impl_->origin + "/";
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_REQUEST_TARGET, target.c_str());
  curl_easy_setopt(h, CURLOPT_CAINFO, impl_->caFile.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Impl::collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Impl::collect);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &reply.headers);
  // With these limits a server that hangs ends as a non-zero `curlCode` instead of blocking the
  // test for good.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 120L);
  if (!impl_->credentials.empty()) curl_easy_setopt(h, CURLOPT_USERPWD, impl_->credentials.c_str());
  // HEAD needs NOBODY: as a mere custom method, libcurl would wait for the body that
  // Content-Length announces. A GET with a body has to name its method, since setting POSTFIELDS
  // turns the request into a POST.
  if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method != "GET" || body) {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (body) {
    // libcurl does not copy this data, so `body` has to outlive the transfer. The explicit size
    // lets it contain NUL bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  }
  curl_slist* list = nullptr;
  // The body goes out at once, not after an interim answer.
  list = curl_slist_append(list, "Expect:");
  if (impl_->authorization) {
    // The list copies the string, so a temporary will do.
    list = curl_slist_append(list, ("Authorization: " + *impl_->authorization).c_str());
  }
  for (const auto& header : headers) list = curl_slist_append(list, header.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  // A failed transfer is not thrown: the caller checks `curlCode`, and `status` is 0 when no
  // response arrived.
  reply.curlCode = static_cast<int>(curl_easy_perform(h));
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  // The handle outlives this call and would otherwise keep a pointer to the freed list.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  curl_slist_free_all(list);
  return reply;
}

ProcessResult runProcess(const std::string& binary, const ProcessOptions& options) {
  // The program itself comes first, as argv[0].
  std::vector<std::string> args{binary};
  args.insert(args.end(), options.args.begin(), options.args.end());
  // Without a folder of its own it runs where the test does.
  return runCaptured(std::move(args), environmentWith(options.env), options.input,
                     options.workDir.empty() ? fs::current_path() : options.workDir);
}

ProcessResult serverCommand(const TestDatabase& database, const std::vector<std::string>& args) {
  ProcessOptions options;
  options.args = {"--database", database.url()};
  options.args.insert(options.args.end(), args.begin(), args.end());
  return runProcess(serverBinary(), options);
}

std::vector<std::string> serveArguments(const TestDatabase& database, const TlsFiles& tls,
                                        const std::string& log) {
  // With port 0 the system picks a free port, which ServerProcess reads from the start-up line.
  // The "serve" word is not included, as ServerProcess adds it.
  return {"--database", database.url(),
          "--listen",   "127.0.0.1:0",
          "--cert",     tls.certificateFile.string(),
          "--key",      tls.keyFile.string(),
          "--log",      log,
          "--create"};
}

ServerProcess::ServerProcess(const std::vector<std::string>& args) {
  int pipeFds[2];
  // Close-on-exec keeps both ends out of other children started meanwhile. A stray copy of the
  // write end would keep the reader from ever seeing the end of the output.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> argStrings{serverBinary(), "serve"};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  // `argv` and `envp` hold pointers, so the string vectors have to stay alive until posix_spawn
  // has returned.
  std::vector<char*> argv = pointerArray(argStrings);
  std::vector<std::string> envStrings = environmentWith({});
  std::vector<char*> envp = pointerArray(envStrings);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The copy made as descriptor 2 does not inherit close-on-exec, so the child keeps just that
  // one. Its standard output stays that of the test.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  const int rc =
      posix_spawn(&pid_, argStrings[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The child now has its own copy. While this process held the write end, the reader could not
  // reach the end of the pipe.
  close(pipeFds[1]);
  if (rc != 0) {
    close(pipeFds[0]);
    throw std::runtime_error("cannot start " + argStrings[0]);
  }
  // The reader takes over the descriptor and closes it. It goes on draining after the start, so
  // the child cannot block on a full pipe.
  reader_ = std::thread([this, fd = pipeFds[0]] { readErrors(fd); });

  // A generous bound against a server that never comes up, so the test fails instead of
  // hanging; it is no measure of speed.
  constexpr auto kStartLimit = std::chrono::seconds(120);
  const std::string marker = "listening on ";
  std::unique_lock<std::mutex> lock(mutex_);
  // Waits for the newline as well, because a read can end in the middle of the line and cut the
  // port short. Call it with `mutex_` held.
  const auto lineIsComplete = [&] {
    const std::size_t found = err_.find(marker);
    return found != std::string::npos && err_.find('\n', found) != std::string::npos;
  };
  // Waking on `ended_` too reports a child that dies early at once, not after the full limit.
  const bool up = changed_.wait_for(lock, kStartLimit, [&] { return ended_ || lineIsComplete(); });
  const std::size_t at = err_.find(marker);
  if (!up || !lineIsComplete()) {
    const std::string messages = err_;
    // signalAndWait joins the reader, which needs this mutex to finish, so holding it here would
    // deadlock. The clean-up has to happen here because the destructor does not run when a
    // constructor throws.
    lock.unlock();
    signalAndWait(SIGKILL);
    throw std::runtime_error("keelson-server did not start: " + messages);
  }
  const std::size_t start = at + marker.size();
  const std::size_t end = err_.find("/api/v1/", start);
  origin_ = err_.substr(start, end - start);
}

ServerProcess::~ServerProcess() {
  // Does nothing further if the child has already been waited for.
  signalAndWait(SIGKILL);
}

void ServerProcess::readErrors(int fd) {
  char buffer[4096];
  for (;;) {
    // Blocks without the lock, so errText() and the constructor can get at the text meanwhile. It
    // returns 0 once every write end is closed, normally when the child has ended.
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    std::lock_guard<std::mutex> lock(mutex_);
    err_.append(buffer, static_cast<std::size_t>(n));
    changed_.notify_all();
  }
  close(fd);
  std::lock_guard<std::mutex> lock(mutex_);
  // Set under the lock so that the waiting constructor cannot miss the change.
  ended_ = true;
  changed_.notify_all();
}

// The first call ends the child and stores its exit code; later calls return the stored code
// without sending a signal.
int ServerProcess::signalAndWait(int signal) {
  if (pid_ > 0) {
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    exitCode_ = exitCodeOf(status);
    // After waitpid the system may give the ID to another process, so it must not be signalled
    // again.
    pid_ = -1;
  }
  // Joining after the child's end means that errText() then holds the complete output.
  if (reader_.joinable()) reader_.join();
  return exitCode_;
}

std::string ServerProcess::errText() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return err_;
}

std::string unknownKey() {
  // The key is generated but not stored anywhere, so it is well formed yet unknown to the server.
  return server::generateClientKey();
}

std::map<std::string, std::int64_t> recordCounts(server::Storage& storage) {
  std::map<std::string, std::int64_t> counts;
  for (const auto& [type, count] : storage.recordCounts()) counts[type] = count;
  return counts;
}

ProcessResult runInstalled(const InstalledProgram& keelson, const std::string& origin,
                           const std::string& key, const std::string& screenMode) {
  ProcessOptions options;
  options.args = {"-y", "-u", "-sd"};
  options.workDir = keelson.workDir();
  // These replace variables of the same name in the test's own environment, including the whole
  // PATH. The three addresses are built on `origin`, so the run talks to the server under test.
  options.env = {
      {"KEELSON_SCREENMODE", screenMode},
      {"KEELSON_API_URL", origin + "/api/v1/"},
      {"KEELSON_RESULT_PAGE_URL", origin + "/Benchmark/Keelson/Result/"},
      {"KEELSON_DOWNLOADS_URL", origin + "/Benchmark/Keelson/Downloads"},
      {"KEELSON_CLIENT_KEY", key},
      {"KEELSON_DISPLAY", "memory"},
      {"PATH", keelson.searchPath()},
  };
  return runProcess(keelson.binary().string(), options);
}

int uploadedResultId(const ProcessResult& run, const std::string& origin) {
  // The origin is part of the marker, so an address on a different server gives 0.
  const std::string marker = "Result URL: " + origin + "/Benchmark/Keelson/Result/";
  const std::size_t at = run.out.find(marker);
  if (at == std::string::npos) return 0;
  // atoi stops at the first character that is not a digit, so ".../Result/17" followed by a
  // newline gives 17.
  return std::atoi(run.out.c_str() + at + marker.size());
}

}  // namespace keelson::testing
