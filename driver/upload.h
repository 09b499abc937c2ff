// Uploading the result to the results server, and the connection test.
#pragma once

#include <string>

namespace keelson {

class BenchmarkClient;
class OutputPair;

// Uploads the run's result with retries and questions; true when it reached the server,
// with resultURL set to the result page. Gives up (false) when the server cannot be reached
// or refuses.
bool uploadResult(BenchmarkClient& client, const std::string& programName, bool yesToAll,
                  OutputPair& output, const std::string& downloadsAddress, std::string& resultURL);

// Tests the connection to the results server; the exit code, 0 on success and 10 on failure.
int runConnectionTest(BenchmarkClient& client, const std::string& programName,
                      const std::string& downloadsAddress);

}  // namespace keelson
