/*
 * Sends the run's result to the results server, retrying or asking as each kind of failure
 * demands, and runs the separate connection test. uploadResult loops over attempts: the client
 * reports progress through printUploadProgress, and a failure is printed and then sorted by its
 * kind into a retry, a question or giving up. UploadDeadline keeps the client's overall time limit
 * in step with that loop. The progress state is shared between the callback and the loop, so an
 * open progress line has to be ended before a failure is printed.
 */
#include "app/upload.h"

#include <chrono>
#include <cstddef>
#include <iostream>
#include <optional>

#include "app/settings.h"
#include "client/benchmark_client.h"
#include "format/report.h"
#include "model/text_error.h"
#include "report/output.h"

namespace keelson {

namespace {

// Without "--yestoall" the first failures are retried without a question.
constexpr int kSilentRetries = 2;

void endLine() {
  std::cout << '\n' << std::flush;
}

void say(const std::string& line) {
  std::cout << line;
  endLine();
}

std::string certificateQuestion() {
  return "The server's SSL certificate couldn't be authenticated. Upload anyway?";
}

std::string caBundleQuestion(const std::string& programName) {
  return "Cannot find the CA certificates bundle. " + programName + " " +
         "is probably not installed correctly. Try upload again with server certificate "
         "authentication disabled?";
}

// Why an unattended upload stops at a certificate failure.
void reportCertificateGiveUp(const std::string& reason) {
  // The sentence added here starts with a blank, so `reason` must be a whole sentence with its
  // full stop.
  say(reason +
      " Certificate verification is only switched off when you agree to it, so the upload is "
      "given up (run without --yestoall to be asked).");
}

// The upload's overall deadline on the client for as long as it runs.
class UploadDeadline {
 public:
  UploadDeadline(BenchmarkClient& client, std::chrono::seconds limit)
      : client_(client), limit_(limit) {
    renew();
  }
  // Runs on each way out of uploadResult, exceptions included, so that this upload's limit does
  // not stay on the client for later requests.
  ~UploadDeadline() { client_.setOverallDeadline(std::nullopt); }
  // A copy's destructor would lift the deadline while the original still counts on it.
  UploadDeadline(const UploadDeadline&) = delete;
  UploadDeadline& operator=(const UploadDeadline&) = delete;

  void renew() {
    // The steady clock is not moved by changes to the system time, so a clock correction neither
    // cuts the upload short nor prolongs it. The same instant goes to the client and to passed(),
    // so both judge by one limit.
    deadline_ = std::chrono::steady_clock::now() + limit_;
    client_.setOverallDeadline(deadline_);
  }
  bool passed() const { return std::chrono::steady_clock::now() >= deadline_; }

 private:
  BenchmarkClient& client_;
  std::chrono::seconds limit_;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace

std::string keyRefusedMessage() {
  return std::string("The results server refused the client key for ") + kClientName +
         ": check KEELSON_CLIENT_KEY";
}

void printUploadProgress(uint32_t step, uint32_t total, const std::string& message,
                         void* userData) {
  auto& progress = *static_cast<UploadProgressLine*>(userData);
  const std::string line = "Upload progress: Step " + std::to_string(step) + " of " +
                           std::to_string(total) + ". " + message;
  std::cout << '\r' << line;
  // The carriage return only moves the cursor back, so the tail of a longer line would stay
  // visible. After a line of 50 characters, one of 42 is followed by 8 blanks.
  if (progress.lastLength > line.size()) {
    std::cout << std::string(progress.lastLength - line.size(), ' ');
  }
  std::cout << std::flush;
  progress.lastLength = line.size();
  progress.open = true;
  if (step >= total) {
    endLine();
    progress.open = false;
  }
}

void endUploadProgressLine(UploadProgressLine& progress) {
  // Doing nothing on a closed line lets the failure paths call this without knowing whether any
  // progress was shown.
  if (!progress.open) return;
  endLine();
  progress.open = false;
  progress.lastLength = 0;
}

void offerDownloadPage(const ServerSession& session) {
  if (session.prompts.askYesNo(session.programName,
                               "The server login denied. This client could be obsolete. Visit "
                               "the download page to check for updates?")) {
    session.openPage(session.downloadsAddress);
  }
}

bool uploadResult(ServerSession& session, bool yesToAll, OutputPair& output,
                  std::string& resultURL) {
  BenchmarkClient& client = session.client;
  const std::string& programName = session.programName;
  const Prompts& prompts = session.prompts;
  const UploadLimits& limits = session.limits;
  UploadProgressLine progress;
  UploadDeadline deadline(client, limits.timeLimit);
  // Counts failed attempts over the whole upload. A person's yes renews the deadline but not this
  // count, so once the attempts are used up, each further retry needs another yes.
  int attempts = 0;
  for (;;) {
    // submitResult may leave either an address or an error message here, so each attempt starts
    // from an empty string and the paths that return false clear it again.
    resultURL.clear();
    say("Uploading the results to the server...");

    bool retry = false;
    try {
      if (client.submitResult(resultURL, &printUploadProgress, &progress)) {
        output << format::kResultUrl << resultURL;
        output.endLine();
        return true;
      }
      // The result model failed: resultURL holds its message. The benchmark's figures are
      // still good, so the upload is given up.
      endUploadProgressLine(progress);
      say(resultURL);
      resultURL.clear();
      return false;
    } catch (const TextError& error) {
      endUploadProgressLine(progress);
      say(error.what());
      resultURL.clear();
      return false;
    } catch (const BCException& e) {
      endUploadProgressLine(progress);
      say(format::kUploadFailed + std::to_string(e.getCURLCode()) + "): " + e.getMessage());
      // Counted before the switch, so the limit checks below include the attempt that has just
      // failed.
      ++attempts;

      switch (e.kind()) {
        case FailureKind::CertificateRejected:
          if (yesToAll) {
            reportCertificateGiveUp("The server's SSL certificate couldn't be authenticated.");
          } else if (prompts.askYesNo(programName, certificateQuestion())) {
            client.disableSSLVerification();
            // The time spent waiting for the answer has been running against the old deadline;
            // without a fresh one the agreed retry could end at once.
            deadline.renew();
            retry = true;
          }
          break;
        case FailureKind::CABundleMissing:
          if (yesToAll) {
            reportCertificateGiveUp("Cannot find the CA certificates bundle. " + programName +
                                    " is probably not installed correctly.");
          } else if (prompts.askYesNo(programName, caBundleQuestion(programName))) {
            client.disableSSLVerification();
            deadline.renew();
            retry = true;
          }
          break;
        case FailureKind::KeyRefused:
          // The same key is refused again however often it is sent.
          say(keyRefusedMessage());
          break;
        case FailureKind::ObsoleteClient:
          offerDownloadPage(session);
          break;
        case FailureKind::Other:
        case FailureKind::TimeLimit: {
          // With a limit of 4, failures 1 to 3 leave `automatic` true while time remains, and the
          // fourth makes it false, so 4 attempts are made in all. If the deadline passes earlier,
          // it turns false earlier.
          const bool automatic = attempts < limits.attempts && !deadline.passed();
          if (yesToAll) {
            // Nobody is asked here, so the limits alone end an unattended upload.
            retry = automatic;
          } else if (automatic && attempts <= kSilentRetries) {
            // Failures 1 and 2 are retried silently and the third brings the question. With a
            // limit of 1 the first failure already asks, because `automatic` is false by then.
            retry = true;
          } else if (prompts.askYesNo(programName, "Uploading the results to " + programName +
                                                       " failed. Retry?")) {
            deadline.renew();
            retry = true;
          }
          // A no given while attempts and time remain is the person's own choice, so the limits
          // are named only when one of them was reached.
          if (!retry && !automatic) {
            say("Gave up the upload after " + std::to_string(attempts) +
                (attempts == 1 ? " attempt" : " attempts") + " (at most " +
                std::to_string(limits.attempts) + " within " +
                std::to_string(limits.timeLimit.count()) +
                " s: KEELSON_UPLOAD_ATTEMPTS, KEELSON_UPLOAD_TIME_LIMIT_S).");
          }
          break;
        }
      }
    }
    if (!retry) {
      resultURL.clear();
      return false;
    }
  }
}

int runConnectionTest(ServerSession& session) {
  std::cout << "Testing the connection to the server...";
  endLine();

  std::string message;
  int httpCode = 0;
  int curlCode = 0;
  FailureKind kind = FailureKind::Other;
  if (session.client.testConnection(&message, &httpCode, &curlCode, &kind)) {
    std::cout << "Successfully made a connection to the server. Test complete.";
    endLine();
    return 0;
  }
  // The code starts at 0 and selects the wording: any other value is shown as the HTTP response
  // code, while 0 falls back to the curl code.
  if (httpCode != 0) {
    std::cout << "Connection to the server failed with HTTP response code: " << httpCode
              << ", and message: " << message;
  } else {
    std::cout << "Connection to the server failed with the following message (" << curlCode << ") "
              << message;
  }
  endLine();
  // Only these two kinds bring further advice. Neither changes the outcome: the test still counts
  // as failed, even if the person visits the download page.
  switch (kind) {
    case FailureKind::KeyRefused:
      std::cout << keyRefusedMessage();
      endLine();
      break;
    case FailureKind::ObsoleteClient:
      offerDownloadPage(session);
      break;
    default:
      break;
  }
  std::cout << "Test failed.";
  endLine();
  return 10;
}

}  // namespace keelson
