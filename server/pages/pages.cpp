/*
 * Answers the read-only pages: a result, its comparison with a set's median, the results list,
 * comparisons and downloads, some also as JSON or CSV. handle() calls route(), which picks the
 * page by address, and turns whatever is thrown below it into an error page. Pages of single
 * results first ask the database whether the result may be shown, then take its parsed content
 * from a cache. The figures of the other results in a standing have a cache of their own. Both
 * caches are shared by requests, so a page copies a result before changing it.
 */
#include "server/pages/pages.h"

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "results/compare.h"
#include "results/html.h"
#include "results/render.h"
#include "server/http/request_error.h"
#include "server/pages/query.h"
#include "server/pages/result_cache.h"
#include "server/storage/sql.h"
#include "server/storage/stored_results.h"
#include "server/text/text.h"
#include "text/text.h"

namespace keelson::server {

// The figures of a result of a standing's set, as the standing reads them: its rate fields.
struct KeptFigures {
  results::Result figures;     // no source, no description
  std::size_t rateFields = 0;  // the stored rate fields they were read from
};

// What is kept between requests. The limits count content, not entries: figures is weighed by the
// figures in a result, results by the members of its stored record.
struct PageCaches {
  PageCaches(std::size_t keptFigures, std::size_t keptMembers)
      : figures(keptFigures), results(keptMembers) {}
  ResultCache<KeptFigures> figures;
  ResultCache<StoredResult> results;
};

namespace {

using results::htmlEscape;
using text::percentEncode;

constexpr const char* kHtmlType = "text/html; charset=utf-8";
constexpr const char* kJsonType = "application/json";
constexpr const char* kCsvType = "text/csv; charset=utf-8";
// No script, no frame, no request anywhere: the pages are markup, inline style and SVG.
constexpr const char* kPagePolicy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:; form-action 'self'; "
    "base-uri 'none'; frame-ancestors 'none'";
// Results never change once stored; what a result page says about the others does.
constexpr const char* kStoredCache = "public, max-age=86400";
constexpr const char* kResultCache = "public, max-age=300";
constexpr const char* kListCache = "public, max-age=60";
constexpr const char* kStaticCache = "public, max-age=3600";
// A result that is missing now may be stored a moment later.
constexpr const char* kMissingCache = "no-cache";
// A failure may be over by the next request, so no copy of it is to be kept.
constexpr const char* kFailureCache = "no-store";

// Takes a ".json" ending off an address that has more before it: the page's data instead of
// the page.
bool stripJson(std::string_view& address) {
  constexpr std::string_view kJson = ".json";
  // The length is tested first because the subtraction would wrap below zero. "12.json" becomes
  // "12"; ".json" alone is left as it is.
  if (address.size() <= kJson.size() || address.substr(address.size() - kJson.size()) != kJson) {
    return false;
  }
  address.remove_suffix(kJson.size());
  return true;
}

// Takes `suffix` off an address that has more before it.
bool stripSuffix(std::string_view& address, std::string_view suffix) {
  if (address.size() <= suffix.size() || address.substr(address.size() - suffix.size()) != suffix) {
    return false;
  }
  address.remove_suffix(suffix.size());
  return true;
}

// Leaves the page being built by an exception, which Pages::handle() turns into the 404 page. As
// it does not return, callers may use an optional right after testing it.
[[noreturn]] void notFound(const std::string& reason) {
  throw RequestError(404, reason);
}

std::string resultPath(std::int32_t id) {
  return std::string(kResultPagePrefix) + std::to_string(id);
}

std::string navigation() {
  return "<nav class=\"ksn-muted\"><a href=\"" + std::string(kResultsListPath) +
         "\">Results</a> \u00b7 <a href=\"" + std::string(kDownloadsPath) +
         "\">Downloads</a></nav>\n";
}

// The CSV answers are built without htmlPage() and jsonResponse(), so they have to call this
// themselves.
void addCommonHeaders(ApiResponse& response, const char* cache) {
  response.headers.emplace_back("Content-Security-Policy", kPagePolicy);
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  response.headers.emplace_back("Referrer-Policy", "same-origin");
  response.headers.emplace_back("Cache-Control", cache);
}

// The body is markup: callers escape any text they put into it. The title is handed on as plain
// text.
ApiResponse htmlPage(int status, const std::string& title, const std::string& body,
                     const char* cache) {
  ApiResponse response;
  response.status = status;
  response.contentType = kHtmlType;
  response.body = results::htmlDocument(title, {navigation(), body});
  addCommonHeaders(response, cache);
  return response;
}

ApiResponse jsonResponse(std::string body, const char* cache) {
  ApiResponse response;
  response.contentType = kJsonType;
  response.body = std::move(body);
  addCommonHeaders(response, cache);
  return response;
}

const char* statusTitle(int status) {
  switch (status) {
    case 400:
      return "Bad request";
    case 404:
      return "Not found";
    case 405:
      return "Method not allowed";
    case 503:
      return "Busy";
    default:
      return "Server error";
  }
}

// The message may quote the address or the query, so it is escaped here and callers pass it raw. A
// refusal of the request itself may be kept but must be checked again before use; a failure of the
// server is not stored at all.
ApiResponse errorPage(int status, const std::string& message) {
  const std::string title = statusTitle(status);
  return htmlPage(status, title,
                  "<h1>" + htmlEscape(title) + "</h1>\n<p>" + htmlEscape(message) +
                      "</p>\n<p><a href=\"" + std::string(kResultsListPath) +
                      "\">All results</a></p>\n",
                  status == 404 || status == 400 ? kMissingCache : kFailureCache);
}

// "2024-05-01T12:34:56.789Z" as "2024-05-01 12:34".
std::string shownTime(const std::string& stamp) {
  // The test keeps both cuts below within the text; a stamp of another form is shown unchanged.
  if (stamp.size() < 16 || stamp[10] != 'T') return stamp;
  return stamp.substr(0, 10) + " " + stamp.substr(11, 5);
}

// IDs separated by commas: "12,15,20".
std::vector<std::int32_t> parseIdList(std::string_view text) {
  std::vector<std::int32_t> ids;
  while (true) {
    // For "12,15" the comma is at 2: 12 is read, three characters go, and "15" is left. With no
    // comma, the cut takes all the rest, and the loop ends after it.
    const std::size_t comma = text.find(',');
    const auto id = parseRecordId(text.substr(0, comma));
    if (!id) {
      // Quotes at most 40 characters, so that a long address does not fill the page. Without a
      // comma the position is the highest value, and 40 is the smaller.
      notFound("\"" + printable(text.substr(0, std::min<std::size_t>(comma, 40))) +
               "\" is not a result number.");
    }
    ids.push_back(*id);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return ids;
}

// The caller picks the separator for the place: "12,15" in an address, "12, 15" in a heading,
// "12-15" in a file name.
std::string idsText(const std::vector<std::int32_t>& ids, const char* separator) {
  std::string text;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) text += separator;
    text += std::to_string(ids[i]);
  }
  return text;
}

// For example, a rate of 150 against a median of 100 shows as 1.5.
std::string ratioNote() {
  return "<p class=\"ksn-muted\">In the tables below, <em>Same card</em> and <em>Same "
         "processor</em> are this result's rate divided by the median rate of those other "
         "results: above 1 is faster than they are.</p>\n";
}

// Fits a JSON document into an outer one, one level deeper: a line indented by two spaces comes
// out with four. The first line gets nothing, because it follows its name on the same line, and
// line breaks at the end are dropped so that the outer text can go on directly.
std::string indented(const std::string& json) {
  std::string out;
  for (std::size_t i = 0; i < json.size(); ++i) {
    out += json[i];
    // A line break inside the text is never raw: strings have it escaped.
    if (json[i] == '\n' && i + 1 < json.size()) out += "  ";
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// "1920×1080×32"; empty when the result does not say.
std::string modeName(const results::DisplayMode& mode) {
  if (mode.width <= 0 || mode.height <= 0 || mode.depth <= 0) return {};
  return std::to_string(mode.width) + "\u00d7" + std::to_string(mode.height) + "\u00d7" +
         std::to_string(mode.depth);
}

std::string displayName(const std::string& display) {
  return display == "memory" ? "memory display" : display;
}

// An ID of 0 stands for a reference the result does not have.
std::string jsonId(std::int32_t id) {
  return id != 0 ? std::to_string(id) : "null";
}

// A comparable set of a result: the other results of its graphics card (processor) in its
// display mode.
struct ComparableSet {
  ResultLink link;
  const char* what;    // "this graphics card"
  const char* column;  // its column in the group tables
  const char* filter;  // the list's filter
  const char* path;    // the set's part of the address of its median page
};
// The order here is the order of the standings on a result page. medianPage() points into this
// array and tells the sets apart by address.
constexpr ComparableSet kSets[] = {
    {ResultLink::GraphicsCard, "this graphics card", "Same card", "card", "card"},
    {ResultLink::Processor, "this processor", "Same processor", "processor", "processor"},
};

// The stored ID of the card or processor whose other results make up the set.
std::int32_t setTarget(const StoredResult& stored, const ComparableSet& set) {
  return set.link == ResultLink::GraphicsCard ? stored.links.graphicsCard : stored.links.processor;
}

// The name goes with the ID from setTarget(); the list filters by name, so an empty one means that
// no link to the list can be made.
const std::string& setName(const StoredResult& stored, const ComparableSet& set) {
  return set.link == ResultLink::GraphicsCard ? stored.cardName : stored.processorName;
}

// The middle part must agree with the "/Median/" that route() looks for.
std::string medianPath(std::int32_t id, const ComparableSet& set) {
  return resultPath(id) + "/Median/" + set.path;
}

// How the result stands against one of its comparable sets (the newest
// PageOptions::standingSample others of it), with the links to the set in the list, to the
// wider set in any mode and to the comparison with the set's median.
// The figures of the newest results of a set (`ids`, highest first) that a standing compares
// with: no more of them than have `maxFigures` rate figures together (whole results only;
// results of many figures give fewer), as Storage::sharedResults() chooses them, each parsed
// once and then kept in `cache`.
std::vector<std::pair<std::int32_t, std::shared_ptr<const KeptFigures>>> setFigures(
    Storage& storage, ResultCache<KeptFigures>& cache, const std::vector<std::int32_t>& ids,
    std::size_t maxFigures) {
  // Results not kept yet are read this many at a time, the next ones in the order taken.
  constexpr std::size_t kReadTogether = 16;
  // Holds what this call has read, so that the entries stay at hand even if the cache has already
  // let them go.
  std::map<std::int32_t, std::shared_ptr<const KeptFigures>> read;
  const auto known = [&](std::int32_t id) {
    if (const auto found = read.find(id); found != read.end()) return found->second;
    return cache.find(id);
  };
  std::vector<std::pair<std::int32_t, std::shared_ptr<const KeptFigures>>> chosen;
  std::size_t total = 0;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    std::shared_ptr<const KeptFigures> entry = known(ids[i]);
    if (entry == nullptr) {
      std::vector<std::int32_t> missing;
      // Looks ahead from the current ID for up to 16 results not kept yet. With 40 IDs and an
      // empty cache, the reads cover the first 16, the next 16 and the last 8, and a read is never
      // made if the limit ends the loop before it.
      for (std::size_t j = i; j < ids.size() && missing.size() < kReadTogether; ++j) {
        // The current ID is taken without a second look: another request may have cached it in the
        // meantime, and then it would be absent from read, where it is fetched below.
        if (j == i || known(ids[j]) == nullptr) missing.push_back(ids[j]);
      }
      std::map<std::int32_t, std::vector<std::pair<std::string, std::string>>> fields;
      for (auto& [id, rates] : storage.rateFields(missing)) fields[id] = std::move(rates);
      // Goes by the IDs asked for, not by those answered: one without rate fields gets an entry
      // with a count of 0, and the loop below passes over it.
      for (const std::int32_t id : missing) {
        auto made = std::make_shared<KeptFigures>();
        made->figures = figuresFromFields({}, {}, fields[id]);
        made->rateFields = fields[id].size();
        // The entry's weight in the cache: its parsed figures over all groups.
        std::size_t figures = 0;
        for (const results::GroupResult& group : made->figures.groups) {
          figures += group.figures.size();
        }
        read[id] = cache.add(id, std::move(made), figures);
      }
      entry = read[ids[i]];
    }
    // A result without a rate figure has nothing to compare.
    if (entry->rateFields == 0) continue;
    // Stops rather than skipping ahead, so that no older, smaller result is taken in place of a
    // newer one. With a limit of 1000 and results of 400, 500, 200 and 50, the first two are
    // taken; the third would make 1100, and the fourth is not tried.
    if (total + entry->rateFields > maxFigures) break;
    total += entry->rateFields;
    chosen.emplace_back(ids[i], std::move(entry));
  }
  return chosen;
}

// Sets the result against the newest others of one set in the same display mode. Their IDs come
// from the database on each call, their figures through setFigures(). Besides the comparison, the
// standing gets a label that states how many results it rests on, and links to the set in the
// list, to the wider set and to the median page.
results::Standing standingIn(Storage& storage, ResultCache<KeptFigures>& cache,
                             const PageOptions& options, std::int32_t id,
                             const ResultSummary& summary, const StoredResult& stored,
                             const ComparableSet& set) {
  const results::DisplayMode mode = results::displayModeOf(stored.result.description);
  const std::string modeText = results::displayModeText(mode);
  const SharedIds shared = storage.sharedIds(set.link, setTarget(stored, set), id,
                                             options.standingSample, summary.displayMode);
  // The others share this result's display mode: the set is made of that.
  results::Description alike;
  // Only the mode and the display are filled in, as the kept figures have no description of their
  // own; the rest stays at its defaults.
  alike.displayMode = stored.result.description.displayMode;
  alike.display = stored.result.description.display;
  std::vector<results::Result> others;
  for (const auto& [otherId, entry] :
       setFigures(storage, cache, shared.ids, options.standingFigures)) {
    // A copy, because the kept entry is shared with other requests and the source and description
    // are set on it here.
    results::Result& other = others.emplace_back(entry->figures);
    other.source = "Result " + std::to_string(otherId);
    other.description = alike;
  }
  // The standing names its set: "2 other results of this graphics card at 640×480×32 on the
  // memory display".
  std::string label = std::to_string(shared.total) + " other result" +
                      (shared.total == 1 ? "" : "s") + " of " + set.what + " at " + modeText;
  // The total counts the whole set, others only what was compared. Fewer are compared when the
  // sample size or the figure limit cuts the set short, or when a result has no rates: 140 in all
  // with 100 compared adds "(the newest 100 of them)".
  if (shared.total > static_cast<std::int64_t>(others.size())) {
    label += " (the newest " + std::to_string(others.size()) + " of them)";
  }
  results::Standing standing = results::standingAgainst(label, stored.result, std::move(others));
  standing.column = set.column;
  const std::string& name = setName(stored, set);
  if (!name.empty()) {
    // The list's filters that give this result's mode and display.
    const std::size_t space = summary.displayMode.find(' ');
    const std::string modeQuery =
        "&mode=" + percentEncode(summary.displayMode.substr(0, space)) + "&display=" +
        percentEncode(space == std::string::npos ? std::string()
                                                 : summary.displayMode.substr(space + 1));
    const std::string list =
        std::string(kResultsListPath) + "?" + set.filter + "=" + percentEncode(name);
    standing.links.emplace_back("This set in the results list", list + modeQuery);
    // Only the total is used here; the empty display mode asks for the set in any mode.
    const std::int64_t wider =
        storage.sharedResults(set.link, setTarget(stored, set), id, 0, 0, std::string()).total;
    standing.links.emplace_back(
        "All " + std::to_string(wider) + " other results of " + set.what + ", in any mode", list);
  }
  // With nothing to compare there is no median, so no link to its page.
  if (standing.resultCount > 0) {
    standing.links.emplace_back("Compare with the median of this set", medianPath(id, set));
  }
  return standing;
}

}  // namespace

// The bare address, the prefix, and the prefix without its last character are pages too; route()
// sends all three on to the results list.
bool isPagePath(std::string_view path) {
  return path == "/" || path.substr(0, kPagesPrefix.size()) == kPagesPrefix ||
         path == kPagesPrefix.substr(0, kPagesPrefix.size() - 1);
}

// Copies of a Pages share one pair of caches through the pointer. The storage is held by reference
// and must outlive them all.
Pages::Pages(Storage& storage, PageOptions options)
    : storage_(storage),
      options_(options),
      caches_(std::make_shared<PageCaches>(options.keptFigures, options.keptMembers)) {}

// Takes what it can from the cache and loads the rest in one call. An ID that cannot be loaded is
// simply absent from the map, so callers must look. Nothing here tests whether a result is hidden,
// and a kept one may have been hidden since, so callers go through shownResult() first.
std::map<std::int32_t, std::shared_ptr<const StoredResult>> Pages::storedResults(
    const std::vector<std::int32_t>& ids) const {
  std::map<std::int32_t, std::shared_ptr<const StoredResult>> found;
  std::vector<std::int32_t> missing;
  for (const std::int32_t id : ids) {
    if (auto kept = caches_->results.find(id)) {
      found.emplace(id, std::move(kept));
    } else {
      missing.push_back(id);
    }
  }
  if (missing.empty()) return found;
  for (auto& [id, stored] : loadResults(storage_, missing)) {
    // Counted before the move in the next statement, which empties the stored result.
    const std::size_t weight = stored.record.members.size();
    found[id] =
        caches_->results.add(id, std::make_shared<const StoredResult>(std::move(stored)), weight);
  }
  return found;
}

// No exception derived from std::exception leaves here. The order of the handlers matters: the
// general one, placed first, would also catch a RequestError and lose its status.
ApiResponse Pages::handle(const ApiRequest& request) const {
  try {
    return route(request);
  } catch (const RequestError& error) {
    return errorPage(error.status(), error.what());
  } catch (const SqlError& error) {
    // A busy database is a passing state, so the client gets a 503 and is told to try again after
    // a second; any other database error is a 500. The database's own message goes only to the
    // log.
    const bool busy = error.kind() == SqlErrorKind::Busy;
    ApiResponse response =
        errorPage(busy ? 503 : 500, busy ? "The database is busy; try again in a moment."
                                         : "The results could not be read.");
    if (busy) response.headers.emplace_back("Retry-After", "1");
    response.logNote = error.what();
    return response;
  } catch (const std::exception& error) {
    ApiResponse response = errorPage(500, "Something went wrong on the server.");
    response.logNote = error.what();
    return response;
  }
}

// Chooses the page from the method and the path. Each address that matches nothing ends in
// notFound(), so there is no return at the end.
ApiResponse Pages::route(const ApiRequest& request) const {
  if (!isRead(request.method)) {
    ApiResponse response = errorPage(405, "The pages are only read (GET or HEAD).");
    response.headers.emplace_back("Allow", "GET, HEAD");
    return response;
  }
  const std::string_view path = request.path;
  // A path no longer than the prefix has nothing after it; the test also keeps the cut within the
  // text.
  const std::string_view tail =
      path.size() > kPagesPrefix.size() ? path.substr(kPagesPrefix.size()) : std::string_view();
  if (tail.empty()) {
    // The error page serves only as a body with a link, for clients that do not follow the
    // redirect. It keeps the 404's cache rule, so the redirect is checked again before it is
    // reused.
    ApiResponse response = errorPage(404, "The results are in the results list.");
    response.status = 302;
    response.headers.emplace_back("Location", std::string(kResultsListPath));
    return response;
  }
  constexpr std::string_view kResult = "Result/";
  constexpr std::string_view kCompare = "Compare/";
  if (tail.substr(0, kResult.size()) == kResult) {
    std::string_view rest = tail.substr(kResult.size());
    constexpr std::string_view kMedian = "/Median/";
    // Looked for before the ".json" ending is taken off: in "12/Median/card.json" the ending
    // belongs to the median page, which strips it itself.
    if (const std::size_t at = rest.find(kMedian); at != std::string_view::npos) {
      const auto id = parseRecordId(rest.substr(0, at));
      if (!id)
        notFound("There is no result \"" + printable(rest.substr(0, at).substr(0, 40)) + "\".");
      return medianPage(*id, rest.substr(at + kMedian.size()));
    }
    const bool json = stripJson(rest);
    const auto id = parseRecordId(rest);
    if (!id) notFound("There is no result \"" + printable(rest.substr(0, 40)) + "\".");
    return json ? resultJson(*id) : resultPage(*id);
  }
  if (path == kResultsListPath) return resultsList(request.query, false);
  if (path == std::string(kResultsListPath) + ".csv") return resultsList(request.query, true);
  if (path == kComparePath) return compareForm(request.query);
  // With the slash, the IDs are in the address; without it, the line above has already taken the
  // path as the form's target.
  if (tail.substr(0, kCompare.size()) == kCompare) return comparePage(tail.substr(kCompare.size()));
  if (path == kDownloadsPath) return downloads(request.host);
  notFound("There is no page at this address.");
}

// A result that is stored and not hidden; a 404 otherwise.
ResultSummary Pages::shownResult(std::int32_t id) const {
  // Asked of the database on each request, not of a cache, so that hiding a result takes effect
  // here at once.
  std::optional<ResultSummary> summary = storage_.resultSummary(id);
  // A hidden result gets the same words as one that does not exist, so the answer does not give it
  // away.
  if (!summary || summary->hidden) notFound("There is no result " + std::to_string(id) + ".");
  return *summary;
}

// Builds the page from the stored result and one standing for each of the two sets. The standings
// are needed twice: for their own section and for the comparison columns in the group tables.
ApiResponse Pages::resultPage(std::int32_t id) const {
  const ResultSummary summary = shownResult(id);
  const auto loaded = storedResults({id});
  // The summary and the content are read separately, so the content can be missing even though the
  // summary was there.
  if (loaded.empty()) notFound("There is no result " + std::to_string(id) + ".");
  const StoredResult& stored = *loaded.begin()->second;
  const results::DisplayMode mode = results::displayModeOf(stored.result.description);
  const std::string modeText = results::displayModeText(mode);
  // The list's filters that give this result's mode and display.
  const std::string modeWord = summary.displayMode.substr(0, summary.displayMode.find(' '));
  const std::string displayWord =
      summary.displayMode.find(' ') == std::string::npos
          ? std::string()
          : summary.displayMode.substr(summary.displayMode.find(' ') + 1);
  const std::string modeQuery =
      "&mode=" + percentEncode(modeWord) + "&display=" + percentEncode(displayWord);

  std::vector<results::Standing> standings;
  for (const ComparableSet& set : kSets) {
    standings.push_back(standingIn(storage_, caches_->figures, options_, id, summary, stored, set));
  }

  // Copied because the loaded result is shared with other requests and its source line is replaced
  // here.
  results::Result shown = stored.result;
  shown.source = "Result " + std::to_string(id) + " \u00b7 stored " +
                 shownTime(stored.record.createdAt) + " UTC";
  std::string body = results::htmlResultHeader(shown);
  body += "<p><a href=\"" + resultPath(id) + ".json\">This result as JSON</a>";
  // Without a mode there is nothing to filter the list by, so the link is left out.
  if (!modeWord.empty()) {
    body += " \u00b7 <a href=\"" +
            htmlEscape(std::string(kResultsListPath) + "?sort=date&order=desc" + modeQuery) +
            "\">All results at " + htmlEscape(modeText) + "</a>";
  }
  body += "</p>\n";
  // Parts of the stored record that could not be used are named on the page instead of being
  // dropped silently.
  for (const std::string& problem : stored.problems) {
    body += "<p class=\"ksn-muted\">Not shown: " + htmlEscape(problem) + "</p>\n";
  }
  // Where the result stands first, then its figures, then the machine in full.
  body += results::htmlStanding(standings) + ratioNote() + results::htmlGroups(shown, standings) +
          results::htmlDescription(shown.description);
  const std::string card = shown.description.card.empty() ? "" : ": " + shown.description.card;
  return htmlPage(200, "Keelson result " + std::to_string(id) + card, body, kResultCache);
}

// One address serves three forms: "card" is the page, "card.json" and "card.csv" the same
// comparison as data.
ApiResponse Pages::medianPage(std::int32_t id, std::string_view address) const {
  const bool json = stripJson(address);
  // At most one ending is taken off, so "card.csv.json" leaves "card.csv", which matches no set
  // and gets the 404 below.
  const bool csv = !json && stripSuffix(address, ".csv");
  const ComparableSet* set = nullptr;
  for (const ComparableSet& candidate : kSets) {
    if (address == candidate.path) set = &candidate;
  }
  if (set == nullptr) {
    notFound(
        "A result is compared with the median of its card's set (Median/card) or of its "
        "processor's (Median/processor).");
  }
  const ResultSummary summary = shownResult(id);
  const auto loaded = storedResults({id});
  if (loaded.empty()) notFound("There is no result " + std::to_string(id) + ".");
  // A copy of the shared entry, since its source line is set next.
  StoredResult stored = *loaded.begin()->second;
  stored.result.source = "Result " + std::to_string(id) + " \u00b7 stored " +
                         shownTime(stored.record.createdAt) + " UTC";
  const results::Standing standing =
      standingIn(storage_, caches_->figures, options_, id, summary, stored, *set);
  const std::string name = "keelson-result-" + std::to_string(id) + "-median-" + set->path;
  if (json) return jsonResponse(results::renderJson(standing.comparison), kResultCache);
  if (csv) {
    ApiResponse response;
    response.contentType = kCsvType;
    response.body = results::renderCsv(standing.comparison);
    addCommonHeaders(response, kResultCache);
    response.headers.emplace_back("Content-Disposition",
                                  "attachment; filename=\"" + name + ".csv\"");
    return response;
  }
  const std::string self = "Result " + std::to_string(id);
  std::string body = "<h1>" + self + " against the median of its set</h1>\n<p><a href=\"" +
                     resultPath(id) + "\">" + self + "</a>";
  for (const auto& [text, target] : standing.links) {
    // The standing also carries a link to this very page, which is of no use here.
    if (target == medianPath(id, *set)) continue;
    body += " \u00b7 <a href=\"" + htmlEscape(target) + "\">" + htmlEscape(text) + "</a>";
  }
  for (const ComparableSet& other : kSets) {
    // Compares addresses, which works because set points into kSets.
    if (&other == set) continue;
    body += " \u00b7 <a href=\"" + medianPath(id, other) + "\">Against the set of " + other.what +
            "</a>";
  }
  if (standing.resultCount > 0) {
    body += " \u00b7 <a href=\"" + medianPath(id, *set) + ".json\">as JSON</a> \u00b7 <a href=\"" +
            medianPath(id, *set) + ".csv\">as CSV</a>";
  }
  body += "</p>\n" + results::htmlAgainstMedian(standing);
  return htmlPage(200, "Keelson result " + std::to_string(id) + " against the median of its set",
                  body, kResultCache);
}

// Writes the stored fields as they are, the references as IDs, and then the parsed result, so a
// reader can check one against the other.
ApiResponse Pages::resultJson(std::int32_t id) const {
  // Called only for its 404; the summary itself is not used.
  shownResult(id);
  const auto loaded = storedResults({id});
  if (loaded.empty()) notFound("There is no result " + std::to_string(id) + ".");
  const StoredResult& stored = *loaded.begin()->second;
  using results::jsonString;
  std::string out =
      "{\n  \"id\": " + std::to_string(id) + ",\n  \"page\": " + jsonString(resultPath(id)) +
      ",\n  \"stored\": " + jsonString(stored.record.createdAt) +
      ",\n  \"references\": {\"processor\": " + jsonId(stored.links.processor) +
      ", \"motherboard\": " + jsonId(stored.links.motherboard) +
      ", \"operatingSystem\": " + jsonId(stored.links.operatingSystem) +
      ", \"graphicsCard\": " + jsonId(stored.links.graphicsCard) + "},\n  \"fields\": [";
  for (std::size_t i = 0; i < stored.fields.size(); ++i) {
    out += std::string(i ? "," : "") + "\n    {\"name\": " + jsonString(stored.fields[i].first) +
           ", \"value\": " + jsonString(stored.fields[i].second) + "}";
  }
  out += "\n  ],\n  \"result\": " + indented(results::renderResultJson(stored.result)) + "\n}\n";
  // Kept much longer than the result's page (a day against five minutes), because nothing in it
  // depends on other results.
  return jsonResponse(std::move(out), kStoredCache);
}

// Turns the query into a filter, an order and a place, reads one page of rows, and shows it as a
// page or as CSV. The list object carries the filters back into the form along with the rows.
ApiResponse Pages::resultsList(const std::string& query, bool csv) const {
  const ListQuery asked = parseListQuery(query);
  results::ResultsList list = asked.list;
  list.action = std::string(kResultsListPath);
  list.compareAction = std::string(kComparePath);
  const std::size_t page = asked.page;

  ResultListQuery request;
  // The values offered for a filter, unless there are too many for a list; the filter is by
  // the stored value.
  const auto offer = [&](ListChoice choice, std::vector<std::string>& offered) {
    // One more than the limit is asked for, which is enough to tell a full list from one that is
    // too long: with a limit of 200, 201 values mean that none are offered.
    std::vector<std::string> values = storage_.listChoices(choice, options_.maxChoices + 1);
    if (values.size() <= options_.maxChoices) offered = std::move(values);
  };
  // An empty field in the form means no filter, not a search for an empty name.
  const auto wanted = [](const std::string& value) {
    return value.empty() ? std::nullopt : std::optional<std::string>(value);
  };
  offer(ListChoice::Card, list.cards);
  offer(ListChoice::Processor, list.processors);
  offer(ListChoice::System, list.operatingSystems);
  offer(ListChoice::Mode, list.modes);
  offer(ListChoice::Display, list.displays);
  request.filter.cardName = wanted(list.card);
  request.filter.processorName = wanted(list.processor);
  request.filter.systemName = wanted(list.operatingSystem);
  request.filter.mode = list.mode;
  request.filter.display = list.display;
  if (!list.dateFrom.empty()) request.filter.from = list.dateFrom;
  // The last day is meant to count in full, so the bound is the day after it: up to 2024-05-01
  // becomes 2024-05-02.
  if (!list.dateTo.empty()) request.filter.to = dayAfter(list.dateTo);
  // Sorting by date leaves orderBy unset. Any word other than date, card and processor sorts by
  // operating system.
  if (list.sort != "date") {
    request.orderBy = list.sort == "card"        ? ResultLink::GraphicsCard
                      : list.sort == "processor" ? ResultLink::Processor
                                                 : ResultLink::OperatingSystem;
  }
  request.descending = list.descending;
  request.limit = options_.listPageSize;
  // Pages count from 1: with 50 rows a page, page 1 starts at 0 and page 3 at 100. A page of 0
  // would wrap to a huge number, so the parsed query must not give one.
  request.offset = (page - 1) * options_.listPageSize;
  // The next and previous links carry the place they go on from: such a page is read from that
  // place through the index, however deep into the list it is, where an offset would step over
  // every row before it.
  request.after = asked.after;
  request.before = asked.before;

  const ResultListPage found = storage_.listResults(request);
  // The places of the first and last rows go into the links to the previous and next pages, and
  // come back as before and after.
  if (found.first) list.firstPlace = listKeyText(*found.first).value_or("");
  if (found.last) list.lastPlace = listKeyText(*found.last).value_or("");
  std::vector<std::int32_t> ids;
  for (const ResultSummary& row : found.rows) ids.push_back(row.id);
  const std::map<std::int32_t, StoredResult> loaded = loadResults(storage_, ids, false);
  // Follows the rows, not the loaded map, which is ordered by ID and would lose the order asked
  // for. A row whose content could not be loaded is left out.
  for (const ResultSummary& row : found.rows) {
    const auto entry = loaded.find(row.id);
    if (entry == loaded.end()) continue;
    const StoredResult& stored = entry->second;
    const results::DisplayMode mode = results::displayModeOf(stored.result.description);
    list.entries.push_back({std::to_string(row.id), resultPath(row.id), shownTime(row.createdAt),
                            stored.cardName, stored.processorName, stored.operatingSystemName,
                            modeName(mode), displayName(mode.display), row.overall});
  }
  // The count of everything that matches the filter, not of the rows on this page.
  list.total = static_cast<std::size_t>(found.total);
  if (csv) {
    ApiResponse response;
    response.contentType = kCsvType;
    response.body = results::resultsListCsv(list);
    addCommonHeaders(response, kListCache);
    response.headers.emplace_back("Content-Disposition",
                                  "attachment; filename=\"keelson-results.csv\"");
    return response;
  }

  return htmlPage(200, "Keelson results",
                  "<h1>Keelson results</h1>\n" + results::htmlResultsList(list) +
                      results::htmlResultsListPages(list, page, options_.listPageSize),
                  kListCache);
}

// Takes the ticks of the list's form and redirects to an address that names the comparison, so
// that it can be kept and shared. Fields other than id are ignored.
ApiResponse Pages::compareForm(const std::string& query) const {
  std::vector<std::int32_t> ids;
  for (const auto& [name, value] : parseQuery(query)) {
    if (name != "id") continue;
    const auto id = parseRecordId(value);
    if (!id) badRequest("\"" + value + "\" is not a result number.");
    // A repeated ID is dropped and the order of first mention kept: 12, 15, 12 becomes 12, 15.
    if (std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(*id);
  }
  if (ids.size() < 2) {
    // Back to the list with the ticks kept and a word on why.
    std::string target = std::string(kResultsListPath) + "?compare=few";
    // A single tick on 12 leads back to "?compare=few&id=12".
    for (std::int32_t id : ids) target += "&id=" + std::to_string(id);
    ApiResponse response = htmlPage(303, "Comparison",
                                    "<p>Tick two results or more to compare them: <a href=\"" +
                                        htmlEscape(target) + "\">the results list</a></p>\n",
                                    kMissingCache);
    response.headers.emplace_back("Location", target);
    return response;
  }
  if (ids.size() > options_.maxCompared) {
    badRequest("Tick 2 to " + std::to_string(options_.maxCompared) +
               " results in the list to compare them.");
  }
  // Written in the form that parseIdList() reads in comparePage().
  const std::string target = std::string(kComparePath) + "/" + idsText(ids, ",");
  ApiResponse response =
      htmlPage(303, "Comparison",
               "<p><a href=\"" + htmlEscape(target) + "\">The comparison</a></p>\n", kMissingCache);
  response.headers.emplace_back("Location", target);
  return response;
}

// Compares the results named in the address, each as a side of its own. The first is "side 0" to
// sideLabel(), and the order of the address is kept throughout.
ApiResponse Pages::comparePage(std::string_view text) const {
  const bool json = stripJson(text);
  const bool csv = !json && stripSuffix(text, ".csv");
  const std::vector<std::int32_t> ids = parseIdList(text);
  // The same limits as in compareForm(), tested again because an address can be typed or followed
  // without the form.
  if (ids.size() < 2 || ids.size() > options_.maxCompared) {
    notFound("A comparison takes 2 to " + std::to_string(options_.maxCompared) + " results.");
  }
  // A set holds each ID once, so it is smaller than the list when one repeats: 12,15,12 gives 2
  // against 3. The form drops a repeat, but an address with one is refused.
  if (std::set<std::int32_t>(ids.begin(), ids.end()).size() != ids.size()) {
    notFound("A comparison names each result once.");
  }
  // Every ID is checked before any content is loaded, so a single hidden or missing result refuses
  // the whole comparison.
  for (std::int32_t id : ids) shownResult(id);
  const auto loaded = storedResults(ids);
  std::vector<results::Side> sides;
  // Goes by ids, because the loaded map is ordered by ID and the sides must follow the address.
  for (std::int32_t id : ids) {
    const auto found = loaded.find(id);
    if (found == loaded.end()) notFound("There is no result " + std::to_string(id) + ".");
    sides.push_back({results::sideLabel(sides.size()), {found->second->result}});
  }
  const results::Comparison comparison = results::compare(std::move(sides));
  if (json) return jsonResponse(results::renderJson(comparison), kStoredCache);
  if (csv) {
    ApiResponse response;
    response.contentType = kCsvType;
    response.body = results::renderCsv(comparison);
    addCommonHeaders(response, kStoredCache);
    response.headers.emplace_back(
        "Content-Disposition",
        "attachment; filename=\"keelson-comparison-" + idsText(ids, "-") + ".csv\"");
    return response;
  }

  std::string body = "<h1>Comparison of results " + idsText(ids, ", ") + "</h1>\n<p>";
  for (std::size_t s = 0; s < ids.size(); ++s) {
    // Pairs side s with ids[s], so it relies on compare() keeping the sides in the order given.
    body += std::string(s > 0 ? " \u00b7 " : "") + htmlEscape(comparison.sides[s].label) +
            ": <a href=\"" + resultPath(ids[s]) + "\">Result " + std::to_string(ids[s]) + "</a>";
  }
  body += " \u00b7 <a href=\"" + std::string(kComparePath) + "/" + idsText(ids, ",") +
          ".json\">as JSON</a> \u00b7 <a href=\"" + std::string(kComparePath) + "/" +
          idsText(ids, ",") + ".csv\">as CSV</a></p>\n" + results::htmlComparison(comparison);
  return htmlPage(200, "Keelson comparison of results " + idsText(ids, ", "), body, kStoredCache);
}

ApiResponse Pages::downloads(const std::string& host) const {
  // The addresses below name this server as the browser reached it, when that is a plain
  // host name or address with an optional port.
  const bool plainHost =
      !host.empty() && host.size() <= 255 && std::all_of(host.begin(), host.end(), [](char c) {
        // The Host header comes from the client and ends up in commands the reader is meant to
        // copy, so only characters of host names, ports and bracketed addresses are let through.
        // One with a space or a quote, for example, is replaced by the placeholder host below.
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
      });
  const std::string origin = "https://" + (plainHost ? host : std::string("results.example"));
  // Goes into the markup three times, once for each address the client program is given.
  const std::string e = htmlEscape(origin);
  std::string body = R"(<h1>Keelson</h1>
<p>Keelson is a console benchmark for 2D graphics. It describes the machine, opens a screen in
a mode you pick, times a fixed series of drawing and copy operations on it (block copies to and
from the displayed pixels, pixel-array transfers, rectangle fills, blits, overlapped blits,
alpha compositing with and without a mask, and a random mix of all of them), prints a report,
saves it as a result file and can upload it to a results server such as this one.</p>
<h2>Getting and building it</h2>
<p>Keelson is built from its source tree with CMake and a C++20 compiler; its libraries are
Debian packages (Debian 12 or 13). From the root of the source tree, this installs what is
missing with <code>apt-get</code>, builds an optimised <code>build/release/keelson</code> and runs
it:</p>
<pre>scripts/run.sh</pre>
<p>An unattended run in a given screen mode, saved under its default name:</p>
<pre>KEELSON_SCREENMODE=1920x1080x32 build/release/keelson -y -nu -sd &lt;/dev/null</pre>
<p><code>keelson --help</code> lists the options. <code>keelson-compare</code>, built alongside,
compares result files and writes the same tables and charts as these pages.</p>
<h2>Uploading to this server</h2>
<p>Uploads need a client key: ask the people who run this server for one (they make it with
<code>keelson-server key add NAME</code>). Then point Keelson at this server and upload a full
run:</p>
<pre>export KEELSON_API_URL=)" +
                     e + R"(/api/v1/
export KEELSON_RESULT_PAGE_URL=)" +
                     e + R"(/Benchmark/Keelson/Result/
export KEELSON_DOWNLOADS_URL=)" +
                     e + R"(/Benchmark/Keelson/Downloads
export KEELSON_CLIENT_KEY=...   # your key
build/release/keelson -u</pre>
<p>If the server's certificate is not one your system trusts, put it beside the program as
<code>curl-ca-bundle.crt</code>. Only a run of every test group is uploaded. The upload ends with
the result's address (the "Result URL"); the result then appears in the
<a href="/Benchmark/Keelson/Results">results list</a>, where it can be compared with others.</p>
<p>Every result is also available as JSON: add <code>.json</code> to its address.</p>
)";
  ApiResponse response = htmlPage(200, "Keelson: downloads", body, kStaticCache);
  // The text depends on the Host header, so a shared cache must keep a separate copy for each
  // host.
  response.headers.emplace_back("Vary", "Host");
  return response;
}

}  // namespace keelson::server
