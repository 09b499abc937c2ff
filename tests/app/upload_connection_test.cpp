// The connection test against the loopback results server: its console lines and exit codes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/prompts.h"
#include "app/settings.h"
#include "app/upload.h"
#include "client/benchmark_client.h"
#include "tests/app/scripted_session.h"
#include "tests/support/client_setup.h"
#include "tests/support/results_server.h"
#include "tests/support/test_support.h"

namespace keelson {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace keelson::testing;

// Calls runConnectionTest in process with a client pointed at a loopback address, and checks its
// exit code, its console lines and the requests that reached the server. A test sets up the
// server's records or faults, installs its CA bundle in the directory, builds the client there and
// then calls run(), which leaves the printed text in console. Answers, questions and opened
// addresses belong to the base fixture; run() replaces the answers and leaves the other two as
// they were.
class ConnectionTestTest : public ScriptedSessionTest {
 protected:
  int run(BenchmarkClient& client, const std::string& script = "") {
    // Replacing the text leaves the stream's end and fail flags as an earlier run set them, so
    // clear() has to follow, or a second script would read as empty.
    answers.str(script);
    answers.clear();
    StdoutCapture capture;
    ServerSession session = sessionFor(client);
    const int code = runConnectionTest(session);
    capture.restore();
    console = capture.text();
    return code;
  }

  TempDirectory directory;
  std::string console;
};

// The server starts without records, so the search finds nothing and the client goes on to create
// the record: this run tries writing as well as reading.
TEST_F(ConnectionTestTest, CreatesTheMissingOperatingSystemRecordAndSucceeds) {
  ResultsServer server;
  installCABundle(directory, server);
  auto client = makeTestClient(server.apiBase(), directory);

  EXPECT_EQ(run(*client), 0);
  EXPECT_EQ(console,
            "Testing the connection to the server...\n"
            "Successfully made a connection to the server. Test complete.\n");
  EXPECT_THAT(server.requestSummary(), ElementsAre("GET BenchmarkOperatingSystem?Name=Linux&",
                                                   "POST BenchmarkOperatingSystem"));
  ASSERT_EQ(server.records("BenchmarkOperatingSystem").size(), 1u);
  EXPECT_EQ(server.records("BenchmarkOperatingSystem")[0].value("Name"), "Linux");
}

// With the record in place the search alone is enough, and no POST follows.
TEST_F(ConnectionTestTest, FindsAnExistingRecordWithOneSearch) {
  ResultsServer server;
  server.addRecord("BenchmarkOperatingSystem", {{"Name", "Linux"}});
  installCABundle(directory, server);
  auto client = makeTestClient(server.apiBase(), directory);

  EXPECT_EQ(run(*client), 0);
  EXPECT_THAT(server.requestSummary(), ElementsAre("GET BenchmarkOperatingSystem?Name=Linux&"));
}

// The 500 holds for every request, so a second try would show up as a second entry in the server's
// list.
TEST_F(ConnectionTestTest, ServerErrorOnEverySearchIsTheHTTPForm) {
  ResultsServer server;
  server.addFault(Fault::httpStatus(500).always());
  installCABundle(directory, server);
  auto client = makeTestClient(server.apiBase(), directory);

  EXPECT_EQ(run(*client), 10);
  EXPECT_EQ(console,
            "Testing the connection to the server...\n"
            "Connection to the server failed with HTTP response code: 500, and message: "
            "getObjectID failed. Server returned response code: 500\n\n"
            "Test failed.\n");
  EXPECT_EQ(questions.str(), "");
  EXPECT_EQ(server.requests().size(), 1u);  // never retried
}

// Nothing listens on the port, so the connection is refused and libcurl reports 7, could not
// connect. No CA bundle is installed, because the attempt ends before TLS begins.
TEST_F(ConnectionTestTest, NoNetworkIsTheLibcurlCodeForm) {
  const UnusedLoopbackPort unused;
  const std::string base = unused.apiBase();
  auto client = makeTestClient(base, directory);

  EXPECT_EQ(run(*client), 10);
  EXPECT_EQ(console,
            "Testing the connection to the server...\n"
            "Connection to the server failed with the following message (7) ERROR: Search "
            "query (" +
                base +
                "BenchmarkOperatingSystem?Name=Linux&) failed with error: " + kCouldNotConnect +
                ".\n"
                "Test failed.\n");
  EXPECT_EQ(questions.str(), "");
}

// The transfer itself works, which is why the code in brackets is 0. The failure lies in reading
// an object's ID out of the text OK, which the message quotes.
TEST_F(ConnectionTestTest, UnusableAnswerIsTheLibcurlCodeFormWithZero) {
  ResultsServer server;
  server.addFault(Fault::answer("OK"));
  installCABundle(directory, server);
  auto client = makeTestClient(server.apiBase(), directory);

  EXPECT_EQ(run(*client), 10);
  EXPECT_THAT(console, HasSubstr("Connection to the server failed with the following message (0) "
                                 "extractObjectID failed. Got an invalid response from the "
                                 "server: \nOK\n\nTest failed.\n"));
}

// A refused key says to check it; only a refusal that calls the client obsolete offers the
// downloads page.
TEST_F(ConnectionTestTest, RefusedKeyNamesTheSettingAndOnlyAnObsoleteClientTheDownloads) {
  // The two 401 rows differ in their body alone, so the status can't be what decides between the
  // key line and the downloads page.
  const struct {
    int status;
    std::string body;
    bool obsolete;
  } cases[] = {
      {401, "a valid client name and key are needed", false},
      {403, "", false},
      {401, "This client is obsolete: please update", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    // run() empties neither of these, so a row would otherwise be judged by what an earlier one
    // asked or opened.
    openedAddresses.clear();
    questions.str("");
    ResultsServer server;
    server.addFault(Fault::httpStatus(c.status, c.body).always());
    installCABundle(directory, server);
    auto client = makeTestClient(server.apiBase(), directory);

    // The same yes is scripted for each row; where no question is asked it stays unread.
    EXPECT_EQ(run(*client, "y\n"), 10);
    EXPECT_THAT(console, HasSubstr("HTTP response code: " + std::to_string(c.status)));
    EXPECT_THAT(console, ::testing::EndsWith("\nTest failed.\n"));
    const std::string keyLine = std::string("The results server refused the client key for ") +
                                kClientName + ": check KEELSON_CLIENT_KEY\n";
    if (c.obsolete) {
      EXPECT_THAT(questions.str(), HasSubstr(kLoginQuestion));
      EXPECT_THAT(openedAddresses, ElementsAre(kDownloads));
      EXPECT_THAT(console, Not(HasSubstr(keyLine)));
    } else {
      EXPECT_EQ(questions.str(), "");
      EXPECT_TRUE(openedAddresses.empty());
      EXPECT_THAT(console, HasSubstr(keyLine + "Test failed.\n"));
    }
  }
}

// The server's certificate doesn't verify against the installed bundle, which libcurl reports as
// 60. Two yes answers lie ready, yet no question is asked, and the handshake fails before a
// request is sent, so the server's list stays empty.
TEST_F(ConnectionTestTest, NeverSwitchesCertificateVerificationOff) {
  ResultsServer::Options options;
  options.untrustedCertificate = true;
  ResultsServer server(options);
  installCABundle(directory, server);
  auto client = makeTestClient(server.apiBase(), directory);

  EXPECT_EQ(run(*client, "y\ny\n"), 10);
  EXPECT_THAT(console, HasSubstr("failed with the following message (60) "));
  EXPECT_EQ(questions.str(), "");
  EXPECT_TRUE(server.requests().empty());
}

// The first run leaves the Linux record on the server, so the second finds it by its search and
// the expected lines show no creation.
TEST_F(ConnectionTestTest, DiagnosticsFollowTheClientsSettings) {
  ResultsServer server;
  installCABundle(directory, server);
  auto client = makeTestClient(server.apiBase(), directory);

  EXPECT_EQ(run(*client), 0);
  EXPECT_EQ(console.find("(2) "), std::string::npos);

  client->enableVerbose(2);
  EXPECT_EQ(run(*client), 0);
  EXPECT_EQ(console,
            "Testing the connection to the server...\n"
            "(2) Preparing object of type: BenchmarkOperatingSystem\n"
            "(2) Getting ID for an object of type BenchmarkOperatingSystem from the server.\n"
            "(2) Search query: " +
                server.apiBase() +
                "BenchmarkOperatingSystem?Name=Linux&\n"
                "(2) Object of type: BenchmarkOperatingSystem has been prepared for use \n"
                "Successfully made a connection to the server. Test complete.\n");
}

}  // namespace
}  // namespace keelson
