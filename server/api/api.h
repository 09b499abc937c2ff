// The server's answers, independent of the HTTP library: the record API under /api/v1/
// (search with GET <Type>?<key members>, create with POST <Type>), behind HTTP Basic
// credentials that carry a client key, and the public pages under /Benchmark/Keelson/.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/api/record_xml.h"
#include "server/http/exchange.h"
#include "server/pages/pages.h"
#include "server/storage/storage.h"

namespace keelson::server {

inline constexpr std::string_view kApiPrefix = "/api/v1/";

struct ApiOptions {
  RecordLimits limits;
  PageOptions pages;
};

class Api final : public RequestHandler {
 public:
  explicit Api(Storage& storage, ApiOptions options = {});

  // Never throws: every failure becomes an answer with a one-line reason.
  ApiResponse handle(const ApiRequest& request) const override;

 private:
  ApiResponse answer(const ApiRequest& request, std::string& submitter) const;
  ApiResponse dispatch(const ApiRequest& request, std::string& submitter) const;
  ApiResponse api(const ApiRequest& request, std::string& submitter) const;
  ApiResponse search(const RecordType& type, const ApiRequest& request) const;
  ApiResponse create(const RecordType& type, const ApiRequest& request,
                     const Submitter& submitter) const;
  std::optional<Submitter> authenticate(const std::string& authorization) const;

  Storage& storage_;
  ApiOptions options_;
  Pages pages_;
};

}  // namespace keelson::server
