// What the drawing tests leave on the memory display: each operation did what it says.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bench/composite_tests.h"
#include "bench/pixel_array_tests.h"
#include "bench/rect_tests.h"
#include "tests/bench/draw_support.h"

namespace keelson::testing {
namespace {

// Runs the drawing tests on a DrawHarness's memory display and checks the pixels they leave:
// fills, blits and pixel transfers are read back with copyRect or found in the caller's buffer.
// Overlapped blits and composites draw over earlier results, so the display compares those as they
// happen, for as many calls as a countdown allows. kRgb keeps the low 24 bits, so the top byte
// takes no part in the colour comparisons.
constexpr uint32_t kRgb = 0xFFFFFF;

TEST(DrawPixels, FillRectCoversSizePlusOneOnEachAxis) {
  for (const uint32_t size : {16u, 64u}) {
    DrawHarness harness;
    harness.runSizeTest("FillRect", size, size, 1, 1);
    const DrawCall last = harness.display.callsOf(CallKind::Fill).back();
    // The last of 10000 fills has index 9999, giving 0x271197FF. The step is odd, so the low 24
    // bits also differ from fill to fill.
    const uint32_t colour = 9999u * 0x10011u;
    ASSERT_EQ(last.colour, colour);
    // Every fill has its own colour, so the last one shows in exactly its own area.
    const int32_t bar = harness.barHeight();
    const PixelRect screen = harness.display.copyRect(harness.screenBitMap(), 0, 0, 640, 480);
    int count = 0;
    int32_t minX = 640, minY = 480, maxX = -1, maxY = -1;
    for (int32_t y = 0; y < 480; ++y) {
      for (int32_t x = 0; x < 640; ++x) {
        if ((screen.pixel32(x, y) & kRgb) != (colour & kRgb)) continue;
        ++count;
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
      }
    }
    // Both corners are inside the fill, so size 16 covers 17 * 17 = 289 pixels.
    EXPECT_EQ(count, static_cast<int>((size + 1) * (size + 1))) << size;
    EXPECT_EQ(minX, last.x0);
    EXPECT_EQ(maxX, last.x0 + static_cast<int32_t>(size));
    // The fill is relative to the window, but the copy starts at the top of the screen.
    EXPECT_EQ(minY, bar + last.y0);
    EXPECT_EQ(maxY, bar + last.y0 + static_cast<int32_t>(size));
  }
}

TEST(DrawPixels, BlitLandsTheSourceAtItsPosition) {
  DrawHarness harness;
  const uint32_t w = 48, h = 32;
  harness.runSizeTest("BltBitMap", w, h, 1, 1);
  // The test has freed its source bitmap by now, so the pixels come from the copy kept by the
  // display.
  const PixelRect& source = harness.display.firstBlitSource;
  ASSERT_EQ(source.bytes.size(), w * h * 4u);
  // The source is written whole, then holds the 100 rectangles; the last one's colour is at
  // its corner.
  const std::vector<DrawCall> fills = harness.display.callsOf(CallKind::Fill);
  ASSERT_EQ(fills.size(), 101u);
  EXPECT_EQ(fills.front().x1 - fills.front().x0, static_cast<int32_t>(w) - 1);
  EXPECT_EQ(fills.front().y1 - fills.front().y0, static_cast<int32_t>(h) - 1);
  EXPECT_EQ(source.pixel32(fills.back().x0, fills.back().y0) & kRgb, 0x630693u & kRgb);

  // Only the last blit is sure not to be covered by a later one.
  const DrawCall last = harness.display.callsOf(CallKind::Blit).back();
  const PixelRect landed = harness.display.copyRect(
      harness.screenBitMap(), last.x1, last.y1, static_cast<int32_t>(w), static_cast<int32_t>(h));
  EXPECT_EQ(landed.bytes, source.bytes);
  EXPECT_GE(last.y1, harness.barHeight());  // drawn below the title bar
}

TEST(DrawPixels, OverlappedBlitKeepsTheMovedContentIntact) {
  for (const uint32_t size : {16u, 128u}) {
    DrawHarness harness;
    // On a plain background a copy made in the wrong direction would leave no trace.
    paintPattern(harness.display.inner(), harness.screenBitMap());
    harness.display.overlapChecksLeft = 3000;
    harness.runSizeTest("OverlappedBltBitMap", size, size, 1, 1);
    // Without this, a run that compared nothing would also report 0 mismatches.
    EXPECT_EQ(harness.display.overlapChecked, 3000);
    EXPECT_EQ(harness.display.overlapMismatches, 0) << size;
  }
}

class CompositePixels : public ::testing::TestWithParam<bool> {};

TEST_P(CompositePixels, DestinationFollowsTheOverFormula) {
  const bool withMask = GetParam();
  DrawHarness harness;
  paintPattern(harness.display.inner(), harness.screenBitMap());
  harness.display.compositeChecksLeft = 40;
  if (withMask) {
    harness.runSizeTest("CompositeSrcMask", 64, 64, 1, 1);
  } else {
    harness.runSizeTest("Composite", 64, 64, 1, 1);
  }
  EXPECT_EQ(harness.display.compositeChecked, 40);
  EXPECT_EQ(harness.display.compositeMismatches, 0);
  // Guards against composites that pass the comparison without altering a pixel.
  EXPECT_GT(harness.display.compositeChanged, 0);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutMask, CompositePixels, ::testing::Bool());

TEST(DrawPixels, WritePixelArrayPutsTheBufferOnTheWindow) {
  DrawHarness harness;
  std::vector<uint8_t> buffer(PIXEL_TRANSFER_BYTES);
  // i * 7 repeats every 256 bytes, and a row of 640 * 4 = 2560 bytes is ten such periods, so
  // without the second term all rows would be alike and a misplaced row could go unseen.
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 7 + i / 4096);
  runWritePixelArrayTest(harness.counted(1), buffer.data(), PIXEL_TRANSFER_BYTES, 1);
  const PixelRect window =
      harness.display.copyRect(harness.screenBitMap(), 0, harness.barHeight(), 640, 460);
  ASSERT_EQ(window.bytes.size(), 640u * 460u * 4u);
  EXPECT_EQ(std::memcmp(window.bytes.data(), buffer.data(), window.bytes.size()), 0);
}

TEST(DrawPixels, ReadPixelArrayCopiesTheWindowIntoTheBuffer) {
  DrawHarness harness;
  paintPattern(harness.display.inner(), harness.screenBitMap());
  std::vector<uint8_t> buffer(PIXEL_TRANSFER_BYTES, 0);
  runReadPixelArrayTest(harness.counted(1), buffer.data(), PIXEL_TRANSFER_BYTES, 1);
  const PixelRect window =
      harness.display.copyRect(harness.screenBitMap(), 0, harness.barHeight(), 640, 460);
  EXPECT_EQ(std::memcmp(window.bytes.data(), buffer.data(), window.bytes.size()), 0);
  // Every call reads the frame to the start of the buffer: the rest is untouched.
  EXPECT_EQ(buffer[window.bytes.size()], 0);
}

}  // namespace
}  // namespace keelson::testing
