// The database's own consistency checks, and what it holds.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "server/storage/database.h"

namespace keelson::server {

class IntegrityCheck {
 public:
  explicit IntegrityCheck(Database& db) : db_(db) {}

  // The database's own consistency checks; empty when everything is sound. On a database of
  // schema 5 on, also that the results list's stored names, mode, display and overall figure
  // are those the results' records give; of schema 6 on, that the list's kept counts are
  // those of its results; of schema 7 on, the standings' kept counts too.
  std::vector<std::string> integrityProblems(int schema);
  // Records per type, by type name.
  std::vector<std::pair<std::string, std::int64_t>> recordCounts();

 private:
  Database& db_;
};

}  // namespace keelson::server
