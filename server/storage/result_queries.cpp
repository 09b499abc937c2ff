#include "server/storage/result_queries.h"

#include <algorithm>
#include <charconv>
#include <functional>

#include "server/storage/rows.h"

namespace keelson::server {

namespace {

const char* linkColumn(ResultLink link) {
  switch (link) {
    case ResultLink::GraphicsCard:
      return "graphics_card_id";
    case ResultLink::Processor:
      return "processor_id";
    case ResultLink::OperatingSystem:
      return "operating_system_id";
  }
  return "graphics_card_id";
}

// The stored name of a reference that the list sorts and filters by.
const char* nameColumn(ResultLink link) {
  switch (link) {
    case ResultLink::GraphicsCard:
      return "card_name";
    case ResultLink::Processor:
      return "processor_name";
    case ResultLink::OperatingSystem:
      return "system_name";
  }
  return "card_name";
}

// " WHERE ..." for the filter (empty for none), its values appended to `params`.
std::string filterClause(const ResultFilter& filter, std::vector<SqlValue>& params) {
  // The mode and the display: the two words of the stored display mode, each stored alone.
  const std::optional<std::string> mode = filter.mode, display = filter.display;
  // Hidden results are in no list.
  std::vector<std::string> terms = {"s.hidden = 0"};
  const std::pair<const char*, const std::optional<std::string>*> names[] = {
      {"card_name", &filter.cardName},
      {"processor_name", &filter.processorName},
      {"system_name", &filter.systemName},
      {"mode_name", filter.mode.empty() ? nullptr : &mode},
      {"display_name", filter.display.empty() ? nullptr : &display}};
  for (const auto& [column, name] : names) {
    if (name == nullptr || !*name) continue;
    params.emplace_back(**name);
    terms.push_back(std::string("s.") + column + " = $" + std::to_string(params.size()));
  }
  if (!filter.from.empty()) {
    params.emplace_back(filter.from);
    terms.push_back("s.created_at >= $" + std::to_string(params.size()));
  }
  if (!filter.to.empty()) {
    params.emplace_back(filter.to);
    terms.push_back("s.created_at < $" + std::to_string(params.size()));
  }
  std::string clause;
  for (const std::string& term : terms) clause += (clause.empty() ? " WHERE " : " AND ") + term;
  return clause;
}

constexpr const char* kSummaryColumns =
    "SELECT s.record_id, s.submitter, s.created_at, s.processor_id, s.motherboard_id, "
    "s.operating_system_id, s.graphics_card_id, s.display_mode, s.hidden";

ResultSummary summaryFrom(const SqlRow& row) {
  ResultSummary summary;
  summary.id = static_cast<std::int32_t>(toInteger(row[0]));
  summary.submitter = row[1].value_or("");
  summary.createdAt = row[2].value_or("");
  summary.links.processor = static_cast<std::int32_t>(toInteger(row[3]));
  summary.links.motherboard = static_cast<std::int32_t>(toInteger(row[4]));
  summary.links.operatingSystem = static_cast<std::int32_t>(toInteger(row[5]));
  summary.links.graphicsCard = static_cast<std::int32_t>(toInteger(row[6]));
  summary.displayMode = row[7].value_or("");
  summary.hidden = toInteger(row[8]) != 0;
  if (row.size() > 9 && row[9]) {
    double overall = 0;
    const std::string& text = *row[9];
    if (std::from_chars(text.data(), text.data() + text.size(), overall).ec == std::errc()) {
      summary.overall = overall;
    }
  }
  return summary;
}

// The columns of the list's rows: a summary, the overall figure and, sorted by a name, that
// name (for the rows' places in the list).
std::string listColumns(const ResultListQuery& query) {
  return std::string(kSummaryColumns) + ", s.overall" +
         (query.orderBy ? std::string(", s.") + nameColumn(*query.orderBy) : std::string());
}

}  // namespace

std::optional<ResultSummary> ResultQueries::resultSummary(std::int32_t id) {
  ConnectionPool::Lease connection = db_.connection();
  const SqlRows rows =
      connection->run(std::string(kSummaryColumns) + " FROM results s WHERE s.record_id = $1",
                      {static_cast<std::int64_t>(id)});
  if (rows.empty()) return std::nullopt;
  return summaryFrom(rows[0]);
}

SqlStatement resultListStatement(const ResultListQuery& query, bool fromTheEnd) {
  SqlStatement statement;
  const std::string where = filterClause(query.filter, statement.params);
  // The order's terms, each ascending or not; from the end, every one the other way round.
  std::vector<std::pair<std::string, bool>> terms;
  if (query.orderBy) {
    // The stored name, in the order of its bytes on both databases (the columns' collation);
    // a result without the reference has no name and comes last either way. One index per
    // name and direction gives this order, read forwards or backwards.
    const std::string column = std::string("s.") + nameColumn(*query.orderBy);
    terms.emplace_back(column + " IS NULL", true);
    terms.emplace_back(column, !query.descending);
  }
  const bool dateAscending = !query.orderBy && !query.descending;
  terms.emplace_back("s.created_at", dateAscending);
  terms.emplace_back("s.record_id", dateAscending);
  std::string order;
  for (const auto& [term, ascending] : terms) {
    order +=
        (order.empty() ? " ORDER BY " : ", ") + term + (ascending != fromTheEnd ? " ASC" : " DESC");
  }
  statement.params.emplace_back(static_cast<std::int64_t>(query.limit));
  statement.params.emplace_back(static_cast<std::int64_t>(query.offset));
  const std::size_t n = statement.params.size();
  statement.sql = listColumns(query) + " FROM results s" + where + order + " LIMIT $" +
                  std::to_string(n - 1) + " OFFSET $" + std::to_string(n);
  return statement;
}

std::vector<SqlStatement> resultListKeyStatements(const ResultListQuery& query, bool sqlite) {
  const bool before = !query.after && query.before;
  const ListKey key = query.after ? *query.after : query.before.value_or(ListKey());
  // Before the place is after it in the opposite order: every term turned round.
  const bool datesUp = (!query.orderBy && !query.descending) != before;
  const char* dates = datesUp ? " ASC" : " DESC";
  const std::string dateOrder = std::string("s.created_at") + dates + ", s.record_id" + dates;
  std::vector<SqlStatement> parts;
  // One stretch: the filter's terms, then the stretch's own (given the statement's parameters
  // so far, it appends its values), in `order`.
  const auto stretch = [&](const std::function<std::string(std::vector<SqlValue>&)>& terms,
                           const std::string& order) {
    SqlStatement& part = parts.emplace_back();
    std::string where = filterClause(query.filter, part.params);
    where += terms(part.params);
    part.params.emplace_back(static_cast<std::int64_t>(query.limit));
    part.sql = listColumns(query) + " FROM results s" + where + " ORDER BY " + order + " LIMIT $" +
               std::to_string(part.params.size());
  };
  // The rows of the place's name (or the list by date) stored beyond it: (time, ID) compared
  // as one, in the index's own order.
  const auto datesBeyond = [&](std::vector<SqlValue>& params) {
    params.emplace_back(key.createdAt);
    params.emplace_back(std::int64_t{key.id});
    const std::size_t n = params.size();
    return std::string(" AND (s.created_at, s.record_id) ") + (datesUp ? ">" : "<") + " ($" +
           std::to_string(n - 1) + ", $" + std::to_string(n) + ")";
  };
  if (!query.orderBy) {
    stretch(datesBeyond, dateOrder);
    return parts;
  }
  const std::string column = std::string("s.") + nameColumn(*query.orderBy);
  const bool namesUp = !query.descending != before;
  // The results with a name, read in the names' order through the index that leads with
  // (name IS NULL): each planner sees that leading term fixed only in its own words
  // (PostgreSQL turns "= false" into "IS NOT NULL", which its index does not hold; SQLite
  // reads "IS FALSE" as no term on the index at all).
  const std::string named = " AND (" + column + " IS NULL) " + (sqlite ? "= 0" : "IS FALSE");
  const std::string nameOrder = column + (namesUp ? " ASC, " : " DESC, ") + dateOrder;
  // The results without a name, in the direction in which the name's own index holds them.
  const std::string unnamed = " AND " + column + " IS NULL";
  const std::string unnamedOrder = column + (datesUp ? " DESC, " : " ASC, ") + dateOrder;
  const auto name = [&](std::vector<SqlValue>& params) {
    params.emplace_back(key.name.value_or(""));
    return "$" + std::to_string(params.size());
  };
  if (key.name) {
    // The rest of the place's name, the names beyond it, then (reading on) the results without
    // a name, which come last. For the rest of a name of many results PostgreSQL chose the
    // index of the times, the name a filter and the IDs sorted: bounded by the place but not
    // by the name, so it relies on the name's results being spread over time. Asked for the
    // leading (name IS NULL) in the order as well, it can only take an index of the name, and
    // reads that name's results alone.
    stretch(
        [&](std::vector<SqlValue>& p) {
          return (sqlite ? std::string() : named) + " AND " + column + " = " + name(p) +
                 datesBeyond(p);
        },
        sqlite ? dateOrder
               : "(" + column + " IS NULL)" + (datesUp ? " DESC, " : " ASC, ") + dateOrder);
    stretch(
        [&](std::vector<SqlValue>& p) {
          return named + " AND " + column + (namesUp ? " > " : " < ") + name(p);
        },
        nameOrder);
    if (!before) stretch([&](std::vector<SqlValue>&) { return unnamed; }, unnamedOrder);
  } else {
    // The rest of the results without a name; before them, every named one.
    stretch([&](std::vector<SqlValue>& p) { return unnamed + datesBeyond(p); }, unnamedOrder);
    if (before) stretch([&](std::vector<SqlValue>&) { return named; }, nameOrder);
  }
  return parts;
}

SqlStatement resultCountStatement(const ResultFilter& filter) {
  SqlStatement statement;
  if (filter.cardName || filter.processorName || filter.systemName || !filter.from.empty() ||
      !filter.to.empty()) {
    statement.sql = "SELECT count(*) FROM results s" + filterClause(filter, statement.params);
    return statement;
  }
  // The whole list, or one mode or display: the sum of the kept counts.
  std::string where;
  for (const auto& [column, value] :
       {std::pair{"mode_name", &filter.mode}, std::pair{"display_name", &filter.display}}) {
    if (value->empty()) continue;
    statement.params.emplace_back(*value);
    where += std::string(where.empty() ? " WHERE " : " AND ") + column + " = $" +
             std::to_string(statement.params.size());
  }
  statement.sql = "SELECT COALESCE(sum(results), 0) FROM result_counts" + where;
  return statement;
}

SqlStatement listChoicesStatement(ListChoice choice, std::size_t limit) {
  const char* columns[] = {"card_name", "processor_name", "system_name", "mode_name",
                           "display_name"};
  const std::string column = columns[static_cast<int>(choice)];
  // From the smallest value on, each the next after the last: however many results share a
  // value, it costs one probe of the column's index.
  return {"WITH RECURSIVE choices (v) AS (SELECT min(" + column +
              ") FROM results WHERE hidden = 0 UNION ALL SELECT (SELECT min(" + column +
              ") FROM results WHERE hidden = 0 AND " + column +
              " > choices.v) FROM choices WHERE choices.v IS NOT NULL) SELECT v FROM choices "
              "WHERE v IS NOT NULL LIMIT $1",
          {static_cast<std::int64_t>(limit)}};
}

// " AND display_mode = $n" for a display mode, nothing for any; the value appended.
std::string modeTerm(const std::string& displayMode, std::vector<SqlValue>& params) {
  if (displayMode.empty()) return {};
  params.emplace_back(displayMode);
  return " AND display_mode = $" + std::to_string(params.size());
}

SqlStatement sharedCountStatement(ResultLink link, std::int32_t target, std::int32_t except,
                                  const std::string& displayMode) {
  SqlStatement statement{{}, {std::int64_t{target}, std::int64_t{except}}};
  const std::string mode = modeTerm(displayMode, statement.params);
  if (link == ResultLink::OperatingSystem) {
    statement.sql = std::string("SELECT count(*) FROM results WHERE ") + linkColumn(link) +
                    " = $1 AND record_id <> $2" + mode + " AND hidden = 0";
    return statement;
  }
  // The kept count of the card's or processor's results, less the one left out where it is
  // one of them.
  const std::string set =
      std::to_string(link == ResultLink::GraphicsCard ? kCardSet : kProcessorSet);
  statement.sql = "SELECT COALESCE((SELECT sum(results) FROM set_counts WHERE link = " + set +
                  " AND target_id = $1" + mode +
                  "), 0) - (SELECT count(*) FROM results WHERE record_id = $2 AND " +
                  linkColumn(link) + " = $1" + mode + " AND hidden = 0)";
  return statement;
}

namespace {

// The newest `limit` ($3) results of a shared set, as the figure statements choose them.
std::string sharedSetQuery(ResultLink link, const std::string& mode) {
  return std::string("SELECT record_id FROM results WHERE ") + linkColumn(link) +
         " = $1 AND record_id <> $2" + mode +
         " AND hidden = 0 ORDER BY created_at DESC, record_id DESC LIMIT $3";
}

// The fields that are rate figures.
constexpr const char* kRateFieldTerm =
    "m.kind = 'field' AND (m.name LIKE '%MP_s' OR m.name LIKE '%MiB_s')";

}  // namespace

SqlStatement sharedIdsStatement(ResultLink link, std::int32_t target, std::int32_t except,
                                std::size_t limit, const std::string& displayMode) {
  SqlStatement statement{
      {}, {std::int64_t{target}, std::int64_t{except}, static_cast<std::int64_t>(limit)}};
  statement.sql = sharedSetQuery(link, modeTerm(displayMode, statement.params));
  return statement;
}

SqlStatement sharedFiguresStatement(ResultLink link, std::int32_t target, std::int32_t except,
                                    std::size_t limit, std::size_t maxFigures,
                                    const std::string& displayMode) {
  SqlStatement statement{
      {}, {std::int64_t{target}, std::int64_t{except}, static_cast<std::int64_t>(limit)}};
  const std::string mode = modeTerm(displayMode, statement.params);
  statement.params.emplace_back(static_cast<std::int64_t>(maxFigures));
  statement.sql =
      "SELECT m.record_id, m.name, m.value FROM record_members m "
      "WHERE m.record_id IN (" +
      sharedSetQuery(link, mode) + ") AND " + kRateFieldTerm +
      " ORDER BY m.record_id DESC, m.ordinal LIMIT $" + std::to_string(statement.params.size());
  return statement;
}

ResultListPage ResultQueries::listResults(const ResultListQuery& query) {
  ResultListPage page;
  ConnectionPool::Lease connection = db_.connection();
  const SqlStatement count = resultCountStatement(query.filter);
  page.total = toInteger(connection->run(count.sql, count.params)[0][0]);
  const auto total = static_cast<std::size_t>(page.total);
  std::vector<ListKey> keys;
  const auto take = [&](const SqlRows& rows) {
    for (const SqlRow& row : rows) {
      const ResultSummary& summary = page.rows.emplace_back(summaryFrom(row));
      keys.push_back({query.orderBy ? row.at(10) : std::nullopt, summary.createdAt, summary.id});
    }
  };
  if (total == 0) return page;
  // Read in the opposite order: the rows come nearest the place (the list's end) first.
  bool reversed = false;
  if (query.after || query.before) {
    // From a place: stretch by stretch, each read for the rows still missing.
    for (SqlStatement& part :
         resultListKeyStatements(query, db_.kind() == DatabaseUrl::Kind::Sqlite)) {
      if (page.rows.size() >= query.limit) break;
      part.params.back() = static_cast<std::int64_t>(query.limit - page.rows.size());
      take(connection->run(part.sql, part.params));
    }
    reversed = !query.after;
  } else if (query.offset < total) {
    // A page in the second half of the list is read from its end, in the other order, so that
    // no page steps over more than half of the list's rows (the last page over none).
    ResultListQuery asked = query;
    const std::size_t end = std::min(total, query.offset + query.limit);
    reversed = query.offset > total - end;
    if (reversed) {
      asked.offset = total - end;
      asked.limit = end - query.offset;
    }
    const SqlStatement list = resultListStatement(asked, reversed);
    take(connection->run(list.sql, list.params));
  }
  if (reversed) {
    std::reverse(page.rows.begin(), page.rows.end());
    std::reverse(keys.begin(), keys.end());
  }
  if (!keys.empty()) {
    page.first = keys.front();
    page.last = keys.back();
  }
  return page;
}

std::vector<std::string> ResultQueries::listChoices(ListChoice choice, std::size_t limit) {
  ConnectionPool::Lease connection = db_.connection();
  const SqlStatement statement = listChoicesStatement(choice, limit);
  std::vector<std::string> values;
  for (const SqlRow& row : connection->run(statement.sql, statement.params)) {
    values.push_back(row[0].value_or(""));
  }
  return values;
}

SharedResults ResultQueries::sharedResults(ResultLink link, std::int32_t target,
                                           std::int32_t except, std::size_t limit,
                                           std::size_t maxFigures, const std::string& displayMode) {
  SharedResults shared;
  if (target == 0) return shared;
  ConnectionPool::Lease connection = db_.connection();
  const SqlStatement count = sharedCountStatement(link, target, except, displayMode);
  shared.total = toInteger(connection->run(count.sql, count.params)[0][0]);
  if (shared.total == 0 || limit == 0) return shared;
  // One row more than the figures wanted tells that the last result was cut short.
  const SqlStatement figures =
      sharedFiguresStatement(link, target, except, limit, maxFigures + 1, displayMode);
  const SqlRows rows = connection->run(figures.sql, figures.params);
  for (const SqlRow& row : rows) {
    const auto id = static_cast<std::int32_t>(toInteger(row[0]));
    if (shared.figures.empty() || shared.figures.back().first != id) {
      shared.figures.emplace_back(id, std::vector<std::pair<std::string, std::string>>{});
    }
    shared.figures.back().second.emplace_back(row[1].value_or(""), row[2].value_or(""));
  }
  if (rows.size() > maxFigures && !shared.figures.empty()) shared.figures.pop_back();
  return shared;
}

bool ResultQueries::setHidden(std::int32_t id, bool hidden) {
  return db_.transaction([&](SqlConnection& c) {
    // Only a change moves the list's count; of two at once, the second finds it made.
    const bool changed =
        !c.run(
              "UPDATE results SET hidden = $2 WHERE record_id = $1 AND hidden <> $2 "
              "RETURNING record_id",
              {std::int64_t{id}, std::int64_t{hidden ? 1 : 0}})
             .empty();
    if (changed) {
      c.run(kAddToListCount, {std::int64_t{id}, std::int64_t{hidden ? -1 : 1}});
      c.run(kAddToSetCounts, {std::int64_t{id}, std::int64_t{hidden ? -1 : 1}});
      return true;
    }
    return !c.run("SELECT record_id FROM results WHERE record_id = $1", {std::int64_t{id}}).empty();
  });
}

std::vector<ResultSummary> ResultQueries::allResults(bool hiddenOnly) {
  ConnectionPool::Lease connection = db_.connection();
  std::vector<ResultSummary> rows;
  for (const SqlRow& row :
       connection->run(std::string(kSummaryColumns) + " FROM results s" +
                       (hiddenOnly ? " WHERE s.hidden = 1" : "") + " ORDER BY s.record_id")) {
    rows.push_back(summaryFrom(row));
  }
  return rows;
}

SharedIds ResultQueries::sharedIds(ResultLink link, std::int32_t target, std::int32_t except,
                                   std::size_t limit, const std::string& displayMode) {
  SharedIds shared;
  if (target == 0) return shared;
  ConnectionPool::Lease connection = db_.connection();
  const SqlStatement count = sharedCountStatement(link, target, except, displayMode);
  shared.total = toInteger(connection->run(count.sql, count.params)[0][0]);
  if (shared.total == 0 || limit == 0) return shared;
  const SqlStatement ids = sharedIdsStatement(link, target, except, limit, displayMode);
  for (const SqlRow& row : connection->run(ids.sql, ids.params)) {
    shared.ids.push_back(static_cast<std::int32_t>(toInteger(row[0])));
  }
  std::sort(shared.ids.begin(), shared.ids.end(), std::greater<>());
  return shared;
}

std::vector<std::pair<std::int32_t, std::vector<std::pair<std::string, std::string>>>>
ResultQueries::rateFields(const std::vector<std::int32_t>& ids) {
  // A fixed number of IDs per statement, the last repeated to fill it: one statement text
  // whatever the count.
  constexpr std::size_t kIdsPerStatement = 16;
  std::string sql =
      "SELECT m.record_id, m.name, m.value FROM record_members m WHERE m.record_id IN (";
  for (std::size_t i = 1; i <= kIdsPerStatement; ++i) {
    sql += (i > 1 ? ", $" : "$") + std::to_string(i);
  }
  sql += std::string(") AND ") + kRateFieldTerm + " ORDER BY m.record_id DESC, m.ordinal";
  std::vector<std::int32_t> sorted = ids;
  std::sort(sorted.begin(), sorted.end(), std::greater<>());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::vector<std::pair<std::int32_t, std::vector<std::pair<std::string, std::string>>>> fields;
  ConnectionPool::Lease connection = db_.connection();
  for (std::size_t from = 0; from < sorted.size(); from += kIdsPerStatement) {
    std::vector<SqlValue> params;
    for (std::size_t i = 0; i < kIdsPerStatement; ++i) {
      params.emplace_back(std::int64_t{sorted[std::min(from + i, sorted.size() - 1)]});
    }
    for (const SqlRow& row : connection->run(sql, params)) {
      const auto id = static_cast<std::int32_t>(toInteger(row[0]));
      if (fields.empty() || fields.back().first != id) {
        fields.emplace_back(id, std::vector<std::pair<std::string, std::string>>{});
      }
      fields.back().second.emplace_back(row[1].value_or(""), row[2].value_or(""));
    }
  }
  return fields;
}

std::vector<std::string> ResultQueries::queryPlan(const SqlStatement& statement) {
  ConnectionPool::Lease connection = db_.connection();
  const bool sqlite = db_.kind() == DatabaseUrl::Kind::Sqlite;
  std::vector<std::string> lines;
  for (const SqlRow& row : connection->run(
           (sqlite ? "EXPLAIN QUERY PLAN " : "EXPLAIN ") + statement.sql, statement.params)) {
    lines.push_back(row[sqlite ? 3 : 0].value_or(""));
  }
  return lines;
}

}  // namespace keelson::server
