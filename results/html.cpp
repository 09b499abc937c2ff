#include "results/html.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "results/svg.h"

namespace keelson::results {

namespace {

constexpr const char* kStyle = R"css(
:root { color-scheme: light; }
body { font-family: system-ui, -apple-system, "Segoe UI", sans-serif; line-height: 1.4;
       color: #111; background: #fff; margin: 0 auto; padding: 1rem; max-width: 75rem; }
h1 { font-size: 1.4rem; margin: 0 0 .5rem; }
h2 { font-size: 1.15rem; margin: 1.75rem 0 .5rem; }
.ksn-unit, .ksn-muted { font-weight: normal; color: #555; font-size: .9rem; }
.ksn-pair { display: flex; flex-wrap: wrap; gap: 1rem; align-items: flex-start; }
.ksn-charts { flex: 1 1 20rem; min-width: 0; max-width: 34rem; }
.ksn-numbers { flex: 1 1 24rem; min-width: 0; overflow-x: auto; }
svg.ksn-chart { width: 100%; height: auto; display: block; margin: 0 0 .75rem; }
table { border-collapse: collapse; font-size: .9rem; }
caption { text-align: left; font-weight: 600; padding: .25rem 0; }
th, td { padding: .2rem .5rem; border-bottom: 1px solid #ddd; text-align: right;
         white-space: nowrap; vertical-align: top; }
th:first-child, td:first-child { text-align: left; }
td.text { text-align: left; white-space: normal; }
tfoot td { font-weight: 600; border-bottom: none; }
.missing { color: #777; font-style: italic; }
td.better { color: #0a6b2d; } td.worse { color: #b00020; } td.noise { color: #666; }
dl.ksn-description { display: grid; grid-template-columns: max-content 1fr; gap: .15rem 1rem;
                     margin: 0; }
dl.ksn-description dt { font-weight: 600; }
dl.ksn-description dd { margin: 0; overflow-wrap: anywhere; }
form.ksn-filters { display: flex; flex-wrap: wrap; gap: .5rem 1rem; align-items: end;
                   margin: .5rem 0 1rem; }
form.ksn-filters label { display: flex; flex-direction: column; font-size: .85rem; }
input, select, button { font: inherit; }
a { color: #0645ad; }
ul.ksn-sides { list-style: none; padding: 0; margin: 0; }
ul.ksn-sides li { margin: 0 0 .4rem; overflow-wrap: anywhere; }
@media (max-width: 40rem) {
  body { padding: .5rem; }
  th, td { padding: .2rem .3rem; }
  dl.ksn-description { grid-template-columns: 1fr; }
  dl.ksn-description dd { margin-bottom: .3rem; }
}
)css";

std::string cell(std::string_view text, std::string_view cls = {}) {
  if (cls.empty()) return "<td>" + htmlEscape(text) + "</td>";
  return "<td class=\"" + std::string(cls) + "\">" + htmlEscape(text) + "</td>";
}

std::string missingCell() {
  return "<td class=\"missing\">missing</td>";
}

std::string ratioClass(double ratio, bool noise) {
  if (noise) return "noise";
  if (ratio > 1) return "better";
  if (ratio < 1) return "worse";
  return "";
}

std::string sideColumnTitle(const Side& side) {
  return side.results.size() > 1
             ? side.label + " (median of " + std::to_string(side.results.size()) + ")"
             : side.label;
}

std::string ratioLabel(const Comparison& c, std::size_t s) {
  return c.sides[s].label + "/" + c.sides[0].label;
}

std::string sidesTable(const Comparison& c) {
  std::string out = "<section class=\"ksn-sides\"><h2>Sides</h2><ul class=\"ksn-sides\">\n";
  for (std::size_t s = 0; s < c.sides.size(); ++s) {
    const Side& side = c.sides[s];
    for (const Result& r : side.results) {
      const Description& d = r.description;
      std::string details;
      for (const std::string* part : {&d.card, &d.displayMode, &d.processor, &d.operatingSystem}) {
        if (part->empty()) continue;
        if (!details.empty()) details += " \u00b7 ";
        details += htmlEscape(*part);
      }
      out += "<li><strong><span style=\"color:" + std::string(seriesColour(s)) +
             "\">\u25a0</span> " + htmlEscape(side.label) + "</strong> " + htmlEscape(r.source) +
             (r.complete ? "" : " <span class=\"ksn-muted\">(partial set)</span>") +
             "<br><span class=\"ksn-muted\">" + details + "</span></li>\n";
    }
  }
  out += "</ul>";
  out +=
      "<p class=\"ksn-muted\">Higher is better for every rate. A side of several results "
      "shows their median and range (min to max); a change is marked ~ unless it is judged "
      "one: at least 5 samples per side, p &lt; 0.05 in a Mann&ndash;Whitney U test after "
      "Holm's correction, and more than the minimum change. With fewer samples it cannot be "
      "judged.</p></section>\n";
  return out;
}

std::string overallTable(const Comparison& c) {
  if (c.sides.size() < 2) return "";
  std::string out =
      "<section class=\"ksn-overall\"><h2>Overall</h2><div class=\"ksn-numbers\"><table>"
      "<thead><tr><th>Ratio</th><th>Geometric mean</th><th>Change</th><th>Figures</th></tr>"
      "</thead><tbody>\n";
  for (std::size_t s = 1; s < c.sides.size(); ++s) {
    out += "<tr><th scope=\"row\">" + htmlEscape(ratioLabel(c, s)) + "</th>";
    if (c.overallMeans[s]) {
      const double r = *c.overallMeans[s];
      out +=
          cell(formatRatio(r), ratioClass(r, false)) + cell(formatChange(r), ratioClass(r, false));
    } else {
      out += missingCell() + missingCell();
    }
    out += cell(std::to_string(c.overallCounts[s])) + "</tr>\n";
  }
  out += "</tbody></table></div></section>\n";
  return out;
}

std::string groupSection(const Comparison& c, const GroupComparison& group) {
  const GroupInfo& info = groupInfo(group.id);
  const std::size_t n = c.sides.size();
  std::string out = "<section class=\"ksn-group\" id=\"group-" + std::string(info.key) + "\"><h2>" +
                    htmlEscape(info.title) + " <span class=\"ksn-unit\">" + htmlEscape(info.unit) +
                    "</span></h2>\n";

  BarChart bars;
  bars.title = std::string(info.title) + ": " + info.unit + " per side";
  bars.unit = info.unit;
  ChangeChart change;
  change.title = std::string(info.title) + ": change against side " + c.sides[0].label;
  for (const Side& side : c.sides) bars.series.push_back(side.label);
  for (std::size_t s = 1; s < n; ++s) change.series.push_back(ratioLabel(c, s));

  std::string rows;
  for (const FigureComparison& row : group.figures) {
    if (row.hidden) continue;
    bars.categories.push_back(row.label);
    change.categories.push_back(row.label);
    std::vector<std::optional<double>> values;
    std::vector<std::optional<std::pair<double, double>>> ranges;
    std::vector<std::optional<double>> ratios;
    std::vector<bool> noise;
    rows += "<tr><th scope=\"row\">" + htmlEscape(row.label) + "</th>";
    for (std::size_t s = 0; s < n; ++s) {
      const SideFigure& side = row.sides[s];
      const bool several = c.sides[s].results.size() > 1;
      values.push_back(side.present() ? std::optional<double>(side.median) : std::nullopt);
      ranges.push_back(side.present() && several
                           ? std::optional<std::pair<double, double>>({side.low, side.high})
                           : std::nullopt);
      rows += side.present() ? cell(formatRate(side.median)) : missingCell();
      if (several) {
        rows += side.present() ? cell(formatRate(side.low) + " \u2013 " + formatRate(side.high))
                               : "<td></td>";
      }
      if (s > 0) {
        ratios.push_back(row.ratios[s]);
        noise.push_back(row.noise[s]);
        if (row.ratios[s]) {
          const double r = *row.ratios[s];
          rows += cell(formatRatio(r) + (row.noise[s] ? " ~" : ""), ratioClass(r, row.noise[s]));
        } else {
          rows += missingCell();
        }
      }
    }
    rows += "</tr>\n";
    bars.values.push_back(values);
    bars.ranges.push_back(ranges);
    change.ratios.push_back(ratios);
    change.noise.push_back(noise);
  }

  if (bars.categories.empty()) {
    char pct[32];
    std::snprintf(pct, sizeof pct, "%g", c.minChangePercent);
    out += "<p class=\"ksn-muted\">No figure of this group changes by " + std::string(pct) +
           "% or more.</p>";
  } else {
    out += "<div class=\"ksn-pair\"><div class=\"ksn-charts\">" + svgBarChart(bars);
    if (n > 1) out += svgChangeChart(change);
    out += "</div><div class=\"ksn-numbers\"><table><caption>" + htmlEscape(info.title) + ", " +
           htmlEscape(info.unit) + "</caption><thead><tr><th>" +
           (info.kind == GroupKind::PerSize ? "Size" : "Figure") + "</th>";
    for (std::size_t s = 0; s < n; ++s) {
      out += "<th>" + htmlEscape(sideColumnTitle(c.sides[s])) + "</th>";
      if (c.sides[s].results.size() > 1) out += "<th>Range</th>";
      if (s > 0) out += "<th>" + htmlEscape(ratioLabel(c, s)) + "</th>";
    }
    out += "</tr></thead><tbody>\n" + rows + "</tbody>";
    if (n > 1) {
      out += "<tfoot><tr><td>Geometric mean</td>";
      for (std::size_t s = 0; s < n; ++s) {
        out += "<td></td>";
        if (c.sides[s].results.size() > 1) out += "<td></td>";
        if (s > 0) {
          out += group.geometricMeans[s] ? cell(formatRatio(*group.geometricMeans[s]),
                                                ratioClass(*group.geometricMeans[s], false))
                                         : missingCell();
        }
      }
      out += "</tr></tfoot>";
    }
    out += "</table></div></div>\n";
  }
  out += "</section>\n";
  return out;
}

std::string optionalCell(const std::optional<double>& value) {
  return value ? cell(formatRate(*value)) : "<td class=\"missing\">\u2014</td>";
}

// A time as the report prints it: six decimals in the copy block, three in the tables.
std::string secondsCell(const std::optional<double>& value, bool copy) {
  if (!value) return "<td class=\"missing\">\u2014</td>";
  if (!std::isfinite(*value)) return cell(formatRate(*value));
  char text[64];
  std::snprintf(text, sizeof text, copy ? "%.6f" : "%.3f", *value);
  return cell(text);
}

// This result's figures of one group over the median of the standing's others, by figure
// name; a figure either lacks has no ratio.
std::unordered_map<std::string_view, std::optional<double>> standingRatios(const Standing& standing,
                                                                           GroupId group) {
  std::unordered_map<std::string_view, std::optional<double>> ratios;
  const Comparison& c = standing.comparison;
  if (c.sides.size() < 2) return ratios;
  for (const GroupComparison& g : c.groups) {
    if (g.id != group) continue;
    for (const FigureComparison& f : g.figures) ratios.emplace(f.name, f.ratios[1]);
  }
  return ratios;
}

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

std::string htmlEscape(std::string_view text) {
  return xmlEscape(text);
}

std::string htmlStyle() {
  return kStyle;
}

std::string htmlDocument(std::string_view title, std::string_view body) {
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
         htmlEscape(title) + "</title>\n<style>" + htmlStyle() + "</style>\n</head>\n<body>\n" +
         std::string(body) + "</body>\n</html>\n";
}

std::string urlEncode(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string htmlComparison(const Comparison& c) {
  std::string out = sidesTable(c) + overallTable(c);
  for (const GroupComparison& group : c.groups) out += groupSection(c, group);
  if (c.hiddenCount > 0) {
    char pct[32];
    std::snprintf(pct, sizeof pct, "%g", c.minChangePercent);
    out += "<p class=\"ksn-muted\">" + std::to_string(c.hiddenCount) + " figure" +
           (c.hiddenCount == 1 ? "" : "s") + " changing by less than " + pct +
           "% not shown; the geometric means include them.</p>\n";
  }
  return out;
}

std::string htmlResultHeader(const Result& r) {
  const Description& d = r.description;
  std::string out = "<header class=\"ksn-result-head\"><h1>" +
                    htmlEscape(d.card.empty() ? r.source : d.card) + "</h1><p class=\"ksn-muted\">";
  std::string line;
  for (const std::string* part : {&d.processor, &d.operatingSystem, &d.displayMode}) {
    if (part->empty()) continue;
    if (!line.empty()) line += " \u00b7 ";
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

std::string htmlGroups(const Result& r, const std::vector<Standing>& standings) {
  std::string out;
  for (const GroupResult& group : r.groups) {
    const GroupInfo& info = groupInfo(group.id);
    out += "<section class=\"ksn-group\" id=\"group-" + std::string(info.key) + "\"><h2>" +
           htmlEscape(info.title) + " <span class=\"ksn-unit\">" + htmlEscape(info.unit) +
           "</span></h2>\n";
    if (group.figures.empty()) {
      out += "<p class=\"ksn-muted\">The group ran without a figure.</p></section>\n";
      continue;
    }
    BarChart chart;
    chart.title = std::string(info.title) + ": " + info.unit;
    chart.unit = info.unit;
    chart.series = {info.unit};
    std::string rows;
    std::string standingHeads;
    for (const Standing& standing : standings) {
      standingHeads +=
          "<th>" + htmlEscape(standing.column.empty() ? standing.label : standing.column) + "</th>";
    }
    const bool copy = info.kind == GroupKind::Copy;
    std::vector<std::unordered_map<std::string_view, std::optional<double>>> ratios;
    for (const Standing& standing : standings) ratios.push_back(standingRatios(standing, group.id));
    for (const Figure& figure : group.figures) {
      const std::string label =
          info.kind == GroupKind::Random ? "80 000 operations" : figureLabel(figure);
      chart.categories.push_back(label);
      chart.values.push_back({figure.rate});
      rows += "<tr><th scope=\"row\">" + htmlEscape(label) + "</th>";
      if (!figure.note.empty()) {
        rows += "<td class=\"text missing\" colspan=\"" +
                std::to_string((copy ? 2 : 3) + standings.size()) + "\">" +
                htmlEscape(figure.note) + "</td></tr>\n";
        continue;
      }
      rows += copy ? optionalCell(figure.rate) + secondsCell(figure.seconds, true)
                   : secondsCell(figure.seconds, false) + optionalCell(figure.opsPerSecond) +
                         optionalCell(figure.rate);
      for (const auto& byName : ratios) {
        const auto found = byName.find(figure.name);
        const std::optional<double> ratio =
            found != byName.end() ? found->second : std::optional<double>();
        rows += ratio ? cell(formatRatio(*ratio), ratioClass(*ratio, false))
                      : "<td class=\"missing\">\u2014</td>";
      }
      rows += "</tr>\n";
    }
    out += "<div class=\"ksn-pair\"><div class=\"ksn-charts\">" + svgBarChart(chart) +
           "</div><div class=\"ksn-numbers\"><table><caption>" + htmlEscape(info.title) +
           "</caption><thead><tr><th>" +
           (info.kind == GroupKind::PerSize ? "Size"
            : copy                          ? "Figure"
                                            : "Test") +
           "</th>" +
           (copy ? "<th>MiB/s</th><th>Time (s)</th>"
                 : "<th>Time (s)</th><th>Ops/s</th><th>MPixel/s</th>") +
           standingHeads + "</tr></thead><tbody>\n" + rows +
           "</tbody></table></div></div></section>\n";
  }
  return out;
}

Standing standingAgainst(std::string label, const Result& self, std::vector<Result> others) {
  Standing standing;
  standing.label = std::move(label);
  standing.resultCount = others.size();
  std::vector<Side> sides;
  sides.push_back(Side{"others", std::move(others)});
  sides.push_back(Side{"this result", {self}});
  if (sides[0].results.empty()) sides.erase(sides.begin());
  standing.comparison = compare(std::move(sides));
  return standing;
}

std::string htmlStanding(const std::vector<Standing>& standings) {
  std::string out = "<section class=\"ksn-standing\"><h2>Against other results</h2>\n";
  for (const Standing& standing : standings) {
    const Comparison& c = standing.comparison;
    out += "<h3>" + htmlEscape(standing.label) + " <span class=\"ksn-unit\">" +
           std::to_string(standing.resultCount) + " result" +
           (standing.resultCount == 1 ? "" : "s") + "</span></h3>\n";
    if (standing.resultCount == 0 || c.sides.size() < 2) {
      out += "<p class=\"ksn-muted\">No other result to compare with.</p>\n";
      continue;
    }
    ChangeChart chart;
    chart.title = standing.label + ": this result against the median of the others";
    chart.series = {"this result / median of the others"};
    std::string rows;
    for (const GroupComparison& group : c.groups) {
      const GroupInfo& info = groupInfo(group.id);
      chart.categories.push_back(info.title);
      chart.ratios.push_back({group.geometricMeans[1]});
      chart.noise.push_back({false});
      rows += "<tr><th scope=\"row\">" + htmlEscape(info.title) + "</th>";
      if (group.geometricMeans[1]) {
        const double r = *group.geometricMeans[1];
        rows += cell(formatRatio(r), ratioClass(r, false)) +
                cell(formatChange(r), ratioClass(r, false));
      } else {
        rows += missingCell() + missingCell();
      }
      rows += cell(std::to_string(group.ratioCounts[1])) + "</tr>\n";
    }
    std::string foot = "<tfoot><tr><td>Overall</td>";
    if (c.overallMeans[1]) {
      foot += cell(formatRatio(*c.overallMeans[1])) + cell(formatChange(*c.overallMeans[1]));
    } else {
      foot += missingCell() + missingCell();
    }
    foot += cell(std::to_string(c.overallCounts[1])) + "</tr></tfoot>";
    out += "<div class=\"ksn-pair\"><div class=\"ksn-charts\">" + svgChangeChart(chart) +
           "</div><div class=\"ksn-numbers\"><table><caption>" + htmlEscape(standing.label) +
           "</caption><thead><tr><th>Group</th><th>Ratio</th><th>Change</th><th>Figures</th>"
           "</tr></thead><tbody>\n" +
           rows + "</tbody>" + foot + "</table></div></div>\n";
  }
  out +=
      "<p class=\"ksn-muted\">Ratio: the geometric mean, over the figures both have, of "
      "this result's figure divided by the median of the others'.</p></section>\n";
  return out;
}

std::string resultsListQuery(const ResultsList& list, const std::string& sort, bool descending) {
  std::string q = "?sort=" + urlEncode(sort) + "&order=" + (descending ? "desc" : "asc");
  const std::pair<const char*, const std::string*> filters[] = {{"card", &list.card},
                                                                {"processor", &list.processor},
                                                                {"os", &list.operatingSystem},
                                                                {"from", &list.dateFrom},
                                                                {"to", &list.dateTo}};
  for (const auto& [name, value] : filters) {
    if (!value->empty()) q += std::string("&") + name + "=" + urlEncode(*value);
  }
  return q;
}

std::string htmlResultsList(const ResultsList& list) {
  std::string out = "<section class=\"ksn-results\"><h2>Results</h2>\n";
  out += "<form class=\"ksn-filters\" method=\"get\" action=\"" + htmlEscape(list.action) + "\">" +
         selectOrInput("Graphics card", "card", list.card, list.cards) +
         selectOrInput("Processor", "processor", list.processor, list.processors) +
         selectOrInput("Operating system", "os", list.operatingSystem, list.operatingSystems) +
         "<label>From<input type=\"date\" name=\"from\" value=\"" + htmlEscape(list.dateFrom) +
         "\"></label><label>To<input type=\"date\" name=\"to\" value=\"" + htmlEscape(list.dateTo) +
         "\"></label><input type=\"hidden\" name=\"sort\" value=\"" + htmlEscape(list.sort) +
         "\"><input type=\"hidden\" name=\"order\" value=\"" + (list.descending ? "desc" : "asc") +
         "\"><button type=\"submit\">Filter</button></form>\n";

  const std::size_t total = std::max(list.total, list.entries.size());
  out +=
      "<p class=\"ksn-muted\">" + std::to_string(total) + " result" + (total == 1 ? "" : "s") +
      (total > list.entries.size() ? ", " + std::to_string(list.entries.size()) + " shown" : "") +
      ".</p>\n";
  out += "<form method=\"get\" action=\"" + htmlEscape(list.compareAction) +
         "\"><div class=\"ksn-numbers\"><table><thead><tr><th>Compare</th>";
  const std::pair<const char*, const char*> columns[] = {{"date", "Date"},
                                                         {"card", "Graphics card"},
                                                         {"processor", "Processor"},
                                                         {"os", "Operating system"}};
  for (const auto& [key, title] : columns) {
    const bool current = list.sort == key;
    const bool nextDescending = current ? !list.descending : std::string(key) == "date";
    out += "<th><a href=\"" +
           htmlEscape(list.action + resultsListQuery(list, key, nextDescending)) + "\">" + title +
           (current ? (list.descending ? " \u25bc" : " \u25b2") : "") + "</a></th>";
  }
  out += "<th>Display mode</th><th>Result</th></tr></thead><tbody>\n";
  for (const ResultListEntry& e : list.entries) {
    out += "<tr><td><input type=\"checkbox\" name=\"id\" value=\"" + htmlEscape(e.id) +
           "\" aria-label=\"Compare result " + htmlEscape(e.id) + "\"></td>" +
           cell(e.date, "text") + cell(e.card, "text") + cell(e.processor, "text") +
           cell(e.operatingSystem, "text") + cell(e.displayMode, "text") + "<td><a href=\"" +
           htmlEscape(e.url) + "\">" + htmlEscape(e.id) + "</a></td></tr>\n";
  }
  if (list.entries.empty()) {
    out += "<tr><td class=\"text missing\" colspan=\"7\">No result matches.</td></tr>\n";
  }
  out +=
      "</tbody></table></div><p><button type=\"submit\">Compare the ticked results</button></p>"
      "</form></section>\n";
  return out;
}

}  // namespace keelson::results
