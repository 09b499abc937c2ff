/*
 * Checks the clock's order and the rate arithmetic against results worked out by hand.
 */
#include "bench/measure.h"

#include <gtest/gtest.h>

namespace keelson {
namespace {

TEST(Clock, StampsAndElapsedSeconds) {
  EXPECT_DOUBLE_EQ(elapsedSeconds(1000000, 3500000), 2.5);
  const MicroTime a = readMicroTime();
  const MicroTime b = readMicroTime();
  EXPECT_LE(a, b);
}

TEST(Rates, UsePowerOfTwoUnits) {
  const RowRates rates = sizeRowRates(16, 16, 10000, 0.5);
  EXPECT_DOUBLE_EQ(rates.opsPerSecond, 20000.0);
  // 16 x 16 pixels at 20000 a second make 5120000, divided here by 1048576, not a million.
  EXPECT_DOUBLE_EQ(rates.mpixelPerSecond, 4.8828125);
  EXPECT_DOUBLE_EQ(mibPerSecond(16588800, 0.3), 52.734375);
  EXPECT_EQ(valueToString(mibPerSecond(16588800, 0.3)), "52.7344");
}

}  // namespace
}  // namespace keelson
