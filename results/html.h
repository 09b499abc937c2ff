// HTML for the comparison page that keelson-compare writes and for the results server's
// pages: fragments of server-rendered markup with inline SVG charts, each chart beside a
// table with its numbers, readable without script and on a narrow screen. A page is
// htmlDocument(title, fragments...): the fragments below carry no <html> or <head>, so a
// server can put them into its own layout as long as it includes htmlStyle().
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "results/compare.h"
#include "results/result.h"

namespace keelson::results {

// A whole self-contained page: inline CSS, no script, no external resource.
std::string htmlDocument(std::string_view title, std::string_view body);
// The same with the body in parts, one after the other.
std::string htmlDocument(std::string_view title, std::initializer_list<std::string_view> body);
// The style sheet the fragments are written for.
std::string htmlStyle();
std::string htmlEscape(std::string_view text);

// The compare page: the sides, then per group a chart of the absolute figures and one of
// the change against the first side, beside a table of medians, ranges and ratios; the
// geometric means per group and overall. A side with a summary in `sideSummaries` (by side,
// non-empty) is described by that one line instead of a line per result, as a side of many
// results is best read.
std::string htmlComparison(const Comparison& comparison,
                           const std::vector<std::string>& sideSummaries = {});

// A single result page: the header and the system description, then each group as a
// table (time, Ops/s, rate as far as known) beside a chart.
std::string htmlResultHeader(const Result& result);
std::string htmlDescription(const Description& description);

// Where a result falls among others: of `count` results with a figure to compare (per
// group: with a figure of that group), this one is faster than `faster` of them (the
// geometric mean of its ratios to each is above 1).
struct Percentile {
  std::size_t faster = 0;
  std::size_t count = 0;
};

// How one result stands against a set of others (the other results of the same card, of
// the same processor, at the same display mode): per group the geometric mean of the ratios
// of this result's figures to the others' medians, and the percentile among them.
struct Standing {
  std::string label;  // "12 other results of this card at 1920×1080×32 on X11"
  std::size_t resultCount = 0;
  Comparison comparison;  // side A: the others, side B: this result
  std::string column;     // a short heading for its column in the group tables ("Same card")
  std::vector<Percentile> groupPercentiles;  // per group of `comparison`
  Percentile overallPercentile;
  // Links shown with the standing (wider sets, the set itself): text and address.
  std::vector<std::pair<std::string, std::string>> links;
};
Standing standingAgainst(std::string label, const Result& self, std::vector<Result> others);
std::string htmlStanding(const std::vector<Standing>& standings);
// The comparison of this result with the median of the standing's set, figure by figure: the
// others as one side (their median and range), this result as the other, with where the
// result stands in the set; a sentence where the set is empty.
std::string htmlAgainstMedian(const Standing& standing);

// The groups; with standings, each table has a column per standing holding, per figure,
// this result's rate over the median of the standing's others (the same ratios that
// htmlStanding() takes the geometric means of).
std::string htmlGroups(const Result& result, const std::vector<Standing>& standings = {});

// The results list: a filter form (card, processor, operating system, dates), column
// headers that sort, and a form that asks for the comparison of the ticked results.
struct ResultListEntry {
  std::string id;
  std::string url;  // the result page
  std::string date;
  std::string card;
  std::string processor;
  std::string operatingSystem;
  std::string displayMode;        // "1920×1080×32"
  std::string display;            // "memory display", "X11"
  std::optional<double> overall;  // the geometric mean of its figures
};
struct ResultsList {
  std::vector<ResultListEntry> entries;
  std::string action;         // the list's own address, e.g. "/Benchmark/Keelson/Results"
  std::string compareAction;  // where the ticked IDs go as ?id=…&id=…
  // The filters in force (empty: any) and the choices offered for them.
  std::string card, processor, operatingSystem, dateFrom, dateTo, mode, display;
  std::vector<std::string> cards, processors, operatingSystems, modes, displays;
  std::string sort = "date";  // "date", "card", "processor", "os"
  bool descending = true;
  std::size_t total = 0;            // matching results, when more than the entries shown
  std::vector<std::string> ticked;  // IDs ticked before, kept ticked
  bool needMore = false;            // a comparison was asked for with fewer than two
  // The page's places in the list, as its links carry them (empty: none): the one it was asked
  // for (it starts after that place, or ends before it), and those of its first and last
  // entries, which its previous and next links go before and after.
  std::string after, before, firstPlace, lastPlace;
};
std::string htmlResultsList(const ResultsList& list);
// The entries as CSV: a header row, then one row per result; the overall figure exact.
std::string resultsListCsv(const ResultsList& list);
// "?sort=…&order=…" followed by the filters in force, as the list's links carry them.
std::string resultsListQuery(const ResultsList& list, const std::string& sort, bool descending);
// Below the list: the links to its other pages (first, previous, next, last, each keeping the
// filters and the order) when there are more than one, `page` (from 1) of `pageSize` entries
// each, and the link to this page as CSV. The next and previous links name the page's last
// (first) place as well as the page's number, where the list gave them, and the CSV link the
// place this page was asked for; the first and last pages go by number alone.
std::string htmlResultsListPages(const ResultsList& list, std::size_t page, std::size_t pageSize);

}  // namespace keelson::results
