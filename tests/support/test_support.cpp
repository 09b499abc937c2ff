/*
 * Implements the test helpers, most of them objects that undo their effect when destroyed: a
 * directory is deleted, std::cout gets its buffer back, a watchdog thread is told to finish and
 * joined. The two free functions read a file and lay out strings for process creation.
 */
#include "tests/support/test_support.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <stdexcept>

namespace keelson::testing {

TempDirectory::TempDirectory() {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  const auto base = std::filesystem::temp_directory_path();
  // create_directory returns false for a name already taken, so an existing directory is never
  // adopted; the next attempt draws another name.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto candidate =
        base / ("keelson-test-" + std::to_string(random()) + "-" + std::to_string(counter++));
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("could not create a temporary directory");
}

TempDirectory::~TempDirectory() {
  std::error_code ignored;
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDirectory::write(const std::string& name,
                                           const std::string& content) const {
  const auto file = path_ / name;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("could not write " + file.string());
  return file;
}

StdoutCapture::StdoutCapture() : previous_(std::cout.rdbuf(buffer_.rdbuf())) {}

StdoutCapture::~StdoutCapture() {
  restore();
}

void StdoutCapture::restore() {
  // The null pointer marks the capture as ended, so the destructor may follow an explicit call.
  if (previous_ != nullptr) {
    std::cout.flush();
    std::cout.rdbuf(previous_);
    previous_ = nullptr;
  }
}

Watchdog::Watchdog(std::chrono::seconds limit, std::string what) {
  // `thread_` is the last member, so the mutex, condition and flag exist before the thread uses
  // them.
  thread_ = std::thread([this, limit, what = std::move(what)] {
    std::unique_lock lock(mutex_);
    // The predicate covers spurious wake-ups and a destructor that finishes before the wait
    // begins.
    if (!done_.wait_for(lock, limit, [this] { return finished_; })) {
      std::fprintf(stderr, "watchdog: %s is still running after %lld s; aborting\n", what.c_str(),
                   static_cast<long long>(limit.count()));
      std::abort();
    }
  });
}

Watchdog::~Watchdog() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  done_.notify_all();
  thread_.join();
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::vector<char*> pointerArray(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  // The pointers refer to the strings' own buffers, hence the non-const reference: a temporary
  // cannot be passed.
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace keelson::testing
