/*
 * Runs three timed drawing tests along one path: announce the test, work out the free room on each
 * axis, give timeRounds a lambda that makes one round of test.operations calls, then store the
 * measured seconds in the context and report operations × rounds. The fills go through the
 * window's rast port; the two blit tests address its bitmap directly and add the title bar's
 * height to every y there. The blit tests can end early with a message, before any timing, and
 * windowSeconds then keeps its old value.
 */
#include "bench/rect_tests.h"

#include "bench/measure.h"
#include "bench/test_display.h"

namespace keelson {

namespace {

// Clamps a candidate position into [0, range].
inline int32_t clampPosition(int32_t value, int32_t range) {
  // Callers clamp only on an axis that overlapAxisCanMove accepted, so range is at least 1 and the
  // two bounds cannot cross.
  if (value > range) return range;
  if (value < 0) return 0;
  return value;
}

}  // namespace

void runFillRectTest(const SizeTest& test, TestContext& context, uint32_t width, uint32_t height,
                     int32_t testNumber) {
  announceSizeTest(test, context, width, height, testNumber);
  platform::Window* window = context.window;
  // A window 640 wide and a width of 100 leave a range of 539: x runs from 0 to 538, and x + width
  // reaches 638 at most.
  const int32_t rangeX = positionRange(windowWidth(window), width);
  const int32_t rangeY = positionRange(windowHeight(window), height);
  platform::Display& display = *context.screen->display;
  platform::RastPort* rastPort = &window->rastPort;
  const uint32_t operations = test.operations;

  const TimedRounds timed = timeRounds(display, context.clock, context.minimumWindow, [&] {
    for (uint32_t i = 0; i < operations; ++i) {
      // x and y are drawn in separate statements because the evaluation order of function
      // arguments is unspecified; this fixes which random value goes to which axis.
      const int32_t x = drawPosition(rangeX);
      const int32_t y = drawPosition(rangeY);
      display.fillRect(rastPort, static_cast<int16_t>(x), static_cast<int16_t>(y),
                       static_cast<int16_t>(x + static_cast<int32_t>(width)),
                       static_cast<int16_t>(y + static_cast<int32_t>(height)),
                       i * kFillRectColourStep);
    }
  });

  context.windowSeconds = timed.seconds;
  // The count becomes a double before the multiplication, so many rounds of a large count cannot
  // wrap a 32-bit product.
  reportSizeTest(context.output, context.results, test.fieldPrefix, width, height,
                 static_cast<double>(operations) * timed.rounds, timed.seconds);
}

void runBltBitMapTest(const SizeTest& test, TestContext& context, uint32_t width, uint32_t height,
                      int32_t testNumber) {
  announceSizeTest(test, context, width, height, testNumber);
  platform::Screen* screen = context.screen;
  platform::Window* window = context.window;
  platform::Display& display = *screen->display;
  platform::BitMap* screenBitMap = window->rastPort.bitMap;

  // The handle frees the bitmap through the display that allocated it, on the early return as
  // well.
  platform::BitMapHandle source(display.allocBitMap(width, height, screenBitMap),
                                platform::BitMapDeleter{&display});
  if (!source) {
    context.output << kBitmapFailedMessage;
    context.output.endLine();
    return;
  }
  platform::RastPort sourcePort = platform::initRastPort(source.get());
  // The whole write must come first: the random rectangles leave gaps, and writing colour 0 after
  // them would erase them.
  writeWholeBitMap(display, &sourcePort, width, height);
  fillRandomRects(display, &sourcePort, width, height, kBlitSourceColourStep);

  const int32_t rangeX = positionRange(windowWidth(window), width);
  const int32_t rangeY = positionRange(windowHeight(window), height);
  const int32_t barHeight = screen->barHeight;
  const platform::BitMap* sourceBitMap = source.get();
  const int32_t blitWidth = static_cast<int32_t>(width);
  const int32_t blitHeight = static_cast<int32_t>(height);
  const uint32_t operations = test.operations;

  const TimedRounds timed = timeRounds(display, context.clock, context.minimumWindow, [&] {
    for (uint32_t i = 0; i < operations; ++i) {
      const int32_t x = drawPosition(rangeX);
      // The position is drawn relative to the window, which starts below the bar, so the bar's
      // height turns it into a row of the bitmap.
      const int16_t y = static_cast<int16_t>(barHeight + drawPosition(rangeY));
      display.bltBitMap(sourceBitMap, 0, 0, screenBitMap, x, y, blitWidth, blitHeight);
    }
  });

  // The lambda uses the raw sourceBitMap pointer, so the bitmap may be freed only once timeRounds
  // has returned.
  source.reset();
  context.windowSeconds = timed.seconds;
  reportSizeTest(context.output, context.results, test.fieldPrefix, width, height,
                 static_cast<double>(operations) * timed.rounds, timed.seconds);
}

void runOverlappedBltBitMapTest(const SizeTest& test, TestContext& context, uint32_t width,
                                uint32_t height, int32_t testNumber) {
  announceSizeTest(test, context, width, height, testNumber);
  platform::Screen* screen = context.screen;
  platform::Window* window = context.window;
  const int32_t rangeX = positionRange(windowWidth(window), width);
  const int32_t rangeY = positionRange(windowHeight(window), height);

  // An axis without room keeps its position and the rectangle moves along the other one;
  // with room on neither axis there is nothing to measure.
  const bool moveX = overlapAxisCanMove(rangeX, width);
  const bool moveY = overlapAxisCanMove(rangeY, height);
  if (!moveX && !moveY) {
    context.output << kNoRoomToMoveMessage;
    context.output.endLine();
    return;
  }

  platform::Display& display = *screen->display;
  platform::BitMap* screenBitMap = window->rastPort.bitMap;
  const int32_t barHeight = screen->barHeight;
  const int32_t w = static_cast<int32_t>(width);
  const int32_t h = static_cast<int32_t>(height);
  const uint32_t spanX = 2 * width - 2;  // only used on an axis that can move (size >= 3)
  const uint32_t spanY = 2 * height - 2;

  // On an axis without room this gives 0. Both variables are captured by reference, which is how
  // the position survives from one round to the next.
  int32_t srcX = drawPosition(rangeX);
  int32_t srcY = drawPosition(rangeY);
  const uint32_t operations = test.operations;

  // Each round goes on from where the last one left the rectangle.
  const TimedRounds timed = timeRounds(display, context.clock, context.minimumWindow, [&] {
    for (uint32_t i = 0; i < operations; ++i) {
      // With w = 10 and srcX = 50, lowX is 41 and spanX is 18, so candidates run from 41 to 58 and
      // each shares at least one column with the source. Clamping can only bring a candidate
      // nearer to srcX, so the overlap stays.
      const int32_t lowX = srcX + 1 - w;
      const int32_t lowY = srcY + 1 - h;
      int32_t dstX = srcX;
      int32_t dstY = srcY;
      // Draws again until every movable axis has changed; an axis that cannot move keeps its
      // position and uses up no random numbers. The loop can end because a size of 3 allows steps
      // from -2 to +1, so even at a border one step leads away. A size of 2 allows only -1 and 0,
      // and would be stuck at position 0.
      do {
        if (moveX) dstX = clampPosition(static_cast<int32_t>(nextRandom() % spanX) + lowX, rangeX);
        if (moveY) dstY = clampPosition(static_cast<int32_t>(nextRandom() % spanY) + lowY, rangeY);
      } while ((moveX && dstX == srcX) || (moveY && dstY == srcY));
      display.bltBitMap(screenBitMap, static_cast<int16_t>(srcX),
                        static_cast<int16_t>(barHeight + srcY), screenBitMap,
                        static_cast<int16_t>(dstX), static_cast<int16_t>(barHeight + dstY),
                        static_cast<int16_t>(w), static_cast<int16_t>(h));
      srcX = dstX;
      srcY = dstY;
    }
  });

  context.windowSeconds = timed.seconds;
  reportSizeTest(context.output, context.results, test.fieldPrefix, width, height,
                 static_cast<double>(operations) * timed.rounds, timed.seconds);
}

}  // namespace keelson
