// Test support for the drawing tests: a display that forwards every call to the memory
// display and records what was drawn, can be told to fail allocations or compositing, and
// can check pixels around the calls; plus a harness holding the screen, the output, the
// result the tests store into and the context the tests are handed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/catalogue.h"
#include "bench/measure.h"
#include "bench/test_context.h"
#include "bench/test_display.h"
#include "display/display.h"
#include "model/bc_object.h"
#include "model/result_sink.h"
#include "tests/bench/size_test_lookup.h"
#include "tests/support/forwarding_display.h"

namespace keelson::testing {

enum class CallKind { Fill, Blit, Composite, WritePixels, ReadPixels };

// One recorded drawing call, its coordinates as the display received them.
struct DrawCall {
  CallKind kind = CallKind::Fill;
  const platform::RastPort* rastPort = nullptr;  // fills and pixel arrays
  const platform::BitMap* fillTarget = nullptr;  // the bitmap of the fill's rastport
  const platform::BitMap* source = nullptr;      // blits and composites
  const platform::BitMap* destination = nullptr;
  const platform::BitMap* mask = nullptr;
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // fill: corners; blit: source and destination
  int32_t width = 0, height = 0;
  uint32_t colour = 0;
  uint32_t flags = 0;
  int result = 0;
};

// A copy of a bitmap's pixels (32-bit screens only in the pixel checks).
struct PixelRect {
  int32_t width = 0;
  int32_t height = 0;
  uint32_t bytesPerPixel = 0;
  std::vector<uint8_t> bytes;
  uint32_t pixel32(int32_t x, int32_t y) const {
    uint32_t value;
    std::memcpy(&value, &bytes[(static_cast<size_t>(y) * width + x) * bytesPerPixel], 4);
    return value;
  }
  uint8_t pixel8(int32_t x, int32_t y) const {
    return bytes[(static_cast<size_t>(y) * width + x) * bytesPerPixel];
  }
};

class RecordingDisplay : public ForwardingDisplay {
 public:
  // Switches for the failure paths.
  int allocationsLeft = -1;  // allocBitMap successes before it returns null; -1: no limit
  bool failAlphaAlloc = false;
  bool failComposite = false;
  // Pixel checks: how many self-blits get their moved content compared, and how many
  // composites get their result compared with the OVER formula.
  int overlapChecksLeft = 0;
  int overlapMismatches = 0;
  int overlapChecked = 0;
  int compositeChecksLeft = 0;
  int compositeMismatches = 0;
  int compositeChecked = 0;
  int compositeChanged = 0;  // checked pixels whose colour the composite changed
  // The first source bitmap blitted from another bitmap, copied before that blit.
  PixelRect firstBlitSource;

  std::vector<DrawCall> calls;
  int allocated = 0;
  int freed = 0;
  std::vector<const platform::BitMap*> freeOrder;

  std::vector<DrawCall> callsOf(CallKind kind) const {
    std::vector<DrawCall> out;
    for (const DrawCall& call : calls) {
      if (call.kind == kind) out.push_back(call);
    }
    return out;
  }

  // The rectangle (x, y, w, h) of `bitMap`, copied through its lock.
  PixelRect copyRect(platform::BitMap* bitMap, int32_t x, int32_t y, int32_t w, int32_t h) {
    PixelRect rect;
    rect.width = w;
    rect.height = h;
    rect.bytesPerPixel = inner().bitMapAttr(bitMap, platform::BitMapAttr::BytesPerPixel);
    rect.bytes.resize(static_cast<size_t>(w) * h * rect.bytesPerPixel);
    platform::ScopedBitMapLock lock(inner(), bitMap);
    if (!lock.locked()) return rect;
    for (int32_t row = 0; row < h; ++row) {
      std::memcpy(&rect.bytes[static_cast<size_t>(row) * w * rect.bytesPerPixel],
                  lock.info().memory + static_cast<size_t>(y + row) * lock.info().bytesPerRow +
                      static_cast<size_t>(x) * rect.bytesPerPixel,
                  static_cast<size_t>(w) * rect.bytesPerPixel);
    }
    return rect;
  }

  // --- Display ---
  platform::BitMap* allocBitMap(uint32_t width, uint32_t height,
                                const platform::BitMap* friendBitMap) override {
    if (allocationsLeft == 0) return nullptr;
    if (allocationsLeft > 0) --allocationsLeft;
    platform::BitMap* bitMap = inner().allocBitMap(width, height, friendBitMap);
    if (bitMap != nullptr) ++allocated;
    return bitMap;
  }
  platform::BitMap* allocAlphaBitMap(uint32_t width, uint32_t height) override {
    if (failAlphaAlloc) return nullptr;
    platform::BitMap* bitMap = inner().allocAlphaBitMap(width, height);
    if (bitMap != nullptr) ++allocated;
    return bitMap;
  }
  void freeBitMap(platform::BitMap* bitMap) override {
    if (bitMap != nullptr) {
      ++freed;
      freeOrder.push_back(bitMap);
    }
    inner().freeBitMap(bitMap);
  }
  void fillRect(platform::RastPort* rp, int32_t minX, int32_t minY, int32_t maxX, int32_t maxY,
                uint32_t argb) override {
    DrawCall call;
    call.kind = CallKind::Fill;
    call.rastPort = rp;
    call.fillTarget = rp->bitMap;
    call.x0 = minX;
    call.y0 = minY;
    call.x1 = maxX;
    call.y1 = maxY;
    call.colour = argb;
    calls.push_back(call);
    inner().fillRect(rp, minX, minY, maxX, maxY, argb);
  }
  void bltBitMap(const platform::BitMap* src, int32_t srcX, int32_t srcY, platform::BitMap* dst,
                 int32_t dstX, int32_t dstY, int32_t width, int32_t height) override {
    DrawCall call;
    call.kind = CallKind::Blit;
    call.source = src;
    call.destination = dst;
    call.x0 = srcX;
    call.y0 = srcY;
    call.x1 = dstX;
    call.y1 = dstY;
    call.width = width;
    call.height = height;
    calls.push_back(call);
    auto* source = const_cast<platform::BitMap*>(src);
    if (src != dst && firstBlitSource.bytes.empty()) {
      firstBlitSource = copyRect(source, 0, 0, width, height);
    }
    if (src == dst && overlapChecksLeft > 0) {
      --overlapChecksLeft;
      const PixelRect before = copyRect(source, srcX, srcY, width, height);
      inner().bltBitMap(src, srcX, srcY, dst, dstX, dstY, width, height);
      const PixelRect after = copyRect(dst, dstX, dstY, width, height);
      ++overlapChecked;
      if (before.bytes != after.bytes) ++overlapMismatches;
      return;
    }
    inner().bltBitMap(src, srcX, srcY, dst, dstX, dstY, width, height);
  }
  int composite(const platform::BitMap* src, platform::BitMap* dst,
                const platform::CompositeParams& params) override {
    DrawCall call;
    call.kind = CallKind::Composite;
    call.source = src;
    call.destination = dst;
    call.mask = params.mask;
    call.x0 = params.srcX;
    call.y0 = params.srcY;
    call.x1 = params.dstX;
    call.y1 = params.dstY;
    call.width = static_cast<int32_t>(params.width);
    call.height = static_cast<int32_t>(params.height);
    call.flags = params.flags;
    if (failComposite) {
      call.result = 1;
      calls.push_back(call);
      return 1;
    }
    if (compositeChecksLeft > 0) {
      --compositeChecksLeft;
      const int32_t w = call.width;
      const int32_t h = call.height;
      auto* source = const_cast<platform::BitMap*>(src);
      const PixelRect s = copyRect(source, params.srcX, params.srcY, w, h);
      PixelRect m;
      if (params.mask != nullptr) {
        m = copyRect(const_cast<platform::BitMap*>(params.mask), params.srcX, params.srcY, w, h);
      }
      const PixelRect before = copyRect(dst, params.dstX, params.dstY, w, h);
      call.result = inner().composite(src, dst, params);
      const PixelRect after = copyRect(dst, params.dstX, params.dstY, w, h);
      ++compositeChecked;
      for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
          const uint32_t expected = over(
              s.pixel32(x, y), params.mask != nullptr ? m.pixel8(x, y) : 255, before.pixel32(x, y));
          if (!closeRgb(expected, after.pixel32(x, y))) ++compositeMismatches;
          if ((after.pixel32(x, y) & 0xFFFFFF) != (before.pixel32(x, y) & 0xFFFFFF)) {
            ++compositeChanged;
          }
        }
      }
      calls.push_back(call);
      return call.result;
    }
    call.result = inner().composite(src, dst, params);
    calls.push_back(call);
    return call.result;
  }
  void writePixelArray(const platform::RenderInfo& info, int32_t memX, int32_t memY,
                       platform::RastPort* rp, int32_t x, int32_t y, int32_t width,
                       int32_t height) override {
    recordPixels(CallKind::WritePixels, info, memX, memY, rp, x, y, width, height);
    inner().writePixelArray(info, memX, memY, rp, x, y, width, height);
  }
  void readPixelArray(const platform::RenderInfo& info, int32_t memX, int32_t memY,
                      platform::RastPort* rp, int32_t x, int32_t y, int32_t width,
                      int32_t height) override {
    recordPixels(CallKind::ReadPixels, info, memX, memY, rp, x, y, width, height);
    inner().readPixelArray(info, memX, memY, rp, x, y, width, height);
  }

  // The pixel arrays' render infos, in call order.
  std::vector<platform::RenderInfo> renderInfos;

  // Porter-Duff OVER of a premultiplied a8r8g8b8 source scaled by an 8-bit mask onto a
  // destination whose alpha is ignored; channels saturate at 255.
  static uint32_t over(uint32_t source, uint32_t mask, uint32_t destination) {
    auto mul = [](uint32_t a, uint32_t b) { return (a * b + 127) / 255; };
    const uint32_t alpha = mul((source >> 24) & 0xFF, mask);
    uint32_t result = 0;
    for (int shift = 0; shift < 24; shift += 8) {
      const uint32_t s = mul((source >> shift) & 0xFF, mask);
      const uint32_t d = (destination >> shift) & 0xFF;
      uint32_t c = s + mul(d, 255 - alpha);
      if (c > 255) c = 255;
      result |= c << shift;
    }
    return result;
  }
  static bool closeRgb(uint32_t a, uint32_t b) {
    for (int shift = 0; shift < 24; shift += 8) {
      const int ca = static_cast<int>((a >> shift) & 0xFF);
      const int cb = static_cast<int>((b >> shift) & 0xFF);
      if (std::abs(ca - cb) > 2) return false;
    }
    return true;
  }

 private:
  void recordPixels(CallKind kind, const platform::RenderInfo& info, int32_t memX, int32_t memY,
                    platform::RastPort* rp, int32_t x, int32_t y, int32_t width, int32_t height) {
    DrawCall call;
    call.kind = kind;
    call.rastPort = rp;
    call.x0 = memX;
    call.y0 = memY;
    call.x1 = x;
    call.y1 = y;
    call.width = width;
    call.height = height;
    calls.push_back(call);
    renderInfos.push_back(info);
  }
};

// Gives every pixel of a 32-bit bitmap its own colour, so that moved content shows.
inline void paintPattern(platform::Display& display, platform::BitMap* bitMap) {
  platform::ScopedBitMapLock lock(display, bitMap);
  if (!lock.locked()) return;
  const uint32_t width = display.bitMapAttr(bitMap, platform::BitMapAttr::Width);
  const uint32_t height = display.bitMapAttr(bitMap, platform::BitMapAttr::Height);
  for (uint32_t y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(lock.info().memory +
                                            static_cast<size_t>(y) * lock.info().bytesPerRow);
    for (uint32_t x = 0; x < width; ++x) row[x] = 0xFF000000u | ((x * 2654435761u) ^ (y * 40503u));
  }
}

// A clock whose every reading is a quarter of a second after the one before: a timed test
// read with it takes exactly 0.25 s, so its rates are known to the digit.
inline MicroTime quarterSecondClock() {
  static MicroTime now = 0;
  return now += 250000;
}

// A test display on the recording display, the output pair, a result and the tests' context.
// The random test's calls before its timed operations: its source bitmap written whole and
// its 1000 rectangles, the same for the mask, then one read of the pixel arrays' corner.
inline constexpr size_t kRandomSourceFills = 1;   // the source's rectangles start here
inline constexpr size_t kRandomMaskFills = 1002;  // and the mask's
inline constexpr size_t kRandomPreparationCalls = 2003;

struct DrawHarness {
  explicit DrawHarness(uint32_t width = 640, uint32_t height = 480, uint16_t depth = 32)
      : testDisplay(display, findModeId(display, width, height, depth), width, height, depth),
        out(console, transcript),
        context{testDisplay.screen, testDisplay.window, out, results, 1} {
    display.calls.reserve(300000);
    display.calls.clear();  // the tests' calls only, not the window's first write
  }

  platform::Screen* screen() { return testDisplay.screen; }
  platform::Window* window() { return testDisplay.window; }
  int32_t barHeight() { return testDisplay.screen->barHeight; }
  platform::BitMap* screenBitMap() { return testDisplay.window->rastPort.bitMap; }
  std::string title() { return display.screenTitle(testDisplay.screen); }

  // The context of a run of `count` tests.
  TestContext& counted(int32_t count) {
    context.testCount = count;
    return context;
  }
  // Runs the catalogue's test of that name at width × height as test `number` of `count`.
  void runSizeTest(std::string_view name, uint32_t width, uint32_t height, int32_t number = 1,
                   int32_t count = 1) {
    const SizeTest* test = findSizeTest(name);
    if (test == nullptr) {
      ADD_FAILURE() << "no size test " << name;
      return;
    }
    test->run(*test, counted(count), width, height, number);
  }

  // The fields stored so far, in order.
  std::vector<std::pair<std::string, std::string>> fields() const {
    std::vector<std::pair<std::string, std::string>> stored;
    const BCObject& result = results.result();
    for (int i = 0; i < result.getNumFields(); ++i) {
      const auto field = result.getField(i);
      stored.emplace_back(field->getName(), field->getValue());
    }
    return stored;
  }
  double field(const std::string& name) const {
    for (const auto& [key, value] : fields()) {
      if (key == name) return std::stod(value);
    }
    return -1;
  }

  RecordingDisplay display;
  TestDisplay testDisplay;
  std::ostringstream console;
  std::ostringstream transcript;
  OutputPair out;
  ResultObjectSink results;
  TestContext context;
};

}  // namespace keelson::testing
