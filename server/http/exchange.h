// A request and its answer as the server's handlers see them, independent of the HTTP
// library.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace keelson::server {

struct ApiRequest {
  std::string method;
  std::string path;   // decoded
  std::string query;  // raw, what follows '?'
  std::string authorization;
  std::string host;  // the Host header, as sent
  std::string body;
};

struct ApiResponse {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string submitter;  // who made the request, for the log; empty when nobody signed in
  std::string logNote;    // what the log should say about a failure beyond the status
};

// GET and HEAD: the methods that only read.
inline bool isRead(const std::string& method) {
  return method == "GET" || method == "HEAD";
}

// A one-line plain-text answer.
ApiResponse textResponse(int status, const std::string& reason);

// What answers the requests the HTTP layer takes: it never throws, every failure becomes an
// answer.
class RequestHandler {
 public:
  virtual ApiResponse handle(const ApiRequest& request) const = 0;
  // The answer handle() would give, when it can be made without waiting on anything (a lock,
  // another process, the network): the HTTP layer then makes it on the thread that reads the
  // connection instead of handing the request over. Nothing when the request may have to wait.
  virtual std::optional<ApiResponse> answerAtOnce(const ApiRequest& /*request*/) const {
    return std::nullopt;
  }

 protected:
  ~RequestHandler() = default;
};

}  // namespace keelson::server
