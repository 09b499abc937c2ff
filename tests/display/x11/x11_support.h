// What the X11 tests share: the Xvfb servers the test command started for them, servers a
// test starts for itself, and a display name that no server answers.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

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

// An Xvfb of the test's own, stopped (and reaped) when this goes away.
class XvfbServer {
 public:
  struct Options {
    std::string screen = "640x480x24";
    std::vector<std::string> arguments;
    rlim_t addressSpace = 0;  // bytes of address space the server may use; 0: no limit
  };

  explicit XvfbServer(const Options& options) { start(options); }
  XvfbServer() : XvfbServer(Options{}) {}
  ~XvfbServer() { stop(); }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool started() const { return !display_.empty(); }
  const std::string& display() const { return display_; }
  const std::string& failure() const { return failure_; }
  void signal(int number) const {
    if (pid_ > 0) ::kill(pid_, number);
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGCONT);
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  void start(const Options& options) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      failure_ = "no pipe";
      return;
    }
    std::vector<std::string> args = {"Xvfb",      "-displayfd",  std::to_string(fds[1]),
                                     "-nolisten", "tcp",         "-screen",
                                     "0",         options.screen};
    args.insert(args.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
      if (options.addressSpace > 0) {
        const rlimit limit{options.addressSpace, options.addressSpace};
        setrlimit(RLIMIT_AS, &limit);
      }
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      fcntl(fds[1], F_SETFD, 0);  // the display number goes here
      execvp("Xvfb", argv.data());
      _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
      close(fds[0]);
      failure_ = "no process";
      return;
    }
    // The server writes its number once it accepts connections.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (number.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd fd{fds[0], POLLIN, 0};
      if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) break;
      char chunk[32];
      const ssize_t n = read(fds[0], chunk, sizeof chunk);
      if (n <= 0) break;
      number.append(chunk, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
      failure_ = "Xvfb did not start (is it installed?)";
      stop();
      return;
    }
    display_ = ":" + number;
  }

  pid_t pid_ = -1;
  std::string display_;
  std::string failure_;
};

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
