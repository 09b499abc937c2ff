// The prepared statements of one connection, by their text, at most a fixed number: the
// least recently used one is released when a new one needs its place, so that statements
// whose text varies (lists of IDs of any length) cannot fill the memory.
#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

namespace keelson::server {

template <typename Handle>
class StatementCache {
 public:
  explicit StatementCache(std::size_t capacity) : capacity_(capacity) {}

  // The statement of that text, now the most recently used; nullptr when there is none.
  Handle* find(const std::string& sql) {
    const auto found = index_.find(sql);
    if (found == index_.end()) return nullptr;
    entries_.splice(entries_.begin(), entries_, found->second);
    return &found->second->second;
  }

  // Adds a statement; the least recently used one makes way first, through `release`.
  template <typename Release>
  Handle& add(const std::string& sql, Handle handle, Release&& release) {
    while (entries_.size() >= capacity_ && !entries_.empty()) {
      auto& last = entries_.back();
      release(last.second);
      index_.erase(last.first);
      entries_.pop_back();
    }
    entries_.emplace_front(sql, std::move(handle));
    index_[sql] = entries_.begin();
    return entries_.front().second;
  }

  std::size_t size() const { return entries_.size(); }
  void clear() {
    index_.clear();
    entries_.clear();
  }

 private:
  using Entries = std::list<std::pair<std::string, Handle>>;
  std::size_t capacity_;
  Entries entries_;  // most recently used first
  std::unordered_map<std::string, typename Entries::iterator> index_;
};

}  // namespace keelson::server
