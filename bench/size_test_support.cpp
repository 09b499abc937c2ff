/*
 * Holds the steps that size tests share around their timed loops: showing the progress text,
 * preparing a source bitmap, and turning an operation count and a time into output. Preparation
 * takes two calls, writeWholeBitMap and then fillRandomRects, since the second covers only parts
 * of the bitmap.
 */
#include "bench/size_test_support.h"

#include "bench/measure.h"
#include "bench/test_display.h"

namespace keelson {

namespace {

// Unsigned remainder where a divisor of 0 (no room) gives 0.
inline uint32_t remainderOrZero(uint32_t value, uint32_t divisor) {
  return divisor != 0 ? value % divisor : 0;
}

}  // namespace

void announceSizeTest(const SizeTest& test, const TestContext& context, uint32_t width,
                      uint32_t height, int32_t testNumber) {
  announceTest(context.screen, test.progress,
               ProgressValues{test.name, width, height, testNumber, context.testCount});
}

void fillRandomRects(platform::Display& display, platform::RastPort* rastPort, uint32_t width,
                     uint32_t height, uint32_t colourStep) {
  // An empty bitmap returns before any draw; a width or height of 0 would otherwise be a divisor
  // below.
  if (width == 0 || height == 0) return;
  for (uint32_t i = 0; i < 100; ++i) {
    // For a width of 100 the remainder is 0 to 99, so the extent is 1 to 50.
    const uint32_t extentX = (nextRandom() % width) / 2 + 1;
    const uint32_t extentY = (nextRandom() % height) / 2 + 1;
    // The extent is at most half the size plus one, so the room is 0 only for a size of 1.
    const uint32_t minX = remainderOrZero(nextRandom(), width > extentX ? width - extentX : 0);
    // nextRandom() is evaluated even when the room is 0, so each rectangle takes four calls at any
    // size. With a width of 100 and an extent of 50, minX is at most 49 and the right corner at
    // most 99.
    const uint32_t minY = remainderOrZero(nextRandom(), height > extentY ? height - extentY : 0);
    display.fillRect(rastPort, static_cast<int16_t>(minX), static_cast<int16_t>(minY),
                     static_cast<int16_t>(minX + extentX), static_cast<int16_t>(minY + extentY),
                     i * colourStep);
  }
}

void writeWholeBitMap(platform::Display& display, platform::RastPort* rastPort, uint32_t width,
                      uint32_t height) {
  if (width == 0 || height == 0) return;
  // The corners are inclusive, hence the - 1.
  display.fillRect(rastPort, 0, 0, static_cast<int32_t>(width) - 1,
                   static_cast<int32_t>(height) - 1, 0);
}

void reportSizeTest(OutputPair& output, ResultSink& results, const char* fieldPrefix,
                    uint32_t width, uint32_t height, double operations, double seconds) {
  // The rates are computed once, so the printed row and the recorded fields come from the same
  // values.
  const RowRates rates = sizeRowRates(width, height, operations, seconds);
  writeSizeRow(output, width, height, rates);
  recordSizeRates(results, fieldPrefix, width, height, rates);
}

}  // namespace keelson
