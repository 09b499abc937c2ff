// A storage that says no: the server's commands make a database only when told and leave
// another program's alone; a key stores at most its quota of results a day; a write the disk
// or the file-size limit refuses is answered 507 with nothing half stored; and a database file
// deleted or replaced under a running server stops its writes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/benchmark_client.h"
#include "server/storage/keys.h"
#include "server/storage/postgres_connection.h"
#include "server/storage/sqlite_connection.h"
#include "tests/server/server_support.h"

namespace keelson::testing {
namespace {

namespace fs = std::filesystem;

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

fs::path sqlitePath(const TestDatabase& database) {
  return server::parseDatabaseUrl(database.url())->target;
}

// A connection that changes nothing about the database.
std::unique_ptr<server::SqlConnection> look(const TestDatabase& database) {
  const auto url = *server::parseDatabaseUrl(database.url());
  return database.backend() == Backend::Sqlite
             ? server::openSqliteConnection(url.target, server::SqliteOpen::ReadOnly)
             : server::openPostgresConnection(url.target);
}

std::vector<std::string> tablesOf(const TestDatabase& database) {
  if (database.backend() == Backend::Sqlite && !fs::exists(sqlitePath(database))) return {};
  std::vector<std::string> tables;
  const auto rows =
      look(database)->run(database.backend() == Backend::Sqlite
                              ? "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"
                              : "SELECT table_name::text FROM information_schema.tables "
                                "WHERE table_schema = current_schema() ORDER BY 1");
  for (const auto& row : rows) tables.push_back(row[0].value_or(""));
  return tables;
}

std::string resultXml(int figures = 1, std::size_t valueBytes = 3) {
  std::string xml = "<KeelsonResult>";
  const std::string value(valueBytes, '1');
  for (int f = 1; f <= figures; ++f) {
    const std::string name = "FillRect_" + std::to_string(f) + "x" + std::to_string(f) + "_MP_s";
    xml += "<" + name + ">" + value + "</" + name + ">";
  }
  return xml + "</KeelsonResult>";
}

using Databases = ServerTest;

// Every command but `key add` and `serve --create` finds no database where there is none
// (no file, or a database without tables) and makes none.
TEST_P(Databases, NoCommandMakesADatabaseUnlessTold) {
  const std::vector<std::vector<std::string>> refused = {
      {"check"},
      {"key", "list"},
      {"key", "revoke", "alice"},
      {"serve", "--http", "--listen", "127.0.0.1:0"},
  };
  for (const auto& args : refused) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    const ProcessResult run = serverCommand(*database_, args);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_TRUE(has(run.err, GetParam() == Backend::Sqlite ? "there is no SQLite database"
                                                           : "holds no Keelson tables"))
        << run.err;
    EXPECT_TRUE(tablesOf(*database_).empty());
  }
  if (GetParam() == Backend::Sqlite) {
    EXPECT_FALSE(fs::exists(sqlitePath(*database_)));
  }

  const ProcessResult added = serverCommand(*database_, {"key", "add", "alice", "--quota", "5"});
  ASSERT_EQ(added.exitCode, 0) << added.err;
  EXPECT_TRUE(has(added.err, "created a new Keelson database")) << added.err;
  const ProcessResult second = serverCommand(*database_, {"key", "add", "bob"});
  ASSERT_EQ(second.exitCode, 0) << second.err;
  EXPECT_FALSE(has(second.err, "created a new")) << second.err;
  const ProcessResult listed = serverCommand(*database_, {"key", "list"});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_TRUE(has(listed.out, "active\tquota 5 a day")) << listed.out;
  EXPECT_TRUE(has(listed.out, "active\tquota 1000 a day")) << listed.out;
  EXPECT_EQ(serverCommand(*database_, {"check"}).exitCode, 0);
}

// Another program's database is refused by every command, and stays as it was: its tables
// and, on SQLite, its journal mode.
TEST_P(Databases, AnotherProgramsDatabaseIsLeftAsItIs) {
  if (GetParam() == Backend::Sqlite) {
    const auto connection =
        server::openSqliteConnection(sqlitePath(*database_), server::SqliteOpen::Create);
    connection->script(
        "PRAGMA journal_mode = DELETE; CREATE TABLE notes (text TEXT); "
        "INSERT INTO notes VALUES ('mine');");
  } else {
    database_->execute("CREATE TABLE notes (text text); INSERT INTO notes VALUES ('mine');");
  }
  const std::vector<std::vector<std::string>> commands = {
      {"check"},
      {"key", "list"},
      {"key", "add", "alice"},
      {"serve", "--http", "--listen", "127.0.0.1:0", "--create"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    const ProcessResult run = serverCommand(*database_, args);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_TRUE(has(run.err, "is not a Keelson database: it holds the tables notes")) << run.err;
    EXPECT_EQ(tablesOf(*database_), std::vector<std::string>{"notes"});
  }
  if (GetParam() == Backend::Sqlite) {
    EXPECT_EQ(look(*database_)->run("PRAGMA journal_mode").at(0).at(0), "delete");
    EXPECT_FALSE(fs::exists(sqlitePath(*database_).string() + "-wal"));
  }
}

TEST(SqliteDatabases, AFileThatIsNoDatabaseIsNamedAsSuch) {
  TempDirectory directory;
  const fs::path file = directory.write("results.db", "these are my notes, not a database\n");
  ProcessOptions options;
  options.args = {"--database", "sqlite:" + file.string(), "check"};
  const ProcessResult run = runProcess(serverBinary(), options);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(has(run.err, "is not an SQLite database")) << run.err;
  EXPECT_EQ(readFile(file), "these are my notes, not a database\n");
}

// A database of a newer schema is refused; one of the first schema is brought up to date by
// a command that writes, and only read by `check`.
TEST_P(Databases, SchemaVersionsAreChecked) {
  ASSERT_EQ(serverCommand(*database_, {"key", "add", "alice"}).exitCode, 0);
  database_->execute("UPDATE schema_info SET version = 999");
  const ProcessResult newer = serverCommand(*database_, {"check"});
  EXPECT_EQ(newer.exitCode, 1);
  EXPECT_TRUE(has(newer.err, "made by a newer keelson-server (schema 999")) << newer.err;

  database_->execute(
      std::string(kBackToSchema4) +
      "UPDATE schema_info SET version = 1; ALTER TABLE client_keys DROP COLUMN daily_quota; "
      "DROP INDEX results_card_mode; DROP INDEX results_processor_mode; "
      "ALTER TABLE results DROP COLUMN display_mode; ALTER TABLE results DROP COLUMN hidden");
  const ProcessResult checked = serverCommand(*database_, {"check"});
  EXPECT_EQ(checked.exitCode, 0) << checked.err;
  EXPECT_EQ(look(*database_)->run("SELECT version FROM schema_info").at(0).at(0), "1");
  const ProcessResult listed = serverCommand(*database_, {"key", "list"});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_TRUE(has(listed.out, "alice\t")) << listed.out;
  EXPECT_TRUE(has(listed.out, "quota 1000 a day")) << listed.out;
  EXPECT_NE(look(*database_)->run("SELECT version FROM schema_info").at(0).at(0), "1");
}

// A database the server cannot write is an error at the start, not a failure per upload;
// `check` only reads it.
TEST_P(Databases, AReadOnlyDatabaseIsRefusedForWriting) {
  ASSERT_EQ(serverCommand(*database_, {"key", "add", "alice"}).exitCode, 0);
  if (GetParam() == Backend::Sqlite) {
    if (geteuid() == 0) GTEST_SKIP() << "file modes do not stop root";
    fs::permissions(sqlitePath(*database_), fs::perms::owner_read | fs::perms::group_read);
  } else {
    const std::string url = database_->url();
    const std::string name = url.substr(url.find("@/") + 2, url.find('?') - url.find("@/") - 2);
    database_->execute("ALTER DATABASE " + name + " SET default_transaction_read_only = on");
  }
  std::vector<std::string> serve = {"serve"};
  for (const std::string& arg : serveArguments(*database_, *tls_, "/dev/null"))
    serve.push_back(arg);
  const ProcessResult served = serverCommand(*database_, serve);
  EXPECT_EQ(served.exitCode, 1) << served.err;
  EXPECT_TRUE(has(served.err, "read-only") || has(served.err, "cannot be written")) << served.err;
  EXPECT_EQ(serverCommand(*database_, {"check"}).exitCode, 0);
}

KEELSON_INSTANTIATE_FOR_BACKENDS(Databases);

class Quota : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (!ready()) return;
    server_ = std::make_unique<InProcessServer>(*database_, *tls_);
  }
  std::unique_ptr<InProcessServer> server_;
};

// A key stores at most its quota of results a day; beyond it 429 names the key, the
// result is not stored, and other keys go on.
TEST_P(Quota, AKeyStoresAtMostItsQuotaOfResultsADay) {
  const auto limited = server::issueClientKey(server_->storage(), "limited", 3);
  const auto other = server::issueClientKey(server_->storage(), "other", 3);
  ASSERT_TRUE(limited && other);
  HttpsClient client(server_->origin(), tls_->caFile);
  client.useKey(*limited);
  for (int i = 0; i < 3; ++i) {
    const HttpReply stored = client.post("/api/v1/KeelsonResult", resultXml());
    EXPECT_EQ(stored.status, 201) << stored.body;
  }
  const auto counts = recordCounts(server_->storage());
  const HttpReply refused = client.post("/api/v1/KeelsonResult", resultXml());
  EXPECT_EQ(refused.status, 429);
  EXPECT_TRUE(has(refused.body, "the key of limited has stored its 3 results")) << refused.body;
  EXPECT_EQ(recordCounts(server_->storage()), counts);
  // System records are no results: the key still finds and makes them.
  EXPECT_EQ(
      client.post("/api/v1/BenchmarkCPU", "<BenchmarkCPU><Name>x</Name></BenchmarkCPU>").status,
      201);
  client.useKey(*other);
  EXPECT_EQ(client.post("/api/v1/KeelsonResult", resultXml()).status, 201);
}

// Uploads of one key racing each other count each other: exactly the quota is stored. A result
// that is refused for another reason uses up no place.
TEST_P(Quota, RacingUploadsOfOneKeyStoreExactlyItsQuota) {
  const auto key = server::issueClientKey(server_->storage(), "racer", 5);
  ASSERT_TRUE(key);
  HttpsClient client(server_->origin(), tls_->caFile);
  client.useKey(*key);
  const HttpReply badReference = client.post(
      "/api/v1/KeelsonResult",
      "<KeelsonResult><Random_MP_s>1</Random_MP_s><Processor id=\"999999\"/></KeelsonResult>");
  EXPECT_EQ(badReference.status, 422) << badReference.body;

  std::atomic<int> stored{0};
  std::atomic<int> refused{0};
  const std::vector<std::string> failures = together(12, [&](int) {
    HttpsClient racer(server_->origin(), tls_->caFile);
    racer.useKey(*key);
    const long status = racer.post("/api/v1/KeelsonResult", resultXml()).status;
    if (status == 201) {
      ++stored;
    } else if (status == 429) {
      ++refused;
    } else {
      throw std::runtime_error("answered " + std::to_string(status));
    }
  });
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_EQ(stored.load(), 5);
  EXPECT_EQ(refused.load(), 7);
  EXPECT_EQ(recordCounts(server_->storage()).at("KeelsonResult"), 5);
}

KEELSON_INSTANTIATE_FOR_BACKENDS(Quota);

// The server as a process on an SQLite file, with a key.
class SqliteServer : public ::testing::Test {
 protected:
  void SetUp() override {
    tls_ = makeTlsFiles();
    database_ = std::make_unique<TestDatabase>(Backend::Sqlite);
    const ProcessResult added =
        serverCommand(*database_, {"key", "add", "alice", "--quota", "100000"});
    ASSERT_EQ(added.exitCode, 0) << added.err;
    key_ = added.out.substr(0, added.out.find('\n'));
    server_ = std::make_unique<ServerProcess>(serveArguments(*database_, *tls_, "/dev/null"));
    client_ = std::make_unique<HttpsClient>(server_->origin(), tls_->caFile);
    client_->useKey(key_);
  }

  std::unique_ptr<TlsFiles> tls_;
  std::unique_ptr<TestDatabase> database_;
  std::string key_;
  std::unique_ptr<ServerProcess> server_;
  std::unique_ptr<HttpsClient> client_;
};

std::uintmax_t sizeOr0(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : size;
}

// At the file-size limit the server neither dies of SIGXFSZ nor stores half a result: the
// upload is answered 507, everything acknowledged is whole, and once the limit is lifted
// uploads are stored again.
TEST_F(SqliteServer, AWriteBeyondTheFileSizeLimitIsAnswered507) {
  ASSERT_EQ(client_->post("/api/v1/KeelsonResult", resultXml()).status, 201);
  const fs::path file = sqlitePath(*database_);
  rlimit limit{};
  ASSERT_EQ(prlimit(server_->pid(), RLIMIT_FSIZE, nullptr, &limit), 0) << std::strerror(errno);
  const rlimit unlimited = limit;
  limit.rlim_cur = std::max(sizeOr0(file), sizeOr0(file.string() + "-wal")) + 2 * 1024 * 1024;
  ASSERT_EQ(prlimit(server_->pid(), RLIMIT_FSIZE, &limit, nullptr), 0) << std::strerror(errno);

  // Results of about 900 KB each: a few fit, then the limit is reached.
  std::vector<int> acknowledged;
  int refusals = 0;
  for (int i = 0; i < 12 && refusals == 0; ++i) {
    const HttpReply reply = client_->post("/api/v1/KeelsonResult", resultXml(900, 1000));
    ASSERT_EQ(reply.curlCode, 0) << server_->errText();
    if (reply.status == 201) {
      acknowledged.push_back(extractObjectIDFrom(reply.body, "KeelsonResult", false));
    } else {
      EXPECT_EQ(reply.status, 507) << reply.body;
      EXPECT_TRUE(has(reply.body, "no room to store")) << reply.body;
      ++refusals;
    }
  }
  EXPECT_EQ(refusals, 1);
  EXPECT_EQ(kill(server_->pid(), 0), 0);  // still running
  EXPECT_EQ(client_->get("/Benchmark/Keelson/Results").status, 200);

  const ProcessResult checked = serverCommand(*database_, {"check"});
  EXPECT_EQ(checked.exitCode, 0) << checked.err;
  const auto storage = database_->open(1);
  EXPECT_EQ(recordCounts(*storage).at("KeelsonResult"),
            static_cast<std::int64_t>(acknowledged.size()) + 1);
  for (int id : acknowledged) {
    const auto record = storage->record(id);
    ASSERT_TRUE(record) << id;
    EXPECT_EQ(record->members.size(), 900u) << id;
  }

  ASSERT_EQ(prlimit(server_->pid(), RLIMIT_FSIZE, &unlimited, nullptr), 0) << std::strerror(errno);
  EXPECT_EQ(client_->post("/api/v1/KeelsonResult", resultXml(900, 1000)).status, 201);
}

// A database file deleted, or replaced by another, while the server runs: the server stores
// nothing more (and makes no new file) instead of splitting the results over two files.
TEST_F(SqliteServer, ADeletedOrReplacedFileStopsTheWrites) {
  ASSERT_EQ(client_->post("/api/v1/KeelsonResult", resultXml()).status, 201);
  const fs::path file = sqlitePath(*database_);
  TestDatabase other(Backend::Sqlite);
  other.open(1);

  for (const char* change : {"deleted", "replaced"}) {
    SCOPED_TRACE(change);
    if (std::string(change) == "deleted") {
      // With its journal files, as they belong to it.
      for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
    } else {
      fs::rename(sqlitePath(other), file);
    }
    const HttpReply refused = client_->post("/api/v1/KeelsonResult", resultXml());
    EXPECT_EQ(refused.status, 503) << refused.body;
    EXPECT_TRUE(has(refused.body, "cannot store results now")) << refused.body;
    const HttpReply system =
        client_->post("/api/v1/BenchmarkCPU", "<BenchmarkCPU><Name>new</Name></BenchmarkCPU>");
    EXPECT_EQ(system.status, 503) << system.body;
  }
  // Only the file put in its place is there, as it was: without results.
  const auto replaced = server::Storage::open(*server::parseDatabaseUrl(database_->url()), {});
  EXPECT_EQ(recordCounts(*replaced).count("KeelsonResult"), 0u);
}

}  // namespace
}  // namespace keelson::testing
