/*
 * Lends out connections, taking the one returned last and opening another only when none is idle
 * and open_ is below max_. open_ counts idle and lent connections and those still being opened;
 * mutex_ guards it and idle_. A Lease hands its connection to giveBack when destroyed, which wakes
 * one waiter.
 */
#include "server/storage/connection_pool.h"

namespace keelson::server {

// A maximum of 0 becomes 1; otherwise acquire would wait forever.
ConnectionPool::ConnectionPool(Factory factory, std::size_t maxConnections)
    : factory_(std::move(factory)), max_(maxConnections > 0 ? maxConnections : 1) {}

// A moved-from lease holds null and returns nothing.
ConnectionPool::Lease::~Lease() {
  if (connection_) pool_->giveBack(std::move(connection_));
}

ConnectionPool::Lease ConnectionPool::acquire() {
  std::unique_lock<std::mutex> lock(mutex_);
  available_.wait(lock, [&] { return !idle_.empty() || open_ < max_; });
  if (!idle_.empty()) {
    std::unique_ptr<SqlConnection> connection = std::move(idle_.back());
    idle_.pop_back();
    return Lease(*this, std::move(connection));
  }
  // The place is claimed before unlocking, so others cannot exceed max_ while the slow opening
  // runs outside the lock. A failed opening frees the place again.
  ++open_;
  lock.unlock();
  try {
    return Lease(*this, factory_());
  } catch (...) {
    lock.lock();
    --open_;
    available_.notify_one();
    throw;
  }
}

std::optional<ConnectionPool::Lease> ConnectionPool::acquireIdle() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (idle_.empty()) return std::nullopt;
  std::unique_ptr<SqlConnection> connection = std::move(idle_.back());
  idle_.pop_back();
  return Lease(*this, std::move(connection));
}

// An unhealthy connection is closed before the lock is taken, and its place becomes free for a new
// one.
void ConnectionPool::giveBack(std::unique_ptr<SqlConnection> connection) {
  const bool keep = connection->healthy();
  if (!keep) connection.reset();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (keep) {
      idle_.push_back(std::move(connection));
    } else {
      --open_;
    }
  }
  available_.notify_one();
}

}  // namespace keelson::server
