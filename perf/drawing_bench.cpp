// The drawing tests against bare loops doing the same operation on the same images: on the
// memory display at 1920 × 1080 × 32, each size test's own MPixel/s (the figure it stores)
// next to the MPixel/s of a loop that calls pixman (or, for the blit within one bitmap, the
// same row copies the display makes) directly, with the same position draws. Then the wall
// time of a whole run of the drawing tests.
//
//   perf_drawing_bench [--rounds=N] [--no-whole-run] [--benchmark_filter=...]
// The table (best of the rounds) is printed at the end.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/catalogue.h"
#include "bench/composite_tests.h"
#include "bench/measure.h"
#include "bench/pixel_array_tests.h"
#include "bench/random_test.h"
#include "bench/rect_tests.h"
#include "bench/test_context.h"
#include "bench/test_display.h"
#include "display/display.h"
#include "display/memory/memory_display.h"
#include "model/bc_object.h"
#include "model/result_sink.h"
#include "perf/drawing_support.h"

namespace keelson {
namespace {

// main registers benchmarks for these sizes and printTable looks up the same ones, so a size added
// here is both run and reported. A size has to be above 1 and leave free room in the window on
// both axes, or the overlapped blits have no destination to draw.
constexpr uint32_t kSizes[] = {16, 256, 1024};

using perf::Op;
using perf::OpInfo;
using perf::ops;
using perf::seedFor;

// One display for the whole process, as in a run.
struct Env {
  Env() : display(platform::makeMemoryDisplay()), rig(*display, display->defaultModeId()) {
    buffer.resize(PIXEL_TRANSFER_BYTES);
  }

  // Declared before rig because the rig is built on *display: members are initialised in this
  // order and destroyed in reverse, so the display outlives the rig.
  std::unique_ptr<platform::Display> display;
  perf::TestRig rig;
  std::vector<uint8_t> buffer;
};

Env& env() {
  static Env instance;
  return instance;
}

// Best MPixel/s seen per (op, size, bare?).
std::map<std::tuple<int, uint32_t, bool>, double> gBest;

// Every run's MPixel/s, in run order: test and bare loop alternate, so entry i of both lists
// ran side by side.
std::map<std::tuple<int, uint32_t, bool>, std::vector<double>> gRuns;

// A new key starts at 0 in gBest, so the first run sets the best. The run is also appended to
// gRuns, where its index is what pairs it with the run of the other kind.
void record(Op op, uint32_t size, bool bare, double mpixel) {
  double& best = gBest[{static_cast<int>(op), size, bare}];
  best = std::max(best, mpixel);
  gRuns[{static_cast<int>(op), size, bare}].push_back(mpixel);
}

// The median of the ratios of the runs of the test and of its bare loop made side by side.
double medianPairRatio(Op op, uint32_t size) {
  return perf::medianPairRatio(gRuns[{static_cast<int>(op), size, false}],
                               gRuns[{static_cast<int>(op), size, true}]);
}

// --- the tests themselves ------------------------------------------------------------------

void BM_Test(benchmark::State& state, OpInfo info) {
  Env& e = env();
  const auto size = static_cast<uint32_t>(state.range(0));
  const SizeTest& test = *info.test;
  const std::string base = sizeFieldName(test.fieldPrefix, size, size, "");
  for (auto _ : state) {
    // Seeded right before the run, because the test takes its source rectangles and its positions
    // from this generator and BM_Bare starts from the same seed.
    std::srand(seedFor(size));
    test.run(test, e.rig.context, size, size, 1);
    const double opsPerSecond = e.rig.field(base + "_Ops_s");
    const double mpixel = e.rig.field(base + "_MP_s");
    // The test stores rates and not its time, so the time is worked back from them: 1000
    // operations at 50000 per second give 0.02 s. The benchmark then reports the part the test
    // timed itself and not the whole call of run.
    state.SetIterationTime(test.operations / opsPerSecond);
    record(info.op, size, false, mpixel);
    state.counters["MPixel_s"] = mpixel;
  }
}

// --- the bare loops ------------------------------------------------------------------------

struct Locked {
  uint32_t* bits;
  int stride;  // bytes
};

Locked lockOf(platform::Display& display, platform::BitMap* bitMap) {
  platform::BitMapLock lock;
  display.lockBitMap(bitMap, &lock);
  display.unlockBitMap(bitMap);
  return {reinterpret_cast<uint32_t*>(lock.memory), lock.bytesPerRow};
}

void BM_Bare(benchmark::State& state, OpInfo info) {
  Env& e = env();
  platform::Display& display = *e.display;
  const auto size = static_cast<uint32_t>(state.range(0));
  const int32_t w = static_cast<int32_t>(size);
  const int32_t h = w;
  platform::BitMap* screenBitMap = e.rig.window()->rastPort.bitMap;
  // The bare loops write straight into the screen's bitmap, where the window starts below the bar.
  // Positions are drawn in window coordinates, so bar is added to each y before it is used.
  const int32_t bar = e.rig.screen()->barHeight;
  const int32_t rangeX = positionRange(windowWidth(e.rig.window()), size);
  const int32_t rangeY = positionRange(windowHeight(e.rig.window()), size);
  const Locked screen = lockOf(display, screenBitMap);

  // The same source and mask as the test, filled from the same generator state in the same
  // order, so that both loops composite the same pixels at the same positions.
  std::srand(seedFor(size));
  platform::BitMapHandle source(display.allocBitMap(size, size, screenBitMap),
                                platform::BitMapDeleter{&display});
  platform::BitMapHandle mask(display.allocAlphaBitMap(size, size),
                              platform::BitMapDeleter{&display});
  platform::RastPort rp = platform::initRastPort(source.get());
  if (info.op == Op::Blit) fillRandomRects(display, &rp, size, size, kBlitSourceColourStep);
  if (info.op == Op::Composite || info.op == Op::CompositeSrcMask) {
    fillRandomRects(display, &rp, size, size, kCompositeSourceColourStep);
  }
  // The mask is filled after the source and not before, since both take their rectangles from the
  // one generator and the order decides which numbers each gets.
  if (info.op == Op::CompositeSrcMask) {
    rp = platform::initRastPort(mask.get());
    fillRandomRects(display, &rp, size, size, kCompositeMaskColourStep);
  }
  const Locked src = lockOf(display, source.get());
  const Locked msk = lockOf(display, mask.get());
  const uint32_t operations = info.test->operations;

  // These images wrap the bitmaps' memory and copy nothing. Here the stride is in bytes, and
  // pixman wants it to be a multiple of 4, also for the 8-bit mask.
  pixman_image_t* srcImage = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, src.bits, src.stride);
  pixman_image_t* maskImage = pixman_image_create_bits(PIXMAN_a8, w, h, msk.bits, msk.stride);
  pixman_image_t* dstImage = pixman_image_create_bits(
      PIXMAN_x8r8g8b8, static_cast<int>(e.rig.screen()->width),
      static_cast<int>(e.rig.screen()->height), screen.bits, screen.stride);

  for (auto _ : state) {
    const MicroTime t0 = readMicroTime();
    switch (info.op) {
      case Op::Fill:
        for (uint32_t i = 0; i < operations; ++i) {
          // x and y are drawn in two statements: C++ leaves open the order in which the arguments
          // of a call are evaluated, and swapped draws would give other positions than the test's.
          const int32_t x = drawPosition(rangeX);
          const int32_t y = drawPosition(rangeY);
          // pixman_fill counts its stride in 32-bit words, hence the division by 4. The rectangle
          // takes in both end edges, so size 16 fills 17 × 17 pixels, though the rate below is
          // worked out from 16 × 16.
          pixman_fill(screen.bits, screen.stride / 4, 32, x, bar + y, w + 1, h + 1,
                      i * kFillRectColourStep);
        }
        break;
      case Op::Blit:
        for (uint32_t i = 0; i < operations; ++i) {
          const int32_t x = drawPosition(rangeX);
          const int32_t y = bar + drawPosition(rangeY);
          pixman_blt(src.bits, screen.bits, src.stride / 4, screen.stride / 4, 32, 32, 0, 0, x, y,
                     w, h);
        }
        break;
      case Op::Overlapped: {
        int32_t srcX = drawPosition(rangeX);
        int32_t srcY = drawPosition(rangeY);
        // At size 16 span is 30, so the random part is 0 to 29 and the destination lies from 15
        // columns left to 14 right of the source before clamping. The shift stays below the width,
        // so the two squares overlap.
        const uint32_t span = 2 * size - 2;
        auto* base = reinterpret_cast<uint8_t*>(screen.bits);
        for (uint32_t i = 0; i < operations; ++i) {
          int32_t dstX, dstY;
          perf::overlappedDestination(srcX, srcY, span, w, h, rangeX, rangeY, dstX, dstY);
          const uint8_t* from = base + static_cast<size_t>(bar + srcY) * screen.stride + srcX * 4;
          uint8_t* to = base + static_cast<size_t>(bar + dstY) * screen.stride + dstX * 4;
          // Rows go top down when the destination lies earlier in memory and bottom up when it
          // lies later. Moving down by 3 rows from the top would overwrite source row 3 with row 0
          // before it was copied. Overlap within a row is left to memmove.
          if (to <= from) {
            for (int32_t row = 0; row < h; ++row)
              std::memmove(to + row * screen.stride, from + row * screen.stride, w * 4);
          } else {
            for (int32_t row = h - 1; row >= 0; --row)
              std::memmove(to + row * screen.stride, from + row * screen.stride, w * 4);
          }
          srcX = dstX;
          srcY = dstY;
        }
        break;
      }
      case Op::Composite:
      case Op::CompositeSrcMask: {
        pixman_image_t* m = info.op == Op::CompositeSrcMask ? maskImage : nullptr;
        for (uint32_t i = 0; i < operations; ++i) {
          const int32_t x = drawPosition(rangeX);
          const int32_t y = bar + drawPosition(rangeY);
          pixman_image_composite32(PIXMAN_OP_OVER, srcImage, m, dstImage, 0, 0, 0, 0, x, y, w, h);
        }
        break;
      }
    }
    const MicroTime t1 = readMicroTime();
    const double seconds = elapsedSeconds(t0, t1);
    state.SetIterationTime(seconds);
    const double mpixel = mpixelPerSecond(size, size, operations, seconds);
    record(info.op, size, true, mpixel);
    state.counters["MPixel_s"] = mpixel;
  }
  // pixman does not own bits handed to it, so dropping the images frees no pixels; the bitmaps go
  // back through their handles when the function returns.
  pixman_image_unref(srcImage);
  pixman_image_unref(maskImage);
  pixman_image_unref(dstImage);
}

// The pixel arrays against row copies of the same frame, MiB/s.
double gPixelTest[2] = {0, 0};
// Index 0 is the write direction and 1 the read direction, in both arrays. A 0 means not run, and
// printTable leaves such a row out.
double gPixelBare[2] = {0, 0};

void BM_PixelArrays(benchmark::State& state) {
  Env& e = env();
  const bool write = state.range(0) == 0;
  for (auto _ : state) {
    if (write) {
      runWritePixelArrayTest(e.rig.context, e.buffer.data(), PIXEL_TRANSFER_BYTES, 1);
    } else {
      runReadPixelArrayTest(e.rig.context, e.buffer.data(), PIXEL_TRANSFER_BYTES, 1);
    }
    const double mib = e.rig.field(write ? "WritePixelArray_MiB_s" : "ReadPixelArray_MiB_s");
    state.SetIterationTime(PIXEL_TRANSFER_BYTES / 1048576.0 / mib);
    gPixelTest[write ? 0 : 1] = std::max(gPixelTest[write ? 0 : 1], mib);
    state.counters["MiB_s"] = mib;
  }
}

void BM_PixelArraysBare(benchmark::State& state) {
  Env& e = env();
  const bool write = state.range(0) == 0;
  const Locked screen = lockOf(*e.display, e.rig.window()->rastPort.bitMap);
  const uint32_t width = windowWidth(e.rig.window());
  const uint32_t height = windowHeight(e.rig.window());
  const PixelTransferPlan plan = planPixelTransfer(4, width, height, PIXEL_TRANSFER_BYTES);
  auto* window = reinterpret_cast<uint8_t*>(screen.bits) +
                 static_cast<size_t>(e.rig.screen()->barHeight) * screen.stride;
  const size_t rowBytes = width * 4;
  for (auto _ : state) {
    const MicroTime t0 = readMicroTime();
    // Each pass copies the same rows to or from the start of the buffer, so the buffer needs to
    // hold one frame of plan.rows × rowBytes.
    for (uint32_t i = 0; i < plan.count; ++i) {
      for (uint32_t row = 0; row < plan.rows; ++row) {
        // Rows lie stride bytes apart on the screen but are packed without gaps in the buffer, so
        // a frame is moved row by row.
        uint8_t* pixels = window + static_cast<size_t>(row) * screen.stride;
        uint8_t* memory = e.buffer.data() + row * rowBytes;
        if (write) {
          std::memmove(pixels, memory, rowBytes);
        } else {
          std::memmove(memory, pixels, rowBytes);
        }
      }
    }
    const MicroTime t1 = readMicroTime();
    const double seconds = elapsedSeconds(t0, t1);
    state.SetIterationTime(seconds);
    const double mib = mibPerSecond(plan.bytes, seconds);
    gPixelBare[write ? 0 : 1] = std::max(gPixelBare[write ? 0 : 1], mib);
    state.counters["MiB_s"] = mib;
  }
}

// A whole run of the drawing tests at 1920 × 1080: pixel arrays, every size of the five
// size tests, the random test.
void timeWholeRun() {
  Env& e = env();
  perf::timeWholeRun(e.rig.screen(), e.rig.window(), e.rig.results, e.buffer.data(),
                     "1920x1080x32");
}

void printTable() {
  std::printf("\n%-20s %6s %14s %14s %8s %14s\n", "Test", "Size", "Test MP/s", "Bare MP/s", "Ratio",
              "Median ratio");
  for (const OpInfo& info : ops()) {
    for (const uint32_t size : kSizes) {
      // A benchmark filter can leave one side without runs; such a pair has no ratio and is
      // skipped.
      const auto t = gBest.find({static_cast<int>(info.op), size, false});
      const auto b = gBest.find({static_cast<int>(info.op), size, true});
      if (t == gBest.end() || b == gBest.end()) continue;
      // The first ratio compares the bests, which may come from different rounds; the median
      // compares runs of the same round. 80% means the test reached four fifths of the bare loop's
      // rate.
      std::printf("%-20s %6u %14.1f %14.1f %7.1f%% %13.1f%%\n", info.test->name, size, t->second,
                  b->second, 100.0 * t->second / b->second, 100.0 * medianPairRatio(info.op, size));
    }
  }
  const char* names[2] = {"WritePixelArray", "ReadPixelArray"};
  for (int i = 0; i < 2; ++i) {
    if (gPixelTest[i] > 0 && gPixelBare[i] > 0) {
      std::printf("%-20s %6s %11.1f MiB %11.1f MiB %7.1f%%\n", names[i], "frame", gPixelTest[i],
                  gPixelBare[i], 100.0 * gPixelTest[i] / gPixelBare[i]);
    }
  }
}

}  // namespace
}  // namespace keelson

int main(int argc, char** argv) {
  using namespace keelson;
  bool wholeRun = true;
  int rounds = 3;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-whole-run") == 0) {
      wholeRun = false;
    } else if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
      // atoi gives 0 for text that is no number, and the maximum turns that and negative values
      // into one round.
      rounds = std::max(1, std::atoi(argv[i] + 9));
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(args.size());
  for (const OpInfo& info : ops()) {
    for (const uint32_t size : kSizes) {
      // Test and bare loop alternate, each `rounds` times (the best counts), so both see the
      // same machine state.
      for (int round = 0; round < rounds; ++round) {
        // Runs follow the order of registration, so test and bare loop form a pair each round.
        // Iterations(1) makes one record per run, which keeps the lists in gRuns in step, and
        // UseManualTime takes the time set in the loop.
        benchmark::RegisterBenchmark((std::string("Test/") + info.test->name).c_str(), BM_Test,
                                     info)
            ->Arg(size)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("Bare/") + info.test->name).c_str(), BM_Bare,
                                     info)
            ->Arg(size)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
  for (int round = 0; round < rounds; ++round) {
    // Arg 0 writes and Arg 1 reads. Just the best of each direction is kept, so the table has no
    // median ratio for them.
    benchmark::RegisterBenchmark("Test/PixelArray", BM_PixelArrays)
        ->Arg(0)
        ->Arg(1)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Bare/PixelArray", BM_PixelArraysBare)
        ->Arg(0)
        ->Arg(1)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&count, args.data());
  if (wholeRun) timeWholeRun();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printTable();
  return 0;
}
