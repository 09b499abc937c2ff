// Builds the server client the way the program does, against a loopback results server whose
// authority certificate is installed as the CA bundle of a temporary program directory.
// Header-only: it needs the client library, which the suites that include it link.
#pragma once

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "client/benchmark_client.h"
#include "tests/support/results_server.h"
#include "tests/support/test_support.h"

namespace keelson::testing {

inline constexpr const char* kTestClientName = "Keelson_Linux_2.9";
inline constexpr const char* kTestUserAgent = "Keelson/2.9 (Linux)";
// A key of the documented form: four letters or digits, "-", then 81 letters or digits.
inline const std::string kTestClientKey =
    "Kt3x-" +
    std::string(
        "a1B2c3D4e5F6g7H8i9J0k1L2m3N4o5P6q7R8s9T0u1V2w3X4y5Z6a7B8c9D0e1F2g3H4i5J6k7L8m9N0p");
inline constexpr const char* kTestResultPageBase = "http://results.test/Benchmark/Keelson/Result/";

// libcurl's text for a refused connection (code 7), which its releases word differently
// ("Couldn't connect to server", "Could not connect to server").
inline const std::string kCouldNotConnect = curl_easy_strerror(CURLE_COULDNT_CONNECT);

// A key of the documented form but 70000 characters long, its letters and digits drawn from
// a generator started at `seed`, so that they repeat in no short period: its Authorization
// line reaches the debug output in more than one piece.
inline std::string longTestKey(std::uint32_t seed) {
  std::string key = "Kt3x-";
  std::uint32_t state = seed;
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  while (key.size() < 70000) {
    state = state * 1664525u + 1013904223u;
    key += alphabet[(state >> 16) % alphabet.size()];
  }
  return key;
}

// The program directory holds curl-ca-bundle.crt trusting the server when `withBundle`.
inline std::unique_ptr<BenchmarkClient> makeTestClient(const std::string& apiBase,
                                                       const TempDirectory& programDirectory) {
  return std::make_unique<BenchmarkClient>("KeelsonResult", apiBase, kTestClientName,
                                           kTestClientKey, kTestResultPageBase, kTestUserAgent,
                                           programDirectory.str());
}

inline void installCABundle(const TempDirectory& programDirectory, const ResultsServer& server) {
  programDirectory.write(kCABundleFileName, server.caBundlePEM());
}

// Runs `body` and returns the BCException it raised; fails the test when none was raised.
template <typename F>
BCException raisedBy(F&& body) {
  try {
    body();
  } catch (const BCException& e) {
    return e;
  }
  ADD_FAILURE() << "no BCException raised";
  return BCException("", 0, 0);
}

}  // namespace keelson::testing
