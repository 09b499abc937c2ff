// Uploading the result to the results server, and the connection test.
#pragma once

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

// What the upload flow and the connection test talk to and ask through.
struct ServerSession {
  BenchmarkClient& client;
  std::string programName;
  std::string downloadsAddress;  // offered when the server refuses the login
  Prompts prompts;
  UrlOpener openPage = openUrl;  // how the downloads page is opened
};

// Uploads the run's result with retries and questions; true when it reached the server,
// with resultURL set to the result page. Gives up (false) when the server cannot be reached
// or refuses, and also when the result model fails during the upload (its message is
// printed): the run then goes on to saving. Certificate verification is switched off only
// when the user agrees to it, never on "--yestoall" alone.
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

// Asks whether to visit the downloads page after the server refused the login; opens it on
// yes (whether that worked is not reported).
void offerDownloadPage(const ServerSession& session);

// Tests the connection to the results server; the exit code, 0 on success and 10 on failure.
int runConnectionTest(ServerSession& session);

}  // namespace keelson
