// A connection to an SQLite database file in write-ahead-log mode, with full synchronisation
// (a committed transaction is on disk) and foreign keys enforced.
#pragma once

#include <memory>
#include <string>

#include "server/sql.h"

namespace keelson::server {

// Opens (creating) the file. Throws SqlError (Broken) when it cannot.
std::unique_ptr<SqlConnection> openSqliteConnection(const std::string& path);

}  // namespace keelson::server
