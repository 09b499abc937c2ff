// The figures of stored results, parsed once. A result's figures never change once stored
// (hiding it changes only whether it counts), so the standings, which set a result against
// up to a hundred others per page, keep the others' parsed figures here by result ID, up to
// a number of figures in all; the least recently used go first. Safe for concurrent use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "results/result.h"

namespace keelson::server {

class FigureCache {
 public:
  struct Entry {
    results::Result figures;     // the figures only: no source, no description
    std::size_t rateFields = 0;  // the stored rate fields they were read from
  };

  explicit FigureCache(std::size_t maxFigures) : maxFigures_(maxFigures) {}

  // The entry kept for a result, now the most recently used; null when none is.
  std::shared_ptr<const Entry> find(std::int32_t id);
  // Keeps a result's entry unless one is kept already, and returns the one kept (or the
  // given one, where it is larger than the whole cache).
  std::shared_ptr<const Entry> add(std::int32_t id, std::shared_ptr<const Entry> entry);
  // The figures kept, counting an entry without any as one.
  std::size_t figures() const;

 private:
  static std::size_t weight(const Entry& entry);

  mutable std::mutex mutex_;
  const std::size_t maxFigures_;
  std::size_t figures_ = 0;
  std::list<std::int32_t> order_;  // the most recently used first
  struct Slot {
    std::shared_ptr<const Entry> entry;
    std::list<std::int32_t>::iterator at;
  };
  std::unordered_map<std::int32_t, Slot> slots_;
};

}  // namespace keelson::server
