/*
 * Stores records with their members and finds them again, by type and key hash or by ID. create
 * first looks for an existing record, then writes in one of two ways: where the database takes one
 * writer at a time, requests queue up and one of them writes a whole batch; elsewhere each has its
 * own transaction, and a submitted result reserves its place in the day's quota beforehand. Both
 * ways end in createIn, which does the inserts. Two maps of records are shared under cacheMutex_,
 * the queue of writes under batchMutex_, and neither lock is held during a database call.
 */
#include "server/storage/record_store.h"

#include <algorithm>
#include <set>

#include "server/storage/rows.h"
#include "server/storage/stored_results.h"
#include "server/text/text.h"

namespace keelson::server {

namespace {

// Rows per multi-row statement: a result's hundred members take two statements.
constexpr std::size_t kRowsPerInsert = 64;
// Caps the IN lists. A list's length is part of the statement's text, so each such query has at
// most 32 texts to prepare, however many IDs are asked for.
constexpr std::size_t kIdsPerLookup = 32;
// Searchable records kept in memory; beyond this many, new ones are only in the database.
constexpr std::size_t kCachedRecords = 100000;
// Creations written together in one SQLite transaction, at most.
constexpr std::size_t kWritesPerBatch = 64;

// The newline keeps the two parts apart: without it, type "ab" with hash "c" and type "a" with
// hash "bc" would share a key.
std::string cacheKey(std::string_view type, std::string_view keyHash) {
  std::string key(type);
  key += '\n';
  key += keyHash;
  return key;
}

// The LEFT JOIN keeps a record that has no members: it comes back as one row whose member columns
// are NULL, which recordFrom skips.
constexpr const char* kRecordColumns =
    "SELECT r.id, r.type, r.created_at, m.kind, m.name, m.value, m.target_id FROM records r "
    "LEFT JOIN record_members m ON m.record_id = r.id ";

// Several records by ID: the records, then their members, two statements that each go
// through their table's key. (Joined in one, PostgreSQL may scan the whole of `records` in
// parallel rather than look up a few keys, misjudging how many members each record has.) The
// list leaves out the fields of figures: every figure's name ends in _s (_MiB_s, _MP_s,
// _Ops_s), no other field's does.
constexpr const char* kRecordsById = "SELECT id, type, created_at FROM records WHERE id IN (";
constexpr const char* kMembersById =
    "SELECT record_id, kind, name, value, target_id FROM record_members WHERE record_id IN (";
// In LIKE a bare "_" matches any character, so it is escaped; otherwise a name such as "cores"
// would be dropped as well. References and collections pass whatever their names are.
constexpr const char* kWithoutFigures =
    " AND (kind <> 'field' OR name NOT LIKE '%\\_s' ESCAPE '\\')";

// A searchable record by its type and the hash of its key members.
const std::string kRecordByKey =
    std::string(kRecordColumns) + "WHERE r.type = $1 AND r.key_hash = $2 ORDER BY m.ordinal";

// These words are stored in record_members and read back by kindFrom, which takes an unknown word
// for a field. Changing one here alone would turn the stored references or collections into
// fields.
const char* kindName(MemberKind kind) {
  switch (kind) {
    case MemberKind::Field:
      return "field";
    case MemberKind::Reference:
      return "reference";
    case MemberKind::Collection:
      return "collection";
  }
  return "field";
}

MemberKind kindFrom(const std::string& name) {
  if (name == "reference") return MemberKind::Reference;
  if (name == "collection") return MemberKind::Collection;
  return MemberKind::Field;
}

// The record in rows of kRecordColumns, in member order; nothing for no rows.
std::optional<Record> recordFrom(const SqlRows& rows) {
  if (rows.empty()) return std::nullopt;
  Record record;
  // Each joined row repeats the record's own columns, so the first row is enough for them.
  record.id = static_cast<std::int32_t>(toInteger(rows[0][0]));
  record.type = rows[0][1].value_or("");
  record.createdAt = rows[0][2].value_or("");
  for (const SqlRow& row : rows) {
    if (!row[3]) continue;  // no members at all
    Member member;
    member.kind = kindFrom(*row[3]);
    member.name = row[4].value_or("");
    member.value = row[5].value_or("");
    member.target = static_cast<std::int32_t>(toInteger(row[6]));
    record.members.push_back(std::move(member));
  }
  return record;
}

// An ID of 0 stands for no record and is written as NULL.
SqlValue optionalId(std::int32_t id) {
  return id != 0 ? SqlValue(static_cast<std::int64_t>(id)) : SqlValue();
}

std::string quotaUsedUp(const std::string& name, std::int64_t quota) {
  return "the key of " + name + " has stored its " + std::to_string(quota) +
         " results of today (UTC); try again tomorrow";
}

// Why the submitter may not store one more result today (UTC): its quota is used up. The
// results of a key are counted per day in key_usage, one row per key and day, so that the
// check costs the same however many results a key has.
std::optional<std::string> overQuota(SqlConnection& c, const Submitter& submitter,
                                     const std::string& day) {
  // A key has no row for a day until its first result, so no row counts as 0. With a quota of
  // 1000, a count of 999 lets one more through and 1000 is refused.
  const SqlRows rows = c.run("SELECT results FROM key_usage WHERE key_id = $1 AND day = $2",
                             {submitter.keyRow, day});
  const std::int64_t stored = rows.empty() ? 0 : toInteger(rows[0][0]);
  if (stored < submitter.dailyQuota) return std::nullopt;
  return quotaUsedUp(submitter.name, submitter.dailyQuota);
}

// The first result of a day inserts the row with 1; later ones add to it in the same statement, so
// no separate look for the row is needed.
void countResult(SqlConnection& c, const Submitter& submitter, const std::string& day) {
  c.run(
      "INSERT INTO key_usage (key_id, day, results) VALUES ($1, $2, 1) "
      "ON CONFLICT (key_id, day) DO UPDATE SET results = key_usage.results + 1",
      {submitter.keyRow, day});
}

// One creation inside the caller's write transaction. `counted`: a result's place in its key's
// quota was taken before (RecordStore::reserveResult); otherwise its quota is checked and
// counted here, where writers take turns (SQLite).
CreateOutcome createIn(SqlConnection& c, const NewRecord& input, bool counted) {
  // Every reference must name a record of the expected type.
  std::set<std::int32_t> wanted;
  // The set removes duplicates: several members that name the same record cost one place in the
  // look-up.
  for (const ReferenceCheck& check : input.checks) wanted.insert(check.id);
  std::map<std::int32_t, std::string> found;
  std::vector<std::int32_t> ids(wanted.begin(), wanted.end());
  for (std::size_t first = 0; first < ids.size(); first += kIdsPerLookup) {
    // With 70 IDs the rounds take 32, 32 and 6.
    const std::size_t count = std::min(kIdsPerLookup, ids.size() - first);
    std::vector<SqlValue> params;
    for (std::size_t i = 0; i < count; ++i) params.emplace_back(std::int64_t{ids[first + i]});
    const SqlRows rows =
        c.run("SELECT id, type FROM records WHERE id IN (" + placeholders(1, count) + ")", params);
    for (const SqlRow& row : rows) {
      found[static_cast<std::int32_t>(toInteger(row[0]))] = row[1].value_or("");
    }
  }
  // Walks the checks in their given order, so the first wrong member is the one reported. Both
  // refusals return before anything was written and leave the transaction nothing to undo.
  for (const ReferenceCheck& check : input.checks) {
    const auto it = found.find(check.id);
    if (it == found.end()) {
      return CreateOutcome{CreateStatus::BadReference,
                           {},
                           check.member + " names no record " + std::to_string(check.id)};
    }
    if (it->second != check.expectedType) {
      return CreateOutcome{CreateStatus::BadReference,
                           {},
                           check.member + " names record " + std::to_string(check.id) + ", a " +
                               it->second + ", not a " + check.expectedType};
    }
  }

  // One reading of the clock serves the record, its row in results and the quota's day, so they
  // cannot fall on different sides of midnight.
  const std::string createdAt = utcTimestamp();
  const std::string day = createdAt.substr(0, 10);
  if (input.submitter && !counted) {
    if (auto problem = overQuota(c, *input.submitter, day)) {
      return CreateOutcome{CreateStatus::OverQuota, {}, std::move(*problem)};
    }
  }

  // A record without a key hash is stored with NULL. Under an ordinary unique constraint NULLs do
  // not conflict with each other, so such records are inserted each time.
  const SqlValue keyHash = input.keyHash ? SqlValue(*input.keyHash) : SqlValue();
  const SqlRows inserted = c.run(
      "INSERT INTO records (type, key_hash, created_at) VALUES ($1, $2, $3) "
      "ON CONFLICT (type, key_hash) DO NOTHING RETURNING id",
      {input.record.type, keyHash, createdAt});
  if (inserted.empty()) {
    // Another request created the same record first: that one is the answer.
    auto existing = recordFrom(c.run(kRecordByKey, {input.record.type, keyHash}));
    // The insert met a conflicting row but the select finds none. There is no record to answer
    // with, so this is raised as an error of kind Retry rather than reported as created.
    if (!existing) throw SqlError(SqlErrorKind::Retry, "a conflicting record vanished");
    return CreateOutcome{CreateStatus::Existing, std::move(*existing), {}};
  }

  // The answer is built from the input plus the new ID and time, without reading the record back.
  Record stored = input.record;
  stored.id = static_cast<std::int32_t>(toInteger(inserted[0][0]));
  stored.createdAt = createdAt;
  const auto& members = stored.members;
  for (std::size_t first = 0; first < members.size(); first += kRowsPerInsert) {
    // A hundred members go in as 64 and then 36.
    const std::size_t count = std::min(kRowsPerInsert, members.size() - first);
    std::string sql =
        "INSERT INTO record_members (record_id, ordinal, kind, name, value, target_id) VALUES ";
    std::vector<SqlValue> params;
    params.reserve(count * 6);
    for (std::size_t i = 0; i < count; ++i) {
      const Member& member = members[first + i];
      if (i > 0) sql += ", ";
      // Each row uses six parameters, so row i starts at number i * 6 + 1: 1, 7, 13 and so on. The
      // order of the six values pushed below must match the column list above.
      sql += "(" + placeholders(i * 6 + 1, 6) + ")";
      params.emplace_back(std::int64_t{stored.id});
      // The ordinal counts through all the statements, so the second one starts at 64, not 0.
      // Reads sort by it to restore the members' order.
      params.emplace_back(static_cast<std::int64_t>(first + i));
      params.emplace_back(std::string(kindName(member.kind)));
      params.emplace_back(member.name);
      // A field has a value and no target; a reference or collection has a target, or NULL for ID
      // 0, and no value.
      params.emplace_back(member.kind == MemberKind::Field ? SqlValue(member.value) : SqlValue());
      params.emplace_back(member.kind == MemberKind::Field ? SqlValue()
                                                           : optionalId(member.target));
    }
    c.run(sql, params);
  }

  // Only a record with a submitter is a result that the lists show; others end with their members.
  if (input.submitter) {
    c.run(
        "INSERT INTO results (record_id, submitter_key, submitter, created_at, processor_id, "
        "motherboard_id, operating_system_id, graphics_card_id) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
        {std::int64_t{stored.id}, input.submitter->keyRow, input.submitter->name, createdAt,
         optionalId(input.links.processor), optionalId(input.links.motherboard),
         optionalId(input.links.operatingSystem), optionalId(input.links.graphicsCard)});
    // What the lists show and sort by, from the members just stored.
    c.run("UPDATE results SET display_mode = " + displayModeExpression("$1") + ", " +
              listColumnsAssignments() + ", overall = $2 WHERE record_id = $1",
          {std::int64_t{stored.id}, overallValue(stored.members)});
    // The two counts are raised in the transaction that inserts the result, so they commit or roll
    // back with it.
    c.run(kAddToListCount, {std::int64_t{stored.id}, std::int64_t{1}});
    c.run(kAddToSetCounts, {std::int64_t{stored.id}, std::int64_t{1}});
    // A place reserved beforehand is already in key_usage; counting it again would use up the
    // quota twice as fast.
    if (!counted) countResult(c, *input.submitter, day);
  }
  return CreateOutcome{CreateStatus::Created, std::move(stored), {}};
}

}  // namespace

std::optional<Record> RecordStore::cached(const std::string& key) const {
  std::shared_lock<std::shared_mutex> lock(cacheMutex_);
  const auto found = cache_.find(key);
  if (found == cache_.end()) return std::nullopt;
  // A copy is returned, made while the shared lock is held, so the caller keeps nothing that
  // points into the map.
  return found->second;
}

void RecordStore::remember(const std::string& key, const Record& record) {
  std::unique_lock<std::shared_mutex> lock(cacheMutex_);
  // Nothing is evicted here, and emplace leaves an entry that is already there as it is.
  if (cache_.size() < kCachedRecords) cache_.emplace(key, record);
}

std::optional<Record> RecordStore::findRecord(std::string_view type, std::string_view keyHash) {
  const std::string key = cacheKey(type, keyHash);
  // Memory is asked before a connection is leased, so a hit takes none from the pool.
  if (auto hit = cached(key)) return hit;
  ConnectionPool::Lease connection = db_.connection();
  return findUncached(key, type, keyHash, *connection);
}

// For a caller that already holds a connection: the look-up runs on that one instead of leasing a
// second.
std::optional<Record> RecordStore::findRecord(std::string_view type, std::string_view keyHash,
                                              SqlConnection& connection) {
  const std::string key = cacheKey(type, keyHash);
  if (auto hit = cached(key)) return hit;
  return findUncached(key, type, keyHash, connection);
}

// Looks in memory only. Nothing here means that the record is not kept, not that it does not
// exist.
std::optional<Record> RecordStore::keptRecord(std::string_view type,
                                              std::string_view keyHash) const {
  return cached(cacheKey(type, keyHash));
}

std::optional<Record> RecordStore::findUncached(const std::string& key, std::string_view type,
                                                std::string_view keyHash,
                                                SqlConnection& connection) {
  auto found = recordFrom(connection.run(kRecordByKey, {std::string(type), std::string(keyHash)}));
  // Only hits are remembered. A remembered miss would hide a record created afterwards.
  if (found) remember(key, *found);
  return found;
}

std::optional<Record> RecordStore::record(std::int32_t id) {
  ConnectionPool::Lease connection = db_.connection();
  return recordFrom(
      connection->run(std::string(kRecordColumns) + "WHERE r.id = $1 ORDER BY m.ordinal",
                      {static_cast<std::int64_t>(id)}));
}

CreateOutcome RecordStore::createInBatch(const NewRecord& input) {
  // The queue holds a pointer to this local object, which the thread writing the batch fills in.
  // The function must therefore not return before done is set.
  PendingWrite mine{&input, {}, std::nullopt, false};
  std::unique_lock<std::mutex> lock(batchMutex_);
  pending_.push_back(&mine);
  while (!mine.done) {
    if (batchRunning_) {
      // Waiting releases the mutex. On waking, the loop looks again: this write may be done, or it
      // may still be queued with nobody writing, and then this request takes over.
      batchDone_.wait(lock);
      continue;
    }
    // This request writes what has queued up meanwhile, its own included, in one transaction.
    batchRunning_ = true;
    std::vector<PendingWrite*> batch;
    // The oldest writes go first. With more than 64 queued, this request's own may be left for a
    // later batch, and the loop goes round until it is written.
    const std::size_t count = std::min(pending_.size(), kWritesPerBatch);
    batch.assign(pending_.begin(), pending_.begin() + static_cast<long>(count));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(count));
    // The mutex is released during the database work so that others can queue up; batchRunning_
    // keeps them from starting a second batch meanwhile.
    lock.unlock();
    writeBatch(batch);
    lock.lock();
    batchRunning_ = false;
    // done is set under the mutex, and the batch is not touched after that: once the mutex is
    // free, a waiting request may return and its PendingWrite is gone.
    for (PendingWrite* write : batch) write->done = true;
    batchDone_.notify_all();
  }
  // An error met by the writing thread is thrown here, on the thread of the request it belongs to.
  if (mine.error) throw *mine.error;
  return mine.outcome;
}

void RecordStore::writeBatch(const std::vector<PendingWrite*>& batch) {
  try {
    db_.transaction([&](SqlConnection& c) {
      for (PendingWrite* write : batch) {
        // Should this work run more than once, an error left from an earlier run would be thrown
        // in place of the new outcome.
        write->error.reset();
        // A creation that fails leaves the others of its batch standing.
        c.script("SAVEPOINT one_record");
        try {
          write->outcome = createIn(c, *write->input, false);
          c.script("RELEASE one_record");
        } catch (const SqlError& error) {
          // Only an error of kind Other is put down to this one record. A lost connection, a busy
          // database or a full disk concerns the whole transaction, so it is passed on and fails
          // the batch.
          if (error.kind() != SqlErrorKind::Other) throw;
          // ROLLBACK TO undoes the record's changes but leaves the savepoint in place; the RELEASE
          // after it removes it before the next record sets its own.
          c.script("ROLLBACK TO one_record");
          c.script("RELEASE one_record");
          write->error = error;
        }
      }
      return true;
    });
  } catch (const SqlError& error) {
    // Nothing of the batch was committed.
    for (PendingWrite* write : batch) write->error = error;
  } catch (const std::exception& error) {
    // PendingWrite carries an SqlError, so any other exception is wrapped in one. It replaces what
    // single writes had noted, since their outcomes were not committed either.
    for (PendingWrite* write : batch) write->error = SqlError(SqlErrorKind::Other, error.what());
  }
}

CreateOutcome RecordStore::create(const NewRecord& input) {
  // Most creations of system records find the record already there: no write needed.
  if (input.keyHash) {
    // May be answered from memory. Finding nothing is no promise: another request can insert the
    // record before this one does, and createIn then answers Existing.
    if (auto existing = findRecord(input.record.type, *input.keyHash)) {
      return CreateOutcome{CreateStatus::Existing, std::move(*existing), {}};
    }
  }

  CreateOutcome outcome;
  // With writers taking turns, createIn checks and counts the quota itself. Otherwise a creation
  // without a submitter has no quota and goes straight to its transaction, and one with a
  // submitter reserves first.
  if (db_.serializesWrites()) {
    outcome = createInBatch(input);
  } else if (!input.submitter) {
    outcome = db_.transaction([&](SqlConnection& c) { return createIn(c, input, false); });
  } else {
    // The day is read once and passed to both calls, so a creation that fails after midnight gives
    // back the place on the day it was taken from.
    const std::string day = utcTimestamp().substr(0, 10);
    // The reservation commits in a short transaction of its own. Counting inside the main one
    // would hold the lock on the key's usage row until all the inserts were done, and results sent
    // with the same key would wait for each other.
    if (std::optional<CreateOutcome> refused = reserveResult(*input.submitter, day)) {
      return std::move(*refused);
    }
    try {
      outcome = db_.transaction([&](SqlConnection& c) { return createIn(c, input, true); });
    } catch (...) {
      // The reservation is already committed, so rolling back the creation does not undo it; it
      // has to be given back here.
      releaseResult(*input.submitter, day);
      throw;
    }
    // A record that already existed or had a bad reference stored no new result, so its place goes
    // back as well.
    if (outcome.status != CreateStatus::Created) releaseResult(*input.submitter, day);
  }
  // Only once committed.
  if (input.keyHash &&
      (outcome.status == CreateStatus::Created || outcome.status == CreateStatus::Existing)) {
    remember(cacheKey(input.record.type, *input.keyHash), outcome.record);
  }
  return outcome;
}

template <typename F>
auto RecordStore::unsyncedTransaction(F&& work) {
  ConnectionPool::Lease connection = db_.connection();
  // With synchronous_commit off, the commit does not wait for the disk: a server crash may lose
  // the latest of these transactions but leaves the database consistent. SET LOCAL ends with the
  // transaction, so the pooled connection goes back to its usual setting.
  connection->script("BEGIN; SET LOCAL synchronous_commit = off");
  try {
    auto result = work(*connection);
    connection->commit();
    return result;
  } catch (...) {
    // rollback does not throw, so the exception that led here is the one passed on, and the lease
    // ends with no transaction open.
    connection->rollback();
    throw;
  }
}

std::optional<CreateOutcome> RecordStore::reserveResult(const Submitter& submitter,
                                                        const std::string& day) {
  return unsyncedTransaction([&](SqlConnection& c) -> std::optional<CreateOutcome> {
    // Revocation and quota are read from the table again rather than taken from the submitter, so
    // a key revoked since the request was admitted is refused.
    const SqlRows key =
        c.run("SELECT revoked_at, daily_quota FROM client_keys WHERE id = $1", {submitter.keyRow});
    if (key.empty() || key[0][0]) {
      return CreateOutcome{
          CreateStatus::Revoked, {}, "the key of " + submitter.name + " was revoked"};
    }
    const std::int64_t quota = toInteger(key[0][1]);
    // Test and count are one statement. When the WHERE fails, nothing is updated and no row is
    // returned. Two requests at 999 of 1000 take turns on the row: the first makes it 1000, the
    // second finds 1000 < 1000 false and is refused.
    const SqlRows taken = c.run(
        "INSERT INTO key_usage (key_id, day, results) VALUES ($1, $2, 1) "
        "ON CONFLICT (key_id, day) DO UPDATE SET results = key_usage.results + 1 "
        "WHERE key_usage.results < $3 RETURNING results",
        {submitter.keyRow, day, quota});
    if (taken.empty()) {
      return CreateOutcome{CreateStatus::OverQuota, {}, quotaUsedUp(submitter.name, quota)};
    }
    return std::nullopt;
  });
}

// Runs while create handles another exception, among other cases, so it swallows its own failures
// and lets the first error through.
void RecordStore::releaseResult(const Submitter& submitter, const std::string& day) noexcept {
  try {
    unsyncedTransaction([&](SqlConnection& c) {
      // The condition on results keeps the count from going below zero.
      c.run(
          "UPDATE key_usage SET results = results - 1 "
          "WHERE key_id = $1 AND day = $2 AND results > 0",
          {submitter.keyRow, day});
      // unsyncedTransaction stores the result of the work in a variable, so the work must return a
      // value; this one is not used.
      return true;
    });
  } catch (...) {
    // The count stays one too high: the key may store one result fewer today.
  }
}

std::map<std::int32_t, Record> RecordStore::records(const std::vector<std::int32_t>& ids,
                                                    bool withoutFigures) {
  std::map<std::int32_t, Record> found;
  std::vector<std::int32_t> wanted;
  {
    std::shared_lock<std::shared_mutex> lock(cacheMutex_);
    // The set drops duplicates and puts the IDs in ascending order. IDs of 0 or below are not
    // looked up, and an ID without a record is simply absent from the answer.
    for (std::int32_t id : std::set<std::int32_t>(ids.begin(), ids.end())) {
      const auto hit = byId_.find(id);
      if (hit != byId_.end()) {
        found.emplace(id, hit->second);
      } else if (id > 0) {
        wanted.push_back(id);
      }
    }
  }
  // When memory had everything, no connection is leased.
  if (wanted.empty()) return found;
  ConnectionPool::Lease connection = db_.connection();
  for (std::size_t first = 0; first < wanted.size(); first += kIdsPerLookup) {
    const std::size_t count = std::min(kIdsPerLookup, wanted.size() - first);
    std::vector<SqlValue> params;
    for (std::size_t i = 0; i < count; ++i) params.emplace_back(std::int64_t{wanted[first + i]});
    const std::string list = placeholders(1, count) + ")";
    const SqlRows heads = connection->run(kRecordsById + list + " ORDER BY id", params);
    const SqlRows members =
        connection->run(kMembersById + list + (withoutFigures ? kWithoutFigures : "") +
                            " ORDER BY record_id, ordinal",
                        params);
    // Both results are sorted by record ID, so one index walks the members once for all heads.
    // With heads 5 and 9 and members of 5, 5 and 9, record 5 takes places 0 and 1 and record 9
    // starts at 2. Members whose record is not among the heads are skipped.
    std::size_t at = 0;
    for (const SqlRow& head : heads) {
      Record record;
      record.id = static_cast<std::int32_t>(toInteger(head[0]));
      record.type = head[1].value_or("");
      record.createdAt = head[2].value_or("");
      while (at < members.size() && toInteger(members[at][0]) < record.id) ++at;
      for (; at < members.size() && toInteger(members[at][0]) == record.id; ++at) {
        const SqlRow& row = members[at];
        Member member;
        member.kind = kindFrom(row[1].value_or(""));
        member.name = row[2].value_or("");
        member.value = row[3].value_or("");
        member.target = static_cast<std::int32_t>(toInteger(row[4]));
        record.members.push_back(std::move(member));
      }
      // Results are read from the database each time. One read without its figures lacks members,
      // and if it were kept, a later call that wants the figures would get it incomplete.
      if (record.type != kResultType) rememberById(record);
      const std::int32_t id = record.id;
      found.emplace(id, std::move(record));
    }
  }
  return found;
}

void RecordStore::rememberById(const Record& record) {
  std::unique_lock<std::shared_mutex> lock(cacheMutex_);
  // This map has its own limit, apart from the one by type and hash, though the same mutex guards
  // both.
  if (byId_.size() < kCachedRecords) byId_.emplace(record.id, record);
}

}  // namespace keelson::server
