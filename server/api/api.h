// The record API under /api/v1/, independent of the HTTP library: search with
// GET <Type>?<key members>, create with POST <Type>, behind HTTP Basic credentials that carry a
// client key.
#pragma once

#include <optional>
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
  // The same answer, made at once when it needs only reads that wait on nothing
  // (Storage::readsAtOnce: on SQLite an idle connection, on PostgreSQL memory alone):
  // searches, and creations of records that are there already. Nothing for anything that
  // writes, or when no such read can be made now.
  std::optional<ApiResponse> answerAtOnce(const ApiRequest& request) const override;

 private:
  // With `atOnce`, every read goes through it, and nothing is answered that would write or
  // that it cannot read.
  std::optional<ApiResponse> answer(const ApiRequest& request, ReadsAtOnce* atOnce) const;
  ApiResponse search(const RecordType& type, const ApiRequest& request, ReadsAtOnce* atOnce) const;
  std::optional<ApiResponse> create(const RecordType& type, const ApiRequest& request,
                                    const Submitter& submitter, ReadsAtOnce* atOnce) const;
  std::optional<Submitter> authenticate(const std::string& authorization,
                                        ReadsAtOnce* atOnce) const;

  Storage& storage_;
  ApiOptions options_;
};

}  // namespace keelson::server
