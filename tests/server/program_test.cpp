// The built programs together: keelson uploads a whole run to keelson-server over HTTPS on
// loopback, and the server's own commands manage keys and stop it.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/server_support.h"
#include "tests/server/wire_client.h"
#include "tests/support/text.h"

namespace keelson::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kResultPath = "/Benchmark/Keelson/Result/";

// The created records in a stretch of the request log: "POST <path> 201" lines.
std::vector<std::string> creations(const std::vector<std::string>& lines) {
  // Keeps the order of the log and any repeats, so a caller can compare the whole list as well as
  // search it. A line such as "... POST /api/v1/BenchmarkCPU 201 ..." yields
  // "/api/v1/BenchmarkCPU"; a POST with another status is passed over.
  std::vector<std::string> paths;
  for (const std::string& line : lines) {
    const std::size_t at = line.find(" POST ");
    if (at == std::string::npos || line.find(" 201 ") == std::string::npos) continue;
    // " POST " is six characters long, so start is the first character of the path, which runs up
    // to the next space.
    const std::size_t start = at + 6;
    paths.push_back(line.substr(start, line.find(' ', start) - start));
  }
  return paths;
}

// Gives every test a database of the backend under test, an active key for the submitter alice and
// a running server process that writes its request log to a file. The tests then act from outside,
// through HTTPS, signals and further runs of the server binary on the same database.
class Programs : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // Returning here leaves key_ empty and server_ null.
    if (!ready()) return;
    const ProcessResult added = command({"key", "add", "alice"});
    // A fatal failure in SetUp keeps the test body from running, so no test goes on to use the
    // null server_.
    ASSERT_EQ(added.exitCode, 0) << added.err;
    // The key is the first line of what "key add" prints; whatever follows the newline is dropped.
    key_ = added.out.substr(0, added.out.find('\n'));
    logPath_ = logDirectory_.path() / "requests.log";
    server_ = std::make_unique<ServerProcess>(serveArguments(*database_, *tls_, logPath_.string()));
  }

  // Runs as a process of its own on the database that the running server uses, so a change made
  // here reaches the server from outside.
  ProcessResult command(const std::vector<std::string>& args) const {
    return serverCommand(*database_, args);
  }

  std::vector<std::string> logLines() const { return linesOf(readFile(logPath_)); }

  std::string key_;
  // Declared before server_, so it is destroyed after it: the server process object goes before
  // the directory that holds its log.
  TempDirectory logDirectory_;
  fs::path logPath_;
  std::unique_ptr<ServerProcess> server_;
};

TEST_P(Programs, KeelsonUploadsItsRunAndASecondRunCreatesOnlyItsResult) {
  InstalledProgram keelson(tls_->caPem);
  const ProcessResult first = runInstalled(keelson, server_->origin(), key_);
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  const std::vector<std::string> firstLog = logLines();
  const ProcessResult second = runInstalled(keelson, server_->origin(), key_);
  ASSERT_EQ(second.exitCode, 0) << second.out << second.err;
  const std::vector<std::string> all = logLines();
  // The log only grows, so the lines beyond the first snapshot belong to the second run. With 20
  // lines after the first run and 31 after the second, the last 11 are kept.
  const std::vector<std::string> secondLog(all.begin() + static_cast<long>(firstLog.size()),
                                           all.end());

  // The first run creates every record of its machine; the second finds them all.
  const std::vector<std::string> firstCreated = creations(firstLog);
  for (const char* type : {"BenchmarkCPU", "BenchmarkMotherboard", "BenchmarkGraphicsCard",
                           "BenchmarkOperatingSystem", "BenchmarkOperatingSystemVersion",
                           "BenchmarkLibrary", "BenchmarkLibraryVersion", "KeelsonResult"}) {
    // Asks only that each type was created at least once; repeats and other types are allowed
    // here.
    EXPECT_NE(std::find(firstCreated.begin(), firstCreated.end(), std::string("/api/v1/") + type),
              firstCreated.end())
        << type;
  }
  // Comparing the whole list rules out any other creation, and a second result as well.
  EXPECT_EQ(creations(secondLog), std::vector<std::string>{"/api/v1/KeelsonResult"});
  for (const std::string& line : secondLog) {
    // Both searches give npos for a line without a POST, and the same position for a POST of a
    // result. A POST to any other path makes them differ, even one that was refused and so is
    // missing from creations().
    EXPECT_EQ(line.find(" POST "), line.find(" POST /api/v1/KeelsonResult ")) << line;
    EXPECT_NE(line.find(" alice"), std::string::npos) << line;
  }

  // Each Result URL names a stored result of this submitter.
  const auto storage = database_->open(2);
  std::vector<int> ids;
  for (const ProcessResult* run : {&first, &second}) {
    // The number follows the marker directly. std::stoi stops at the first character that is not a
    // digit, so the rest of the output does no harm.
    const std::string marker = "Result URL: " + server_->origin() + kResultPath;
    const std::size_t at = run->out.find(marker);
    ASSERT_NE(at, std::string::npos) << run->out;
    const int id = std::stoi(run->out.substr(at + marker.size()));
    ids.push_back(id);
    const auto record = storage->record(id);
    ASSERT_TRUE(record) << id;
    EXPECT_EQ(record->type, "KeelsonResult");
    const auto summary = storage->resultSummary(id);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->submitter, "alice");
    EXPECT_NE(summary->links.processor, 0);
    EXPECT_NE(summary->links.motherboard, 0);
    EXPECT_NE(summary->links.operatingSystem, 0);
    EXPECT_NE(summary->links.graphicsCard, 0);
  }
  // Two runs on one machine share the machine's records, but each has a result of its own.
  EXPECT_NE(ids[0], ids[1]);
  // The file must hold exactly the second run's URL, without a newline or anything left from the
  // first run.
  EXPECT_EQ(readFile(keelson.opened()), server_->origin() + kResultPath + std::to_string(ids[1]));
  HttpsClient browser(server_->origin(), tls_->caFile);
  // This client is given no key: a result page can be read without one.
  EXPECT_EQ(browser.get(kResultPath + std::to_string(ids[1])).status, 200);

  EXPECT_EQ(recordCounts(*storage).at("KeelsonResult"), 2);
  EXPECT_TRUE(storage->integrityProblems().empty());
  const std::string log = readFile(logPath_);
  // Neither the key itself nor the scheme word that precedes encoded credentials in an
  // Authorization header may reach the log.
  EXPECT_EQ(log.find(key_), std::string::npos);
  EXPECT_EQ(log.find("Basic "), std::string::npos);
}

TEST_P(Programs, KeysAreListedRevokedAndNeverShownAgain) {
  const ProcessResult listed = command({"key", "list"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_NE(listed.out.find("alice\t" + key_.substr(0, 4) + "\t"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("active"), std::string::npos);
  // The listing shows the first four characters of the key as a prefix; the part from the sixth
  // character on must not appear anywhere in it.
  EXPECT_EQ(listed.out.find(key_.substr(5)), std::string::npos);

  EXPECT_EQ(command({"key", "add", "alice"}).exitCode, 1);  // one active key per name
  EXPECT_EQ(command({"key", "add", "bad name"}).exitCode, 2);

  HttpsClient client(server_->origin(), tls_->caFile);
  client.useKey(key_);
  // Shows that the key works before it is revoked, so that the 401 further down can be put down to
  // the revocation.
  EXPECT_EQ(client.get("/api/v1/BenchmarkCPU?Name=x&").status, 200);
  const ProcessResult revoked = command({"key", "revoke", "alice"});
  EXPECT_EQ(revoked.exitCode, 0) << revoked.err;
  // The running server refuses the key from the next request on: on PostgreSQL, from the
  // next request after it heard of the change (see KeyChanges.*).
  if (GetParam() == Backend::Postgres) {
    const std::string heard = "the client key " + key_.substr(0, 4) + " changed";
    ASSERT_TRUE(waitFor([&] { return linesWith(readFile(logPath_), heard) > 0; }))
        << readFile(logPath_);
  }
  EXPECT_EQ(client.get("/api/v1/BenchmarkCPU?Name=x&").status, 401);
  // No active key is left under this name, so a second revocation fails with 1, while the listing
  // still shows the revoked key.
  EXPECT_EQ(command({"key", "revoke", "alice"}).exitCode, 1);
  EXPECT_NE(command({"key", "list"}).out.find("revoked"), std::string::npos);

  // A new key for the same submitter works.
  const ProcessResult again = command({"key", "add", "alice"});
  ASSERT_EQ(again.exitCode, 0);
  client.useKey(again.out.substr(0, again.out.find('\n')));
  EXPECT_EQ(client.get("/api/v1/BenchmarkCPU?Name=x&").status, 200);
}

TEST_P(Programs, StopsCleanlyOnSigterm) {
  HttpsClient client(server_->origin(), tls_->caFile);
  client.useKey(key_);
  EXPECT_EQ(
      client.post("/api/v1/BenchmarkCPU", "<BenchmarkCPU><Name>x</Name></BenchmarkCPU>").status,
      201);
  // The log and the database are examined only after the process has ended, so they show what it
  // left behind.
  EXPECT_EQ(server_->signalAndWait(SIGTERM), 0);
  EXPECT_NE(server_->errText().find("keelson-server: stopped"), std::string::npos)
      << server_->errText();
  const std::string log = readFile(logPath_);
  EXPECT_NE(log.find("POST /api/v1/BenchmarkCPU 201"), std::string::npos) << log;
  EXPECT_NE(log.find("stopping on SIGTERM"), std::string::npos) << log;
  // The one record accepted before the signal must be counted in the database after the server has
  // gone.
  const ProcessResult checked = command({"check"});
  EXPECT_EQ(checked.exitCode, 0) << checked.err;
  EXPECT_NE(checked.out.find("BenchmarkCPU\t1"), std::string::npos) << checked.out;
}

TEST_P(Programs, ASecondServerOnTheSamePortIsRefusedNamingTheAddress) {
  const std::string address = "127.0.0.1:" + std::to_string(portOf(server_->origin()));
  // The second server gets a log file of its own, so its lines cannot mix with those of the first.
  std::vector<std::string> args = serveArguments(*database_, *tls_, logPath_.string() + ".2");
  // Relies on the order in which serveArguments builds its list; a change there has to be followed
  // here.
  args[3] = address;  // after --listen
  try {
    // The constructor throws when the server does not come up, and the exception's text carries
    // the server's message. The next line is reached only if the second server did start.
    ServerProcess second(args);
    ADD_FAILURE() << "a second server listens on " << second.origin();
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("cannot listen on " + address), std::string::npos)
        << error.what();
  }
  // The first server still has its port, and its clients.
  HttpsClient client(server_->origin(), tls_->caFile);
  EXPECT_EQ(client.get("/Benchmark/Keelson/Results").status, 200);
}

TEST_P(Programs, SigtermEndsTheServerWhateverItsClientsDo) {
  // Clients that would keep their connections for long: a handshake and headers trickled, a
  // body trickled fast enough to meet its least rate, and a connection left idle.
  const int port = portOf(server_->origin());
  using Mode = WireConnection::Mode;
  WireConnection handshake(port, Mode::TcpBeforeTls);
  WireConnection headers(port, Mode::Tls);
  WireConnection body(port, Mode::Tls);
  WireConnection idle(port, Mode::Tls);
  // No blank line ends these headers, so the request stays incomplete while more header bytes
  // trickle in.
  ASSERT_TRUE(headers.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  // Here the headers are complete, and the server is left waiting for the 40000 bytes announced.
  ASSERT_TRUE(
      body.send("POST /api/v1/BenchmarkCPU HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                "Content-Type: application/xml\r\nContent-Length: 40000\r\n\r\n"));
  // The length is given because the last byte is zero; without it the string would end before that
  // byte and hold four.
  const std::string hello("\x16\x03\x01\x02\x00", 5);
  // Declared after the connections and hello, which the tasks use by reference. Futures from
  // std::async wait for their task when destroyed, so an early exit from the test cannot leave a
  // task with a dead connection.
  std::vector<std::future<bool>> cut;
  cut.push_back(std::async(std::launch::async, [&] {
    return handshake.trickle(hello + std::string(500, '\x01'), std::chrono::milliseconds(100));
  }));
  cut.push_back(std::async(std::launch::async, [&] {
    return headers.trickle("X-Slow: " + std::string(500, 'a'), std::chrono::milliseconds(100));
  }));
  cut.push_back(std::async(std::launch::async, [&] {
    // 40000 bytes in pieces of 200, 100 ms apart, take about 20 seconds, so the body is far from
    // complete when the signal comes.
    return body.trickle(std::string(40000, 'x'), std::chrono::milliseconds(100), 200);
  }));
  cut.push_back(std::async(std::launch::async,
                           [&] { return idle.closedByServer(std::chrono::seconds(60)); }));
  // Gives the four tasks time to get going, so that the signal meets connections in use.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  EXPECT_EQ(server_->signalAndWait(SIGTERM), 0);
  EXPECT_NE(server_->errText().find("keelson-server: stopped"), std::string::npos)
      << server_->errText();
  for (auto& each : cut) EXPECT_TRUE(each.get());
}

TEST(ServerCommandLine, RefusesWhatItCannotDo) {
  // Exit code 2 stands for a command line that is refused as written, 1 for a well-formed command
  // that could not be carried out. The message need only occur somewhere in the error output.
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string message;
  } cases[] = {
      {{}, 2, "no command given"},
      {{"frobnicate"}, 2, "unknown command"},
      {{"serve", "--http", "--cert", "c.pem", "--key", "k.pem"}, 2, "exclude each other"},
      {{"serve"}, 2, "--cert FILE --key FILE, or --http"},
      {{"serve", "--http", "--listen", "nowhere"}, 2, "ADDR:PORT"},
      {{"serve", "--http", "--workers", "0"}, 2, "positive number"},
      {{"serve", "--http", "--event-threads", "0"}, 2, "positive number"},
      {{"--database", "mysql://x", "key", "list"}, 2, "sqlite:FILE or postgresql://"},
      {{"key", "list", "--listen", "1.2.3.4:5"}, 2, "only --database"},
      {{"key", "list", "--quota", "5"}, 2, "--quota applies to key add"},
      {{"key", "add", "alice", "--quota", "0"}, 2, "positive number"},
      {{"check", "--create"}, 2, "only --database"},
      {{"migrate", "--from", "sqlite:a.db"}, 2, "migrate needs --to URL"},
      {{"migrate", "--from", "sqlite:a.db", "--to", "sqlite:a.db"}, 2, "the same database"},
      {{"migrate", "--from", "sqlite:a.db", "--to", "mysql://b"}, 2, "--to takes sqlite:FILE"},
      {{"migrate", "--from", "sqlite:a.db", "--to", "sqlite:b.db"}, 1, "there is no SQLite"},
      {{"serve", "--cert", "/nonexistent/c.pem", "--key", "/nonexistent/k.pem", "--create"},
       1,
       "cannot use the certificate"},
  };
  // An empty working directory ensures that relative names such as a.db do not exist. All cases
  // share it, so a file created by one would be seen by the next.
  TempDirectory directory;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    ProcessOptions options;
    options.args = c.args;
    options.workDir = directory.path();
    const ProcessResult result = runProcess(serverBinary(), options);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
  ProcessOptions help;
  help.args = {"--help"};
  const ProcessResult shown = runProcess(serverBinary(), help);
  EXPECT_EQ(shown.exitCode, 0);
  EXPECT_NE(shown.out.find("key add NAME"), std::string::npos);
}

// Runs the TEST_P tests above once for each backend; ServerCommandLine is a plain TEST and is not
// affected.
KEELSON_INSTANTIATE_FOR_BACKENDS(Programs);

}  // namespace
}  // namespace keelson::testing
