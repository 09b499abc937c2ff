// The run from start to exit.
#pragma once

#include "sysinfo/sysinfo.h"

namespace keelson {

// Exit codes of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitBadOption = 10;  // also a failed connection test
inline constexpr int kExitFatal = 20;      // a fatal error ended the run

int runProgram(int argc, const char* const* argv);

// The running machine with the libraries the program runs on, in report order: the kernel
// and the C library (from the system), the drawing library (from the display layer) and the
// transfer library (from the server client).
MachineDescription describeMachine();

}  // namespace keelson
