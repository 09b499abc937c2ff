// What the results server's tests share: certificates as PEM files, a fresh database on each
// backend, the server running in this process on a loopback port, an HTTPS client, and the
// built programs run as child processes.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/benchmark_client.h"
#include "server/cli/routes.h"
#include "server/http/http_server.h"
#include "server/storage/storage.h"
#include "tests/support/binary.h"
#include "tests/support/test_support.h"

namespace keelson::testing {

std::string serverBinary();

inline constexpr const char* kClientName = "Keelson_Linux_2.9";

// A throw-away authority and a server certificate for 127.0.0.1, as PEM files.
struct TlsFiles {
  TempDirectory directory;
  std::string caPem;
  std::filesystem::path caFile;
  std::filesystem::path certificateFile;
  std::filesystem::path keyFile;
  // The base64 SHA-256 of the server certificate's public key, for browsers told to trust it.
  std::string publicKeyPin;
};
std::unique_ptr<TlsFiles> makeTlsFiles();

enum class Backend { Sqlite, Postgres };
std::string backendName(Backend backend);
// How gtest shows a backend in its messages.
inline void PrintTo(Backend backend, std::ostream* out) {
  *out << backendName(backend);
}

// The throw-away cluster's URL, when the test command started one.
std::optional<std::string> postgresUrl();
// Whether a missing cluster fails the PostgreSQL tests (the test command, CI) instead of
// skipping them.
bool postgresRequired();

// A new, empty database: an SQLite file in a temporary directory, or a database of its own
// in the PostgreSQL cluster, dropped again at the end.
class TestDatabase {
 public:
  explicit TestDatabase(Backend backend);
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::string& url() const { return url_; }
  std::unique_ptr<server::Storage> open(std::size_t connections = 8) const;
  Backend backend() const { return backend_; }
  // Runs statements on the database directly, past the server.
  void execute(const std::string& sql) const;

 private:
  Backend backend_;
  TempDirectory directory_;
  std::string name_;
  std::string url_;
};

// Statements that take a database of this program's schema back to schema 6, before the
// standings' kept counts, for testing the upgrade.
inline constexpr const char* kBackToSchema6 =
    "DROP TABLE set_counts; UPDATE schema_info SET version = 6; ";

// Statements that take a database of this program's schema back to schema 5, before the
// list's kept counts and the standings' indexes with the result's ID, for testing the upgrade.
inline const std::string kBackToSchema5 =
    std::string(kBackToSchema6) +
    "DROP TABLE result_counts; DROP INDEX results_card_mode; DROP INDEX results_processor_mode; "
    "CREATE INDEX results_card_mode ON results (graphics_card_id, display_mode, hidden, "
    "created_at); CREATE INDEX results_processor_mode ON results (processor_id, display_mode, "
    "hidden, created_at); UPDATE schema_info SET version = 5; ";

// Statements that take a database of this program's schema back to schema 4, before the
// results list's stored names, mode, display and overall figure, for testing the upgrade.
inline const std::string kBackToSchema4 =
    kBackToSchema5 +
    "DROP INDEX results_listed; DROP INDEX results_card_name_up; "
    "DROP INDEX results_card_name_down; DROP INDEX results_card_name; "
    "DROP INDEX results_processor_name_up; DROP INDEX results_processor_name_down; "
    "DROP INDEX results_processor_name; DROP INDEX results_system_name_up; "
    "DROP INDEX results_system_name_down; DROP INDEX results_system_name; "
    "DROP INDEX results_mode_name; DROP INDEX results_display_name; "
    "ALTER TABLE results DROP COLUMN card_name; ALTER TABLE results DROP COLUMN processor_name; "
    "ALTER TABLE results DROP COLUMN system_name; ALTER TABLE results DROP COLUMN mode_name; "
    "ALTER TABLE results DROP COLUMN display_name; ALTER TABLE results DROP COLUMN overall; "
    "UPDATE schema_info SET version = 4; ";

// The server on a loopback port with its own worker threads, as `serve` runs it.
class InProcessServer {
 public:
  InProcessServer(const TestDatabase& database, const TlsFiles& tls,
                  server::HttpOptions options = {});
  ~InProcessServer();
  InProcessServer(const InProcessServer&) = delete;
  InProcessServer& operator=(const InProcessServer&) = delete;

  std::string origin() const { return origin_; }
  std::string apiBase() const { return origin_ + "/api/v1/"; }
  server::Storage& storage() { return *storage_; }
  // A new client key for `name`.
  std::string issueKey(const std::string& name);
  // The request log so far.
  std::string log() const;
  void stop();

 private:
  TempDirectory directory_;
  std::unique_ptr<server::Storage> storage_;
  std::unique_ptr<server::Routes> routes_;
  std::FILE* logFile_ = nullptr;
  std::unique_ptr<server::RequestLog> log_;
  std::unique_ptr<server::HttpServer> server_;
  std::thread thread_;
  std::string origin_;
};

struct HttpReply {
  long status = 0;
  int curlCode = 0;
  std::string headers;
  std::string body;
  // The first value of a header (name in any case); empty when absent.
  std::string header(const std::string& name) const;
};

// An HTTPS client that trusts the test authority and keeps its connection between requests.
class HttpsClient {
 public:
  HttpsClient(std::string origin, const std::filesystem::path& caFile);
  ~HttpsClient();
  HttpsClient(const HttpsClient&) = delete;
  HttpsClient& operator=(const HttpsClient&) = delete;

  // Basic credentials from the user name and key; an explicit Authorization header value;
  // or none.
  void useKey(const std::string& key, const std::string& user = kClientName);
  void useAuthorization(const std::string& value);
  void noAuthorization();

  // `target` is sent as it is (path and query); `body` as given, with a Content-Length.
  HttpReply send(const std::string& method, const std::string& target,
                 const std::optional<std::string>& body = std::nullopt,
                 const std::vector<std::string>& headers = {});
  HttpReply get(const std::string& target) { return send("GET", target); }
  HttpReply post(const std::string& target, const std::string& body) {
    return send("POST", target, body, {"Content-Type: application/xml"});
  }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Exit code (128 + signal when killed) and both output streams.
using ProcessResult = ProgramRun;

struct ProcessOptions {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // added to this process's environment
  std::filesystem::path workDir;           // empty: the current directory
  std::string input;
};

// Runs a program to its end.
ProcessResult runProcess(const std::string& binary, const ProcessOptions& options);

// `keelson-server --database <database> args...` run to its end.
ProcessResult serverCommand(const TestDatabase& database, const std::vector<std::string>& args);

// The arguments of `serve` on `database` with the certificates of `tls`, on a free loopback
// port, logging requests to `log`.
std::vector<std::string> serveArguments(const TestDatabase& database, const TlsFiles& tls,
                                        const std::string& log);

// `keelson-server serve ...` as a child process, up once it has said where it listens.
class ServerProcess {
 public:
  // Throws std::runtime_error with its messages when it ends before listening.
  ServerProcess(const std::vector<std::string>& args);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // "https://127.0.0.1:<port>", from its start-up line.
  const std::string& origin() const { return origin_; }
  pid_t pid() const { return pid_; }
  // Sends the signal and waits for the end; the exit status (128 + signal when killed by it).
  int signalAndWait(int signal);
  // Everything it wrote to standard error so far.
  std::string errText() const;

 private:
  void readErrors(int fd);

  pid_t pid_ = -1;
  int exitCode_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string err_;
  bool ended_ = false;
  std::string origin_;
};

// An unattended full run of `keelson` (installed with the server's authority as its CA
// bundle) in that screen mode on the memory display, uploaded to the server at `origin` and
// saved under its default name.
ProcessResult runInstalled(const InstalledProgram& keelson, const std::string& origin,
                           const std::string& key, const std::string& screenMode = "640x480x32");

// The result page address that a run printed after "Result URL: ", as its ID; 0 when none.
int uploadedResultId(const ProcessResult& run, const std::string& origin);

// A client key of the documented form that no server issued.
std::string unknownKey();

// A suite that runs once per backend: "Backends/Suite.Test/sqlite" and ".../postgresql". The
// PostgreSQL run needs the cluster of the test command; without one it is skipped, or fails
// where the cluster is required.
class BackendTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override;
};

// A suite on each backend whose tests run a server: a fresh database and certificates for
// the server. A suite's own SetUp calls this one first and stops where ready() is false.
class ServerTest : public BackendTest {
 protected:
  void SetUp() override;
  // Neither skipped nor failed so far.
  static bool ready() { return !IsSkipped() && !HasFatalFailure(); }

  std::unique_ptr<TlsFiles> tls_;
  std::unique_ptr<TestDatabase> database_;
};

std::string backendTestName(const ::testing::TestParamInfo<Backend>& param);

#define KEELSON_INSTANTIATE_FOR_BACKENDS(suite)                                      \
  INSTANTIATE_TEST_SUITE_P(Backends, suite,                                          \
                           ::testing::Values(::keelson::testing::Backend::Sqlite,    \
                                             ::keelson::testing::Backend::Postgres), \
                           ::keelson::testing::backendTestName)

// Runs `work(i)` on `count` threads that all start together; the failures they reported.
template <typename F>
std::vector<std::string> together(int count, F work) {
  std::latch start(count);
  std::mutex mutex;
  std::vector<std::string> failures;
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      try {
        work(i);
      } catch (const BCException& e) {
        std::lock_guard<std::mutex> lock(mutex);
        failures.push_back(e.getMessage());
      } catch (const std::exception& e) {
        std::lock_guard<std::mutex> lock(mutex);
        failures.push_back(e.what());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  return failures;
}

// Whether `condition` came true within a generous bound (a minute), looking every 20 ms: for
// what another thread or process does in its own time. No measure of speed.
bool waitFor(const std::function<bool()>& condition);

// Ends (pg_terminate_backend) the connections that listen for key changes on the database, as
// a lost connection would end: how many there were.
int terminateKeyListeners(const TestDatabase& database);

// How many lines of the text hold `part`.
std::size_t linesWith(const std::string& text, const std::string& part);

// Records of each type that a storage holds.
std::map<std::string, std::int64_t> recordCounts(server::Storage& storage);

}  // namespace keelson::testing
