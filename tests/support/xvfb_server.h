// An Xvfb of the caller's own, for the X11 tests that need a server to themselves and for
// perf_x11_bench: started through scripts/xvfb.sh start-one (the one launcher of X servers,
// which picks the display number and waits until the server accepts connections) in a folder
// of its own, and stopped through it when this goes away, on every path.
//
// Header-only; the target that includes it defines KEELSON_XVFB_SCRIPT, the script's path.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#ifndef KEELSON_XVFB_SCRIPT
#error "KEELSON_XVFB_SCRIPT must name scripts/xvfb.sh"
#endif

extern char** environ;

namespace keelson::testing {

class XvfbServer {
 public:
  struct Options {
    std::string screen = "640x480x24";
    std::vector<std::string> arguments;
    std::uint64_t addressSpace = 0;  // bytes of address space the server may use; 0: no limit
  };

  explicit XvfbServer(const Options& options) { start(options); }
  XvfbServer() : XvfbServer(Options{}) {}
  ~XvfbServer() {
    stop();
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool started() const { return !display_.empty(); }
  // ":N"; empty when the server did not start.
  const std::string& display() const { return display_; }
  // Why the server did not start.
  const std::string& failure() const { return failure_; }
  void signal(int number) const {
    if (pid_ > 0) ::kill(pid_, number);
  }

  // Ends the server (continued first where it was stopped, killed where it does not end).
  void stop() {
    if (pid_ <= 0) return;
    pid_ = -1;
    display_.clear();
    script({"stop-one", dir_.string(), kName}, nullptr);
  }

 private:
  static constexpr const char* kName = "server";

  // Runs the script with `arguments`, its standard error into `errors` (null: not kept);
  // whether it succeeded.
  bool script(const std::vector<std::string>& arguments, std::string* errors) const {
    std::vector<std::string> args = {KEELSON_XVFB_SCRIPT};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string errorFile = (dir_ / "script.err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      if (errors != nullptr) *errors = "cannot run " + args[0];
      return false;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (errors != nullptr) *errors = contents(errorFile);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  static std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }

  void start(const Options& options) {
    std::error_code error;
    std::string pattern =
        (std::filesystem::temp_directory_path(error) / "keelson-xvfb-XXXXXX").string();
    if (error || mkdtemp(pattern.data()) == nullptr) {
      failure_ = "no folder for the X server";
      return;
    }
    dir_ = pattern;
    std::vector<std::string> arguments = {"start-one", dir_.string(), kName};
    if (options.addressSpace > 0) {
      arguments.push_back("--address-space=" + std::to_string(options.addressSpace));
    }
    arguments.insert(arguments.end(), {"-screen", "0", options.screen});
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    std::string errors;
    const bool ok = script(arguments, &errors);
    const std::string pid = contents(dir_ / (std::string(kName) + ".pid"));
    if (!pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos) {
      pid_ = static_cast<pid_t>(std::stol(pid));
    }
    const std::string display = contents(dir_ / (std::string(kName) + ".display"));
    if (!ok || display.empty()) {
      failure_ = "Xvfb did not start (is it installed?)";
      if (!errors.empty()) failure_ += ": " + errors;
      stop();
      return;
    }
    display_ = display;
  }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::string display_;
  std::string failure_;
};

}  // namespace keelson::testing
