// Inline SVG charts: plain markup with a viewBox, scaled to the width of their container,
// no script and no external resource. Every bar carries a <title> with its number; the
// pages put a table with the same numbers beside each chart.
//
// Every number is checked before it is drawn: a value that is not finite or lies beyond
// what a chart can show (kMaxChartValue) is written as text in place of its bar, and every
// loop over ticks and bars has a bound fixed before it starts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace keelson::results {

// The largest figure a bar chart draws; larger ones are shown as text.
inline constexpr double kMaxChartValue = 1e15;
// Ratio axes run from ×2^-extent to ×2^extent, extent between these.
inline constexpr int kMinRatioExtent = 2;  // ×¼ to ×4
inline constexpr int kMaxRatioExtent = 4;  // ×1/16 to ×16

// Whether a bar chart can draw this value: finite, not negative, at most kMaxChartValue.
bool chartable(double value);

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

// Bars of the ratio to the first side on a log2 axis around ×1: right of it is faster, left
// slower, and ×2 and ×½ are the same length. Ratios beyond the axis are clipped at its end
// with their value written beside them. Changes within the spread are drawn pale and dashed.
struct ChangeChart {
  std::string title;
  std::vector<std::string> categories;
  std::vector<std::string> series;                         // "B/A", "C/A", ...
  std::vector<std::vector<std::optional<double>>> ratios;  // [category][series]
  std::vector<std::vector<bool>> noise;                    // [category][series]
  std::size_t firstColour = 1;  // the palette entry of the first series (side B)
  // The axis runs from ×2^-extent to ×2^extent; 0: from this chart's own ratios. Pages give
  // every chart the same extent (ratioExtent() over all their ratios).
  int extent = 0;
};

// The extent of a ratio axis that shows these ratios: the smallest whole power of two
// covering them, within kMinRatioExtent and kMaxRatioExtent. Ratios that are not finite or
// not positive are left out.
int ratioExtent(const std::vector<double>& ratios);
// Every ratio of the chart, for ratioExtent().
void collectRatios(const ChangeChart& chart, std::vector<double>& into);
// Whether the chart has at least one ratio to draw.
bool hasRatios(const ChangeChart& chart);

std::string svgBarChart(const BarChart& chart);
std::string svgChangeChart(const ChangeChart& chart);
// The same charts appended to `out`.
void svgBarChart(const BarChart& chart, std::string& out);
void svgChangeChart(const ChangeChart& chart, std::string& out);

// The colour of side `index` in every chart and legend: the eight colours of the
// Okabe–Ito palette, which stay apart for the common kinds of colour blindness.
inline constexpr std::size_t kPaletteSize = 8;
const char* seriesColour(std::size_t index);

// Text for XML and HTML content and attribute values.
std::string xmlEscape(std::string_view text);

}  // namespace keelson::results
