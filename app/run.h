// The run from start to exit.
#pragma once

namespace keelson {

// Exit codes of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitBadOption = 10;  // also a failed connection test
inline constexpr int kExitFatal = 20;      // a fatal error ended the run

int runProgram(int argc, const char* const* argv);

}  // namespace keelson
