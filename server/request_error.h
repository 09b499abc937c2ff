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

}  // namespace keelson::server
