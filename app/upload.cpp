#include "app/upload.h"

#include <cstddef>
#include <iostream>

#include "client/benchmark_client.h"
#include "model/text_error.h"
#include "report/output.h"

namespace keelson {

namespace {

// libcurl's result codes with a meaning of their own here.
constexpr int kCertificateRejected = 60;  // CURLE_SSL_CACERT (CURLE_PEER_FAILED_VERIFICATION)
constexpr int kLoginDenied = 67;          // CURLE_LOGIN_DENIED
constexpr int kCABundleMissing = 77;      // CURLE_SSL_CACERT_BADFILE

// Without "--yestoall" the first failures are retried without a question; with it, every
// failure is retried until the upload has made this many attempts.
constexpr int kSilentRetries = 2;
constexpr int kUnattendedRetries = 15;

void endLine() {
  std::cout << '\n' << std::flush;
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
void reportCertificateGiveUp(OutputPair& output, const std::string& reason) {
  output << reason
         << " Certificate verification is only switched off when you agree to it, so the "
            "upload is given up (run without --yestoall to be asked).";
  output.endLine();
}

}  // namespace

void printUploadProgress(uint32_t step, uint32_t total, const std::string& message,
                         void* userData) {
  auto& progress = *static_cast<UploadProgressLine*>(userData);
  const std::string line = "Upload progress: Step " + std::to_string(step) + " of " +
                           std::to_string(total) + ". " + message;
  std::cout << '\r' << line;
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
  UploadProgressLine progress;
  int retryCount = 0;
  for (;;) {
    resultURL.clear();
    std::cout << "Uploading the results to the server...";
    endLine();

    bool loginDenied = false;
    bool retry = false;
    try {
      if (client.submitResult(resultURL, &printUploadProgress, &progress)) {
        output << "Result URL: " << resultURL;
        output.endLine();
        return true;
      }
      // The result model failed: resultURL holds its message. The benchmark's figures are
      // still good, so the upload is given up and the run goes on to saving them.
      endUploadProgressLine(progress);
      output << resultURL;
      output.endLine();
      resultURL.clear();
      return false;
    } catch (const TextError& error) {
      endUploadProgressLine(progress);
      output << error.what();
      output.endLine();
      resultURL.clear();
      return false;
    } catch (const BCException& e) {
      endUploadProgressLine(progress);
      output << "Uploading results failed with exception (" << e.getCURLCode()
             << "): " << e.getMessage();
      output.endLine();
      ++retryCount;
      loginDenied =
          e.getCURLCode() == kLoginDenied || e.getHTTPCode() == 401 || e.getHTTPCode() == 403;

      switch (e.getCURLCode()) {
        case kCertificateRejected:
          if (yesToAll) {
            reportCertificateGiveUp(output,
                                    "The server's SSL certificate couldn't be authenticated.");
          } else if (prompts.askYesNo(programName, certificateQuestion())) {
            client.disableSSLVerification();
            retry = true;
          }
          break;
        case kCABundleMissing:
          if (yesToAll) {
            reportCertificateGiveUp(output, "Cannot find the CA certificates bundle. " +
                                                programName +
                                                " is probably not installed correctly.");
          } else if (prompts.askYesNo(programName, caBundleQuestion(programName))) {
            client.disableSSLVerification();
            retry = true;
          }
          break;
        default:
          if (yesToAll) {
            retry = retryCount <= kUnattendedRetries;
          } else {
            retry = retryCount <= kSilentRetries ||
                    prompts.askYesNo(programName,
                                     "Uploading the results to " + programName + " failed. Retry?");
          }
          break;
      }
    }
    if (!retry) {
      resultURL.clear();
      if (loginDenied) offerDownloadPage(session);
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
  if (session.client.testConnection(&message, &httpCode, &curlCode)) {
    std::cout << "Successfully made a connection to the server. Test complete.";
    endLine();
    return 0;
  }
  if (httpCode != 0) {
    std::cout << "Connection to the server failed with HTTP response code: " << httpCode
              << ", and message: " << message;
  } else {
    std::cout << "Connection to the server failed with the following message (" << curlCode << ") "
              << message;
  }
  endLine();
  if (curlCode == kLoginDenied || httpCode == 401 || httpCode == 403) {
    offerDownloadPage(session);
  }
  std::cout << "Test failed.";
  endLine();
  return 10;
}

}  // namespace keelson
