// What the X11 tests share: the Xvfb servers the test command started for them, servers a
// test starts for itself (tests/support/xvfb_server.h), and a display name that no server
// answers.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/test_support.h"
#include "tests/support/xvfb_server.h"

namespace keelson::testing {

// Under the test command the X11 tests must run: a missing server is a failure there, while
// by hand the tests skip.
inline bool x11Required() {
  const char* required = std::getenv("KEELSON_REQUIRE_X11");
  const char* ci = std::getenv("CI");
  return (required != nullptr && std::string(required) == "1") ||
         (ci != nullptr && std::string(ci) == "true");
}

// The display name of a server the test command started ("x11_24", "x11_16", "x11_noshm").
inline std::optional<std::string> sharedServer(const std::string& name) {
  std::string text = readFile(std::filesystem::path(KEELSON_X11_SERVERS_DIR) / (name + ".display"));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty()) return std::nullopt;
  return text;
}

// Declares `var` as the display name of a shared server, or fails (skips, by hand) the test.
#define KEELSON_SHARED_SERVER(var, name)                                                           \
  const std::optional<std::string> var##Found = ::keelson::testing::sharedServer(name);            \
  if (!var##Found) {                                                                               \
    if (::keelson::testing::x11Required()) FAIL() << "the X server " << name << " is not running"; \
    GTEST_SKIP() << "the X server " << name << " is not running (is Xvfb installed?)";             \
  }                                                                                                \
  const std::string var = *var##Found

// Starts a server for the test, or fails (skips, by hand) the test.
#define KEELSON_OWN_SERVER(var, ...)                                \
  ::keelson::testing::XvfbServer var{__VA_ARGS__};                  \
  if (!var.started()) {                                             \
    if (::keelson::testing::x11Required()) FAIL() << var.failure(); \
    GTEST_SKIP() << var.failure();                                  \
  }

// A display name with no server behind it (no socket, no lock file).
inline std::string unusedDisplayName() {
  for (int n = 917; n < 1917; ++n) {
    struct stat info = {};
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
    const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    if (stat(socket.c_str(), &info) != 0 && stat(lock.c_str(), &info) != 0) {
      return ":" + std::to_string(n);
    }
  }
  return ":1916";
}

}  // namespace keelson::testing
