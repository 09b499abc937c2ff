// Many clients at once, as the program's own client makes its requests: racing creations of
// the same records make one record each, and concurrent uploads are all stored.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <atomic>
#include <latch>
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

namespace keelson::testing {
namespace {

// Starts one server inside the test process and lets 32 threads at a time send it requests, each
// through its own BenchmarkClient. One test has all threads create the same few records, the other
// uploads 32 * 20 = 640 results that share their parts. The threads gather IDs and tags, and once
// together() has returned these are compared with what the server's storage holds. Clients put a
// result's ID behind this page base, and the upload test cuts the base off again to get the ID.
constexpr const char* kPageBase = "https://results.test/Benchmark/Keelson/Result/";

class Races : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (!ready()) return;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Every client connects from this machine's one address: more than one address may
    // keep open by default.
    server::HttpOptions options;
    // Room for two connections from each of the 32 clients a test runs at once.
    options.connectionsPerClient = 64;
    server_ = std::make_unique<InProcessServer>(*database_, *tls_, options);
    // The upload test expects this name as the submitter of every stored result.
    key_ = server_->issueKey("racer");
    programDirectory_.write("curl-ca-bundle.crt", tls_->caPem);
  }

  // Called from many threads at once, which works because it only reads members that SetUp has
  // filled.
  std::unique_ptr<BenchmarkClient> newClient() const {
    return std::make_unique<BenchmarkClient>("KeelsonResult", server_->apiBase(), kClientName, key_,
                                             kPageBase, "Keelson/2.9 (Linux)",
                                             programDirectory_.str());
  }

  std::unique_ptr<InProcessServer> server_;
  std::string key_;
  TempDirectory programDirectory_;
};

TEST_P(Races, ClientsCreatingTheSameRecordsAtOnceMakeOneEach) {
  constexpr int kClients = 32;
  // The zeros are no valid IDs, so a slot that was never filled fails the check on cpu.
  struct Ids {
    int cpu = 0, card = 0, version = 0, library = 0;
  };
  std::vector<Ids> ids(kClients);
  const auto failures = together(kClients, [&](int i) {
    const auto client = newClient();
    // Straight to the creation, without looking first: every client races every other.
    auto cpu = std::make_shared<BCCPUObj>("Race CPU");
    auto card = std::make_shared<BCGraphicsCardObj>("Race card", "", 0x1234, 0x10de, 0, 0);
    auto version = std::make_shared<BCLibraryVersionObj>("librace", "1.0");
    // A braced list is evaluated from left to right, so the version has been submitted, and its
    // library given an ID, before that ID is read here.
    ids[static_cast<std::size_t>(i)] = {client->submitObject(cpu), client->submitObject(card),
                                        client->submitObject(version),
                                        version->getSubObject(0)->getObject()->getID()};
  });
  ASSERT_TRUE(failures.empty()) << failures.front();

  for (const Ids& each : ids) {
    EXPECT_GT(each.cpu, 0);
    EXPECT_EQ(each.cpu, ids[0].cpu);
    EXPECT_EQ(each.card, ids[0].card);
    EXPECT_EQ(each.version, ids[0].version);
    EXPECT_EQ(each.library, ids[0].library);
  }
  const auto counts = recordCounts(server_->storage());
  EXPECT_EQ(counts.at("BenchmarkCPU"), 1);
  EXPECT_EQ(counts.at("BenchmarkGraphicsCard"), 1);
  // No client submits the library by itself: it comes with the version, and 32 racing versions
  // must still share one.
  EXPECT_EQ(counts.at("BenchmarkLibrary"), 1);
  EXPECT_EQ(counts.at("BenchmarkLibraryVersion"), 1);
}

TEST_P(Races, ConcurrentUploadsAreAllStored) {
  constexpr int kClients = 32;
  constexpr int kUploads = 20;
  constexpr int kFigures = 60;
  std::mutex mutex;
  std::vector<std::pair<int, std::string>> stored;  // ID, tag
  const auto failures = together(kClients, [&](int i) {
    for (int u = 0; u < kUploads; ++u) {
      const auto client = newClient();
      auto libraries = std::make_shared<BCObjectCollection>("Libraries", "BenchmarkLibraryVersion");
      auto drivers =
          std::make_shared<BCObjectCollection>("DriverLibraries", "BenchmarkLibraryVersion");
      // Both collections are handed over empty and filled further down; the client holds the same
      // shared objects, so it sends what is added later.
      client->addResultCollection(libraries);
      client->addResultCollection(drivers);
      const std::string tag = "client " + std::to_string(i) + " upload " + std::to_string(u);
      client->setResultField("ProcessorVersion", tag);
      for (int f = 0; f < kFigures; ++f) {
        // Gives each figure a name of its own, from FillRect_1x1_Ops_s with 0.000000 to
        // FillRect_60x60_Ops_s with 88.500000.
        const std::string size = std::to_string(f + 1);
        client->setResultField("FillRect_" + size + "x" + size + "_Ops_s", std::to_string(f * 1.5));
      }
      client->addResultSubObject(std::make_shared<BCCPUObj>("Shared CPU"), "Processor");
      client->addResultSubObject(std::make_shared<BCMotherboardObj>("Shared board", ""),
                                 "Motherboard");
      client->addResultSubObject(std::make_shared<BCOperatingSysVersionObj>("Linux", "6.1"),
                                 "OperatingSystem");
      client->addResultSubObject(std::make_shared<BCGraphicsCardObj>("Shared card", "", 0, 0, 0, 0),
                                 "GraphicsCard");
      for (const char* name : {"linux", "libc", "libpixman-1"}) {
        libraries->addObject(std::make_shared<BCLibraryVersionObj>(name, "1"));
      }
      // The same library as in the other collection: it adds a member to the result but no new
      // record.
      drivers->addObject(std::make_shared<BCLibraryVersionObj>("libpixman-1", "1"));

      std::string url;
      // The text left in url becomes the exception's message, so it turns up among the failures.
      if (!client->submitResult(url, nullptr, nullptr)) throw std::runtime_error(url);
      std::lock_guard<std::mutex> lock(mutex);
      // What follows the page base is the ID: "17" after the base gives 17. The vector is shared
      // by all threads, hence the lock.
      stored.emplace_back(std::stoi(url.substr(std::string(kPageBase).size())), tag);
    }
  });
  ASSERT_TRUE(failures.empty()) << failures.size() << " failed, first: " << failures.front();

  ASSERT_EQ(stored.size(), static_cast<std::size_t>(kClients * kUploads));
  std::set<int> distinct;
  for (const auto& [id, tag] : stored) {
    distinct.insert(id);
    const auto record = server_->storage().record(id);
    ASSERT_TRUE(record) << id;
    // One tag, 60 figures, 4 references, 3 libraries and 1 driver library make 69 members.
    ASSERT_EQ(record->members.size(), 1u + kFigures + 4 + 3 + 1) << id;
    EXPECT_EQ(record->members[0].value, tag);
    EXPECT_EQ(server_->storage().resultSummary(id)->submitter, "racer");
  }
  // Equal sizes mean that no two uploads were given the same ID.
  EXPECT_EQ(distinct.size(), stored.size());
  const auto counts = recordCounts(server_->storage());
  EXPECT_EQ(counts.at("KeelsonResult"), kClients * kUploads);
  EXPECT_EQ(counts.at("BenchmarkCPU"), 1);
  EXPECT_EQ(counts.at("BenchmarkOperatingSystemVersion"), 1);
  // Three names in all, since libpixman-1 stands in both collections; 640 uploads must not add to
  // them.
  EXPECT_EQ(counts.at("BenchmarkLibrary"), 3);
  EXPECT_EQ(counts.at("BenchmarkLibraryVersion"), 3);
  // The list's kept count took every one of them, and so did that of their display.
  server::ResultListQuery all;
  EXPECT_EQ(server_->storage().listResults(all).total, kClients * kUploads);
  // Every upload here falls under this one display, so the filter may not lower the total of 640.
  all.filter.display = "memory";
  EXPECT_EQ(server_->storage().listResults(all).total, kClients * kUploads);
  EXPECT_TRUE(server_->storage().integrityProblems().empty());
}

KEELSON_INSTANTIATE_FOR_BACKENDS(Races);

}  // namespace
}  // namespace keelson::testing
