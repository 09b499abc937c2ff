// On PostgreSQL, the process's own connection that LISTENs for the changes of client keys
// (kKeyChangesChannel) and keeps a KeyCache in step with them: the cache is emptied at each
// notification, and holds nothing while the connection is not listening (before it is, after it
// is lost, until it is back).
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "server/storage/key_cache.h"

namespace keelson::server {

class KeyChangeListener {
 public:
  // What the listener says of itself: when it starts or stops hearing, and each change heard.
  using Note = std::function<void(const std::string&)>;

  // Connects and listens before it returns where it can (otherwise it says so and goes on
  // trying, every half second, on a thread of its own, as it does whenever the connection is
  // lost). `cache` and `note` must outlive the listener.
  KeyChangeListener(std::string url, KeyCache& cache, Note note);
  ~KeyChangeListener();
  KeyChangeListener(const KeyChangeListener&) = delete;
  KeyChangeListener& operator=(const KeyChangeListener&) = delete;

 private:
  struct Connection;
  void run(Connection& connection);

  std::string url_;
  KeyCache& cache_;
  Note note_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace keelson::server
