// The database itself: where it is, its connections, its write transactions, and (for an
// SQLite file) that it is still the file that was opened.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "server/storage/connection_pool.h"
#include "server/storage/sql.h"

namespace keelson::server {

struct DatabaseUrl {
  enum class Kind { Sqlite, Postgres } kind = Kind::Sqlite;
  std::string target;  // the file for SQLite, the URI for PostgreSQL
};

// "sqlite:PATH" or "postgresql://..." (also "postgres://..."); nothing for any other form.
std::optional<DatabaseUrl> parseDatabaseUrl(const std::string& url);

inline constexpr const char* kDefaultDatabaseUrl = "sqlite:keelson-results.db";

struct StorageOptions {
  std::size_t maxConnections = 16;
  // Whether a new database may be made where there is none: an SQLite file that does not
  // exist or is empty, a PostgreSQL database without tables. Without, that is an error.
  bool create = false;
  // Whether the storage writes: the database must then be writable, and one of an older
  // schema is brought up to date. Without, nothing about the database is changed.
  bool write = true;
};

// A database that cannot be used as it is: missing, another program's, of another schema,
// read-only. The message names it and says what is wrong; nothing about it was changed.
class DatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Database {
 public:
  Database(DatabaseUrl url, const StorageOptions& options);
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const DatabaseUrl& url() const { return url_; }
  DatabaseUrl::Kind kind() const { return url_.kind; }
  // "SQLite database FILE" or "PostgreSQL database NAME on HOST": no credentials.
  const std::string& description() const { return description_; }
  ConnectionPool::Lease connection() { return pool_.acquire(); }
  // A connection for reads that wait on nothing, when one is free at this moment: on SQLite,
  // whose readers (in WAL mode) never wait for a writer and whose file is local. Nothing on
  // PostgreSQL, where every statement is a round trip to another process.
  std::optional<ConnectionPool::Lease> connectionAtOnce() {
    if (url_.kind != DatabaseUrl::Kind::Sqlite) return std::nullopt;
    return pool_.acquireIdle();
  }
  // SQLite lets one writer in at a time: its creations are written in batches.
  bool serializesWrites() const { return serializeWrites_; }

  // Runs `work` on a connection in one transaction, committed when it returns and rolled back
  // when it throws; a transaction the database asks to retry is run again, a few times.
  template <typename F>
  auto transaction(F&& work);

  // Takes the SQLite file's device and inode as the ones it must keep. Throws DatabaseError when
  // the file is gone.
  void fixFileIdentity();
  // The SQLite file is still the one opened: throws SqlError (Gone) once it was deleted or
  // replaced, so that no write goes to another file.
  void checkFileIdentity() const;

 private:
  static constexpr int kTransactionAttempts = 3;

  DatabaseUrl url_;
  std::string description_;
  // The SQLite file's device and inode once opened; none before.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> fileIdentity_;
  ConnectionPool pool_;
  // SQLite lets one writer in at a time; the server's own writers queue here instead of
  // polling the file lock.
  bool serializeWrites_;
  std::mutex writeMutex_;
};

template <typename F>
auto Database::transaction(F&& work) {
  for (int attempt = 1;; ++attempt) {
    // A writer waiting for its turn holds no connection: the readers keep them all.
    std::unique_lock<std::mutex> lock(writeMutex_, std::defer_lock);
    if (serializeWrites_) lock.lock();
    checkFileIdentity();
    ConnectionPool::Lease connection = pool_.acquire();
    try {
      connection->begin();
      auto result = work(*connection);
      connection->commit();
      return result;
    } catch (const SqlError& error) {
      connection->rollback();
      if (error.kind() == SqlErrorKind::Retry && attempt < kTransactionAttempts) continue;
      throw;
    } catch (...) {
      connection->rollback();
      throw;
    }
  }
}

}  // namespace keelson::server
