// What the server answers at each address: the record API under /api/v1/, the public pages
// under /Benchmark/Keelson/ (and at /), a one-line 404 anywhere else.
#pragma once

#include "server/api/api.h"
#include "server/http/exchange.h"
#include "server/pages/pages.h"
#include "server/storage/storage.h"

namespace keelson::server {

class Routes final : public RequestHandler {
 public:
  explicit Routes(Storage& storage, ApiOptions api = {}, PageOptions pages = {});

  // Never throws: every failure becomes an answer.
  ApiResponse handle(const ApiRequest& request) const override;
  // The record API's searches and creations of records already there, on SQLite.
  std::optional<ApiResponse> answerAtOnce(const ApiRequest& request) const override;

 private:
  Api api_;
  Pages pages_;
};

}  // namespace keelson::server
