// The server's answers, independent of the HTTP library: the record API under /api/v1/
// (search with GET <Type>?<key members>, create with POST <Type>), behind HTTP Basic
// credentials that carry a client key, and the result pages under /Benchmark/Keelson/.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/record_xml.h"
#include "server/storage.h"

namespace keelson::server {

inline constexpr std::string_view kApiPrefix = "/api/v1/";
inline constexpr std::string_view kResultPagePrefix = "/Benchmark/Keelson/Result/";

struct ApiRequest {
  std::string method;
  std::string path;   // decoded
  std::string query;  // raw, what follows '?'
  std::string authorization;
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

struct ApiOptions {
  RecordLimits limits;
};

class Api {
 public:
  explicit Api(Storage& storage, ApiOptions options = {});

  // Never throws: every failure becomes an answer with a one-line reason.
  ApiResponse handle(const ApiRequest& request) const;

 private:
  ApiResponse answer(const ApiRequest& request, std::string& submitter) const;
  ApiResponse dispatch(const ApiRequest& request, std::string& submitter) const;
  ApiResponse api(const ApiRequest& request, std::string& submitter) const;
  ApiResponse search(const RecordType& type, const ApiRequest& request) const;
  ApiResponse create(const RecordType& type, const ApiRequest& request,
                     const Submitter& submitter) const;
  ApiResponse resultPage(const ApiRequest& request) const;
  std::optional<Submitter> authenticate(const std::string& authorization) const;

  Storage& storage_;
  ApiOptions options_;
};

// A one-line plain-text answer.
ApiResponse textResponse(int status, const std::string& reason);

}  // namespace keelson::server
