#include "bench/catalogue.h"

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

// The field prefixes are the result's names ("BlitRect_", not "BltBitMap_").
constexpr SizeTest kSizeTests[] = {
    {"FillRect", FillTests, "FillRect:", kFillRectProgress, "FillRect_", 10000, runFillRectTest},
    {"BltBitMap", BlitTests, "BltBitMap:", kSizeProgress, "BlitRect_", 10000, runBltBitMapTest},
    {"OverlappedBltBitMap", BlitTests, "OverlappedBltBitMap:", kSizeProgress, "OverlappedBlitRect_",
     20000, runOverlappedBltBitMapTest},
    {"Composite", CompositingTests, "Composite:", kSizeProgress, "Composite_", 10000,
     runCompositeTest},
    {"CompositeSrcMask", CompositingTests, "CompositeSrcMask:", kSizeProgress, "CompositeSrcMask_",
     10000, runCompositeSrcMaskTest},
};

constexpr CopyTest kToVram[] = {
    {"copy32", copy32, nullptr},
    {"copy64", copy64, nullptr},
    {"copy64f", copy64f, nullptr},
    {"copy64x2", copy64x2, nullptr},
    {"copy64fx2", copy64fx2, nullptr},
    {"copy64fx2PF", copy64fx2PF, nullptr},
    {"copy64fx4PF", copy64fx4PF, nullptr},
    {"useMemcpy", useMemcpy, nullptr},
    {"useExecCopyMem", useExecCopyMem, nullptr},
    {"copyToVRAM", copyToVRAM, "CopyToVRAM_MiB_s"},
};

constexpr CopyTest kFromVram[] = {
    {"copy32", copy32, nullptr},
    {"copy64", copy64, nullptr},
    {"copy64f", copy64f, nullptr},
    {"useMemcpy", useMemcpy, nullptr},
    {"useExecCopyMem", useExecCopyMem, nullptr},
    {"copyFromVRAM", copyFromVRAM, "CopyFromVRAM_MiB_s"},
};

}  // namespace

std::span<const SizeTest> sizeTests() {
  return kSizeTests;
}

std::span<const CopyTest> copyTests(CopyDirection direction) {
  if (direction == CopyDirection::RamToVram) return kToVram;
  return kFromVram;
}

const char* copyProgress(CopyDirection direction) {
  return direction == CopyDirection::RamToVram
             ? "Running RAM to VRAM {name} test (test {test} of {count}). Please be patient..."
             : "Running VRAM to RAM {name} test (test {test} of {count}). Please be patient...";
}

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
