// The statistics against values computed independently: the p values by enumerating every
// split of the pooled samples (exact) or by hand from the textbook formula (normal, with the
// tie correction), the interval's rank from the Mann–Whitney table (n = m = 5 at 95 %: 3),
// Holm's adjustment by hand.
#include "results/statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace keelson::results {
namespace {

TEST(Median, OddEvenAndEmpty) {
  EXPECT_EQ(median({3, 1, 2}), 2);
  EXPECT_EQ(median({4, 1, 3, 2}), 2.5);
  EXPECT_TRUE(std::isnan(median({})));
}

TEST(Spread, MedianAbsoluteDeviationOverTheMedian) {
  // Median 100, deviations 0 2 2 5 10: MAD 2.
  EXPECT_DOUBLE_EQ(spreadPercent({100, 98, 102, 95, 110}), 2.0);
  EXPECT_EQ(spreadPercent({42}), 0);
  EXPECT_EQ(spreadPercent({7, 7, 7}), 0);
}

TEST(MannWhitney, AgainstEnumerationAndTheNormalFormula) {
  const struct {
    std::vector<double> a, b;
    double u, p;
    bool exact;
  } cases[] = {
      {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}, 0, 2.0 / 252, true},  // 0.0079365
      {{6, 7, 8, 9, 10}, {1, 2, 3, 4, 5}, 25, 2.0 / 252, true},
      {{1, 3, 5, 7, 9}, {2, 4, 6, 8, 10}, 10, 0.6904761904761905, true},
      {{1, 2, 3}, {4, 5, 6}, 0, 0.1, true},
      {{5, 1, 9, 3}, {2, 8, 7, 6, 4, 10}, 8, 0.47619047619047616, true},
      // Ties (2 ×3, 3 ×2, 4 ×3): U = 5.5; variance 25/12 × (11 − 54/90) = 21.67;
      // z = (12.5 − 5.5 − 0.5) / √21.67.
      {{1, 2, 2, 3, 4}, {2, 3, 4, 4, 5}, 5.5, 0.162586850726355, false},
  };
  for (const auto& c : cases) {
    const RankTest test = mannWhitney(c.a, c.b);
    EXPECT_DOUBLE_EQ(test.u, c.u);
    EXPECT_NEAR(test.p, c.p, 1e-12) << c.u;
    EXPECT_EQ(test.exact, c.exact);
  }
  // Every value equal: no evidence either way.
  EXPECT_EQ(mannWhitney({3, 3, 3}, {3, 3, 3}).p, 1.0);
}

TEST(MannWhitney, LargeSamplesUseTheNormalApproximation) {
  std::vector<double> a, b;
  for (int i = 0; i < 30; ++i) {
    a.push_back(i);
    b.push_back(i + 0.5);
  }
  const RankTest test = mannWhitney(a, b);
  EXPECT_FALSE(test.exact);
  // U = 435 of 900; variance 900 × 61 / 12 = 4575; z = (450 − 435 − 0.5) / √4575.
  EXPECT_NEAR(test.p, std::erfc(14.5 / std::sqrt(4575.0) / std::sqrt(2.0)), 1e-12);
}

TEST(Holm, StepDownByHand) {
  const std::vector<double> adjusted = holm({0.01, 0.04, 0.03, 0.005});
  const std::vector<double> expected = {0.03, 0.06, 0.06, 0.02};
  ASSERT_EQ(adjusted.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(adjusted[i], expected[i], 1e-15);
  EXPECT_EQ(holm({0.6, 0.9}), (std::vector<double>{1.0, 1.0}));
}

// The 25 ratios y / x, their median and the 3rd smallest and largest (enumerated).
TEST(RatioInterval, HodgesLehmannWithTheMosesInterval) {
  const RatioInterval five = ratioInterval({10, 11, 12, 13, 14}, {12, 13, 14, 15, 16});
  EXPECT_NEAR(five.estimate, 14.0 / 12.0, 1e-12);
  EXPECT_NEAR(five.low, 13.0 / 14.0, 1e-12);
  EXPECT_NEAR(five.high, 16.0 / 11.0, 1e-12);
  // 7 against 7 at 95 %: the 9th of the 49 ratios from either end.
  const RatioInterval seven =
      ratioInterval({100, 102, 98, 101, 99, 103, 97}, {120, 123, 118, 121, 119, 122, 117});
  EXPECT_NEAR(seven.estimate, 1.2, 1e-12);
  EXPECT_NEAR(seven.low, 1.1683168316831685, 1e-12);
  EXPECT_NEAR(seven.high, 1.2323232323232327, 1e-12);
  EXPECT_TRUE(std::isnan(ratioInterval({}, {1}).estimate));
}

TEST(GeometricMean, EstimatesAndTheirCombinedError) {
  // Two figures, each ×e^0.1 with a log interval of ±0.2: the mean is e^0.1 with ±0.2 / √2.
  const double e = std::exp(0.1);
  const RatioInterval one{e, std::exp(-0.1), std::exp(0.3)};
  const RatioInterval mean = geometricMeanInterval({one, one});
  EXPECT_NEAR(mean.estimate, e, 1e-12);
  EXPECT_NEAR(std::log(mean.high) - 0.1, 0.2 / std::sqrt(2.0), 1e-9);
  EXPECT_NEAR(0.1 - std::log(mean.low), 0.2 / std::sqrt(2.0), 1e-9);
}

TEST(RunsNeeded, SixteenTimesTheSquaredRatio) {
  EXPECT_EQ(runsNeeded(0.02, 0.05), 5u);   // 2.56, at least 5
  EXPECT_EQ(runsNeeded(0.10, 0.05), 64u);  // 16 × 4
  EXPECT_EQ(runsNeeded(0.03, 0.02), 36u);
}

}  // namespace
}  // namespace keelson::results
