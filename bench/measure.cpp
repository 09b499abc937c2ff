/*
 * Reads a steady clock in whole microseconds, turns stamp differences into seconds and works out
 * how many repeats fill a timing window; it also stores a size test's two rates under names built
 * from prefix and dimensions.
 */
#include "bench/measure.h"

#include <chrono>

#include "format/tests.h"

namespace keelson {

MicroTime readMicroTime() {
  // A steady clock: a wall clock that is adjusted during a test would corrupt the figure.
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::microseconds>(now).count();
}

MicroTime microTimeFrom(int32_t seconds, int32_t microseconds) {
  return static_cast<int64_t>(seconds) * 1000000 + static_cast<int64_t>(microseconds);
}

double elapsedSeconds(MicroTime start, MicroTime end) {
  return static_cast<double>(end - start) * 0.000001;
}

// The division rounds up: for a minimum of 200000 and a round of 30000, 229999 / 30000 gives 7,
// and 7 rounds make 210000. A round too short for the clock reads 0 and must not become the
// divisor.
uint32_t roundsFor(MicroTime round, MicroTime minimum) {
  if (round <= 0) return kMostRounds;
  const MicroTime rounds = (minimum + round - 1) / round;
  if (rounds < 1) return 1;
  if (rounds > static_cast<MicroTime>(kMostRounds)) return kMostRounds;
  return static_cast<uint32_t>(rounds);
}

void recordSizeRates(ResultSink& results, std::string_view prefix, uint32_t width, uint32_t height,
                     const RowRates& rates) {
  results.setResultField(sizeFieldName(prefix, width, height, format::kOpsSuffix),
                         valueToString(rates.opsPerSecond));
  results.setResultField(sizeFieldName(prefix, width, height, format::kMPixelSuffix),
                         valueToString(rates.mpixelPerSecond));
}

}  // namespace keelson
