// The clock, the one timing bracket and the rates every test shares.
#pragma once

#include <cstdint>
#include <string_view>

#include "display/display.h"
#include "model/result_sink.h"
#include "report/output.h"

namespace keelson {

// Microseconds of a clock that never runs backwards; only differences are meaningful.
using MicroTime = int64_t;

MicroTime readMicroTime();
// (end − start) × 1e-6.
double elapsedSeconds(MicroTime start, MicroTime end);

// The clock a timed test reads its two time stamps from: readMicroTime in a run.
using Clock = MicroTime (*)();

// The shortest window a test's figure is timed over: a test whose one round of fixed work
// (its operations per size, its transfer, its copies) takes less repeats whole rounds until
// its window reaches it. KEELSON_MIN_TIME_MS replaces it in a run; 0 times one round.
inline constexpr MicroTime kMinimumWindow = 200000;
// The most rounds one window holds: the bound for a round the clock hardly sees.
inline constexpr uint32_t kMostRounds = 100000;

// The one timing bracket: waits for the display, takes the first time stamp, runs `loop`,
// waits for the display again and takes the second stamp; returns the window between the
// stamps. Every timed test is timed through it, and nothing else in bench/ reads the clock:
// drawing still queued from the preparation is finished before the first stamp, and the
// test's own drawing before the second.
template <typename Loop>
MicroTime timeBracket(platform::Display& display, Clock clock, Loop&& loop) {
  display.waitForDisplay();
  const MicroTime start = clock();
  loop();
  display.waitForDisplay();
  const MicroTime end = clock();
  return end - start;
}

// The rounds that make a window of at least `minimum` when one round took `round`: the
// smallest count whose product reaches it, 1 at least and kMostRounds at most.
uint32_t roundsFor(MicroTime round, MicroTime minimum);

// A test's window: its length and how many rounds of the test's fixed work it held.
struct TimedRounds {
  double seconds = 0;
  uint32_t rounds = 1;
};

// How often a window that came out short of the minimum is timed again (rounds that run
// faster than the first one did).
inline constexpr int kMostRecounts = 2;

// Times whole rounds of a test's fixed work (`round`, called with nothing between the calls)
// over a window of at least `minimum`. A first round is timed through the bracket; when it
// reaches the minimum (or the minimum is 0 or less) it is the window, so a test that already
// takes that long runs once, as it always did. Otherwise it only sets the count (roundsFor),
// and that many rounds are timed through the bracket in one window of their own; a window
// still short of the minimum (the first round was slow: cold, or interrupted) sets a new count
// from its own rounds and is timed again, at most kMostRecounts times. The last window counts.
template <typename Round>
TimedRounds timeRounds(platform::Display& display, Clock clock, MicroTime minimum, Round&& round) {
  const MicroTime first = timeBracket(display, clock, round);
  if (first >= minimum) return {elapsedSeconds(0, first), 1};
  uint32_t rounds = roundsFor(first, minimum);
  MicroTime window = 0;
  for (int attempt = 0;; ++attempt) {
    const uint32_t count = rounds;
    window = timeBracket(display, clock, [&] {
      for (uint32_t r = 0; r < count; ++r) round();
    });
    if (window >= minimum || attempt == kMostRecounts || rounds == kMostRounds) break;
    // The rounds of this window, at their own pace, with a sixteenth to spare.
    rounds = roundsFor(window / rounds, minimum + minimum / 16);
  }
  return {elapsedSeconds(0, window), rounds};
}

// The bytes every copy and pixel-array test moves at most (0xFD2000), and the bound of the
// run's copy buffer.
inline constexpr uint32_t PIXEL_TRANSFER_BYTES = 16588800;

// Stores the two fields of a size test, _Ops_s first.
void recordSizeRates(ResultSink& results, std::string_view prefix, uint32_t width, uint32_t height,
                     const RowRates& rates);

}  // namespace keelson
