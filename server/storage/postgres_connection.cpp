/*
 * Runs SQL on one PostgreSQL connection through libpq and turns its results and errors into the
 * program's own SqlRows and SqlError. A call to run first gets the statement's name from prepare,
 * which prepares a text the first time and finds it in the connection's cache afterwards, then
 * executes it with text parameters. Every result of run, script and prepare passes through check,
 * which sorts failures into kinds by SQLSTATE. The rollback path does not, since it must not
 * throw.
 */
#include "server/storage/postgres_connection.h"

#include <libpq-fe.h>

#include <cstring>

#include "server/storage/statement_cache.h"

namespace keelson::server {

namespace {

// PQfinish is due even for a connection that could not be made, so connect can throw while it
// holds one and nothing leaks.
struct ConnectionDeleter {
  void operator()(PGconn* connection) const { PQfinish(connection); }
};
struct ResultDeleter {
  void operator()(PGresult* result) const { PQclear(result); }
};
using Connection = std::unique_ptr<PGconn, ConnectionDeleter>;
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// libpq's messages end in a newline and may go on with DETAIL or HINT lines; only the part before
// the first newline is kept.
std::string firstLine(const char* text) {
  if (text == nullptr) return "unknown error";
  const char* end = std::strchr(text, '\n');
  return end == nullptr ? std::string(text) : std::string(text, end);
}

// Replaces libpq's default processor, which prints notices to stderr.
void ignoreNotice(void* /*arg*/, const char* /*message*/) {}

Connection connect(const std::string& url) {
  Connection connection(PQconnectdb(url.c_str()));
  if (!connection) throw SqlError(SqlErrorKind::Broken, "PostgreSQL: out of memory");
  // PQconnectdb returns null only when it cannot allocate; any other failure shows in the status
  // of the object it returns.
  if (PQstatus(connection.get()) != CONNECTION_OK) {
    throw SqlError(SqlErrorKind::Broken,
                   "cannot connect to PostgreSQL: " + firstLine(PQerrorMessage(connection.get())));
  }
  return connection;
}

class PostgresConnection final : public SqlConnection {
 public:
  explicit PostgresConnection(const std::string& url) : connection_(connect(url)) {
    PQsetNoticeProcessor(connection_.get(), &ignoreNotice, nullptr);
    // Zero means success here. When this throws, connection_ is already built, so its deleter
    // closes the connection.
    if (PQsetClientEncoding(connection_.get(), "UTF8") != 0) {
      throw SqlError(SqlErrorKind::Broken, "PostgreSQL: cannot use UTF-8 on this connection");
    }
  }

  SqlRows run(const std::string& sql, const std::vector<SqlValue>& params) override {
    const std::string& name = prepare(sql, static_cast<int>(params.size()));
    std::vector<std::string> texts(params.size());
    // A parameter that is neither a number nor a text keeps its null pointer, which libpq sends as
    // SQL NULL. texts has its full size from the start, so the pointers taken from it stay valid
    // until the call.
    std::vector<const char*> values(params.size(), nullptr);
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (const auto* number = std::get_if<std::int64_t>(&params[i])) {
        texts[i] = std::to_string(*number);
        values[i] = texts[i].c_str();
      } else if (const auto* text = std::get_if<std::string>(&params[i])) {
        values[i] = text->c_str();
      }
    }
    Result result(PQexecPrepared(connection_.get(), name.c_str(), static_cast<int>(params.size()),
                                 values.data(), nullptr, nullptr, 0));
    check(result.get());
    SqlRows rows;
    const int count = PQntuples(result.get());
    const int columns = PQnfields(result.get());
    rows.reserve(static_cast<std::size_t>(count));
    for (int r = 0; r < count; ++r) {
      SqlRow row;
      row.reserve(static_cast<std::size_t>(columns));
      for (int c = 0; c < columns; ++c) {
        // PQgetvalue gives an empty string for NULL, so NULL has to be asked for separately to
        // stay distinct from an empty text.
        if (PQgetisnull(result.get(), r, c)) {
          row.emplace_back(std::nullopt);
        } else {
          row.emplace_back(std::string(PQgetvalue(result.get(), r, c),
                                       static_cast<std::size_t>(PQgetlength(result.get(), r, c))));
        }
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

  void script(const std::string& sql) override {
    // PQexec accepts several statements in one string, as in "BEGIN; SET LOCAL ...", which a
    // prepared statement cannot hold.
    Result result(PQexec(connection_.get(), sql.c_str()));
    check(result.get());
  }

  void begin() override { script("BEGIN"); }
  void commit() override { script("COMMIT"); }
  void rollback() noexcept override {
    // Outside a transaction there is nothing to undo. The result is dropped because callers roll
    // back while handling another error; a failure still shows in healthy().
    if (PQtransactionStatus(connection_.get()) != PQTRANS_IDLE) {
      Result result(PQexec(connection_.get(), "ROLLBACK"));
    }
  }
  std::size_t preparedStatements() const override { return prepared_.size(); }
  bool healthy() const override {
    // A live connection left inside a transaction, open or failed, counts as unhealthy too.
    return PQstatus(connection_.get()) == CONNECTION_OK &&
           PQtransactionStatus(connection_.get()) == PQTRANS_IDLE;
  }

 private:
  const std::string& prepare(const std::string& sql, int parameters) {
    if (const std::string* found = prepared_.find(sql)) return *found;
    // The name is made from a running number, s1, s2 and so on. If preparing fails, check throws
    // before the cache is touched, and the number is simply used up.
    const std::string name = "s" + std::to_string(++statementsMade_);
    Result result(PQprepare(connection_.get(), name.c_str(), sql.c_str(), parameters, nullptr));
    check(result.get());
    return prepared_.add(sql, name, [this](const std::string& old) {
      // Inside a failed transaction this fails too; the statement then stays with the
      // connection, under a name never used again.
      Result released(PQexec(connection_.get(), ("DEALLOCATE " + old).c_str()));
    });
  }

  void check(const PGresult* result) const {
    const ExecStatusType status = result != nullptr ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return;
    // The connection's state comes before the SQLSTATE: an error from a lost connection may carry
    // no code and would otherwise end up as Other.
    if (PQstatus(connection_.get()) != CONNECTION_OK) {
      throw SqlError(SqlErrorKind::Broken,
                     "PostgreSQL: " + firstLine(PQerrorMessage(connection_.get())));
    }
    const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const std::string code = state != nullptr ? state : "";
    SqlErrorKind kind = SqlErrorKind::Other;
    // 23505 is a unique violation, 40001 a serialization failure, 40P01 a deadlock, 55P03 a lock
    // not available and 57014 a cancelled query, which includes a statement timeout.
    if (code == "23505") {
      kind = SqlErrorKind::Unique;
    } else if (code == "40001" || code == "40P01") {
      kind = SqlErrorKind::Retry;
    } else if (code == "55P03" || code == "57014") {
      kind = SqlErrorKind::Busy;
    } else if (code == "53100") {  // disk_full
      kind = SqlErrorKind::Full;
    } else if (code == "25006" || code == "42501") {  // read-only transaction, no privilege
      kind = SqlErrorKind::ReadOnly;
    }
    const char* message =
        result != nullptr ? PQresultErrorMessage(result) : PQerrorMessage(connection_.get());
    throw SqlError(kind, "PostgreSQL: " + firstLine(message));
  }

  Connection connection_;
  StatementCache<std::string> prepared_{kMaxPreparedStatements};  // the statements' names
  // Counts statements ever named, not those cached: prepared_.size() can repeat after a removal
  // and would give a name the connection may still hold.
  std::size_t statementsMade_ = 0;
};

}  // namespace

std::unique_ptr<SqlConnection> openPostgresConnection(const std::string& url) {
  return std::make_unique<PostgresConnection>(url);
}

std::string describePostgres(const std::string& url) {
  // Connects for real, so the answer holds the values libpq settled on, defaults included, and it
  // throws when the server cannot be reached.
  const Connection connection = connect(url);
  const char* db = PQdb(connection.get());
  const char* host = PQhost(connection.get());
  const char* port = PQport(connection.get());
  std::string text = std::string("database ") + (db != nullptr ? db : "?") + " on " +
                     (host != nullptr && *host != '\0' ? host : "the default socket");
  if (port != nullptr && *port != '\0') text += std::string(" port ") + port;
  return text;
}

}  // namespace keelson::server
