#include "system/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "text/text.h"

extern char** environ;

namespace keelson::platform {

namespace {
// The measurements run at the equivalent of task priority 10 above normal.
constexpr int kBenchmarkNice = -10;
}  // namespace

std::string programDirectory() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return {};
  std::string dir = exe.parent_path().string();
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

SavedPriority raisePriority() {
  SavedPriority saved;
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, 0);
  if (current == -1 && errno != 0) return saved;
  if (current <= kBenchmarkNice) return saved;
  if (setpriority(PRIO_PROCESS, 0, kBenchmarkNice) != 0) return saved;
  saved.changed = true;
  saved.niceValue = current;
  return saved;
}

void restorePriority(const SavedPriority& saved) {
  if (saved.changed) setpriority(PRIO_PROCESS, 0, saved.niceValue);
}

std::optional<std::string> setting(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  const std::string_view text = text::trim(value);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

int runAndWait(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  // The child inherits neither the report on standard output nor the terminal: a browser
  // launcher that prints (its "not found" lines where there is no browser) would otherwise
  // mix its text into the report and the questions, and it must not read their answers.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (!WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

bool isTerminal(int fd) {
  return isatty(fd) == 1;
}

}  // namespace keelson::platform
