// Runs the built keelson binary the way a user's shell would: arguments, environment,
// standard input from a text, working directory; captures both output streams and the
// exit code.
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

// The environment the program is started with: this process's, without the program's own
// settings and the X server, then the options' changes; as "NAME=value" entries.
inline std::vector<std::string> programEnvironment(const ProgramOptions& options) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // The program's own settings come only from the test, and so does the X server it may
  // draw on.
  for (auto it = env.begin(); it != env.end();) {
    const bool setting = it->first.rfind("KEELSON_", 0) == 0 && it->first != "KEELSON_BINARY";
    it = setting || it->first == "DISPLAY" ? env.erase(it) : std::next(it);
  }
  for (const auto& name : options.unsetEnv) env.erase(name);
  for (const auto& [k, v] : options.env) env[k] = v;
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  return envStrings;
}

// The argument vector: the binary (the built program unless the options name another),
// then the options' arguments.
inline std::vector<std::string> programArguments(const ProgramOptions& options) {
  std::vector<std::string> argStrings{options.binary.empty() ? binaryPath() : options.binary};
  argStrings.insert(argStrings.end(), options.args.begin(), options.args.end());
  return argStrings;
}

// Pointers to the strings, ended by a null pointer, for posix_spawn.
inline std::vector<char*> nullTerminated(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

inline ProgramRun runProgram(const ProgramOptions& options) {
  TempDirectory scratch;
  const auto inPath = scratch.path() / "stdin";
  const auto outPath = scratch.path() / "stdout";
  const auto errPath = scratch.path() / "stderr";
  { std::ofstream(inPath, std::ios::binary) << options.input; }

  std::vector<std::string> envStrings = programEnvironment(options);
  std::vector<char*> envp = nullTerminated(envStrings);
  std::vector<std::string> argStrings = programArguments(options);
  std::vector<char*> argv = nullTerminated(argStrings);
  const std::string& binary = argStrings.front();

  const std::filesystem::path dir = options.workDir.empty() ? scratch.path() : options.workDir;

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
  if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  run.out = readFile(outPath);
  run.err = readFile(errPath);
  return run;
}

}  // namespace keelson::testing
