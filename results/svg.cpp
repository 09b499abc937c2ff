#include "results/svg.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>
#include <system_error>

#include "results/result.h"
#include "text/text.h"

namespace keelson::results {

namespace {

constexpr double kPlotWidth = 300;  // with the labels about 480 wide: legible on a phone
constexpr double kMinRightMargin = 20;
constexpr double kBarHeight = 12;
constexpr double kBarGap = 2;
constexpr double kCategoryGap = 10;
constexpr double kLegendRow = 16;
constexpr double kTickRoom = 22;  // the tick labels above the plot
constexpr double kBottom = 8;
// The width of a character at font size 12, on the generous side of a sans-serif face's, so
// that the room computed from it is never too small: narrow letters, wide ones, capitals and
// the rest (digits and lower case).
double charWidth(unsigned char c) {
  if (c == 'm' || c == 'w' || c == 'M' || c == 'W') return 11.5;
  if (c == 'i' || c == 'j' || c == 'l' || c == 'I' || c == '.' || c == ',' || c == ' ' ||
      c == '\'' || c == '|') {
    return 4.5;
  }
  if (c == 'f' || c == 't' || c == 'r' || c == '(' || c == ')' || c == '/') return 5.5;
  if (c >= 'A' && c <= 'Z') return 9;
  return 7.5;  // digits, other lower case, and every character beyond ASCII
}
// A bar chart's axis has at most this many steps (tickStep() gives about five).
constexpr int kMaxTicks = 10;

// A coordinate to one decimal, as printf's "%.1f" writes it, appended to `out`.
void appendNum(std::string& out, double value) {
  char text[32];
  const auto [end, ec] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1);
  if (ec == std::errc()) {
    out.append(text, end);
    return;
  }
  std::snprintf(text, sizeof text, "%.1f", value);
  out += text;
}

std::string num(double value) {
  std::string text;
  appendNum(text, value);
  return text;
}

// Appends each piece to `out`: text as it stands, a number as a coordinate (num()). Charts
// of thousands of bars are written in place rather than as joined copies.
void putPiece(std::string& out, std::string_view text) {
  out += text;
}
void putPiece(std::string& out, double value) {
  appendNum(out, value);
}
template <typename... Pieces>
void put(std::string& out, const Pieces&... pieces) {
  (putPiece(out, pieces), ...);
}

double textWidth(std::string_view text) {
  double width = 0;
  for (char c : text) {
    // A character beyond ASCII counts once, at its first byte.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
      width += charWidth(static_cast<unsigned char>(c));
  }
  return width;
}

// Up to about five round steps (1, 2 or 5 × 10^k) covering [0, max]; max is at most
// kMaxChartValue, so neither the step nor the axis's end can overflow.
double tickStep(double max) {
  if (!(max > 0)) return 1;
  const double raw = max / 5;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (raw <= m * power) return m * power;
  }
  return 10 * power;
}

// "×1", "×2", "×16", "×½", "×¼", "×⅛", "×1/16" for 2^power.
std::string ratioTickLabel(int power) {
  switch (power) {
    case -1:
      return "\u00d7\u00bd";
    case -2:
      return "\u00d7\u00bc";
    case -3:
      return "\u00d7\u215b";
    default:
      break;
  }
  if (power >= 0) return "\u00d7" + std::to_string(1 << power);
  return "\u00d71/" + std::to_string(1 << -power);
}

// The legend's entries from the left, wrapped into rows that fit `width`.
struct Legend {
  std::string svg;
  double height = 0;
};

Legend legend(const std::vector<std::string>& series, std::size_t firstColour, double left,
              double width) {
  Legend out;
  if (series.empty()) return out;
  double x = left;
  double y = 4;
  for (std::size_t s = 0; s < series.size(); ++s) {
    const double entry = 24 + textWidth(series[s]);
    if (x > left && x + entry > width) {
      x = left;
      y += kLegendRow;
    }
    out.svg += "<rect x=\"" + num(x) + "\" y=\"" + num(y) +
               "\" width=\"10\" height=\"10\" fill=\"" + seriesColour(firstColour + s) +
               "\"/><text x=\"" + num(x + 14) + "\" y=\"" + num(y + 9) + "\">" +
               xmlEscape(series[s]) + "</text>\n";
    x += entry;
  }
  out.height = y + kLegendRow - 4;
  return out;
}

// Room for the category labels left of the plot, from the longest label: no label is cut.
double labelWidthFor(const std::vector<std::string>& categories) {
  double longest = 0;
  for (const std::string& label : categories) longest = std::max(longest, textWidth(label));
  return std::max(60.0, longest + 12);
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

// What a bar stands for: its series, where the chart names them, and its category.
std::string barName(const std::vector<std::string>& series, std::size_t s,
                    const std::string& category) {
  return (s < series.size() ? series[s] + ", " : std::string()) + category;
}

// The frame every chart shares: the room for labels, legend and ticks, and the text it
// writes them with.
struct Frame {
  double labelWidth = 0;
  double rightMargin = kMinRightMargin;
  double width = 0;  // of the whole chart
  double top = 0;    // of the plot
  double plot = 0;   // its height
  std::size_t series = 1;

  Frame(const std::vector<std::string>& categories, std::size_t seriesCount, double lastTickWidth)
      : labelWidth(labelWidthFor(categories)),
        rightMargin(std::max(kMinRightMargin, lastTickWidth / 2 + 4)),
        width(labelWidth + kPlotWidth + rightMargin),
        series(std::max<std::size_t>(1, seriesCount)) {
    plot = plotHeight(categories.size(), series);
  }

  double height() const { return top + plot + kBottom; }

  void open(std::string& out, const std::string& title) const {
    const std::string escaped = xmlEscape(title);
    put(out, "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"ksn-chart\" viewBox=\"0 0 ", width,
        " ", height(), "\" role=\"img\" aria-label=\"", escaped,
        "\" font-family=\"sans-serif\" font-size=\"12\">\n<title>", escaped, "</title>\n");
  }

  // A grid line at `x` down the plot with its label above it.
  void tick(std::string& out, double x, const char* stroke, const std::string& label) const {
    put(out, "<line x1=\"", x, "\" y1=\"", top - 4, "\" x2=\"", x, "\" y2=\"", top + plot,
        "\" stroke=\"", stroke, "\"/><text x=\"", x, "\" y=\"", top - 8,
        "\" text-anchor=\"middle\" fill=\"#555\">", label, "</text>\n");
  }

  // Text on the row of the bar at `barY` in place of (or beside) the bar.
  static void note(std::string& out, double x, double barY, const char* anchor,
                   const std::string& text, const std::string& who) {
    const std::string escaped = xmlEscape(text);
    put(out, "<text x=\"", x, "\" y=\"", barY + kBarHeight - 2, "\" text-anchor=\"", anchor,
        "\" fill=\"#555\" font-style=\"italic\">", escaped, "<title>", xmlEscape(who), ": ",
        escaped, "</title></text>\n");
  }

  // The groups of bars from the top of the plot down: each category's label, then
  // `bar(out, c, s, barY, who)` for each of its bars.
  template <typename Bar>
  void groups(std::string& out, const std::vector<std::string>& categories,
              const std::vector<std::string>& seriesNames, Bar bar) const {
    double y = top;
    const double groupHeight = groupHeightOf(series);
    for (std::size_t c = 0; c < categories.size(); ++c) {
      put(out, "<text x=\"", labelWidth - 6, "\" y=\"", y + groupHeight / 2 + 4,
          "\" text-anchor=\"end\">", xmlEscape(categories[c]), "</text>\n");
      for (std::size_t s = 0; s < series; ++s) {
        bar(out, c, s, barTop(y, s), barName(seriesNames, s, categories[c]));
      }
      y += groupHeight + kCategoryGap;
    }
  }
};

// The value at [category][series]; empty where there is none.
std::optional<double> valueAt(const std::vector<std::vector<std::optional<double>>>& values,
                              std::size_t c, std::size_t s) {
  if (c >= values.size() || s >= values[c].size()) return std::nullopt;
  return values[c][s];
}

}  // namespace

bool chartable(double value) {
  return std::isfinite(value) && value >= 0 && value <= kMaxChartValue;
}

const char* seriesColour(std::size_t index) {
  // Blue, orange, bluish green, vermilion, sky blue, reddish purple, yellow, black.
  static const char* const kPalette[kPaletteSize] = {"#0072B2", "#E69F00", "#009E73", "#D55E00",
                                                     "#56B4E9", "#CC79A7", "#F0E442", "#000000"};
  return kPalette[index % kPaletteSize];
}

std::string xmlEscape(std::string_view text) {
  return text::escapeXml(text, text::kPageXml);
}

int ratioExtent(const std::vector<double>& ratios) {
  double largest = 0;
  for (double r : ratios) {
    if (r > 0 && std::isfinite(r)) largest = std::max(largest, std::fabs(std::log2(r)));
  }
  // Compared before converting: a ratio of 2^1000 must not overflow the integer.
  if (largest >= kMaxRatioExtent) return kMaxRatioExtent;
  return std::max(kMinRatioExtent, static_cast<int>(std::ceil(largest - 1e-9)));
}

void collectRatios(const ChangeChart& chart, std::vector<double>& into) {
  for (const auto& row : chart.ratios) {
    for (const auto& ratio : row) {
      if (ratio) into.push_back(*ratio);
    }
  }
}

bool hasRatios(const ChangeChart& chart) {
  for (const auto& row : chart.ratios) {
    for (const auto& ratio : row) {
      if (ratio) return true;
    }
  }
  return false;
}

std::string svgBarChart(const BarChart& chart) {
  std::string out;
  svgBarChart(chart, out);
  return out;
}

std::string svgChangeChart(const ChangeChart& chart) {
  std::string out;
  svgChangeChart(chart, out);
  return out;
}

void svgBarChart(const BarChart& chart, std::string& out) {
  double max = 0;
  const auto consider = [&](double v) {
    if (chartable(v)) max = std::max(max, v);
  };
  for (std::size_t c = 0; c < chart.values.size(); ++c) {
    for (std::size_t s = 0; s < chart.values[c].size(); ++s) {
      if (chart.values[c][s]) consider(*chart.values[c][s]);
      if (c < chart.ranges.size() && s < chart.ranges[c].size() && chart.ranges[c][s]) {
        consider(chart.ranges[c][s]->second);
      }
    }
  }
  const double step = tickStep(max);
  const int steps = std::clamp(static_cast<int>(std::ceil(max / step)), 1, kMaxTicks);
  const double top = steps * step;
  Frame frame(chart.categories, chart.series.size(), textWidth(formatFigure(top)));
  const Legend key = legend(chart.series, 0, frame.labelWidth, frame.width);
  frame.top = key.height + kTickRoom;
  const auto xOf = [&](double v) {
    return frame.labelWidth + std::clamp(v, 0.0, top) / top * kPlotWidth;
  };

  frame.open(out, chart.title);
  out += key.svg;
  for (int i = 0; i <= steps; ++i) {
    frame.tick(out, xOf(i * step), "#ccc", formatFigure(i * step));
  }
  const std::string unit = xmlEscape(chart.unit);
  const auto bar = [&](std::string& svg, std::size_t c, std::size_t s, double barY,
                       const std::string& who) {
    const std::optional<double> value = valueAt(chart.values, c, s);
    if (!value) return Frame::note(svg, frame.labelWidth + 4, barY, "start", "missing", who);
    if (!chartable(*value)) {
      return Frame::note(svg, frame.labelWidth + 4, barY, "start",
                         formatFigure(*value) + " " + chart.unit + " (not drawn)", who);
    }
    put(svg, "<rect x=\"", frame.labelWidth, "\" y=\"", barY, "\" width=\"",
        xOf(*value) - frame.labelWidth, "\" height=\"", kBarHeight, "\" fill=\"", seriesColour(s),
        "\"><title>", xmlEscape(who), ": ", formatFigure(*value), " ", unit, "</title></rect>\n");
    if (c < chart.ranges.size() && s < chart.ranges[c].size() && chart.ranges[c][s] &&
        chartable(chart.ranges[c][s]->first) && chartable(chart.ranges[c][s]->second)) {
      const auto [low, high] = *chart.ranges[c][s];
      const double mid = barY + kBarHeight / 2;
      put(svg, "<path d=\"M", xOf(low), " ", mid, "H", xOf(high), "M", xOf(low), " ", mid - 4,
          "v8M", xOf(high), " ", mid - 4, "v8\" stroke=\"#222\" fill=\"none\"/>\n");
    }
  };
  frame.groups(out, chart.categories, chart.series, bar);
  out += "</svg>\n";
}

void svgChangeChart(const ChangeChart& chart, std::string& out) {
  int extent = chart.extent;
  if (extent <= 0) {
    std::vector<double> ratios;
    collectRatios(chart, ratios);
    extent = ratioExtent(ratios);
  }
  extent = std::clamp(extent, kMinRatioExtent, kMaxRatioExtent);
  Frame frame(chart.categories, chart.series.size(), textWidth(ratioTickLabel(extent)));
  const Legend key = legend(chart.series, chart.firstColour, frame.labelWidth, frame.width);
  frame.top = key.height + kTickRoom;
  const double one = frame.labelWidth + kPlotWidth / 2;  // where ×1 is
  const double perDoubling = kPlotWidth / 2 / extent;
  const auto xOf = [&](double log2Ratio) {
    return one + std::clamp(log2Ratio, -double(extent), double(extent)) * perDoubling;
  };

  frame.open(out, chart.title);
  out += key.svg;
  for (int power = -extent; power <= extent; ++power) {
    frame.tick(out, xOf(power), power == 0 ? "#333" : "#ccc", ratioTickLabel(power));
  }
  const auto bar = [&](std::string& svg, std::size_t c, std::size_t s, double barY,
                       const std::string& who) {
    const std::optional<double> ratio = valueAt(chart.ratios, c, s);
    if (!ratio) return Frame::note(svg, one + 4, barY, "start", "missing", who);
    if (!(*ratio > 0) || !std::isfinite(*ratio)) {
      return Frame::note(svg, one + 4, barY, "start",
                         "\u00d7" + formatFigure(*ratio) + " (not drawn)", who);
    }
    const double log2Ratio = std::log2(*ratio);
    const double end = xOf(log2Ratio);
    const double x0 = std::min(one, end);
    const double w = std::max(0.5, std::fabs(end - one));
    const bool noise = c < chart.noise.size() && s < chart.noise[c].size() && chart.noise[c][s];
    const std::string text = formatSpeedup(*ratio);
    put(svg, "<rect data-ratio=\"", exactNumber(*ratio), "\" x=\"", x0, "\" y=\"", barY,
        "\" width=\"", w, "\" height=\"", kBarHeight, "\" fill=\"",
        seriesColour(chart.firstColour + s), "\"",
        noise ? " fill-opacity=\"0.35\" stroke=\"#555\" stroke-dasharray=\"3 2\"" : "", "><title>",
        xmlEscape(who), ": ", text, noise ? ", not judged a change" : "", "</title></rect>\n");
    if (std::fabs(log2Ratio) > extent) {
      // Clipped at the axis's end: a notch marks the cut, the value stands on the other side
      // of ×1, where this row has no bar.
      const double cut = log2Ratio > 0 ? end - 6 : end + 6;
      const char* away = log2Ratio > 0 ? "4" : "-4";
      const char* back = log2Ratio > 0 ? "-4" : "4";
      put(svg, "<path d=\"M", cut, " ", barY - 1, "l", away, " ", kBarHeight / 2 + 1, "l", back,
          " ", kBarHeight / 2 + 1, "\" stroke=\"#fff\" stroke-width=\"2\" fill=\"none\"/>\n");
      Frame::note(svg, log2Ratio > 0 ? one - 4 : one + 4, barY, log2Ratio > 0 ? "end" : "start",
                  text, who);
    }
  };
  frame.groups(out, chart.categories, chart.series, bar);
  out += "</svg>\n";
}

}  // namespace keelson::results
