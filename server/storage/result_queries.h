// The result lists and the questions the pages ask about the results: a page of a filtered,
// ordered list, the records the results refer to, the results that share a reference, the
// display modes, hiding; and the plans of those statements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/storage/database.h"
#include "server/storage/record_store.h"
#include "server/storage/sql.h"

namespace keelson::server {

// A result's row in the result lists.
struct ResultSummary {
  std::int32_t id = 0;
  std::string submitter;
  std::string createdAt;
  ResultLinks links;
  // "1920x1080x32 X11", "640x480x16 memory": what standings compare like with like by.
  std::string displayMode;
  bool hidden = false;  // left out of the pages and the standings, kept in the database
  // In the results list only: the geometric mean of its figures, as stored with it.
  std::optional<double> overall;
};

// The references of a result that the result pages list, filter and compare by.
enum class ResultLink { GraphicsCard, Processor, OperatingSystem };

// What the results list shows: the results whose referenced records have the given names (as
// the pages show them, a system by name and version; nothing: any), stored from `from` on and
// before `to` (time stamps or their date prefix, compared as text; empty: open).
struct ResultFilter {
  std::optional<std::string> cardName, processorName, systemName;
  std::string from, to;
  std::string mode;     // "1920x1080x32": the first word of the display mode; empty: any
  std::string display;  // "memory", "X11": its second word; empty: any
};

// A row's place in the results list's order: the stored name the list is sorted by (nothing for
// a list by date, and for a result without that name), the time of storing and the ID.
struct ListKey {
  std::optional<std::string> name;
  std::string createdAt;
  std::int32_t id = 0;
  bool operator==(const ListKey&) const = default;
};

// By the time of storing; or by a reference in the order of the referenced records' names
// (a system's name and version; results without the reference come last), newest first among
// equals.
struct ResultListQuery {
  ResultFilter filter;
  std::optional<ResultLink> orderBy;  // nothing: by date
  bool descending = true;
  std::size_t offset = 0;
  std::size_t limit = 50;
  // Instead of from `offset`: the rows right after this place in the list's order, or (without
  // `after`) the rows right before that one, however far into the list it is. A place that no
  // listed row holds (a result hidden since) still gives the rows after (before) it.
  std::optional<ListKey> after, before;
};

struct ResultListPage {
  std::int64_t total = 0;  // every matching result
  std::vector<ResultSummary> rows;
  std::optional<ListKey> first, last;  // the places of the first and the last row
};

// The other results that share a reference with one result: how many there are, and the
// rate figures (the fields whose names end in MiB_s or MP_s) of the newest few of them.
struct SharedResults {
  std::int64_t total = 0;
  std::vector<std::pair<std::int32_t, std::vector<std::pair<std::string, std::string>>>> figures;
};

// The same set as IDs: how many results it has, and the newest `limit` of them, highest ID
// first (the order in which sharedResults() gives their figures).
struct SharedIds {
  std::int64_t total = 0;
  std::vector<std::int32_t> ids;
};

// A statement as the storage runs it, for looking at its plan.
struct SqlStatement {
  std::string sql;
  std::vector<SqlValue> params;
};
// `fromTheEnd`: the same list in the opposite order (the query's offset and limit counted
// from its end), as a page in the list's second half is read.
SqlStatement resultListStatement(const ResultListQuery& query, bool fromTheEnd = false);
// The rows after (before) the query's place, in statements that each read one stretch of the
// list through an index, from the place on: run in turn, each for as many rows as are still
// missing (its LIMIT is its last parameter), they give the rows after the place in the list's
// order (before it: in the opposite order, nearest first). The SQLite and the PostgreSQL forms
// differ in one term, which each planner needs in its own words.
std::vector<SqlStatement> resultListKeyStatements(const ResultListQuery& query, bool sqlite);
SqlStatement resultCountStatement(const ResultFilter& filter);
// What the list's filters offer: the names of the cards, processors and systems, the modes
// and the displays of the results.
enum class ListChoice { Card, Processor, System, Mode, Display };
SqlStatement listChoicesStatement(ListChoice choice, std::size_t limit);
SqlStatement sharedCountStatement(ResultLink link, std::int32_t target, std::int32_t except,
                                  const std::string& displayMode = {});
SqlStatement sharedIdsStatement(ResultLink link, std::int32_t target, std::int32_t except,
                                std::size_t limit, const std::string& displayMode = {});
SqlStatement sharedFiguresStatement(ResultLink link, std::int32_t target, std::int32_t except,
                                    std::size_t limit, std::size_t maxFigures,
                                    const std::string& displayMode = {});

class ResultQueries {
 public:
  explicit ResultQueries(Database& db) : db_(db) {}

  std::optional<ResultSummary> resultSummary(std::int32_t id);
  // A page of the results list, with the number of every matching result.
  ResultListPage listResults(const ResultListQuery& query);
  // The values of the results not hidden for a filter of the list, as it shows and filters by
  // them (names of the records they refer to, modes, displays), each once and in the order of
  // their bytes; the first `limit` of them, one index probe each.
  std::vector<std::string> listChoices(ListChoice choice, std::size_t limit);
  // The results other than `except` referring to `target` as `link` (in that display mode,
  // unless it is empty), hidden ones left out: their number, and the figures of the newest
  // `limit` of them, but of no more of them than have `maxFigures` figures together (whole
  // results only): results of many figures give fewer.
  SharedResults sharedResults(ResultLink link, std::int32_t target, std::int32_t except,
                              std::size_t limit, std::size_t maxFigures,
                              const std::string& displayMode = {});
  // Hides a result from the pages and standings, or shows it again; whether there is one.
  bool setHidden(std::int32_t id, bool hidden);
  // Every result, or only the hidden ones, by ID.
  std::vector<ResultSummary> allResults(bool hiddenOnly);
  // The set of sharedResults() as IDs, for a caller that keeps figures of its own.
  SharedIds sharedIds(ResultLink link, std::int32_t target, std::int32_t except, std::size_t limit,
                      const std::string& displayMode = {});
  // The rate figures of the given results, the fields that sharedResults() gives, highest ID
  // first; a result without one is left out. In statements of a fixed number of IDs.
  std::vector<std::pair<std::int32_t, std::vector<std::pair<std::string, std::string>>>> rateFields(
      const std::vector<std::int32_t>& ids);
  // How the database runs a statement: SQLite's EXPLAIN QUERY PLAN or PostgreSQL's EXPLAIN,
  // a line per step.
  std::vector<std::string> queryPlan(const SqlStatement& statement);

 private:
  Database& db_;
};

}  // namespace keelson::server
