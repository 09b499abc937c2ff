// Submitting a result tree to the loopback results server: request order and counts,
// progress, upload headers, the switch back to searching after a POST, and resuming.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "client/benchmark_client.h"
#include "model/bc_object.h"
#include "model/bc_objects.h"
#include "tests/support/client_setup.h"
#include "tests/support/results_server.h"
#include "tests/support/test_support.h"

namespace keelson {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using namespace keelson::testing;

struct ProgressCall {
  uint32_t step;
  uint32_t total;
  std::string message;
  bool operator==(const ProgressCall& other) const {
    return std::tie(step, total, message) == std::tie(other.step, other.total, other.message);
  }
};

std::ostream& operator<<(std::ostream& out, const ProgressCall& call) {
  return out << "(" << call.step << ", " << call.total << ", \"" << call.message << "\")";
}

void recordProgress(uint32_t step, uint32_t total, const std::string& message, void* userData) {
  static_cast<std::vector<ProgressCall>*>(userData)->push_back({step, total, message});
}

class SubmissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    installCABundle(directory, server);
    client = makeTestClient(server.apiBase(), directory);
  }

  // The result of a run: two library collections, the four description objects, fields.
  void fillResultLikeARun() {
    auto libraries = std::make_shared<BCObjectCollection>("Libraries", "BenchmarkLibraryVersion");
    auto drivers =
        std::make_shared<BCObjectCollection>("DriverLibraries", "BenchmarkLibraryVersion");
    client->addResultCollection(libraries);
    client->addResultCollection(drivers);
    libraries->addObject(std::make_shared<BCLibraryVersionObj>("kernel", "6.1"));
    libraries->addObject(std::make_shared<BCLibraryVersionObj>("pixman", "0.42"));
    client->addResultSubObject(std::make_shared<BCCPUObj>("Test CPU"), "Processor");
    client->addResultSubObject(std::make_shared<BCMotherboardObj>("Board", ""), "Motherboard");
    client->addResultSubObject(std::make_shared<BCOperatingSysVersionObj>("Linux", "Debian 12"),
                               "OperatingSystem");
    client->setResultField("RAMSize", "1073741824");
    client->addResultSubObject(
        std::make_shared<BCGraphicsCardObj>("pixman renderer", "", 0, 0, 0, 0), "GraphicsCard");
    drivers->addObject(std::make_shared<BCLibraryVersionObj>("pixman", "0.42"));
    client->setResultField("Random_Ops_s", "12345.6");
  }

  std::shared_ptr<BCObject> mutableResult() {
    return std::const_pointer_cast<BCObject>(client->result());
  }

  BCException submitFailure(std::string& url) {
    try {
      client->submitResult(url, &recordProgress, &progress);
    } catch (const BCException& e) {
      return e;
    }
    ADD_FAILURE() << "no BCException raised";
    return BCException("", 0, 0);
  }

  ResultsServer server;
  TempDirectory directory;
  std::unique_ptr<BenchmarkClient> client;
  std::vector<ProgressCall> progress;
};

// Every object of the run's result, searched and then created, depth first, result last.
const std::vector<std::string> kFullUpload = {
    "GET BenchmarkCPU?Name=Test%20CPU&",
    "POST BenchmarkCPU",
    "GET BenchmarkMotherboard?Name=Board&",
    "POST BenchmarkMotherboard",
    "GET BenchmarkOperatingSystem?Name=Linux&",
    "POST BenchmarkOperatingSystem",
    "GET BenchmarkOperatingSystemVersion?OSVersion=Debian%2012&OperatingSystemID=102&",
    "POST BenchmarkOperatingSystemVersion",
    "GET BenchmarkGraphicsCard?Name=pixman%20renderer&ProductID=0x0&VendorID=0x0&SubProductID=0x0&"
    "SubVendorID=0x0&",
    "POST BenchmarkGraphicsCard",
    "GET BenchmarkLibrary?Name=kernel&",
    "POST BenchmarkLibrary",
    "GET BenchmarkLibraryVersion?LibraryVersion=6.1&LibraryID=105&",
    "POST BenchmarkLibraryVersion",
    "GET BenchmarkLibrary?Name=pixman&",
    "POST BenchmarkLibrary",
    "GET BenchmarkLibraryVersion?LibraryVersion=0.42&LibraryID=107&",
    "POST BenchmarkLibraryVersion",
    // The driver collection's pixman is another object with the same members: it is searched
    // and found, so it is not created twice.
    "GET BenchmarkLibrary?Name=pixman&",
    "GET BenchmarkLibraryVersion?LibraryVersion=0.42&LibraryID=107&",
    "POST KeelsonResult",
};

TEST_F(SubmissionTest, FullResultIsCreatedBottomUpWithTheResultLast) {
  fillResultLikeARun();
  EXPECT_EQ(client->countUploadSteps(mutableResult()), 11);

  std::string url;
  ASSERT_TRUE(client->submitResult(url, &recordProgress, &progress));

  EXPECT_THAT(server.requestSummary(), ElementsAreArray(kFullUpload));
  EXPECT_EQ(mutableResult()->getID(), 109);
  EXPECT_EQ(url, std::string(kTestResultPageBase) + "109");

  // One callback per prepared object, then "Done." with the step set to the total.
  std::vector<ProgressCall> expected;
  for (uint32_t step = 1; step <= 11; ++step) expected.push_back({step, 12, ""});
  expected.push_back({12, 12, "Done."});
  EXPECT_THAT(progress, ElementsAreArray(expected));

  // The result record refers to its parts by the IDs the server gave them.
  const auto results = server.records("KeelsonResult");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].value("ProcessorID"), "100");
  EXPECT_EQ(results[0].value("OperatingSystemID"), "103");
  EXPECT_EQ(results[0].value("Libraries"), "106,108");
  EXPECT_EQ(results[0].value("DriverLibraries"), "108");
  EXPECT_EQ(results[0].value("Random_Ops_s"), "12345.6");
}

TEST_F(SubmissionTest, UploadsCarryTheXMLAndTheirHeadersSearchesDoNot) {
  fillResultLikeARun();
  std::string url;
  ASSERT_TRUE(client->submitResult(url, nullptr, nullptr));

  for (const auto& request : server.requests()) {
    SCOPED_TRACE(request.target);
    if (request.method == "POST") {
      EXPECT_EQ(request.header("Content-Type"), "application/xml");
      EXPECT_EQ(request.header("Connection"), "Keep-Alive");
      EXPECT_EQ(request.header("Content-Length"), std::to_string(request.body.size()));
      EXPECT_EQ(request.query, "");
    } else {
      EXPECT_EQ(request.method, "GET");
      EXPECT_FALSE(request.hasHeader("Content-Type"));
      EXPECT_FALSE(request.hasHeader("Content-Length"));
      EXPECT_NE(request.header("Connection"), "Keep-Alive");
      EXPECT_EQ(request.body, "");
    }
  }
  const auto last = server.requests().back();
  EXPECT_EQ(last.body,
            "<KeelsonResult>\n"
            "\t<RAMSize>1073741824</RAMSize>\n"
            "\t<Random_Ops_s>12345.6</Random_Ops_s>\n"
            "\t<Processor id=\"100\"/>\n"
            "\t<Motherboard id=\"101\"/>\n"
            "\t<OperatingSystem id=\"103\"/>\n"
            "\t<GraphicsCard id=\"104\"/>\n"
            "\t<Libraries>\n"
            "\t\t<BenchmarkLibraryVersion id=\"106\"/>\n"
            "\t\t<BenchmarkLibraryVersion id=\"108\"/>\n"
            "\t</Libraries>\n"
            "\t<DriverLibraries>\n"
            "\t\t<BenchmarkLibraryVersion id=\"108\"/>\n"
            "\t</DriverLibraries>\n"
            "</KeelsonResult>\n");
}

TEST_F(SubmissionTest, KnownObjectsAreOnlySearched) {
  server.addRecord("BenchmarkCPU", {{"Name", "Test CPU"}});           // 100
  server.addRecord("BenchmarkMotherboard", {{"Name", "Board"}});      // 101
  server.addRecord("BenchmarkOperatingSystem", {{"Name", "Linux"}});  // 102
  server.addRecord("BenchmarkOperatingSystemVersion",
                   {{"OSVersion", "Debian 12"}, {"OperatingSystemID", "102"}});  // 103
  server.addRecord("BenchmarkGraphicsCard", {{"Name", "pixman renderer"},
                                             {"ProductID", "0x0"},
                                             {"VendorID", "0x0"},
                                             {"SubProductID", "0x0"},
                                             {"SubVendorID", "0x0"}});  // 104
  server.addRecord("BenchmarkLibrary", {{"Name", "kernel"}});           // 105
  server.addRecord("BenchmarkLibraryVersion", {{"LibraryVersion", "6.1"}, {"LibraryID", "105"}});
  server.addRecord("BenchmarkLibrary", {{"Name", "pixman"}});  // 107
  server.addRecord("BenchmarkLibraryVersion", {{"LibraryVersion", "0.42"}, {"LibraryID", "107"}});
  fillResultLikeARun();

  std::string url;
  ASSERT_TRUE(client->submitResult(url, &recordProgress, &progress));
  const auto summary = server.requestSummary();
  ASSERT_EQ(summary.size(), 12u);
  for (std::size_t i = 0; i + 1 < summary.size(); ++i) EXPECT_EQ(summary[i].substr(0, 4), "GET ");
  EXPECT_EQ(summary.back(), "POST KeelsonResult");
  EXPECT_EQ(url, std::string(kTestResultPageBase) + "109");
}

TEST_F(SubmissionTest, EmptyResultIsOnePostAndOneCallback) {
  std::string url;
  ASSERT_TRUE(client->submitResult(url, &recordProgress, &progress));
  EXPECT_THAT(server.requestSummary(), ElementsAre("POST KeelsonResult"));
  EXPECT_THAT(progress, ElementsAre(ProgressCall{1, 1, "Done."}));
  EXPECT_EQ(url, std::string(kTestResultPageBase) + "100");
}

TEST_F(SubmissionTest, SharedObjectIsCountedTwiceButSearchedOnce) {
  auto processor = std::make_shared<BCCPUObj>("Shared");
  client->addResultSubObject(processor, "Processor");
  client->addResultSubObject(processor, "SecondProcessor");
  EXPECT_EQ(client->countUploadSteps(mutableResult()), 2);

  std::string url;
  ASSERT_TRUE(client->submitResult(url, &recordProgress, &progress));
  EXPECT_THAT(server.requestSummary(), ElementsAre("GET BenchmarkCPU?Name=Shared&",
                                                   "POST BenchmarkCPU", "POST KeelsonResult"));
  EXPECT_THAT(progress, ElementsAre(ProgressCall{1, 3, ""}, ProgressCall{3, 3, "Done."}));
}

TEST_F(SubmissionTest, FailedPostPutsTheHandleBackToSearching) {
  client->addResultSubObject(std::make_shared<BCCPUObj>("A"), "Processor");
  client->addResultSubObject(std::make_shared<BCMotherboardObj>("B", ""), "Motherboard");

  for (const Fault& fault :
       {Fault::httpStatus(500).forMethod("POST"), Fault::of(FaultKind::Close).forMethod("POST")}) {
    server.addFault(fault);
    server.clearRequests();
    std::string url;
    const BCException e = submitFailure(url);
    if (fault.kind == FaultKind::Status) {
      EXPECT_EQ(e.getMessage(), "submitObject failed. Server returned response code: 500\n");
      EXPECT_EQ(e.getHTTPCode(), 500);
      EXPECT_EQ(e.getCURLCode(), 0);
    } else {
      EXPECT_EQ(
          e.getMessage().rfind(
              "ERROR: Search query (" + server.apiBase() + "BenchmarkCPU) failed with error: ", 0),
          0u)
          << e.getMessage();
      EXPECT_NE(e.getCURLCode(), 0);
    }
    EXPECT_EQ(url, "");

    // The next request is an ordinary search again.
    EXPECT_EQ(client->getObjectID(std::make_shared<BCCPUObj>("Z")), -1);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[2].method, "GET");
    EXPECT_FALSE(requests[2].hasHeader("Content-Type"));
    EXPECT_NE(requests[2].header("Connection"), "Keep-Alive");
    EXPECT_EQ(requests[2].body, "");
  }
}

TEST_F(SubmissionTest, RetryResumesAfterTheLastObjectThatReachedTheServer) {
  fillResultLikeARun();
  server.addFault(Fault::httpStatus(500).forMethod("POST").forType("BenchmarkGraphicsCard"));

  std::string url;
  const BCException e = submitFailure(url);
  EXPECT_EQ(e.getHTTPCode(), 500);
  EXPECT_THAT(server.requestSummary(),
              ElementsAreArray(kFullUpload.begin(), kFullUpload.begin() + 10));

  server.clearRequests();
  progress.clear();
  ASSERT_TRUE(client->submitResult(url, &recordProgress, &progress));
  const auto summary = server.requestSummary();
  ASSERT_FALSE(summary.empty());
  EXPECT_EQ(summary.front(), kFullUpload[8]);  // the graphics card's search
  EXPECT_THAT(summary, ElementsAreArray(kFullUpload.begin() + 8, kFullUpload.end()));
  // Each record exists once.
  EXPECT_EQ(server.records("BenchmarkCPU").size(), 1u);
  EXPECT_EQ(server.records("BenchmarkGraphicsCard").size(), 1u);
  EXPECT_EQ(server.records("KeelsonResult").size(), 1u);
  // Progress counts this attempt's objects only, and still ends on the total.
  EXPECT_EQ(progress.size(), 8u);
  EXPECT_EQ(progress.back(), (ProgressCall{12, 12, "Done."}));
}

TEST_F(SubmissionTest, ObjectNeitherFoundNorCreatedStopsBeforeTheResult) {
  client->addResultSubObject(std::make_shared<BCCPUObj>("A"), "Processor");
  client->addResultSubObject(std::make_shared<BCMotherboardObj>("B", ""), "Motherboard");
  server.addFault(Fault::of(FaultKind::EmptyList).forMethod("POST").forType("BenchmarkCPU"));

  std::string url;
  const BCException e = submitFailure(url);
  EXPECT_EQ(e.getMessage(), "ERROR: Could not submit object of type BenchmarkCPU to the server");
  EXPECT_EQ(e.getHTTPCode(), 0);
  EXPECT_EQ(e.getCURLCode(), 0);
  EXPECT_THAT(server.requestSummary(),
              ElementsAre("GET BenchmarkCPU?Name=A&", "POST BenchmarkCPU"));
}

TEST_F(SubmissionTest, ResultPostAnsweredWithoutARecordIsAFailedUpload) {
  client->addResultSubObject(std::make_shared<BCCPUObj>("A"), "Processor");
  server.addFault(Fault::of(FaultKind::EmptyList).forMethod("POST").forType("KeelsonResult"));

  client->enableVerbose(2);
  std::string url;
  StdoutCapture capture;
  const BCException e = submitFailure(url);
  capture.restore();
  EXPECT_EQ(e.getMessage(), "ERROR: Could not submit object of type KeelsonResult to the server");
  EXPECT_EQ(e.getHTTPCode(), 0);
  EXPECT_EQ(e.getCURLCode(), 0);
  EXPECT_EQ(url, "");
  EXPECT_EQ(mutableResult()->getID(), -1);
  EXPECT_NE(capture.text().find("(2) Submission of an object of type KeelsonResult failed.\n"),
            std::string::npos);
  // No "Done." for an upload that did not reach the server.
  EXPECT_THAT(progress, ElementsAre(ProgressCall{1, 2, ""}));

  // The next attempt posts the result again; the processor is not searched again.
  server.clearRequests();
  client->enableVerbose(-1);  // quiet again
  ASSERT_TRUE(client->submitResult(url, nullptr, nullptr));
  EXPECT_THAT(server.requestSummary(), ElementsAre("POST KeelsonResult"));
  EXPECT_EQ(url, std::string(kTestResultPageBase) + std::to_string(mutableResult()->getID()));
}

TEST_F(SubmissionTest, DiagnosticsOfASubmissionAtLevelThree) {
  auto processor = std::make_shared<BCCPUObj>("A");
  client->addResultSubObject(processor, "Processor");
  auto libraries = std::make_shared<BCObjectCollection>("Libraries", "BenchmarkLibraryVersion");
  client->addResultCollection(libraries);
  client->enableVerbose(3);

  std::string url;
  StdoutCapture capture;
  ASSERT_TRUE(client->submitResult(url, nullptr, nullptr));
  capture.restore();
  const std::string base = server.apiBase();
  EXPECT_EQ(capture.text(),
            "(2) Submitting an object of type KeelsonResult from the server.\n"
            "(2) Preparing sub-objects\n"
            "(3) Preparing sub-object #0 of 1\n"
            "(2) Preparing object of type: BenchmarkCPU\n"
            "(2) Getting ID for an object of type BenchmarkCPU from the server.\n"
            "(2) Search query: " +
                base +
                "BenchmarkCPU?Name=A&\n"
                "(3) HTTP Response code: 200\n"
                "(3) HTTP body: <SearchResults/>\n"
                "(3) No match found. Cannot get object's ID.\n"
                "(2) Submitting an object of type BenchmarkCPU from the server.\n"
                "(3) HTTP Response code: 201\n"
                "(2) Submission of an object of type BenchmarkCPU is done.\n"
                "(2) Object of type: BenchmarkCPU has been prepared for use \n"
                "(2) Preparing sub-object collections\n"
                "(2) Preparing sub-object collection #0 of 1\n"
                "(2) Preparing object collection: Libraries\n"
                "(2) Object collection called Libraries has been prepared\n"
                "(3) HTTP Response code: 201\n"
                "(2) Submission of an object of type KeelsonResult is done.\n");

  // A second pass over an already prepared object only says so.
  capture.clear();
  StdoutCapture again;
  client->prepareObject(processor);
  again.restore();
  EXPECT_EQ(again.text(), "(2) Object of type: BenchmarkCPU already prepared\n");
}

TEST_F(SubmissionTest, LevelFourShowsThePostedXML) {
  client->setResultField("RAMSize", "1");
  client->enableVerbose(4);
  std::string url;
  StdoutCapture capture;
  ASSERT_TRUE(client->submitResult(url, nullptr, nullptr));
  capture.restore();
  EXPECT_NE(capture.text().find("(4) Post URL: " + server.apiBase() +
                                "KeelsonResult\n"
                                "(4) Post content: \n"
                                "<KeelsonResult>\n\t<RAMSize>1</RAMSize>\n</KeelsonResult>\n\n"),
            std::string::npos)
      << capture.text();
}

TEST_F(SubmissionTest, ConnectionTestFindsOrCreatesTheOperatingSystemRecord) {
  std::string message = "unchanged";
  int httpCode = -2;
  int curlCode = -2;
  EXPECT_TRUE(client->testConnection(&message, &httpCode, &curlCode));
  EXPECT_THAT(server.requestSummary(), ElementsAre("GET BenchmarkOperatingSystem?Name=Linux&",
                                                   "POST BenchmarkOperatingSystem"));
  EXPECT_EQ(message, "unchanged");
  EXPECT_EQ(httpCode, -2);
  EXPECT_EQ(curlCode, -2);

  server.clearRequests();
  EXPECT_TRUE(client->testConnection(nullptr, nullptr, nullptr));
  EXPECT_THAT(server.requestSummary(), ElementsAre("GET BenchmarkOperatingSystem?Name=Linux&"));

  server.addFault(Fault::httpStatus(500).always());
  EXPECT_FALSE(client->testConnection(&message, &httpCode, &curlCode));
  EXPECT_EQ(message, "getObjectID failed. Server returned response code: 500\n");
  EXPECT_EQ(httpCode, 500);
  EXPECT_EQ(curlCode, 0);
  // Outputs that are not given are left alone.
  EXPECT_FALSE(client->testConnection(nullptr, nullptr, nullptr));
}

}  // namespace
}  // namespace keelson
