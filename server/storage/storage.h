// Where records and client keys live: an SQLite file by default, or a PostgreSQL database.
//
// Every record is a row of `records` (its type, the hash of its key members, its creation
// time) with its members in order in `record_members`; a result also has a row in `results`
// naming its submitter and its processor, board, operating system and card, indexed for the
// result lists. A creation is one transaction: the references are checked, the record and all
// its members are written, and only then is it acknowledged.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "server/storage/connection_pool.h"
#include "server/storage/records.h"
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

// Results a key may store a day (UTC) unless it was given another quota.
inline constexpr std::int64_t kDefaultDailyQuota = 1000;

struct ClientKeyRow {
  std::int64_t id = 0;
  std::string name;
  std::string keyId;
  std::string salt;
  std::string digest;
  std::string createdAt;
  std::optional<std::string> revokedAt;
  std::int64_t dailyQuota = kDefaultDailyQuota;
};

struct Submitter {
  std::int64_t keyRow = 0;
  std::string name;
  std::int64_t dailyQuota = kDefaultDailyQuota;
};

// A reference of a new record that must name an existing record of `expectedType`.
struct ReferenceCheck {
  std::string member;
  std::int32_t id = 0;
  std::string expectedType;
};

// What the result lists filter by (0: the result has no such reference).
struct ResultLinks {
  std::int32_t processor = 0;
  std::int32_t motherboard = 0;
  std::int32_t operatingSystem = 0;
  std::int32_t graphicsCard = 0;
};

struct NewRecord {
  Record record;
  std::optional<std::string> keyHash;  // searchable records: equal keys make one record
  std::vector<ReferenceCheck> checks;
  std::optional<Submitter> submitter;  // results
  ResultLinks links;                   // results
};

// A result's row in the result lists.
struct ResultSummary {
  std::int32_t id = 0;
  std::string submitter;
  std::string createdAt;
  ResultLinks links;
  // "1920x1080x32 X11", "640x480x16 memory": what standings compare like with like by.
  std::string displayMode;
  bool hidden = false;  // left out of the pages and the standings, kept in the database
};

enum class CreateStatus { Created, Existing, BadReference, OverQuota };

struct CreateOutcome {
  CreateStatus status = CreateStatus::Created;
  Record record;        // the stored record (Created, Existing)
  std::string problem;  // BadReference: which reference and why; OverQuota: whose quota
};

enum class AddKeyStatus { Added, NameInUse, KeyIdTaken };

// The references of a result that the result pages list, filter and compare by.
enum class ResultLink { GraphicsCard, Processor, OperatingSystem };

// What the results list shows: the results whose references are among the given records
// (nothing: any), stored from `from` on and before `to` (time stamps or their date prefix,
// compared as text; empty: open).
struct ResultFilter {
  std::optional<std::vector<std::int32_t>> cards, processors, operatingSystems;
  std::string from, to;
  std::string mode;     // "1920x1080x32": the first word of the display mode; empty: any
  std::string display;  // "memory", "X11": its second word; empty: any
};

// By the time of storing; or by a reference in the order of the referenced records' names
// (a system's name and version; results without the reference come last), newest first among
// equals.
struct ResultListQuery {
  ResultFilter filter;
  std::optional<ResultLink> orderBy;  // nothing: by date
  bool descending = true;
  std::size_t offset = 0;
  std::size_t limit = 50;
};

struct ResultListPage {
  std::int64_t total = 0;  // every matching result
  std::vector<ResultSummary> rows;
};

// The other results that share a reference with one result: how many there are, and the
// rate figures (the fields whose names end in MiB_s or MP_s) of the newest few of them.
struct SharedResults {
  std::int64_t total = 0;
  std::vector<std::pair<std::int32_t, std::vector<std::pair<std::string, std::string>>>> figures;
};

// What a copy of one database into another moved: rows per table, in copy order.
struct CopyCounts {
  std::vector<std::pair<std::string, std::int64_t>> rows;
  std::int64_t of(const std::string& table) const {
    for (const auto& [name, count] : rows) {
      if (name == table) return count;
    }
    return 0;
  }
};

// A statement as the storage runs it, for looking at its plan.
struct SqlStatement {
  std::string sql;
  std::vector<SqlValue> params;
};
SqlStatement resultListStatement(const ResultListQuery& query,
                                 DatabaseUrl::Kind kind = DatabaseUrl::Kind::Sqlite);
SqlStatement resultCountStatement(const ResultFilter& filter);
SqlStatement linkedRecordsStatement(ResultLink link);
SqlStatement sharedCountStatement(ResultLink link, std::int32_t target, std::int32_t except,
                                  const std::string& displayMode = {});
SqlStatement sharedFiguresStatement(ResultLink link, std::int32_t target, std::int32_t except,
                                    std::size_t limit, std::size_t maxFigures,
                                    const std::string& displayMode = {});

class Storage {
 public:
  // Opens the database after looking at it: it must be this program's, of the schema this
  // program knows (an older one is brought up to date when writing) and, when writing,
  // writable; a missing or empty one is made only when `options.create` allows it. Throws
  // DatabaseError when the database is not fit, SqlError when it cannot be reached.
  static std::unique_ptr<Storage> open(const DatabaseUrl& url, const StorageOptions& options);
  ~Storage();
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  // "SQLite database FILE" or "PostgreSQL database NAME on HOST": no credentials.
  const std::string& description() const { return description_; }
  DatabaseUrl::Kind kind() const { return url_.kind; }
  // Whether opening made the database (or, on PostgreSQL, its tables).
  bool created() const { return created_; }

  std::optional<ClientKeyRow> findKey(std::string_view keyId);
  AddKeyStatus addKey(const ClientKeyRow& key);
  std::vector<ClientKeyRow> keys();
  // Marks every active key of that name revoked; how many there were.
  int revokeKeys(const std::string& name);

  // Records are never changed or deleted once stored, so what a search found stays true: the
  // searchable records found or stored are kept in memory and found again without a query.
  std::optional<Record> findRecord(std::string_view type, std::string_view keyHash);
  std::optional<Record> record(std::int32_t id);
  CreateOutcome create(const NewRecord& input);
  std::optional<ResultSummary> resultSummary(std::int32_t id);

  // The records of those IDs that exist, by ID: a query per few dozen IDs, and none for the
  // system records (every type but results) found before.
  // `withoutFigures`: the records without the fields of figures (whose names end in _s),
  // read and sent by the database only for what a list shows.
  std::map<std::int32_t, Record> records(const std::vector<std::int32_t>& ids,
                                         bool withoutFigures = false);
  // A page of the results list, with the number of every matching result.
  ResultListPage listResults(const ResultListQuery& query);
  // The records that results refer to as `link`, each once.
  std::vector<std::int32_t> linkedRecords(ResultLink link);
  // The results other than `except` referring to `target` as `link` (in that display mode,
  // unless it is empty), hidden ones left out: their number, and the figures of the newest
  // `limit` of them, but of no more of them than have `maxFigures` figures together (whole
  // results only): results of many figures give fewer.
  SharedResults sharedResults(ResultLink link, std::int32_t target, std::int32_t except,
                              std::size_t limit, std::size_t maxFigures,
                              const std::string& displayMode = {});
  // The display modes of the results that are not hidden, each once.
  std::vector<std::string> displayModes();
  // Hides a result from the pages and standings, or shows it again; whether there is one.
  bool setHidden(std::int32_t id, bool hidden);
  // Every result, or only the hidden ones, by ID.
  std::vector<ResultSummary> allResults(bool hiddenOnly);
  // How the database runs a statement: SQLite's EXPLAIN QUERY PLAN or PostgreSQL's EXPLAIN,
  // a line per step.
  std::vector<std::string> queryPlan(const SqlStatement& statement);

  // The database's own consistency checks; empty when everything is sound.
  std::vector<std::string> integrityProblems();
  // Records per type, by type name.
  std::vector<std::pair<std::string, std::int64_t>> recordCounts();

  // Copies every key, record and result, with their IDs, into `target`, which must hold none
  // (the tables of a new database): one snapshot of this database, one transaction on the
  // target, so that a failure leaves it empty. Throws DatabaseError, SqlError.
  CopyCounts copyTo(Storage& target);

 private:
  Storage(DatabaseUrl url, const StorageOptions& options);
  void prepare(const StorageOptions& options);
  void createSchema();
  void upgradeSchema(int from);
  // The SQLite file is still the one opened: throws SqlError (Gone) once it was deleted or
  // replaced, so that no write goes to another file.
  void checkFileIdentity() const;
  template <typename F>
  auto transaction(F&& work);
  struct PendingWrite {
    const NewRecord* input;
    CreateOutcome outcome;
    std::optional<SqlError> error;
    bool done;
  };
  CreateOutcome createInBatch(const NewRecord& input);
  void writeBatch(const std::vector<PendingWrite*>& batch);
  std::optional<Record> cached(const std::string& key) const;
  void remember(const std::string& key, const Record& record);
  void rememberById(const Record& record);

  DatabaseUrl url_;
  std::string description_;
  bool created_ = false;
  int schemaVersion_ = 0;
  // The SQLite file's device and inode once opened; none before.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> fileIdentity_;
  ConnectionPool pool_;
  // SQLite lets one writer in at a time; the server's own writers queue here instead of
  // polling the file lock.
  bool serializeWrites_;
  std::mutex writeMutex_;
  // SQLite creations queue here; whichever request finds no batch under way writes every
  // queued one in a single transaction (one commit, one sync), then wakes their requests.
  std::mutex batchMutex_;
  std::condition_variable batchDone_;
  std::vector<PendingWrite*> pending_;
  bool batchRunning_ = false;
  mutable std::shared_mutex cacheMutex_;
  std::unordered_map<std::string, Record> cache_;  // type, '\n', key hash
  std::unordered_map<std::int32_t, Record> byId_;  // system records found by ID
};

}  // namespace keelson::server
