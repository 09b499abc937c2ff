// What the drawing benchmarks share (perf_drawing_bench on the memory display, perf_x11_bench
// on X11): the catalogue's per-size tests with the bare loop beside each, the generator seed
// of a size, the latest figure a test stored, the median of side-by-side ratios, the next
// destination of the bare overlapped blits and the timed whole run of the drawing tests.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/catalogue.h"
#include "bench/measure.h"
#include "bench/pixel_array_tests.h"
#include "bench/random_test.h"
#include "bench/test_context.h"
#include "bench/test_display.h"
#include "display/display.h"
#include "model/bc_object.h"
#include "model/result_sink.h"
#include "report/output.h"

namespace keelson::perf {

enum class Op { Fill, Blit, Overlapped, Composite, CompositeSrcMask };

// The bare loop of each of the catalogue's per-size tests.
struct OpInfo {
  Op op;
  const SizeTest* test;
};

// Every per-size test of the catalogue with its bare loop; exits where one has none.
inline std::vector<OpInfo> ops() {
  const struct {
    Op op;
    const char* name;
  } bare[] = {{Op::Fill, "FillRect"},
              {Op::Blit, "BltBitMap"},
              {Op::Overlapped, "OverlappedBltBitMap"},
              {Op::Composite, "Composite"},
              {Op::CompositeSrcMask, "CompositeSrcMask"}};
  std::vector<OpInfo> list;
  for (const SizeTest& test : sizeTests()) {
    for (const auto& b : bare) {
      if (std::string(b.name) == test.name) list.push_back({b.op, &test});
    }
  }
  if (list.size() != sizeTests().size()) {
    std::fprintf(stderr, "A per-size test of the catalogue has no bare loop here\n");
    std::exit(1);
  }
  return list;
}

// Both loops of one size start from the same generator state.
inline unsigned seedFor(uint32_t size) {
  return 1000u + size;
}

// The size of the screen the benchmarks draw on.
inline constexpr uint32_t kRigWidth = 1920;
inline constexpr uint32_t kRigHeight = 1080;
inline constexpr uint16_t kRigDepth = 32;

// The mode of `display` at the rig's size: 32 bits where it has them, else the deepest it
// has (an X server of depth 16 has 16 bits only); none where it has no mode of that size.
inline std::optional<platform::ScreenMode> rigMode(const platform::Display& display) {
  std::optional<platform::ScreenMode> mode;
  for (const platform::ScreenMode& m : display.modes()) {
    if (m.width == kRigWidth && m.height == kRigHeight && (!mode || m.depth > mode->depth)) {
      mode = m;
    }
  }
  return mode;
}

// What the tests draw on and report to, as in a run: the screen and window of `display` at
// 1920 × 1080 (its mode of that size, else `fallbackMode` at 32 bits), and a context whose
// output goes nowhere and whose fields are kept for reading.
struct TestRig {
  TestRig(platform::Display& display, uint32_t fallbackMode)
      : TestRig(display, rigMode(display), fallbackMode) {}
  TestRig(platform::Display& display, const std::optional<platform::ScreenMode>& mode,
          uint32_t fallbackMode)
      : testDisplay(display, mode ? mode->id : fallbackMode, kRigWidth, kRigHeight,
                    mode ? mode->depth : kRigDepth),
        nullConsole(nullptr),
        nullTranscript(nullptr),
        out(nullConsole, nullTranscript),
        context{testDisplay.screen, testDisplay.window, out, results, 1} {}

  platform::Screen* screen() { return testDisplay.screen; }
  platform::Window* window() { return testDisplay.window; }

  // The value of the latest field of this name; 0 where there is none.
  double field(const std::string& name) const {
    const BCObject& result = results.result();
    for (int i = result.getNumFields() - 1; i >= 0; --i) {
      const auto f = result.getField(i);
      if (f->getName() == name) return std::stod(f->getValue());
    }
    return 0;
  }

  TestDisplay testDisplay;
  std::ostream nullConsole;
  std::ostream nullTranscript;
  OutputPair out;
  ResultObjectSink results;
  TestContext context;
};

// The median of the ratios tests[i] / bares[i] of runs made side by side: less moved by one
// disturbed run than the ratio of the bests. 0 without pairs.
inline double medianPairRatio(const std::vector<double>& tests, const std::vector<double>& bares) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < std::min(tests.size(), bares.size()); ++i) {
    ratios.push_back(tests[i] / bares[i]);
  }
  if (ratios.empty()) return 0;
  std::sort(ratios.begin(), ratios.end());
  const std::size_t n = ratios.size();
  return n % 2 == 1 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
}

// The next destination of a bare overlapped blit of w × h from (srcX, srcY): drawn within
// `span` (2 × size − 2) around the source and kept in the window's free room, until it moves
// on both axes.
inline void overlappedDestination(int32_t srcX, int32_t srcY, uint32_t span, int32_t w, int32_t h,
                                  int32_t rangeX, int32_t rangeY, int32_t& dstX, int32_t& dstY) {
  do {
    dstX = std::clamp(
        static_cast<int32_t>(static_cast<uint32_t>(std::rand()) % span) + srcX + 1 - w, 0, rangeX);
    dstY = std::clamp(
        static_cast<int32_t>(static_cast<uint32_t>(std::rand()) % span) + srcY + 1 - h, 0, rangeY);
  } while (dstX == srcX || dstY == srcY);
}

// A whole run of the drawing tests on `screen` and `window`: pixel arrays through `buffer`,
// every size of the size tests, the random test. Prints the report and the wall time of
// the run on `what` ("1920x1080x32").
inline void timeWholeRun(platform::Screen* screen, platform::Window* window, ResultSink& results,
                         uint8_t* buffer, const char* what) {
  std::ostringstream console, transcript;
  OutputPair out(console, transcript);
  TestContext context{screen, window, out, results, 1};
  const auto start = std::chrono::steady_clock::now();
  runWritePixelArrayTest(context, buffer, PIXEL_TRANSFER_BYTES, 1);
  runReadPixelArrayTest(context, buffer, PIXEL_TRANSFER_BYTES, 1);
  for (const SizeTest& test : sizeTests()) {
    out << test.tableTitle;
    out.endLine();
    for (int32_t i = 0; sizeAt(i) <= static_cast<uint32_t>(kLargestSize); ++i) {
      test.run(test, context, sizeAt(i), sizeAt(i), 1);
    }
  }
  out << "Random:";
  out.endLine();
  runRandomTest(context, buffer, kSmallestSize, kLargestSize, 1);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s", console.str().c_str());
  std::printf("Whole run of the drawing tests (%s): %.2f s wall time\n\n", what, seconds);
}

}  // namespace keelson::perf
