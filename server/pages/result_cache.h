// What the pages make of a stored result, kept by result ID. A stored result never changes
// (hiding it changes only whether it is shown or counted, which the pages ask the database
// each time), so what was read and parsed once serves every later page: up to a weight in
// all (about a figure or a member each), the least recently used let go first. Safe for
// concurrent use; the values are shared and never changed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace keelson::server {

template <typename Value>
class ResultCache {
 public:
  explicit ResultCache(std::size_t capacity) : capacity_(capacity) {}

  // The value kept for a result, now the most recently used; null when none is.
  std::shared_ptr<const Value> find(std::int32_t id) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = slots_.find(id);
    if (found == slots_.end()) return nullptr;
    order_.splice(order_.begin(), order_, found->second.at);
    return found->second.value;
  }

  // Keeps a result's value of that weight (at least 1) unless one is kept already, and returns
  // the one kept; a value heavier than the whole cache is given back without being kept.
  std::shared_ptr<const Value> add(std::int32_t id, std::shared_ptr<const Value> value,
                                   std::size_t weight) {
    weight = std::max<std::size_t>(weight, 1);
    const std::lock_guard<std::mutex> lock(mutex_);
    if (const auto found = slots_.find(id); found != slots_.end()) {
      order_.splice(order_.begin(), order_, found->second.at);
      return found->second.value;
    }
    if (weight > capacity_) return value;
    while (weight_ + weight > capacity_ && !order_.empty()) {
      const auto oldest = slots_.find(order_.back());
      weight_ -= oldest->second.weight;
      slots_.erase(oldest);
      order_.pop_back();
    }
    order_.push_front(id);
    slots_.emplace(id, Slot{value, weight, order_.begin()});
    weight_ += weight;
    return value;
  }

  // The weight of everything kept.
  std::size_t weight() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return weight_;
  }

 private:
  struct Slot {
    std::shared_ptr<const Value> value;
    std::size_t weight;
    std::list<std::int32_t>::iterator at;
  };
  mutable std::mutex mutex_;
  const std::size_t capacity_;
  std::size_t weight_ = 0;
  std::list<std::int32_t> order_;  // the most recently used first
  std::unordered_map<std::int32_t, Slot> slots_;
};

}  // namespace keelson::server
