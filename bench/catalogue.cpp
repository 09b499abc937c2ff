/*
 * Builds the run's test tables at compile time and answers questions about them. Names, titles and
 * result fields come from format/; the code here pairs them with the function, group, progress
 * pattern and operation count. Callers get spans over the constant tables, and hand a copy test
 * back with its direction to learn which routine to time. The planned test count is derived from
 * the same tables, so a new entry changes it too.
 */
#include "bench/catalogue.h"

#include <array>
#include <cstddef>
#include <iterator>

#include "bench/composite_tests.h"
#include "bench/rect_tests.h"

namespace keelson {

namespace {

constexpr const char* kSizeProgress =
    "Running {name} test with size=({width}, {height}) (test {test} of {count}). Please be "
    "patient...";
// FillRect's progress text has two spaces before "(test": kept as the program has always
// shown it.
constexpr const char* kFillRectProgress =
    "Running {name} test with size=({width}, {height})  (test {test} of {count}). Please be "
    "patient...";

// The values fill SizeTest by position, and neighbours such as the title, progress and prefix
// share a type, so a swapped pair would still compile.
constexpr SizeTest sizeTest(const format::SizeTestNames& names, uint32_t group,
                            const char* progress, uint32_t operations, SizeTestFunction run) {
  return {names.name, group, names.tableTitle, progress, names.fieldPrefix, operations, run};
}

constexpr SizeTest kSizeTests[] = {
    sizeTest(format::kFillRect, FillTests, kFillRectProgress, 10000, runFillRectTest),
    sizeTest(format::kBltBitMap, BlitTests, kSizeProgress, 10000, runBltBitMapTest),
    sizeTest(format::kOverlappedBltBitMap, BlitTests, kSizeProgress, 20000,
             runOverlappedBltBitMapTest),
    sizeTest(format::kComposite, CompositingTests, kSizeProgress, 10000, runCompositeTest),
    sizeTest(format::kCompositeSrcMask, CompositingTests, kSizeProgress, 10000,
             runCompositeSrcMaskTest),
};

// Each direction's routines, in the order of their names in format/; the last one, the tuned
// routine, has the body of the run's CopyStrategy (null here), and its rate is the result's
// field.
constexpr CopyRoutine kToVramBodies[] = {copy32,         copy64,      copy64f,     copy64x2,
                                         copy64fx2,      copy64fx2PF, copy64fx4PF, useMemcpy,
                                         useExecCopyMem, nullptr};
constexpr CopyRoutine kFromVramBodies[] = {copy32,    copy64,         copy64f,
                                           useMemcpy, useExecCopyMem, nullptr};

// N is deduced from both arrays, so names and bodies that differ in number do not compile. Bodies
// in the wrong order do compile, and would be timed under each other's names.
template <std::size_t N>
constexpr std::array<CopyTest, N> copyTable(const char* const (&names)[N],
                                            const CopyRoutine (&bodies)[N], const char* field) {
  std::array<CopyTest, N> table{};
  for (std::size_t i = 0; i < N; ++i) {
    table[i] = {names[i], bodies[i], i + 1 == N ? field : nullptr};
  }
  return table;
}

constexpr auto kToVram =
    copyTable(format::kToVramRoutines, kToVramBodies, format::kCopyToVramField);
constexpr auto kFromVram =
    copyTable(format::kFromVramRoutines, kFromVramBodies, format::kCopyFromVramField);

}  // namespace

std::span<const SizeTest> sizeTests() {
  return kSizeTests;
}

std::span<const CopyTest> copyTests(CopyDirection direction) {
  if (direction == CopyDirection::RamToVram) return kToVram;
  return kFromVram;
}

// A CopyTest does not record its direction, so `direction` must be the one its table was fetched
// with; otherwise the tuned entry gets the other direction's body.
CopyRoutine copyRoutineOf(const CopyTest& test, CopyDirection direction,
                          const CopyStrategy& strategy) {
  if (test.routine != nullptr) return test.routine;
  return direction == CopyDirection::RamToVram ? strategy.toVram : strategy.fromVram;
}

const char* copyProgress(CopyDirection direction) {
  return direction == CopyDirection::RamToVram
             ? "Running RAM to VRAM {name} test (test {test} of {count}). Please be patient..."
             : "Running VRAM to RAM {name} test (test {test} of {count}). Please be patient...";
}

// With every group on and 7 sizes, the copy block gives 10 + 1 + 6 + 1 = 18, the per-size tests 5
// × 7 = 35 and the random test 1: 54 in all.
int32_t plannedTestCount(uint32_t groups, int32_t sizeCount) {
  // The copy block: each direction's copy tests followed by one pixel-array test.
  constexpr auto kCopyBlockTests =
      static_cast<int32_t>(std::size(kToVram) + 1 + std::size(kFromVram) + 1);
  constexpr int32_t kRandomTests = 1;
  int32_t count = 0;
  if (groups & CopyTests) count += kCopyBlockTests;
  for (const SizeTest& test : kSizeTests) {
    if (groups & test.group) count += sizeCount;
  }
  if (groups & RandomTests) count += kRandomTests;
  return count;
}

}  // namespace keelson
