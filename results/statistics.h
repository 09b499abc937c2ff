// The statistics of repeated figures: the median and the spread of one figure's samples, and
// for two sets of samples the two-sided Mann–Whitney U test, the Hodges–Lehmann estimate of
// their ratio with its confidence interval, and Holm's correction over many tests. Plain
// functions over vectors of doubles; nothing here knows about results or files.
#pragma once

#include <cstddef>
#include <vector>

namespace keelson::results {

// The median (the mean of the middle two of an even count); NaN for no samples.
double median(std::vector<double> samples);

// The median absolute deviation over the median, in percent: how far a typical sample lies
// from the median. 0 for fewer than two samples; infinite when the median is 0 and the
// samples differ.
double spreadPercent(const std::vector<double>& samples);

// The two-sided Mann–Whitney U test of `a` against `b`.
struct RankTest {
  double u = 0;        // U of `a`: pairs (x of a, y of b) with x > y, ties counted as a half
  double p = 1;        // two-sided p value
  bool exact = false;  // from the exact distribution of U (no ties, at most kExactPairs pairs)
};
// Pairs up to which, without ties, the exact distribution of U gives the p value; beyond,
// or with ties, the normal approximation with the tie correction and a continuity correction
// of one half does.
inline constexpr std::size_t kExactPairs = 400;
RankTest mannWhitney(const std::vector<double>& a, const std::vector<double>& b);

// Holm's step-down correction: the adjusted p values, in the order given.
std::vector<double> holm(const std::vector<double>& p);

// The ratio of `b` to `a` as the Hodges–Lehmann estimate on the logarithms (the median of the
// n·m ratios y / x), with the distribution-free confidence interval that inverts the rank test
// (Moses): the k-th smallest and k-th largest of those ratios, k from the exact distribution
// of U where mannWhitney would use it, else from the normal approximation. Samples must be
// positive; an empty side gives NaN everywhere.
struct RatioInterval {
  double estimate = 0;
  double low = 0;
  double high = 0;
};
RatioInterval ratioInterval(const std::vector<double>& a, const std::vector<double>& b,
                            double confidence = 0.95);

// The geometric mean of ratios with its interval: the mean of the estimates' logarithms, and
// around it 1.96 standard errors, each figure's standard error taken from its own interval
// (its width on the log scale over 2 × 1.96) and the figures taken as independent. NaN for
// no ratios.
RatioInterval geometricMeanInterval(const std::vector<RatioInterval>& ratios);

// Samples per side that a rank test needs to tell a change of `change` (0.05 for 5 %) from
// noise of `spread` (the coefficient of variation, 0.02 for 2 %): about 16 (spread / change)²,
// and 5 at least.
std::size_t runsNeeded(double spread, double change);

}  // namespace keelson::results
