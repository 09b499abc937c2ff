// A request the server refuses: the HTTP status and a one-line reason for the client, and
// optionally a note for the request log that the client does not see.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace keelson::server {

class RequestError : public std::runtime_error {
 public:
  RequestError(int status, const std::string& reason, std::string logNote = {})
      : std::runtime_error(reason), status_(status), logNote_(std::move(logNote)) {}
  int status() const { return status_; }
  const std::string& logNote() const { return logNote_; }

 private:
  int status_;
  std::string logNote_;
};

// A request that cannot be understood: 400 with the reason.
[[noreturn]] inline void badRequest(const std::string& reason) {
  throw RequestError(400, reason);
}

}  // namespace keelson::server
