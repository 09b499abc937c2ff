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

class ClientKeys {
 public:
  explicit ClientKeys(Database& db) : db_(db) {}

  std::optional<ClientKeyRow> findKey(std::string_view keyId);
  std::optional<ClientKeyRow> findKey(std::string_view keyId, SqlConnection& connection);
  AddKeyStatus addKey(const ClientKeyRow& key);
  std::vector<ClientKeyRow> keys();
  // Marks every active key of that name revoked; how many there were.
  int revokeKeys(const std::string& name);

 private:
  Database& db_;
};

}  // namespace keelson::server
