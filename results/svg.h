// Inline SVG charts: plain markup with a viewBox, scaled to the width of their container,
// no script and no external resource. Every bar carries a <title> with its number; the
// pages put a table with the same numbers beside each chart.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keelson::results {

// Horizontal grouped bars from zero: one group of bars per category (figure), one bar
// per series (side). A range, when given, is drawn as a whisker over the bar.
struct BarChart {
  std::string title;  // read by screen readers, shown as the chart's caption
  std::string unit;
  std::vector<std::string> categories;
  std::vector<std::string> series;
  // values[category][series]; empty where a series lacks the category.
  std::vector<std::vector<std::optional<double>>> values;
  // low and high per [category][series]; empty vector for no whiskers.
  std::vector<std::vector<std::optional<std::pair<double, double>>>> ranges;
};

// Bars of the change against the first side, in percent around a zero line: right of it
// is faster, left slower. Changes within the spread are drawn pale and dashed.
struct ChangeChart {
  std::string title;
  std::vector<std::string> categories;
  std::vector<std::string> series;                         // "B/A", "C/A", ...
  std::vector<std::vector<std::optional<double>>> ratios;  // [category][series]
  std::vector<std::vector<bool>> noise;                    // [category][series]
  std::size_t firstColour = 1;  // the palette entry of the first series (side B)
};

std::string svgBarChart(const BarChart& chart);
std::string svgChangeChart(const ChangeChart& chart);

// The colour of side `index` in every chart and legend.
const char* seriesColour(std::size_t index);

// Text for XML and HTML content and attribute values.
std::string xmlEscape(std::string_view text);

}  // namespace keelson::results
