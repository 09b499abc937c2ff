// The drawing tests' failure paths: no bitmap, no compositing, no room to move, a window
// too small for the random sizes; each writes its message and stores nothing (the random
// test with failing composites still reports), and never divides by zero or loops forever.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/composite_tests.h"
#include "bench/pixel_array_tests.h"
#include "bench/random_test.h"
#include "bench/rect_tests.h"
#include "model/text_error.h"
#include "tests/bench/draw_support.h"

namespace keelson::testing {
namespace {

// Drives the size tests, the random test and its parts on a DrawHarness whose display can refuse
// compositing or bitmap allocation, or with sizes that leave no room. The harness keeps the
// console text, the transcript, the stored fields and the recorded draw calls, and the checks read
// those back. The later tests go below that level and call randomSizeRange, RandomTestConductor
// and RTOKeelson directly, checking random choices by seeding std::rand again with the same value.
const std::string kAllocFailed = "Could not allocate bitmap. Test failed.\n";
const std::string kNoCompositing = "Compositing is not supported by this graphics card.\n";

// A new harness per name keeps the text and call counts of the two runs apart.
TEST(DrawFailures, CompositingUnsupportedGivesTheMessageForEverySizeAndNoFields) {
  for (const char* name : {"Composite", "CompositeSrcMask"}) {
    DrawHarness harness;
    harness.display.failComposite = true;
    for (const uint32_t size : {16u, 32u, 64u}) harness.runSizeTest(name, size, size, 1, 3);
    EXPECT_EQ(harness.console.str(), kNoCompositing + kNoCompositing + kNoCompositing);
    EXPECT_EQ(harness.transcript.str(), harness.console.str());
    EXPECT_TRUE(harness.fields().empty());
    // One failing call per size ends it; every bitmap is freed.
    EXPECT_EQ(harness.display.callsOf(CallKind::Composite).size(), 3u);
    EXPECT_EQ(harness.display.freed, harness.display.allocated);
  }
}

TEST(DrawFailures, RandomTestReportsWithoutCompositingPixels) {
  DrawHarness harness;
  harness.display.failComposite = true;
  std::vector<uint8_t> buffer(PIXEL_TRANSFER_BYTES);
  runRandomTest(harness.counted(1), buffer.data(), 16, 64, 1);
  const auto fields = harness.fields();
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].first, "Random_Ops_s");
  EXPECT_EQ(fields[1].first, "Random_MP_s");
  EXPECT_EQ(harness.console.str().find("Compositing"), std::string::npos);
  EXPECT_EQ(harness.console.str().find("Could not"), std::string::npos);

  // The pixels are those of the other operations only.
  uint64_t pixels = 0;
  // operations counts refused composites too, while pixels leaves them out, so a failed composite
  // still adds to Random_Ops_s but not to Random_MP_s.
  size_t operations = 0;
  const std::vector<DrawCall>& calls = harness.display.calls;
  // The first kRandomPreparationCalls entries prepare the bitmaps and are not operations.
  for (size_t i = kRandomPreparationCalls; i < calls.size(); ++i) {
    ++operations;
    const DrawCall& call = calls[i];
    if (call.kind == CallKind::Composite) continue;
    // A recorded fill has corners but no width, and its x1 is x0 plus the size, so the side comes
    // from the difference.
    const uint64_t side = call.kind == CallKind::Fill ? call.x1 - call.x0 : call.width;
    pixels += side * side;
  }
  EXPECT_EQ(operations, 80000u);
  // Both rates are over the same elapsed time, so it cancels out: the quotient is the mean pixels
  // per operation divided by 1048576. The small tolerance allows for the fields being rounded
  // text.
  const double ratio = std::stod(fields[1].second) / std::stod(fields[0].second);
  const double expected = static_cast<double>(pixels) / 80000.0 / 1048576.0;
  EXPECT_NEAR(ratio, expected, expected * 2e-5);
}

struct AllocCase {
  const char* name;
  int allocationsLeft;  // allocBitMap successes allowed
  bool failAlpha;
};

class AllocationFailure : public ::testing::TestWithParam<AllocCase> {};

// The source case ends with four messages. The mask case ends with two, since only
// CompositeSrcMask and the random test ask for an alpha bitmap; the other two size tests would run
// normally there and are left out.
TEST_P(AllocationFailure, MessageNoRowNoFieldsNothingLeaked) {
  const AllocCase c = GetParam();
  DrawHarness harness;
  harness.display.allocationsLeft = c.allocationsLeft;
  harness.display.failAlphaAlloc = c.failAlpha;
  std::vector<uint8_t> buffer(PIXEL_TRANSFER_BYTES);
  std::string expected;
  if (!c.failAlpha) {
    harness.runSizeTest("BltBitMap", 16, 16, 1, 1);
    harness.runSizeTest("Composite", 16, 16, 1, 1);
    expected += kAllocFailed + kAllocFailed;
  }
  harness.runSizeTest("CompositeSrcMask", 16, 16, 1, 1);
  runRandomTest(harness.counted(1), buffer.data(), 16, 64, 1);
  expected += kAllocFailed + kAllocFailed;
  EXPECT_EQ(harness.console.str(), expected);
  EXPECT_EQ(harness.transcript.str(), expected);
  EXPECT_TRUE(harness.fields().empty());
  EXPECT_TRUE(harness.display.calls.empty());                   // nothing drawn, nothing timed
  EXPECT_EQ(harness.display.freed, harness.display.allocated);  // the source is freed
}

INSTANTIATE_TEST_SUITE_P(Bitmaps, AllocationFailure,
                         ::testing::Values(AllocCase{"Source", 0, false},
                                           AllocCase{"Mask", -1, true}),
                         [](const ::testing::TestParamInfo<AllocCase>& testParam) {
                           return std::string(testParam.param.name);
                         });

TEST(DrawFailures, OverlappedBlitWithoutRoomOnEitherAxisIsSkipped) {
  DrawHarness harness;
  // 640 wide fills the window's width, 460 its height; size 2 can step off neither border.
  for (const uint32_t size : {640u, 2u, 1u}) {
    harness.runSizeTest("OverlappedBltBitMap", size, size, 1, 1);
  }
  const std::string line = "No room to move the rectangle in the window. Test skipped.\n";
  EXPECT_EQ(harness.console.str(), line + line + line);
  EXPECT_TRUE(harness.fields().empty());
  EXPECT_TRUE(harness.display.calls.empty());
}

TEST(DrawFailures, SizesFillingAWindowAxisStillRunAtPositionZero) {
  // 640 fills the width (range −1), 459 leaves a range of 0 on the height.
  struct Size {
    uint32_t w, h;
  };
  const Size sizes[] = {{640, 16}, {16, 459}};
  for (const auto& size : sizes) {
    DrawHarness harness;
    harness.runSizeTest("FillRect", size.w, size.h, 1, 1);
    harness.runSizeTest("BltBitMap", size.w, size.h, 1, 1);
    harness.runSizeTest("Composite", size.w, size.h, 1, 1);
    EXPECT_EQ(harness.fields().size(), 6u);
    for (const DrawCall& call : harness.display.calls) {
      // Fills into the source bitmap use that bitmap's own coordinates and say nothing about
      // window positions.
      if (call.kind == CallKind::Fill && call.fillTarget != harness.screenBitMap()) continue;
      const int32_t x = call.kind == CallKind::Fill ? call.x0 : call.x1;
      // Fills are relative to the window, while blits and composites address the screen bitmap, so
      // the bar height is taken off them.
      const int32_t y = call.kind == CallKind::Fill ? call.y0 : call.y1 - harness.barHeight();
      if (size.w == 640) {
        ASSERT_EQ(x, 0);
      }
      if (size.h == 459) {
        ASSERT_EQ(y, 0);
      }
    }
  }
}

// The overlapped random operation on sizes with no room on an axis, or too small to step:
// it ends, moves where it can, and draws inside the window.
TEST(DrawFailures, RandomOverlappedBlitNeverDividesByZeroOrHangs) {
  DrawHarness harness;
  // Calling doOp directly skips the size draw of doRandomOp, so the test can pass sizes that the
  // random test itself would not choose.
  RTOOverlappedBltRect operation(1, 640, harness.screen(), harness.window());
  // The range here is window minus size, without the extra 1 of the size tests: a height of 460
  // leaves 0 and cannot move. Size 2 does move, because a step below 0 wraps as an unsigned value
  // and ends at the far border.
  const struct {
    uint32_t w, h;
    bool movesX, movesY;
  } cases[] = {{640, 16, false, true}, {16, 460, true, false}, {640, 460, false, false},
               {1, 1, false, false},   {2, 2, true, true},     {700, 500, false, false}};
  for (const auto& c : cases) {
    for (int i = 0; i < 200; ++i) {
      harness.display.calls.clear();
      operation.doOp(c.w, c.h);
      ASSERT_EQ(harness.display.calls.size(), 1u);
      const DrawCall& call = harness.display.calls[0];
      // This checks both directions: an axis with room must move on each of the 200 calls, and one
      // without must stay put.
      ASSERT_EQ(call.x0 != call.x1, c.movesX) << c.w << "x" << c.h;
      ASSERT_EQ(call.y0 != call.y1, c.movesY) << c.w << "x" << c.h;
      if (c.w <= 640) {
        ASSERT_LE(call.x1 + static_cast<int32_t>(c.w), 640);
      }
      if (c.h <= 460) {
        ASSERT_LE(call.y1 + static_cast<int32_t>(c.h), 460 + harness.barHeight());
      }
    }
  }
}

TEST(DrawFailures, RandomPositionsOfSizesFillingTheWindowAreZero) {
  DrawHarness harness;
  std::vector<uint8_t> buffer(PIXEL_TRANSFER_BYTES);
  // Declared after the harness so that the handle gives the bitmap back while the display still
  // exists; the operations below are given only a plain pointer to it.
  platform::BitMapHandle source(harness.display.allocBitMap(640, 460, harness.screenBitMap()),
                                platform::BitMapDeleter{&harness.display});
  RTOFillRect fill(1, 1, harness.screen(), harness.window());
  RTOBltRect blit(1, 1, harness.screen(), harness.window(), source.get());
  RTOComposite composite(1, 1, harness.screen(), harness.window(), source.get());
  RTOWritePixelArray write(1, 1, harness.screen(), harness.window(), buffer.data());
  for (RTOKeelson* op : std::initializer_list<RTOKeelson*>{&fill, &blit, &composite, &write}) {
    op->doOp(640, 460);
    op->doOp(700, 700);
  }
  for (const DrawCall& call : harness.display.calls) {
    if (call.kind == CallKind::Fill) {
      EXPECT_EQ(call.x0, 0);
      EXPECT_EQ(call.y0, 0);
    } else {
      EXPECT_EQ(call.x1, 0);
      EXPECT_EQ(call.y1, call.kind == CallKind::WritePixels ? 0 : harness.barHeight());
    }
  }
  // The count takes the requested size, not the visible part: 294400 + 490000 = 784400.
  EXPECT_EQ(fill.getPixelCount(), 640u * 460u + 700u * 700u);
}

struct RangeCase {
  uint32_t minSize, maxSize, width, height;
  bool ok;
  uint32_t lo, hi;
};

class RandomSizes : public ::testing::TestWithParam<RangeCase> {};

TEST_P(RandomSizes, RangeStaysInsideTheWindow) {
  const RangeCase c = GetParam();
  RandomSizeRange range;
  ASSERT_EQ(randomSizeRange(c.minSize, c.maxSize, c.width, c.height, &range), c.ok);
  if (!c.ok) return;
  EXPECT_EQ(range.minSize, c.lo);
  EXPECT_EQ(range.maxSize, c.hi);
}

// The largest size allowed is one less than the shorter window side, so that window minus size
// stays above 0: a side of 6 gives 5, 17 just admits 16, and 1 leaves nothing. A largest size
// below the smallest replaces it, so 16 and 8 become 8 and 8, and a smallest of 0 is raised to 1.
INSTANTIATE_TEST_SUITE_P(
    Windows, RandomSizes,
    ::testing::Values(RangeCase{16, 1024, 1920, 1060, true, 16, 1024},
                      RangeCase{16, 256, 640, 460, true, 16, 256},
                      RangeCase{16, 16, 17, 17, true, 16, 16},
                      RangeCase{16, 8, 640, 16, true, 8, 8},  // a window dimension of 16
                      RangeCase{16, 8, 6, 300, true, 5, 5},   // smaller than the largest size
                      RangeCase{0, 8, 640, 460, true, 1, 8},
                      RangeCase{16, 8, 1, 300, false, 0, 0},  // nothing fits
                      RangeCase{16, 8, 300, 0, false, 0, 0}));

TEST(DrawFailures, RandomTestOnAWindowTooSmallForAnySizeIsSkipped) {
  // No screen mode has such a window; the range check keeps the test from drawing.
  RandomSizeRange range;
  EXPECT_FALSE(randomSizeRange(16, 8, 1, 1, &range));
}

// --- the conductor and the operation base ------------------------------------------------

class CountingOperation : public RandomTestOperation {
 public:
  void init() override { ++inits; }
  void doRandomOp() override { ++ops; }
  void resetStats() override { ++resets; }
  int inits = 0, ops = 0, resets = 0;
};

TEST(RandomTestConductor, EntriesWeightsAndPicks) {
  RandomTestConductor conductor;
  auto a = std::make_shared<CountingOperation>();
  auto b = std::make_shared<CountingOperation>();
  conductor.addOperation(a, 1);
  conductor.addOperation(b, 3);
  // A null operation and a weight of 0 add no entry, so the total stays 1 + 3 = 4: index 0 is a,
  // and 1 to 3 are b.
  conductor.addOperation(nullptr, 5);
  conductor.addOperation(a, 0);
  ASSERT_EQ(conductor.getNumOperations(), 4);
  EXPECT_EQ(conductor.getOperation(0), a);
  EXPECT_EQ(conductor.getOperation(3), b);
  EXPECT_EQ(a.use_count(), 2);  // shared by the list

  conductor.initOperations();
  EXPECT_EQ(a->inits, 1);
  EXPECT_EQ(b->inits, 3);  // once per entry

  std::srand(8);
  conductor.runRandomOperations(1000);
  // Seeding again gives the same sequence, and CountingOperation draws nothing itself, so draw i
  // is the pick of operation i, with remainder 0 standing for a.
  std::srand(8);
  int expectA = 0;
  for (int i = 0; i < 1000; ++i) expectA += (std::rand() % 4) == 0;
  EXPECT_EQ(a->ops, expectA);
  EXPECT_EQ(b->ops, 1000 - expectA);
  conductor.runRandomOperations(0);
  EXPECT_EQ(a->ops + b->ops, 1000);

  for (const int32_t index : {-1, 4, 1000}) {
    try {
      conductor.getOperation(index);
      ADD_FAILURE() << index;
    } catch (const TextError& e) {
      EXPECT_STREQ(e.what(), "ERROR: Invalid index passed to getOperation");
    }
  }
}

TEST(RandomTestConductor, EmptyListRunsNothing) {
  // With no entries the pick would be a remainder by 0, so the run must end without making one.
  RandomTestConductor conductor;
  conductor.initOperations();
  conductor.runRandomOperations(100);
  EXPECT_EQ(conductor.getNumOperations(), 0);
  RTODummy dummy;
  dummy.init();
  dummy.doRandomOp();
  dummy.resetStats();
}

class SizeRecorder : public RTOKeelson {
 public:
  SizeRecorder(uint32_t smallest, uint32_t largest) : RTOKeelson(smallest, largest) {}
  void doOp(uint32_t width, uint32_t height) override {
    sizes.push_back(width);
    EXPECT_EQ(width, height);
    pixelCount += width * height;
  }
  void resetStats() override {
    ++resets;
    // The base clears pixelCount, so the override has to pass the call on.
    RTOKeelson::resetStats();
  }
  std::vector<uint32_t> sizes;
  int resets = 0;
};

TEST(RTOKeelson, SizeDrawCountAndReset) {
  SizeRecorder op(16, 256);
  op.init();
  EXPECT_EQ(op.resets, 1);  // init goes through the overridden reset
  std::srand(4);
  for (int i = 0; i < 5000; ++i) op.doRandomOp();
  std::srand(4);
  uint64_t pixels = 0;
  bool sawMin = false, sawMax = false, sawOdd = false;
  for (int i = 0; i < 5000; ++i) {
    const uint32_t size = 16 + static_cast<uint32_t>(std::rand()) % 241;
    ASSERT_EQ(op.sizes[i], size);
    pixels += size * size;
    sawMin |= size == 16;
    sawMax |= size == 256;
    sawOdd |= size % 2 == 1;
  }
  EXPECT_TRUE(sawMin && sawMax && sawOdd);
  EXPECT_EQ(op.getPixelCount(), pixels);
  op.resetStats();
  EXPECT_EQ(op.getPixelCount(), 0u);

  // On its own the operation keeps its smallest size, whereas randomSizeRange lowers both ends to
  // the largest.
  SizeRecorder inverted(16, 8);  // the largest below the smallest: the smallest only
  for (int i = 0; i < 100; ++i) inverted.doRandomOp();
  for (const uint32_t size : inverted.sizes) ASSERT_EQ(size, 16u);
  // The number of sizes, 0xFFFFFFFF - 0 + 1, wraps to 0 in 32 bits.
  SizeRecorder full(0, 0xFFFFFFFFu);  // the whole range: no remainder by zero
  full.doRandomOp();
  EXPECT_EQ(full.sizes.size(), 1u);
}

}  // namespace
}  // namespace keelson::testing
