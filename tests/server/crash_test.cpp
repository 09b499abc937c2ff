// The server killed outright in the middle of a load: whatever it acknowledged is there when
// it comes back, and the database is sound.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/benchmark_client.h"
#include "tests/server/server_support.h"

namespace keelson::testing {
namespace {

// Eight threads post results over HTTPS to a server process until 300 have been answered with 201;
// the process then gets SIGKILL and a second one starts on the same database. A writer notes a
// result's id and tag only after its whole answer has arrived, so the list may lag behind what the
// server stored. Each noted entry is then looked up in the storage, opened directly. The list is
// shared under a mutex until the writers are joined.
constexpr int kWriters = 8;
constexpr std::size_t kAcknowledgedBeforeKill = 300;
constexpr int kFigures = 40;

class Crash : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (!ready()) return;
    // The quota is far above the 300 results awaited, because a post refused for its quota would
    // count as a failure in the writers.
    const ProcessResult added =
        serverCommand(*database_, {"key", "add", "loader", "--quota", "1000000"});
    ASSERT_EQ(added.exitCode, 0) << added.err;
    key_ = added.out.substr(0, added.out.find('\n'));
  }

  // Called twice in the test, before and after the kill. Callers ask the new process for its
  // origin each time.
  std::unique_ptr<ServerProcess> start() const {
    return std::make_unique<ServerProcess>(serveArguments(*database_, *tls_, "/dev/null"));
  }

  std::string key_;
};

// Gives 42 members in a fixed order: the tag first, then forty figures, then the link to the
// processor. For f = 0 the figure is FillRect_1x1_MP_s with the value 0.
std::string resultXml(int cpu, const std::string& tag) {
  std::ostringstream xml;
  xml << "<KeelsonResult>\n\t<ProcessorVersion>" << tag << "</ProcessorVersion>\n";
  for (int f = 0; f < kFigures; ++f)
    xml << "\t<FillRect_" << f + 1 << "x" << f + 1 << "_MP_s>" << f << "</FillRect_" << f + 1 << "x"
        << f + 1 << "_MP_s>\n";
  xml << "\t<Processor id=\"" << cpu << "\"/>\n</KeelsonResult>\n";
  return xml.str();
}

TEST_P(Crash, EveryAcknowledgedRecordSurvivesAKill) {
  auto server = start();
  int cpu = 0;
  {
    HttpsClient client(server->origin(), tls_->caFile);
    client.useKey(key_);
    const HttpReply reply =
        client.post("/api/v1/BenchmarkCPU", "<BenchmarkCPU><Name>crash</Name></BenchmarkCPU>");
    ASSERT_EQ(reply.status, 201) << reply.curlCode << " " << server->errText();
    cpu = extractObjectIDFrom(reply.body, "BenchmarkCPU", false);
  }

  std::mutex mutex;
  std::condition_variable progress;
  std::vector<std::pair<int, std::string>> acknowledged;
  std::atomic<bool> serverGone{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w, origin = server->origin()] {
      HttpsClient client(origin, tls_->caFile);
      client.useKey(key_);
      for (int n = 0; !serverGone; ++n) {
        const std::string tag = "writer " + std::to_string(w) + " result " + std::to_string(n);
        const HttpReply reply = client.post("/api/v1/KeelsonResult", resultXml(cpu, tag));
        // Cut off mid-request, or mid-answer (a status line without its whole record): not
        // acknowledged.
        if (reply.status != 201 || reply.curlCode != 0) {
          // The process dies before serverGone is set, so a transfer error in that gap is expected
          // and ignored. A complete answer other than 201 before the flag is a real failure.
          if (!serverGone && reply.curlCode == 0)
            ADD_FAILURE() << reply.status << " " << reply.body;
          continue;
        }
        std::lock_guard<std::mutex> lock(mutex);
        acknowledged.emplace_back(extractObjectIDFrom(reply.body, "KeelsonResult", false), tag);
        progress.notify_all();
      }
    });
  }
  {
    // Bounded only so that a broken server fails the test instead of hanging it.
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(progress.wait_for(lock, std::chrono::seconds(300),
                                  [&] { return acknowledged.size() >= kAcknowledgedBeforeKill; }));
  }
  // Killed while every writer has a request under way.
  EXPECT_EQ(server->signalAndWait(SIGKILL), 128 + SIGKILL);
  // Set only after the process has ended, so the writers keep posting up to the kill. Without it
  // their loops would never end and the joins would hang.
  serverGone = true;
  for (auto& writer : writers) writer.join();

  // It comes back on the same database, which is sound and holds everything acknowledged.
  server = start();
  const ProcessResult checked = serverCommand(*database_, {"check"});
  EXPECT_EQ(checked.exitCode, 0) << checked.err;

  const auto storage = database_->open(2);
  EXPECT_TRUE(storage->integrityProblems().empty());
  ASSERT_GE(acknowledged.size(), kAcknowledgedBeforeKill);
  for (const auto& [id, tag] : acknowledged) {
    const auto record = storage->record(id);
    ASSERT_TRUE(record) << id;
    // 1 + 40 + 1 = 42 members: a record stored only in part fails here.
    ASSERT_EQ(record->members.size(), 1u + kFigures + 1) << id;
    EXPECT_EQ(record->members[0].value, tag);
    EXPECT_EQ(record->members.back().target, cpu);
    ASSERT_TRUE(storage->resultSummary(id)) << id;
  }
  HttpsClient client(server->origin(), tls_->caFile);
  client.useKey(key_);
  EXPECT_EQ(client.post("/api/v1/KeelsonResult", resultXml(cpu, "after")).status, 201);
}

KEELSON_INSTANTIATE_FOR_BACKENDS(Crash);

}  // namespace
}  // namespace keelson::testing
