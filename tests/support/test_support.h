// Small helpers for tests: a temporary directory that removes itself, a capture of
// everything written to std::cout and a watchdog for tests that could hang.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

namespace keelson::testing {

// A fresh directory under the system's temporary directory, removed with its contents.
class TempDirectory {
 public:
  TempDirectory();
  ~TempDirectory();
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  // Writes `content` to `name` inside the directory; returns the file's path.
  std::filesystem::path write(const std::string& name, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

// Redirects std::cout into a buffer until destroyed (or restore() is called).
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  std::string text() const { return buffer_.str(); }
  void clear() { buffer_.str(std::string()); }
  void restore();

 private:
  std::stringstream buffer_;
  std::streambuf* previous_;
};

// Bounds a test that would hang if the code under test were wrong: unless destroyed within
// `limit`, it reports `what` on standard error and aborts the test program. The limit is
// far beyond what the test needs; it is no measure of speed.
class Watchdog {
 public:
  Watchdog(std::chrono::seconds limit, std::string what);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread thread_;
};

// Reads a whole file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

// The strings as the null-terminated array of pointers that posix_spawn and exec take for
// arguments and environment; valid as long as the strings are unchanged.
std::vector<char*> pointerArray(std::vector<std::string>& strings);

}  // namespace keelson::testing
