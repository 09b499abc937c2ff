// A comparison as a text table for the terminal, as CSV and as JSON. All three hold the
// same figures: the figures hidden by the minimum change are left out of each.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "results/compare.h"

namespace keelson::results {

struct TextOptions {
  bool onlyChanges = false;  // only the figures marked faster or slower on some side
  std::size_t width = 100;   // a table wider than this many columns is split to fit
};
// For the terminal: the sides, a warning where they are not like with like, the figures
// marked faster or slower as "B is 1.65 ± 0.04 times faster than A (1.61–1.69, p = 0.008)"
// lines, largest change first; then per group aligned columns of the figure, each side's
// median (and its range where a side holds several results) and each later side's ratio to
// the first with its verdict, and the geometric means per group and overall; last, what
// could not be judged. A table wider than `width` becomes a table of the values and one of
// the ratios (more where those do not fit either).
std::string renderText(const Comparison& comparison, const TextOptions& options = {});

// The figures marked faster or slower, as the text prints them before its tables and the
// compare page lists them: largest change first (by |log ratio|, so that ×2 and ×½ are
// changes of one size; ties in table order).
struct ChangeLine {
  std::size_t side = 0;  // the side that changed against the first
  bool faster = false;
  // "B is 1.65 ± 0.04 times faster than A (1.61–1.69, p = 0.008)": the factor of the medians,
  // give or take half the width of its 95% interval, then the interval itself (which need not
  // lie evenly around the factor) and the p value after Holm's correction.
  std::string sentence;
  std::string figure;  // "FillRect 16 × 16"
};
struct ChangeList {
  std::size_t judged = 0;  // figures and sides judged: 0 where nothing could be
  // "p < 0.05 after Holm's correction over 44 comparisons and more than 5%"
  std::string rule;
  std::vector<ChangeLine> changes;
};
ChangeList listChanges(const Comparison& comparison);

// A side's overall geometric mean as the tables show it, never bare: "1.650× (1.610–1.690)"
// with its 95% interval, "cannot be judged: n = 3" without one, "none" without a figure both
// sides have.
std::string overallMeanText(const Comparison& comparison, std::size_t side);

// One row per figure: group, unit, figure, then per side median, min, max, count and, for
// the sides after the first, ratio and noise ("yes"/"no"), then per side n, spread, p, the
// interval's low and high and the verdict; a "geometric mean" row per group and an
// "overall" row. The last column, "row", says what a row holds ("figure", "group mean",
// "overall mean"), so that a reader can keep the figures alone. Missing figures are empty
// cells. RFC 4180 quoting, CRLF line ends.
std::string renderCsv(const Comparison& comparison);

// {"sides": [...], "groups": [...], "overall": {...}}; numbers as JSON numbers, missing
// figures and non-finite numbers as null.
std::string renderJson(const Comparison& comparison);

// JSON helpers shared with the single-result form.
std::string jsonString(std::string_view text);
std::string jsonNumber(double value);  // null for a non-finite value

// A single result as JSON: the raw data of a result page (description, every group and
// figure with its rate, Ops/s and time where known, upload lines).
std::string renderResultJson(const Result& result);

}  // namespace keelson::results
