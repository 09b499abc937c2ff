// The client keys: their rows, added, listed and revoked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/storage/database.h"

namespace keelson::server {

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

enum class AddKeyStatus { Added, NameInUse, KeyIdTaken };

class KeyCache;

class ClientKeys {
 public:
  // `cache` keeps the rows found while it hears every change (see KeyCache).
  ClientKeys(Database& db, KeyCache& cache) : db_(db), cache_(cache) {}

  std::optional<ClientKeyRow> findKey(std::string_view keyId);
  std::optional<ClientKeyRow> findKey(std::string_view keyId, SqlConnection& connection);
  // The row when the cache holds it; nothing otherwise (the database is not asked).
  std::optional<ClientKeyRow> keptKey(std::string_view keyId) const;
  // Adding and revoking announce the change (on PostgreSQL, on kKeyChangesChannel with the key
  // ID) in their transaction, so that every server process's cache hears it once it is
  // committed.
  AddKeyStatus addKey(const ClientKeyRow& key);
  std::vector<ClientKeyRow> keys();
  // Marks every active key of that name revoked; how many there were.
  int revokeKeys(const std::string& name);

 private:
  // The key ID is the notification's text.
  void announceChange(SqlConnection& connection, const std::string& keyId) const;

  Database& db_;
  KeyCache& cache_;
};

}  // namespace keelson::server
