// The rectangle tests: filling rectangles on the window, blitting an off-screen bitmap to
// the screen, and moving a rectangle of the screen onto itself.
#pragma once

#include <cstdint>

#include "bench/catalogue.h"
#include "bench/size_test_support.h"
#include "bench/test_context.h"
#include "format/report.h"

namespace keelson {

// Colour steps of the source fills: rectangle i gets i × step (modulo 2^32).
inline constexpr uint32_t kBlitSourceColourStep = 0x10011;
inline constexpr uint32_t kFillRectColourStep = 0x10011;

// Written instead of a row when a size leaves no room to move the rectangle on either axis.
inline constexpr const char* kNoRoomToMoveMessage = format::kNoRoomToMove;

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

}  // namespace keelson
