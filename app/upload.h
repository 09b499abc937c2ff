// Uploading the result to the results server, and the connection test.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "app/prompts.h"

namespace keelson {

class BenchmarkClient;
class OutputPair;

// How an address is shown in a web browser; true on success.
using UrlOpener = std::function<bool(const std::string& address)>;

// How far an upload goes on its own: at most `attempts` attempts, retried without a
// person's yes only while `timeLimit` has not passed since the upload started. Each request
// ends by the limit, so a hung server holds the run no longer than that.
struct UploadLimits {
  int attempts = 4;
  std::chrono::seconds timeLimit{300};
};

// What the upload flow and the connection test talk to and ask through.
struct ServerSession {
  BenchmarkClient& client;
  std::string programName;
  std::string downloadsAddress;  // offered when the server refuses the client as obsolete
  Prompts prompts;
  UrlOpener openPage = openUrl;  // how the downloads page is opened
  UploadLimits limits = {};
};

// "The results server refused the client key for <client name>: check KEELSON_CLIENT_KEY".
std::string keyRefusedMessage();

// Uploads the run's result with retries and questions; true when it reached the server,
// with resultURL set to the result page ("Result URL: " on both streams of `output`). Every
// other line (the attempts, the progress, the failures) goes to standard output only. Gives
// up (false) when the server cannot be reached within the limits, refuses the key (at once:
// the same key is refused again), or the result model fails during the upload (its message
// is printed). Without "--yestoall" the first failures are retried silently and then a
// person is asked; a yes starts the time limit afresh. Certificate verification is switched
// off only when the user agrees to it, never on "--yestoall" alone.
bool uploadResult(ServerSession& session, bool yesToAll, OutputPair& output,
                  std::string& resultURL);

// The upload's progress line on standard output: rewritten in place, blanked where the line
// before was longer, ended once step reaches total. `userData` is an UploadProgressLine.
struct UploadProgressLine {
  std::size_t lastLength = 0;  // of the line written last
  bool open = false;           // written and not yet ended
};
void printUploadProgress(uint32_t step, uint32_t total, const std::string& message, void* userData);
// Ends the progress line where one is open, so that what follows starts a line of its own
// (an upload that fails mid-way says why below it).
void endUploadProgressLine(UploadProgressLine& progress);

// Asks whether to visit the downloads page after the server refused the client as obsolete;
// opens it on yes (whether that worked is not reported).
void offerDownloadPage(const ServerSession& session);

// Tests the connection to the results server; the exit code, kExitOk on success and
// kExitConnectionTestFailed on failure.
int runConnectionTest(ServerSession& session);

}  // namespace keelson
