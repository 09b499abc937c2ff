/*
 * Holds client key rows by key ID under a shared mutex: lookups run side by side, changes alone.
 * Every change empties the whole map and raises generation_, which outdates the tickets already
 * drawn.
 */
#include "server/storage/key_cache.h"

#include <mutex>

namespace keelson::server {

std::optional<ClientKeyRow> KeyCache::find(std::string_view keyId) const {
  std::shared_lock<std::shared_mutex> lock(mutex_);
  if (!hearing_) return std::nullopt;
  const auto found = rows_.find(std::string(keyId));
  if (found == rows_.end()) return std::nullopt;
  return found->second;
}

std::uint64_t KeyCache::ticket() const {
  std::shared_lock<std::shared_mutex> lock(mutex_);
  return generation_;
}

void KeyCache::keep(const ClientKeyRow& row, std::uint64_t ticket) {
  std::unique_lock<std::shared_mutex> lock(mutex_);
  // With ticket 4 drawn and changed() raising the generation to 5, the row may predate the change
  // and is dropped. A full cache takes no more rows and evicts none.
  if (!hearing_ || generation_ != ticket || rows_.size() >= kCachedKeys) return;
  rows_.insert_or_assign(row.keyId, row);
}

// Clears in both directions, since changes may go unheard while hearing is off.
void KeyCache::setHearing(bool hearing) {
  std::unique_lock<std::shared_mutex> lock(mutex_);
  hearing_ = hearing;
  ++generation_;
  rows_.clear();
}

bool KeyCache::hearing() const {
  std::shared_lock<std::shared_mutex> lock(mutex_);
  return hearing_;
}

void KeyCache::changed() {
  std::unique_lock<std::shared_mutex> lock(mutex_);
  ++generation_;
  rows_.clear();
}

}  // namespace keelson::server
