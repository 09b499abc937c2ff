// What the program needs to know of the terminal behind a file descriptor, writing to it
// for the status line the console shows there, and reading on after an end of input there.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>

namespace keelson::platform {

// True when `fd` is a terminal and standard output is the same terminal.
bool sharesTerminalWithStandardOutput(int fd);

// The terminal's width in columns, or nothing when `fd` is no terminal or does not say.
std::optional<unsigned> terminalColumns(int fd);

// Writes all of `data`, retrying after interruptions; gives up silently on an error.
void writeAllTo(int fd, const char* data, std::size_t size);

// Lets `in` read again after it met an end of input, as a terminal's input can go on after
// one (Ctrl-D ends one read, not the terminal): clears the stream's state and, for std::cin,
// the end-of-file indicator of the C library's stdin, which it reads through.
void readOnAfterEndOfInput(std::istream& in);

}  // namespace keelson::platform
