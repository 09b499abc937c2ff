// The records: found by their key or ID, created (one transaction each, or on SQLite in
// batches of the creations that queue up meanwhile), and the searchable and system records kept
// in memory once found.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/storage/client_keys.h"
#include "server/storage/database.h"
#include "server/storage/records.h"

namespace keelson::server {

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

enum class CreateStatus { Created, Existing, BadReference, OverQuota, Revoked };

struct CreateOutcome {
  CreateStatus status = CreateStatus::Created;
  Record record;  // the stored record (Created, Existing)
  // BadReference: which reference and why; OverQuota: whose quota; Revoked: whose key (a key
  // revoked after the request's key check)
  std::string problem;
};

class RecordStore {
 public:
  explicit RecordStore(Database& db) : db_(db) {}

  // Records are never changed or deleted once stored, so what a search found stays true: the
  // searchable records found or stored are kept in memory and found again without a query.
  std::optional<Record> findRecord(std::string_view type, std::string_view keyHash);
  // The same, through `connection` when the record is not in the cache.
  std::optional<Record> findRecord(std::string_view type, std::string_view keyHash,
                                   SqlConnection& connection);
  // The record when the cache holds it; nothing otherwise (the database is not asked).
  std::optional<Record> keptRecord(std::string_view type, std::string_view keyHash) const;
  std::optional<Record> record(std::int32_t id);
  CreateOutcome create(const NewRecord& input);
  // The records of those IDs that exist, by ID: a query per few dozen IDs, and none for the
  // system records (every type but results) found before.
  // `withoutFigures`: the records without the fields of figures (whose names end in _s),
  // read and sent by the database only for what a list shows.
  std::map<std::int32_t, Record> records(const std::vector<std::int32_t>& ids,
                                         bool withoutFigures = false);

 private:
  struct PendingWrite {
    const NewRecord* input;
    CreateOutcome outcome;
    std::optional<SqlError> error;
    bool done;
  };
  CreateOutcome createInBatch(const NewRecord& input);
  // On PostgreSQL a result takes its place in its key's quota in a short transaction of its own
  // before it is written. The key's count is locked only for that transaction, whose commit
  // waits for no disk (the result's own commit, later in the same log, makes both durable), so
  // the uploads of one key are written side by side instead of each waiting for the one before
  // to reach the disk. The key is read there as committed: a key revoked since the request's key
  // check (which may have come from a cache) stores nothing, and the quota is the stored one.
  // Nothing when the place is taken; otherwise the refusal (Revoked, OverQuota).
  std::optional<CreateOutcome> reserveResult(const Submitter& submitter, const std::string& day);
  // Gives the place back when the result was not stored after all.
  void releaseResult(const Submitter& submitter, const std::string& day) noexcept;
  // A transaction whose commit does not wait for the log to reach the disk.
  template <typename F>
  auto unsyncedTransaction(F&& work);
  void writeBatch(const std::vector<PendingWrite*>& batch);
  std::optional<Record> cached(const std::string& key) const;
  std::optional<Record> findUncached(const std::string& key, std::string_view type,
                                     std::string_view keyHash, SqlConnection& connection);
  void remember(const std::string& key, const Record& record);
  void rememberById(const Record& record);

  Database& db_;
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
