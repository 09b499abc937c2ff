#include "bench/composite_tests.h"

#include <cstdio>

#include "bench/measure.h"
#include "bench/rect_tests.h"
#include "bench/test_display.h"
#include "client/benchmark_client.h"

namespace keelson {

namespace {

constexpr const char* kCompositeTitle =
    "Keelson 2.9 27.1.2022. Running Composite test with size=(%u, %u) (test %d of %d). Please "
    "be patient...";
constexpr const char* kCompositeSrcMaskTitle =
    "Keelson 2.9 27.1.2022. Running CompositeSrcMask test with size=(%u, %u) (test %d of %d). "
    "Please be patient...";

void writeMessage(OutputPair& output, const char* message) {
  output << message;
  output.endLine();
}

// Both tests: the mask is used when `withMask` is set.
void runCompositing(platform::Screen* screen, platform::Window* window, uint32_t width,
                    uint32_t height, OutputPair& output, BenchmarkClient& client,
                    int32_t testNumber, int32_t testCount, bool withMask) {
  char text[1024];
  std::snprintf(text, sizeof text, withMask ? kCompositeSrcMaskTitle : kCompositeTitle, width,
                height, testNumber, testCount);
  announceTest(screen, window, text);

  platform::Display& display = *screen->display;
  platform::BitMap* screenBitMap = window->rastPort.bitMap;
  platform::BitMapHandle source(display.allocBitMap(width, height, screenBitMap),
                                platform::BitMapDeleter{&display});
  if (!source) {
    writeMessage(output, kBitmapFailedMessage);
    return;
  }
  platform::BitMapHandle mask(nullptr, platform::BitMapDeleter{&display});
  if (withMask) {
    mask.reset(display.allocAlphaBitMap(width, height));
    if (!mask) {
      source.reset();
      writeMessage(output, kBitmapFailedMessage);
      return;
    }
  }

  platform::RastPort rastPort = platform::initRastPort(source.get());
  fillRandomRects(display, &rastPort, width, height, kCompositeSourceColourStep);
  if (withMask) {
    rastPort = platform::initRastPort(mask.get());
    fillRandomRects(display, &rastPort, width, height, kCompositeMaskColourStep);
  }

  const int32_t rangeX = positionRange(windowWidth(window), width);
  const int32_t rangeY = positionRange(windowHeight(window), height);
  const int32_t barHeight = screen->barHeight;
  const platform::BitMap* sourceBitMap = source.get();

  platform::CompositeParams params;
  params.srcX = 0;
  params.srcY = 0;
  params.width = width;
  params.height = height;
  params.mask = mask.get();
  params.flags = platform::kCompositeHardwareOnly | platform::kCompositeIgnoreDestAlpha;

  bool supported = true;
  const MicroTime t0 = readMicroTime();
  for (uint32_t i = 0; i < kCompositeOperations; ++i) {
    params.dstX = drawPosition(rangeX);
    params.dstY = barHeight + drawPosition(rangeY);
    if (display.composite(sourceBitMap, screenBitMap, params) != 0) {
      supported = false;
      break;
    }
  }
  display.waitForDisplay();
  const MicroTime t1 = readMicroTime();

  if (!supported) {
    // The operations timed before the failing call are discarded.
    writeMessage(output, kCompositingUnsupportedMessage);
    source.reset();
    mask.reset();
    return;
  }
  source.reset();
  mask.reset();
  reportSizeTest(output, client, withMask ? "CompositeSrcMask_" : "Composite_", width, height,
                 kCompositeOperations, elapsedSeconds(t0, t1));
}

}  // namespace

void runCompositeTest(platform::Screen* screen, platform::Window* window, uint32_t width,
                      uint32_t height, OutputPair& output, BenchmarkClient& client,
                      int32_t testNumber, int32_t testCount) {
  runCompositing(screen, window, width, height, output, client, testNumber, testCount, false);
}

void runCompositeSrcMaskTest(platform::Screen* screen, platform::Window* window, uint32_t width,
                             uint32_t height, OutputPair& output, BenchmarkClient& client,
                             int32_t testNumber, int32_t testCount) {
  runCompositing(screen, window, width, height, output, client, testNumber, testCount, true);
}

}  // namespace keelson
