// A comparison as a text table for the terminal, as CSV and as JSON. All three hold the
// same figures: the figures hidden by the minimum change are left out of each.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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
