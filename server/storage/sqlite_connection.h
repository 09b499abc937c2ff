// A connection to an SQLite database file in write-ahead-log mode, with full synchronisation
// (a committed transaction is on disk) and foreign keys enforced; or one that only reads a
// file as it is.
#pragma once

#include <memory>
#include <string>

#include "server/storage/sql.h"

namespace keelson::server {

enum class SqliteOpen {
  Existing,  // the file must be there; write-ahead logging is switched on
  Create,    // made when it is missing; write-ahead logging is switched on
  ReadOnly,  // the file must be there, and nothing about it is changed: for looking at it
};

// Opens the file. Throws SqlError (Broken) when it cannot.
std::unique_ptr<SqlConnection> openSqliteConnection(const std::string& path,
                                                    SqliteOpen mode = SqliteOpen::Existing);

}  // namespace keelson::server
