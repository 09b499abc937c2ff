/*
 * Keeps parsed figures by result ID in a map, with a list of IDs in order of use, under one mutex.
 * Entries are shared pointers, so an evicted one lives on with whoever still holds it.
 */
#include "server/pages/figure_cache.h"

namespace keelson::server {

std::size_t FigureCache::weight(const Entry& entry) {
  std::size_t count = 0;
  for (const results::GroupResult& group : entry.figures.groups) count += group.figures.size();
  return count > 0 ? count : 1;
}

std::shared_ptr<const FigureCache::Entry> FigureCache::find(std::int32_t id) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto found = slots_.find(id);
  if (found == slots_.end()) return nullptr;
  // Moves the node without invalidating the iterator stored in the slot.
  order_.splice(order_.begin(), order_, found->second.at);
  return found->second.entry;
}

std::shared_ptr<const FigureCache::Entry> FigureCache::add(std::int32_t id,
                                                           std::shared_ptr<const Entry> entry) {
  const std::size_t size = weight(*entry);
  const std::lock_guard<std::mutex> lock(mutex_);
  // Two threads may have parsed the same result; the first one's entry stays.
  if (const auto found = slots_.find(id); found != slots_.end()) {
    order_.splice(order_.begin(), order_, found->second.at);
    return found->second.entry;
  }
  if (size > maxFigures_) return entry;
  // With a limit of 100, 90 kept and 20 to add, the oldest go until 80 or fewer remain.
  while (figures_ + size > maxFigures_ && !order_.empty()) {
    const auto oldest = slots_.find(order_.back());
    figures_ -= weight(*oldest->second.entry);
    slots_.erase(oldest);
    order_.pop_back();
  }
  order_.push_front(id);
  slots_.emplace(id, Slot{entry, order_.begin()});
  figures_ += size;
  return entry;
}

std::size_t FigureCache::figures() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return figures_;
}

}  // namespace keelson::server
