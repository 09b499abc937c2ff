#include "server/storage/integrity_check.h"

#include "server/storage/records.h"
#include "server/storage/rows.h"

namespace keelson::server {

std::vector<std::string> IntegrityCheck::integrityProblems() {
  ConnectionPool::Lease connection = db_.connection();
  std::vector<std::string> problems;
  if (db_.kind() == DatabaseUrl::Kind::Sqlite) {
    for (const SqlRow& row : connection->run("PRAGMA integrity_check")) {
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
  return problems;
}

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
