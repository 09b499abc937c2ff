/*
 * Parses the database's address, sets up the pool that opens connections to it, and ties an SQLite
 * database to one file by device and inode. The identity is unset until fixFileIdentity runs; from
 * then on each new SQLite connection and each transaction compares it with the file now at the
 * path.
 */
#include "server/storage/database.h"

#include <sys/stat.h>

#include "server/storage/postgres_connection.h"
#include "server/storage/sqlite_connection.h"

namespace keelson::server {

namespace {

std::optional<std::pair<std::uint64_t, std::uint64_t>> identityOf(const std::string& path) {
  struct stat status = {};
  if (stat(path.c_str(), &status) != 0) return std::nullopt;
  return std::make_pair(static_cast<std::uint64_t>(status.st_dev),
                        static_cast<std::uint64_t>(status.st_ino));
}

}  // namespace

// A prefix test picks the kind: "sqlite:a.db" gives the target "a.db", "sqlite:" alone gives
// nothing, and a PostgreSQL address is kept whole, scheme included.
std::optional<DatabaseUrl> parseDatabaseUrl(const std::string& url) {
  constexpr std::string_view kSqlite = "sqlite:";
  if (url.rfind(kSqlite, 0) == 0) {
    const std::string path = url.substr(kSqlite.size());
    if (path.empty()) return std::nullopt;
    return DatabaseUrl{DatabaseUrl::Kind::Sqlite, path};
  }
  if (url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0) {
    return DatabaseUrl{DatabaseUrl::Kind::Postgres, url};
  }
  return std::nullopt;
}

// Opens no connection: the pool calls the lambda when it first needs one. `url` is moved from at
// once, so everything after reads url_.
Database::Database(DatabaseUrl url, const StorageOptions& options)
    : url_(std::move(url)),
      pool_(
          [this, mode = options.write ? SqliteOpen::Existing : SqliteOpen::ReadOnly]() {
            if (url_.kind == DatabaseUrl::Kind::Postgres)
              return openPostgresConnection(url_.target);
            // A connection opened after the start must reach the same file, never a new one.
            checkFileIdentity();
            return openSqliteConnection(url_.target, mode);
          },
          options.maxConnections),
      serializeWrites_(url_.kind == DatabaseUrl::Kind::Sqlite) {
  description_ = url_.kind == DatabaseUrl::Kind::Sqlite
                     ? "SQLite database " + url_.target
                     : "PostgreSQL " + describePostgres(url_.target);
}

void Database::fixFileIdentity() {
  fileIdentity_ = identityOf(url_.target);
  if (!fileIdentity_) throw DatabaseError("the SQLite database " + url_.target + " vanished");
}

// Passes while no identity is fixed. A deleted file yields no identity, which differs from the
// fixed one, so deletion and replacement are both caught by the one comparison.
void Database::checkFileIdentity() const {
  if (!fileIdentity_) return;
  if (identityOf(url_.target) != fileIdentity_) {
    throw SqlError(SqlErrorKind::Gone, "the SQLite database " + url_.target +
                                           " was deleted or replaced after the start; "
                                           "writes are stopped until the server is restarted");
  }
}

}  // namespace keelson::server
