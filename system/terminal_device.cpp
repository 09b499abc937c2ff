/*
 * Wraps a few system calls on terminal descriptors, and the reset of an input stream; the
 * functions share no state.
 */
#include "system/terminal_device.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

namespace keelson::platform {

bool sharesTerminalWithStandardOutput(int fd) {
  if (isatty(fd) != 1 || isatty(STDOUT_FILENO) != 1) return false;
  struct stat own = {};
  struct stat out = {};
  // st_rdev numbers the terminal device itself, so descriptors opened separately on one terminal
  // still match.
  return fstat(fd, &own) == 0 && fstat(STDOUT_FILENO, &out) == 0 && own.st_rdev == out.st_rdev;
}

std::optional<unsigned> terminalColumns(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return size.ws_col;
}

void writeAllTo(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    // A return of 0 also ends the loop, which could otherwise spin without progress.
    if (written <= 0) return;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

void readOnAfterEndOfInput(std::istream& in) {
  in.clear();
  if (&in == &std::cin) std::clearerr(stdin);
}

}  // namespace keelson::platform
