// A comparison as a text table for the terminal, as CSV and as JSON. All three hold the
// same figures: the figures hidden by the minimum change are left out of each.
#pragma once

#include <string>
#include <string_view>

#include "results/compare.h"

namespace keelson::results {

// Aligned columns: per group the figure, each side's median (and its range where a side
// holds several results) and each later side's ratio to the first, "~" marking noise;
// the geometric means per group and overall.
std::string renderText(const Comparison& comparison);

// One row per figure: group, unit, figure, then per side median, min, max, count and, for
// the sides after the first, ratio and noise ("yes"/"no"); then a "geometric mean" row per
// group and an "overall" row. Missing figures are empty cells. RFC 4180 quoting, CRLF
// line ends.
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
