// The scripted sequence of every drawing operation that a display must draw as the memory
// display draws it: fills at the edges and clipped, blits in every overlap direction,
// compositing with and without a mask, pixel arrays in and out through the display's
// transfer buffer and through plain memory, read back through the display's own pixel-array
// read. The conformance tests of the X11 and EGL displays run it on theirs and compare with
// what it draws on the memory display.
//
// At 32 bits the screen's top byte is compared only where both keep it: screen pixels, and
// pixels copied from the screen into a bitmap, are compared on their colour bytes (an X
// window stores x8r8g8b8, whose top byte is padding). Off-screen bitmaps are compared whole.
// Header-only: the suites that include it link the display library.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/display.h"
#include "display/memory/memory_display.h"

namespace keelson::testing::conformance {

using namespace platform;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr uint8_t kSentinel = 0xA5;

// A rectangle that compositing drew on.
struct BlendedRect {
  int x, y, width, height;
  bool holds(int px, int py) const {
    return px >= x && px < x + width && py >= y && py < y + height;
  }
};

// What one run of the script reads back; each image with its bytes per pixel and the mask of
// the bits that must agree.
struct Image {
  std::string name;
  std::vector<uint8_t> bytes;
  int width = 0;
  int height = 0;
  int bytesPerRow = 0;
  int bpp = 0;
  uint32_t mask = 0;
  // Where compositing drew, in the image's own pixels: compared within the tolerance.
  std::vector<BlendedRect> blended;
};

inline uint32_t valueAt(const Image& image, int x, int y) {
  const uint8_t* p = image.bytes.data() + static_cast<std::size_t>(y) * image.bytesPerRow +
                     static_cast<std::size_t>(x) * image.bpp;
  uint32_t v = 0;
  for (int k = 0; k < image.bpp; ++k) v |= uint32_t{p[k]} << (8 * k);
  return v;
}

inline uint32_t fullMask(int bpp) {
  return bpp == 4 ? 0xFFFFFFFFu : (1u << (8 * bpp)) - 1;
}

// A display with a screen and its window in the 640 × 480 mode of `bits`.
struct Surface {
  std::unique_ptr<Display> display;
  Screen* screen = nullptr;
  Window* window = nullptr;
  ~Surface() {
    if (window != nullptr) display->closeWindow(window);
    if (screen != nullptr) display->closeScreen(screen);
  }
};

inline bool openSurface(Surface& s, uint16_t bits) {
  uint32_t modeId = 0;
  for (const ScreenMode& mode : s.display->modes()) {
    if (mode.width == kWidth && mode.height == kHeight && mode.depth == bits) modeId = mode.id;
  }
  if (modeId == 0) return false;
  s.screen = s.display->openScreen(modeId, 0, 0, 0, "conformance");
  if (s.screen == nullptr) return false;
  const int32_t bar = s.screen->barHeight;
  s.window =
      s.display->openWindow(s.screen, 0, bar, kWidth, kHeight - static_cast<uint32_t>(bar), "w");
  return s.window != nullptr;
}

class Script {
 public:
  Script(Display& display, Screen* screen, Window* window)
      : d_(display), screen_(screen), window_(window) {
    bpp_ = static_cast<int>(d_.bitMapAttr(screen->bitMap, BitMapAttr::BytesPerPixel));
    format_ = static_cast<PixelFormat>(d_.bitMapAttr(screen->bitMap, BitMapAttr::PixelFormat));
  }

  std::vector<Image> run() {
    BitMap* S = screen_->bitMap;
    RastPort srp = initRastPort(S);
    RastPort* wrp = &window_->rastPort;
    const uint32_t colourMask = bpp_ == 4 ? 0x00FFFFFFu : fullMask(bpp_);

    // Fills: the whole screen, then rectangles at and beyond every edge, a single pixel, an
    // inverted one (nothing), coordinates beyond 16 bits, and a spread of random ones.
    d_.fillRect(&srp, 0, 0, kWidth - 1, kHeight - 1, 0xFF203040);
    const struct {
      int32_t x0, y0, x1, y1;
      uint32_t colour;
    } fills[] = {
        {-10, -10, 20, 20, 0x80FF0000},
        {630, 450, 700, 500, 0x4000FF00},
        {100, 100, 100, 100, 0xFF0000FF},
        {5, 5, 3, 3, 0xFFFFFFFF},
        {-40000, 200, 40000, 210, 0x12345678},
        {300, -5, 310, 1000, 0xFEDCBA98},
        {INT32_MIN, INT32_MIN, INT32_MIN + 5, INT32_MIN + 5, 0xFFFFFFFF},
        {INT32_MAX - 5, 10, INT32_MAX, 20, 0xFFFFFFFF},
    };
    for (const auto& f : fills) d_.fillRect(wrp, f.x0, f.y0, f.x1, f.y1, f.colour);
    for (int i = 0; i < 60; ++i) {
      const int32_t x = span(-50, 690), y = span(-50, 510);
      d_.fillRect(wrp, x, y, x + span(0, 80), y + span(0, 60), static_cast<uint32_t>(random_()));
    }
    d_.fillRect(&srp, 0, 0, kWidth - 1, 19, 0xFF777777);  // the title strip, in screen space
    d_.fillRect(&srp, 600, 10, 700, 30, 0xFF00FFFF);      // across strip and window

    // Off-screen bitmaps: A with fills of varying alpha, M an alpha mask, B from a pixel array.
    BitMapHandle A(d_.allocBitMap(70, 50, S), BitMapDeleter{&d_});
    BitMapHandle B(d_.allocBitMap(70, 50, S), BitMapDeleter{&d_});
    BitMapHandle C(d_.allocBitMap(70, 50, S), BitMapDeleter{&d_});
    BitMapHandle M(d_.allocAlphaBitMap(70, 50), BitMapDeleter{&d_});
    BitMapHandle M2(d_.allocAlphaBitMap(70, 50), BitMapDeleter{&d_});
    EXPECT_TRUE(A && B && C && M && M2);
    if (!A || !B || !C || !M || !M2) return {};
    RastPort arp = initRastPort(A.get());
    d_.fillRect(&arp, 0, 0, 69, 49, 0xFF405060);
    for (int i = 0; i < 40; ++i) {
      const int32_t x = span(-5, 70), y = span(-5, 50);
      d_.fillRect(&arp, x, y, x + span(0, 30), y + span(0, 20), static_cast<uint32_t>(random_()));
    }
    RastPort mrp = initRastPort(M.get());
    d_.fillRect(&mrp, 0, 0, 69, 49, 0x80);
    for (int i = 0; i < 40; ++i) {
      const int32_t x = span(-5, 70), y = span(-5, 50);
      d_.fillRect(&mrp, x, y, x + span(0, 30), y + span(0, 20), static_cast<uint32_t>(random_()));
    }
    RastPort m2rp = initRastPort(M2.get());
    d_.fillRect(&m2rp, -1, -1, 100, 100, 0x11);

    // Pixel arrays in: from the transfer buffer (shared memory where the display has it),
    // whole rows and a window onto wider rows, clipped; from plain memory, clipped, and with
    // rows whose length is no multiple of four bytes.
    const std::size_t transferBytes = static_cast<std::size_t>(kWidth) * kHeight * 4;
    TransferBufferHandle T(d_.allocTransferBuffer(static_cast<uint32_t>(transferBytes)),
                           TransferBufferDeleter{&d_});
    EXPECT_TRUE(T);
    if (!T) return {};
    std::vector<uint8_t> H(transferBytes);
    for (std::size_t i = 0; i < transferBytes; ++i) {
      T.get()[i] = static_cast<uint8_t>(random_());
      H[i] = static_cast<uint8_t>(random_());
    }
    d_.writePixelArray(info(T.get(), 100), 0, 0, wrp, 300, 200, 100, 80);
    d_.writePixelArray(info(T.get(), 160), 10, 5, wrp, -20, 430, 50, 40);
    d_.writePixelArray(info(H.data(), 150), 0, 0, wrp, 500, 10, 150, 60);
    d_.writePixelArray(info(H.data(), 33), 1, 1, wrp, 50, 300, 20, 30);
    d_.writePixelArray(info(T.get(), 70), 0, 0, wrp, -5, -5, 10, 10);
    RastPort brp = initRastPort(B.get());
    d_.writePixelArray(info(H.data() + 7, 70), 0, 0, &brp, 0, 0, 70, 50);

    // Blits: bitmaps to the screen (clipped at the edges), the screen to itself in every
    // overlap direction and from partly outside, the screen to a bitmap, bitmap to bitmap.
    d_.bltBitMap(A.get(), 0, 0, S, -16, 30, 70, 50);
    d_.bltBitMap(A.get(), 0, 0, S, 600, 440, 70, 50);
    d_.bltBitMap(A.get(), 10, 5, S, 200, 100, 50, 40);
    d_.bltBitMap(B.get(), 0, 0, S, 400, 300, 70, 50);
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        if (dx == 0 && dy == 0) continue;
        d_.bltBitMap(S, 250, 250, S, 250 + dx * 9, 250 + dy * 7, 80, 60);
      }
    }
    d_.bltBitMap(S, -10, 470, S, 100, 100, 50, 50);
    d_.bltBitMap(S, 200, 100, C.get(), 0, 0, 70, 50);
    d_.bltBitMap(A.get(), 5, 5, B.get(), 10, 10, 40, 30);
    d_.bltBitMap(M.get(), 0, 0, M2.get(), 5, 5, 50, 40);

    // Compositing onto the screen, without and with the mask, from inside the source, clipped.
    CompositeParams p;
    p.width = 70;
    p.height = 50;
    p.dstX = 100;
    p.dstY = 320;
    composite(A.get(), S, p);
    p.mask = M.get();
    p.dstX = 150;
    p.dstY = 330;
    composite(A.get(), S, p);
    p.srcX = 8;
    p.srcY = 4;
    p.width = 40;
    p.height = 30;
    p.dstX = -20;
    p.dstY = 460;
    composite(A.get(), S, p);
    p.dstX = 620;
    p.dstY = 25;
    composite(A.get(), S, p);
    p.mask = nullptr;
    p.srcX = -3;
    p.srcY = -3;
    p.dstX = 400;
    p.dstY = 50;
    composite(A.get(), S, p);
    d_.waitForDisplay();

    // Pixel arrays out: the whole screen into the transfer buffer and into plain memory; a
    // rectangle into wider rows of each, whose other bytes must stay as they were; the
    // bitmaps.
    std::vector<Image> images;
    std::memset(T.get(), kSentinel, transferBytes);
    d_.readPixelArray(info(T.get(), kWidth), 0, 0, &srp, 0, 0, kWidth, kHeight);
    images.push_back(
        image("screen (transfer buffer)", T.get(), kWidth, kHeight, kWidth, colourMask));
    images.back().blended = blended_;
    std::vector<uint8_t> R(transferBytes, kSentinel);
    d_.readPixelArray(info(R.data(), kWidth), 0, 0, &srp, 0, 0, kWidth, kHeight);
    images.push_back(image("screen (memory)", R.data(), kWidth, kHeight, kWidth, colourMask));
    images.back().blended = blended_;

    std::memset(T.get(), kSentinel, transferBytes);
    d_.readPixelArray(info(T.get(), 200), 3, 2, wrp, 100, 100, 50, 40);
    d_.readPixelArray(info(T.get(), 200), 150, 50, wrp, 600, 440, 60, 30);  // clipped
    images.push_back(image("rectangles (transfer buffer)", T.get(), 200, 90, 200, colourMask));
    std::fill(R.begin(), R.end(), kSentinel);
    d_.readPixelArray(info(R.data(), 200), 3, 2, wrp, 100, 100, 50, 40);
    d_.readPixelArray(info(R.data(), 200), 130, 50, wrp, -10, -10, 60, 30);  // clipped
    images.push_back(image("rectangles (memory)", R.data(), 200, 90, 200, colourMask));

    images.push_back(readBitMap("A", A.get(), fullMask(bpp_)));
    images.push_back(readBitMap("B", B.get(), fullMask(bpp_)));
    images.push_back(readBitMap("C (copied from the screen)", C.get(), colourMask));
    images.push_back(readBitMap("M", M.get(), 0xFF));
    images.push_back(readBitMap("M2", M2.get(), 0xFF));
    return images;
  }

 private:
  // A composite onto the screen; its destination rectangle is where blending may round.
  void composite(BitMap* source, BitMap* screen, const CompositeParams& p) {
    EXPECT_EQ(d_.composite(source, screen, p), 0);
    blended_.push_back({p.dstX, p.dstY, static_cast<int>(p.width), static_cast<int>(p.height)});
  }

  int32_t span(int32_t lo, int32_t hi) {
    return lo + static_cast<int32_t>(random_() % static_cast<uint32_t>(hi - lo + 1));
  }

  RenderInfo info(uint8_t* memory, int widthInPixels) const {
    return RenderInfo{memory, static_cast<uint16_t>(widthInPixels * bpp_), 0, format_};
  }

  Image image(const std::string& name, const uint8_t* memory, int width, int height,
              int widthInPixels, uint32_t mask) const {
    Image img;
    img.name = name;
    img.width = width;
    img.height = height;
    img.bpp = bpp_;
    img.bytesPerRow = widthInPixels * bpp_;
    img.mask = mask;
    img.bytes.assign(memory, memory + static_cast<std::size_t>(img.bytesPerRow) * height);
    return img;
  }

  Image readBitMap(const std::string& name, BitMap* bitMap, uint32_t mask) {
    const int bpp = static_cast<int>(d_.bitMapAttr(bitMap, BitMapAttr::BytesPerPixel));
    const int width = static_cast<int>(d_.bitMapAttr(bitMap, BitMapAttr::Width));
    const int height = static_cast<int>(d_.bitMapAttr(bitMap, BitMapAttr::Height));
    Image img;
    img.name = name;
    img.width = width;
    img.height = height;
    img.bpp = bpp;
    img.bytesPerRow = width * bpp;
    img.mask = mask & fullMask(bpp);
    img.bytes.assign(static_cast<std::size_t>(img.bytesPerRow) * height, kSentinel);
    RastPort rp = initRastPort(bitMap);
    const RenderInfo ri{img.bytes.data(), static_cast<uint16_t>(img.bytesPerRow), 0,
                        static_cast<PixelFormat>(d_.bitMapAttr(bitMap, BitMapAttr::PixelFormat))};
    d_.readPixelArray(ri, 0, 0, &rp, 0, 0, width, height);
    return img;
  }

  Display& d_;
  Screen* screen_;
  Window* window_;
  int bpp_ = 0;
  PixelFormat format_ = PixelFormat::Unknown;
  std::mt19937 random_{20260101};
  std::vector<BlendedRect> blended_;
};

// Whether two pixels of an image agree: outside compositing every bit under the mask; inside
// it each channel (bytes at 32 and 8 bits, r5, g6 and b5 at 16) within `tolerance` steps of
// its own bits.
inline bool samePixel(uint32_t want, uint32_t have, int bpp, bool blended, int tolerance) {
  if (want == have) return true;
  if (!blended || tolerance == 0) return false;
  struct Channel {
    int shift, bits;
  };
  static constexpr Channel kBytes[] = {{0, 8}, {8, 8}, {16, 8}, {24, 8}};
  static constexpr Channel k565[] = {{0, 5}, {5, 6}, {11, 5}};
  const Channel* channels = bpp == 2 ? k565 : kBytes;
  const int count = bpp == 2 ? 3 : bpp;
  for (int i = 0; i < count; ++i) {
    const uint32_t max = (1u << channels[i].bits) - 1;
    const int a = static_cast<int>((want >> channels[i].shift) & max);
    const int b = static_cast<int>((have >> channels[i].shift) & max);
    if (a - b > tolerance || b - a > tolerance) return false;
  }
  return true;
}

// The pixels of `actual` that differ from `reference` (compared as samePixel does); the first
// few are reported as failures where `report` is set.
inline int countDifferences(const std::vector<Image>& reference, const std::vector<Image>& actual,
                            int tolerance, const char* backend, bool report) {
  if (actual.size() != reference.size()) {
    if (report) ADD_FAILURE() << "images: " << actual.size() << " of " << reference.size();
    return -1;
  }
  int total = 0;
  for (std::size_t i = 0; i < reference.size(); ++i) {
    const Image& ref = reference[i];
    const Image& got = actual[i];
    SCOPED_TRACE(ref.name);
    if (got.bytes.size() != ref.bytes.size()) {
      if (report) ADD_FAILURE() << "sizes differ";
      return -1;
    }
    int differences = 0;
    for (int y = 0; y < ref.height; ++y) {
      for (int x = 0; x < ref.width; ++x) {
        const uint32_t want = valueAt(ref, x, y) & ref.mask;
        const uint32_t have = valueAt(got, x, y) & ref.mask;
        bool blended = false;
        for (const BlendedRect& rect : ref.blended) blended = blended || rect.holds(x, y);
        if (samePixel(want, have, ref.bpp, blended, tolerance)) continue;
        if (report && ++differences <= 5) {
          ADD_FAILURE() << "(" << x << ", " << y << "): memory display 0x" << std::hex << want
                        << ", " << backend << " 0x" << have << std::dec;
        }
        if (!report) ++differences;
      }
    }
    if (report) {
      EXPECT_EQ(differences, 0) << "pixels that differ";
    }
    total += differences;
  }
  return total;
}

inline void expectSameImages(const std::vector<Image>& reference, const std::vector<Image>& actual,
                             int tolerance = 0, const char* backend = "X11 display") {
  countDifferences(reference, actual, tolerance, backend, true);
}

// What the script draws on the memory display at `bits` per pixel: the images every other
// display is held to. Empty, with the test failed, where its surface does not open.
inline std::vector<Image> referenceImages(uint16_t bits) {
  Surface reference;
  reference.display = makeMemoryDisplay();
  EXPECT_TRUE(openSurface(reference, bits));
  if (reference.window == nullptr) return {};
  return Script(*reference.display, reference.screen, reference.window).run();
}

}  // namespace keelson::testing::conformance
