// The client's transport against a real HTTPS server on loopback: construction, credentials,
// user agent, CA bundle, diagnostics, certificate switch and time limits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client/benchmark_client.h"
#include "model/bc_object.h"
#include "model/bc_objects.h"
#include "model/text_error.h"
#include "tests/support/client_setup.h"
#include "tests/support/results_server.h"
#include "tests/support/test_support.h"

namespace keelson {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace keelson::testing;

// Runs a BenchmarkClient through lookups and uploads and checks what comes out at either end: the
// values or exception codes the client gives back, the requests the server recorded, and the text
// printed to standard output. The usual path starts a ResultsServer, puts its CA bundle into the
// fixture's directory, builds the client on that directory and then calls getObjectID, which
// returns -1 when nothing matches. Failures arrive as a BCException that separates HTTP codes from
// libcurl codes. Server faults and options have to be set before the request they are meant to
// affect.
std::shared_ptr<BCObject> cpu(const std::string& name = "PowerPC G4") {
  return std::make_shared<BCCPUObj>(name);
}

class TransportTest : public ::testing::Test {
 protected:
  // The bundle is written before the client is made, so it is already in place when the client
  // looks at its program directory. Tests that need a missing or broken bundle call makeTestClient
  // themselves.
  std::unique_ptr<BenchmarkClient> trustedClient(const ResultsServer& server) {
    installCABundle(directory, server);
    return makeTestClient(server.apiBase(), directory);
  }

  // Serves as the client's program directory. GoogleTest builds a new fixture for each test, so
  // each one works with its own TempDirectory object.
  TempDirectory directory;
};

TEST_F(TransportTest, StartsWithAnEmptyResultOfTheGivenType) {
  ResultsServer server;
  auto client = trustedClient(server);
  ASSERT_NE(client->result(), nullptr);
  EXPECT_EQ(client->result()->getTypeName(), "KeelsonResult");
  // -1 stands for "no ID yet", the same value a lookup without a match returns.
  EXPECT_EQ(client->result()->getID(), -1);
  EXPECT_EQ(client->result()->getNumFields(), 0);
  EXPECT_EQ(client->result()->getNumSubObjects(), 0);
  EXPECT_EQ(client->result()->getNumCollections(), 0);
}

TEST_F(TransportTest, ForwardsToTheResultObjectWithKeyFields) {
  ResultsServer server;
  auto client = trustedClient(server);
  client->setResultField("RAMSize", "1073741824");
  // Setting a name twice appends rather than replaces: index 0 keeps 1073741824 and index 1 holds
  // 2.
  client->setResultField("RAMSize", "2");
  auto processor = cpu();
  client->addResultSubObject(processor, "Processor");
  auto libraries = std::make_shared<BCObjectCollection>("Libraries", "BenchmarkLibraryVersion");
  client->addResultCollection(libraries);

  auto result = client->result();
  ASSERT_EQ(result->getNumFields(), 2);
  EXPECT_EQ(result->getField(0)->getValue(), "1073741824");
  EXPECT_EQ(result->getField(1)->getValue(), "2");
  // The caller passes no key flag, yet the field comes out as a key field.
  EXPECT_TRUE(result->getField(0)->isKey());
  ASSERT_EQ(result->getNumSubObjects(), 1);
  EXPECT_EQ(result->getSubObject(0)->getName(), "Processor");
  // Comparing shared pointers tests identity, so the result must hold the caller's own object and
  // not an equal copy.
  EXPECT_EQ(result->getSubObject(0)->getObject(), processor);
  ASSERT_EQ(result->getNumCollections(), 1);
  EXPECT_EQ(result->getCollection(0), libraries);

  // Model failures pass through unchanged and leave the lists as they were.
  EXPECT_THROW(client->addResultSubObject(nullptr, "Motherboard"), TextError);
  EXPECT_THROW(client->addResultCollection(nullptr), TextError);
  // The pointer was fetched before the two failing calls, and its counts are still those of the
  // successful adds.
  EXPECT_EQ(result->getNumSubObjects(), 1);
  EXPECT_EQ(result->getNumCollections(), 1);
}

TEST_F(TransportTest, SendsTheClientNameAndKeyAsBasicCredentialsAndTheUserAgent) {
  ResultsServer server;
  server.addRecord("BenchmarkCPU", {{"Name", "PowerPC G4"}});
  auto client = trustedClient(server);

  EXPECT_EQ(client->getObjectID(cpu()), 100);

  const auto requests = server.requests();
  // An ASSERT, because the lines below index element 0, which must not be touched if the list is
  // empty.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(basicCredentials(requests[0].header("Authorization")),
            std::string("Keelson_Linux_2.9:") + kTestClientKey);
  EXPECT_EQ(requests[0].header("User-Agent"), "Keelson/2.9 (Linux)");
}

TEST_F(TransportTest, ServerRefusingTheCredentialsIsAnHTTPFailure) {
  ResultsServer::Options options;
  // Only the key differs from what the client sends; the name part is the same.
  options.requiredCredentials = "Keelson_Linux_2.9:another-key";
  ResultsServer server(options);
  auto client = trustedClient(server);

  const BCException e = raisedBy([&] { client->getObjectID(cpu()); });
  // A refused request is still a completed transfer, so the HTTP code is set and the libcurl code
  // stays 0. Transfer failures show the reverse.
  EXPECT_EQ(e.getHTTPCode(), 401);
  EXPECT_EQ(e.getCURLCode(), 0);
  EXPECT_EQ(e.getMessage(), "getObjectID failed. Server returned response code: 401\n");
}

TEST_F(TransportTest, TakesTheCABundleFromTheProgramDirectory) {
  ResultsServer server;
  // Installed directly, since this test calls the constructor itself to vary the spelling of the
  // directory.
  installCABundle(directory, server);
  // With and without a trailing separator, the bundle is the directory's file.
  for (const std::string& programDirectory : {directory.str(), directory.str() + "/"}) {
    BenchmarkClient client("KeelsonResult", server.apiBase(), kTestClientName, kTestClientKey,
                           kTestResultPageBase, kTestUserAgent, programDirectory);
    EXPECT_EQ(client.caBundlePath(), directory.str() + "/curl-ca-bundle.crt");
    EXPECT_TRUE(client.usesCABundle());
    // A result of -1 instead of an exception shows that the bundle found was really usable for the
    // handshake.
    EXPECT_EQ(client.getObjectID(cpu()), -1);
  }
}

TEST_F(TransportTest, WithoutABundleLibcurlsDefaultStoreRejectsTheTestAuthority) {
  ResultsServer server;
  auto client = makeTestClient(server.apiBase(), directory);
  EXPECT_FALSE(client->usesCABundle());

  const BCException e = raisedBy([&] { client->getObjectID(cpu()); });
  // The system store does not know the throw-away authority (60); a system without any
  // store reports the missing bundle (77).
  EXPECT_THAT(e.getCURLCode(), ::testing::AnyOf(60, 77));
  EXPECT_EQ(e.getHTTPCode(), 0);
  // Only the beginning is compared, because the reason that follows depends on which of the two
  // codes occurred.
  EXPECT_THAT(e.getMessage(), StartsWith("ERROR: Search query (" + server.apiBase() +
                                         "BenchmarkCPU?Name=PowerPC%20G4&) failed with error: "));
  // Verification fails during the handshake, before an HTTP request is sent.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(TransportTest, UnreadableBundleIsReportedAsABadCAFile) {
  ResultsServer server;
  directory.write(kCABundleFileName, "this is not a certificate\n");
  auto client = makeTestClient(server.apiBase(), directory);
  // True although the content is no certificate: the file's presence decides this, and the bad
  // content only shows once a transfer is tried.
  EXPECT_TRUE(client->usesCABundle());

  const BCException e = raisedBy([&] { client->getObjectID(cpu()); });
  EXPECT_EQ(e.getCURLCode(), 77);
}

TEST_F(TransportTest, CertificateFromAnotherAuthorityFailsUntilVerificationIsSwitchedOff) {
  ResultsServer::Options options;
  options.untrustedCertificate = true;
  ResultsServer server(options);
  // The bundle is installed as usual, so the failure below comes from the server's certificate and
  // not from a missing store.
  auto client = trustedClient(server);

  const BCException e = raisedBy([&] { client->getObjectID(cpu()); });
  EXPECT_EQ(e.getCURLCode(), 60);
  EXPECT_TRUE(server.requests().empty());

  client->disableSSLVerification();
  // Every later request goes out without peer verification: searches and uploads alike.
  EXPECT_EQ(client->getObjectID(cpu()), -1);
  EXPECT_EQ(client->submitObject(cpu()), 100);
  EXPECT_EQ(client->getObjectID(cpu()), 100);
  // The lookup that failed verification never reached the server, so only the lookup, the upload
  // and the second lookup count.
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(TransportTest, StalledServerEndsInTheTimeoutFailure) {
  ResultsServer server;
  server.addFault(Fault::of(FaultKind::Stall));
  auto client = trustedClient(server);
  // Small limits keep the wait on the stalled server short.
  client->setTimeouts(5, 1);

  const BCException e = raisedBy([&] { client->getObjectID(cpu()); });
  // 28 is libcurl's code for an operation that timed out.
  EXPECT_EQ(e.getCURLCode(), 28);
  EXPECT_EQ(e.getHTTPCode(), 0);

  // The client stays usable.
  EXPECT_EQ(client->getObjectID(cpu()), -1);
}

TEST_F(TransportTest, ConnectionClosedMidAnswerIsATransferFailure) {
  ResultsServer server;
  server.addFault(Fault::of(FaultKind::Close));
  auto client = trustedClient(server);

  const BCException e = raisedBy([&] { client->getObjectID(cpu()); });
  // Which libcurl code results is left open; it only has to be a transfer failure without an HTTP
  // code.
  EXPECT_NE(e.getCURLCode(), 0);
  EXPECT_EQ(e.getHTTPCode(), 0);
  EXPECT_EQ(client->getObjectID(cpu()), -1);
}

TEST_F(TransportTest, NothingListeningIsCouldNotConnect) {
  const UnusedLoopbackPort unused;
  const std::string base = unused.apiBase();
  // No bundle is needed here, as the connection fails before any certificate is exchanged.
  auto client = makeTestClient(base, directory);

  const BCException e = raisedBy([&] { client->getObjectID(cpu("X")); });
  EXPECT_EQ(e.getCURLCode(), 7);
  EXPECT_EQ(e.getMessage(), "ERROR: Search query (" + base +
                                "BenchmarkCPU?Name=X&) failed with error: " + kCouldNotConnect +
                                ".");
}

// Which labels appear for a search, by verbose flag and level.
struct GatingCase {
  bool verbose;
  // Passed on only when verbose is true.
  int level;
  // Whether the text "(n) " is expected in the output; false means it must be absent.
  bool label2, label3, label4, label7;
};

class DiagnosticsGatingTest : public TransportTest,
                              public ::testing::WithParamInterface<GatingCase> {};

TEST_P(DiagnosticsGatingTest, ShowsOnlyLinesUpToTheLevel) {
  const GatingCase& c = GetParam();
  ResultsServer server;
  auto client = trustedClient(server);
  // The first case never calls enableVerbose, so its level 7 is unused and the client's default
  // silence is what gets tested.
  if (c.verbose) client->enableVerbose(c.level);

  // Capturing starts after the setup and ends before the checks, so it holds just the lookup's
  // output.
  StdoutCapture capture;
  EXPECT_EQ(client->getObjectID(cpu()), -1);
  capture.restore();
  const std::string out = capture.text();

  EXPECT_EQ(out.find("(2) ") != std::string::npos, c.label2) << out;
  EXPECT_EQ(out.find("(3) ") != std::string::npos, c.label3) << out;
  EXPECT_EQ(out.find("(4) ") != std::string::npos, c.label4) << out;
  EXPECT_EQ(out.find("(7) ") != std::string::npos, c.label7) << out;
  // Below level 2 the output must be wholly empty, not merely free of the four labels.
  if (!c.verbose || c.level < 2) {
    EXPECT_EQ(out, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, DiagnosticsGatingTest,
                         ::testing::Values(GatingCase{false, 7, false, false, false, false},
                                           GatingCase{true, -1, false, false, false, false},
                                           GatingCase{true, 1, false, false, false, false},
                                           GatingCase{true, 2, true, false, false, false},
                                           GatingCase{true, 3, true, true, false, false},
                                           GatingCase{true, 4, true, true, true, false},
                                           GatingCase{true, 7, true, true, true, true}));

TEST_F(TransportTest, LevelThreeShowsTheSearchWithoutLibcurlsText) {
  ResultsServer server;
  auto client = trustedClient(server);
  client->enableVerbose(3);

  StdoutCapture capture;
  client->getObjectID(cpu());
  capture.restore();
  // The whole text is compared, so one extra line from a higher level would fail the test.
  EXPECT_EQ(capture.text(),
            "(2) Getting ID for an object of type BenchmarkCPU from the server.\n"
            "(2) Search query: " +
                server.apiBase() +
                "BenchmarkCPU?Name=PowerPC%20G4&\n"
                "(3) HTTP Response code: 200\n"
                "(3) HTTP body: <SearchResults/>\n"
                "(3) No match found. Cannot get object's ID.\n");
}

TEST_F(TransportTest, LevelSevenMasksTheCredentialsAndShowsTheOtherHeaders) {
  ResultsServer server;
  auto client = trustedClient(server);
  client->enableVerbose(7);

  StdoutCapture capture;
  client->getObjectID(cpu());
  // The upload runs inside the same capture, so the masking is checked for both kinds of request.
  client->submitObject(cpu());
  capture.restore();
  const std::string out = capture.text();

  EXPECT_THAT(out, HasSubstr("(7) GET /api/v1/BenchmarkCPU?Name=PowerPC%20G4& HTTP/1.1\r\n"));
  EXPECT_THAT(out, HasSubstr("\r\nAuthorization: Basic ********\r\nUser-Agent: Keelson/2.9 "
                             "(Linux)\r\n"));
  EXPECT_THAT(out, HasSubstr("\r\ncontent-type: application/xml\r\n"));
  EXPECT_THAT(out, HasSubstr("(4) "));
  // Neither the key nor the encoded credentials appear anywhere.
  const std::string encoded = server.requests().at(0).header("Authorization");
  // Guards the substr(6) below, which skips the six characters of "Basic "; a shorter header would
  // make it throw.
  ASSERT_THAT(encoded, StartsWith("Basic "));
  EXPECT_THAT(out, Not(HasSubstr(encoded.substr(6))));
  EXPECT_THAT(out, Not(HasSubstr(kTestClientKey)));
  // A prefix is searched as well, so a key printed only in part is also caught.
  EXPECT_THAT(out, Not(HasSubstr(kTestClientKey.substr(0, 12))));
}

TEST_F(TransportTest, VerboseWithoutALevelPrintsNothing) {
  // "-d" without a number: verbose on, level still -1.
  ResultsServer server;
  auto client = trustedClient(server);
  client->enableVerbose(-1);

  StdoutCapture capture;
  client->getObjectID(cpu());
  client->submitObject(cpu());
  capture.restore();
  EXPECT_EQ(capture.text(), "");
}

}  // namespace
}  // namespace keelson
