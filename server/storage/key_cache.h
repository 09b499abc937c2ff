// The client keys' rows kept in memory, only while every change to them is heard: on
// PostgreSQL a listening connection of the process's own hears a notification of each key
// added, revoked or changed (KeyChangeListener), and each one empties the cache. While nothing
// hears the changes (no listening connection yet, or it was lost), nothing is kept and every
// look-up asks the database.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "server/storage/client_keys.h"

namespace keelson::server {

// The channel every change of a client key is announced on, in the transaction that makes it.
inline constexpr const char* kKeyChangesChannel = "keelson_client_keys";

// Rows kept at most: the keys a site has in use; a row beyond it is simply read each time.
inline constexpr std::size_t kCachedKeys = 10000;

class KeyCache {
 public:
  // The row of `keyId` when it is kept.
  std::optional<ClientKeyRow> find(std::string_view keyId) const;
  // Taken before a row is read from the database: the row is kept (keep) only if no change was
  // heard in between and the changes were heard all along.
  std::uint64_t ticket() const;
  void keep(const ClientKeyRow& row, std::uint64_t ticket);

  // From now on every change is heard (true), or no longer (false). Either way what was kept
  // is dropped.
  void setHearing(bool hearing);
  bool hearing() const;
  // A change was heard: everything kept is dropped.
  void changed();

 private:
  mutable std::shared_mutex mutex_;
  bool hearing_ = false;
  // Moves on at every change heard and every start and end of hearing.
  std::uint64_t generation_ = 0;
  std::unordered_map<std::string, ClientKeyRow> rows_;  // by key ID
};

}  // namespace keelson::server
