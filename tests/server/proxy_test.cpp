// More than one server process: nginx terminates TLS and balances over two `serve --http`
// servers on one PostgreSQL database, configured as the README shows. Racing clients make one
// record each through it; uploads, pages and the key check work through it; and one server
// killed under load loses no acknowledged record while the other goes on.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <signal.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/benchmark_client.h"
#include "model/bc_object.h"
#include "model/bc_objects.h"
#include "tests/server/server_support.h"
#include "tests/support/nginx.h"
#include "tests/support/text.h"

namespace keelson::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// Runs two server processes on one database behind nginx and drives them as outside clients do,
// over TLS and with an issued key. SetUp needs its order: the key is added first, then the servers
// start on ports the system picks, and only then can nginx be given their addresses. The tests
// send their requests to the nginx origin and afterwards open the database directly, so stored
// records are checked without going through the servers under test. The server logs show which
// process handled what.
class Proxy : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // A return inside the base SetUp ends only that function, so ready() is asked before database_
    // and tls_ are used below.
    if (!ready()) return;
    if (!fs::exists(kNginxBinary)) {
      GTEST_FAIL() << kNginxBinary << " is missing (scripts/deps.sh installs it)";
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // A quota no load here reaches: the uploads under load are many.
    const ProcessResult added =
        serverCommand(*database_, {"key", "add", "alice", "--quota", "1000000"});
    ASSERT_EQ(added.exitCode, 0) << added.err;
    // The key is the first line of the command's output; without a line break the whole output is
    // taken.
    key_ = added.out.substr(0, added.out.find('\n'));
    std::vector<std::string> upstreams;
    for (int i = 0; i < 2; ++i) {
      // Port 0 lets the system pick a free port for each server, so the two cannot clash; origin()
      // then tells which one it got.
      servers_.push_back(std::make_unique<ServerProcess>(std::vector<std::string>{
          "--database", database_->url(), "--listen", "127.0.0.1:0", "--http", "--log",
          (logs_.path() / ("server" + std::to_string(i) + ".log")).string()}));
      upstreams.push_back(servers_.back()->origin().substr(std::string("http://").size()));
    }
    // Every test client comes from this machine's one address.
    nginx_ = std::make_unique<Nginx>(upstreams, tls_->certificateFile, tls_->keyFile, 64);
    // newClient() passes this directory to the client, which needs the tests' own CA to accept the
    // certificate nginx presents.
    programDirectory_.write("curl-ca-bundle.crt", tls_->caPem);
  }

  // Only reads the fixture, so many threads may call it at once; each gets a client of its own and
  // shares no connection.
  std::unique_ptr<BenchmarkClient> newClient() const {
    return std::make_unique<BenchmarkClient>("KeelsonResult", nginx_->origin() + "/api/v1/",
                                             kClientName, key_,
                                             nginx_->origin() + "/Benchmark/Keelson/Result/",
                                             "Keelson/2.9 (Linux)", programDirectory_.str());
  }
  std::string serverLog(int i) const {
    return readFile(logs_.path() / ("server" + std::to_string(i) + ".log"));
  }

  std::string key_;
  // Declared before servers_ and so destroyed after them: the log directory outlives the processes
  // that write into it.
  TempDirectory logs_;
  TempDirectory programDirectory_;
  std::vector<std::unique_ptr<ServerProcess>> servers_;
  // Declared last and so destroyed first, before the servers it forwards to.
  std::unique_ptr<Nginx> nginx_;
};

TEST_P(Proxy, RacingClientsThroughTheProxyMakeOneRecordEach) {
  constexpr int kClients = 32;
  // Each thread writes only its own slot, so no lock is needed; the slots are read after
  // together() returns.
  std::vector<std::array<int, 3>> ids(kClients);
  const auto failures = together(kClients, [&](int i) {
    const auto client = newClient();
    auto cpu = std::make_shared<BCCPUObj>("Proxy CPU");
    auto card = std::make_shared<BCGraphicsCardObj>("Proxy card", "", 0x1234, 0x10de, 0, 0);
    auto version = std::make_shared<BCLibraryVersionObj>("libproxy", "1.0");
    // Submitting the version also creates the library it refers to, which is why one
    // BenchmarkLibrary is expected below.
    ids[static_cast<std::size_t>(i)] = {client->submitObject(cpu), client->submitObject(card),
                                        client->submitObject(version)};
  });
  ASSERT_TRUE(failures.empty()) << failures.front() << "\n" << nginx_->errors();
  for (const auto& each : ids) {
    EXPECT_GT(each[0], 0);
    EXPECT_EQ(each, ids[0]);
  }
  const auto storage = database_->open(2);
  const auto counts = recordCounts(*storage);
  EXPECT_EQ(counts.at("BenchmarkCPU"), 1);
  EXPECT_EQ(counts.at("BenchmarkGraphicsCard"), 1);
  EXPECT_EQ(counts.at("BenchmarkLibrary"), 1);
  EXPECT_EQ(counts.at("BenchmarkLibraryVersion"), 1);
  // Both servers took a share.
  EXPECT_NE(serverLog(0).find(" POST "), std::string::npos);
  // If one process had taken all the creations, the counts above would say nothing about a race
  // between two.
  EXPECT_NE(serverLog(1).find(" POST "), std::string::npos);
}

TEST_P(Proxy, UploadsPagesAndTheKeyCheckWorkThroughIt) {
  InstalledProgram keelson(tls_->caPem);
  const ProcessResult run = runInstalled(keelson, nginx_->origin(), key_);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const int id = uploadedResultId(run, nginx_->origin());
  ASSERT_GT(id, 0) << run.out;

  HttpsClient browser(nginx_->origin(), tls_->caFile);
  for (int i = 0; i < 4; ++i) {  // each server in turn
    const HttpReply page = browser.get("/Benchmark/Keelson/Result/" + std::to_string(id));
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(browser.get("/Benchmark/Keelson/Results").status, 200);
  }
  HttpsClient client(nginx_->origin(), tls_->caFile);
  // The unknown key goes first and the issued one second on the same client, so the 401 must come
  // from the key and not from the request.
  client.useKey(unknownKey());
  const HttpReply refused = client.get("/api/v1/BenchmarkCPU?Name=x&");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.header("WWW-Authenticate"), "Basic realm=\"Keelson results\"");
  client.useKey(key_);
  EXPECT_EQ(client.get("/api/v1/BenchmarkCPU?Name=x&").status, 200);
}

TEST_P(Proxy, AServerKilledUnderLoadLosesNoAcknowledgedRecordAndTheOtherGoesOn) {
  constexpr int kClients = 16;
  std::atomic<bool> killed{false};
  std::atomic<bool> done{false};
  std::mutex mutex;
  std::map<int, std::string> acknowledged;  // result ID, its tag
  std::atomic<int> afterKill{0};
  std::atomic<int> failedAfterKill{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      HttpsClient client(nginx_->origin(), tls_->caFile);
      client.useKey(key_);
      for (int u = 0; !done; ++u) {
        // Read before the request is sent: an upload already under way when the server dies is not
        // counted as late, even if it fails.
        const bool late = killed;
        // Unique to each upload, such as "client 3 upload 7", so a stored record can be matched to
        // the request that made it.
        const std::string tag = "client " + std::to_string(c) + " upload " + std::to_string(u);
        const HttpReply reply = client.post("/api/v1/KeelsonResult",
                                            "<KeelsonResult><ProcessorVersion>" + tag +
                                                "</ProcessorVersion><FillRect_16x16_Ops_s>1.5</"
                                                "FillRect_16x16_Ops_s></KeelsonResult>");
        // Any other answer leaves open whether the record was stored, so only a 201 makes a
        // promise to check.
        if (reply.status == 201) {
          const int id = extractObjectIDFrom(reply.body, "KeelsonResult", false);
          std::lock_guard<std::mutex> lock(mutex);
          acknowledged[id] = tag;
        }
        if (late) {
          ++afterKill;
          if (reply.status != 201) ++failedAfterKill;
        }
      }
    });
  }
  // Under load, one server dies without a word.
  std::this_thread::sleep_for(seconds(2));
  // SIGKILL cannot be caught, so the server has no chance to finish or flush anything. The
  // expected code is 128 + 9 = 137.
  EXPECT_EQ(servers_[0]->signalAndWait(SIGKILL), 128 + SIGKILL);
  // Set only after the wait has returned, so a late request was sent when the process was surely
  // gone.
  killed = true;
  std::this_thread::sleep_for(seconds(3));
  done = true;
  for (auto& thread : clients) thread.join();

  // Every answered creation is stored, as it was sent.
  ASSERT_FALSE(acknowledged.empty());
  const auto storage = database_->open(2);
  for (const auto& [id, tag] : acknowledged) {
    const auto record = storage->record(id);
    ASSERT_TRUE(record) << id;
    // ProcessorVersion is the first element of the posted body, so the tag is member 0.
    EXPECT_EQ(record->members.at(0).value, tag);
  }
  // The other server goes on: requests sent once it was known dead are answered.
  EXPECT_GT(afterKill.load(), 0);
  EXPECT_LE(failedAfterKill.load(), kClients);  // at most the one in flight on each client
  HttpsClient client(nginx_->origin(), tls_->caFile);
  client.useKey(key_);
  // Eight requests for two upstreams: the dead server's turns must not reach the client as errors.
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(client.get("/api/v1/BenchmarkCPU?Name=x&").status, 200);
  }
  EXPECT_TRUE(storage->integrityProblems().empty());
}

INSTANTIATE_TEST_SUITE_P(Backends, Proxy, ::testing::Values(Backend::Postgres), backendTestName);

}  // namespace
}  // namespace keelson::testing
