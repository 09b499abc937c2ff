// The copy tests: a screen's worth of bytes moved between the copy buffer in main memory and
// the displayed pixels by each copy routine in turn, first towards the screen (ten tests),
// then back (six tests).
#pragma once

#include <cstdint>
#include <optional>

#include "bench/copy_routines.h"
#include "display/display.h"

namespace keelson {

class BenchmarkClient;
class OutputPair;

enum class CopyDirection { RamToVram, VramToRam };

// What the run hands to the copy tests. The pixels copied start `windowOffset` bytes into the
// screen bitmap (bytes per row × title bar height: the window's first row).
struct CopyTestInputs {
  platform::Screen* screen = nullptr;
  platform::Window* window = nullptr;
  uint8_t* copyBuffer = nullptr;  // transferSize bytes
  uint32_t transferSize = 0;      // bytes per routine call
  uint32_t iterationCount = 0;    // routine calls per test
  uint32_t windowOffset = 0;
  int32_t testNumber = 1;  // number of the next test; each test run advances it
  int32_t testCount = 0;
  OutputPair& output;
  BenchmarkClient& client;
};

// One direction's block: its three header lines, then its tests in order, numbered from
// inputs.testNumber on. Records "CopyToVRAM_MiB_s" after the copyToVRAM test and
// "CopyFromVRAM_MiB_s" after the copyFromVRAM test.
void runCopyTests(CopyDirection direction, CopyTestInputs& inputs);

// One copy test numbered inputs.testNumber: the title, then `routine` called iterationCount
// times with the bitmap locked, then the report line. Returns the rate in MiB/s, or nothing
// when the screen bitmap could not be locked (a failure line is printed instead).
std::optional<double> runCopyTest(const char* label, CopyRoutine routine, const char* titleFormat,
                                  CopyDirection direction, const CopyTestInputs& inputs);

}  // namespace keelson
