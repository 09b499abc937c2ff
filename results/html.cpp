/*
 * Turns comparisons, single results and result lists into HTML fragments, and a result list also
 * into CSV. The fragments are plain strings of finished markup, and htmlDocument() joins them into
 * a page with the style sheet. In a comparison side 0 is the baseline, so the ratios of later
 * sides are read from index 1 on and a lone side has none. standingAgainst() prepares the data
 * that htmlStanding(), htmlGroups() and htmlAgainstMedian() show, with the other results as side 0
 * and this result as side 1. Tables and charts are filled from the same rows, and charts that
 * belong together get one ratio scale, worked out before the first of them is drawn.
 */
#include "results/html.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "results/render.h"
#include "results/svg.h"
#include "text/text.h"

namespace keelson::results {

namespace {

// The class names are shared with the markup below, so a rename has to be made in both. In the
// list of results the link's ::after covers its whole row, which works because the row is
// position: relative. The first column gets a higher z-index so that its checkbox stays above that
// cover and can still be ticked.
constexpr const char* kStyle = R"css(
:root { color-scheme: light; }
body { font-family: system-ui, -apple-system, "Segoe UI", sans-serif; line-height: 1.4;
       color: #111; background: #fff; margin: 0 auto; padding: 1rem; max-width: 110rem; }
h1 { font-size: 1.4rem; margin: 0 0 .5rem; }
h2 { font-size: 1.15rem; margin: 1.75rem 0 .5rem; }
.ksn-unit, .ksn-muted { font-weight: normal; color: #555; font-size: .9rem; }
.ksn-warning { border-left: 4px solid #D55E00; background: #fff4ec; padding: .4rem .75rem;
               margin: .5rem 0; }
.ksn-pair { display: flex; flex-wrap: wrap; gap: 1rem; align-items: flex-start; }
.ksn-numbers { flex: 0 1 auto; min-width: 0; max-width: 100%; overflow-x: auto; }
.ksn-charts { flex: 1 1 22rem; min-width: 0; max-width: 36rem; }
svg.ksn-chart { width: 100%; height: auto; display: block; margin: 0 0 .75rem; }
table { border-collapse: collapse; font-size: .9rem; }
caption { text-align: left; font-weight: 600; padding: .25rem 0; }
th, td { padding: .2rem .45rem; border-bottom: 1px solid #ddd; text-align: right;
         white-space: nowrap; vertical-align: top; background: #fff; }
th:first-child, td:first-child { text-align: left; position: sticky; left: 0; z-index: 1; }
td.text { text-align: left; white-space: normal; }
tfoot td { font-weight: 600; border-bottom: none; }
.missing { color: #777; font-style: italic; }
td.better { color: #0a6b2d; } td.worse { color: #b00020; } td.noise { color: #666; }
ol.ksn-changes { margin: .25rem 0; padding-left: 1.75rem; }
ol.ksn-changes li { margin: 0 0 .2rem; overflow-wrap: anywhere; }
ol.ksn-changes .better { color: #0a6b2d; } ol.ksn-changes .worse { color: #b00020; }
dl.ksn-description { display: grid; grid-template-columns: max-content 1fr; gap: .15rem 1rem;
                     margin: 0; }
dl.ksn-description dt { font-weight: 600; }
dl.ksn-description dd { margin: 0; overflow-wrap: anywhere; }
form.ksn-filters { display: flex; flex-wrap: wrap; gap: .5rem 1rem; align-items: end;
                   margin: .5rem 0 1rem; }
form.ksn-filters label { display: flex; flex-direction: column; font-size: .85rem; }
form.ksn-filters select, form.ksn-filters input { max-width: 16rem; }
input, select, button { font: inherit; }
a { color: #0645ad; }
ul.ksn-sides { list-style: none; padding: 0; margin: 0; }
ul.ksn-sides li { margin: 0 0 .4rem; overflow-wrap: anywhere; }
table.ksn-list tbody tr { position: relative; }
table.ksn-list tbody tr:hover td { background: #f2f6fc; }
table.ksn-list a.ksn-row::after { content: ""; position: absolute; inset: 0; }
table.ksn-list td:first-child { z-index: 2; }
table.ksn-list td.text { white-space: normal; min-width: 6rem; }
@media (max-width: 40rem) {
  body { padding: .5rem; }
  th, td { padding: .2rem .3rem; }
  dl.ksn-description { grid-template-columns: 1fr; }
  dl.ksn-description dd { margin-bottom: .3rem; }
  table.ksn-list td.text { min-width: 4rem; }
}
)css";

// The text is escaped but the class is written as it stands, so callers pass a literal or a result
// of ratioClass(). An empty class leaves the attribute out.
std::string cell(std::string_view text, std::string_view cls = {}) {
  if (cls.empty()) return "<td>" + htmlEscape(text) + "</td>";
  return "<td class=\"" + std::string(cls) + "\">" + htmlEscape(text) + "</td>";
}

// A figure as people read it, with its exact value as the cell's title.
std::string numberCell(double value, std::string_view cls = {}) {
  // The empty std::string keeps the first + a string concatenation when there is no class. The
  // rounded figure is what the cell shows, and the exact number goes into the title attribute.
  return "<td" + (cls.empty() ? std::string() : " class=\"" + std::string(cls) + "\"") +
         " title=\"" + htmlEscape(exactNumber(value)) + "\">" + htmlEscape(formatFigure(value)) +
         "</td>";
}

// The word is for a comparison, where a side lacks a figure; optionalCell() shows a dash instead.
std::string missingCell() {
  return "<td class=\"missing\">missing</td>";
}

// Noise is tested first, so an unjudged change gets neither colour however large it is. A ratio of
// exactly 1 has no class at all. The names are those of the td rules in the style sheet.
std::string ratioClass(double ratio, bool noise) {
  if (noise) return "noise";
  if (ratio > 1) return "better";
  if (ratio < 1) return "worse";
  return "";
}

// A ratio to three significant digits, its speed-up and exact value as the title.
std::string ratioCell(double ratio, bool noise = false) {
  // Noise shows twice, as the grey class and as a ~ after the figure, so it can be read without
  // colour. The geometric means are passed without the flag and so never carry the mark.
  const std::string cls = ratioClass(ratio, noise);
  return "<td" + (cls.empty() ? std::string() : " class=\"" + cls + "\"") + " title=\"" +
         htmlEscape(formatSpeedup(ratio) + " (" + exactNumber(ratio) + ")") + "\">" +
         htmlEscape(formatRatioFigure(ratio) + (noise ? " ~" : "")) + "</td>";
}

// The count appears only where a median was really taken: a side "A" of three results is headed "A
// (median of 3)", and a side of one result just "A".
std::string sideColumnTitle(const Side& side) {
  return side.results.size() > 1
             ? side.label + " (median of " + std::to_string(side.results.size()) + ")"
             : side.label;
}

// The order of the names is the order of the division: with sides A and B, side 1 gives "B/A", and
// a value above 1 means that B has the higher rate.
std::string ratioLabel(const Comparison& c, std::size_t s) {
  return c.sides[s].label + "/" + c.sides[0].label;
}

// Empty lines are skipped, so a caller can add a note without first testing whether there is one,
// as htmlComparison() does with compositeNote().
std::string warningBlock(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    if (!line.empty())
      out += "<p class=\"ksn-warning\" role=\"note\">" + htmlEscape(line) + "</p>\n";
  }
  return out;
}

// The colour follows from the side's index alone, so a side has the same mark in the list of sides
// and in the list of changes. The index must be valid for c.sides. The result ends in a space,
// ready for the text after it.
std::string sideMark(const Comparison& c, std::size_t s) {
  return "<strong><span style=\"color:" + std::string(seriesColour(s)) + "\">\u25a0</span> " +
         htmlEscape(c.sides[s].label) + "</strong> ";
}

// A side with a summary gets one line in those words; any other side gets one line for each of its
// results. The summaries may be fewer than the sides, or empty strings, and both mean that the
// results are listed.
std::string sidesTable(const Comparison& c, const std::vector<std::string>& summaries) {
  std::string out = "<section class=\"ksn-sides\"><h2>Sides</h2><ul class=\"ksn-sides\">\n";
  for (std::size_t s = 0; s < c.sides.size(); ++s) {
    const Side& side = c.sides[s];
    if (s < summaries.size() && !summaries[s].empty()) {
      out += "<li>" + sideMark(c, s) + htmlEscape(summaries[s]) + "</li>\n";
      continue;
    }
    for (const Result& r : side.results) {
      const Description& d = r.description;
      std::string details;
      // The mode needs a variable of its own because the loop below takes its address together
      // with those of the description's fields.
      const std::string mode = displayModeText(displayModeOf(d));
      for (const std::string* part : {&d.card, &mode, &d.processor, &d.operatingSystem}) {
        // An empty part is skipped before the separator is added, so a result without a processor
        // reads "card · mode · system" with no doubled dot.
        if (part->empty()) continue;
        if (!details.empty()) details += " \u00b7 ";
        // Each part is escaped here, so the finished line goes into the list item as it is;
        // escaping it again would show the entities as text.
        details += htmlEscape(*part);
      }
      out += "<li>" + sideMark(c, s) + htmlEscape(r.source) +
             (r.complete ? "" : " <span class=\"ksn-muted\">(partial set)</span>") +
             "<br><span class=\"ksn-muted\">" + details + "</span></li>\n";
    }
  }
  out += "</ul>";
  // This text is already markup, hence the written entities. The limits it names (5 samples, p
  // below 0.05) are spelled out here and not read from the comparison, so they have to be kept in
  // step with the test itself.
  out +=
      "<p class=\"ksn-muted\">Higher is better for every rate. A side of several results "
      "shows their median and range (min to max); a change is marked ~ unless it is judged "
      "one: at least 5 samples per side, p &lt; 0.05 in a Mann&ndash;Whitney U test after "
      "Holm's correction, and more than the minimum change. With fewer samples it cannot be "
      "judged. The change charts are drawn on a doubling scale: \u00d72 and \u00d7\u00bd are "
      "bars of the same length.</p></section>\n";
  return out;
}

// The figures marked faster or slower, largest change first, in the words of the text
// output; nothing where no figure could be judged.
std::string changesSection(const Comparison& c) {
  // Two empty cases are kept apart: where nothing could be judged the section is left out, and
  // where figures were judged but none changed it says "None.".
  const ChangeList list = listChanges(c);
  if (list.judged == 0) return "";
  std::string out =
      "<section class=\"ksn-changes\"><h2>Changed, largest first</h2>\n<p class=\"ksn-muted\">" +
      htmlEscape(list.rule) +
      "; each factor \u00b1 half its 95% interval (Hodges\u2013Lehmann), then the interval and "
      "p.</p>\n";
  if (list.changes.empty()) return out + "<p>None.</p></section>\n";
  out += "<ol class=\"ksn-changes\">\n";
  // change.side is an index into c.sides, which gives the line the colour and label of its side.
  // The entries keep the order in which listChanges() returns them.
  for (const ChangeLine& change : list.changes) {
    out += "<li>" + sideMark(c, change.side) + "<span class=\"" +
           (change.faster ? "better" : "worse") + "\">" + htmlEscape(change.sentence) +
           "</span>: " + htmlEscape(change.figure) + "</li>\n";
  }
  return out + "</ol></section>\n";
}

// The overall geometric mean of each side's ratios with its 95% interval, as the text shows
// it: never bare.
std::string overallTable(const Comparison& c) {
  // With one side there is no ratio to show. The loop starts at 1 for the same reason: side 0
  // would only be compared with itself.
  if (c.sides.size() < 2) return "";
  std::string out =
      "<section class=\"ksn-overall\"><h2>Overall</h2><div class=\"ksn-numbers\"><table>"
      "<thead><tr><th>Ratio</th><th>Geometric mean (95% interval)</th><th>Speed-up</th>"
      "<th>Figures</th></tr></thead><tbody>\n";
  for (std::size_t s = 1; s < c.sides.size(); ++s) {
    out += "<tr><th scope=\"row\">" + htmlEscape(ratioLabel(c, s)) + "</th>";
    // Each of the three branches writes exactly two cells, for the mean and the speed-up. The
    // row's heading and the count are written outside them, so a row has its four columns in each
    // case.
    if (const std::optional<RatioInterval>& interval = c.overallIntervals[s]) {
      const double r = interval->estimate;
      // An estimate of 1.08 is coloured as better, 0.93 as worse, and exactly 1 gets no class. The
      // explicit std::string is needed because a literal cannot be added to a literal.
      out += "<td" + std::string(r != 1 ? r > 1 ? " class=\"better\"" : " class=\"worse\"" : "") +
             " title=\"" +
             htmlEscape(exactNumber(r) + " (" + exactNumber(interval->low) + " \u2013 " +
                        exactNumber(interval->high) + ")") +
             "\">" + htmlEscape(overallMeanText(c, s)) + "</td>" +
             cell(formatSpeedup(r), ratioClass(r, false));
    } else if (c.overallMeans[s]) {
      // A mean without an interval is shown in the muted style of a missing value and without a
      // speed-up, so that it does not read as a settled result.
      out += "<td class=\"missing\">" + htmlEscape(overallMeanText(c, s)) + "</td>" +
             "<td class=\"missing\">\u2014</td>";
    } else {
      out += missingCell() + missingCell();
    }
    out += cell(std::to_string(c.overallCounts[s])) + "</tr>\n";
  }
  out += "</tbody></table></div></section>\n";
  return out;
}

// The ratio chart of a group, with everything but the axis's extent.
ChangeChart changeChartOf(const Comparison& c, const GroupComparison& group) {
  // Rows, ratios and noise marks are added together, once for each visible figure, so that index i
  // means the same figure in all three.
  const GroupInfo& info = groupInfo(group.id);
  ChangeChart change;
  change.title = std::string(info.title) + ": ratio to side " + c.sides[0].label;
  // One series for each side after the baseline, in side order, which is also the order of the
  // values taken from each row below.
  for (std::size_t s = 1; s < c.sides.size(); ++s) change.series.push_back(ratioLabel(c, s));
  for (const FigureComparison& row : group.figures) {
    if (row.hidden) continue;
    change.categories.push_back(row.label);
    // The first element belongs to the baseline and is dropped: with three sides a row holds three
    // ratios, and the two that remain match the two series. The row must hold at least that first
    // element, or begin() + 1 would run past the end.
    change.ratios.emplace_back(row.ratios.begin() + 1, row.ratios.end());
    change.noise.emplace_back(row.noise.begin() + 1, row.noise.end());
  }
  return change;
}

// A group's section of the compare page, appended to `out`: the table is written in place,
// row by row, as a page of many figures and sides is megabytes long.
void groupSection(std::string& out, const Comparison& c, const GroupComparison& group, int extent) {
  // The section is opened here and closed on both ways out, so a new early return has to write its
  // own closing tag.
  const GroupInfo& info = groupInfo(group.id);
  const std::size_t n = c.sides.size();
  out += "<section class=\"ksn-group\" id=\"group-";
  out += info.key;
  out += "\"><h2>";
  out += htmlEscape(info.title);
  out += " <span class=\"ksn-unit\">";
  out += htmlEscape(info.unit);
  out += "</span></h2>\n";
  if (group.id == GroupId::Composite) {
    const std::string note = compositeNote(c);
    if (!note.empty()) out += "<p class=\"ksn-muted\">" + htmlEscape(note) + "</p>\n";
  }
  // Hidden rows stay in group.figures and are skipped one by one, so the size of the vector does
  // not tell whether there is anything to show.
  const bool anyShown = std::any_of(group.figures.begin(), group.figures.end(),
                                    [](const FigureComparison& row) { return !row.hidden; });
  if (!anyShown) {
    // With %g a limit of 5 prints as "5" and 2.5 as "2.5", without trailing zeros; std::to_string
    // would give "5.000000".
    char pct[32];
    std::snprintf(pct, sizeof pct, "%g", c.minChangePercent);
    out += "<p class=\"ksn-muted\">No figure of this group changes by " + std::string(pct) +
           "% or more.</p></section>\n";
    return;
  }

  BarChart bars;
  bars.title = std::string(info.title) + ": " + info.unit + " per side";
  bars.unit = info.unit;
  for (const Side& side : c.sides) bars.series.push_back(side.label);
  ChangeChart change = changeChartOf(c, group);
  // The extent comes from the ratios of the whole page, so bars of equal length mean equal change
  // in different groups.
  change.extent = extent;

  out += "<div class=\"ksn-pair\"><div class=\"ksn-numbers\"><table><caption>";
  out += htmlEscape(info.title);
  out += ", ";
  out += htmlEscape(info.unit);
  out += "</caption><thead><tr><th>";
  out += info.kind == GroupKind::PerSize ? "Size" : "Figure";
  out += "</th>";
  // Header, body and footer must agree on the columns: for each side its value, a range if it has
  // several results, and a ratio unless it is side 0. With three results in A and one in B the
  // columns are Figure, A, Range, B and B/A.
  for (std::size_t s = 0; s < n; ++s) {
    out += "<th>" + htmlEscape(sideColumnTitle(c.sides[s])) + "</th>";
    if (c.sides[s].results.size() > 1) out += "<th>Range</th>";
    if (s > 0) out += "<th>" + htmlEscape(ratioLabel(c, s)) + "</th>";
  }
  out += "</tr></thead><tbody>\n";
  bool anyValue = false;
  for (const FigureComparison& row : group.figures) {
    // The same rows are skipped here as in changeChartOf(), so the table and the two charts list
    // the same figures.
    if (row.hidden) continue;
    bars.categories.push_back(row.label);
    std::vector<std::optional<double>> values;
    std::vector<std::optional<std::pair<double, double>>> ranges;
    out += "<tr><th scope=\"row\">";
    out += htmlEscape(row.label);
    out += "</th>";
    for (std::size_t s = 0; s < n; ++s) {
      const SideFigure& side = row.sides[s];
      const bool several = c.sides[s].results.size() > 1;
      // One value on one side is enough for the bar chart to be drawn; only visible rows count.
      anyValue = anyValue || side.present();
      // An absent figure still takes its place as an empty value, because the position in the
      // vector tells which side it belongs to.
      values.push_back(side.present() ? std::optional<double>(side.median) : std::nullopt);
      // A side of a single result has no spread, so it gets no range even though its low and high
      // could be read.
      ranges.push_back(side.present() && several
                           ? std::optional<std::pair<double, double>>({side.low, side.high})
                           : std::nullopt);
      out += side.present() ? numberCell(side.median) : missingCell();
      // Whether there is a range cell depends on the side and not on the figure: a missing figure
      // gets an empty cell, or the rest of the row would move one column to the left.
      if (several) {
        out += side.present()
                   ? "<td title=\"" +
                         htmlEscape(exactNumber(side.low) + " \u2013 " + exactNumber(side.high)) +
                         "\">" +
                         htmlEscape(formatFigure(side.low) + " \u2013 " + formatFigure(side.high)) +
                         "</td>"
                   : "<td></td>";
      }
      // The ratio is tested before it is read, as it is absent when there is nothing to divide.
      if (s > 0) out += row.ratios[s] ? ratioCell(*row.ratios[s], row.noise[s]) : missingCell();
    }
    out += "</tr>\n";
    // Both vectors are made afresh for each row, so they can be moved into the chart without a
    // copy.
    bars.values.push_back(std::move(values));
    bars.ranges.push_back(std::move(ranges));
  }
  out += "</tbody>";
  // The footer repeats the column pattern of the header, with blank cells under the values and
  // ranges, so that each mean stands under its own ratio column.
  if (n > 1) {
    out += "<tfoot><tr><td>Geometric mean</td>";
    for (std::size_t s = 0; s < n; ++s) {
      out += "<td></td>";
      if (c.sides[s].results.size() > 1) out += "<td></td>";
      if (s > 0) {
        out += group.geometricMeans[s] ? ratioCell(*group.geometricMeans[s]) : missingCell();
      }
    }
    out += "</tr></tfoot>";
  }
  out += "</table></div><div class=\"ksn-charts\">";
  // A chart only where there is something to draw: no empty axes.
  if (anyValue) svgBarChart(bars, out);
  // With two or more sides there is either a chart or a sentence saying why there is none; with
  // one side nothing is written, since no ratio was to be expected.
  if (n > 1 && hasRatios(change)) {
    svgChangeChart(change, out);
  } else if (n > 1) {
    out +=
        "<p class=\"ksn-muted\">No figure of this group is on both sides: no ratio to "
        "draw.</p>";
  }
  out += "</div></div>\n</section>\n";
}

// The dash stands for a figure that a single result does not hold.
std::string optionalCell(const std::optional<double>& value) {
  return value ? numberCell(*value) : "<td class=\"missing\">\u2014</td>";
}

// A time in seconds, to three significant digits (the exact value as the title).
std::string secondsCell(const std::optional<double>& value) {
  if (!value) return "<td class=\"missing\">\u2014</td>";
  return numberCell(*value);
}

// This result's figures of one group over the median of the standing's others, by figure
// name; a figure either lacks has no ratio.
std::unordered_map<std::string_view, std::optional<double>> standingRatios(const Standing& standing,
                                                                           GroupId group) {
  // The keys are views of the figure names and own no text, so the map may be used only while the
  // standing lives. Lookup compares characters, so a name from another Result finds its entry.
  std::unordered_map<std::string_view, std::optional<double>> ratios;
  const Comparison& c = standing.comparison;
  // An empty map makes each lookup fail, and htmlGroups() then fills the whole column with dashes.
  if (c.sides.size() < 2) return ratios;
  for (const GroupComparison& g : c.groups) {
    if (g.id != group) continue;
    // Index 1 is this result, as standingAgainst() puts the others first. If a name came twice,
    // emplace would keep the first ratio.
    for (const FigureComparison& f : g.figures) ratios.emplace(f.name, f.ratios[1]);
  }
  return ratios;
}

// The empty text for a count of 0 also keeps the division below from dividing by zero. Faster than
// 2 of 3 results is 66.7, which rounds to "67 %", with a narrow no-break space before the sign.
std::string percentText(const Percentile& p) {
  if (p.count == 0) return "";
  const auto percent = static_cast<long>(
      std::lround(100.0 * static_cast<double>(p.faster) / static_cast<double>(p.count)));
  return "faster than " + std::to_string(percent) + "\u202f% of " + std::to_string(p.count) +
         " result" + (p.count == 1 ? "" : "s");
}

// Without choices the filter becomes a free text field, so it can still be used. In the select the
// "any" option has an empty value, and since it is the first one a browser also falls back to it
// when the current value is not among the choices. The label and name are not escaped and must be
// literals.
std::string selectOrInput(const char* label, const char* name, const std::string& value,
                          const std::vector<std::string>& choices) {
  std::string out = "<label>" + std::string(label);
  if (choices.empty()) {
    out += "<input type=\"text\" name=\"" + std::string(name) + "\" value=\"" + htmlEscape(value) +
           "\"></label>";
    return out;
  }
  out += "<select name=\"" + std::string(name) + "\"><option value=\"\">any</option>";
  for (const std::string& choice : choices) {
    out += "<option" + std::string(choice == value ? " selected" : "") + " value=\"" +
           htmlEscape(choice) + "\">" + htmlEscape(choice) + "</option>";
  }
  return out + "</select></label>";
}

}  // namespace

// The parameter has the same name as the namespace, but a name before :: is looked up only among
// namespaces, types and templates, so text:: still reaches the namespace.
std::string htmlEscape(std::string_view text) {
  return text::escapeXml(text, text::kPageXml);
}

std::string htmlStyle() {
  return kStyle;
}

// The braces select the overload that takes a list, because conversion to an initializer_list
// ranks above the one to a string_view. Without them the function would call itself.
std::string htmlDocument(std::string_view title, std::string_view body) {
  return htmlDocument(title, {body});
}

// The title is escaped, but the body parts are written as they are and have to be finished markup.
// They are views, so the strings behind them must live until the call returns.
std::string htmlDocument(std::string_view title, std::initializer_list<std::string_view> body) {
  const std::string head =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
      htmlEscape(title) + "</title>\n<style>" + htmlStyle() + "</style>\n</head>\n<body>\n";
  constexpr std::string_view kEnd = "</body>\n</html>\n";
  // The sizes are added up first so that the page is allocated once, whatever the number of parts.
  std::size_t size = head.size() + kEnd.size();
  for (const std::string_view part : body) size += part.size();
  std::string out;
  out.reserve(size);
  out += head;
  for (const std::string_view part : body) out += part;
  out += kEnd;
  return out;
}

std::string htmlComparison(const Comparison& c, const std::vector<std::string>& sideSummaries) {
  std::vector<std::string> warnings = unlikeSidesWarnings(c);
  // The note may be empty; warningBlock() then leaves it out.
  warnings.push_back(compositeNote(c));
  std::string out =
      warningBlock(warnings) + sidesTable(c, sideSummaries) + changesSection(c) + overallTable(c);
  // One ratio scale for every group of the page.
  std::vector<double> ratios;
  // Hidden figures are counted too, so the reserve below is rather too large than too small: 100
  // figures on two sides ask for 90 000 bytes on top of the fixed part.
  std::size_t figures = 0;
  for (const GroupComparison& group : c.groups) {
    // The chart data is built here just for its ratios and again in groupSection(), because the
    // scale must be known before the first group is written. Hidden rows are left out, so they do
    // not affect the scale.
    collectRatios(changeChartOf(c, group), ratios);
    figures += group.figures.size();
  }
  const int extent = ratioExtent(ratios);
  // About 450 bytes per figure and side (its cells and its bars): one allocation for most.
  out.reserve(out.size() + 4096 + figures * c.sides.size() * 450);
  for (const GroupComparison& group : c.groups) groupSection(out, c, group, extent);
  // This tells the reader that the means rest on more figures than the tables show.
  if (c.hiddenCount > 0) {
    char pct[32];
    std::snprintf(pct, sizeof pct, "%g", c.minChangePercent);
    out += "<p class=\"ksn-muted\">" + std::to_string(c.hiddenCount) + " figure" +
           (c.hiddenCount == 1 ? "" : "s") + " changing by less than " + pct +
           "% not shown; the geometric means include them.</p>\n";
  }
  return out;
}

// The heading falls back to the source when the description names no graphics card.
std::string htmlResultHeader(const Result& r) {
  const Description& d = r.description;
  std::string out = "<header class=\"ksn-result-head\"><h1>" +
                    htmlEscape(d.card.empty() ? r.source : d.card) + "</h1><p class=\"ksn-muted\">";
  std::string line;
  const std::string mode = displayModeText(displayModeOf(d));
  for (const std::string* part : {&d.processor, &d.operatingSystem, &mode}) {
    if (part->empty()) continue;
    if (!line.empty()) line += " \u00b7 ";
    // The parts are escaped as they are joined, so the line is added to the header without
    // escaping it again.
    line += htmlEscape(*part);
  }
  out += line + "</p>";
  if (!r.program.empty() || !r.source.empty()) {
    out += "<p class=\"ksn-muted\">" + htmlEscape(r.source) +
           (r.program.empty() ? "" : " \u00b7 " + htmlEscape(r.program)) + "</p>";
  }
  if (!r.complete) {
    out += "<p class=\"ksn-muted\">A partial set: not every group of tests ran.</p>";
  }
  if (!r.resultUrl.empty()) {
    // The address comes from the file: only a web address becomes a link.
    const bool web = r.resultUrl.rfind("https://", 0) == 0 || r.resultUrl.rfind("http://", 0) == 0;
    out += "<p>Result page: " +
           (web ? "<a href=\"" + htmlEscape(r.resultUrl) + "\">" + htmlEscape(r.resultUrl) + "</a>"
                : htmlEscape(r.resultUrl)) +
           "</p>";
  }
  return out + "</header>\n";
}

std::string htmlDescription(const Description& d) {
  std::string out = "<section class=\"ksn-system\"><h2>System</h2><dl class=\"ksn-description\">";
  for (const DescriptionItem& item : d.items) {
    out += "<dt>" + htmlEscape(item.label) + "</dt><dd>" + htmlEscape(item.value) + "</dd>";
  }
  return out + "</dl></section>\n";
}

// Each standing adds one ratio column, and the columns follow the order of the vector in the
// header as well as in the rows.
std::string htmlGroups(const Result& r, const std::vector<Standing>& standings) {
  std::string out;
  for (const GroupResult& group : r.groups) {
    const GroupInfo& info = groupInfo(group.id);
    out += "<section class=\"ksn-group\" id=\"group-" + std::string(info.key) + "\"><h2>" +
           htmlEscape(info.title) + " <span class=\"ksn-unit\">" + htmlEscape(info.unit) +
           "</span></h2>\n";
    // The section is already open, so it is closed here before the loop moves on.
    if (group.figures.empty()) {
      out += "<p class=\"ksn-muted\">The group ran without a figure.</p></section>\n";
      continue;
    }
    if (group.id == GroupId::Composite) {
      const std::string note = compositeNote(r);
      if (!note.empty()) out += "<p class=\"ksn-muted\">" + htmlEscape(note) + "</p>\n";
    }
    BarChart chart;
    chart.title = std::string(info.title) + ": " + info.unit;
    chart.unit = info.unit;
    chart.series = {info.unit};
    std::string rows;
    std::string standingHeads;
    for (const Standing& standing : standings) {
      // The short column title is used where the standing has one, otherwise its full label.
      standingHeads +=
          "<th>" + htmlEscape(standing.column.empty() ? standing.label : standing.column) + "</th>";
    }
    // A copy test has one rate, in MiB/s; the other kinds have operations and pixels per second.
    // This decides the number of cells here and the headings further down, which must agree.
    const bool copy = info.kind == GroupKind::Copy;
    // The time of the timed window where the result has it (a result file); a stored result
    // has none, and then the column is left out.
    const bool timed = std::any_of(group.figures.begin(), group.figures.end(),
                                   [](const Figure& f) { return f.seconds.has_value(); });
    // Used as the width of a note: a timed drawing test has 2 + 1 number columns, and with two
    // standings its note spans five cells.
    const std::size_t numberColumns = (copy ? 1 : 2) + (timed ? 1 : 0);
    bool anyValue = false;
    std::vector<std::unordered_map<std::string_view, std::optional<double>>> ratios;
    // Looked up once for each group and standing, in the order of the headings, rather than
    // searched again for each figure.
    for (const Standing& standing : standings) ratios.push_back(standingRatios(standing, group.id));
    for (const Figure& figure : group.figures) {
      // A figure of the random kind gets this fixed text as its label; the other kinds take theirs
      // from figureLabel().
      const std::string label =
          info.kind == GroupKind::Random ? "80 000 operations" : figureLabel(figure);
      chart.categories.push_back(label);
      // Label and value are added before the note is looked at, so a figure that has only a note
      // keeps its place in the chart.
      chart.values.push_back({figure.rate});
      anyValue = anyValue || figure.rate.has_value();
      rows += "<tr><th scope=\"row\">" + htmlEscape(label) + "</th>";
      // A note takes the place of all the cells of its row, the ratios included, so the rest of
      // the loop is skipped.
      if (!figure.note.empty()) {
        rows += "<td class=\"text missing\" colspan=\"" +
                std::to_string(numberColumns + standings.size()) + "\">" + htmlEscape(figure.note) +
                "</td></tr>\n";
        continue;
      }
      rows += copy ? optionalCell(figure.rate)
                   : optionalCell(figure.opsPerSecond) + optionalCell(figure.rate);
      if (timed) rows += secondsCell(figure.seconds);
      for (const auto& byName : ratios) {
        const auto found = byName.find(figure.name);
        // A figure that is not in the map and one whose ratio is empty are treated alike: both
        // give a dash.
        const std::optional<double> ratio =
            found != byName.end() ? found->second : std::optional<double>();
        rows += ratio ? ratioCell(*ratio) : "<td class=\"missing\">\u2014</td>";
      }
      rows += "</tr>\n";
    }
    // The parts are put together only now, because the chart depends on anyValue, which is known
    // once the rows are done.
    out += "<div class=\"ksn-pair\"><div class=\"ksn-numbers\"><table><caption>" +
           htmlEscape(info.title) + "</caption><thead><tr><th>" +
           (info.kind == GroupKind::PerSize ? "Size"
            : copy                          ? "Figure"
                                            : "Test") +
           "</th>" + (copy ? "<th>MiB/s</th>" : "<th>Ops/s</th><th>MPixel/s</th>") +
           (timed ? "<th>Timed for (s)</th>" : "") + standingHeads + "</tr></thead><tbody>\n" +
           rows + "</tbody></table></div><div class=\"ksn-charts\">" +
           (anyValue ? svgBarChart(chart) : "") + "</div></div></section>\n";
  }
  return out;
}

// The other results are taken by value and moved into the comparison, while this result is copied
// into it. The Standing therefore refers to neither argument afterwards.
Standing standingAgainst(std::string label, const Result& self, std::vector<Result> others) {
  Standing standing;
  standing.label = std::move(label);
  // Must be read before others is moved from below.
  standing.resultCount = others.size();
  // Against each of the others on its own, for the percentiles: this result's figures
  // indexed once for all of them.
  std::vector<Percentile> byGroup(allGroups().size());
  const FigureIndex index(self);
  for (const Result& other : others) {
    const PairMeans pair = index.against(other);
    for (std::size_t g = 0; g < pair.groups.size(); ++g) {
      // A result that shares no figure of the group gives no mean and does not count, so the
      // groups of one standing can have different counts.
      if (!pair.groups[g]) continue;
      ++byGroup[g].count;
      // Only a mean above 1 is faster; a tie counts in the total alone. Against three results with
      // means of 1.2, 0.9 and 1 this gives 1 of 3, shown as 33 %.
      byGroup[g].faster += *pair.groups[g] > 1 ? 1 : 0;
    }
    if (pair.overall) {
      ++standing.overallPercentile.count;
      standing.overallPercentile.faster += *pair.overall > 1 ? 1 : 0;
    }
  }
  std::vector<Side> sides;
  // The order matters: the first side is the divisor, so the ratios come out as this result over
  // the median of the others.
  sides.push_back(Side{"others", std::move(others)});
  sides.push_back(Side{"this result", {self}});
  // An empty side would leave nothing to divide by. Removing it leaves one side, and that is why
  // the readers of a Standing test for fewer than two sides before they use index 1.
  if (sides[0].results.empty()) sides.erase(sides.begin());
  standing.comparison = compare(std::move(sides));
  for (const GroupComparison& group : standing.comparison.groups) {
    // byGroup is indexed by the value of GroupId, but the comparison may list its groups
    // otherwise. This puts the percentiles in the comparison's order, so that htmlStanding() can
    // use one index for both.
    standing.groupPercentiles.push_back(byGroup[static_cast<std::size_t>(group.id)]);
  }
  return standing;
}

// The standings are gone through twice: first to find the common scale, then to write them.
std::string htmlStanding(const std::vector<Standing>& standings) {
  std::string out = "<section class=\"ksn-standing\"><h2>Against comparable results</h2>\n";
  // One ratio scale for every chart of the section.
  std::vector<double> ratios;
  for (const Standing& standing : standings) {
    // Without a second side there is no index 1 to read.
    if (standing.comparison.sides.size() < 2) continue;
    for (const GroupComparison& group : standing.comparison.groups) {
      // Only the means of the groups are collected, as these are the bars of the charts; the
      // overall mean appears in the table alone.
      if (group.geometricMeans[1]) ratios.push_back(*group.geometricMeans[1]);
    }
  }
  const int extent = ratioExtent(ratios);
  for (const Standing& standing : standings) {
    const Comparison& c = standing.comparison;
    out += "<h3>" + htmlEscape(standing.label) + "</h3>\n";
    if (!standing.links.empty()) {
      out += "<p class=\"ksn-muted\">";
      // In each link the first string is the text and the second the address.
      for (std::size_t i = 0; i < standing.links.size(); ++i) {
        out += std::string(i > 0 ? " \u00b7 " : "") + "<a href=\"" +
               htmlEscape(standing.links[i].second) + "\">" + htmlEscape(standing.links[i].first) +
               "</a>";
      }
      out += "</p>\n";
    }
    if (standing.resultCount == 0 || c.sides.size() < 2) {
      out += "<p class=\"ksn-muted\">No other result to compare with.</p>\n";
      continue;
    }
    ChangeChart chart;
    chart.title = standing.label + ": this result against the median of the others";
    chart.series = {"this result / median of the others"};
    chart.extent = extent;
    std::string rows;
    for (std::size_t g = 0; g < c.groups.size(); ++g) {
      const GroupComparison& group = c.groups[g];
      const GroupInfo& info = groupInfo(group.id);
      chart.categories.push_back(info.title);
      chart.ratios.push_back({group.geometricMeans[1]});
      // A geometric mean has no noise judgement of its own, so its bar is drawn as a plain change.
      // The entry is still needed, to keep the vector in step with the ratios.
      chart.noise.push_back({false});
      rows += "<tr><th scope=\"row\">" + htmlEscape(info.title) + "</th>";
      if (group.geometricMeans[1]) {
        const double r = *group.geometricMeans[1];
        rows += ratioCell(r) + cell(formatSpeedup(r), ratioClass(r, false));
      } else {
        rows += missingCell() + missingCell();
      }
      // If there are fewer percentiles than groups, the empty default is used, and its count of 0
      // leaves the cell blank.
      const Percentile p =
          g < standing.groupPercentiles.size() ? standing.groupPercentiles[g] : Percentile{};
      rows += cell(percentText(p)) + cell(std::to_string(group.ratioCounts[1])) + "</tr>\n";
    }
    std::string foot = "<tfoot><tr><td>Overall</td>";
    // The row needs the same five cells as those above it: the heading, two for the ratio, the
    // standing and the number of figures.
    if (c.overallMeans[1]) {
      foot += ratioCell(*c.overallMeans[1]) +
              cell(formatSpeedup(*c.overallMeans[1]), ratioClass(*c.overallMeans[1], false));
    } else {
      foot += missingCell() + missingCell();
    }
    foot += cell(percentText(standing.overallPercentile)) +
            cell(std::to_string(c.overallCounts[1])) + "</tr></tfoot>";
    // With nothing counted percentText() is empty, and the sentence would have a hole in it.
    if (standing.overallPercentile.count > 0) {
      out += "<p class=\"ksn-standing-summary\">Overall this result is " +
             htmlEscape(percentText(standing.overallPercentile)) + " of this set.</p>\n";
    }
    out += "<div class=\"ksn-pair\"><div class=\"ksn-numbers\"><table><caption>" +
           htmlEscape(standing.label) +
           "</caption><thead><tr><th>Group</th><th>Ratio to the median</th><th>Speed-up</th>"
           "<th>Standing</th><th>Figures</th></tr></thead><tbody>\n" +
           rows + "</tbody>" + foot + "</table></div><div class=\"ksn-charts\">" +
           (hasRatios(chart) ? svgChangeChart(chart) : "") + "</div></div>\n";
  }
  out +=
      "<p class=\"ksn-muted\">Ratio to the median: the geometric mean, over the figures both "
      "have, of this result's figure divided by the median of the others'. Standing: the "
      "share of the others this result is faster than, by the same geometric mean taken "
      "against each of them.</p></section>\n";
  return out;
}

// Shows the same comparison as a full compare page, figure by figure, instead of one row per
// group.
std::string htmlAgainstMedian(const Standing& standing) {
  const Comparison& c = standing.comparison;
  if (standing.resultCount == 0 || c.sides.size() < 2) {
    return "<p>There is no other result in this set (" + htmlEscape(standing.label) +
           ") to compare with.</p>\n";
  }
  std::string out;
  if (standing.overallPercentile.count > 0) {
    out += "<p class=\"ksn-standing-summary\">Overall this result is " +
           htmlEscape(percentText(standing.overallPercentile)) + " of this set.</p>\n";
  }
  // The range is mentioned only where the table has one; the median of a single result is that
  // result itself.
  const std::string others = "the median of " + standing.label + ", figure by figure" +
                             (standing.resultCount > 1 ? ", with their range" : "");
  // The summary stands for side 0, so the other results are not listed one by one. The empty
  // string for side 1 has this result listed as usual.
  return out + htmlComparison(c, {others, ""});
}

// Builds the part of an address that keeps the sort and the filters: sorted by date, newest first,
// with mode "x" set, it is "?sort=date&order=desc&mode=x". The & signs are bare, so callers escape
// the whole address for the attribute. The page is not included, which means that a new sort
// starts from the beginning.
std::string resultsListQuery(const ResultsList& list, const std::string& sort, bool descending) {
  std::string q = "?sort=" + text::percentEncode(sort) + "&order=" + (descending ? "desc" : "asc");
  // The names must be those of the fields in the filter form, so that links and the submitted form
  // ask for the same thing. Pointers avoid copying the values.
  const std::pair<const char*, const std::string*> filters[] = {
      {"card", &list.card}, {"processor", &list.processor}, {"os", &list.operatingSystem},
      {"mode", &list.mode}, {"display", &list.display},     {"from", &list.dateFrom},
      {"to", &list.dateTo}};
  for (const auto& [name, value] : filters) {
    if (!value->empty()) q += std::string("&") + name + "=" + text::percentEncode(*value);
  }
  return q;
}

std::string htmlResultsList(const ResultsList& list) {
  std::string out = "<section class=\"ksn-results\"><h2>Results</h2>\n";
  // A form sent by GET replaces the query of its action, so the sort and order travel as hidden
  // fields; without them each filtering would lose the chosen sort. This form is closed before the
  // one for comparing opens, since forms cannot be nested.
  out += "<form class=\"ksn-filters\" method=\"get\" action=\"" + htmlEscape(list.action) + "\">" +
         selectOrInput("Graphics card", "card", list.card, list.cards) +
         selectOrInput("Processor", "processor", list.processor, list.processors) +
         selectOrInput("Operating system", "os", list.operatingSystem, list.operatingSystems) +
         selectOrInput("Mode", "mode", list.mode, list.modes) +
         selectOrInput("Display", "display", list.display, list.displays) +
         "<label>From<input type=\"date\" name=\"from\" value=\"" + htmlEscape(list.dateFrom) +
         "\"></label><label>To<input type=\"date\" name=\"to\" value=\"" + htmlEscape(list.dateTo) +
         "\"></label><input type=\"hidden\" name=\"sort\" value=\"" + htmlEscape(list.sort) +
         "\"><input type=\"hidden\" name=\"order\" value=\"" + (list.descending ? "desc" : "asc") +
         "\"><button type=\"submit\">Filter</button></form>\n";

  if (list.needMore) {
    out +=
        "<p class=\"ksn-warning\" role=\"alert\">A comparison needs two results or more: tick "
        "at least one more.</p>\n";
  }
  // The total is never less than the rows at hand: 120 with 50 rows reads "120 results, 50
  // shown.", while a total left at 0 with 3 rows reads "3 results.".
  const std::size_t total = std::max(list.total, list.entries.size());
  out +=
      "<p class=\"ksn-muted\">" + std::to_string(total) + " result" + (total == 1 ? "" : "s") +
      (total > list.entries.size() ? ", " + std::to_string(list.entries.size()) + " shown" : "") +
      ".</p>\n";
  out += "<form method=\"get\" action=\"" + htmlEscape(list.compareAction) +
         "\"><div class=\"ksn-numbers\"><table class=\"ksn-list\"><thead><tr><th>Compare</th>";
  const std::pair<const char*, const char*> columns[] = {{"date", "Date"},
                                                         {"card", "Graphics card"},
                                                         {"processor", "Processor"},
                                                         {"os", "Operating system"}};
  for (const auto& [key, title] : columns) {
    const bool current = list.sort == key;
    // The current column links to its opposite order. Another column starts ascending, except the
    // date, which starts with the newest. The key becomes a std::string because comparing two char
    // pointers would compare addresses.
    const bool nextDescending = current ? !list.descending : std::string(key) == "date";
    out += "<th><a href=\"" +
           htmlEscape(list.action + resultsListQuery(list, key, nextDescending)) + "\">" + title +
           (current ? (list.descending ? " \u25bc" : " \u25b2") : "") + "</a></th>";
  }
  out +=
      "<th>Mode</th><th>Display</th><th title=\"The geometric mean of the result's "
      "figures (MiB/s and MPixel/s): one figure to tell results apart at a glance\">"
      "Overall</th></tr></thead><tbody>\n";
  for (const ResultListEntry& e : list.entries) {
    // The whole row leads to the result: the date is the link, stretched over the row.
    const bool ticked =
        std::find(list.ticked.begin(), list.ticked.end(), e.id) != list.ticked.end();
    // All the boxes share the name "id", so the query holds one id for each ticked row. Rows in
    // list.ticked are ticked again, which keeps the choice when the page is shown anew.
    out += "<tr><td><input type=\"checkbox\" name=\"id\" value=\"" + htmlEscape(e.id) + "\"" +
           (ticked ? " checked" : "") + " aria-label=\"Compare result " + htmlEscape(e.id) +
           "\"></td><td class=\"text\">" + "<a class=\"ksn-row\" href=\"" + htmlEscape(e.url) +
           "\" title=\"Result " + htmlEscape(e.id) + "\">" + htmlEscape(e.date) + "</a></td>" +
           cell(e.card, "text") + cell(e.processor, "text") + cell(e.operatingSystem, "text") +
           cell(e.displayMode) + cell(e.display) +
           (e.overall ? numberCell(*e.overall) : "<td class=\"missing\">\u2014</td>") + "</tr>\n";
  }
  if (list.entries.empty()) {
    // Eight is the number of columns in the header: the checkbox, the four sortable ones, mode,
    // display and overall.
    out += "<tr><td class=\"text missing\" colspan=\"8\">No result matches.</td></tr>\n";
  }
  out +=
      "</tbody></table></div><p><button type=\"submit\">Compare the ticked results</button> "
      "<span class=\"ksn-muted\">Tick two results or more to compare them.</span></p>"
      "</form></section>\n";
  return out;
}

std::string resultsListCsv(const ResultsList& list) {
  // Text is quoted only if it holds a comma, a quote or a line break, and quotes inside are
  // doubled: 27" becomes "27""". Other text is written as it is.
  const auto field = [](const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
      if (c == '"') out += '"';
      out += c;
    }
    return out + "\"";
  };
  std::string out = "id,date,card,processor,operating_system,mode,display,overall\r\n";
  for (const ResultListEntry& e : list.entries) {
    // The order must follow the header line above. A missing overall figure leaves an empty last
    // field, so that each row has eight.
    out += field(e.id) + "," + field(e.date) + "," + field(e.card) + "," + field(e.processor) +
           "," + field(e.operatingSystem) + "," + field(e.displayMode) + "," + field(e.display) +
           "," + (e.overall ? exactNumber(*e.overall) : std::string()) + "\r\n";
  }
  return out;
}

std::string htmlResultsListPages(const ResultsList& list, std::size_t page, std::size_t pageSize) {
  std::string pager;
  // Rounds up: 101 results at 50 a page are (101 + 49) / 50 = 3 pages, and no results still count
  // as one page. The page size must not be 0.
  const std::size_t pages = std::max<std::size_t>(1, (list.total + pageSize - 1) / pageSize);
  const std::string base = list.action + resultsListQuery(list, list.sort, list.descending);
  // "&after=…" or "&before=…" for a place, nothing for none.
  const auto place = [](const char* name, const std::string& key) {
    // The key is percent-encoded here, and the & is left bare because the finished address is
    // escaped as a whole.
    return key.empty() ? std::string() : std::string("&") + name + "=" + text::percentEncode(key);
  };
  // The second condition covers a page past the end of a short list, which still needs a way back.
  if (pages > 1 || page > 1) {
    const auto link = [&](std::size_t number, const char* text, const std::string& key = {}) {
      return "<a href=\"" + htmlEscape(base + "&page=" + std::to_string(number) + key) + "\">" +
             text + "</a>";
    };
    pager = "<nav class=\"ksn-pages\"><p>";
    if (page > 1) {
      // From a page beyond the end, Previous leads to the last real page: page 9 of 3 gives min(9,
      // 4) - 1 = 3. From page 3 of 3 it gives 2 as usual.
      const std::size_t previous = std::min(page, pages + 1) - 1;
      // First goes without a place, and so does Previous when it leads to page 1, so that page is
      // asked for by its number alone. Otherwise Previous carries the first place of this page,
      // and Next its last.
      pager += link(1, "First") + " \u00b7 " +
               link(previous, "Previous",
                    previous > 1 ? place("before", list.firstPlace) : std::string()) +
               " \u00b7 ";
    }
    pager += "Page " + std::to_string(page) + " of " + std::to_string(pages);
    if (page < pages) {
      pager += " \u00b7 " + link(page + 1, "Next", place("after", list.lastPlace)) + " \u00b7 " +
               link(pages, "Last");
    }
    pager += "</p></nav>\n";
  }
  // The link repeats the page number and the place that this page was itself asked for with, not
  // those of its neighbours, so that the CSV covers the same rows. The ending goes after the
  // action and before the query.
  return pager + "<p class=\"ksn-muted\"><a href=\"" +
         htmlEscape(list.action + ".csv" + resultsListQuery(list, list.sort, list.descending) +
                    "&page=" + std::to_string(page) + place("after", list.after) +
                    place("before", list.before)) +
         "\">This page as CSV</a></p>\n";
}

}  // namespace keelson::results
