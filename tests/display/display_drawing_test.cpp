// The memory display's drawing, pixel for pixel: fills, blits, compositing and pixel
// arrays, each against a reference written out here, at every depth and clipped at every
// edge. Huge and negative rectangles run under ASan, which reports any access outside a
// bitmap or a caller's buffer.
#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/display.h"
#include "display/memory/memory_display.h"

namespace keelson::platform {
namespace {

// getPixel and putPixel take the lowest byte first. That equals the value of a pixel stored as a
// native integer only on a little-endian machine, so other machines are refused at compile time.
static_assert(std::endian::native == std::endian::little, "pixel bytes are read little-endian");

// Builds the value byte by byte, which also works for 3-byte pixels and needs no alignment: the
// bytes 56 34 12 give 0x123456.
uint32_t getPixel(const uint8_t* p, int bpp) {
  uint32_t v = 0;
  for (int k = 0; k < bpp; ++k) v |= uint32_t{p[k]} << (8 * k);
  return v;
}

// The inverse of getPixel. Bits above the pixel's bpp bytes are dropped.
void putPixel(uint8_t* p, int bpp, uint32_t v) {
  for (int k = 0; k < bpp; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
}

// A bitmap's pixels as plain values.
struct Pixels {
  int width = 0;
  int height = 0;
  int bpp = 0;
  // Row after row with no padding, so the index is y * width + x. A locked bitmap is addressed by
  // bytesPerRow instead, which may be larger than the pixels need. Neither at() checks its range.
  std::vector<uint32_t> values;
  uint32_t& at(int x, int y) { return values[static_cast<std::size_t>(y) * width + x]; }
  uint32_t at(int x, int y) const { return values[static_cast<std::size_t>(y) * width + x]; }
};

Pixels snapshot(Display& display, BitMap* bitMap) {
  Pixels p;
  p.width = static_cast<int>(display.bitMapAttr(bitMap, BitMapAttr::Width));
  p.height = static_cast<int>(display.bitMapAttr(bitMap, BitMapAttr::Height));
  p.bpp = static_cast<int>(display.bitMapAttr(bitMap, BitMapAttr::BytesPerPixel));
  // The lock is held until the function returns, so no drawing call may come between it and the
  // end of the copy. The values are appended in the row order that at() expects.
  ScopedBitMapLock lock(display, bitMap);
  EXPECT_TRUE(lock.locked());
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      p.values.push_back(
          getPixel(lock.info().memory + y * lock.info().bytesPerRow + x * p.bpp, p.bpp));
    }
  }
  return p;
}

// The pixels must have the bitmap's own size and depth, as they do when they come from snapshot().
// A failed lock ends this function but not the test that called it.
void load(Display& display, BitMap* bitMap, const Pixels& p) {
  ScopedBitMapLock lock(display, bitMap);
  ASSERT_TRUE(lock.locked());
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      putPixel(lock.info().memory + y * lock.info().bytesPerRow + x * p.bpp, p.bpp, p.at(x, y));
    }
  }
}

uint32_t valueMask(int bpp) {
  // Four bytes need a case of their own because shifting a 32-bit value by 32 is undefined. Two
  // bytes give (1 << 16) - 1 = 0xFFFF.
  return bpp == 4 ? 0xFFFFFFFFu : (1u << (8 * bpp)) - 1;
}

// Fills a bitmap with values that differ from pixel to pixel (and from seed to seed).
Pixels pattern(Display& display, BitMap* bitMap, uint32_t seed) {
  // The snapshot is taken for its size and depth; its values are all replaced. The caller gets the
  // same values that were loaded, to use as the state before drawing. A fixed seed repeats the
  // same pattern on every run.
  Pixels p = snapshot(display, bitMap);
  std::mt19937 random(seed);
  for (uint32_t& v : p.values) v = random() & valueMask(p.bpp);
  load(display, bitMap, p);
  return p;
}

// Where to look for a mismatch: the first differing pixel, named.
::testing::AssertionResult samePixels(const Pixels& expected, const Pixels& actual) {
  for (int y = 0; y < expected.height; ++y) {
    for (int x = 0; x < expected.width; ++x) {
      if (expected.at(x, y) != actual.at(x, y)) {
        return ::testing::AssertionFailure()
               << "pixel (" << x << ", " << y << "): expected 0x" << std::hex << expected.at(x, y)
               << ", got 0x" << actual.at(x, y);
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// A display with one screen of `depth` (0: 32 bits, drawing on alpha-only bitmaps).
struct Surface {
  // Depth 0 still opens a 32-bit screen; only the bitmaps from bitMap() are alpha-only then. The
  // window covers everything below the title bar, so row 0 of its rastport is screen row
  // barHeight. If the screen fails to open, the window stays null.
  explicit Surface(uint16_t depth, uint32_t width = 48, uint32_t height = 40)
      : alphaOnly(depth == 0), display(makeMemoryDisplay()) {
    screen = display->openScreen(0, width, height, depth == 0 ? 32 : depth, "test");
    if (screen != nullptr) {
      window = display->openWindow(screen, 0, screen->barHeight, width, height - screen->barHeight,
                                   nullptr);
    }
  }
  // Bitmaps and window go before the screen, and all of them before the display, which is a member
  // and so outlives this body.
  ~Surface() {
    for (BitMap* bm : owned) display->freeBitMap(bm);
    if (window != nullptr) display->closeWindow(window);
    if (screen != nullptr) display->closeScreen(screen);
  }
  // An off-screen bitmap in this surface's format.
  BitMap* bitMap(uint32_t width, uint32_t height) {
    BitMap* bm = alphaOnly ? display->allocAlphaBitMap(width, height)
                           : display->allocBitMap(width, height, screen->bitMap);
    // The surface frees the bitmap, so a test must not. Alpha bitmaps that a test allocates itself
    // are pushed onto the same list.
    owned.push_back(bm);
    return bm;
  }
  bool alphaOnly;
  std::unique_ptr<Display> display;
  Screen* screen = nullptr;
  Window* window = nullptr;
  std::vector<BitMap*> owned;
};

// The 0 is the alpha-only case. Tests that draw on the screen's own bitmap list 16, 24 and 32
// instead, since a screen is never alpha-only here.
const uint16_t kAllDepths[] = {16, 24, 32, 0};

std::string depthName(uint16_t depth) {
  return depth == 0 ? "alpha-only" : std::to_string(depth) + "-bit";
}

// ---- fillRect ----

struct ColourCase {
  uint16_t depth;
  uint32_t argb;
  uint32_t expected;
};

TEST(MemoryDisplayFill, ConvertsTheColourToEachFormat) {
  // 16-bit pixels keep the top 5, 6 and 5 bits of red, green and blue. 0x00080408 has the lowest
  // kept bit set in each: 0x08 >> 3, 0x04 >> 2 and 0x08 >> 3 are all 1, which gives 0x0800 +
  // 0x0020 + 0x0001 = 0x0821. The colour's alpha is dropped at 16 and 24 bits.
  const ColourCase cases[] = {
      {32, 0x12345678, 0x12345678}, {32, 0x00000000, 0x00000000}, {24, 0x12345678, 0x345678},
      {24, 0xFFFFFFFF, 0xFFFFFF},   {16, 0x00FF0000, 0xF800},     {16, 0x0000FF00, 0x07E0},
      {16, 0x000000FF, 0x001F},     {16, 0xFF070307, 0x0000},  // below the kept bits
      {16, 0x00080408, 0x0821},     {16, 0x12F8FCF8, 0xFFFF},     {0, 0x12345678, 0x78},
      {0, 0x00000693, 0x93},  // the low byte only
  };
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(depthName(c.depth) + " colour " + std::to_string(c.argb));
    Surface s(c.depth);
    BitMap* bm = s.bitMap(9, 10);
    ASSERT_NE(bm, nullptr);
    Pixels before = pattern(*s.display, bm, 1);
    RastPort rp = initRastPort(bm);
    s.display->fillRect(&rp, 2, 3, 5, 7, c.argb);  // corners included: 4 × 5 pixels
    // Starting from the pattern rather than a blank bitmap makes the pixels around the rectangle
    // part of the check.
    Pixels expected = before;
    for (int y = 3; y <= 7; ++y) {
      for (int x = 2; x <= 5; ++x) expected.at(x, y) = c.expected;
    }
    EXPECT_TRUE(samePixels(expected, snapshot(*s.display, bm)));
  }
}

struct FillClipCase {
  const char* name;
  bool windowLike;  // a rastport at (2, 3) of 10 × 6 on the 16 × 12 bitmap; else the whole
  int32_t minX, minY, maxX, maxY;
  bool empty;
  // Ignored when empty is set; the zeros there are only fillers.
  int x0, y0, x1, y1;  // the filled pixels in bitmap coordinates, inclusive
};

TEST(MemoryDisplayFill, ClipsToTheRastPortAndTheBitMap) {
  const FillClipCase cases[] = {
      {"inside", false, 2, 3, 5, 7, false, 2, 3, 5, 7},
      {"one pixel", false, 0, 0, 0, 0, false, 0, 0, 0, 0},
      {"over the left and top", false, -5, -5, 3, 2, false, 0, 0, 3, 2},
      {"over the right and bottom", false, 10, 8, 100, 100, false, 10, 8, 15, 11},
      {"largest", false, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, false, 0, 0, 15, 11},
      {"right of it", false, 16, 0, 30, 5, true, 0, 0, 0, 0},
      {"above and left of it", false, -10, -10, -1, -1, true, 0, 0, 0, 0},
      {"inverted", false, 5, 5, 4, 9, true, 0, 0, 0, 0},
      {"rastport origin", true, 0, 0, 0, 0, false, 2, 3, 2, 3},
      {"rastport all over", true, -100, -100, 100, 100, false, 2, 3, 11, 8},
      {"rastport last pixel", true, 9, 5, 9, 5, false, 11, 8, 11, 8},
      {"right of the rastport", true, 10, 0, 12, 3, true, 0, 0, 0, 0},
      {"below the rastport", true, 0, 6, 5, 6, true, 0, 0, 0, 0},
      {"at the top of the range", true, INT32_MAX - 1, INT32_MAX - 1, INT32_MAX, INT32_MAX, true, 0,
       0, 0, 0},
      {"at the bottom of the range", true, INT32_MIN, INT32_MIN, INT32_MIN + 5, INT32_MIN + 5, true,
       0, 0, 0, 0},
  };
  for (uint16_t depth : kAllDepths) {
    for (const FillClipCase& c : cases) {
      SCOPED_TRACE(depthName(depth) + ", " + c.name);
      Surface s(depth);
      BitMap* bm = s.bitMap(16, 12);
      ASSERT_NE(bm, nullptr);
      Pixels expected = pattern(*s.display, bm, 2);
      RastPort rp = initRastPort(bm);
      // The rectangle is relative to the rastport's origin and is clipped to its size: the last
      // pixel (9, 5) is bitmap pixel (11, 8), and -100 to 100 becomes (2, 3) to (11, 8). Adding
      // the origin to INT32_MAX would overflow 32 bits, which is what the case at the top of the
      // range is for.
      if (c.windowLike) rp = RastPort{bm, 2, 3, 10, 6};
      // With all bits set, the colour converts to all ones in every format, so valueMask() gives
      // the expected pixel at any depth.
      s.display->fillRect(&rp, c.minX, c.minY, c.maxX, c.maxY, 0xFFFFFFFF);
      if (!c.empty) {
        for (int y = c.y0; y <= c.y1; ++y) {
          for (int x = c.x0; x <= c.x1; ++x) expected.at(x, y) = valueMask(expected.bpp);
        }
      }
      EXPECT_TRUE(samePixels(expected, snapshot(*s.display, bm)));
    }
  }
}

TEST(MemoryDisplayFill, WindowDrawingNeverReachesTheTitleBar) {
  for (uint16_t depth : {16, 24, 32}) {
    SCOPED_TRACE(depthName(depth));
    Surface s(depth, 32, 40);
    ASSERT_NE(s.window, nullptr);
    Pixels expected = pattern(*s.display, s.screen->bitMap, 3);
    s.display->fillRect(&s.window->rastPort, -50, -50, 50, 50, 0);
    // The title bar takes rows 0 to 19. The rectangle starts 50 rows above the window, so without
    // clipping to the rastport it would wipe the bar as well.
    for (int y = 20; y < 40; ++y) {
      for (int x = 0; x < 32; ++x) expected.at(x, y) = 0;
    }
    EXPECT_TRUE(samePixels(expected, snapshot(*s.display, s.screen->bitMap)));
  }
}

// ---- bltBitMap ----

// What a plain copy leaves in the destination: every destination pixel whose source pixel
// exists takes that pixel's value from before the copy.
Pixels referenceBlit(const Pixels& src, const Pixels& dst, int64_t sx, int64_t sy, int64_t dx,
                     int64_t dy, int64_t w, int64_t h) {
  // Source pixels are read from src and never from out. When a test passes one snapshot as both
  // arguments, overlapping areas therefore still take their values from before the copy.
  Pixels out = dst;
  for (int y = 0; y < dst.height; ++y) {
    for (int x = 0; x < dst.width; ++x) {
      // 64-bit differences, because x minus INT32_MIN does not fit in 32 bits. A zero or negative
      // size needs no case of its own: i >= w holds for every i from 0 up, so nothing is copied.
      const int64_t i = x - dx, j = y - dy;
      if (i < 0 || j < 0 || i >= w || j >= h) continue;
      const int64_t fx = sx + i, fy = sy + j;
      if (fx < 0 || fy < 0 || fx >= src.width || fy >= src.height) continue;
      out.at(x, y) = src.at(static_cast<int>(fx), static_cast<int>(fy));
    }
  }
  return out;
}

struct OverlapCase {
  const char* name;
  // The sign decides which end of the area a copy in place has to start from. Moving right by 3
  // from the left end would overwrite source pixels before they are read.
  int dx, dy;  // destination minus source
};

TEST(MemoryDisplayBlit, CopiesWithinOneBitMapWhateverTheOverlap) {
  const OverlapCase cases[] = {
      {"right", 3, 0},        {"left", -3, 0},       {"down", 0, 3},        {"up", 0, -3},
      {"down right", 2, 3},   {"up left", -2, -3},   {"up right", 2, -3},   {"down left", -2, 3},
      {"by one pixel", 1, 1}, {"onto itself", 0, 0}, {"next to it", 10, 0}, {"far away", 13, 12},
  };
  for (uint16_t depth : kAllDepths) {
    for (const OverlapCase& c : cases) {
      SCOPED_TRACE(depthName(depth) + ", " + c.name);
      Surface s(depth);
      BitMap* bm = s.bitMap(32, 24);
      ASSERT_NE(bm, nullptr);
      const Pixels before = pattern(*s.display, bm, 4);
      // The source covers columns 8 to 17 and rows 8 to 14. A shift of 10 thus starts at column
      // 18, just beside it. The shift of (13, 12) starts at row 20 of a 24-row bitmap, so its last
      // three rows are clipped as well.
      s.display->bltBitMap(bm, 8, 8, bm, 8 + c.dx, 8 + c.dy, 10, 7);
      EXPECT_TRUE(samePixels(referenceBlit(before, before, 8, 8, 8 + c.dx, 8 + c.dy, 10, 7),
                             snapshot(*s.display, bm)));
    }
  }
}

struct BlitClipCase {
  const char* name;
  int32_t sx, sy, dx, dy, w, h;
};

// Source 20 × 10, destination 16 × 12 (or the source itself).
const BlitClipCase kBlitClipCases[] = {
    {"inside", 1, 2, 3, 4, 8, 5},
    {"source over the left and top", -3, -2, 4, 4, 8, 6},
    {"destination over the left and top", 2, 1, -5, -4, 10, 8},
    {"source over the right and bottom", 15, 7, 0, 0, 10, 10},
    {"destination over the right and bottom", 0, 0, 12, 9, 10, 10},
    {"largest size", 0, 0, 0, 0, INT32_MAX, INT32_MAX},
    {"largest size from far left", INT32_MIN, INT32_MIN, 0, 0, INT32_MAX, INT32_MAX},
    {"destination at the bottom of the range", 0, 0, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
    {"source at the top of the range", INT32_MAX, INT32_MAX, 0, 0, INT32_MAX, INT32_MAX},
    {"destination right of it", 0, 0, 16, 0, 5, 5},
    {"source below it", 0, 10, 0, 0, 5, 5},
    {"zero size", 0, 0, 0, 0, 0, 5},
    {"negative size", 5, 5, 0, 0, -3, -3},
};

TEST(MemoryDisplayBlit, CopiesBetweenBitMapsClippedAtEveryEdge) {
  for (uint16_t depth : kAllDepths) {
    for (const BlitClipCase& c : kBlitClipCases) {
      SCOPED_TRACE(depthName(depth) + ", " + c.name);
      Surface s(depth);
      BitMap* src = s.bitMap(20, 10);
      BitMap* dst = s.bitMap(16, 12);
      ASSERT_NE(src, nullptr);
      ASSERT_NE(dst, nullptr);
      const Pixels srcBefore = pattern(*s.display, src, 5);
      const Pixels dstBefore = pattern(*s.display, dst, 6);
      // A source clipped at the left or top must shift the destination by the same amount. From
      // (-3, -2) to (4, 4) with size 8 × 6, three columns and two rows are lost, and the remaining
      // 5 × 4 pixels land at (7, 6), not at (4, 4).
      s.display->bltBitMap(src, c.sx, c.sy, dst, c.dx, c.dy, c.w, c.h);
      EXPECT_TRUE(samePixels(referenceBlit(srcBefore, dstBefore, c.sx, c.sy, c.dx, c.dy, c.w, c.h),
                             snapshot(*s.display, dst)));
      // The source must come through unchanged, which also shows that the two bitmap arguments
      // were not swapped.
      EXPECT_TRUE(samePixels(srcBefore, snapshot(*s.display, src)));
    }
  }
}

TEST(MemoryDisplayBlit, CopiesWithinOneBitMapClippedAtEveryEdge) {
  for (uint16_t depth : kAllDepths) {
    for (const BlitClipCase& c : kBlitClipCases) {
      SCOPED_TRACE(depthName(depth) + ", " + c.name);
      Surface s(depth);
      BitMap* bm = s.bitMap(20, 10);
      ASSERT_NE(bm, nullptr);
      const Pixels before = pattern(*s.display, bm, 7);
      s.display->bltBitMap(bm, c.sx, c.sy, bm, c.dx, c.dy, c.w, c.h);
      // The one snapshot is both source and destination, so these cases test clipping and overlap
      // together.
      EXPECT_TRUE(samePixels(referenceBlit(before, before, c.sx, c.sy, c.dx, c.dy, c.w, c.h),
                             snapshot(*s.display, bm)));
    }
  }
}

TEST(MemoryDisplayBlit, OffScreenBitMapOntoTheScreen) {
  for (uint16_t depth : {16, 24, 32}) {
    SCOPED_TRACE(depthName(depth));
    Surface s(depth);
    BitMap* src = s.bitMap(16, 16);
    ASSERT_NE(src, nullptr);
    const Pixels srcBefore = pattern(*s.display, src, 8);
    const Pixels screenBefore = pattern(*s.display, s.screen->bitMap, 9);
    const int bar = s.screen->barHeight;
    // The area fits the 48 columns but runs past row 39, so its lower rows are clipped while the
    // rest is copied.
    s.display->bltBitMap(src, 0, 0, s.screen->bitMap, 30, bar + 10, 16, 16);
    EXPECT_TRUE(samePixels(referenceBlit(srcBefore, screenBefore, 0, 0, 30, bar + 10, 16, 16),
                           snapshot(*s.display, s.screen->bitMap)));
  }
}

TEST(MemoryDisplayBlit, ConvertsBetweenFormats) {
  // An alpha-only bitmap copied onto a 32-bit screen gives black pixels of that alpha.
  Surface s(32, 16, 24);
  BitMap* alpha = s.display->allocAlphaBitMap(4, 1);
  ASSERT_NE(alpha, nullptr);
  // Allocated straight from the display, so it is handed to the surface here to be freed.
  s.owned.push_back(alpha);
  Pixels a = snapshot(*s.display, alpha);
  a.values = {0x00, 0x40, 0x80, 0xFF};
  load(*s.display, alpha, a);
  s.display->bltBitMap(alpha, 0, 0, s.screen->bitMap, 2, 3, 4, 1);
  const Pixels screen = snapshot(*s.display, s.screen->bitMap);
  EXPECT_EQ(screen.at(2, 3), 0x00000000u);
  EXPECT_EQ(screen.at(3, 3), 0x40000000u);
  EXPECT_EQ(screen.at(4, 3), 0x80000000u);
  EXPECT_EQ(screen.at(5, 3), 0xFF000000u);
  // The fifth pixel lies just past the copy. Nothing in this test drew on it, so it still holds
  // the 0 of a new screen.
  EXPECT_EQ(screen.at(6, 3), 0u);
}

TEST(MemoryDisplayBlit, NullBitMapsDoNothing) {
  Surface s(32);
  const Pixels before = pattern(*s.display, s.screen->bitMap, 41);
  s.display->bltBitMap(nullptr, 0, 0, s.screen->bitMap, 0, 0, 4, 4);
  // The screen is the source here and the destination in the call before, so a single snapshot of
  // it covers both.
  s.display->bltBitMap(s.screen->bitMap, 0, 0, nullptr, 0, 0, 4, 4);
  EXPECT_TRUE(samePixels(before, snapshot(*s.display, s.screen->bitMap)));
}

// ---- composite ----

uint32_t div255(uint32_t x) {
  // Divides by 255 with rounding, without a division, for products of two 8-bit values. For 128 *
  // 255 = 32640, adding 128 gives 32768, adding its high part 128 gives 32896, and the last shift
  // gives 128.
  x += 128;
  return (x + (x >> 8)) >> 8;
}

uint32_t channel(uint32_t v, int shift) {
  return (v >> shift) & 0xFF;
}

// 8-bit channels (a, r, g, b) of a pixel value; formats without alpha are opaque.
struct Argb {
  uint32_t a, r, g, b;
};

Argb expand(uint32_t v, int bpp) {
  if (bpp == 2) {
    const uint32_t r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
    // The top bits are repeated in the low ones so that the full range is reached: a 5-bit 31
    // becomes 248 + 7 = 255 and 16 becomes 128 + 4 = 132. A plain shift would leave white at 248.
    return {255, (r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)};
  }
  return {bpp == 4 ? channel(v, 24) : 255, channel(v, 16), channel(v, 8), channel(v, 0)};
}

// Porter-Duff OVER of premultiplied channels, the source first multiplied by the mask.
Argb over(Argb s, Argb d, uint32_t mask) {
  // The mask scales alpha and colours alike, so the source stays premultiplied and blend() can add
  // its channels as they are. With alpha and red 128 over red 255 and a full mask, the result is
  // 128 + div255(255 * 127) = 128 + 127 = 255.
  const Argb m{div255(s.a * mask), div255(s.r * mask), div255(s.g * mask), div255(s.b * mask)};
  auto blend = [&](uint32_t sc, uint32_t dc) {
    // The limit matters for source colours brighter than their alpha: a channel of 255 with alpha
    // 0 over 255 would sum to 510.
    return std::min(255u, sc + div255(dc * (255 - m.a)));
  };
  return {blend(m.a, d.a), blend(m.r, d.r), blend(m.g, d.g), blend(m.b, d.b)};
}

// Within one step of the expected value in the format's own precision (pixman rounds its
// intermediate products its own way).
bool closeEnough(Argb expected, uint32_t actual, int bpp, bool withAlpha) {
  // The larger value comes first because the values are unsigned and a negative difference would
  // wrap round to a huge one.
  auto near = [](uint32_t e, uint32_t a) { return (e > a ? e - a : a - e) <= 1; };
  if (bpp == 2) {
    // The 8-bit expectation is cut to 5, 6 and 5 bits before comparing, so one step here is one
    // step of the stored pixel, not of an 8-bit channel.
    return near(expected.r >> 3, (actual >> 11) & 0x1F) &&
           near(expected.g >> 2, (actual >> 5) & 0x3F) && near(expected.b >> 3, actual & 0x1F);
  }
  const Argb a = expand(actual, bpp);
  return near(expected.r, a.r) && near(expected.g, a.g) && near(expected.b, a.b) &&
         (!withAlpha || near(expected.a, channel(actual, 24)));
}

struct CompositeCase {
  const char* name;
  int32_t srcX, srcY;
  // Unsigned, unlike the sizes of a blit, so the largest size is 0xFFFFFFFF rather than INT32_MAX.
  uint32_t w, h;
  int32_t dstX, dstY;
  bool mask;
  uint32_t maskWidth;  // the mask is maskWidth × 16
};

struct CompositeTarget {
  uint16_t depth;
  bool ignoreDestAlpha;
};

TEST(MemoryDisplayComposite, BlendsOverTheScreenClippedAtEveryEdge) {
  const CompositeCase cases[] = {
      {"whole source", 0, 0, 20, 16, 5, 22, false, 20},
      {"whole source with mask", 0, 0, 20, 16, 5, 22, true, 20},
      {"part of the source", 4, 3, 10, 8, 30, 30, true, 20},
      {"over the left and top", 0, 0, 20, 16, -7, -5, true, 20},
      {"over the right and bottom", 0, 0, 20, 16, 40, 35, false, 20},
      {"largest size", 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 10, 10, true, 20},
      {"source starts left of it", -5, -5, 20, 16, 10, 10, true, 20},
      {"narrower mask", 0, 0, 20, 16, 2, 21, true, 12},
      {"right of the screen", 0, 0, 20, 16, 48, 0, true, 20},
      {"destination at the bottom of the range", 0, 0, 20, 16, INT32_MIN, INT32_MIN, true, 20},
      {"zero size", 0, 0, 0, 16, 0, 0, true, 20},
  };
  // Only the 32-bit format has an alpha channel to keep, so only it runs both with and without the
  // flag.
  const CompositeTarget targets[] = {{16, true}, {24, true}, {32, true}, {32, false}};
  for (const CompositeTarget& t : targets) {
    for (const CompositeCase& c : cases) {
      SCOPED_TRACE(depthName(t.depth) + (t.ignoreDestAlpha ? "" : " with its alpha") + ", " +
                   c.name);
      Surface s(t.depth);  // 48 × 40
      BitMap* src = s.bitMap(20, 16);
      BitMap* mask = s.display->allocAlphaBitMap(c.maskWidth, 16);
      ASSERT_NE(src, nullptr);
      ASSERT_NE(mask, nullptr);
      s.owned.push_back(mask);

      Pixels srcPixels = pattern(*s.display, src, 10);
      if (t.depth == 32) {
        // Premultiplied colours, and a few brighter than their alpha (pixman saturates).
        std::mt19937 random(11);
        // Purely random values would mostly not be premultiplied. Each channel is drawn from 0 up
        // to the pixel's alpha, and about one pixel in ten may go up to 255 whatever its alpha is.
        for (uint32_t& v : srcPixels.values) {
          const uint32_t a = random() & 0xFF;
          const uint32_t top = random() % 10 == 0 ? 255 : a;
          auto part = [&] { return random() % (top + 1); };
          // The order in which the three part() calls run is not fixed by the language, so the
          // channels may differ between compilers. The check does not depend on it, since
          // srcPixels holds the very values that are loaded.
          v = (a << 24) | (part() << 16) | (part() << 8) | part();
        }
        load(*s.display, src, srcPixels);
      }
      const Pixels maskPixels = pattern(*s.display, mask, 12);
      const Pixels before = pattern(*s.display, s.screen->bitMap, 13);

      CompositeParams params;
      params.srcX = c.srcX;
      params.srcY = c.srcY;
      params.width = c.w;
      params.height = c.h;
      params.mask = c.mask ? mask : nullptr;
      params.dstX = c.dstX;
      params.dstY = c.dstY;
      params.flags = t.ignoreDestAlpha ? kCompositeIgnoreDestAlpha : 0;
      // Success is expected even where clipping leaves nothing to draw, as with the zero size or a
      // destination right of the screen.
      EXPECT_EQ(s.display->composite(src, s.screen->bitMap, params), 0);

      const Pixels after = snapshot(*s.display, s.screen->bitMap);
      int blended = 0;
      for (int y = 0; y < before.height; ++y) {
        for (int x = 0; x < before.width; ++x) {
          // 64 bits again, for the destination at INT32_MIN.
          const int64_t i = int64_t{x} - c.dstX, j = int64_t{y} - c.dstY;
          const int64_t fx = c.srcX + i, fy = c.srcY + j;
          // The mask clips as well as the source. With a mask 12 pixels wide and the destination
          // at column 2, columns 2 to 13 are blended, and source columns 12 to 19 leave the screen
          // as it was. The mask is as tall as the source, so its height needs no test.
          const bool inside = i >= 0 && j >= 0 && i < int64_t{c.w} && j < int64_t{c.h} && fx >= 0 &&
                              fy >= 0 && fx < 20 && fy < 16 &&
                              (!c.mask || fx < int64_t{c.maskWidth});
          if (!inside) {
            ASSERT_EQ(after.at(x, y), before.at(x, y))
                << "untouched pixel (" << x << ", " << y << ")";
            continue;
          }
          ++blended;
          // The mask is read at the source position, not counted from the area's corner. For the
          // part starting at (4, 3), the first pixel uses mask pixel (4, 3). Without a mask, 255
          // leaves the source at full strength.
          const uint32_t m =
              c.mask ? maskPixels.at(static_cast<int>(fx), static_cast<int>(fy)) : 255;
          const uint32_t sv = srcPixels.at(static_cast<int>(fx), static_cast<int>(fy));
          // Formats without alpha count as opaque, so with no mask nothing is blended or rounded
          // and the pixel must match exactly. All other cases go through over() and allow one step
          // of difference.
          if (t.depth != 32 && !c.mask) {
            ASSERT_EQ(after.at(x, y), sv)
                << "an opaque source is copied at (" << x << ", " << y << ")";
            continue;
          }
          const Argb expected =
              over(expand(sv, before.bpp), expand(before.at(x, y), before.bpp), m);
          ASSERT_TRUE(closeEnough(expected, after.at(x, y), before.bpp, !t.ignoreDestAlpha))
              << "pixel (" << x << ", " << y << "): source 0x" << std::hex << sv << " mask 0x" << m
              << " destination 0x" << before.at(x, y) << " gave 0x" << after.at(x, y);
        }
      }
      // A guard against a loop that skips everything: this area ends at column 24 and row 37, well
      // inside 48 × 40, so all 320 pixels must have been blended.
      if (std::string(c.name) == "whole source") {
        EXPECT_EQ(blended, 20 * 16);
      }
    }
  }
}

TEST(MemoryDisplayComposite, FailsOnlyWithoutBitMaps) {
  Surface s(32);
  BitMap* src = s.bitMap(8, 8);
  ASSERT_NE(src, nullptr);
  CompositeParams params;
  params.width = 8;
  params.height = 8;
  EXPECT_NE(s.display->composite(nullptr, s.screen->bitMap, params), 0);
  EXPECT_NE(s.display->composite(src, nullptr, params), 0);
  // The same parameters succeed with both bitmaps present, so the two failures above come from the
  // null arguments alone.
  EXPECT_EQ(s.display->composite(src, s.screen->bitMap, params), 0);
}

// ---- pixel arrays ----

struct TransferCase {
  const char* name;
  // memX and memY are where the transfer starts in the caller's memory; x and y are relative to
  // the window.
  int32_t memX, memY, x, y, w, h;
};

TEST(MemoryDisplayPixelArray, WritesAndReadsTheWindowClippedAtEveryEdge) {
  // The window is 40 × 16 at screen row 20; memory rows hold 48 pixels, 20 rows.
  const TransferCase cases[] = {
      {"inside", 0, 0, 3, 2, 10, 5},
      {"from inside the memory", 2, 1, 0, 0, 8, 4},
      {"over the right and bottom", 0, 0, 35, 12, 10, 10},
      {"over the left and top", 0, 0, -3, -2, 8, 6},
      {"memory start left of it", -2, -1, 5, 5, 6, 3},
      {"largest size", 0, 0, 0, 0, INT32_MAX, INT32_MAX},
      {"right of the window", 0, 0, 40, 0, 5, 5},
      {"in the title bar", 0, 0, 0, -20, 5, 5},
      {"at the bottom of the range", 0, 0, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
      {"zero size", 0, 0, 0, 0, 0, 3},
  };
  // More than the window's 40 × 16, so the spare columns and rows show any byte touched outside
  // the transfer.
  constexpr int kMemWidth = 48, kMemRows = 20;
  for (uint16_t depth : {16, 24, 32}) {
    for (const TransferCase& c : cases) {
      SCOPED_TRACE(depthName(depth) + ", " + c.name);
      Surface s(depth, 40, 36);
      ASSERT_NE(s.window, nullptr);
      const int bpp =
          static_cast<int>(s.display->bitMapAttr(s.screen->bitMap, BitMapAttr::BytesPerPixel));
      RenderInfo info;
      info.bytesPerRow = static_cast<uint16_t>(kMemWidth * bpp);
      info.format = static_cast<PixelFormat>(
          s.display->bitMapAttr(s.screen->bitMap, BitMapAttr::PixelFormat));
      // The memory pixel that goes with window pixel (wx, wy), if the transfer moves it.
      auto memoryPixelOf = [&](int wx, int wy, int64_t& mx, int64_t& my) {
        const int64_t i = int64_t{wx} - c.x, j = int64_t{wy} - c.y;
        mx = c.memX + i;
        my = c.memY + j;
        return wx >= 0 && wy >= 0 && wx < 40 && wy < 16 && i >= 0 && j >= 0 && i < c.w && j < c.h &&
               mx >= 0 && my >= 0;
      };

      // Write: memory with a pattern onto a patterned screen.
      std::vector<uint8_t> memory(static_cast<std::size_t>(info.bytesPerRow) * kMemRows);
      std::mt19937 random(14);
      for (uint8_t& b : memory) b = static_cast<uint8_t>(random());
      const std::vector<uint8_t> memoryBefore = memory;
      info.memory = memory.data();
      Pixels expected = pattern(*s.display, s.screen->bitMap, 15);
      // Huge sizes must be cut to the window before any address in the memory is computed, as the
      // memory holds only 20 rows.
      s.display->writePixelArray(info, c.memX, c.memY, &s.window->rastPort, c.x, c.y, c.w, c.h);
      for (int wy = 0; wy < 16; ++wy) {
        for (int wx = 0; wx < 40; ++wx) {
          int64_t mx, my;
          if (!memoryPixelOf(wx, wy, mx, my)) continue;
          // Window row wy is screen row wy + 20, below the title bar. The case with y at -20 names
          // rows inside the bar and must move nothing.
          expected.at(wx, wy + 20) = getPixel(&memory[my * info.bytesPerRow + mx * bpp], bpp);
        }
      }
      EXPECT_TRUE(samePixels(expected, snapshot(*s.display, s.screen->bitMap)));
      EXPECT_EQ(memory, memoryBefore);

      // Read: the screen back into memory full of a sentinel.
      const Pixels screen = pattern(*s.display, s.screen->bitMap, 16);
      std::fill(memory.begin(), memory.end(), uint8_t{0xA5});
      // A copy of the sentinel bytes in which just the transferred pixels are replaced. Comparing
      // whole buffers then checks row padding and spare rows too.
      std::vector<uint8_t> expectedMemory = memory;
      s.display->readPixelArray(info, c.memX, c.memY, &s.window->rastPort, c.x, c.y, c.w, c.h);
      for (int wy = 0; wy < 16; ++wy) {
        for (int wx = 0; wx < 40; ++wx) {
          int64_t mx, my;
          if (!memoryPixelOf(wx, wy, mx, my)) continue;
          putPixel(&expectedMemory[my * info.bytesPerRow + mx * bpp], bpp, screen.at(wx, wy + 20));
        }
      }
      EXPECT_EQ(memory, expectedMemory);
      EXPECT_TRUE(samePixels(screen, snapshot(*s.display, s.screen->bitMap)));
    }
  }
}

TEST(MemoryDisplayPixelArray, RoundTripsAFullFrame) {
  for (uint16_t depth : {16, 24, 32}) {
    SCOPED_TRACE(depthName(depth));
    Surface s(depth, 640, 480);
    ASSERT_NE(s.window, nullptr);
    const uint32_t bpp = s.display->bitMapAttr(s.screen->bitMap, BitMapAttr::BytesPerPixel);
    const int32_t w = static_cast<int32_t>(s.window->width),
                  h = static_cast<int32_t>(s.window->height);
    RenderInfo info;
    // Rows are packed with no spare bytes, so every byte of the buffer belongs to a pixel. The
    // largest row, 640 * 4 = 2560 bytes, fits the 16-bit field.
    info.bytesPerRow = static_cast<uint16_t>(bpp * static_cast<uint32_t>(w));
    std::vector<uint8_t> frame(static_cast<std::size_t>(info.bytesPerRow) * h);
    std::mt19937 random(17);
    for (uint8_t& b : frame) b = static_cast<uint8_t>(random());
    info.memory = frame.data();
    s.display->writePixelArray(info, 0, 0, &s.window->rastPort, 0, 0, w, h);
    // A separate buffer of zeros, so a read that does nothing cannot pass. The comparison is byte
    // for byte, which at 32 bits includes alpha.
    std::vector<uint8_t> back(frame.size());
    info.memory = back.data();
    s.display->readPixelArray(info, 0, 0, &s.window->rastPort, 0, 0, w, h);
    EXPECT_EQ(back, frame);
  }
}

TEST(MemoryDisplayPixelArray, NothingWithoutMemoryOrRastPort) {
  Surface s(32);
  const Pixels before = pattern(*s.display, s.screen->bitMap, 43);
  RenderInfo info;  // no memory
  info.bytesPerRow = 64;
  s.display->writePixelArray(info, 0, 0, &s.window->rastPort, 0, 0, 4, 4);
  s.display->readPixelArray(info, 0, 0, &s.window->rastPort, 0, 0, 4, 4);
  // Four rows of 64 bytes, enough for the 4 × 4 pixels asked for. A call that wrongly went ahead
  // would therefore show up as changed pixels or bytes below.
  std::vector<uint8_t> buffer(256);
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 13 + 1);
  const std::vector<uint8_t> bufferBefore = buffer;
  info.memory = buffer.data();
  s.display->writePixelArray(info, 0, 0, nullptr, 0, 0, 4, 4);
  s.display->readPixelArray(info, 0, 0, nullptr, 0, 0, 4, 4);
  // Unlike the null pointer before it, this rastport exists but has no bitmap set.
  RastPort empty;
  s.display->writePixelArray(info, 0, 0, &empty, 0, 0, 4, 4);
  s.display->readPixelArray(info, 0, 0, &empty, 0, 0, 4, 4);
  EXPECT_TRUE(samePixels(before, snapshot(*s.display, s.screen->bitMap)));
  EXPECT_EQ(buffer, bufferBefore);
}

}  // namespace
}  // namespace keelson::platform
