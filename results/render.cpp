/*
 * Turns a finished Comparison into terminal text, CSV or JSON, and a single Result into JSON.
 * Verdicts, ratios and intervals arrive ready made and are counted, ordered and formatted here;
 * each function builds and returns its value and keeps no state between calls. The vectors that
 * run per side share one index with Comparison::sides, and side 0 is the baseline the others are
 * divided by, so code that handles ratios starts at side 1 or tests s > 0. For the terminal, each
 * group becomes labels and columns, which are split to fit the width and then padded. CSV and JSON
 * skip that layout and write finite numbers in a form that reads back exactly.
 */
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
  // Counts one column per UTF-8 character, not per byte: "1.15–1.27" is 11 bytes long, because the
  // dash takes three, but 9 columns wide.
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
    // Rows may differ in length; the widths grow to the longest row, and a short row simply ends
    // early.
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (std::size_t i = 0; i < row.size(); ++i) {
      widths[i] = std::max(widths[i], displayWidth(row[i]));
    }
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      // Cannot go below zero, since widths[i] is the maximum over these same cells, measured by
      // the same function.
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

// A sentence for the terminal, broken at spaces into lines of at most `width` columns (a
// word longer than that keeps a line of its own), the lines after the first indented by two.
std::string wrapped(std::string_view text, std::size_t width) {
  std::string out;
  std::string line;
  std::size_t lineWidth = 0;
  // Tracked apart from `line`, because after a break the line already holds the two-space indent
  // but no word, and the next word must not get a separating space.
  bool empty = true;  // no word on the line yet
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    const std::size_t wordWidth = displayWidth(word);
    // The 1 is the space before the word. With a width of 10, "aaaa bbbb cccc" reaches 4, then
    // 4+1+4 = 9, then 9+1+4 = 14, so "cccc" starts a new line at column 2. The first word of a
    // line is exempt, which keeps an overlong word from breaking for ever onto empty lines.
    if (!empty && lineWidth + 1 + wordWidth > width) {
      out += line + "\n";
      line = "  ";
      lineWidth = 2;
      empty = true;
    }
    if (!empty) {
      line += ' ';
      ++lineWidth;
    }
    line += word;
    lineWidth += wordWidth;
    empty = false;
  }
  return out + line + "\n";
}

// A side with one result has no range to show. renderText asks this both when it makes the columns
// and when it fills them, so the two stay in step.
bool multiple(const Side& side) {
  return side.results.size() > 1;
}

// The ratio and its verdict: "1.21 faster", "0.800 slower", "1.02" (unchanged) or "1.02 ?"
// (cannot be judged).
std::string ratioCell(const FigureComparison& row, std::size_t s) {
  // No ratio gives an empty cell, which keeps the row's later cells in their own columns.
  if (!row.ratios[s]) return "";
  const std::string ratio = formatRatioFigure(*row.ratios[s]);
  switch (row.judgements[s].verdict) {
    case Verdict::Faster:
    case Verdict::Slower:
      return ratio + " " + verdictName(row.judgements[s].verdict);
    case Verdict::Unjudged:
      return ratio + " ?";
    default:
      return ratio;
  }
}

// "1.21× (1.15–1.27)": a ratio with its interval.
std::string withInterval(const RatioInterval& r) {
  // Prints three decimals for each number, so a ratio of 1.21 reads 1.210×. snprintf cuts the text
  // at the buffer's size if huge values would exceed it.
  char text[96];
  std::snprintf(text, sizeof text, "%.3f\u00d7 (%.3f\u2013%.3f)", r.estimate, r.low, r.high);
  return text;
}

// A geometric mean as shown: with its interval, or why it has none; never bare.
std::string meanCell(const std::optional<double>& mean,
                     const std::optional<RatioInterval>& interval) {
  if (interval) return withInterval(*interval);
  if (mean) return "cannot be judged";
  return "";
}

// Only exactly one takes the singular: "0 figures", "1 figure", "3 figures".
std::string countText(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Text from a file goes to a terminal: control characters are shown, never sent.
std::string printable(std::string_view text) {
  // The limit follows the length of the text, so a long path is not held to escapeLine's default
  // of 100 characters.
  return escapeLine(text, text.size() + 1);
}

// Names a result by its source, followed in brackets by those of the four description fields that
// are not empty, joined by "; ". With none of them filled the brackets are left out too.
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

// Quotes a cell only if a comma, quote or line end in it would be read as structure, and doubles
// the quotes inside: a"b becomes "a""b".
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
  // to_chars ignores the locale, so the decimal sign is always a point, as CSV and JSON readers
  // need. It writes no terminating zero, hence the string is built from the range up to `end`.
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return ec == std::errc() ? std::string(text, end) : std::string("0");
}

// A value that is not finite has no shortest decimal form, so formatRate supplies its text;
// jsonNumber writes null in that case.
std::string csvNumber(double value) {
  if (!std::isfinite(value)) return formatRate(value);
  return shortest(value);
}

// An absent value is an empty cell, so that it cannot be mistaken for a measured 0.
std::string csvOptional(const std::optional<double>& value) {
  return value ? csvNumber(*value) : std::string();
}

// null can stand for two things here: no value at all, or a value that is not finite, which
// jsonNumber also writes as null.
std::string jsonOptional(const std::optional<double>& value) {
  return value ? jsonNumber(*value) : "null";
}

// Per side: {"low": …, "high": …} of a mean's interval, or null.
std::string jsonIntervals(const std::vector<std::optional<RatioInterval>>& intervals) {
  // Writes one entry per side, null included, so that position s in the array is side s, as in the
  // arrays of means and counts next to it.
  std::string out = "[";
  for (std::size_t s = 0; s < intervals.size(); ++s) {
    out += s ? ", " : "";
    out += intervals[s] ? "{\"low\": " + jsonNumber(intervals[s]->low) +
                              ", \"high\": " + jsonNumber(intervals[s]->high) + "}"
                        : std::string("null");
  }
  return out + "]";
}

// The fewest samples any figure of side s or the first side has: what "cannot be judged"
// names.
std::size_t fewestSamples(const Comparison& c, std::size_t s) {
  std::size_t fewest = 0;
  bool any = false;
  for (const GroupComparison& group : c.groups) {
    for (const FigureComparison& row : group.figures) {
      // Figures without a ratio for this side are passed over, hidden ones are not. If no figure
      // has a ratio the result is 0.
      if (!row.ratios[s]) continue;
      // `any` marks whether a first count has been taken; testing `fewest` for 0 instead would
      // confuse the start value with a real count of 0.
      if (!any || row.judgements[s].samples < fewest) fewest = row.judgements[s].samples;
      any = true;
    }
  }
  return fewest;
}

// How many figures and sides were judged: the count Holm's correction ran over.
std::size_t judgedCount(const Comparison& c) {
  std::size_t judged = 0;
  for (const GroupComparison& group : c.groups) {
    for (const FigureComparison& row : group.figures) {
      // Counts pairs of figure and side: 10 figures on three sides give 20 when every pair has an
      // interval, since the baseline is not compared with itself. Hidden figures count as well.
      for (std::size_t s = 1; s < c.sides.size(); ++s) judged += row.judgements[s].interval ? 1 : 0;
    }
  }
  return judged;
}

// One changed side is enough to keep the whole row, so with onlyChanges the unchanged sides of
// that row are still shown beside it.
bool changedOnAnySide(const Comparison& c, const FigureComparison& row) {
  for (std::size_t s = 1; s < c.sides.size(); ++s) {
    if (isChange(row, s, c.minChangePercent)) return true;
  }
  return false;
}

// `value` with `decimals` decimals.
std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// A change as ChangeLine::sentence says it.
std::string changeSentence(const Comparison& c, const FigureComparison& row, std::size_t s) {
  // Both the ratio and the interval are dereferenced below without a test, so the caller must have
  // made sure they exist; listChanges tests the interval just before it calls this.
  const Judgement& j = row.judgements[s];
  const double ratio = *row.ratios[s];
  const bool faster = j.verdict == Verdict::Faster;
  // A slowdown is told as a factor above 1 by inverting it, and inverting swaps the ends of the
  // interval. Ratio 0.80 with 0.75 to 0.85 gives 1.25, low 1/0.85 = 1.18 and high 1/0.75 = 1.33,
  // and reads "1.25 ± 0.08 times slower".
  const double factor = faster ? ratio : 1 / ratio;
  const double low = faster ? j.interval->low : 1 / j.interval->high;
  const double high = faster ? j.interval->high : 1 / j.interval->low;
  // Two decimals as a speed-up is read; fewer for large factors, four within half a percent.
  const int decimals = factor < 1.005 ? 4 : factor < 10 ? 2 : factor < 100 ? 1 : 0;
  char p[32];
  std::snprintf(p, sizeof p, "%.2g", j.p);
  return c.sides[s].label + " is " + fixed(factor, decimals) + " \u00b1 " +
         fixed((high - low) / 2, decimals) + " times " + (faster ? "faster" : "slower") + " than " +
         c.sides[0].label + " (" + fixed(low, decimals) + "\u2013" + fixed(high, decimals) +
         ", p = " + p + ")";
}

// The figures marked faster or slower, largest change first, as sentences; nothing where no
// figure could be judged (what could not is said after the tables).
std::string changesText(const Comparison& c) {
  const ChangeList list = listChanges(c);
  // Nothing judged and nothing changed are different answers: the first leaves the section out,
  // the second prints it with "none".
  if (list.judged == 0) return {};
  std::string out = "\nChanged, largest first: " + list.rule +
                    ";\neach factor \u00b1 half its 95% interval (Hodges\u2013Lehmann), then the "
                    "interval and p:\n";
  if (list.changes.empty()) out += "  none\n";
  for (const ChangeLine& change : list.changes) {
    out += "  " + change.sentence + ": " + change.figure + "\n";
  }
  return out;
}

// What could not be judged, and how many runs would judge it, in lines of `width` columns.
std::string unjudgedText(const Comparison& c, std::size_t width) {
  const std::size_t judged = judgedCount(c);
  // These four vectors are indexed by side; entry 0 stays empty because the baseline has no
  // verdict of its own.
  std::vector<std::size_t> unjudged(c.sides.size(), 0);
  std::vector<std::vector<double>> needed(c.sides.size());
  std::vector<std::size_t> powerless(c.sides.size(), 0);
  std::vector<std::size_t> samplesNeeded(c.sides.size(), 0);
  for (const GroupComparison& group : c.groups) {
    for (const FigureComparison& row : group.figures) {
      for (std::size_t s = 1; s < c.sides.size(); ++s) {
        const Judgement& j = row.judgements[s];
        if (j.tooFewForTheComparisons) {
          ++powerless[s];
          // The largest need of all such figures is kept, so the number named in the message is
          // enough for each of them.
          samplesNeeded[s] = std::max(samplesNeeded[s], j.samplesNeeded);
        }
        if (j.verdict == Verdict::Unjudged) {
          ++unjudged[s];
          // A runsNeeded of 0 carries no estimate and would pull the median down, so it is left
          // out.
          if (j.runsNeeded > 0) needed[s].push_back(static_cast<double>(j.runsNeeded));
        }
      }
    }
  }
  std::string out;
  for (std::size_t s = 1; s < c.sides.size(); ++s) {
    if (powerless[s] > 0) {
      out +=
          "\n" +
          wrapped("? cannot be judged: " + countText(powerless[s], "figure has", "figures have") +
                      " enough samples for a rank test, but not for " +
                      countText(judged, "comparison", "comparisons") + ": at least " +
                      std::to_string(samplesNeeded[s]) + " samples per side are needed",
                  width);
      // Takes the figures just reported out of the count for the next message: of 7 unjudged with
      // 3 in the first sentence, 4 remain for the second. This relies on every judgement with
      // tooFewForTheComparisons also having the verdict Unjudged; the counters are unsigned and
      // would wrap otherwise.
      unjudged[s] -= powerless[s];
    }
    // Also skips the estimate of runs below, which belongs to the second message.
    if (unjudged[s] == 0) continue;
    out += "\n" + wrapped("? cannot be judged: n = " + std::to_string(fewestSamples(c, s)) +
                              " on " + c.sides[0].label + " or " + c.sides[s].label + " (" +
                              countText(unjudged[s], "figure", "figures") +
                              "); a verdict needs at least 5 samples per side: run keelson with "
                              "--repeat 5, or give 5 result files per side between \"--\"",
                          width);
    // The median needs at least one estimate. The cast drops any fraction, which the word "about"
    // covers.
    if (!needed[s].empty()) {
      out += "  at the spread seen here, about " +
             std::to_string(static_cast<std::size_t>(median(needed[s]))) +
             " runs per side would tell such changes from noise\n";
    }
  }
  return out;
}

// One column of a group's table, top to bottom: the side it belongs to, and whether it holds
// ratios, so that a table too wide for the terminal can be split between sides.
struct Column {
  // cells[0] is the heading. tableText reads every column at each index of its labels, so a column
  // must have at least as many cells as there are labels.
  std::vector<std::string> cells;
  std::size_t side = 0;
  bool ratio = false;
};

std::size_t columnWidth(const std::vector<std::string>& cells) {
  std::size_t widest = 0;
  for (const std::string& cell : cells) widest = std::max(widest, displayWidth(cell));
  return widest;
}

// The table of `labels` (the first column) and `columns`, aligned. Where it is wider than
// `width`, it becomes several tables that each fit (a column wider than that on its own
// gets a table to itself): the sides' values (a side's value and range stay together) and
// then the ratios, every table with the labels. With `meanRow`, the last row holds the
// geometric means, which only a table of ratios shows.
std::string tableText(const std::vector<std::string>& labels, const std::vector<Column>& columns,
                      bool meanRow, std::size_t width) {
  // Draws one table from the chosen columns. Without a ratio among them the mean row would be
  // blank beside its label, so the last row is dropped; this needs labels to be non-empty, which
  // the heading in labels[0] ensures.
  const auto render = [&](const std::vector<const Column*>& chosen) {
    const bool ratios = std::any_of(chosen.begin(), chosen.end(),
                                    [](const Column* column) { return column->ratio; });
    const std::size_t rows = labels.size() - (meanRow && !ratios ? 1 : 0);
    std::vector<std::vector<std::string>> table(rows);
    for (std::size_t r = 0; r < rows; ++r) {
      table[r].push_back(labels[r]);
      for (const Column* column : chosen) table[r].push_back(column->cells[r]);
    }
    return alignColumns(table);
  };
  // Adds up the width just as alignColumns lays it out, with two spaces before each column after
  // the first: labels 14 wide and three columns of 8 make 14 + 3 × 10 = 44.
  std::size_t total = columnWidth(labels);
  for (const Column& column : columns) total += 2 + columnWidth(column.cells);
  // The tables are chosen by pointers into `columns`, which is not altered here, so no cell is
  // copied before it is drawn.
  std::vector<const Column*> all;
  for (const Column& column : columns) all.push_back(&column);
  if (total <= width) return render(all);

  // Units that stay together: a side's value and range; each ratio. Values first.
  std::vector<std::vector<const Column*>> units;
  for (const Column& column : columns) {
    if (column.ratio) continue;
    // Comparing with the last unit alone is enough because the columns come in order of side, and
    // the ratio columns that stand between sides are skipped.
    if (!units.empty() && units.back().front()->side == column.side) {
      units.back().push_back(&column);
    } else {
      units.push_back({&column});
    }
  }
  for (const Column& column : columns) {
    if (column.ratio) units.push_back({&column});
  }
  std::string out;
  std::vector<const Column*> chosen;
  // Measured over all labels, the one for the mean included, so a table of values that drops that
  // row may come out narrower than reckoned, never wider.
  std::size_t used = columnWidth(labels);
  const auto flush = [&] {
    if (chosen.empty()) return;
    // A blank line goes between tables but not before the first, which follows directly under the
    // title the caller wrote.
    out += (out.empty() ? "" : "\n") + render(chosen);
    chosen.clear();
    used = columnWidth(labels);
  };
  // Fills each table greedily from the left. At a width of 60 with labels of 14, two units of 26
  // come to 14 + 26 = 40 and then 66, so the second starts a new table, where `used` counts from
  // 14 again.
  for (const auto& unit : units) {
    std::size_t unitWidth = 0;
    for (const Column* column : unit) unitWidth += 2 + columnWidth(column->cells);
    // Values and ratios never share a table once the table is split.
    if (!chosen.empty() && (used + unitWidth > width || chosen.back()->ratio != unit[0]->ratio)) {
      flush();
    }
    chosen.insert(chosen.end(), unit.begin(), unit.end());
    used += unitWidth;
  }
  // The loop draws a table only when the next unit does not go with it, so the last one is still
  // waiting here.
  flush();
  return out;
}

}  // namespace

// Collects the changes of all sides and groups into one list ordered by size. With nothing judged
// it returns early, leaving both the rule and the changes empty.
ChangeList listChanges(const Comparison& c) {
  ChangeList list;
  list.judged = judgedCount(c);
  if (list.judged == 0) return list;
  char pct[32];
  // %g drops needless zeros, so 2.0 reads "2" and 2.5 reads "2.5". The rule is wording for the
  // reader; the verdicts were settled before this call.
  std::snprintf(pct, sizeof pct, "%g", c.judgeChangePercent);
  list.rule = "p < 0.05 after Holm's correction over " +
              countText(list.judged, "comparison", "comparisons") + " and more than " + pct + "%";
  std::vector<double> sizes;  // |log ratio|: twice as fast and half as fast are one size
  for (const GroupComparison& group : c.groups) {
    const GroupInfo& info = groupInfo(group.id);
    for (const FigureComparison& row : group.figures) {
      for (std::size_t s = 1; s < c.sides.size(); ++s) {
        // The interval is tested here because changeSentence dereferences it.
        if (!isChange(row, s, c.minChangePercent) || !row.judgements[s].interval) continue;
        // sizes[i] belongs to list.changes[i], so the two must be appended together. A ratio of
        // 0.5 has size 0.69 and sorts ahead of 1.8 with 0.59.
        sizes.push_back(std::fabs(std::log(*row.ratios[s])));
        list.changes.push_back({s, row.judgements[s].verdict == Verdict::Faster,
                                changeSentence(c, row, s),
                                std::string(info.title) + " " + row.label});
      }
    }
  }
  // Sorts positions instead of the changes themselves, because the sizes live in a separate
  // vector. The stable sort leaves equal sizes in the order of the groups and figures.
  std::vector<std::size_t> order(sizes.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
  std::vector<ChangeLine> sorted;
  sorted.reserve(order.size());
  // Each position occurs once in `order`, so no change is moved from twice.
  for (const std::size_t i : order) sorted.push_back(std::move(list.changes[i]));
  list.changes = std::move(sorted);
  return list;
}

// Tells three cases apart: a mean with an interval, a mean that lacks one, given with the fewest
// samples behind it, and no mean at all.
std::string overallMeanText(const Comparison& c, std::size_t s) {
  if (c.overallIntervals[s]) return withInterval(*c.overallIntervals[s]);
  if (c.overallMeans[s]) return "cannot be judged: n = " + std::to_string(fewestSamples(c, s));
  return "none";
}

// Writes the sides first, then warnings, changes, tables, overall means, what could not be judged
// and the hidden count, so that reasons for doubt are read before any figure.
std::string renderText(const Comparison& c, const TextOptions& options) {
  std::string out;
  const std::size_t n = c.sides.size();
  out += "Sides (higher is better for every rate):\n";
  for (const Side& side : c.sides) {
    for (std::size_t i = 0; i < side.results.size(); ++i) {
      // Further results line up under the first: the 4 stands for the two spaces before the label
      // and the ": " after it, so a label "new" gives an indent of 7.
      out += (i == 0 ? "  " + side.label + ": " : std::string(side.label.size() + 4, ' ')) +
             describe(side.results[i]) + "\n";
    }
    if (multiple(side)) {
      out += std::string(side.label.size() + 4, ' ') + "median of " +
             std::to_string(side.results.size()) + " results, range min..max\n";
    }
  }
  // Where the sides are not like with like, before any figure.
  std::vector<std::string> notes = unlikeSidesWarnings(c);
  if (const std::string note = compositeNote(c); !note.empty()) notes.push_back(note);
  for (const std::string& note : notes) out += "\n" + wrapped("Warning: " + note, options.width);

  out += changesText(c);

  bool anyTable = false;
  for (const GroupComparison& group : c.groups) {
    const GroupInfo& info = groupInfo(group.id);
    // The heading is labels[0], so a size of 1 later means that no figure was added.
    std::vector<std::string> labels{info.kind == GroupKind::PerSize ? "Size" : "Figure"};
    std::vector<Column> columns;
    // Fixes the column order: per side its value, a range if it has several results, and a ratio
    // unless it is the baseline. Sides A, B and C with several results only for B give A, B,
    // range, B/A, C, C/A. The loops that fill in cells step through the columns under the same
    // conditions and must be changed together with this one.
    for (std::size_t s = 0; s < n; ++s) {
      columns.push_back({{c.sides[s].label}, s, false});
      if (multiple(c.sides[s])) columns.push_back({{"range"}, s, false});
      if (s > 0) columns.push_back({{c.sides[s].label + "/" + c.sides[0].label + "  "}, s, true});
    }
    for (const FigureComparison& row : group.figures) {
      if (row.hidden || (options.onlyChanges && !changedOnAnySide(c, row))) continue;
      labels.push_back(row.label);
      std::size_t column = 0;
      for (std::size_t s = 0; s < n; ++s) {
        const SideFigure& cell = row.sides[s];
        // A side without the figure says so in its value column and leaves its range blank.
        columns[column++].cells.push_back(cell.present() ? formatFigure(cell.median) : "missing");
        if (multiple(c.sides[s])) {
          columns[column++].cells.push_back(
              cell.present() ? formatFigure(cell.low) + ".." + formatFigure(cell.high) : "");
        }
        if (s > 0) columns[column++].cells.push_back(ratioCell(row, s));
      }
    }
    // Applies only with onlyChanges; otherwise a group whose figures are all hidden still prints
    // its title and headings.
    if (options.onlyChanges && labels.size() == 1) continue;
    // With a single side there are no ratios to average. The same condition is passed to tableText
    // as meanRow, which must be true exactly when this row was added.
    if (n > 1) {
      labels.push_back("geometric mean");
      std::size_t column = 0;
      for (std::size_t s = 0; s < n; ++s) {
        // Blank cells under values and ranges keep every column as long as the labels.
        columns[column++].cells.emplace_back();
        if (multiple(c.sides[s])) columns[column++].cells.emplace_back();
        if (s > 0) {
          columns[column++].cells.push_back(
              meanCell(group.geometricMeans[s], group.meanIntervals[s]));
        }
      }
    }
    out += "\n" + std::string(info.title) + " (" + info.unit + ")\n";
    out += tableText(labels, columns, n > 1, options.width);
    anyTable = true;
  }
  if (options.onlyChanges && !anyTable) {
    out += "\nNo figure is marked faster or slower, so no table is shown (--only-changes).\n";
  }

  if (n > 1) {
    out += "\nOverall geometric mean of the ratios, with its 95% interval:\n";
    std::vector<std::vector<std::string>> rows;
    for (std::size_t s = 1; s < n; ++s) {
      const std::string label = c.sides[s].label + "/" + c.sides[0].label;
      rows.push_back(
          {"  " + label, overallMeanText(c, s),
           "over " + countText(c.overallCounts[s], "figure", "figures") + " both sides have"});
    }
    out += alignColumns(rows);
    out += unjudgedText(c, options.width);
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
  // Header, figure rows and mean rows are built separately and must have the same number of cells
  // in the same order. Two sides make 3 + 4 + 6 + 2 × 6 + 1 = 26.
  std::vector<std::string> header{"group", "unit", "figure"};
  for (std::size_t s = 0; s < n; ++s) {
    const std::string& l = c.sides[s].label;
    for (const char* column : {"_median", "_min", "_max", "_count"}) header.push_back(l + column);
    if (s > 0) {
      header.push_back(l + "_ratio");
      header.push_back(l + "_noise");
    }
  }
  // Appended after the columns above, so that readers of those keep working: per side its
  // samples, spread, and against the first side the p value, the interval and the verdict.
  for (std::size_t s = 0; s < n; ++s) {
    const std::string& l = c.sides[s].label;
    for (const char* column : {"_n", "_spread", "_p", "_low", "_high", "_verdict"}) {
      header.push_back(l + column);
    }
  }
  // Last, what the row holds: a figure, or a geometric mean of a group or of every figure.
  header.push_back("row");
  rows.push_back(header);
  // A geometric-mean row: only the ratio columns hold a value.
  const auto meanRow = [&](const char* kind, std::string group, std::string unit,
                           const std::vector<std::optional<double>>& means,
                           const std::vector<std::optional<RatioInterval>>& intervals) {
    std::vector<std::string> row{std::move(group), std::move(unit), "geometric mean"};
    for (std::size_t s = 0; s < n; ++s) {
      // Blanks for median, min, max and count; ratio and noise follow for every side but the
      // first.
      row.insert(row.end(), 4, std::string());
      if (s > 0) {
        row.push_back(csvOptional(means[s]));
        row.emplace_back();
      }
    }
    for (std::size_t s = 0; s < n; ++s) {
      // Blanks for n, spread and p, which a mean does not have; its interval and verdict complete
      // the six cells of this block.
      row.insert(row.end(), 3, std::string());
      const std::optional<RatioInterval>& interval = intervals[s];
      row.push_back(interval ? csvNumber(interval->low) : "");
      row.push_back(interval ? csvNumber(interval->high) : "");
      // Of the verdicts a mean row carries just this one, for a mean that exists without an
      // interval; elsewhere the cell is blank.
      row.emplace_back(s > 0 && means[s] && !interval ? "unjudged" : "");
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
          // Three states: without a ratio there is nothing to call noise, so the cell is blank
          // instead of "no".
          row.emplace_back(figure.ratios[s] ? (figure.noise[s] ? "yes" : "no") : "");
        }
      }
      for (std::size_t s = 0; s < n; ++s) {
        const SideFigure& cell = figure.sides[s];
        const Judgement& j = figure.judgements[s];
        // Repeats the number in the _count column, so that this block of six can be read on its
        // own.
        row.push_back(std::to_string(cell.values.size()));
        row.push_back(cell.present() ? csvNumber(cell.spread) : "");
        // The interval decides whether p is shown, since p is a plain number that cannot itself
        // say it was not computed.
        row.push_back(j.interval ? csvNumber(j.p) : "");
        row.push_back(j.interval ? csvNumber(j.interval->low) : "");
        row.push_back(j.interval ? csvNumber(j.interval->high) : "");
        row.emplace_back(verdictName(j.verdict));
      }
      row.emplace_back("figure");
      rows.push_back(std::move(row));
    }
    if (n > 1)
      meanRow("group mean", info.key, info.unit, group.geometricMeans, group.meanIntervals);
  }
  if (n > 1) meanRow("overall mean", "overall", "", c.overallMeans, c.overallIntervals);

  std::string out;
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) out += ',';
      // Line ends inside a cell are quoted by csvCell, so the CRLF after the last cell is the one
      // that ends the row.
      out += csvCell(row[i]);
    }
    out += "\r\n";
  }
  return out;
}

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative and be taken for
    // control characters.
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
            // The loop's own ++i adds the last step: a three-byte sequence at 5 moves i to 7, and
            // the loop goes on at 8. After an invalid byte i stays, so the next byte is tried
            // afresh.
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
  // JSON has no notation for infinity or NaN, and writing either would make the whole document
  // unreadable to a parser.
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
    // The explicit std::string makes the first + a string concatenation; two plain literals cannot
    // be added. Commas go before each element except the first, so none trails at the end.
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
    // A flag instead of the index, because hidden figures are skipped: if figure 0 is hidden, the
    // first one written must still have no comma before it.
    bool firstRow = true;
    for (const FigureComparison& row : group.figures) {
      if (row.hidden) continue;
      out += std::string(firstRow ? "" : ",") + "\n       {\"figure\": " + jsonString(row.name) +
             ", \"sides\": [";
      firstRow = false;
      for (std::size_t s = 0; s < n; ++s) {
        const SideFigure& cell = row.sides[s];
        out += s ? ", " : "";
        // null holds the place of a missing side, so that position s still means side s.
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
        // The first side's object has no ratio, noise, p, interval or verdict keys at all, whereas
        // another side without a judgement has p, low and high as null.
        if (s > 0) {
          out += ", \"ratio\": " + jsonOptional(row.ratios[s]) +
                 ", \"noise\": " + (row.noise[s] ? "true" : "false");
        }
        const Judgement& j = row.judgements[s];
        out += ", \"n\": " + std::to_string(cell.values.size()) +
               ", \"spread\": " + jsonNumber(cell.spread);
        if (s > 0) {
          out += std::string(", \"p\": ") + (j.interval ? jsonNumber(j.p) : "null") +
                 ", \"low\": " + (j.interval ? jsonNumber(j.interval->low) : "null") +
                 ", \"high\": " + (j.interval ? jsonNumber(j.interval->high) : "null") +
                 ", \"verdict\": " + jsonString(verdictName(j.verdict));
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
    out += "], \"meanIntervals\": " + jsonIntervals(group.meanIntervals) + "}";
  }
  out += "\n  ],\n  \"overall\": {\"geometricMeans\": [";
  for (std::size_t s = 0; s < n; ++s) {
    out += std::string(s ? ", " : "") + jsonOptional(c.overallMeans[s]);
  }
  out += "], \"ratioCounts\": [";
  for (std::size_t s = 0; s < n; ++s) {
    out += std::string(s ? ", " : "") + std::to_string(c.overallCounts[s]);
  }
  out += "], \"meanIntervals\": " + jsonIntervals(c.overallIntervals) + "}\n}\n";
  return out;
}

// Writes one result without any comparison. Nothing is skipped in its lists, so the index is
// enough to place the commas, and empty description fields appear as "" instead of being left out.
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
      // A size of 0 marks a figure that has none, so the key is omitted instead of giving a false
      // 0.
      if (figure.size != 0) out += ", \"size\": " + std::to_string(figure.size);
      out += ", \"rate\": " + jsonOptional(figure.rate);
      // Groups of kind Copy get no opsPerSecond key, while in other groups an absent value is
      // written as null.
      if (info.kind != GroupKind::Copy) {
        out += ", \"opsPerSecond\": " + jsonOptional(figure.opsPerSecond);
      }
      out += ", \"seconds\": " + jsonOptional(figure.seconds);
      if (!figure.note.empty()) out += ", \"note\": " + jsonString(figure.note);
      out += "}";
    }
    out += "\n    ]}";
  }
  // Both keys are always written: with nothing to report they are an empty string and an empty
  // array, so a reader need not test for them.
  out += "\n  ],\n  \"resultUrl\": " + jsonString(r.resultUrl) + ",\n  \"uploadFailures\": [";
  for (std::size_t i = 0; i < r.uploadFailures.size(); ++i) {
    out += std::string(i ? ", " : "") + jsonString(r.uploadFailures[i]);
  }
  out += "]\n}\n";
  return out;
}

}  // namespace keelson::results
