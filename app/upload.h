// Uploading the result to the results server, and the connection test.
#pragma once

#include <cstdint>
#include <string>

namespace keelson {

class BenchmarkClient;
class OutputPair;

// Uploads the run's result with retries and questions; true when it reached the server,
// with resultURL set to the result page. Gives up (false) when the server cannot be reached
// or refuses, and also when the result model fails during the upload (its message is
// printed): the run then goes on to saving. Certificate verification is switched off only
// when the user agrees to it, never on "--yestoall" alone.
bool uploadResult(BenchmarkClient& client, const std::string& programName, bool yesToAll,
                  OutputPair& output, const std::string& downloadsAddress, std::string& resultURL);

// The upload's progress callback: rewrites one console line on standard output and ends it
// once step reaches total.
void printUploadProgress(uint32_t step, uint32_t total, const std::string& message, void* userData);

// Asks whether to visit the downloads page after the server refused the login; opens it on
// yes (whether that worked is not reported).
void offerDownloadPage(const std::string& programName, const std::string& address);

// Tests the connection to the results server; the exit code, 0 on success and 10 on failure.
int runConnectionTest(BenchmarkClient& client, const std::string& programName,
                      const std::string& downloadsAddress);

// How offerDownloadPage opens an address; openUrl unless a test replaces it (nullptr puts
// openUrl back).
using UrlOpener = bool (*)(const std::string& address);
void setDownloadPageOpener(UrlOpener opener);

}  // namespace keelson
