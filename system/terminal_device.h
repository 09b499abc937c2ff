// What the program needs to know of the terminal behind a file descriptor, and writing to
// it, for the status line the console shows there.
#pragma once

#include <cstddef>
#include <optional>

namespace keelson::platform {

// True when `fd` is a terminal and standard output is the same terminal.
bool sharesTerminalWithStandardOutput(int fd);

// The terminal's width in columns, or nothing when `fd` is no terminal or does not say.
std::optional<unsigned> terminalColumns(int fd);

// Writes all of `data`, retrying after interruptions; gives up silently on an error.
void writeAllTo(int fd, const char* data, std::size_t size);

}  // namespace keelson::platform
