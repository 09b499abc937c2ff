// The catalogue of the run's tests: which exist, in which group and order, their progress
// texts and how many operations each makes. What they are called in the report and the
// result comes from format/, which the results reader follows too. The run, the planner,
// the benchmarks in perf/ and the tests read these tables; nothing else repeats what they
// say.
#pragma once

#include <cstdint>
#include <span>

#include "bench/copy_routines.h"
#include "format/tests.h"

namespace keelson {

struct TestContext;

// The run's test groups; the command line switches them off one by one.
enum TestGroup : uint32_t {
  CopyTests = 1,  // the copy block: copies to and from the screen, and the pixel arrays
  FillTests = 2,
  BlitTests = 4,
  CompositingTests = 8,
  RandomTests = 16,
  AllTests = 31,
};

// The per-size tests run at square sizes 16, 32, … up to the largest that fits the window
// (at most 1024).
inline constexpr int32_t kSmallestSize = format::kSmallestSize;
inline constexpr int32_t kLargestSize = format::kLargestSize;

// The per-size tests' edge for index i (16 << i).
inline uint32_t sizeAt(int32_t index) {
  return static_cast<uint32_t>(kSmallestSize) << index;
}

struct SizeTest;

// Runs `test` at one size as test number `testNumber` of the run: the progress text, the
// timed operations, then the table row and the two fields (or a message line instead).
using SizeTestFunction = void (*)(const SizeTest& test, TestContext& context, uint32_t width,
                                  uint32_t height, int32_t testNumber);

// One per-size test: a table of one row per size in the report, two fields per size in the
// result.
struct SizeTest {
  const char* name;         // "FillRect"
  uint32_t group;           // the TestGroup that enables it
  const char* tableTitle;   // "FillRect:", the line above its table
  const char* progress;     // progress pattern (see formatProgress in bench/test_display.h)
  const char* fieldPrefix;  // "FillRect_": prefix + "WxH_Ops_s" and prefix + "WxH_MP_s"
  uint32_t operations;      // drawing operations per size
  SizeTestFunction run;
};

// The per-size tests in run order.
std::span<const SizeTest> sizeTests();

enum class CopyDirection { RamToVram, VramToRam };

// One copy test: a copy routine timed over the copy buffer in one direction.
struct CopyTest {
  const char* name;         // "copy32", as the report line and the progress text name it
  CopyRoutine routine;      // null for the tuned routine, whose body is the run's
  const char* resultField;  // the field of its rate, or null when it is only reported
};

// One direction's copy tests in run order, and the progress pattern of each of them.
std::span<const CopyTest> copyTests(CopyDirection direction);
// The body a copy test times: its routine, or the tuned routine's body of `strategy`.
CopyRoutine copyRoutineOf(const CopyTest& test, CopyDirection direction,
                          const CopyStrategy& strategy);
const char* copyProgress(CopyDirection direction);

// The progress patterns of the tests outside the tables.
inline constexpr const char* kWritePixelArrayProgress =
    "Running WritePixelArray test (test {test} of {count}). Please be patient...";
inline constexpr const char* kReadPixelArrayProgress =
    "Running ReadPixelArray test (test {test} of {count}). Please be patient...";
inline constexpr const char* kRandomProgress =
    "Running Random test (test {test} of {count}). Please be very patient...";
// The screen's title before the first test.
inline constexpr const char* kTestsProgress = "Running tests. Please be patient...";

// How many tests a run of `groups` has with `sizeCount` sizes: what "test %d of %d" counts.
int32_t plannedTestCount(uint32_t groups, int32_t sizeCount);

}  // namespace keelson
