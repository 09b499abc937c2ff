// The positions, sizes and colours each drawing test draws, in the order it draws them: the
// calls recorded on the memory display are compared with a reference that replays the same
// generator sequence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "bench/composite_tests.h"
#include "bench/pixel_array_tests.h"
#include "bench/random_test.h"
#include "bench/rect_tests.h"
#include "tests/bench/draw_support.h"

namespace keelson::testing {
namespace {

// 640 × 480 screen, 20-row bar: a 640 × 460 window.
constexpr int32_t kW = 640;
constexpr int32_t kH = 460;

uint32_t nextRand() {
  return static_cast<uint32_t>(std::rand());
}

int32_t refPosition(int32_t range) {
  // The draw is made even when the range leaves no choice, so an axis without room still uses up
  // one number and later positions stay in step. A range of 623 gives 0 to 622.
  const int32_t value = std::rand();
  return range > 0 ? value % range : 0;
}

struct Rect {
  int32_t x0, y0, x1, y1;
  uint32_t colour;
};

// The 100 source rectangles of a w × h bitmap, as the generator gives them.
std::vector<Rect> refRandomRects(uint32_t w, uint32_t h, uint32_t step) {
  std::vector<Rect> rects;
  for (uint32_t i = 0; i < 100; ++i) {
    // The two extents are drawn before the two origins, and changing that order would shift the
    // whole sequence. For w = 32, ex is 1 to 16 and minX is at most 31 - ex, so the right edge
    // never passes 31. A side of 1 would make w - ex zero, so both sides must be at least 2.
    const uint32_t ex = (nextRand() % w) / 2 + 1;
    const uint32_t ey = (nextRand() % h) / 2 + 1;
    const uint32_t minX = nextRand() % (w - ex);
    const uint32_t minY = nextRand() % (h - ey);
    rects.push_back({static_cast<int32_t>(minX), static_cast<int32_t>(minY),
                     static_cast<int32_t>(minX + ex), static_cast<int32_t>(minY + ey), i * step});
  }
  return rects;
}

// first skips the fills that come before the rectangles, such as the one that writes the bitmap
// whole. A failed ASSERT leaves only this function, so the calling test goes on.
void expectFills(const std::vector<DrawCall>& fills, size_t first, const std::vector<Rect>& rects,
                 const platform::BitMap* target) {
  ASSERT_GE(fills.size(), first + rects.size());
  for (size_t i = 0; i < rects.size(); ++i) {
    const DrawCall& call = fills[first + i];
    ASSERT_EQ(call.fillTarget, target) << i;
    ASSERT_EQ(call.x0, rects[i].x0) << i;
    ASSERT_EQ(call.y0, rects[i].y0) << i;
    ASSERT_EQ(call.x1, rects[i].x1) << i;
    ASSERT_EQ(call.y1, rects[i].y1) << i;
    ASSERT_EQ(call.colour, rects[i].colour) << i;
    // Inside the bitmap.
    ASSERT_GE(call.x0, 0);
    ASSERT_GE(call.y0, 0);
  }
}

struct SizeCase {
  uint32_t w, h;
};

class FillRectPositions : public ::testing::TestWithParam<SizeCase> {};

TEST_P(FillRectPositions, XThenYThenInclusiveCornersAndColourSteps) {
  const auto [w, h] = GetParam();
  DrawHarness harness;
  // The seed is set before the run and again before the replay, so both see the same numbers; an
  // extra or missing draw in the benchmark shows up as a wrong position.
  std::srand(11);
  harness.runSizeTest("FillRect", w, h, 3, 9);
  const std::vector<DrawCall> fills = harness.display.callsOf(CallKind::Fill);
  ASSERT_EQ(fills.size(), 10000u);
  std::srand(11);
  // For width 16 the range is 623, so x is at most 622 and the inclusive right edge at most 638,
  // inside the window's last column, 639.
  const int32_t rangeX = kW - 1 - static_cast<int32_t>(w);
  const int32_t rangeY = kH - 1 - static_cast<int32_t>(h);
  for (uint32_t i = 0; i < 10000; ++i) {
    const int32_t x = refPosition(rangeX);
    const int32_t y = refPosition(rangeY);
    ASSERT_EQ(fills[i].rastPort, &harness.window()->rastPort);
    ASSERT_EQ(fills[i].x0, x) << i;
    ASSERT_EQ(fills[i].y0, y) << i;
    ASSERT_EQ(fills[i].x1, x + static_cast<int32_t>(w)) << i;
    ASSERT_EQ(fills[i].y1, y + static_cast<int32_t>(h)) << i;
    ASSERT_EQ(fills[i].colour, i * 0x10011u) << i;
  }
  EXPECT_EQ(fills[2].colour, 0x20022u);
  // The generator has moved on by exactly two draws per rectangle.
  const int next = std::rand();
  std::srand(11);
  for (int i = 0; i < 20000; ++i) std::rand();
  EXPECT_EQ(next, std::rand());
}

// 16: room on both axes; 640 fills the width (range −1) and 639 leaves range 0: every x is 0.
INSTANTIATE_TEST_SUITE_P(Sizes, FillRectPositions,
                         ::testing::Values(SizeCase{16, 16}, SizeCase{640, 16}, SizeCase{639, 64},
                                           SizeCase{256, 256}));

TEST(FillRectPositions, WholeWidthPutsEveryRectangleAtTheLeftEdge) {
  DrawHarness harness;
  harness.runSizeTest("FillRect", 640, 16, 1, 1);
  for (const DrawCall& call : harness.display.callsOf(CallKind::Fill)) ASSERT_EQ(call.x0, 0);
}

TEST(BltBitMapPositions, SourceFillThenBlitsAtBarOffsetPositions) {
  DrawHarness harness;
  // The sides are unequal, so a swap of width and height would be noticed.
  const uint32_t w = 32, h = 48;
  std::srand(5);
  harness.runSizeTest("BltBitMap", w, h, 1, 2);

  // The source is written whole first, then gets its rectangles.
  const std::vector<DrawCall> fills = harness.display.callsOf(CallKind::Fill);
  const std::vector<DrawCall> blits = harness.display.callsOf(CallKind::Blit);
  ASSERT_EQ(fills.size(), 101u);
  ASSERT_EQ(blits.size(), 10000u);
  // The benchmark owns its source bitmap, so the test learns its address from the first fill.
  const platform::BitMap* source = fills[0].fillTarget;
  ASSERT_NE(source, harness.screenBitMap());
  EXPECT_EQ(fills[1].fillTarget, source);

  std::srand(5);
  // The fill that writes the whole bitmap uses no random numbers, so the rectangles start at the
  // first draw after seeding, and the blit positions follow directly after their 400 draws.
  const std::vector<Rect> rects = refRandomRects(w, h, 0x10011);
  expectFills(fills, 1, rects, source);
  EXPECT_EQ(rects[99].colour, 0x630693u);
  for (const Rect& r : rects) {
    EXPECT_LE(r.x1, static_cast<int32_t>(w) - 1);
    EXPECT_LE(r.y1, static_cast<int32_t>(h) - 1);
  }
  const int32_t bar = harness.barHeight();
  for (size_t i = 0; i < blits.size(); ++i) {
    const int32_t x = refPosition(kW - 1 - static_cast<int32_t>(w));
    // Blits address the screen bitmap, so the bar is added after the draw and does not affect the
    // range.
    const int32_t y = bar + refPosition(kH - 1 - static_cast<int32_t>(h));
    ASSERT_EQ(blits[i].source, source);
    ASSERT_EQ(blits[i].destination, harness.screenBitMap());
    ASSERT_EQ(blits[i].x0, 0);
    ASSERT_EQ(blits[i].y0, 0);
    ASSERT_EQ(blits[i].x1, x) << i;
    ASSERT_EQ(blits[i].y1, y) << i;
    ASSERT_EQ(blits[i].width, static_cast<int32_t>(w));
    ASSERT_EQ(blits[i].height, static_cast<int32_t>(h));
  }
  // The source is freed (and only then is the row written).
  EXPECT_EQ(harness.display.freed, 1);
  EXPECT_EQ(harness.display.freeOrder[0], source);
}

// The overlapped blit, replayed: first source x then y, then per blit a destination pair
// drawn again until it differs from the source on every axis that can move.
struct OverlapReference {
  // The ranges are the highest positions a step may reach, or -1 when an axis has no room; moveX
  // and moveY must then be false to keep that axis out of the loop.
  int32_t w, h, rangeX, rangeY, bar;
  bool moveX, moveY;
  int retries = 0;

  // Draws from std::rand as it goes, so the caller must first set the benchmark's seed and make no
  // draws in between.
  std::vector<DrawCall> replay(int operations) {
    std::vector<DrawCall> calls;
    int32_t srcX = refPosition(rangeX);
    int32_t srcY = refPosition(rangeY);
    for (int i = 0; i < operations; ++i) {
      int32_t dstX = srcX, dstY = srcY;
      bool first = true;
      // If one movable axis lands on its source, the other is drawn again as well, so each retry
      // uses up another number per movable axis.
      do {
        if (!first) ++retries;
        first = false;
        if (moveX) {
          // The offset runs from 1 - w to w - 2, so the two rectangles overlap. With w = 16 and
          // srcX = 100, the remainder by 30 gives 0 to 29 and the destination is 85 to 114.
          dstX = static_cast<int32_t>(nextRand() % static_cast<uint32_t>(2 * w - 2)) + srcX + 1 - w;
          // Clamping keeps the copy in the window but can bring the destination back to the
          // source: with w = 16 and srcX = 0, remainders 0 to 15 all end at 0 and force a new
          // draw.
          dstX = dstX > rangeX ? rangeX : (dstX < 0 ? 0 : dstX);
        }
        if (moveY) {
          dstY = static_cast<int32_t>(nextRand() % static_cast<uint32_t>(2 * h - 2)) + srcY + 1 - h;
          dstY = dstY > rangeY ? rangeY : (dstY < 0 ? 0 : dstY);
        }
      } while ((moveX && dstX == srcX) || (moveY && dstY == srcY));
      DrawCall call;
      call.x0 = srcX;
      call.y0 = bar + srcY;
      call.x1 = dstX;
      call.y1 = bar + dstY;
      calls.push_back(call);
      // Each copy starts where the last one landed, so one wrong destination would upset the rest
      // of the replay.
      srcX = dstX;
      srcY = dstY;
    }
    return calls;
  }
};

class OverlappedPositions : public ::testing::TestWithParam<SizeCase> {};

TEST_P(OverlappedPositions, ReplaysRetriesAndAlwaysOverlapsAndMoves) {
  const auto [w, h] = GetParam();
  DrawHarness harness;
  std::srand(23);
  harness.runSizeTest("OverlappedBltBitMap", w, h, 4, 9);
  const std::vector<DrawCall> blits = harness.display.callsOf(CallKind::Blit);
  ASSERT_EQ(blits.size(), 20000u);

  OverlapReference ref{static_cast<int32_t>(w),
                       static_cast<int32_t>(h),
                       kW - 1 - static_cast<int32_t>(w),
                       kH - 1 - static_cast<int32_t>(h),
                       harness.barHeight(),
                       true,
                       true};
  std::srand(23);
  const std::vector<DrawCall> expected = ref.replay(20000);
  EXPECT_GT(ref.retries, 0);  // the border cases make some destinations be drawn again
  for (size_t i = 0; i < blits.size(); ++i) {
    const DrawCall& call = blits[i];
    ASSERT_EQ(call.source, harness.screenBitMap());
    ASSERT_EQ(call.destination, harness.screenBitMap());
    ASSERT_EQ(call.x0, expected[i].x0) << i;
    ASSERT_EQ(call.y0, expected[i].y0) << i;
    ASSERT_EQ(call.x1, expected[i].x1) << i;
    ASSERT_EQ(call.y1, expected[i].y1) << i;
    ASSERT_EQ(call.width, static_cast<int32_t>(w));
    ASSERT_EQ(call.height, static_cast<int32_t>(h));
    // Moves on both axes, by less than the size, and stays in the window.
    const int32_t dx = call.x1 - call.x0;
    const int32_t dy = call.y1 - call.y0;
    ASSERT_NE(dx, 0);
    ASSERT_NE(dy, 0);
    // The limits are uneven because the offset has an even number of values: for size 16 it runs
    // from -15 to 14.
    ASSERT_GE(dx, -(static_cast<int32_t>(w) - 1));
    ASSERT_LE(dx, static_cast<int32_t>(w) - 2);
    ASSERT_GE(dy, -(static_cast<int32_t>(h) - 1));
    ASSERT_LE(dy, static_cast<int32_t>(h) - 2);
    ASSERT_GE(call.x1, 0);
    ASSERT_LE(call.x1 + static_cast<int32_t>(w), kW);
    ASSERT_GE(call.y1, harness.barHeight());
    ASSERT_LE(call.y1 + static_cast<int32_t>(h), harness.barHeight() + kH);
    if (i > 0) {  // the destination is the next source
      ASSERT_EQ(call.x0, blits[i - 1].x1);
    }
  }
}

// 3 is the smallest size whose steps, -2 to 1, include a positive one and so can leave the left
// border. A width of 400 has steps longer than its range of 239, so many destinations are clamped.
INSTANTIATE_TEST_SUITE_P(Sizes, OverlappedPositions,
                         ::testing::Values(SizeCase{16, 16}, SizeCase{3, 3}, SizeCase{256, 256},
                                           SizeCase{400, 16}));

TEST(OverlappedPositions, NoVerticalRoomMovesHorizontallyOnly) {
  DrawHarness harness;
  std::srand(2);
  harness.runSizeTest("OverlappedBltBitMap", 64, 460, 1, 1);
  const std::vector<DrawCall> blits = harness.display.callsOf(CallKind::Blit);
  ASSERT_EQ(blits.size(), 20000u);
  // A height of 460 gives 460 - 1 - 460 = -1. The first vertical position still takes a draw,
  // which yields 0, but the loop draws for x alone.
  OverlapReference ref{64, 460, kW - 1 - 64, -1, harness.barHeight(), true, false};
  std::srand(2);
  const std::vector<DrawCall> expected = ref.replay(20000);
  for (size_t i = 0; i < blits.size(); ++i) {
    ASSERT_EQ(blits[i].x0, expected[i].x0) << i;
    ASSERT_EQ(blits[i].x1, expected[i].x1) << i;
    ASSERT_EQ(blits[i].y0, harness.barHeight());
    ASSERT_EQ(blits[i].y1, harness.barHeight());
    ASSERT_NE(blits[i].x0, blits[i].x1);
  }
  // The result row is still written, since room on one axis is enough for the test to run.
  EXPECT_NE(harness.console.str().find("(64, 460)\t"), std::string::npos);
}

class CompositePositions : public ::testing::TestWithParam<bool> {};

TEST_P(CompositePositions, SourceThenMaskFillThenPositionsWithTheTagValues) {
  const bool withMask = GetParam();
  DrawHarness harness;
  const uint32_t w = 64, h = 32;
  std::srand(99);
  if (withMask) {
    harness.runSizeTest("CompositeSrcMask", w, h, 1, 1);
  } else {
    harness.runSizeTest("Composite", w, h, 1, 1);
  }
  const std::vector<DrawCall> fills = harness.display.callsOf(CallKind::Fill);
  const std::vector<DrawCall> composites = harness.display.callsOf(CallKind::Composite);
  // Each bitmap is written whole first, then gets its rectangles.
  ASSERT_EQ(fills.size(), withMask ? 202u : 101u);
  ASSERT_EQ(composites.size(), 10000u);

  std::srand(99);
  const std::vector<Rect> sourceRects = refRandomRects(w, h, 0x11010011);
  const platform::BitMap* source = fills[0].fillTarget;
  expectFills(fills, 1, sourceRects, source);
  // The colour wraps at 32 bits: 16 * 0x11010011 is 0x110100110, and the leading 1 is lost.
  EXPECT_EQ(sourceRects[16].colour, 0x10100110u);
  const platform::BitMap* mask = nullptr;
  if (withMask) {
    // The mask's numbers come after the source's 400, so they must be replayed in this order, and
    // only when there is a mask.
    const std::vector<Rect> maskRects = refRandomRects(w, h, 0x11);
    // Fills 0 to 100 belong to the source: one whole fill and 100 rectangles. Fill 101 writes the
    // mask whole, and its rectangles start at 102.
    mask = fills[101].fillTarget;
    ASSERT_NE(mask, source);
    expectFills(fills, 102, maskRects, mask);
    EXPECT_EQ(maskRects[15].colour, 0xFFu);
    EXPECT_EQ(maskRects[99].colour, 0x693u);
  }
  const int32_t bar = harness.barHeight();
  for (size_t i = 0; i < composites.size(); ++i) {
    const int32_t x = refPosition(kW - 1 - static_cast<int32_t>(w));
    const int32_t y = bar + refPosition(kH - 1 - static_cast<int32_t>(h));
    const DrawCall& call = composites[i];
    ASSERT_EQ(call.source, source);
    ASSERT_EQ(call.destination, harness.screenBitMap());
    ASSERT_EQ(call.mask, mask);
    ASSERT_EQ(call.x0, 0);
    ASSERT_EQ(call.y0, 0);
    ASSERT_EQ(call.width, static_cast<int32_t>(w));
    ASSERT_EQ(call.height, static_cast<int32_t>(h));
    ASSERT_EQ(call.flags, platform::kCompositeIgnoreDestAlpha);
    ASSERT_EQ(call.x1, x) << i;
    ASSERT_EQ(call.y1, y) << i;
  }
  // Source first, then the mask.
  ASSERT_EQ(harness.display.freeOrder.size(), withMask ? 2u : 1u);
  EXPECT_EQ(harness.display.freeOrder[0], source);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutMask, CompositePositions, ::testing::Bool());

TEST(PixelArrayPositions, WholeFramesWithTheWindowsRowLength) {
  DrawHarness harness;
  std::vector<uint8_t> buffer(PIXEL_TRANSFER_BYTES);
  runWritePixelArrayTest(harness.counted(44), buffer.data(), PIXEL_TRANSFER_BYTES, 11);
  runReadPixelArrayTest(harness.counted(44), buffer.data(), PIXEL_TRANSFER_BYTES, 18);
  const std::vector<DrawCall> writes = harness.display.callsOf(CallKind::WritePixels);
  const std::vector<DrawCall> reads = harness.display.callsOf(CallKind::ReadPixels);
  // One untimed call of each, then the 14 of the window.
  ASSERT_EQ(writes.size(), 1u + 14u);
  ASSERT_EQ(reads.size(), 1u + 14u);
  for (const auto* list : {&writes, &reads}) {
    for (const DrawCall& call : *list) {
      EXPECT_EQ(call.rastPort, &harness.window()->rastPort);
      EXPECT_EQ(call.x0, 0);
      EXPECT_EQ(call.y0, 0);
      EXPECT_EQ(call.x1, 0);
      EXPECT_EQ(call.y1, 0);
      EXPECT_EQ(call.width, kW);
      EXPECT_EQ(call.height, kH);
    }
  }
  for (const platform::RenderInfo& info : harness.display.renderInfos) {
    EXPECT_EQ(info.memory, buffer.data());
    // The buffer's row length is that of the window, 2560 bytes, so the rows lie directly after
    // each other.
    EXPECT_EQ(info.bytesPerRow, 640 * 4);
    EXPECT_EQ(info.pad, 0);
    EXPECT_EQ(info.format, static_cast<platform::PixelFormat>(harness.display.bitMapAttr(
                               harness.screenBitMap(), platform::BitMapAttr::PixelFormat)));
  }
}

TEST(PixelArrayPositions, LargeWindowTakesOneCallOfWholeRows) {
  DrawHarness harness(3840, 2160, 32);
  ASSERT_EQ(windowWidth(harness.window()), 3840u);
  ASSERT_EQ(windowHeight(harness.window()), 2140u);
  std::vector<uint8_t> buffer(PIXEL_TRANSFER_BYTES);
  runWritePixelArrayTest(harness.counted(1), buffer.data(), PIXEL_TRANSFER_BYTES, 1);
  const std::vector<DrawCall> writes = harness.display.callsOf(CallKind::WritePixels);
  ASSERT_EQ(writes.size(), 1u + 1u);  // the untimed one and the timed one, alike
  for (const DrawCall& write : writes) {
    EXPECT_EQ(write.width, 3840);
    // All 2140 rows at 15360 bytes would take 32870400 bytes; the call stops at 1080 rows,
    // 16588800 bytes, because the transfer is limited to the whole rows that fit the buffer size
    // passed in.
    EXPECT_EQ(write.height, 1080);
  }
  EXPECT_EQ(harness.display.renderInfos[0].bytesPerRow, 15360);
}

// The random test, replayed operation by operation: pick, size, then the operation's draws.
struct RandomReference {
  int32_t W, H, bar;
  uint32_t lo, hi;
  const platform::BitMap* source;
  const platform::BitMap* mask;
  const platform::BitMap* screen;
  uint64_t pixels = 0;
  // Kept apart because composites count only when the display accepts them; a run where they
  // succeed needs the sum of both.
  uint64_t compositePixels = 0;
  int kinds[7] = {0, 0, 0, 0, 0, 0, 0};

  // Works like refRandomRects, but with 1000 rectangles and extents of about a quarter of the side
  // at most: for 64, w is 1 to 16 and x is at most 63 - w, so the right edge never passes 63.
  static std::vector<Rect> fillRects(uint32_t side, uint32_t step) {
    std::vector<Rect> rects;
    for (uint32_t k = 0; k < 1000; ++k) {
      const uint32_t w = (nextRand() % side) / 4 + 1;
      const uint32_t h = (nextRand() % side) / 4 + 1;
      const uint32_t x = nextRand() % (side - w);
      const uint32_t y = nextRand() % (side - h);
      rects.push_back({static_cast<int32_t>(x), static_cast<int32_t>(y),
                       static_cast<int32_t>(x + w), static_cast<int32_t>(y + h), k * step});
    }
    return rects;
  }

  // Each call uses up exactly the numbers of one operation, in the benchmark's order, so it has to
  // be made once per recorded operation and in sequence.
  DrawCall next() {
    // There is one entry for each of the two pixel transfers and 20 for each of the five other
    // kinds: 2 + 5 * 20 = 102.
    const int index = std::rand() % 102;
    const uint32_t size = lo + nextRand() % (hi - lo + 1);
    const int32_t s = static_cast<int32_t>(size);
    DrawCall call;
    call.width = s;
    call.height = s;
    // Entries: 0 write, 1 read, 2-21 fill, 22-41 blit, 42-61 overlapped, 62-81 composite,
    // 82-101 composite with mask.
    const int kind = index < 2 ? index : 2 + (index - 2) / 20;
    // For example, index 45 gives 2 + 43 / 20 = 4, the overlapped blit, and index 101 gives 2 + 99
    // / 20 = 6.
    ++kinds[kind];
    if (kind == 4) {
      // Unlike in the size tests, no extra 1 is subtracted. Sizes stay below the window's sides,
      // so these unsigned differences are above 0 and can serve as divisors.
      const uint32_t rangeX = W - size, rangeY = H - size;
      const uint32_t sx = nextRand() % rangeX;
      const uint32_t sy = nextRand() % rangeY;
      uint32_t dx, dy;
      do {
        // The sum is unsigned: a destination left of the window wraps to a huge value and is then
        // cut to the far border, not to 0. With size = 16, sx = 3 and a remainder of 0, 3 + 1 - 16
        // becomes 4294967284 and dx ends at 640 - 16 = 624.
        dx = nextRand() % (2 * (size - 1)) + sx + 1 - size;
        if (dx > rangeX) dx = rangeX;
        dy = nextRand() % (2 * (size - 1)) + sy + 1 - size;
        if (dy > rangeY) dy = rangeY;
      } while (dx == sx || dy == sy);
      call.kind = CallKind::Blit;
      call.source = screen;
      call.destination = screen;
      call.x0 = static_cast<int32_t>(sx);
      call.y0 = bar + static_cast<int32_t>(sy);
      call.x1 = static_cast<int32_t>(dx);
      call.y1 = bar + static_cast<int32_t>(dy);
      pixels += size * size;
      return call;
    }
    // The other kinds all draw x and then y before anything of their own; the overlapped blit has
    // already returned, as its draws differ.
    const int32_t x = refPosition(W - s);
    const int32_t y = refPosition(H - s);
    switch (kind) {
      case 0:
      case 1:
        call.kind = kind == 0 ? CallKind::WritePixels : CallKind::ReadPixels;
        // Pixel transfers take window coordinates, so the bar is not added.
        call.x1 = x;
        call.y1 = y;
        break;
      case 2:
        call.kind = CallKind::Fill;
        call.x0 = x;
        call.y0 = y;
        call.x1 = x + s;
        call.y1 = y + s;
        // This is the only kind here with a further draw, and it must come after both positions.
        call.colour = nextRand();
        call.width = 0;
        call.height = 0;
        break;
      case 3:
        call.kind = CallKind::Blit;
        call.source = source;
        call.destination = screen;
        call.x1 = x;
        call.y1 = bar + y;
        break;
      default:
        call.kind = CallKind::Composite;
        call.source = source;
        call.destination = screen;
        call.mask = kind == 6 ? mask : nullptr;
        call.x1 = x;
        call.y1 = bar + y;
        call.flags = platform::kCompositeIgnoreDestAlpha;
        compositePixels += size * size;
        // Returns here so that these pixels are not added to the other sum as well.
        return call;
    }
    pixels += size * size;
    return call;
  }
};

// Colour, bitmaps and flags are compared only for the kinds that use them. The reference never
// sets rastPort, so the test checks that itself.
void expectSameCall(const DrawCall& got, const DrawCall& want, size_t i) {
  ASSERT_EQ(static_cast<int>(got.kind), static_cast<int>(want.kind)) << i;
  ASSERT_EQ(got.x0, want.x0) << i;
  ASSERT_EQ(got.y0, want.y0) << i;
  ASSERT_EQ(got.x1, want.x1) << i;
  ASSERT_EQ(got.y1, want.y1) << i;
  ASSERT_EQ(got.width, want.width) << i;
  ASSERT_EQ(got.height, want.height) << i;
  if (want.kind == CallKind::Fill) {
    ASSERT_EQ(got.colour, want.colour) << i;
  }
  if (want.kind == CallKind::Blit || want.kind == CallKind::Composite) {
    ASSERT_EQ(got.source, want.source) << i;
    ASSERT_EQ(got.destination, want.destination) << i;
  }
  if (want.kind == CallKind::Composite) {
    ASSERT_EQ(got.mask, want.mask) << i;
    ASSERT_EQ(got.flags, want.flags) << i;
  }
}

TEST(RandomTestPositions, FillsThenPicksSizesAndPositionsInOrder) {
  DrawHarness harness;
  std::vector<uint8_t> buffer(PIXEL_TRANSFER_BYTES);
  const uint32_t lo = 16, hi = 64;
  std::srand(77);
  runRandomTest(harness.counted(54), buffer.data(), lo, hi, 54);
  const std::vector<DrawCall>& calls = harness.display.calls;
  ASSERT_EQ(calls.size(), kRandomPreparationCalls + 80000u);

  std::srand(77);
  // Source and mask take 4000 numbers each, the source's first, and both must be replayed before
  // the first operation is picked.
  const std::vector<Rect> sourceRects = RandomReference::fillRects(hi, 0x11010011);
  const std::vector<Rect> maskRects = RandomReference::fillRects(hi, 0x11);
  const platform::BitMap* source = calls[kRandomSourceFills].fillTarget;
  const platform::BitMap* mask = calls[kRandomMaskFills].fillTarget;
  expectFills(calls, kRandomSourceFills, sourceRects, source);
  expectFills(calls, kRandomMaskFills, maskRects, mask);
  EXPECT_EQ(maskRects[999].colour, 0x4257u);

  RandomReference ref{kW, kH, harness.barHeight(), lo, hi, source, mask, harness.screenBitMap()};
  // These start crossed over, so the final checks hold only if sizes 16 and 64 both occur.
  uint32_t minSeen = hi, maxSeen = lo;
  for (size_t i = 0; i < 80000; ++i) {
    const DrawCall want = ref.next();
    const DrawCall& got = calls[kRandomPreparationCalls + i];
    expectSameCall(got, want, i);
    if (got.kind == CallKind::WritePixels || got.kind == CallKind::ReadPixels) {
      ASSERT_EQ(got.rastPort, &harness.window()->rastPort);
    }
    const uint32_t size =
        static_cast<uint32_t>(want.kind == CallKind::Fill ? want.x1 - want.x0 : want.width);
    minSeen = std::min(minSeen, size);
    maxSeen = std::max(maxSeen, size);
  }
  // Sizes cover the whole range, ends included; every kind occurs in about its share.
  EXPECT_EQ(minSeen, lo);
  EXPECT_EQ(maxSeen, hi);
  // One entry of 102 is 80000 / 102 = 784 picks and 20 entries are 15686; the margins leave room
  // for chance.
  EXPECT_NEAR(ref.kinds[0], 784, 150);
  EXPECT_NEAR(ref.kinds[2], 15686, 600);
  // MPixel/s over Ops/s is the pixels per operation, whatever the time.
  const double ratio = harness.field("Random_MP_s") / harness.field("Random_Ops_s");
  // Composites succeed here, so their pixels belong in the expected rate.
  const double expected =
      static_cast<double>(ref.pixels + ref.compositePixels) / 80000.0 / 1048576.0;
  EXPECT_NEAR(ratio, expected, expected * 2e-5);
  EXPECT_EQ(harness.display.freed, 2);
  EXPECT_EQ(harness.display.freeOrder[0], source);
  EXPECT_EQ(harness.display.freeOrder[1], mask);
}

TEST(RandomTestPositions, LargestSizeBelowSmallestUsesTheLargestOnly) {
  DrawHarness harness;
  std::vector<uint8_t> buffer(PIXEL_TRANSFER_BYTES);
  // The pair 16 and 8 becomes 8 and 8, as in the randomSizeRange cases, so every operation has the
  // same size.
  runRandomTest(harness.counted(1), buffer.data(), 16, 8, 1);
  const std::vector<DrawCall>& calls = harness.display.calls;
  ASSERT_EQ(calls.size(), kRandomPreparationCalls + 80000u);
  for (size_t i = kRandomPreparationCalls; i < calls.size(); ++i) {
    const DrawCall& call = calls[i];
    const int32_t size = call.kind == CallKind::Fill ? call.x1 - call.x0 : call.width;
    ASSERT_EQ(size, 8) << i;
  }
  EXPECT_EQ(harness.fields().size(), 2u);
}

}  // namespace
}  // namespace keelson::testing
