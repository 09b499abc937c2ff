// The public pages under /Benchmark/Keelson/: a result (HTML, and JSON at Result/ID.json),
// the results list, comparisons of 2 or more results, and the downloads page. They are
// rendered on the server as HTML with inline SVG and need no script; they take no client key
// and show nothing private: no submitter, key or request header.
//
//   Result/ID           the result: its system, how it stands against the other results of
//                       its graphics card and of its processor in the same display mode,
//                       each group as table and chart (hidden results: 404)
//   Result/ID.json      the result's stored fields and its typed figures
//   Result/ID/Median/card, Result/ID/Median/processor
//                       the result against the median of its comparable set (the other
//                       results of its card or processor in its display mode), figure by
//                       figure (also .json, .csv)
//   Results             the results list: ?card= &processor= &os= &from=YYYY-MM-DD
//                       &to=YYYY-MM-DD &mode=WxHxD &display=memory|X11
//                       &sort=date|card|processor|os &order=asc|desc &page=N
//                       &after=PLACE|&before=PLACE (the next and previous links: the page
//                       right after or before that result's place in the list)
//   Results.csv         the same page of the list as CSV
//   Compare/ID,ID,...   2 to PageOptions::maxCompared results side by side (also .json, .csv)
//   /                   redirected to the results list
//   Compare?id=ID&id=.. the list's compare form: redirected to Compare/ID,ID,...
//   Downloads           what Keelson is, how to build it and upload to this server
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/http/exchange.h"
#include "server/storage/storage.h"

namespace keelson::server {

inline constexpr std::string_view kPagesPrefix = "/Benchmark/Keelson/";
inline constexpr std::string_view kResultPagePrefix = "/Benchmark/Keelson/Result/";
inline constexpr std::string_view kResultsListPath = "/Benchmark/Keelson/Results";
inline constexpr std::string_view kComparePath = "/Benchmark/Keelson/Compare";
inline constexpr std::string_view kDownloadsPath = "/Benchmark/Keelson/Downloads";

struct PageOptions {
  // A standing compares with the newest this many other results of the card (processor),
  // and says how many there are in all.
  std::size_t standingSample = 100;
  // ... and with no more others than have this many rate figures together, so that results of
  // many figures cannot make a page slow (a full run stores 56).
  std::size_t standingFigures = 10000;
  // What is read once and kept: the standings' others' figures, up to this many figures of
  // all results together (about 150 bytes each), and the results shown, up to this many of
  // their stored members together (about 300 bytes each with their figures).
  std::size_t keptFigures = 100000;
  std::size_t keptMembers = 100000;
  std::size_t listPageSize = 50;
  std::size_t maxCompared = 8;
  // Beyond this many cards (processors, systems) the list's filter is a text field, not a
  // choice.
  std::size_t maxChoices = 300;
};

// Whether a path is one of the pages' (under /Benchmark/Keelson/, or that folder itself).
bool isPagePath(std::string_view path);

struct PageCaches;
struct StoredResult;

class Pages final : public RequestHandler {
 public:
  explicit Pages(Storage& storage, PageOptions options = {});

  // Never throws: a failure is an HTML page with its status.
  ApiResponse handle(const ApiRequest& request) const override;

 private:
  ApiResponse route(const ApiRequest& request) const;
  // The stored results among `ids`, hidden or not, read once and then kept.
  std::map<std::int32_t, std::shared_ptr<const StoredResult>> storedResults(
      const std::vector<std::int32_t>& ids) const;
  ApiResponse resultPage(std::int32_t id) const;
  ApiResponse resultJson(std::int32_t id) const;
  ApiResponse medianPage(std::int32_t id, std::string_view set) const;
  ApiResponse resultsList(const std::string& query, bool csv) const;
  ResultSummary shownResult(std::int32_t id) const;
  ApiResponse comparePage(std::string_view ids) const;
  ApiResponse compareForm(const std::string& query) const;
  ApiResponse downloads(const std::string& host) const;

  Storage& storage_;
  PageOptions options_;
  std::shared_ptr<PageCaches> caches_;
};

}  // namespace keelson::server
