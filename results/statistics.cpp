/*
 * Judges whether repeated measurements really differ and by how much, using ranks rather than
 * assuming a bell-shaped spread. The rank test and the ratio interval share two helpers:
 * exactDistribution() for small sample counts and normalQuantile() for larger ones, with
 * exactApplies() choosing by the number of pairs. The geometric mean then combines finished ratio
 * intervals, and holm() adjusts p values computed beforehand. The functions keep no state between
 * calls, and empty input is answered before any indexing.
 */
#include "results/statistics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace keelson::results {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The number of arrangements of n + m distinct values in which U (pairs with the first
// sample's value above the second's) takes each value 0 … n·m, as a distribution.
std::vector<double> exactDistribution(std::size_t n, std::size_t m) {
  // counts[j][u] for n' = i rows built up, j = m' of the second sample.
  const std::size_t most = n * m;
  // Counts are kept as doubles because the number of arrangements soon outgrows an integer; only
  // their proportions matter in the end.
  std::vector<std::vector<double>> previous(m + 1, std::vector<double>(most + 1, 0.0));
  for (std::size_t j = 0; j <= m; ++j) previous[j][0] = 1;  // n' = 0: U is 0
  for (std::size_t i = 1; i <= n; ++i) {
    std::vector<std::vector<double>> current(m + 1, std::vector<double>(most + 1, 0.0));
    current[0][0] = 1;  // m' = 0: U is 0
    for (std::size_t j = 1; j <= m; ++j) {
      // The largest value belongs to the first sample (it beats all j of the second) or to
      // the second.
      for (std::size_t u = 0; u <= i * j; ++u) {
        double count = current[j - 1][u];
        // The guard keeps the unsigned u - j from wrapping. For n = m = 2 the finished counts are
        // 1, 1, 2, 1, 1 out of 6.
        if (u >= j) count += previous[j][u - j];
        current[j][u] = count;
      }
    }
    previous.swap(current);
  }
  std::vector<double> distribution = previous[m];
  double total = 0;
  for (const double c : distribution) total += c;
  for (double& c : distribution) c /= total;
  return distribution;
}

// Sorting brings equal values together, so this also finds ties inside one sample, not just across
// the two.
bool hasTies(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> all(a);
  all.insert(all.end(), b.begin(), b.end());
  std::sort(all.begin(), all.end());
  return std::adjacent_find(all.begin(), all.end()) != all.end();
}

bool exactApplies(std::size_t n, std::size_t m) {
  return n * m <= kExactPairs;
}

// The quantile of the standard normal distribution at 1 − alpha / 2 (alpha in (0, 1)), by
// bisection of erfc.
double normalQuantile(double alpha) {
  double low = 0, high = 40;
  for (int i = 0; i < 200; ++i) {
    const double mid = (low + high) / 2;
    // erfc(mid / √2) is the probability of both tails beyond mid and falls as mid grows, so a
    // value above alpha means mid is too small. An alpha of 0.05 ends near 1.96.
    if (std::erfc(mid / std::sqrt(2.0)) > alpha) {
      low = mid;
    } else {
      high = mid;
    }
  }
  return (low + high) / 2;
}

// How many of the smallest (and largest) pairwise differences the interval leaves out, plus
// one: the k of [d(k), d(nm + 1 − k)]; at least 1.
std::size_t intervalRank(std::size_t n, std::size_t m, double confidence) {
  const double alpha = 1 - confidence;
  if (exactApplies(n, m)) {
    // The largest k with P(U < k) ≤ alpha / 2.
    const std::vector<double> distribution = exactDistribution(n, m);
    double below = 0;
    std::size_t k = 0;
    // With five samples a side and 95 % confidence, the first three terms sum to 4/252 = 0.016 and
    // the fourth would reach 7/252 = 0.028, above 0.025, so k is 3. The 1e-12 absorbs rounding
    // when the sum lands on the limit.
    while (k < distribution.size() && below + distribution[k] <= alpha / 2 + 1e-12) {
      below += distribution[k];
      ++k;
    }
    // Very small samples can leave k at 0; the interval then spans the full range of differences.
    return std::max<std::size_t>(k, 1);
  }
  const double nm = static_cast<double>(n * m);
  const double sigma = std::sqrt(nm * static_cast<double>(n + m + 1) / 12.0);
  const double k = std::floor(nm / 2 - normalQuantile(alpha) * sigma);
  return k < 1 ? 1 : static_cast<std::size_t>(k);
}

}  // namespace

double median(std::vector<double> samples) {
  if (samples.empty()) return kNaN;
  std::sort(samples.begin(), samples.end());
  const std::size_t half = samples.size() / 2;
  if (samples.size() % 2 == 1) return samples[half];
  return (samples[half - 1] + samples[half]) / 2;
}

double spreadPercent(const std::vector<double>& samples) {
  if (samples.size() < 2) return 0;
  const double middle = median(samples);
  std::vector<double> deviations;
  deviations.reserve(samples.size());
  for (const double x : samples) deviations.push_back(std::fabs(x - middle));
  const double mad = median(deviations);
  // Returning here also avoids 0 / 0 when all samples are zero. For 98, 100, 103 the deviations 2,
  // 0, 3 have median 2, giving 2 %.
  if (mad == 0) return 0;
  return mad / std::fabs(middle) * 100;
}

RankTest mannWhitney(const std::vector<double>& a, const std::vector<double>& b) {
  RankTest test;
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  if (n == 0 || m == 0) return test;
  for (const double x : a) {
    for (const double y : b) {
      if (x > y) {
        test.u += 1;
      } else if (x == y) {
        test.u += 0.5;
      }
    }
  }
  const double nm = static_cast<double>(n * m);
  if (!hasTies(a, b) && exactApplies(n, m)) {
    const std::vector<double> distribution = exactDistribution(n, m);
    // Without ties no halves were added, so u is whole and the cast loses nothing.
    const auto u = static_cast<std::size_t>(test.u);
    double atMost = 0;
    for (std::size_t i = 0; i <= u; ++i) atMost += distribution[i];
    double atLeast = 0;
    for (std::size_t i = u; i < distribution.size(); ++i) atLeast += distribution[i];
    // Both tails include u itself, so doubling the smaller can pass 1 and needs the cap: two
    // against two with u = 2 gives 2 × 4/6.
    test.p = std::min(1.0, 2 * std::min(atMost, atLeast));
    test.exact = true;
    return test;
  }
  // Normal approximation with the tie correction of the variance.
  std::vector<double> all(a);
  all.insert(all.end(), b.begin(), b.end());
  std::sort(all.begin(), all.end());
  double tieTerm = 0;
  for (std::size_t i = 0; i < all.size();) {
    std::size_t j = i;
    while (j < all.size() && all[j] == all[i]) ++j;
    const auto t = static_cast<double>(j - i);
    // A value that occurs once adds 0, a pair adds 6.
    tieTerm += t * t * t - t;
    i = j;
  }
  const auto total = static_cast<double>(n + m);
  const double variance = nm / 12.0 * ((total + 1) - tieTerm / (total * (total - 1)));
  if (variance <= 0) return test;  // every value equal: no evidence of a difference
  // The continuity correction must not push the distance below zero when u lies within a half of
  // its mean.
  const double distance = std::max(0.0, std::fabs(test.u - nm / 2) - 0.5);
  test.p = std::min(1.0, std::erfc(distance / std::sqrt(variance) / std::sqrt(2.0)));
  return test;
}

std::vector<double> holm(const std::vector<double>& p) {
  const std::size_t count = p.size();
  std::vector<std::size_t> order(count);
  for (std::size_t i = 0; i < count; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t x, std::size_t y) { return p[x] < p[y]; });
  std::vector<double> adjusted(count, 1.0);
  double running = 0;
  for (std::size_t rank = 0; rank < count; ++rank) {
    const std::size_t i = order[rank];
    const double scaled = std::min(1.0, static_cast<double>(count - rank) * p[i]);
    // The running maximum keeps a larger p value from ending with a smaller adjusted one: 0.01,
    // 0.04, 0.03 become 0.03, 0.06, 0.06.
    running = std::max(running, scaled);
    adjusted[i] = running;
  }
  return adjusted;
}

RatioInterval ratioInterval(const std::vector<double>& a, const std::vector<double>& b,
                            double confidence) {
  RatioInterval ratio{kNaN, kNaN, kNaN};
  if (a.empty() || b.empty()) return ratio;
  std::vector<double> logs;
  logs.reserve(a.size() * b.size());
  for (const double x : a) {
    // On the log scale, swapping the sides only flips signs, so the estimate becomes its
    // reciprocal.
    for (const double y : b) logs.push_back(std::log(y) - std::log(x));
  }
  std::sort(logs.begin(), logs.end());
  ratio.estimate = std::exp(median(logs));
  // k is at least 1 and capped at the number of pairs, so both lookups below stay in bounds.
  const std::size_t k = std::min(intervalRank(a.size(), b.size(), confidence), logs.size());
  ratio.low = std::exp(logs[k - 1]);
  ratio.high = std::exp(logs[logs.size() - k]);
  return ratio;
}

RatioInterval geometricMeanInterval(const std::vector<RatioInterval>& ratios) {
  RatioInterval mean{kNaN, kNaN, kNaN};
  if (ratios.empty()) return mean;
  const double z = normalQuantile(0.05);
  double sum = 0;
  double variance = 0;
  for (const RatioInterval& r : ratios) {
    sum += std::log(r.estimate);
    const double error = (std::log(r.high) - std::log(r.low)) / (2 * z);
    variance += error * error;
  }
  const auto count = static_cast<double>(ratios.size());
  const double centre = sum / count;
  // Standard error of a mean of independent terms: errors of 0.03 and 0.04 give 0.05 / 2 = 0.025.
  const double error = std::sqrt(variance) / count;
  mean.estimate = std::exp(centre);
  mean.low = std::exp(centre - z * error);
  mean.high = std::exp(centre + z * error);
  return mean;
}

std::size_t runsNeeded(double spread, double change) {
  // Written as a negation so that a NaN change is also answered with 0.
  if (!(change > 0) || !std::isfinite(spread)) return 0;
  const double ratio = spread / change;
  const double runs = std::ceil(16 * ratio * ratio - 1e-9);  // 64.000…01 is 64
  // Caps huge or infinite counts before the conversion to an integer, which would be undefined for
  // them.
  if (!(runs < 1e6)) return 1000000;
  return std::max<std::size_t>(5, static_cast<std::size_t>(runs));
}

}  // namespace keelson::results
