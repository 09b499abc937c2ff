// The X11 display draws what the memory display draws: one scripted sequence of every
// drawing operation (fills at the edges and clipped, blits in every overlap direction,
// compositing with and without a mask, pixel arrays in and out through shared memory and
// through the connection) runs on both, and the pixels read back through each display's own
// pixel-array read must agree, at 32 and at 16 bits per pixel. The memory display is the
// reference.
//
// What may differ, and why: at 32 bits the X window stores x8r8g8b8, whose top byte is
// padding rather than alpha (the memory display keeps the alpha of what was drawn there), so
// screen pixels, and pixels copied from the screen into a bitmap, are compared on their colour
// bytes only. Off-screen bitmaps keep their alpha on both displays and are compared whole.
// Xvfb draws with pixman like the memory display, so no rounding tolerance is needed: every
// compared byte must be equal.
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/display.h"
#include "display/x11/x11_display.h"
#include "tests/display/x11/x11_support.h"
#include "tests/support/conformance_script.h"

namespace keelson::platform {
namespace {

using namespace testing::conformance;  // the script, its surfaces and its images

struct ConformanceCase {
  const char* server;
  uint16_t bits;
};

void PrintTo(const ConformanceCase& c, std::ostream* os) {
  *os << c.server << " at " << c.bits << " bits";
}

class X11Conformance : public ::testing::TestWithParam<ConformanceCase> {};

TEST_P(X11Conformance, DrawsWhatTheMemoryDisplayDraws) {
  const ConformanceCase& c = GetParam();
  KEELSON_SHARED_SERVER(name, c.server);

  const std::vector<Image> expected = referenceImages(c.bits);
  ASSERT_FALSE(expected.empty());

  Surface x11;
  X11DisplayOptions options;
  options.displayName = name;
  std::string error;
  x11.display = makeX11Display(options, &error);
  ASSERT_NE(x11.display, nullptr) << error;
  ASSERT_TRUE(openSurface(x11, c.bits));
  const std::vector<Image> actual = Script(*x11.display, x11.screen, x11.window).run();
  expectSameImages(expected, actual);
}

INSTANTIATE_TEST_SUITE_P(Servers, X11Conformance,
                         ::testing::Values(ConformanceCase{"x11_24", 32},
                                           ConformanceCase{"x11_16", 16},
                                           ConformanceCase{"x11_noshm", 32}),
                         [](const ::testing::TestParamInfo<ConformanceCase>& param) {
                           return std::string(param.param.server).substr(4) + "_" +
                                  std::to_string(param.param.bits) + "bit";
                         });

// Pixel arrays larger than one request of the connection (and than the staging segment) go
// in pieces and come back whole, at the same rows however the memory is laid out.
TEST(X11PixelArrays, LargerThanOneRequestRoundTrip) {
  for (const char* server : {"x11_noshm", "x11_24"}) {
    SCOPED_TRACE(server);
    KEELSON_SHARED_SERVER(name, server);
    X11DisplayOptions options;
    options.displayName = name;
    std::string error;
    auto display = makeX11Display(options, &error);
    ASSERT_NE(display, nullptr) << error;
    Screen* screen = display->openScreen(display->defaultModeId(), 0, 0, 0, "big");
    ASSERT_NE(screen, nullptr);
    constexpr int kW = 3000, kH = 2000;  // 24 MB at 32 bits, more than Xvfb takes at once
    BitMapHandle big(display->allocBitMap(kW, kH, screen->bitMap), BitMapDeleter{display.get()});
    ASSERT_TRUE(big);
    RastPort rp = initRastPort(big.get());
    std::vector<uint8_t> pattern(static_cast<std::size_t>(kW) * kH * 4);
    std::mt19937 random(7);
    for (auto& b : pattern) b = static_cast<uint8_t>(random());
    display->writePixelArray(RenderInfo{pattern.data(), kW * 4, 0, PixelFormat::A8R8G8B8}, 0, 0,
                             &rp, 0, 0, kW, kH);
    // Back into rows 64 bytes longer than the pixels, so every row lands on its own.
    const int stride = kW * 4 + 64;
    std::vector<uint8_t> back(static_cast<std::size_t>(stride) * kH, kSentinel);
    display->readPixelArray(
        RenderInfo{back.data(), static_cast<uint16_t>(stride), 0, PixelFormat::A8R8G8B8}, 0, 0, &rp,
        0, 0, kW, kH);
    int wrongRows = 0;
    for (int y = 0; y < kH; ++y) {
      const uint8_t* row = back.data() + static_cast<std::size_t>(y) * stride;
      if (std::memcmp(row, pattern.data() + static_cast<std::size_t>(y) * kW * 4, kW * 4) != 0 ||
          row[kW * 4] != kSentinel || row[stride - 1] != kSentinel) {
        ++wrongRows;
      }
    }
    EXPECT_EQ(wrongRows, 0);
    big.reset();
    display->closeScreen(screen);
  }
}

}  // namespace
}  // namespace keelson::platform
