/*
 * Finds, adds, lists and revokes rows of client_keys. A lookup by key ID tries the cache, then
 * reads the row and offers it to the cache with a ticket drawn before the read. The writes go
 * through Database::transaction, which may run their work again after a retryable error, so that
 * work keeps no state between attempts. Their notification is sent inside the transaction, so a
 * rollback drops it along with the change.
 */
#include "server/storage/client_keys.h"

#include "server/storage/key_cache.h"
#include "server/storage/rows.h"
#include "server/text/text.h"

namespace keelson::server {

namespace {

// Reads by position, so the order must match kKeyColumns. A NULL text becomes empty, but revokedAt
// stays unset, which is what marks a key as active.
ClientKeyRow keyFrom(const SqlRow& row) {
  ClientKeyRow key;
  key.id = toInteger(row[0]);
  key.name = row[1].value_or("");
  key.keyId = row[2].value_or("");
  key.salt = row[3].value_or("");
  key.digest = row[4].value_or("");
  key.createdAt = row[5].value_or("");
  key.revokedAt = row[6];
  key.dailyQuota = toInteger(row[7]);
  return key;
}

// Ends in a space so that a WHERE or ORDER BY clause can be appended directly.
constexpr const char* kKeyColumns =
    "SELECT id, name, key_id, salt, hash, created_at, revoked_at, daily_quota FROM client_keys ";

}  // namespace

// A hit returns before a connection is leased, so it never waits for the pool. The overload looks
// in the cache again, as the row may have been kept during the wait.
std::optional<ClientKeyRow> ClientKeys::findKey(std::string_view keyId) {
  if (auto kept = cache_.find(keyId)) return kept;
  ConnectionPool::Lease connection = db_.connection();
  return findKey(keyId, *connection);
}

// For a caller that already holds a connection. Revoked keys are found too, so the caller must
// look at revokedAt.
std::optional<ClientKeyRow> ClientKeys::findKey(std::string_view keyId, SqlConnection& connection) {
  if (auto kept = cache_.find(keyId)) return kept;
  // Taken before the read: a change heard meanwhile keeps the row out of the cache.
  const std::uint64_t ticket = cache_.ticket();
  const SqlRows rows =
      connection.run(std::string(kKeyColumns) + "WHERE key_id = $1", {std::string(keyId)});
  // An unknown key ID is not remembered: asking again reads the database again.
  if (rows.empty()) return std::nullopt;
  ClientKeyRow key = keyFrom(rows[0]);
  cache_.keep(key, ticket);
  return key;
}

std::optional<ClientKeyRow> ClientKeys::keptKey(std::string_view keyId) const {
  return cache_.find(keyId);
}

void ClientKeys::announceChange(SqlConnection& connection, const std::string& keyId) const {
  if (db_.kind() != DatabaseUrl::Kind::Postgres) return;
  connection.run("SELECT pg_notify($1, $2)", {std::string(kKeyChangesChannel), keyId});
}

AddKeyStatus ClientKeys::addKey(const ClientKeyRow& key) {
  try {
    return db_.transaction([&](SqlConnection& c) {
      // Only active keys block a name, so the name of a revoked key can be given to a new one.
      if (!c.run("SELECT 1 FROM client_keys WHERE name = $1 AND revoked_at IS NULL", {key.name})
               .empty()) {
        return AddKeyStatus::NameInUse;
      }
      c.run(
          "INSERT INTO client_keys (name, key_id, salt, hash, created_at, daily_quota) "
          "VALUES ($1, $2, $3, $4, $5, $6)",
          {key.name, key.keyId, key.salt, key.digest, key.createdAt, key.dailyQuota});
      announceChange(c, key.keyId);
      return AddKeyStatus::Added;
    });
  } catch (const SqlError& error) {
    // A unique violation arrives here after the transaction has been rolled back, so nothing was
    // added.
    if (error.kind() == SqlErrorKind::Unique) return AddKeyStatus::KeyIdTaken;
    throw;
  }
}

std::vector<ClientKeyRow> ClientKeys::keys() {
  ConnectionPool::Lease connection = db_.connection();
  std::vector<ClientKeyRow> keys;
  for (const SqlRow& row : connection->run(std::string(kKeyColumns) + "ORDER BY name, id")) {
    keys.push_back(keyFrom(row));
  }
  return keys;
}

int ClientKeys::revokeKeys(const std::string& name) {
  return db_.transaction([&](SqlConnection& c) {
    // Keys revoked earlier keep their first timestamp. RETURNING lists just the rows changed here,
    // which gives both the IDs to announce and the count, 0 for an unknown name.
    const SqlRows rows = c.run(
        "UPDATE client_keys SET revoked_at = $2 WHERE name = $1 AND revoked_at IS NULL "
        "RETURNING key_id",
        {name, utcTimestamp()});
    for (const SqlRow& row : rows) announceChange(c, row[0].value_or(""));
    return static_cast<int>(rows.size());
  });
}

}  // namespace keelson::server
