// Keys changed by another process while servers run, on each backend through the built
// programs: a revoked key is refused at the next request once its change is heard (on
// PostgreSQL each server keeps the keys it found and empties that cache at each change it
// hears; on SQLite every request reads its key), through one server or two on the same
// database, after the listening connection was lost, and the quota counts every result.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/server/server_support.h"
#include "tests/support/text.h"

namespace keelson::testing {
namespace {

constexpr const char* kSearch = "/api/v1/BenchmarkCPU?Name=x&";
constexpr const char* kHeard = "changed: the key cache was emptied";
constexpr const char* kLost = "the key cache is off: the connection that listens for key changes";
constexpr const char* kBack = "the key cache hears every key change again";

// One `serve` process with its request log.
struct Server {
  Server(const TestDatabase& database, const TlsFiles& tls)
      : log(directory.path() / "requests.log"),
        process(serveArguments(database, tls, log.string())) {}
  std::string logText() const { return readFile(log); }

  TempDirectory directory;
  std::filesystem::path log;
  ServerProcess process;
};

class KeyChanges : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (!ready()) return;
    alice_ = addKey({"key", "add", "alice"});
    bob_ = addKey({"key", "add", "bob"});
  }

  bool postgres() const { return GetParam() == Backend::Postgres; }

  std::string addKey(const std::vector<std::string>& args) {
    const ProcessResult added = serverCommand(*database_, args);
    EXPECT_EQ(added.exitCode, 0) << added.err;
    return added.out.substr(0, added.out.find('\n'));
  }

  void revoke(const std::string& name) {
    const ProcessResult revoked = serverCommand(*database_, {"key", "revoke", name});
    EXPECT_EQ(revoked.exitCode, 0) << revoked.err;
  }

  // A client of `server` signed in with `key`.
  std::unique_ptr<HttpsClient> client(const Server& server, const std::string& key) const {
    auto made = std::make_unique<HttpsClient>(server.process.origin(), tls_->caFile);
    made->useKey(key);
    return made;
  }

  // Waits until the server has heard that the key changed: on PostgreSQL the notification
  // arrives in its own time; on SQLite nothing is waited for.
  void waitHeard(const Server& server, const std::string& key) const {
    if (!postgres()) return;
    const std::string line = "the client key " + key.substr(0, 4) + " " + kHeard;
    ASSERT_TRUE(waitFor([&] { return linesWith(server.logText(), line) > 0; })) << server.logText();
  }

  std::string alice_;
  std::string bob_;
};

TEST_P(KeyChanges, AKeyRevokedByAnotherProcessIsRefusedAtTheNextRequest) {
  const Server server(*database_, *tls_);
  if (postgres()) {
    EXPECT_EQ(linesWith(server.logText(), "the key cache hears every key change"), 1u)
        << server.logText();
  }
  const auto asAlice = client(server, alice_);
  const auto asBob = client(server, bob_);
  // Found, and on PostgreSQL kept, by the first requests; answered again from memory.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(asAlice->get(kSearch).status, 200);
    EXPECT_EQ(asBob->get(kSearch).status, 200);
  }
  revoke("alice");
  waitHeard(server, alice_);
  EXPECT_EQ(asAlice->get(kSearch).status, 401);
  EXPECT_EQ(
      asAlice->post("/api/v1/BenchmarkCPU", "<BenchmarkCPU><Name>y</Name></BenchmarkCPU>").status,
      401);
  EXPECT_EQ(asBob->get(kSearch).status, 200);  // the other keys stay valid
  // A key added while the server runs is taken at its first request.
  const std::string carol = addKey({"key", "add", "carol"});
  EXPECT_EQ(client(server, carol)->get(kSearch).status, 200);
}

TEST_P(KeyChanges, TwoServersOnOneDatabaseBothRefuseARevokedKey) {
  const Server first(*database_, *tls_);
  const Server second(*database_, *tls_);
  const auto viaFirst = client(first, alice_);
  const auto viaSecond = client(second, alice_);
  EXPECT_EQ(viaFirst->get(kSearch).status, 200);
  EXPECT_EQ(viaSecond->get(kSearch).status, 200);
  revoke("alice");
  waitHeard(first, alice_);
  waitHeard(second, alice_);
  EXPECT_EQ(viaFirst->get(kSearch).status, 401);
  EXPECT_EQ(viaSecond->get(kSearch).status, 401);
  EXPECT_EQ(client(second, bob_)->get(kSearch).status, 200);
}

TEST_P(KeyChanges, TheQuotaCountsEveryResultOfAKeyOverTwoServers) {
  const std::string dave = addKey({"key", "add", "dave", "--quota", "3"});
  const Server first(*database_, *tls_);
  const Server second(*database_, *tls_);
  const auto viaFirst = client(first, dave);
  const auto viaSecond = client(second, dave);
  const std::string result = "<KeelsonResult><Random_MP_s>1</Random_MP_s></KeelsonResult>";
  EXPECT_EQ(viaFirst->post("/api/v1/KeelsonResult", result).status, 201);
  EXPECT_EQ(viaSecond->post("/api/v1/KeelsonResult", result).status, 201);
  EXPECT_EQ(viaFirst->post("/api/v1/KeelsonResult", result).status, 201);
  EXPECT_EQ(viaSecond->post("/api/v1/KeelsonResult", result).status, 429);
  EXPECT_EQ(viaFirst->post("/api/v1/KeelsonResult", result).status, 429);
  EXPECT_EQ(recordCounts(*database_->open()).at("KeelsonResult"), 3);
}

// While the listening connection is lost nothing is kept: every request asks the database, so
// a revocation made then is refused at once; once the connection is back, changes are heard
// again.
TEST_P(KeyChanges, ALostListeningConnectionFallsBackToTheDatabaseAndRecovers) {
  if (!postgres()) GTEST_SKIP() << "SQLite keeps no keys in memory: it has no such connection";
  const Server server(*database_, *tls_);
  const auto asAlice = client(server, alice_);
  const auto asBob = client(server, bob_);
  EXPECT_EQ(asAlice->get(kSearch).status, 200);
  EXPECT_EQ(asBob->get(kSearch).status, 200);

  EXPECT_EQ(terminateKeyListeners(*database_), 1);
  ASSERT_TRUE(waitFor([&] { return linesWith(server.logText(), kLost) == 1; })) << server.logText();
  revoke("alice");
  // Refused without waiting for anything to be heard.
  EXPECT_EQ(asAlice->get(kSearch).status, 401);
  EXPECT_EQ(asBob->get(kSearch).status, 200);

  ASSERT_TRUE(waitFor([&] { return linesWith(server.logText(), kBack) == 1; })) << server.logText();
  EXPECT_EQ(asBob->get(kSearch).status, 200);  // kept again
  revoke("bob");
  waitHeard(server, bob_);
  EXPECT_EQ(asBob->get(kSearch).status, 401);
}

KEELSON_INSTANTIATE_FOR_BACKENDS(KeyChanges);

}  // namespace
}  // namespace keelson::testing
