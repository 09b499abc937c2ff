// What the memory display's layer costs over pixman: fillRect and bltBitMap through a
// `Display&` (one virtual call and a clip) against the bare pixman call on the same pixels,
// on a 1920×1080×32 screen, at 16×16 and 256×256. Positions are drawn beforehand, the same
// sequence for both sides.
#include <pixman.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

#include <benchmark/benchmark.h>

#include "display/display.h"
#include "display/memory/memory_display.h"

namespace {

using namespace keelson::platform;

struct Position {
  int32_t x, y;  // window coordinates
};

// Holds one screen, one window and one 256×256 source bitmap for all benchmarks. Both bitmaps stay
// locked for its whole life, because the bare pixman benchmarks write and read through the
// addresses in the locks.
struct Fixture {
  // The benchmarks wrap their counter with "& (kPositions - 1)", which works as a remainder only
  // for a power of two: 4095 stays 4095 and 4096 becomes 0.
  static constexpr std::size_t kPositions = 4096;  // a power of two

  Fixture() {
    display = makeMemoryDisplay();
    uint32_t id = display->defaultModeId();
    screen = display->openScreen(id, 1920, 1080, 32, "display_bench");
    if (screen == nullptr) fail("no screen");
    // The window starts below the title bar and takes the remaining height. Its coordinates
    // therefore differ from the screen's by window->top, which code working on the whole bitmap
    // has to add.
    window =
        display->openWindow(screen, 0, screen->barHeight, screen->width,
                            screen->height - static_cast<uint32_t>(screen->barHeight), nullptr);
    if (window == nullptr) fail("no window");
    source = display->allocBitMap(256, 256, screen->bitMap);
    if (source == nullptr) fail("no bitmap");
    if (!display->lockBitMap(screen->bitMap, &screenLock) ||
        !display->lockBitMap(source, &sourceLock)) {
      fail("no lock");
    }
    RastPort rp = initRastPort(source);
    // Nested rectangles give the source varied content. The first covers 0 to 255 and so every
    // pixel; the last, with i = 99, covers 99 to 156.
    for (int i = 0; i < 100; ++i) {
      display->fillRect(&rp, i, i, 255 - i, 255 - i, static_cast<uint32_t>(i) * 0x10011u);
    }
  }
  // Undoes the constructor in reverse: locks go before the bitmap is freed, and the window before
  // its screen.
  ~Fixture() {
    display->unlockBitMap(source);
    display->unlockBitMap(screen->bitMap);
    display->freeBitMap(source);
    display->closeWindow(window);
    display->closeScreen(screen);
  }

  // Ends the process instead of throwing. The fixture's constructor has not finished then, so its
  // destructor does not run on half-opened members.
  [[noreturn]] static void fail(const char* what) {
    std::fprintf(stderr, "display_bench: %s\n", what);
    std::exit(1);
  }

  // The remainder keeps each rectangle inside the window, so nothing is clipped and both sides
  // draw the same number of pixels. In a window 1920 wide, size 256 gives a range of 1664, x from
  // 0 to 1663 and a right edge of at most 1918. The size must be smaller than both window
  // dimensions, or the range is no longer positive.
  std::array<Position, kPositions> positions(int32_t size) const {
    std::array<Position, kPositions> list;
    // The constant seed gives benchmarks of equal size the same sequence.
    std::mt19937 random(12345);
    const auto rangeX = static_cast<int32_t>(window->width) - size;
    const auto rangeY = static_cast<int32_t>(window->height) - size;
    for (Position& p : list) {
      p.x = static_cast<int32_t>(random() % static_cast<uint32_t>(rangeX));
      p.y = static_cast<int32_t>(random() % static_cast<uint32_t>(rangeY));
    }
    return list;
  }

  std::unique_ptr<Display> display;
  Screen* screen = nullptr;
  Window* window = nullptr;
  BitMap* source = nullptr;
  BitMapLock screenLock;
  BitMapLock sourceLock;
};

// Built on the first call, so the screen opens only when a benchmark first needs it, and kept
// until the process ends.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_FillRectLayer(benchmark::State& state) {
  Fixture& f = fixture();
  const auto size = static_cast<int32_t>(state.range(0));
  const auto positions = f.positions(size);
  Display& display = *f.display;
  RastPort* rp = &f.window->rastPort;
  uint32_t i = 0;
  for (auto _ : state) {
    const Position& p = positions[i & (Fixture::kPositions - 1)];
    // fillRect takes inclusive corners, hence the -1: size 16 at x = 100 covers 100 to 115. The
    // colour changes with each call, and its unsigned product simply wraps.
    display.fillRect(rp, p.x, p.y, p.x + size - 1, p.y + size - 1, i * 0x10011u);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_FillRectPixman(benchmark::State& state) {
  Fixture& f = fixture();
  const auto size = static_cast<int32_t>(state.range(0));
  const auto positions = f.positions(size);
  auto* bits = reinterpret_cast<uint32_t*>(f.screenLock.memory);
  // pixman counts a stride in 32-bit words, not bytes: 7680 bytes per row become 1920.
  const int stride = f.screenLock.bytesPerRow / 4;
  const int top = f.window->top;
  uint32_t i = 0;
  for (auto _ : state) {
    const Position& p = positions[i & (Fixture::kPositions - 1)];
    // The lock's memory starts at the screen's first row, so top is added to reach the same pixels
    // as the window's rast port. pixman takes width and height where fillRect takes corners.
    pixman_fill(bits, stride, 32, p.x, p.y + top, size, size, i * 0x10011u);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_BltBitMapLayer(benchmark::State& state) {
  Fixture& f = fixture();
  const auto size = static_cast<int32_t>(state.range(0));
  const auto positions = f.positions(size);
  Display& display = *f.display;
  const BitMap* src = f.source;
  BitMap* dst = f.screen->bitMap;
  const int top = f.window->top;
  uint32_t i = 0;
  for (auto _ : state) {
    const Position& p = positions[i & (Fixture::kPositions - 1)];
    // This call addresses the screen's bitmap and not the window, so the layer side needs top
    // added as well.
    display.bltBitMap(src, 0, 0, dst, p.x, p.y + top, size, size);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_BltBitMapPixman(benchmark::State& state) {
  Fixture& f = fixture();
  const auto size = static_cast<int32_t>(state.range(0));
  const auto positions = f.positions(size);
  auto* srcBits = reinterpret_cast<uint32_t*>(f.sourceLock.memory);
  auto* dstBits = reinterpret_cast<uint32_t*>(f.screenLock.memory);
  const int srcStride = f.sourceLock.bytesPerRow / 4;
  const int dstStride = f.screenLock.bytesPerRow / 4;
  const int top = f.window->top;
  uint32_t i = 0;
  for (auto _ : state) {
    const Position& p = positions[i & (Fixture::kPositions - 1)];
    pixman_blt(srcBits, dstBits, srcStride, dstStride, 32, 32, 0, 0, p.x, p.y + top, size, size);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}

// Layer and bare pixman in alternating blocks of kBlock operations (the order swapped from
// block pair to block pair), so that both see the same machine load; reports the time per
// operation of each and the layer's overhead in per cent.
template <typename Layer, typename Bare>
void runPaired(benchmark::State& state, Layer layer, Bare bare) {
  // Timing whole blocks spreads the cost of reading the clock over 64 operations.
  constexpr uint32_t kBlock = 64;
  using Clock = std::chrono::steady_clock;
  Clock::duration layerTime{}, bareTime{};
  uint64_t blocks = 0;
  uint32_t i = 0;
  for (auto _ : state) {
    for (int half = 0; half < 2; ++half) {
      // True when this half runs the layer, whichever half it is. Block pair 0 runs layer then
      // bare, pair 1 bare then layer, and so on in turn.
      const bool layerFirst = ((blocks & 1) == 0) == (half == 0);
      const auto t0 = Clock::now();
      if (layerFirst) {
        // The counter runs on through both halves, so the two sides of a pair use successive
        // positions and not the same ones.
        for (uint32_t k = 0; k < kBlock; ++k) layer(i++);
      } else {
        for (uint32_t k = 0; k < kBlock; ++k) bare(i++);
      }
      (layerFirst ? layerTime : bareTime) += Clock::now() - t0;
    }
    ++blocks;
  }
  // Each side runs one block per iteration, so this is the count for one side. The benchmark's own
  // time per iteration covers both blocks, 128 operations.
  const double ops = static_cast<double>(blocks) * kBlock;
  const double layerNs = std::chrono::duration<double, std::nano>(layerTime).count() / ops;
  const double bareNs = std::chrono::duration<double, std::nano>(bareTime).count() / ops;
  state.counters["layer_ns"] = layerNs;
  state.counters["pixman_ns"] = bareNs;
  // 110 ns for the layer against 100 ns for pixman gives 10 per cent; a negative value means the
  // layer measured faster.
  state.counters["overhead_pct"] = (layerNs / bareNs - 1.0) * 100.0;
}

void BM_FillRectPaired(benchmark::State& state) {
  Fixture& f = fixture();
  const auto size = static_cast<int32_t>(state.range(0));
  const auto positions = f.positions(size);
  Display& display = *f.display;
  RastPort* rp = &f.window->rastPort;
  auto* bits = reinterpret_cast<uint32_t*>(f.screenLock.memory);
  const int stride = f.screenLock.bytesPerRow / 4;
  const int top = f.window->top;
  // Both lambdas draw into the same locked screen from one position list, so only the path to the
  // pixels differs.
  runPaired(
      state,
      [&](uint32_t i) {
        const Position& p = positions[i & (Fixture::kPositions - 1)];
        display.fillRect(rp, p.x, p.y, p.x + size - 1, p.y + size - 1, i * 0x10011u);
      },
      [&](uint32_t i) {
        const Position& p = positions[i & (Fixture::kPositions - 1)];
        pixman_fill(bits, stride, 32, p.x, p.y + top, size, size, i * 0x10011u);
      });
}

void BM_BltBitMapPaired(benchmark::State& state) {
  Fixture& f = fixture();
  const auto size = static_cast<int32_t>(state.range(0));
  const auto positions = f.positions(size);
  Display& display = *f.display;
  const BitMap* src = f.source;
  BitMap* dst = f.screen->bitMap;
  auto* srcBits = reinterpret_cast<uint32_t*>(f.sourceLock.memory);
  auto* dstBits = reinterpret_cast<uint32_t*>(f.screenLock.memory);
  const int srcStride = f.sourceLock.bytesPerRow / 4;
  const int dstStride = f.screenLock.bytesPerRow / 4;
  const int top = f.window->top;
  runPaired(
      state,
      [&](uint32_t i) {
        const Position& p = positions[i & (Fixture::kPositions - 1)];
        display.bltBitMap(src, 0, 0, dst, p.x, p.y + top, size, size);
      },
      [&](uint32_t i) {
        const Position& p = positions[i & (Fixture::kPositions - 1)];
        pixman_blt(srcBits, dstBits, srcStride, dstStride, 32, 32, 0, 0, p.x, p.y + top, size,
                   size);
      });
}

// The sizes are limited by the fixture: 256 is the full width and height of the source bitmap that
// the blits read from its origin.
BENCHMARK(BM_FillRectLayer)->Arg(16)->Arg(256);
BENCHMARK(BM_FillRectPixman)->Arg(16)->Arg(256);
BENCHMARK(BM_BltBitMapLayer)->Arg(16)->Arg(256);
BENCHMARK(BM_BltBitMapPixman)->Arg(16)->Arg(256);
BENCHMARK(BM_FillRectPaired)->Arg(16)->Arg(256);
BENCHMARK(BM_BltBitMapPaired)->Arg(16)->Arg(256);

}  // namespace

BENCHMARK_MAIN();
