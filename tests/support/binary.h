// Runs the built keelson binary the way a user's shell would: arguments, environment,
// standard input from a text, working directory; captures both output streams and the
// exit code. Also installs a copy of it the way a user would, in a directory of its own.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

extern char** environ;

namespace keelson::testing {

struct ProgramRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

inline std::string binaryPath() {
  const char* path = std::getenv("KEELSON_BINARY");
  if (path != nullptr) return path;
#ifdef KEELSON_BINARY_DEFAULT
  return KEELSON_BINARY_DEFAULT;
#else
  return "keelson";
#endif
}

// True when `text` has the shape of `pattern`, in which '#' stands for any digit.
inline bool matchesShape(const std::string& text, const std::string& pattern) {
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (pattern[i] == '#' ? !digit : text[i] != pattern[i]) return false;
  }
  return true;
}

// The date part of a default result file name.
inline constexpr const char* kDateShape = "####-##-##_##-##-##";

struct ProgramOptions {
  std::vector<std::string> args;
  std::string input;                       // standard input; end of input after it
  std::map<std::string, std::string> env;  // added to (or replacing in) the environment
  std::vector<std::string> unsetEnv;
  std::filesystem::path workDir;  // empty: a temporary directory
  std::string binary;             // empty: the built program
};

// The environment of the program in a test, as NAME=value strings: this process's, without
// the program's own settings (all KEELSON_* but KEELSON_BINARY) and DISPLAY, which come only
// from the test, but with KEELSON_MIN_TIME_MS=0; less `unset`, with `env` added or replacing.
inline std::vector<std::string> programEnvironment(const std::map<std::string, std::string>& env,
                                                   const std::vector<std::string>& unset = {}) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
    if (eq != std::string::npos) all[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (auto it = all.begin(); it != all.end();) {
    const bool setting = it->first.rfind("KEELSON_", 0) == 0 && it->first != "KEELSON_BINARY";
    it = setting || it->first == "DISPLAY" ? all.erase(it) : std::next(it);
  }
  // One round per test: the program's tests check what it does, not how long a window is
  // (a test that wants the default window unsets this).
  all["KEELSON_MIN_TIME_MS"] = "0";
  for (const auto& name : unset) all.erase(name);
  for (const auto& [k, v] : env) all[k] = v;
  std::vector<std::string> strings;
  for (const auto& [k, v] : all) strings.push_back(k + "=" + v);
  return strings;
}

// Runs `args` (the program's path first) to its end with the environment `env` (NAME=value),
// standard input from `input`, in `workDir`; empty: in a temporary directory of its own, which
// also holds the files its standard streams go through. Exit code 128 + signal when killed,
// -1 when it could not be started.
inline ProgramRun runCaptured(std::vector<std::string> args, std::vector<std::string> env,
                              const std::string& input, const std::filesystem::path& workDir) {
  TempDirectory scratch;
  const auto inPath = scratch.path() / "stdin";
  const auto outPath = scratch.path() / "stdout";
  const auto errPath = scratch.path() / "stderr";
  std::ofstream(inPath, std::ios::binary) << input;
  const std::vector<char*> envp = pointerArray(env);
  const std::vector<char*> argv = pointerArray(args);
  const std::filesystem::path dir = workDir.empty() ? scratch.path() : workDir;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());

  ProgramRun run;
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  run.out = readFile(outPath);
  run.err = readFile(errPath);
  return run;
}

// The environment and the argument vector of a run with `options`: the binary (the built
// program unless the options name another), then the options' arguments.
inline std::vector<std::string> programEnvironment(const ProgramOptions& options) {
  return programEnvironment(options.env, options.unsetEnv);
}
inline std::vector<std::string> programArguments(const ProgramOptions& options) {
  std::vector<std::string> args{options.binary.empty() ? binaryPath() : options.binary};
  args.insert(args.end(), options.args.begin(), options.args.end());
  return args;
}

inline ProgramRun runProgram(const ProgramOptions& options) {
  return runCaptured(programArguments(options), programEnvironment(options), options.input,
                     options.workDir);
}

// A copy of the built program in a directory of its own, with `caBundlePEM` beside it as its
// CA bundle (none when empty); an xdg-open, first on searchPath(), that records the address
// it is asked to open; and a working directory for its runs.
class InstalledProgram {
 public:
  explicit InstalledProgram(const std::string& caBundlePEM = {}) {
    binary_ = programDir_.path() / "keelson";
    std::filesystem::copy_file(binaryPath(), binary_);
    if (!caBundlePEM.empty()) programDir_.write("curl-ca-bundle.crt", caBundlePEM);
    const auto opener = binDir_.write(
        "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened().string() + "'\nexit 0\n");
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  }

  const std::filesystem::path& binary() const { return binary_; }
  const std::filesystem::path& workDir() const { return workDir_.path(); }
  // The file in which the xdg-open leaves the address; missing until it is run.
  std::filesystem::path opened() const { return binDir_.path() / "opened"; }
  // This process's PATH with the xdg-open's directory first.
  std::string searchPath() const {
    const char* path = std::getenv("PATH");
    return binDir_.str() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
  }

 private:
  TempDirectory programDir_;
  TempDirectory binDir_;
  TempDirectory workDir_;
  std::filesystem::path binary_;
};

}  // namespace keelson::testing
