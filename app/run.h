// The run from start to exit.
#pragma once

#include <cstdint>

#include "app/exit_codes.h"
#include "app/plan.h"
#include "bench/copy_routines.h"
#include "bench/test_context.h"
#include "sysinfo/sysinfo.h"

namespace keelson {

int runProgram(int argc, const char* const* argv);

// The tests of the enabled groups, numbered from 1 of plan.testCount in run order: the copy
// block, the catalogue's per-size tables in catalogue order, the random test. `buffer` is
// the run's transfer buffer (copyPlan.transferSize bytes); the copied pixels start at the
// window's first row, `bytesPerRow` × the title bar's height into the screen.
void runTestGroups(TestContext& context, uint32_t groups, const TestPlan& plan,
                   const CopyBufferPlan& copyPlan, uint32_t bytesPerRow, uint8_t* buffer);

// The running machine with the libraries the program runs on, in report order: the kernel
// and the C library (from the system), the drawing library (from the display layer) and the
// transfer library (from the server client).
MachineDescription describeMachine();

}  // namespace keelson
