/*
 * Puts one SQLite handle behind the SqlConnection interface. A statement goes to run, which finds
 * it in the cache by its text or prepares it, binds the parameters, steps it to the end and copies
 * the rows out as text; begin and commit go through script. Failing result codes become SqlError
 * kinds in kindOf. The handle is opened without SQLite's own mutexes, so one thread at a time may
 * use a connection.
 */
#include "server/storage/sqlite_connection.h"

#include <sqlite3.h>

#include <charconv>

#include "server/storage/statement_cache.h"

namespace keelson::server {

namespace {

// How long a statement waits for another process's lock before it gives up (milliseconds).
constexpr int kBusyTimeoutMs = 5000;

struct StatementDeleter {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

struct DatabaseDeleter {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Database = std::unique_ptr<sqlite3, DatabaseDeleter>;

// "$1" and its kin become "?1": SQLite numbers parameters that way.
std::string numberedParameters(const std::string& sql) {
  std::string out = sql;
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    // Left as it is, `$1` would be a name to SQLite, numbered by first appearance: in `a = $2 AND
    // b = $1` the two values would change places. Only the sign is replaced, so `$12` becomes
    // `?12`.
    if (out[i] == '$' && out[i + 1] >= '0' && out[i + 1] <= '9') out[i] = '?';
  }
  return out;
}

class SqliteConnection final : public SqlConnection {
 public:
  SqliteConnection(const std::string& path, SqliteOpen mode) {
    sqlite3* handle = nullptr;
    const int flags = mode == SqliteOpen::ReadOnly ? SQLITE_OPEN_READONLY
                      : mode == SqliteOpen::Create ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
                                                   : SQLITE_OPEN_READWRITE;
    const int rc = sqlite3_open_v2(path.c_str(), &handle, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    // Owned before the check, because SQLite usually hands back a handle even when opening fails;
    // it is closed as the constructor throws, after its message was read.
    db_.reset(handle);
    if (rc != SQLITE_OK) {
      throw SqlError(SqlErrorKind::Broken,
                     "cannot open the SQLite database " + path + ": " +
                         (handle != nullptr ? sqlite3_errmsg(handle) : sqlite3_errstr(rc)));
    }
    sqlite3_extended_result_codes(db_.get(), 1);
    sqlite3_busy_timeout(db_.get(), kBusyTimeoutMs);
    if (mode == SqliteOpen::ReadOnly) return;
    // SQLite may open a write-protected file for reading instead of failing, so the outcome is
    // asked for here.
    if (sqlite3_db_readonly(db_.get(), "main") == 1) {
      throw SqlError(SqlErrorKind::ReadOnly, "the SQLite database " + path + " is read-only");
    }
    const SqlRows journal = run("PRAGMA journal_mode = WAL", {});
    if (journal.empty() || !journal[0][0] || *journal[0][0] != "wal") {
      throw SqlError(SqlErrorKind::Broken,
                     "the SQLite database " + path + " cannot use write-ahead logging");
    }
    script("PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON;");
  }

  ~SqliteConnection() override {
    statements_.clear();  // before the database closes
  }

  SqlRows run(const std::string& sql, const std::vector<SqlValue>& params) override {
    sqlite3_stmt* statement = prepare(sql);
    // Runs on each way out, exceptions included. An unreset statement could keep its lock and
    // refuse new bindings; clearing them drops the pointers into `params`, which SQLITE_STATIC
    // left uncopied.
    struct Reset {
      sqlite3_stmt* statement;
      ~Reset() {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
      }
    } reset{statement};

    for (std::size_t i = 0; i < params.size(); ++i) {
      const int index = static_cast<int>(i + 1);
      int rc = SQLITE_OK;
      if (const auto* number = std::get_if<std::int64_t>(&params[i])) {
        rc = sqlite3_bind_int64(statement, index, *number);
      } else if (const auto* text = std::get_if<std::string>(&params[i])) {
        rc = sqlite3_bind_text(statement, index, text->data(), static_cast<int>(text->size()),
                               SQLITE_STATIC);
      } else {
        rc = sqlite3_bind_null(statement, index);
      }
      if (rc != SQLITE_OK) fail(rc);
    }

    SqlRows rows;
    for (;;) {
      const int rc = sqlite3_step(statement);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) fail(rc);
      const int columns = sqlite3_column_count(statement);
      SqlRow row;
      row.reserve(static_cast<std::size_t>(columns));
      for (int c = 0; c < columns; ++c) {
        const int type = sqlite3_column_type(statement, c);
        if (type == SQLITE_NULL) {
          row.emplace_back(std::nullopt);
        } else if (type == SQLITE_FLOAT) {
          // Exactly, as PostgreSQL writes a double (SQLite's own text keeps 15 digits).
          char text[32];
          // The shortest text that reads back as the same double, at most 24 characters: 0.1 + 0.2
          // gives 0.30000000000000004, where 15 digits would give 0.3.
          const auto written =
              std::to_chars(text, text + sizeof text, sqlite3_column_double(statement, c));
          row.emplace_back(std::string(text, written.ptr));
        } else {
          // Integers become text here too. The byte count is asked for after the conversion, and
          // the copy is needed because the next step invalidates the pointer.
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
          row.emplace_back(
              std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, c))));
        }
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

  void script(const std::string& sql) override {
    char* message = nullptr;
    const int rc = sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
      const std::string text = message != nullptr ? message : sqlite3_errstr(rc);
      sqlite3_free(message);
      throw SqlError(kindOf(rc), "SQLite: " + text);
    }
  }

  void begin() override { script("BEGIN IMMEDIATE"); }
  void commit() override { script("COMMIT"); }
  void rollback() noexcept override {
    // After some errors SQLite has already rolled back by itself, and a further ROLLBACK would
    // fail.
    if (sqlite3_get_autocommit(db_.get()) == 0)
      sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  bool healthy() const override { return sqlite3_get_autocommit(db_.get()) != 0; }
  std::size_t preparedStatements() const override { return statements_.size(); }

 private:
  static SqlErrorKind kindOf(int rc) {
    switch (rc) {
      case SQLITE_CONSTRAINT_UNIQUE:
      case SQLITE_CONSTRAINT_PRIMARYKEY:
        return SqlErrorKind::Unique;
      case SQLITE_IOERR_WRITE:
        return SqlErrorKind::Full;
      default:
        break;
    }
    // The low byte is the primary code: SQLITE_BUSY_SNAPSHOT, 517, gives 5, SQLITE_BUSY. The codes
    // above are tested first because this would reduce a unique violation to a general constraint
    // error, which ends in Other.
    switch (rc & 0xFF) {
      case SQLITE_BUSY:
      case SQLITE_LOCKED:
        return SqlErrorKind::Busy;
      // A write refused by the file system: no space, or beyond the file-size limit.
      case SQLITE_FULL:
        return SqlErrorKind::Full;
      case SQLITE_READONLY:
        return SqlErrorKind::ReadOnly;
      default:
        return SqlErrorKind::Other;
    }
  }

  [[noreturn]] void fail(int rc) const {
    throw SqlError(kindOf(rc), std::string("SQLite: ") + sqlite3_errmsg(db_.get()));
  }

  sqlite3_stmt* prepare(const std::string& sql) {
    if (Statement* found = statements_.find(sql)) return found->get();
    const std::string text = numberedParameters(sql);
    sqlite3_stmt* statement = nullptr;
    const int rc = sqlite3_prepare_v3(db_.get(), text.c_str(), static_cast<int>(text.size()),
                                      SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    if (rc != SQLITE_OK) fail(rc);
    // The cache owns the statement and the caller borrows it until it is evicted. The release
    // callback is empty because dropping the entry finalizes the statement.
    return statements_.add(sql, Statement(statement), [](Statement&) {}).get();
  }

  // Declared before the cache and so destroyed after it, also when the constructor throws and the
  // destructor does not run.
  Database db_;
  StatementCache<Statement> statements_{kMaxPreparedStatements};
};

}  // namespace

std::unique_ptr<SqlConnection> openSqliteConnection(const std::string& path, SqliteOpen mode) {
  return std::make_unique<SqliteConnection>(path, mode);
}

}  // namespace keelson::server
