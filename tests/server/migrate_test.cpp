// Moving a site from SQLite to PostgreSQL (or to another SQLite file): `migrate` copies the
// records, results and keys, both databases then check alike, the keys still work and new
// records are numbered after the copied ones.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/benchmark_client.h"
#include "server/storage/keys.h"
#include "tests/server/server_support.h"

namespace keelson::testing {
namespace {

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

int idOf(const HttpReply& reply, const char* type) {
  if (reply.status != 201 && reply.status != 200) {
    throw std::runtime_error(std::to_string(reply.status) + " " + reply.body);
  }
  return extractObjectIDFrom(reply.body, type, false);
}

// The records of a few uploads: systems shared between results, libraries in collections.
struct Site {
  std::string aliceKey;
  int cpu = 0;
  int lastResult = 0;
};

Site fill(InProcessServer& server, const TlsFiles& tls) {
  Site site;
  site.aliceKey = *server::issueClientKey(server.storage(), "alice", 7);
  server::issueClientKey(server.storage(), "bob");
  server.storage().revokeKeys("bob");
  HttpsClient client(server.origin(), tls.caFile);
  client.useKey(site.aliceKey);
  site.cpu =
      idOf(client.post("/api/v1/BenchmarkCPU", "<BenchmarkCPU><Name>A & B</Name></BenchmarkCPU>"),
           "BenchmarkCPU");
  const int system = idOf(client.post("/api/v1/BenchmarkOperatingSystem",
                                      "<BenchmarkOperatingSystem><Name>Linux</Name>"
                                      "</BenchmarkOperatingSystem>"),
                          "BenchmarkOperatingSystem");
  const int version =
      idOf(client.post(
               "/api/v1/BenchmarkOperatingSystemVersion",
               "<BenchmarkOperatingSystemVersion><OSVersion>6.1</OSVersion><OperatingSystem id=\"" +
                   std::to_string(system) + "\"/></BenchmarkOperatingSystemVersion>"),
           "BenchmarkOperatingSystemVersion");
  const int library = idOf(client.post("/api/v1/BenchmarkLibrary",
                                       "<BenchmarkLibrary><Name>libc</Name></BenchmarkLibrary>"),
                           "BenchmarkLibrary");
  const int libraryVersion = idOf(
      client.post("/api/v1/BenchmarkLibraryVersion",
                  "<BenchmarkLibraryVersion><LibraryVersion>2.36</LibraryVersion><Library id=\"" +
                      std::to_string(library) + "\"/></BenchmarkLibraryVersion>"),
      "BenchmarkLibraryVersion");
  for (int r = 0; r < 3; ++r) {
    std::string xml = "<KeelsonResult><RAMSize>" + std::to_string(r) + "</RAMSize>";
    for (int f = 1; f <= 700; ++f) {
      const std::string name = "FillRect_" + std::to_string(f) + "x" + std::to_string(f) + "_MP_s";
      xml += "<" + name + ">" + std::to_string(f * r) + "</" + name + ">";
    }
    xml += "<Processor id=\"" + std::to_string(site.cpu) + "\"/><OperatingSystem id=\"" +
           std::to_string(version) + "\"/><Libraries><BenchmarkLibraryVersion id=\"" +
           std::to_string(libraryVersion) + "\"/></Libraries><DriverLibraries/></KeelsonResult>";
    site.lastResult = idOf(client.post("/api/v1/KeelsonResult", xml), "KeelsonResult");
  }
  return site;
}

using Migration = ServerTest;

TEST_P(Migration, CopiesRecordsResultsAndKeys) {
  TestDatabase source(Backend::Sqlite);
  Site site;
  {
    InProcessServer server(source, *tls_);
    site = fill(server, *tls_);
  }

  const ProcessResult copied = runProcess(
      serverBinary(), {{"migrate", "--from", source.url(), "--to", database_->url()}, {}, {}, {}});
  ASSERT_EQ(copied.exitCode, 0) << copied.err;
  EXPECT_TRUE(has(copied.err, "copied 2 client keys, 8 records")) << copied.err;

  // Both check alike: the same records of each type, the same keys.
  const ProcessResult before = serverCommand(source, {"check"});
  const ProcessResult after = serverCommand(*database_, {"check"});
  EXPECT_EQ(before.exitCode, 0) << before.err;
  EXPECT_EQ(after.exitCode, 0) << after.err;
  EXPECT_EQ(after.out, before.out);
  EXPECT_TRUE(has(after.out, "KeelsonResult\t3")) << after.out;
  EXPECT_EQ(serverCommand(*database_, {"key", "list"}).out,
            serverCommand(source, {"key", "list"}).out);

  // The copy serves: alice's key works with its quota, records are found under their IDs, and
  // new ones come after them.
  InProcessServer server(*database_, *tls_);
  HttpsClient client(server.origin(), tls_->caFile);
  client.useKey(site.aliceKey);
  const HttpReply found = client.get("/api/v1/BenchmarkCPU?Name=A%20%26%20B&");
  EXPECT_EQ(extractObjectIDFrom(found.body, "BenchmarkCPU", false), site.cpu) << found.body;
  const std::string small = "<KeelsonResult><Random_MP_s>1</Random_MP_s></KeelsonResult>";
  std::vector<int> added;
  for (int i = 0; i < 4; ++i)
    added.push_back(idOf(client.post("/api/v1/KeelsonResult", small), "KeelsonResult"));
  EXPECT_GT(added.front(), site.lastResult);
  EXPECT_EQ(client.post("/api/v1/KeelsonResult", small).status, 429);  // 3 + 4 of 7
  const auto stored = server.storage().record(site.lastResult);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->members.size(), 1u + 700 + 2 + 2);

  // Into a database that holds records already, nothing is copied.
  const ProcessResult again = runProcess(
      serverBinary(), {{"migrate", "--from", source.url(), "--to", database_->url()}, {}, {}, {}});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_TRUE(has(again.err, "already holds records or keys")) << again.err;
}

KEELSON_INSTANTIATE_FOR_BACKENDS(Migration);

}  // namespace
}  // namespace keelson::testing
