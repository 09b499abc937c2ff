#include "results/render.h"

#include "results/reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

namespace keelson::results {

namespace {

// Columns as the terminal shows them: UTF-8 continuation bytes take no room.
std::size_t displayWidth(std::string_view text) {
  std::size_t width = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
  }
  return width;
}

// Aligned columns: the first left-aligned, the others right-aligned, two spaces apart.
std::string alignColumns(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (std::size_t i = 0; i < row.size(); ++i) {
      widths[i] = std::max(widths[i], displayWidth(row[i]));
    }
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      const std::size_t pad = widths[i] - displayWidth(row[i]);
      if (i == 0) {
        line += row[i] + std::string(pad, ' ');
      } else {
        line += "  " + std::string(pad, ' ') + row[i];
      }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

bool multiple(const Side& side) {
  return side.results.size() > 1;
}

std::string ratioCell(const FigureComparison& row, std::size_t s) {
  if (!row.ratios[s]) return "";
  return formatRatioFigure(*row.ratios[s]) + (row.noise[s] ? " ~" : "  ");
}

// The widest line of aligned text, in columns.
std::size_t widestLine(const std::string& text) {
  std::size_t widest = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    widest = std::max(widest, displayWidth(std::string_view(text).substr(start, end - start)));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return widest;
}

// "B is 1.65× faster than A (1.58–1.72)": the change of side `s` in one figure, with the
// range of the ratios its values allow where a side holds several.
std::string changeLine(const Comparison& c, const FigureComparison& row, std::size_t s) {
  const double ratio = *row.ratios[s];
  const SideFigure& side = row.sides[s];
  const SideFigure& first = row.sides[0];
  const bool faster = ratio > 1;
  std::string line = c.sides[s].label + " is " + formatFigure(faster ? ratio : 1 / ratio) +
                     "\u00d7 " + (faster ? "faster" : "slower") + " than " + c.sides[0].label;
  if ((side.values.size() > 1 || first.values.size() > 1) && first.low > 0 && first.high > 0 &&
      side.low > 0) {
    const double low = side.low / first.high;
    const double high = side.high / first.low;
    line += " (" + formatFigure(faster ? low : 1 / high) + "\u2013" +
            formatFigure(faster ? high : 1 / low) + ")";
  }
  return line;
}

std::string countText(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Text from a file goes to a terminal: control characters are shown, never sent.
std::string printable(std::string_view text) {
  return escapeLine(text, text.size() + 1);
}

std::string describe(const Result& result) {
  std::string text = printable(result.source);
  const Description& d = result.description;
  std::string details;
  for (const std::string* part : {&d.card, &d.displayMode, &d.processor, &d.operatingSystem}) {
    if (part->empty()) continue;
    if (!details.empty()) details += "; ";
    details += printable(*part);
  }
  if (!details.empty()) text += " (" + details + ")";
  return text;
}

std::string csvCell(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The shortest text that reads back as the same double.
std::string shortest(double value) {
  char text[64];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return ec == std::errc() ? std::string(text, end) : std::string("0");
}

std::string csvNumber(double value) {
  if (!std::isfinite(value)) return formatRate(value);
  return shortest(value);
}

std::string csvOptional(const std::optional<double>& value) {
  return value ? csvNumber(*value) : std::string();
}

std::string jsonOptional(const std::optional<double>& value) {
  return value ? jsonNumber(*value) : "null";
}

}  // namespace

std::string renderText(const Comparison& c, const TextOptions& options) {
  std::string out;
  const std::size_t n = c.sides.size();
  out += "Sides (higher is better for every rate):\n";
  for (const Side& side : c.sides) {
    for (std::size_t i = 0; i < side.results.size(); ++i) {
      out += (i == 0 ? "  " + side.label + ": " : std::string(side.label.size() + 4, ' ')) +
             describe(side.results[i]) + "\n";
    }
    if (multiple(side)) {
      out += std::string(side.label.size() + 4, ' ') + "median of " +
             std::to_string(side.results.size()) + " results, range min..max\n";
    }
  }

  std::vector<std::string> notes = unlikeSidesWarnings(c);
  if (const std::string note = compositeNote(c); !note.empty()) notes.push_back(note);
  for (const std::string& note : notes) out += "\nWarning: " + note + "\n";

  // The changes, largest first.
  if (n > 1) {
    struct Change {
      double size;
      std::string line;
    };
    std::vector<Change> changes;
    for (const GroupComparison& group : c.groups) {
      const GroupInfo& info = groupInfo(group.id);
      for (const FigureComparison& row : group.figures) {
        for (std::size_t s = 1; s < n; ++s) {
          if (!isChange(row, s, c.minChangePercent)) continue;
          changes.push_back({std::fabs(std::log(*row.ratios[s])),
                             "  " + changeLine(c, row, s) + ": " + info.title + " " + row.label +
                                 " (" + info.unit + ")"});
        }
      }
    }
    std::stable_sort(changes.begin(), changes.end(),
                     [](const Change& a, const Change& b) { return a.size > b.size; });
    out += "\nChanges beyond the spread, largest first:\n";
    if (changes.empty()) out += "  none\n";
    for (const Change& change : changes) out += change.line + "\n";
  }

  bool anyNoise = false;
  for (const GroupComparison& group : c.groups) {
    const GroupInfo& info = groupInfo(group.id);
    // The values and the ratios side by side, or as two tables where together they would
    // be wider than the terminal.
    std::vector<std::vector<std::string>> both, values, ratios;
    const std::string first = info.kind == GroupKind::PerSize ? "Size" : "Figure";
    std::vector<std::string> header{first}, valueHeader{first}, ratioHeader{first};
    for (std::size_t s = 0; s < n; ++s) {
      for (auto* h : {&header, &valueHeader}) {
        h->push_back(c.sides[s].label);
        if (multiple(c.sides[s])) h->push_back("range");
      }
      if (s > 0) {
        for (auto* h : {&header, &ratioHeader}) {
          h->push_back(c.sides[s].label + "/" + c.sides[0].label + "  ");
        }
      }
    }
    both.push_back(header);
    values.push_back(valueHeader);
    ratios.push_back(ratioHeader);
    for (const FigureComparison& row : group.figures) {
      if (row.hidden) continue;
      if (options.onlyChanges) {
        bool changed = false;
        for (std::size_t s = 1; s < n; ++s)
          changed = changed || isChange(row, s, c.minChangePercent);
        if (!changed) continue;
      }
      std::vector<std::string> cells{row.label}, valueCells{row.label}, ratioCells{row.label};
      for (std::size_t s = 0; s < n; ++s) {
        const SideFigure& cell = row.sides[s];
        std::vector<std::string> shown{cell.present() ? formatFigure(cell.median) : "missing"};
        if (multiple(c.sides[s])) {
          shown.push_back(cell.present() ? formatFigure(cell.low) + ".." + formatFigure(cell.high)
                                         : "");
        }
        cells.insert(cells.end(), shown.begin(), shown.end());
        valueCells.insert(valueCells.end(), shown.begin(), shown.end());
        if (s > 0) {
          cells.push_back(ratioCell(row, s));
          ratioCells.push_back(ratioCell(row, s));
          if (row.noise[s]) anyNoise = true;
        }
      }
      both.push_back(cells);
      values.push_back(valueCells);
      ratios.push_back(ratioCells);
    }
    if (both.size() == 1 && options.onlyChanges) continue;
    out += "\n" + std::string(info.title) + " (" + info.unit + ")\n";
    if (n > 1) {
      std::vector<std::string> mean{"geometric mean"}, ratioMean{"geometric mean"};
      for (std::size_t s = 0; s < n; ++s) {
        mean.push_back("");
        if (multiple(c.sides[s])) mean.push_back("");
        if (s > 0) {
          const std::string shown =
              group.geometricMeans[s] ? formatRatioFigure(*group.geometricMeans[s]) + "  " : "";
          mean.push_back(shown);
          ratioMean.push_back(shown);
        }
      }
      both.push_back(mean);
      ratios.push_back(ratioMean);
    }
    const std::string together = alignColumns(both);
    if (n < 2 || widestLine(together) <= options.width) {
      out += together;
    } else {
      out += alignColumns(values) + "\n" + alignColumns(ratios);
    }
  }

  if (n > 1) {
    out += "\nOverall geometric mean of the ratios:\n";
    std::vector<std::vector<std::string>> rows;
    for (std::size_t s = 1; s < n; ++s) {
      const std::string label = c.sides[s].label + "/" + c.sides[0].label;
      rows.push_back(
          {"  " + label,
           c.overallMeans[s] ? formatRatioFigure(*c.overallMeans[s]) + " (" +
                                   formatSpeedup(*c.overallMeans[s]) + ")"
                             : "none",
           "over " + countText(c.overallCounts[s], "figure", "figures") + " both sides have"});
    }
    out += alignColumns(rows);
  }
  if (anyNoise) {
    out += "\n~ the ranges of the two sides overlap: the change lies within the spread (noise)\n";
  }
  if (c.hiddenCount > 0) {
    char pct[32];
    std::snprintf(pct, sizeof pct, "%g", c.minChangePercent);
    out += "\n" + countText(c.hiddenCount, "figure", "figures") + " changing by less than " + pct +
           "% not shown\n";
  }
  return out;
}

std::string renderCsv(const Comparison& c) {
  const std::size_t n = c.sides.size();
  std::vector<std::vector<std::string>> rows;
  // The last column says what a row holds: a figure, or a geometric mean of a group or of
  // every figure, so that a reader can keep the figures alone.
  std::vector<std::string> header{"group", "unit", "figure"};
  for (std::size_t s = 0; s < n; ++s) {
    const std::string& l = c.sides[s].label;
    for (const char* column : {"_median", "_min", "_max", "_count"}) header.push_back(l + column);
    if (s > 0) {
      header.push_back(l + "_ratio");
      header.push_back(l + "_noise");
    }
  }
  header.push_back("row");
  rows.push_back(header);
  // A geometric-mean row: only the ratio columns hold a value.
  const auto meanRow = [&](std::string group, std::string unit,
                           const std::vector<std::optional<double>>& means) {
    const char* kind = group == "overall" ? "overall mean" : "group mean";
    std::vector<std::string> row{std::move(group), std::move(unit), "geometric mean"};
    for (std::size_t s = 0; s < n; ++s) {
      row.insert(row.end(), 4, std::string());
      if (s > 0) {
        row.push_back(csvOptional(means[s]));
        row.emplace_back();
      }
    }
    row.emplace_back(kind);
    rows.push_back(std::move(row));
  };
  for (const GroupComparison& group : c.groups) {
    const GroupInfo& info = groupInfo(group.id);
    for (const FigureComparison& figure : group.figures) {
      if (figure.hidden) continue;
      std::vector<std::string> row{info.key, info.unit, figure.name};
      for (std::size_t s = 0; s < n; ++s) {
        const SideFigure& cell = figure.sides[s];
        if (cell.present()) {
          row.push_back(csvNumber(cell.median));
          row.push_back(csvNumber(cell.low));
          row.push_back(csvNumber(cell.high));
        } else {
          row.insert(row.end(), 3, std::string());
        }
        row.push_back(std::to_string(cell.values.size()));
        if (s > 0) {
          row.push_back(csvOptional(figure.ratios[s]));
          row.emplace_back(figure.ratios[s] ? (figure.noise[s] ? "yes" : "no") : "");
        }
      }
      row.emplace_back("figure");
      rows.push_back(std::move(row));
    }
    if (n > 1) meanRow(info.key, info.unit, group.geometricMeans);
  }
  if (n > 1) meanRow("overall", "", c.overallMeans);

  std::string out;
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) out += ',';
      out += csvCell(row[i]);
    }
    out += "\r\n";
  }
  return out;
}

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else if (c < 0x80) {
          out += static_cast<char>(c);
        } else {
          // Valid UTF-8 passes; any other byte becomes U+FFFD so the text stays valid JSON.
          std::size_t n = 0;
          if (validUtf8At(text, i, &n)) {
            out.append(text.substr(i, n));
            i += n - 1;
          } else {
            out += "\\ufffd";
          }
        }
    }
  }
  return out + "\"";
}

std::string jsonNumber(double value) {
  if (!std::isfinite(value)) return "null";
  return shortest(value);
}

std::string renderJson(const Comparison& c) {
  const std::size_t n = c.sides.size();
  std::string out =
      "{\n  \"higherIsBetter\": true,\n  \"minChangePercent\": " + jsonNumber(c.minChangePercent) +
      ",\n  \"hiddenFigures\": " + std::to_string(c.hiddenCount) + ",\n  \"sides\": [";
  for (std::size_t s = 0; s < n; ++s) {
    const Side& side = c.sides[s];
    out += std::string(s ? "," : "") + "\n    {\"label\": " + jsonString(side.label) +
           ", \"results\": [";
    for (std::size_t i = 0; i < side.results.size(); ++i) {
      const Result& r = side.results[i];
      out += std::string(i ? ", " : "") + "{\"source\": " + jsonString(r.source) +
             ", \"card\": " + jsonString(r.description.card) +
             ", \"processor\": " + jsonString(r.description.processor) +
             ", \"operatingSystem\": " + jsonString(r.description.operatingSystem) +
             ", \"displayMode\": " + jsonString(r.description.displayMode) +
             ", \"complete\": " + (r.complete ? "true" : "false") + "}";
    }
    out += "]}";
  }
  out += "\n  ],\n  \"groups\": [";
  for (std::size_t g = 0; g < c.groups.size(); ++g) {
    const GroupComparison& group = c.groups[g];
    const GroupInfo& info = groupInfo(group.id);
    out += std::string(g ? "," : "") + "\n    {\"group\": " + jsonString(info.key) +
           ", \"title\": " + jsonString(info.title) + ", \"unit\": " + jsonString(info.unit) +
           ",\n     \"figures\": [";
    bool firstRow = true;
    for (const FigureComparison& row : group.figures) {
      if (row.hidden) continue;
      out += std::string(firstRow ? "" : ",") + "\n       {\"figure\": " + jsonString(row.name) +
             ", \"sides\": [";
      firstRow = false;
      for (std::size_t s = 0; s < n; ++s) {
        const SideFigure& cell = row.sides[s];
        out += s ? ", " : "";
        if (!cell.present()) {
          out += "null";
          continue;
        }
        out += "{\"median\": " + jsonNumber(cell.median) + ", \"min\": " + jsonNumber(cell.low) +
               ", \"max\": " + jsonNumber(cell.high) + ", \"values\": [";
        for (std::size_t v = 0; v < cell.values.size(); ++v) {
          out += std::string(v ? ", " : "") + jsonNumber(cell.values[v]);
        }
        out += "]";
        if (s > 0) {
          out += ", \"ratio\": " + jsonOptional(row.ratios[s]) +
                 ", \"noise\": " + (row.noise[s] ? "true" : "false");
        }
        out += "}";
      }
      out += "]}";
    }
    out += "\n     ],\n     \"geometricMeans\": [";
    for (std::size_t s = 0; s < n; ++s) {
      out += std::string(s ? ", " : "") + jsonOptional(group.geometricMeans[s]);
    }
    out += "], \"ratioCounts\": [";
    for (std::size_t s = 0; s < n; ++s) {
      out += std::string(s ? ", " : "") + std::to_string(group.ratioCounts[s]);
    }
    out += "]}";
  }
  out += "\n  ],\n  \"overall\": {\"geometricMeans\": [";
  for (std::size_t s = 0; s < n; ++s) {
    out += std::string(s ? ", " : "") + jsonOptional(c.overallMeans[s]);
  }
  out += "], \"ratioCounts\": [";
  for (std::size_t s = 0; s < n; ++s) {
    out += std::string(s ? ", " : "") + std::to_string(c.overallCounts[s]);
  }
  out += "]}\n}\n";
  return out;
}

std::string renderResultJson(const Result& r) {
  std::string out =
      "{\n  \"source\": " + jsonString(r.source) + ",\n  \"program\": " + jsonString(r.program) +
      ",\n  \"complete\": " + (r.complete ? "true" : "false") + ",\n  \"description\": [";
  for (std::size_t i = 0; i < r.description.items.size(); ++i) {
    const DescriptionItem& item = r.description.items[i];
    out += std::string(i ? "," : "") + "\n    {\"label\": " + jsonString(item.label) +
           ", \"value\": " + jsonString(item.value) + "}";
  }
  out += "\n  ],\n  \"card\": " + jsonString(r.description.card) +
         ",\n  \"processor\": " + jsonString(r.description.processor) +
         ",\n  \"operatingSystem\": " + jsonString(r.description.operatingSystem) +
         ",\n  \"displayMode\": " + jsonString(r.description.displayMode) + ",\n  \"groups\": [";
  for (std::size_t g = 0; g < r.groups.size(); ++g) {
    const GroupResult& group = r.groups[g];
    const GroupInfo& info = groupInfo(group.id);
    out += std::string(g ? "," : "") + "\n    {\"group\": " + jsonString(info.key) +
           ", \"title\": " + jsonString(info.title) + ", \"unit\": " + jsonString(info.unit) +
           ", \"figures\": [";
    for (std::size_t f = 0; f < group.figures.size(); ++f) {
      const Figure& figure = group.figures[f];
      out += std::string(f ? "," : "") + "\n      {\"figure\": " + jsonString(figure.name);
      if (figure.size != 0) out += ", \"size\": " + std::to_string(figure.size);
      out += ", \"rate\": " + jsonOptional(figure.rate);
      if (info.kind != GroupKind::Copy) {
        out += ", \"opsPerSecond\": " + jsonOptional(figure.opsPerSecond);
      }
      out += ", \"seconds\": " + jsonOptional(figure.seconds);
      if (!figure.note.empty()) out += ", \"note\": " + jsonString(figure.note);
      out += "}";
    }
    out += "\n    ]}";
  }
  out += "\n  ],\n  \"resultUrl\": " + jsonString(r.resultUrl) + ",\n  \"uploadFailures\": [";
  for (std::size_t i = 0; i < r.uploadFailures.size(); ++i) {
    out += std::string(i ? ", " : "") + jsonString(r.uploadFailures[i]);
  }
  out += "]\n}\n";
  return out;
}

}  // namespace keelson::results
