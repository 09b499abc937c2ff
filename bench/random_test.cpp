/*
 * Times a random mix of drawing operations on the window and reports operations and pixels per
 * second. The test settles a size range that fits the window, paints a source and a mask bitmap,
 * and enters each operation in the conductor's table as many times as its weight. The conductor
 * then picks table entries at random inside one timing bracket, and the pixel counts are added up
 * afterwards. Sizes, positions, colours and picks made here come from the one std::rand sequence,
 * so an added, removed or reordered draw changes everything drawn after it.
 */
#include "bench/random_test.h"

#include <algorithm>
#include <cstdlib>

#include "bench/catalogue.h"
#include "bench/measure.h"
#include "bench/rect_tests.h"
#include "bench/test_display.h"
#include "format/report.h"
#include "format/tests.h"
#include "model/text_error.h"

namespace keelson {

namespace {

constexpr const char* kWindowTooSmallMessage = format::kWindowTooSmall;
constexpr uint32_t kRandomFillRects = 1000;
// Multiplied by the rectangle's number in 32 bits: rectangle 2 gets 0x22020022, and from rectangle
// 16 on the product wraps, giving 0x10100110 there.
constexpr uint32_t kRandomSourceColourStep = 0x11010011;
constexpr uint32_t kRandomMaskColourStep = 0x11;

inline uint32_t nextRandom() {
  return static_cast<uint32_t>(std::rand());
}

// The next value modulo `divisor`, or 0 (the value still drawn) when there is no room.
inline uint32_t drawBelow(uint32_t divisor) {
  const uint32_t value = nextRandom();
  return divisor != 0 ? value % divisor : 0;
}

// Room left of a size on an axis of the window: W − w, or 0 when the size fills it.
inline uint32_t roomFor(uint32_t windowDimension, uint32_t size) {
  // The comparison comes first because the subtraction is unsigned: a size of 120 in a window of
  // 100 must give 0, not a number near 2^32.
  return windowDimension > size ? windowDimension - size : 0;
}

// 1000 rectangles of up to a quarter of the side, colours k × colourStep.
void fillRandomTestBitMap(platform::Display& display, platform::RastPort* rastPort, uint32_t side,
                          uint32_t colourStep) {
  for (uint32_t k = 0; k < kRandomFillRects; ++k) {
    // Each draw has its own statement, which fixes the order w, h, x, y; as function arguments
    // their order would be unspecified. For a side of 100 the draw is 0 to 99, so w is 1 to 25.
    const uint32_t w = drawBelow(side) / 4 + 1;
    const uint32_t h = drawBelow(side) / 4 + 1;
    // The position is drawn after the size so that the rectangle stays inside: with side 100 and w
    // 25, x is 0 to 74 and x + w at most 99.
    const uint32_t x = drawBelow(roomFor(side, w));
    const uint32_t y = drawBelow(roomFor(side, h));
    display.fillRect(rastPort, static_cast<int16_t>(x), static_cast<int16_t>(y),
                     static_cast<int16_t>(x + w), static_cast<int16_t>(y + h), k * colourStep);
  }
}

// Describes the buffer with rows as long as the window's, even though the operations move smaller
// rectangles. They start at the buffer's first pixel, so a transfer of w × h uses the first w
// pixels of h window-long rows, and the buffer must reach that far.
platform::RenderInfo windowRenderInfo(platform::Window* window, void* buffer) {
  platform::Display& display = *window->screen->display;
  const platform::BitMap* bitMap = window->rastPort.bitMap;
  const uint32_t bytesPerPixel =
      display.bitMapAttr(bitMap, platform::BitMapAttr::BytesPerPixel) & 0xFFu;
  platform::RenderInfo info;
  info.memory = buffer;
  info.bytesPerRow = static_cast<uint16_t>(bytesPerPixel * windowWidth(window));
  info.pad = 0;
  info.format = static_cast<platform::PixelFormat>(
      display.bitMapAttr(bitMap, platform::BitMapAttr::PixelFormat));
  return info;
}

}  // namespace

// --- the operations ---------------------------------------------------------------------

RandomDrawTarget::RandomDrawTarget(platform::Screen* targetScreen, platform::Window* targetWindow)
    : screen(targetScreen),
      window(targetWindow),
      windowWidth(keelson::windowWidth(targetWindow)),
      windowHeight(keelson::windowHeight(targetWindow)) {}

// The buffer's description is built once here, so draws make no attribute queries; it stays tied
// to the window's width and format at construction.
WritePixelArrayDraw::WritePixelArrayDraw(platform::Screen* targetScreen,
                                         platform::Window* targetWindow, void* buffer)
    : RandomDrawTarget(targetScreen, targetWindow),
      renderInfo(windowRenderInfo(targetWindow, buffer)) {}

bool WritePixelArrayDraw::operator()(uint32_t width, uint32_t height) {
  // The unsigned difference needs a size no larger than the window. The range from randomSizeRange
  // ends one below the shorter window side, which leaves a room of at least 1 on both axes.
  const int32_t x = drawPosition(static_cast<int32_t>(windowWidth - width));
  const int32_t y = drawPosition(static_cast<int32_t>(windowHeight - height));
  screen->display->writePixelArray(renderInfo, 0, 0, &window->rastPort, static_cast<int16_t>(x),
                                   static_cast<int16_t>(y), static_cast<int16_t>(width),
                                   static_cast<int16_t>(height));
  return true;
}

ReadPixelArrayDraw::ReadPixelArrayDraw(platform::Screen* targetScreen,
                                       platform::Window* targetWindow, void* buffer)
    : RandomDrawTarget(targetScreen, targetWindow),
      renderInfo(windowRenderInfo(targetWindow, buffer)) {}

bool ReadPixelArrayDraw::operator()(uint32_t width, uint32_t height) {
  const int32_t x = drawPosition(static_cast<int32_t>(windowWidth - width));
  const int32_t y = drawPosition(static_cast<int32_t>(windowHeight - height));
  screen->display->readPixelArray(renderInfo, 0, 0, &window->rastPort, static_cast<int16_t>(x),
                                  static_cast<int16_t>(y), static_cast<int16_t>(width),
                                  static_cast<int16_t>(height));
  return true;
}

bool FillRectDraw::operator()(uint32_t width, uint32_t height) {
  const int32_t x = drawPosition(static_cast<int32_t>(windowWidth - width));
  const int32_t y = drawPosition(static_cast<int32_t>(windowHeight - height));
  const uint32_t colour = nextRandom();
  // This call takes the far corner, x + width and y + height, where the pixel array calls take a
  // width and a height.
  screen->display->fillRect(&window->rastPort, static_cast<int16_t>(x), static_cast<int16_t>(y),
                            static_cast<int16_t>(x + static_cast<int32_t>(width)),
                            static_cast<int16_t>(y + static_cast<int32_t>(height)), colour);
  return true;
}

bool BltRectDraw::operator()(uint32_t width, uint32_t height) {
  const int32_t x = drawPosition(static_cast<int32_t>(windowWidth - width));
  const int32_t y = drawPosition(static_cast<int32_t>(windowHeight - height));
  // The blit addresses the screen's bitmap rather than the window's RastPort, so the title bar
  // height is added to bring y to the window's rows. The source is read from its corner, so it
  // must be at least as large as the largest size drawn.
  screen->display->bltBitMap(source, 0, 0, window->rastPort.bitMap, x, screen->barHeight + y,
                             static_cast<int32_t>(width), static_cast<int32_t>(height));
  return true;
}

// Copies a window rectangle to another place in the same window, by a step shorter than the
// rectangle on each axis unless the target is moved to the edge of the range. The target is drawn
// again until each axis that can move has moved.
bool OverlappedBltRectDraw::operator()(uint32_t width, uint32_t height) {
  const uint32_t rangeX = roomFor(windowWidth, width);
  const uint32_t rangeY = roomFor(windowHeight, height);
  const uint32_t sx = drawBelow(rangeX);
  const uint32_t sy = drawBelow(rangeY);
  // A step on an axis needs room and a size of at least 2 (the span 2 × (size − 1) is then
  // positive); an axis without either keeps its position. The source lies below the range,
  // so a step of −1 (or its wrap to the range) always leads elsewhere: the loop ends.
  const bool moveX = rangeX != 0 && width >= 2;
  const bool moveY = rangeY != 0 && height >= 2;
  uint32_t dx = sx;
  uint32_t dy = sy;
  do {
    if (moveX) {
      // For width 4 the draw is 0 to 5 and the step −3 to 2. With sx = 1 a step of −3 gives −2,
      // which wraps to a huge unsigned value, so the single check below catches both ends and
      // sends them to rangeX.
      dx = nextRandom() % (2 * (width - 1)) + sx + 1 - width;
      if (dx > rangeX) dx = rangeX;
    }
    if (moveY) {
      dy = nextRandom() % (2 * (height - 1)) + sy + 1 - height;
      if (dy > rangeY) dy = rangeY;
    }
  } while ((moveX && dx == sx) || (moveY && dy == sy));
  platform::BitMap* bitMap = window->rastPort.bitMap;
  const int32_t barHeight = screen->barHeight;
  // Both ends lie in the same bitmap, so both rows need the title bar height.
  screen->display->bltBitMap(bitMap, static_cast<int32_t>(sx), barHeight + static_cast<int32_t>(sy),
                             bitMap, static_cast<int32_t>(dx), barHeight + static_cast<int32_t>(dy),
                             static_cast<int32_t>(width), static_cast<int32_t>(height));
  return true;
}

bool CompositeDraw::operator()(uint32_t width, uint32_t height) {
  const int32_t x = drawPosition(static_cast<int32_t>(windowWidth - width));
  const int32_t y = drawPosition(static_cast<int32_t>(windowHeight - height));
  platform::CompositeParams params;
  params.width = width;
  params.height = height;
  params.dstX = x;
  params.dstY = screen->barHeight + y;
  // The composite call reports success as 0, which becomes true here; the other draws return true
  // without checking a result.
  return screen->display->composite(source, window->rastPort.bitMap, params) == 0;
}

bool CompositeSrcMaskDraw::operator()(uint32_t width, uint32_t height) {
  const int32_t x = drawPosition(static_cast<int32_t>(windowWidth - width));
  const int32_t y = drawPosition(static_cast<int32_t>(windowHeight - height));
  platform::CompositeParams params;
  params.width = width;
  params.height = height;
  // The mask is made with the same side as the source, so sizes up to the source's side are
  // covered by both.
  params.mask = mask;
  params.dstX = x;
  params.dstY = screen->barHeight + y;
  return screen->display->composite(source, window->rastPort.bitMap, params) == 0;
}

// --- the conductor ----------------------------------------------------------------------

void RandomTestConductor::addOperation(std::shared_ptr<RandomTestOperation> operation,
                                       uint32_t count) {
  // Both vectors grow together, so one index names the same operation in each: operations_ keeps
  // it alive, while table_ gives the timed loop plain pointers. Repeated entries share one object
  // and therefore one set of statistics. A null operation or a count of 0 adds nothing.
  if (!operation || count == 0) return;
  for (uint32_t i = 0; i < count; ++i) {
    operations_.push_back(operation);
    table_.push_back(operation.get());
  }
}

void RandomTestConductor::initOperations() {
  // Runs once per table entry, so an operation entered 20 times is initialised 20 times and its
  // init must bear repetition.
  for (RandomTestOperation* operation : table_) operation->init();
}

void RandomTestConductor::runRandomOperations(uint32_t count) {
  const int32_t entries = getNumOperations();
  // An empty table has nothing to pick, and the modulo below would divide by zero.
  if (entries == 0) return;
  RandomTestOperation* const* table = table_.data();
  // An operation's share of the picks is its share of the entries. The table must not grow during
  // the loop, since the pointer taken above could then dangle.
  for (uint32_t i = 0; i < count; ++i) table[std::rand() % entries]->doRandomOp();
}

std::shared_ptr<RandomTestOperation> RandomTestConductor::getOperation(int32_t index) const {
  if (index < 0 || index >= getNumOperations()) {
    throw TextError("ERROR: Invalid index passed to getOperation");
  }
  return operations_[static_cast<size_t>(index)];
}

// --- the test ---------------------------------------------------------------------------

bool randomSizeRange(uint32_t minSize, uint32_t maxSize, uint32_t windowWidth,
                     uint32_t windowHeight, RandomSizeRange* range) {
  // Every size leaves at least one position of room on both axes.
  const uint32_t fits = std::min(roomFor(windowWidth, 1), roomFor(windowHeight, 1));
  // A window one pixel wide or high leaves no room for even the smallest size; the range is then
  // left untouched.
  if (fits == 0) return false;
  // The lower limit of 1 also keeps the clamp below valid, which needs its bounds in order. In a
  // 640×480 window a request for 500 to 1000 becomes 479 to 479.
  range->maxSize = std::max<uint32_t>(1, std::min(maxSize, fits));
  range->minSize = std::clamp<uint32_t>(minSize, 1, range->maxSize);
  return true;
}

// Prepares the bitmaps and the operation table untimed, runs the fixed number of operations in one
// bracket, then reports. Each early return prints a line instead and stores neither result fields
// nor a window length.
void runRandomTest(TestContext& context, void* buffer, uint32_t minSize, uint32_t maxSize,
                   int32_t testNumber) {
  ProgressValues progress;
  progress.test = testNumber;
  progress.count = context.testCount;
  announceTest(context.screen, kRandomProgress, progress);
  platform::Screen* screen = context.screen;
  platform::Window* window = context.window;
  OutputPair& output = context.output;

  RandomSizeRange sizes;
  if (!randomSizeRange(minSize, maxSize, windowWidth(window), windowHeight(window), &sizes)) {
    output << kWindowTooSmallMessage;
    output.endLine();
    return;
  }

  platform::Display& display = *screen->display;
  platform::BitMap* screenBitMap = window->rastPort.bitMap;
  // The deleter carries the display the bitmap came from, so the early returns below release it
  // too.
  platform::BitMapHandle source(display.allocBitMap(sizes.maxSize, sizes.maxSize, screenBitMap),
                                platform::BitMapDeleter{&display});
  if (!source) {
    output << kBitmapFailedMessage;
    output.endLine();
    return;
  }
  platform::BitMapHandle mask(display.allocAlphaBitMap(sizes.maxSize, sizes.maxSize),
                              platform::BitMapDeleter{&display});
  if (!mask) {
    source.reset();
    output << kBitmapFailedMessage;
    output.endLine();
    return;
  }

  platform::RastPort rastPort = platform::initRastPort(source.get());
  writeWholeBitMap(display, &rastPort, sizes.maxSize, sizes.maxSize);
  // Each fill draws four values for each of 1000 rectangles, whatever the side, so the two fills
  // use 8000 values of the random sequence before the first operation is picked.
  fillRandomTestBitMap(display, &rastPort, sizes.maxSize, kRandomSourceColourStep);
  rastPort = platform::initRastPort(mask.get());
  writeWholeBitMap(display, &rastPort, sizes.maxSize, sizes.maxSize);
  fillRandomTestBitMap(display, &rastPort, sizes.maxSize, kRandomMaskColourStep);

  // The pixel arrays' corner of the buffer once through the display, untimed: a display
  // server that shares the buffer maps it at its first use. No random draw is made.
  display.readPixelArray(windowRenderInfo(window, buffer), 0, 0, &window->rastPort, 0, 0,
                         static_cast<int32_t>(sizes.maxSize), static_cast<int32_t>(sizes.maxSize));

  auto conductor = std::make_unique<RandomTestConductor>();
  const uint32_t lo = sizes.minSize;
  const uint32_t hi = sizes.maxSize;
  // The last argument is the weight. The entries add up to 102, so each pixel array operation gets
  // about 1 % of the picks and each of the other five about 20 %. Sizes come from the settled
  // range, not from the requested one.
  conductor->addOperation(std::make_shared<RTOWritePixelArray>(lo, hi, screen, window, buffer), 1);
  conductor->addOperation(std::make_shared<RTOReadPixelArray>(lo, hi, screen, window, buffer), 1);
  conductor->addOperation(std::make_shared<RTOFillRect>(lo, hi, screen, window), 20);
  conductor->addOperation(std::make_shared<RTOBltRect>(lo, hi, screen, window, source.get()), 20);
  conductor->addOperation(std::make_shared<RTOOverlappedBltRect>(lo, hi, screen, window), 20);
  conductor->addOperation(std::make_shared<RTOComposite>(lo, hi, screen, window, source.get()), 20);
  conductor->addOperation(
      std::make_shared<RTOCompositeSrcMask>(lo, hi, screen, window, source.get(), mask.get()), 20);
  // Follows the last addOperation so that the whole table is initialised, and stays outside the
  // bracket so that it is not timed.
  conductor->initOperations();

  // One window of the fixed operations, however long it takes.
  const MicroTime elapsed = timeBracket(
      display, context.clock, [&] { conductor->runRandomOperations(kRandomTestOperations); });
  // The bracket returns a length, which is converted as the distance from 0: 2500000 gives 2.5
  // seconds.
  const double seconds = elapsedSeconds(0, elapsed);
  context.windowSeconds = seconds;

  // An operation entered many times is counted once: its count is cleared once read.
  uint64_t totalPixels = 0;
  for (int32_t i = 0; i < conductor->getNumOperations(); ++i) {
    const std::shared_ptr<RandomTestOperation> operation = conductor->getOperation(i);
    // Only operations of this type have a pixel count to add; one of another type would add
    // nothing but still be reset.
    if (const auto* drawing = dynamic_cast<const RTOKeelson*>(operation.get())) {
      totalPixels += drawing->getPixelCount();
    }
    operation->resetStats();
  }

  RowRates rates;
  rates.seconds = seconds;
  rates.opsPerSecond = opsPerSecond(kRandomTestOperations, seconds);
  rates.mpixelPerSecond = static_cast<double>(totalPixels) / seconds * kMebi;

  // The operations were given plain pointers to these bitmaps and live on in the conductor until
  // the function returns, so none may draw from here on.
  source.reset();
  mask.reset();
  writeRatesRow(output, rates);
  context.results.setResultField(format::kRandomOpsField, valueToString(rates.opsPerSecond));
  context.results.setResultField(format::kRandomRateField, valueToString(rates.mpixelPerSecond));
}

}  // namespace keelson
