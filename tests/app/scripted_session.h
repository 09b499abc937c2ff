// A server session for the upload flow and the connection test whose questions are answered
// from a script and whose browser only records the addresses it is asked to show.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/prompts.h"
#include "app/upload.h"
#include "client/benchmark_client.h"

namespace keelson::testing {

// The question the session asks when the server denies the login.
inline const std::string kLoginQuestion =
    "The server login denied. This client could be obsolete. Visit the download page to check "
    "for updates?";

class ScriptedSessionTest : public ::testing::Test {
 protected:
  static constexpr const char* kProgram = "keelson";
  static constexpr const char* kDownloads = "http://results.test/Benchmark/Keelson/Downloads";

  ServerSession sessionFor(BenchmarkClient& client) {
    ServerSession session{client, kProgram, kDownloads, Prompts(answers, questions)};
    session.openPage = [this](const std::string& address) {
      openedAddresses.push_back(address);
      return true;
    };
    return session;
  }

  std::istringstream answers;
  std::ostringstream questions;
  std::vector<std::string> openedAddresses;
};

}  // namespace keelson::testing
