// HTML for the comparison page that keelson-compare writes and for the results server's
// pages: fragments of server-rendered markup with inline SVG charts, each chart beside a
// table with its numbers, readable without script and on a narrow screen. A page is
// htmlDocument(title, fragments...): the fragments below carry no <html> or <head>, so a
// server can put them into its own layout as long as it includes htmlStyle().
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "results/compare.h"
#include "results/result.h"

namespace keelson::results {

// A whole self-contained page: inline CSS, no script, no external resource.
std::string htmlDocument(std::string_view title, std::string_view body);
// The style sheet the fragments are written for.
std::string htmlStyle();
std::string htmlEscape(std::string_view text);

// The compare page: the sides, then per group a chart of the absolute figures and one of
// the change against the first side, beside a table of medians, ranges and ratios; the
// geometric means per group and overall.
std::string htmlComparison(const Comparison& comparison);

// A single result page: the header and the system description, then each group as a
// table (time, Ops/s, rate as far as known) beside a chart.
std::string htmlResultHeader(const Result& result);
std::string htmlDescription(const Description& description);

// How one result stands against a set of others (the other results of the same card, of
// the same processor): per group the geometric mean of the ratios of this result's
// figures to the others' medians.
struct Standing {
  std::string label;  // "Other results of this graphics card"
  std::size_t resultCount = 0;
  Comparison comparison;  // side A: the others, side B: this result
  std::string column;     // a short heading for its column in the group tables ("Same card")
};
Standing standingAgainst(std::string label, const Result& self, std::vector<Result> others);
std::string htmlStanding(const std::vector<Standing>& standings);

// The groups; with standings, each table has a column per standing holding, per figure,
// this result's rate over the median of the standing's others (the same ratios that
// htmlStanding() takes the geometric means of).
std::string htmlGroups(const Result& result, const std::vector<Standing>& standings = {});
inline std::string htmlResult(const Result& result) {
  return htmlResultHeader(result) + htmlDescription(result.description) + htmlGroups(result);
}

// The results list: a filter form (card, processor, operating system, dates), column
// headers that sort, and a form that asks for the comparison of the ticked results.
struct ResultListEntry {
  std::string id;
  std::string url;  // the result page
  std::string date;
  std::string card;
  std::string processor;
  std::string operatingSystem;
  std::string displayMode;
};
struct ResultsList {
  std::vector<ResultListEntry> entries;
  std::string action;         // the list's own address, e.g. "/Benchmark/Keelson/Results"
  std::string compareAction;  // where the ticked IDs go as ?id=…&id=…
  // The filters in force (empty: any) and the choices offered for them.
  std::string card, processor, operatingSystem, dateFrom, dateTo;
  std::vector<std::string> cards, processors, operatingSystems;
  std::string sort = "date";  // "date", "card", "processor", "os"
  bool descending = true;
  std::size_t total = 0;  // matching results, when more than the entries shown
};
std::string htmlResultsList(const ResultsList& list);
// "?sort=…&order=…" followed by the filters in force, as the list's links carry them.
std::string resultsListQuery(const ResultsList& list, const std::string& sort, bool descending);

// Percent-encoding of a query value.
std::string urlEncode(std::string_view text);

}  // namespace keelson::results
