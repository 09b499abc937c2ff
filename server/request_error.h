// A request the server refuses: the HTTP status and a one-line reason for the client.
#pragma once

#include <stdexcept>
#include <string>

namespace keelson::server {

class RequestError : public std::runtime_error {
 public:
  RequestError(int status, const std::string& reason)
      : std::runtime_error(reason), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// A request that cannot be understood: 400 with the reason.
[[noreturn]] inline void badRequest(const std::string& reason) {
  throw RequestError(400, reason);
}

}  // namespace keelson::server
