// The upload flow against the loopback results server: attempts, retries, questions, the
// certificate fallbacks, the downloads-page offer and the progress line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/prompts.h"
#include "app/settings.h"
#include "app/upload.h"
#include "bench/measure.h"
#include "client/benchmark_client.h"
#include "model/bc_objects.h"
#include "model/text_error.h"
#include "tests/app/scripted_session.h"
#include "tests/support/client_setup.h"
#include "tests/support/results_server.h"
#include "tests/support/test_support.h"
#include "tests/support/text.h"

namespace keelson {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace keelson::testing;

// Runs uploadResult in process and checks where each kind of failure leads: another silent
// attempt, a question, or giving up. The fixture builds a client that holds a small result,
// upload() feeds it scripted answers, and the outcome is read from the return value, resultURL,
// the console, the transcript and the questions asked. Faults added to the loopback server before
// the upload choose the branch. A client subclass plays the model failures, and the last tests
// drive the progress line directly, without a server.
const std::string kRetryQuestion = "Uploading the results to keelson failed. Retry?";
// Belongs to libcurl code 60, a server certificate that doesn't verify; asked after the first
// failure, with no silent retries before it.
const std::string kCertificateQuestion =
    "The server's SSL certificate couldn't be authenticated. Upload anyway?";
// Belongs to libcurl code 77, a CA bundle that can't be read.
const std::string kBundleQuestion =
    "Cannot find the CA certificates bundle. keelson is probably not installed correctly. Try "
    "upload again with server certificate authentication disabled?";

// The server's questions are answered from a script; the console, the transcript and the
// questions are captured.
class UploadFlowTest : public ScriptedSessionTest {
 protected:
  // Gives the client a result with one dependency: the CPU needs an ID from the server before the
  // result can refer to it, so an upload takes two steps. No bundle is installed here, so a test
  // that talks to a server goes through trustedClientFor or writes its own bundle file.
  std::unique_ptr<BenchmarkClient> clientFor(const std::string& apiBase) {
    auto client = makeTestClient(apiBase, directory);
    client->addResultSubObject(std::make_shared<BCCPUObj>("Test CPU"), "Processor");
    client->setResultField("Random_Ops_s", "12345.6");
    return client;
  }
  std::unique_ptr<BenchmarkClient> trustedClientFor(const ResultsServer& server) {
    installCABundle(directory, server);
    return clientFor(server.apiBase());
  }

  // Each call starts with a new script and a new console capture, but transcript, questions and
  // openedAddresses are not emptied here, so a test that uploads in a loop resets what it checks.
  // The console and the transcript are kept apart to tell lines meant for both from those for the
  // console alone.
  bool upload(BenchmarkClient& client, bool yesToAll, const std::string& script = "") {
    answers.str(script);
    answers.clear();
    StdoutCapture capture;
    OutputPair out(std::cout, transcript);
    ServerSession session = sessionFor(client);
    const bool ok = uploadResult(session, yesToAll, out, resultURL);
    capture.restore();
    console = capture.text();
    return ok;
  }

  std::string unreachableBase() { return unused.apiBase(); }

  UnusedLoopbackPort unused;
  TempDirectory directory;
  std::ostringstream transcript;
  std::string console;
  // Starts non-empty, so that the tests expecting an empty string prove that a failed upload
  // clears it.
  std::string resultURL = "stale";
};

TEST_F(UploadFlowTest, SuccessfulUploadPrintsTheResultAddressOnBothStreams) {
  ResultsServer server;
  auto client = trustedClientFor(server);
  ASSERT_TRUE(upload(*client, false));

  // IDs count up from 100 on this server: the CPU record takes 100 and the result 101, which ends
  // the page address.
  EXPECT_EQ(resultURL, std::string(kTestResultPageBase) + "101");
  EXPECT_EQ(transcript.str(), "Result URL: " + resultURL + "\n");
  EXPECT_THAT(console, ::testing::StartsWith("Uploading the results to the server...\n\r"
                                             "Upload progress: Step 1 of 2. "));
  EXPECT_THAT(console,
              HasSubstr("\rUpload progress: Step 2 of 2. Done.\nResult URL: " + resultURL + "\n"));
  EXPECT_EQ(questions.str(), "");
  // The CPU isn't on the server yet, so its search is followed by a POST. The result goes last
  // because it refers to the CPU's ID.
  EXPECT_THAT(server.requestSummary(),
              ::testing::ElementsAre("GET BenchmarkCPU?Name=Test%20CPU&", "POST BenchmarkCPU",
                                     "POST KeelsonResult"));
}

// The first attempt and two silent retries make three failures; then the question comes, and the
// no ends the upload.
TEST_F(UploadFlowTest, NoNetworkRetriesTwiceSilentlyThenAsks) {
  const std::string base = unreachableBase();
  auto client = clientFor(base);
  const std::string failure =
      "Uploading results failed with exception (7): ERROR: Search query (" + base +
      "BenchmarkCPU?Name=Test%20CPU&) failed with error: " + kCouldNotConnect + ".\n";

  EXPECT_FALSE(upload(*client, false, "n\n"));
  EXPECT_EQ(resultURL, "");
  EXPECT_EQ(transcript.str(), "");  // the failures are the console's
  EXPECT_EQ(occurrences(console, "Uploading the results to the server...\n"), 3u);
  EXPECT_EQ(occurrences(console, failure), 3u);
  EXPECT_EQ(occurrences(questions.str(), kRetryQuestion), 1u);
  EXPECT_EQ(occurrences(questions.str(), kLoginQuestion), 0u);
  // The question comes after the third failure.
  EXPECT_THAT(questions.str(), HasSubstr("[keelson]"));
}

// Three attempts come before the first question and each yes adds one: 3 + 1 + 1 = 5. The
// questions follow failures three, four and five, the last answered no.
TEST_F(UploadFlowTest, EveryYesToTheRetryQuestionMakesOneMoreAttempt) {
  auto client = clientFor(unreachableBase());
  EXPECT_FALSE(upload(*client, false, "y\ny\nn\n"));
  EXPECT_EQ(occurrences(console, "Uploading results failed with exception (7): "), 5u);
  EXPECT_EQ(occurrences(questions.str(), kRetryQuestion), 3u);
}

// With yesToAll the retry question isn't put, so the limits end the upload instead: four attempts,
// one more than an attended run makes before it asks.
TEST_F(UploadFlowTest, NoNetworkUnattendedMakesTheAllowedAttemptsWithoutAQuestion) {
  auto client = clientFor(unreachableBase());
  EXPECT_FALSE(upload(*client, true));
  EXPECT_EQ(occurrences(console, "Uploading results failed with exception (7): "), 4u);
  EXPECT_EQ(occurrences(console, "Uploading the results to the server...\n"), 4u);
  EXPECT_THAT(console, ::testing::EndsWith("Gave up the upload after 4 attempts (at most 4 within "
                                           "300 s: KEELSON_UPLOAD_ATTEMPTS, "
                                           "KEELSON_UPLOAD_TIME_LIMIT_S).\n"));
  EXPECT_EQ(transcript.str(), "");
  EXPECT_EQ(questions.str(), "");
  EXPECT_TRUE(openedAddresses.empty());
}

TEST_F(UploadFlowTest, HungServerEndsAtTheTimeLimit) {
  ResultsServer server;
  Fault stall = Fault::of(FaultKind::Stall).always();
  stall.stallSeconds = 60;
  server.addFault(stall);
  auto client = trustedClientFor(server);
  answers.str("");
  StdoutCapture capture;
  OutputPair out(std::cout, transcript);
  // upload() builds its session itself, so this test repeats its steps in order to change the
  // limits before uploadResult gets the session.
  ServerSession session = sessionFor(*client);
  // With a hundred attempts allowed, the count can't be what ends this upload. The server stalls
  // for 60 seconds, so the first attempt uses up the one second, fails with libcurl's timeout code
  // 28, and no second one starts.
  session.limits = {100, std::chrono::seconds(1)};
  EXPECT_FALSE(uploadResult(session, true, out, resultURL));
  capture.restore();
  console = capture.text();
  EXPECT_EQ(occurrences(console, "Uploading the results to the server...\n"), 1u);
  EXPECT_THAT(console, HasSubstr("Uploading results failed with exception (28): "));
  EXPECT_THAT(console, HasSubstr("Gave up the upload after 1 attempt (at most 100 within 1 s"));
}

// A refused key is said with the setting to check, and not tried again; only a refusal that
// calls the client obsolete offers the downloads page, under --yestoall too.
TEST_F(UploadFlowTest, RefusedKeyGivesUpAtOnceAndOnlyAnObsoleteClientIsOfferedTheDownloads) {
  const std::string keyLine = std::string("The results server refused the client key for ") +
                              kClientName + ": check KEELSON_CLIENT_KEY\n";
  // The rows pair both values of yesToAll with both outcomes. The two obsolete bodies differ in
  // wording and in the capital letter, and both have to be recognised.
  const struct {
    int status;
    std::string body;
    bool yesToAll;
    bool obsolete;
  } cases[] = {
      {401, "a valid client name and key are needed", false, false},
      {403, "", true, false},
      {401, "Obsolete client: please update", false, true},
      {403, "this client is obsolete", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    questions.str("");
    openedAddresses.clear();
    ResultsServer server;
    server.addFault(Fault::httpStatus(c.status, c.body).always());
    auto client = trustedClientFor(server);
    // The y is for the downloads question, which is put with yesToAll set too, so the fourth row
    // needs it as well. In the first two rows it stays unread.
    EXPECT_FALSE(upload(*client, c.yesToAll, "y\n"));
    EXPECT_EQ(occurrences(console, "Uploading the results to the server...\n"), 1u);
    EXPECT_THAT(console, HasSubstr("Server returned response code: " + std::to_string(c.status)));
    EXPECT_EQ(occurrences(questions.str(), kRetryQuestion), 0u);
    if (c.obsolete) {
      EXPECT_EQ(occurrences(questions.str(), kLoginQuestion), 1u);
      EXPECT_THAT(openedAddresses, ::testing::ElementsAre(kDownloads));
      EXPECT_THAT(console, Not(HasSubstr(keyLine)));
    } else {
      EXPECT_EQ(questions.str(), "");
      EXPECT_TRUE(openedAddresses.empty());
      EXPECT_THAT(console, ::testing::EndsWith(keyLine));
    }
  }
}

// A 500 is retried like a lost connection, so the no here answers the retry question after the
// third failure.
TEST_F(UploadFlowTest, OtherHTTPFailuresDoNotOfferTheDownloadPage) {
  ResultsServer server;
  server.addFault(Fault::httpStatus(500).always());
  auto client = trustedClientFor(server);
  EXPECT_FALSE(upload(*client, false, "n\n"));
  EXPECT_EQ(occurrences(questions.str(), kLoginQuestion), 0u);
}

// Each fault strikes once. Attempt one creates the CPU and gets 500 for the result, attempt two
// stalls until the timeout, and attempt three succeeds, the last one before a question would come.
TEST_F(UploadFlowTest, TransientFailuresAreRetriedAndTheUploadResumes) {
  ResultsServer server;
  server.addFault(Fault::httpStatus(500).forMethod("POST").forType("KeelsonResult"));
  server.addFault(Fault::of(FaultKind::Stall).forType("KeelsonResult"));
  auto client = trustedClientFor(server);
  client->setTimeouts(5, 1);

  ASSERT_TRUE(upload(*client, false));
  EXPECT_THAT(console,
              HasSubstr("Uploading results failed with exception (0): submitObject failed. "
                        "Server returned response code: 500\n"));
  // A stalled answer is the timeout failure, retried like any other.
  EXPECT_THAT(console, HasSubstr("Uploading results failed with exception (28): "));
  EXPECT_THAT(console, HasSubstr("Result URL: " + resultURL + "\n"));
  EXPECT_EQ(questions.str(), "");
  // The client keeps the CPU's ID between attempts, so the retries neither search for it nor post
  // it again: one record and one GET over three attempts.
  EXPECT_EQ(server.records("BenchmarkCPU").size(), 1u);
  EXPECT_EQ(server.requestSummary().front(), "GET BenchmarkCPU?Name=Test%20CPU&");
  EXPECT_EQ(occurrences(::testing::PrintToString(server.requestSummary()), "GET BenchmarkCPU"), 1u);
}

// The POST is answered with a list that holds no object, so the transfer ends with code 0 but
// there is no ID to build an address from. That counts as a failure and is retried: three
// attempts, then the no.
TEST_F(UploadFlowTest, ResultPostWithoutARecordIsAFailedUpload) {
  ResultsServer server;
  server.addFault(
      Fault::of(FaultKind::EmptyList).forMethod("POST").forType("KeelsonResult").always());
  auto client = trustedClientFor(server);

  EXPECT_FALSE(upload(*client, false, "n\n"));
  EXPECT_EQ(resultURL, "");
  EXPECT_EQ(
      occurrences(console,
                  "Uploading results failed with exception (0): ERROR: Could not submit object "
                  "of type KeelsonResult to the server\n"),
      3u);
  EXPECT_THAT(console, Not(HasSubstr("Result URL")));
}

// --- Certificates -------------------------------------------------------------------------

TEST_F(UploadFlowTest, RejectedCertificateAsksAndOnYesUploadsWithoutVerification) {
  ResultsServer::Options options;
  options.untrustedCertificate = true;
  ResultsServer server(options);
  auto client = trustedClientFor(server);

  // One failure is enough for the question here, as repeating the request wouldn't change the
  // certificate. The yes turns verification off and the next attempt goes through.
  ASSERT_TRUE(upload(*client, false, "y\n"));
  EXPECT_EQ(occurrences(questions.str(), kCertificateQuestion), 1u);
  EXPECT_EQ(occurrences(console, "Uploading results failed with exception (60): "), 1u);
  EXPECT_THAT(console, HasSubstr("Result URL: "));
  // Verification stays off for the rest of the run.
  EXPECT_EQ(client->getObjectID(std::make_shared<BCCPUObj>("Test CPU")), 100);
}

// The no ends the flow after one attempt, without the retry question. The server's list is empty
// because the handshake fails before a request is sent.
TEST_F(UploadFlowTest, RejectedCertificateAnsweredNoGivesUpAtOnce) {
  ResultsServer::Options options;
  options.untrustedCertificate = true;
  ResultsServer server(options);
  auto client = trustedClientFor(server);

  EXPECT_FALSE(upload(*client, false, "n\n"));
  EXPECT_EQ(occurrences(console, "Uploading the results to the server...\n"), 1u);
  EXPECT_EQ(occurrences(questions.str(), kRetryQuestion), 0u);
  EXPECT_TRUE(server.requests().empty());
}

// The yes of yesToAll doesn't extend to verification: the certificate question isn't put, and one
// failed attempt ends the upload.
TEST_F(UploadFlowTest, RejectedCertificateUnattendedGivesUpAndKeepsVerificationOn) {
  ResultsServer::Options options;
  options.untrustedCertificate = true;
  ResultsServer server(options);
  auto client = trustedClientFor(server);

  EXPECT_FALSE(upload(*client, true));
  EXPECT_EQ(questions.str(), "");
  EXPECT_THAT(
      console,
      HasSubstr("Uploading results failed with exception (60): ERROR: Search query (" +
                server.apiBase() +
                "BenchmarkCPU?Name=Test%20CPU&) failed with error: SSL peer certificate or SSH "
                "remote key was not OK.\n"
                "The server's SSL certificate couldn't be authenticated. Certificate "
                "verification is only switched off when you agree to it, so the upload is "
                "given up (run without --yestoall to be asked).\n"));
  EXPECT_EQ(transcript.str(), "");
  EXPECT_EQ(occurrences(console, "Uploading the results to the server...\n"), 1u);
  // Nothing reached the server, and later requests are still verified.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_THROW(client->getObjectID(std::make_shared<BCCPUObj>("Test CPU")), BCException);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(UploadFlowTest, MissingCABundleAsksWithTheProgramNameAndOnYesUploads) {
  ResultsServer server;
  // The file exists but holds no certificate, which libcurl reports as 77. The client comes from
  // clientFor because trustedClientFor would install the working bundle.
  directory.write(kCABundleFileName, "broken bundle\n");
  auto client = clientFor(server.apiBase());

  ASSERT_TRUE(upload(*client, false, "y\n"));
  EXPECT_EQ(occurrences(questions.str(), kBundleQuestion), 1u);
  EXPECT_EQ(occurrences(console, "Uploading results failed with exception (77): "), 1u);
  EXPECT_EQ(occurrences(console, "Uploading the results to the server...\n"), 2u);
  // Every later request goes out without peer verification.
  EXPECT_EQ(client->getObjectID(std::make_shared<BCCPUObj>("Test CPU")), 100);
}

// The same rule as for a rejected certificate: without a person's yes the upload ends at the first
// failure, here with the bundle as the reason.
TEST_F(UploadFlowTest, MissingCABundleUnattendedGivesUpWithTheReason) {
  ResultsServer server;
  directory.write(kCABundleFileName, "broken bundle\n");
  auto client = clientFor(server.apiBase());

  EXPECT_FALSE(upload(*client, true));
  EXPECT_EQ(questions.str(), "");
  EXPECT_THAT(console,
              HasSubstr("\nCannot find the CA certificates bundle. keelson is probably not "
                        "installed correctly. Certificate verification is only switched off "
                        "when you agree to it, so the upload is given up (run without "
                        "--yestoall to be asked).\n"));
  EXPECT_EQ(occurrences(console, "Uploading the results to the server...\n"), 1u);
  EXPECT_TRUE(server.requests().empty());
}

// --- Model failures -----------------------------------------------------------------------

// A client whose result model fails during the upload, in the two ways it can surface.
class FailingModelClient : public BenchmarkClient {
 public:
  FailingModelClient(const std::string& apiBase, const TempDirectory& directory, bool raise)
      : BenchmarkClient("KeelsonResult", apiBase, kTestClientName, kTestClientKey,
                        kTestResultPageBase, kTestUserAgent, directory.str()),
        raise_(raise) {}
  // Replaces the whole submission, so no request is sent and the callback goes unused. A failure
  // surfaces either as a TextError or as false with the message in url, where an address would
  // stand on success.
  bool submitResult(std::string& url, UploadProgressCallback, void*) override {
    ++calls;
    if (raise_) throw TextError("ERROR: raised by the model");
    url =
        "ERROR: writeXML called before a valid ID has been given for an object of class: "
        "BenchmarkCPU";
    return false;
  }
  int calls = 0;

 private:
  bool raise_;
};

// Sending the same broken model again would fail again, so both ways end after one call, although
// yesToAll allows more attempts. The message stands on the console by itself, without the "failed
// with exception" prefix.
TEST_F(UploadFlowTest, ModelFailureGivesTheUploadUpWithItsMessage) {
  for (const bool raise : {false, true}) {
    transcript.str("");
    console.clear();
    FailingModelClient client("https://127.0.0.1:1/api/v1/", directory, raise);
    EXPECT_FALSE(upload(client, true));
    EXPECT_EQ(client.calls, 1);
    // The error text handed back through url must not be left where a result address is expected.
    EXPECT_EQ(resultURL, "");
    EXPECT_EQ(console,
              raise ? "Uploading the results to the server...\nERROR: raised by the model\n"
                    : "Uploading the results to the server...\nERROR: writeXML called before a "
                      "valid ID has been given for an object of class: BenchmarkCPU\n");
    EXPECT_EQ(transcript.str(), "");
    EXPECT_EQ(questions.str(), "");
  }
}

// --- Progress line ------------------------------------------------------------------------

TEST(UploadProgressTest, RewritesOneLineAndBlanksWhatWasLonger) {
  // The line object carries the length of the last text from call to call. The capture is cleared
  // in between, so that each check sees a single write.
  StdoutCapture capture;
  UploadProgressLine line;
  printUploadProgress(1, 10, "ab", &line);  // two characters longer than the next line
  capture.clear();
  printUploadProgress(3, 10, "", &line);
  // The "ab" made the first line two characters longer, so three spaces follow the full stop: the
  // format's own and two blanks over the old letters.
  EXPECT_EQ(capture.text(), "\rUpload progress: Step 3 of 10.   ");

  capture.clear();
  // The blanks written by the last call don't count toward its length, so nothing is padded here.
  printUploadProgress(4, 10, "", &line);
  EXPECT_EQ(capture.text(), "\rUpload progress: Step 4 of 10. ");

  capture.clear();
  printUploadProgress(10, 10, "Done.", &line);
  EXPECT_EQ(capture.text(), "\rUpload progress: Step 10 of 10. Done.\n");

  // A step beyond the total also ends the line; the shorter line blanks the rest.
  capture.clear();
  // Six spaces follow the full stop: the format's own and five blanks for "Done.".
  printUploadProgress(12, 11, "", &line);
  EXPECT_EQ(capture.text(), "\rUpload progress: Step 12 of 11.      \n");

  // Another line knows nothing of this one's length.
  capture.clear();
  UploadProgressLine fresh;
  printUploadProgress(1, 2, "", &fresh);
  EXPECT_EQ(capture.text(), "\rUpload progress: Step 1 of 2. ");
}

// The state tells an open line from one already ended. Step 3 of 10 leaves it open, so the first
// ending call writes a newline and the second adds nothing; step 10 of 10 writes its own newline
// and leaves nothing to end.
TEST(UploadProgressTest, EndingTheLineWritesANewlineOnlyWhereOneIsOpen) {
  StdoutCapture capture;
  UploadProgressLine line;
  endUploadProgressLine(line);  // nothing written yet
  EXPECT_EQ(capture.text(), "");

  printUploadProgress(3, 10, "x", &line);
  capture.clear();
  endUploadProgressLine(line);
  endUploadProgressLine(line);
  EXPECT_EQ(capture.text(), "\n");

  printUploadProgress(10, 10, "Done.", &line);  // ended by the last step
  capture.clear();
  endUploadProgressLine(line);
  EXPECT_EQ(capture.text(), "");
}

}  // namespace
}  // namespace keelson
