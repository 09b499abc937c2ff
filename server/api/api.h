// The record API under /api/v1/, independent of the HTTP library: search with
// GET <Type>?<key members>, create with POST <Type>, behind HTTP Basic credentials that carry a
// client key.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/api/record_xml.h"
#include "server/http/exchange.h"
#include "server/storage/storage.h"

namespace keelson::server {

inline constexpr std::string_view kApiPrefix = "/api/v1/";

struct ApiOptions {
  RecordLimits limits;
};

class Api final : public RequestHandler {
 public:
  explicit Api(Storage& storage, ApiOptions options = {});

  // A request whose path is under kApiPrefix. Never throws: every failure becomes an answer
  // with a one-line reason.
  ApiResponse handle(const ApiRequest& request) const override;

 private:
  ApiResponse search(const RecordType& type, const ApiRequest& request) const;
  ApiResponse create(const RecordType& type, const ApiRequest& request,
                     const Submitter& submitter) const;
  std::optional<Submitter> authenticate(const std::string& authorization) const;

  Storage& storage_;
  ApiOptions options_;
};

}  // namespace keelson::server
