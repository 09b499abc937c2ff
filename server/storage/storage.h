// Where records and client keys live: an SQLite file by default, or a PostgreSQL database.
//
// Every record is a row of `records` (its type, the hash of its key members, its creation
// time) with its members in order in `record_members`; a result also has a row in `results`
// naming its submitter and its processor, board, operating system and card, indexed for the
// result lists. A creation is one transaction: the references are checked, the record and all
// its members are written, and only then is it acknowledged.
//
// The parts, each a class of its own over the one Database: ClientKeys, RecordStore (with its
// cache and write batching), ResultQueries, IntegrityCheck. Storage opens the database, brings
// its schema up to date, copies it, and is the one face the server's other rooms use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/storage/client_keys.h"
#include "server/storage/database.h"
#include "server/storage/integrity_check.h"
#include "server/storage/key_cache.h"
#include "server/storage/key_changes.h"
#include "server/storage/record_store.h"
#include "server/storage/records.h"
#include "server/storage/result_queries.h"
#include "server/storage/sql.h"

namespace keelson::server {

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

// The reads of an answer made at once (Storage::readsAtOnce): through one connection that
// waits on nothing, or, without one, from memory alone.
struct ReadsAtOnce {
  std::optional<ConnectionPool::Lease> connection;
};

// A read from memory alone that memory cannot answer: the request is then answered by the
// request threads, which ask the database.
class NotInMemory : public std::runtime_error {
 public:
  NotInMemory() : std::runtime_error("not held in memory") {}
};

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
  const std::string& description() const { return db_.description(); }
  DatabaseUrl::Kind kind() const { return db_.kind(); }
  // Whether opening made the database (or, on PostgreSQL, its tables).
  bool created() const { return created_; }

  std::optional<ClientKeyRow> findKey(std::string_view keyId) { return keys_.findKey(keyId); }
  AddKeyStatus addKey(const ClientKeyRow& key) { return keys_.addKey(key); }
  std::vector<ClientKeyRow> keys() { return keys_.keys(); }
  int revokeKeys(const std::string& name) { return keys_.revokeKeys(name); }

  std::optional<Record> findRecord(std::string_view type, std::string_view keyHash) {
    return records_.findRecord(type, keyHash);
  }

  // On PostgreSQL: keeps the client keys found in memory while a connection of this process's
  // own listens for their changes (KeyChangeListener; `note` hears what it says, from its
  // thread, until the storage is gone). Nothing on SQLite, whose keys are read at each request
  // (there, another process's revocation cannot be heard, and the read is local). Whether it
  // started.
  bool hearKeyChanges(KeyChangeListener::Note note);
  // Whether the client keys found are kept in memory now: the changes are heard.
  bool keysKept() const { return keyCache_.hearing(); }

  // Reads that wait on nothing (see Database::connectionAtOnce): a connection for them when
  // the database allows them and one is free at this moment, otherwise nothing.
  std::optional<ConnectionPool::Lease> connectionAtOnce() { return db_.connectionAtOnce(); }
  // The reads of an answer made at once: on SQLite through such a connection; on PostgreSQL
  // from memory alone (the keys' cache while it hears every change, and the records' cache),
  // so that no statement is a round trip. Nothing when neither can be had now.
  std::optional<ReadsAtOnce> readsAtOnce();
  // Through `reads`; from memory alone, a key or record that memory does not hold throws
  // NotInMemory.
  std::optional<ClientKeyRow> findKey(std::string_view keyId, ReadsAtOnce& reads);
  std::optional<Record> findRecord(std::string_view type, std::string_view keyHash,
                                   ReadsAtOnce& reads);
  std::optional<Record> record(std::int32_t id) { return records_.record(id); }
  CreateOutcome create(const NewRecord& input) { return records_.create(input); }
  std::map<std::int32_t, Record> records(const std::vector<std::int32_t>& ids,
                                         bool withoutFigures = false) {
    return records_.records(ids, withoutFigures);
  }

  std::optional<ResultSummary> resultSummary(std::int32_t id) { return results_.resultSummary(id); }
  ResultListPage listResults(const ResultListQuery& query) { return results_.listResults(query); }
  std::vector<std::string> listChoices(ListChoice choice, std::size_t limit) {
    return results_.listChoices(choice, limit);
  }
  SharedResults sharedResults(ResultLink link, std::int32_t target, std::int32_t except,
                              std::size_t limit, std::size_t maxFigures,
                              const std::string& displayMode = {}) {
    return results_.sharedResults(link, target, except, limit, maxFigures, displayMode);
  }
  bool setHidden(std::int32_t id, bool hidden) { return results_.setHidden(id, hidden); }
  std::vector<ResultSummary> allResults(bool hiddenOnly) { return results_.allResults(hiddenOnly); }
  SharedIds sharedIds(ResultLink link, std::int32_t target, std::int32_t except, std::size_t limit,
                      const std::string& displayMode = {}) {
    return results_.sharedIds(link, target, except, limit, displayMode);
  }
  std::vector<std::pair<std::int32_t, std::vector<std::pair<std::string, std::string>>>> rateFields(
      const std::vector<std::int32_t>& ids) {
    return results_.rateFields(ids);
  }
  std::vector<std::string> queryPlan(const SqlStatement& statement) {
    return results_.queryPlan(statement);
  }

  std::vector<std::string> integrityProblems() {
    return integrity_.integrityProblems(schemaVersion_);
  }
  std::vector<std::pair<std::string, std::int64_t>> recordCounts() {
    return integrity_.recordCounts();
  }

  // Copies every key, record and result, with their IDs, into `target`, which must hold none
  // (the tables of a new database): one snapshot of this database, one transaction on the
  // target, so that a failure leaves it empty. Throws DatabaseError, SqlError.
  CopyCounts copyTo(Storage& target);

 private:
  Storage(DatabaseUrl url, const StorageOptions& options);
  void prepare(const StorageOptions& options);
  void createSchema();
  void upgradeSchema(int from);

  Database db_;
  bool created_ = false;
  int schemaVersion_ = 0;
  KeyCache keyCache_;
  ClientKeys keys_;
  RecordStore records_;
  ResultQueries results_;
  IntegrityCheck integrity_;
  std::unique_ptr<KeyChangeListener> keyChanges_;
};

}  // namespace keelson::server
