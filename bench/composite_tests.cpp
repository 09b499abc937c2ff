/*
 * Measures how fast a bitmap is composited onto the screen at random positions, one size per call.
 * The two entry points differ only in whether a mask takes part. Their shared body allocates and
 * fills the bitmaps before the clock starts, times the rounds, releases the bitmaps and then
 * reports the rate; a failed allocation or composite call yields a message line instead.
 */
#include "bench/composite_tests.h"

#include "bench/measure.h"
#include "bench/size_test_support.h"
#include "bench/test_display.h"

namespace keelson {

namespace {

void writeMessage(OutputPair& output, const char* message) {
  output << message;
  output.endLine();
}

// Both tests: the mask is used when `withMask` is set.
void runCompositing(const SizeTest& test, TestContext& context, uint32_t width, uint32_t height,
                    int32_t testNumber, bool withMask) {
  announceSizeTest(test, context, width, height, testNumber);
  platform::Screen* screen = context.screen;
  platform::Window* window = context.window;
  OutputPair& output = context.output;

  platform::Display& display = *screen->display;
  platform::BitMap* screenBitMap = window->rastPort.bitMap;
  platform::BitMapHandle source(display.allocBitMap(width, height, screenBitMap),
                                platform::BitMapDeleter{&display});
  if (!source) {
    writeMessage(output, kBitmapFailedMessage);
    return;
  }
  // Stays null in the test without a mask, which makes params.mask null too.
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
  writeWholeBitMap(display, &rastPort, width, height);
  fillRandomRects(display, &rastPort, width, height, kCompositeSourceColourStep);
  if (withMask) {
    // The RastPort is set up afresh for the mask, so the drawing below leaves the source's pixels
    // alone.
    rastPort = platform::initRastPort(mask.get());
    writeWholeBitMap(display, &rastPort, width, height);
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
  params.flags = platform::kCompositeIgnoreDestAlpha;

  const uint32_t operations = test.operations;
  bool supported = true;
  // The callback can run for several rounds. Once a call has failed, `supported` stays false and
  // any later round returns at once.
  const TimedRounds timed = timeRounds(display, context.clock, context.minimumWindow, [&] {
    if (!supported) return;
    for (uint32_t i = 0; i < operations; ++i) {
      params.dstX = drawPosition(rangeX);
      // The bar height is added to each row so that drawing starts below the screen's bar.
      params.dstY = barHeight + drawPosition(rangeY);
      if (display.composite(sourceBitMap, screenBitMap, params) != 0) {
        supported = false;
        return;
      }
    }
  });

  if (!supported) {
    // The operations timed before the failing call are discarded.
    writeMessage(output, kCompositingUnsupportedMessage);
    source.reset();
    mask.reset();
    return;
  }
  // From here on sourceBitMap and params.mask point to released bitmaps and must not be used.
  source.reset();
  mask.reset();
  // Set only on success; the early returns leave the previous value in the context.
  context.windowSeconds = timed.seconds;
  // The total covers all rounds, for example 10000 × 3 = 30000. The cast makes the product a
  // double, so many rounds cannot overflow 32 bits.
  reportSizeTest(output, context.results, test.fieldPrefix, width, height,
                 static_cast<double>(operations) * timed.rounds, timed.seconds);
}

}  // namespace

void runCompositeTest(const SizeTest& test, TestContext& context, uint32_t width, uint32_t height,
                      int32_t testNumber) {
  runCompositing(test, context, width, height, testNumber, false);
}

void runCompositeSrcMaskTest(const SizeTest& test, TestContext& context, uint32_t width,
                             uint32_t height, int32_t testNumber) {
  runCompositing(test, context, width, height, testNumber, true);
}

}  // namespace keelson
