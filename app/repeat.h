// The run's series of tests: their layout in the report (the group headers and the tests in
// catalogue order), a single pass, and a repeated run: the whole series pass after pass, each
// pass in a freshly shuffled order, the median of every figure where a single run prints and
// stores it, and after the last group one block with every figure's samples and spread.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/plan.h"
#include "bench/catalogue.h"
#include "bench/copy_routines.h"
#include "bench/copy_tests.h"
#include "bench/test_context.h"

namespace keelson {

// --repeat auto: this many passes, then one more while any figure's spread is over
// kSettledSpreadPercent, up to kAutoMostPasses.
inline constexpr int kAutoFirstPasses = 5;
inline constexpr int kAutoMostPasses = 20;
inline constexpr double kSettledSpreadPercent = 2.5;
// A figure whose spread is over this is marked unstable.
inline constexpr double kUnstableSpreadPercent = 5.0;

// One test of the run, as the report lays it out.
struct RunTest {
  // CopyWithoutLock: a copy test of a block whose screen cannot be locked: announced only.
  enum class Kind { Copy, CopyWithoutLock, WritePixels, ReadPixels, Size, Random };
  Kind kind = Kind::Copy;
  CopyDirection direction = CopyDirection::RamToVram;
  const CopyTest* copy = nullptr;  // Copy
  const SizeTest* size = nullptr;  // Size
  uint32_t edge = 0;               // Size: the square's edge
};

// What the tests of a run share besides the context: the plan, the transfer buffer and the
// copy tests' inputs.
struct SeriesInputs {
  uint32_t groups = AllTests;
  TestPlan plan;
  CopyTestInputs copy;  // copy.testNumber is not used
  uint8_t* buffer = nullptr;
};

// The inputs of a run on `context`'s window: the copies start at the window's first row,
// `bytesPerRow` × the title bar's height into the screen.
SeriesInputs seriesInputs(const TestContext& context, uint32_t groups, const TestPlan& plan,
                          const CopyBufferPlan& copyPlan, uint32_t bytesPerRow, uint8_t* buffer);

// Writes the report's layout of the enabled groups to context.output (the table titles and
// headers, the copy blocks' header lines, the empty lines) and calls `each` for every test in
// catalogue order at the place its line or row goes.
void walkSeries(TestContext& context, const SeriesInputs& inputs,
                const std::function<void(const RunTest&)>& each);

// Runs one test as test `number` of context.testCount with `context` as it is: its line or
// row and its fields go where the context sends them.
void runOneTest(const RunTest& test, TestContext& context, const SeriesInputs& inputs,
                int32_t number);

// The block's name of a test's figure: the results' group key and the figure's name
// ("CopyToVRAM/copy32", "PixelArrays/WritePixelArray", "FillRect/16x16", "Random/Random").
std::string figureKey(const RunTest& test);

// A repeated run of the enabled groups: `repeat` passes (or auto), each in an order drawn
// from `order`, then the report in catalogue order with every figure's median (its fields
// stored with the medians) and the block. `machine` is the machine's state for the block
// (describeMachineState).
void runRepeatedSeries(TestContext& context, const SeriesInputs& inputs, const RepeatPlan& repeat,
                       std::mt19937& order, const std::string& machine);

}  // namespace keelson
