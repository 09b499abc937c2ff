// The copy tests: a screen's worth of bytes moved between the copy buffer in main memory and
// the displayed pixels by each copy routine in turn, first towards the screen (ten tests),
// then back (six tests); the catalogue lists them.
#pragma once

#include <cstdint>
#include <optional>

#include "bench/catalogue.h"
#include "bench/test_context.h"
#include "format/report.h"

namespace keelson {

// The buffers the copy tests move between. The pixels copied start `windowOffset` bytes into
// the screen bitmap (bytes per row × title bar height: the window's first row).
struct CopyTestInputs {
  uint8_t* copyBuffer = nullptr;  // transferSize bytes
  uint32_t transferSize = 0;      // bytes per routine call
  uint32_t iterationCount = 0;    // routine calls per test
  uint32_t windowOffset = 0;
  int32_t testNumber = 1;  // number of the next test; each test run advances it
};

// One direction's three header lines: the direction, the transfer size, the two addresses.
// False when the screen bitmap cannot be locked: then none of the block's tests can run.
bool writeCopyHeader(CopyDirection direction, TestContext& context, const CopyTestInputs& inputs);

// Shows a copy test's progress text without running it (a block that cannot run).
void announceCopyTest(const CopyTest& test, CopyDirection direction, const TestContext& context,
                      int32_t testNumber);

// What a copy block says in place of its tests when the screen bitmap cannot be locked.
inline constexpr const char* kCopyBlockLockFailed = format::kBlockLockFailed;

// One direction's block: its three header lines, then its tests in catalogue order,
// numbered from inputs.testNumber on; a test with a result field stores its rate there.
// Where the screen bitmap cannot be locked, one line (kCopyBlockLockFailed) stands for all
// of them, and their numbers are passed over.
void runCopyTests(CopyDirection direction, TestContext& context, CopyTestInputs& inputs);

// One copy test numbered inputs.testNumber: the progress text, then the routine called
// iterationCount times with the bitmap locked, then the report line. Returns the rate in
// MiB/s, or nothing when the screen bitmap could not be locked (a failure line is printed
// instead). Stores nothing.
std::optional<double> runCopyTest(const CopyTest& test, CopyDirection direction,
                                  TestContext& context, const CopyTestInputs& inputs);

}  // namespace keelson
