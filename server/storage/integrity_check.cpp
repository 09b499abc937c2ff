/*
 * Compares what the database stores twice or derives, and describes each mismatch in a line of
 * text. The checks run in turn on one connection, from the database's own to those of the results
 * list, and the schema number decides which apply. Findings are collected, so one mismatch does
 * not hide the next; an SQL error still ends the run by throwing.
 */
#include "server/storage/integrity_check.h"

#include <charconv>
#include <cmath>

#include "server/storage/records.h"
#include "server/storage/rows.h"
#include "server/storage/stored_results.h"

namespace keelson::server {

std::vector<std::string> IntegrityCheck::integrityProblems(int schema) {
  ConnectionPool::Lease connection = db_.connection();
  std::vector<std::string> problems;
  if (db_.kind() == DatabaseUrl::Kind::Sqlite) {
    for (const SqlRow& row : connection->run("PRAGMA integrity_check")) {
      // SQLite answers with a single "ok" row when it finds nothing; any other row describes a
      // problem.
      if (row[0].value_or("") != "ok") problems.push_back(row[0].value_or(""));
    }
    for (const SqlRow& row : connection->run("PRAGMA foreign_key_check")) {
      problems.push_back("a row of " + row[0].value_or("?") + " refers to a missing " +
                         row[2].value_or("?") + " row");
    }
  }
  // Both databases: every result has its record, every record of a result type its result row.
  const SqlRows orphans = connection->run(
      "SELECT count(*) FROM records r LEFT JOIN results s ON s.record_id = r.id "
      "WHERE r.type = $1 AND s.record_id IS NULL",
      {std::string(kResultType)});
  if (toInteger(orphans[0][0]) != 0) {
    problems.push_back(orphans[0][0].value_or("?") + " results without their result row");
  }
  // Each check is paired with the first schema it applies to: schema 6 runs the first and skips
  // the second, schema 7 runs both.
  const std::pair<int, std::pair<const char*, const char*>> kept[] = {
      {6,
       {kDifferingListCounts.c_str(),
        " kept counts of the results list that differ from its results"}},
      {7,
       {kDifferingSetCounts.c_str(),
        " kept counts of the standings' sets that differ from their results"}}};
  for (const auto& [from, check] : kept) {
    if (schema < from) continue;
    const SqlRows counts = connection->run(check.first);
    if (toInteger(counts[0][0]) != 0) problems.push_back(counts[0][0].value_or("?") + check.second);
  }
  if (schema < 5) return problems;

  // One condition covers all the columns, so a result with three differing columns counts once. IS
  // DISTINCT FROM treats two NULLs as equal and a NULL against a value as different, where <>
  // would yield NULL and miss the row.
  std::string differs;
  for (const auto& [column, expression] : listColumnExpressions()) {
    differs += (differs.empty() ? "" : " OR ") + column + " IS DISTINCT FROM (" + expression + ")";
  }
  const SqlRows names = connection->run("SELECT count(*) FROM results WHERE " + differs);
  if (toInteger(names[0][0]) != 0) {
    problems.push_back(names[0][0].value_or("?") +
                       " results whose stored names, mode or display differ from their records");
  }
  std::int64_t figures = 0;
  forEachOverall(*connection, [&](std::int32_t, const std::optional<std::string>& stored,
                                  const std::optional<double>& computed) {
    // A figure missing on both sides agrees; one missing on a single side counts as a difference.
    if (!stored || !computed) {
      figures += stored.has_value() != computed.has_value() ? 1 : 0;
      return;
    }
    // The stored text is the figure exactly; a little room for a database's own rounding.
    double value = 0;
    const bool number =
        std::from_chars(stored->data(), stored->data() + stored->size(), value).ec == std::errc();
    // The tolerance is relative: a computed 200 allows a difference of 2e-7, and a computed 0 must
    // match exactly. Text that does not parse as a number counts as differing.
    figures += !number || std::fabs(value - *computed) > 1e-9 * std::fabs(*computed) ? 1 : 0;
  });
  if (figures != 0) {
    problems.push_back(std::to_string(figures) +
                       " results whose stored overall figure differs from their figures");
  }
  return problems;
}

// A type without records has no entry, rather than a count of 0.
std::vector<std::pair<std::string, std::int64_t>> IntegrityCheck::recordCounts() {
  ConnectionPool::Lease connection = db_.connection();
  std::vector<std::pair<std::string, std::int64_t>> counts;
  for (const SqlRow& row :
       connection->run("SELECT type, count(*) FROM records GROUP BY type ORDER BY type")) {
    counts.emplace_back(row[0].value_or(""), toInteger(row[1]));
  }
  return counts;
}

}  // namespace keelson::server
