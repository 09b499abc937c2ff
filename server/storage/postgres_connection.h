// A connection to a PostgreSQL database through libpq, from a connection URI
// (postgresql://user@host/dbname?...).
#pragma once

#include <memory>
#include <string>

#include "server/storage/sql.h"

namespace keelson::server {

// Connects. Throws SqlError (Broken) with libpq's first line when it cannot.
std::unique_ptr<SqlConnection> openPostgresConnection(const std::string& url);

// "database <name> on <host>" of the URI's connection, without credentials.
std::string describePostgres(const std::string& url);

}  // namespace keelson::server
