// The one small interface both databases are used through: a connection that runs prepared
// statements with numbered parameters ($1, $2 ...) and hands rows back as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace keelson::server {

// NULL, an integer or a text.
using SqlValue = std::variant<std::monostate, std::int64_t, std::string>;
using SqlRow = std::vector<std::optional<std::string>>;
using SqlRows = std::vector<SqlRow>;

enum class SqlErrorKind {
  Unique,    // a unique constraint refused the row
  Busy,      // the database stayed locked longer than the busy timeout
  Retry,     // the transaction lost a race and may simply be run again
  Broken,    // the connection is unusable
  Full,      // the database's storage refused a write: no space, or the file-size limit
  ReadOnly,  // the database cannot be written
  Gone,      // the database file was deleted or replaced while in use
  Other,
};

class SqlError : public std::runtime_error {
 public:
  SqlError(SqlErrorKind kind, const std::string& message)
      : std::runtime_error(message), kind_(kind) {}
  SqlErrorKind kind() const { return kind_; }

 private:
  SqlErrorKind kind_;
};

// Prepared statements a connection keeps at most.
inline constexpr std::size_t kMaxPreparedStatements = 64;

class SqlConnection {
 public:
  virtual ~SqlConnection() = default;

  // One statement. It is prepared on first use and kept while it is among the connection's
  // kMaxPreparedStatements most recently used; the parameters are only ever bound, never
  // spliced into the text.
  virtual SqlRows run(const std::string& sql, const std::vector<SqlValue>& params = {}) = 0;
  // Statements without parameters, run once (the schema).
  virtual void script(const std::string& sql) = 0;

  // A transaction takes the database's write lock at once.
  virtual void begin() = 0;
  virtual void commit() = 0;
  virtual void rollback() noexcept = 0;

  // Usable and outside any transaction: fit to go back to the pool.
  virtual bool healthy() const = 0;
  // How many prepared statements the connection holds now.
  virtual std::size_t preparedStatements() const = 0;
};

}  // namespace keelson::server
