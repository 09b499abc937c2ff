// The rectangle tests: filling rectangles on the window, blitting an off-screen bitmap to
// the screen, and moving a rectangle of the screen onto itself. Also the position draw and
// the source fill that the compositing and random tests share.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "bench/catalogue.h"
#include "bench/test_context.h"
#include "display/display.h"
#include "format/report.h"
#include "model/result_sink.h"
#include "report/output.h"

namespace keelson {

// Colour steps of the source fills: rectangle i gets i × step (modulo 2^32).
inline constexpr uint32_t kBlitSourceColourStep = 0x10011;
inline constexpr uint32_t kFillRectColourStep = 0x10011;

inline constexpr const char* kBitmapFailedMessage = format::kBitmapFailed;
// Written instead of a row when a size leaves no room to move the rectangle on either axis.
inline constexpr const char* kNoRoomToMoveMessage = format::kNoRoomToMove;

// One position on an axis: the generator's next value, signed remainder by `range`. A range
// of 0 or less (the size fills the axis) gives 0; the value is drawn all the same, so the
// sequence that later draws see does not depend on the window size.
inline int32_t drawPosition(int32_t range) {
  const int32_t value = std::rand();
  return range > 0 ? value % range : 0;
}

// The free room of an axis: the window dimension − 1 − the size, signed.
inline int32_t positionRange(uint32_t windowDimension, uint32_t size) {
  return static_cast<int32_t>(windowDimension - 1u - size);
}

// Fills a w × h bitmap attached to `rastPort` with 100 rectangles of colours
// i × colourStep, each inside the bitmap; pixels outside them are left alone. `display` is
// the display that allocated the bitmap.
void fillRandomRects(platform::Display& display, platform::RastPort* rastPort, uint32_t width,
                     uint32_t height, uint32_t colourStep);

// Writes every pixel of a w × h bitmap attached to `rastPort` once (colour 0), so that no
// timed loop is the first to touch its memory; draws no random numbers.
void writeWholeBitMap(platform::Display& display, platform::RastPort* rastPort, uint32_t width,
                      uint32_t height);

// Whether the overlapped blit can move a rectangle of `size` along an axis whose free room is
// `range` (positionRange): it needs room and a size of at least 3, so that a step away from
// either border exists.
inline bool overlapAxisCanMove(int32_t range, uint32_t size) {
  return range >= 1 && size >= 3;
}

// The catalogue's FillRect, BltBitMap and OverlappedBltBitMap tests (SizeTestFunction).
void runFillRectTest(const SizeTest& test, TestContext& context, uint32_t width, uint32_t height,
                     int32_t testNumber);
void runBltBitMapTest(const SizeTest& test, TestContext& context, uint32_t width, uint32_t height,
                      int32_t testNumber);
void runOverlappedBltBitMapTest(const SizeTest& test, TestContext& context, uint32_t width,
                                uint32_t height, int32_t testNumber);

// Shows the progress text of `test` at this size.
void announceSizeTest(const SizeTest& test, const TestContext& context, uint32_t width,
                      uint32_t height, int32_t testNumber);

// The row and the two fields of a size test that ran `operations` (all its window's rounds)
// in `seconds`.
void reportSizeTest(OutputPair& output, ResultSink& results, const char* fieldPrefix,
                    uint32_t width, uint32_t height, double operations, double seconds);

}  // namespace keelson
