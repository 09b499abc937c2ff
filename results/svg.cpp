#include "results/svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "results/result.h"

namespace keelson::results {

namespace {

constexpr double kWidth = 480;  // narrow enough to stay legible on a phone
constexpr double kRightMargin = 20;
constexpr double kBarHeight = 12;
constexpr double kBarGap = 2;
constexpr double kCategoryGap = 10;
constexpr double kTop = 34;  // legend and tick labels above the plot
constexpr double kBottom = 8;

std::string num(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// Up to about five round steps (1, 2 or 5 × 10^k) covering [0, max].
double tickStep(double max) {
  if (!(max > 0)) return 1;
  const double raw = max / 5;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (raw <= m * power) return m * power;
  }
  return 10 * power;
}

std::string tickLabel(double value) {
  char text[32];
  if (std::fabs(value) >= 1000000) {
    std::snprintf(text, sizeof text, "%gM", value / 1000000);
  } else if (std::fabs(value) >= 10000) {
    std::snprintf(text, sizeof text, "%gk", value / 1000);
  } else {
    std::snprintf(text, sizeof text, "%g", value);
  }
  return text;
}

std::string open(double height, const std::string& title) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"ksn-chart\" viewBox=\"0 0 " +
         num(kWidth) + " " + num(height) + "\" role=\"img\" aria-label=\"" + xmlEscape(title) +
         "\" font-family=\"sans-serif\" font-size=\"12\">\n<title>" + xmlEscape(title) +
         "</title>\n";
}

std::string legend(const std::vector<std::string>& series, std::size_t firstColour,
                   double labelWidth) {
  std::string out;
  double x = labelWidth;
  for (std::size_t s = 0; s < series.size(); ++s) {
    out += "<rect x=\"" + num(x) + "\" y=\"4\" width=\"10\" height=\"10\" fill=\"" +
           seriesColour(firstColour + s) + "\"/><text x=\"" + num(x + 14) + "\" y=\"13\">" +
           xmlEscape(series[s]) + "</text>\n";
    x += 24 + 7 * static_cast<double>(series[s].size());
  }
  return out;
}

// Room for the category labels left of the plot: about 7 units per character of the
// longest label at font size 12, within bounds that leave the plot most of the width.
double labelWidthFor(const std::vector<std::string>& categories) {
  std::size_t longest = 0;
  for (const std::string& label : categories) {
    std::size_t chars = 0;
    for (char c : label) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    longest = std::max(longest, chars);
  }
  return std::clamp(7.0 * static_cast<double>(longest) + 10, 60.0, 190.0);
}

// The height of one category's group of bars.
double groupHeightOf(std::size_t series) {
  return static_cast<double>(series) * (kBarHeight + kBarGap) - kBarGap;
}

double plotHeight(std::size_t categories, std::size_t series) {
  return static_cast<double>(categories) * (groupHeightOf(series) + kCategoryGap);
}

// The top of bar `s` of the group that starts at `y`.
double barTop(double y, std::size_t s) {
  return y + static_cast<double>(s) * (kBarHeight + kBarGap);
}

// A category's label, right-aligned before the plot beside the middle of its group.
std::string categoryLabel(double labelWidth, double y, double groupHeight,
                          const std::string& category) {
  return "<text x=\"" + num(labelWidth - 6) + "\" y=\"" + num(y + groupHeight / 2 + 4) +
         "\" text-anchor=\"end\">" + xmlEscape(category) + "</text>\n";
}

// What a bar stands for: its series, where the chart names them, and its category.
std::string barName(const std::vector<std::string>& series, std::size_t s,
                    const std::string& category) {
  return (s < series.size() ? series[s] + ", " : std::string()) + category;
}

// A grid line at `x` down the plot with its label above it.
std::string tick(double x, double plot, const char* stroke, const std::string& label) {
  return "<line x1=\"" + num(x) + "\" y1=\"" + num(kTop - 4) + "\" x2=\"" + num(x) + "\" y2=\"" +
         num(kTop + plot) + "\" stroke=\"" + stroke + "\"/><text x=\"" + num(x) + "\" y=\"" +
         num(kTop - 8) + "\" text-anchor=\"middle\" fill=\"#555\">" + label + "</text>\n";
}

// The stand-in at `x` for the bar at `barY` that has no value.
std::string missingBar(double x, double barY, const std::string& who) {
  return "<text x=\"" + num(x) + "\" y=\"" + num(barY + kBarHeight - 2) +
         "\" fill=\"#777\" font-style=\"italic\">missing<title>" + xmlEscape(who) +
         ": missing</title></text>\n";
}

// The groups of bars from the top of the plot down: each category's label, then
// `bar(c, s, barY, who)` for each of its `series` bars.
template <typename Bar>
std::string barGroups(const std::vector<std::string>& categories,
                      const std::vector<std::string>& seriesNames, std::size_t series,
                      double labelWidth, Bar bar) {
  std::string out;
  double y = kTop;
  for (std::size_t c = 0; c < categories.size(); ++c) {
    const double groupHeight = groupHeightOf(series);
    out += categoryLabel(labelWidth, y, groupHeight, categories[c]);
    for (std::size_t s = 0; s < series; ++s) {
      out += bar(c, s, barTop(y, s), barName(seriesNames, s, categories[c]));
    }
    y += groupHeight + kCategoryGap;
  }
  return out;
}

// The value at [category][series]; NaN where there is none.
double valueAt(const std::vector<std::vector<std::optional<double>>>& values, std::size_t c,
               std::size_t s) {
  if (c >= values.size() || s >= values[c].size() || !values[c][s]) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  return *values[c][s];
}

}  // namespace

const char* seriesColour(std::size_t index) {
  static const char* const kPalette[] = {"#1f77b4", "#e66101", "#1b9e77", "#7570b3",
                                         "#d95f02", "#66a61e", "#e7298a", "#a6761d"};
  return kPalette[index % std::size(kPalette)];
}

std::string xmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        // Control characters have no place in XML text; a visible stand-in keeps the rest.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') {
          out += "\xef\xbf\xbd";
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string svgBarChart(const BarChart& chart) {
  const double labelWidth = labelWidthFor(chart.categories);
  const std::size_t series = std::max<std::size_t>(1, chart.series.size());
  double max = 0;
  for (std::size_t c = 0; c < chart.values.size(); ++c) {
    for (std::size_t s = 0; s < chart.values[c].size(); ++s) {
      if (chart.values[c][s] && std::isfinite(*chart.values[c][s])) {
        max = std::max(max, *chart.values[c][s]);
      }
      if (c < chart.ranges.size() && s < chart.ranges[c].size() && chart.ranges[c][s] &&
          std::isfinite(chart.ranges[c][s]->second)) {
        max = std::max(max, chart.ranges[c][s]->second);
      }
    }
  }
  const double step = tickStep(max);
  const double top = std::max(step, std::ceil(max / step) * step);
  const double plotWidth = kWidth - labelWidth - kRightMargin;
  const double plot = plotHeight(chart.categories.size(), series);
  const double height = kTop + plot + kBottom;
  const auto xOf = [&](double v) { return labelWidth + std::max(0.0, v) / top * plotWidth; };

  std::string out = open(height, chart.title);
  out += legend(chart.series, 0, labelWidth);
  for (double t = 0; t <= top + step / 2; t += step) {
    out += tick(xOf(t), plot, "#ccc", tickLabel(t));
  }
  const auto bar = [&](std::size_t c, std::size_t s, double barY, const std::string& who) {
    const double value = valueAt(chart.values, c, s);
    if (!std::isfinite(value)) return missingBar(labelWidth + 4, barY, who);
    std::string svg = "<rect x=\"" + num(labelWidth) + "\" y=\"" + num(barY) + "\" width=\"" +
                      num(xOf(value) - labelWidth) + "\" height=\"" + num(kBarHeight) +
                      "\" fill=\"" + seriesColour(s) + "\"><title>" + xmlEscape(who) + ": " +
                      formatRate(value) + " " + xmlEscape(chart.unit) + "</title></rect>\n";
    if (c < chart.ranges.size() && s < chart.ranges[c].size() && chart.ranges[c][s]) {
      const auto [low, high] = *chart.ranges[c][s];
      const double mid = barY + kBarHeight / 2;
      svg += "<path d=\"M" + num(xOf(low)) + " " + num(mid) + "H" + num(xOf(high)) + "M" +
             num(xOf(low)) + " " + num(mid - 4) + "v8M" + num(xOf(high)) + " " + num(mid - 4) +
             "v8\" stroke=\"#222\" fill=\"none\"/>\n";
    }
    return svg;
  };
  out += barGroups(chart.categories, chart.series, series, labelWidth, bar);
  out += "</svg>\n";
  return out;
}

std::string svgChangeChart(const ChangeChart& chart) {
  const double labelWidth = labelWidthFor(chart.categories);
  const std::size_t series = std::max<std::size_t>(1, chart.series.size());
  double extent = 5;  // percent; at least ±5 % so that tiny changes do not fill the plot
  for (const auto& row : chart.ratios) {
    for (const auto& ratio : row) {
      if (ratio && std::isfinite(*ratio)) extent = std::max(extent, std::fabs(*ratio - 1) * 100);
    }
  }
  const double step = tickStep(2 * extent);  // about five ticks across both sides
  extent = std::ceil(extent / step) * step;
  const double plotWidth = kWidth - labelWidth - kRightMargin;
  const double zero = labelWidth + plotWidth / 2;
  const auto xOf = [&](double pct) { return zero + pct / extent * (plotWidth / 2); };
  const double plot = plotHeight(chart.categories.size(), series);
  const double height = kTop + plot + kBottom;

  std::string out = open(height, chart.title);
  out += legend(chart.series, chart.firstColour, labelWidth);
  for (double t = -extent; t <= extent + step / 2; t += step) {
    const bool isZero = std::fabs(t) < step / 2;
    out += tick(xOf(t), plot, isZero ? "#333" : "#ccc",
                std::string(t > step / 2 ? "+" : "") + tickLabel(isZero ? 0 : t) + "%");
  }
  const auto bar = [&](std::size_t c, std::size_t s, double barY, const std::string& who) {
    const double ratio = valueAt(chart.ratios, c, s);
    if (!std::isfinite(ratio)) return missingBar(zero + 4, barY, who);
    const double pct = std::clamp((ratio - 1) * 100, -extent, extent);
    const double x0 = std::min(xOf(0), xOf(pct));
    const double w = std::max(0.5, std::fabs(xOf(pct) - xOf(0)));
    const bool noise = c < chart.noise.size() && s < chart.noise[c].size() && chart.noise[c][s];
    return "<rect x=\"" + num(x0) + "\" y=\"" + num(barY) + "\" width=\"" + num(w) +
           "\" height=\"" + num(kBarHeight) + "\" fill=\"" + seriesColour(chart.firstColour + s) +
           "\"" + (noise ? " fill-opacity=\"0.35\" stroke=\"#555\" stroke-dasharray=\"3 2\"" : "") +
           "><title>" + xmlEscape(who) + ": " + formatRatio(ratio) + " (" + formatChange(ratio) +
           (noise ? ", not judged a change" : "") + ")</title></rect>\n";
  };
  out += barGroups(chart.categories, chart.series, series, labelWidth, bar);
  out += "</svg>\n";
  return out;
}

}  // namespace keelson::results
