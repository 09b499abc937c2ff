// Process-level services: the program's directory, task priority, settings from the
// environment, and starting a helper program.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace keelson::platform {

// Directory of the running executable (of /proc/self/exe), with a trailing slash; empty
// when it cannot be read.
std::string programDirectory();

// Raises the process's scheduling priority for the measurements and returns what to
// restore. Where the process may not raise it, nothing happens and nothing is printed.
struct SavedPriority {
  bool changed = false;
  int niceValue = 0;
};
SavedPriority raisePriority();
void restorePriority(const SavedPriority& saved);

// An environment setting as every setting is read: without the blanks around it (spaces,
// tabs, carriage returns, line feeds); nothing when it is unset or holds only blanks, so an
// empty value means the same as no value. The value's case is kept: whether case matters is
// the setting's own affair.
std::optional<std::string> setting(const char* name);

// Starts `program` (looked up on PATH) with `arguments` as its argument vector, never
// through a shell, and waits for it, with its standard input, output and error on
// /dev/null. Returns its exit status, or -1 when it could not be started or did not exit
// normally.
int runAndWait(const std::string& program, const std::vector<std::string>& arguments);

// True when the file descriptor is a terminal.
bool isTerminal(int fd);

}  // namespace keelson::platform
