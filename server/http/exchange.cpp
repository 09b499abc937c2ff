/*
 * Builds one-line answers, leaving the content type at ApiResponse's plain-text default.
 */
#include "server/http/exchange.h"

namespace keelson::server {

ApiResponse textResponse(int status, const std::string& reason) {
  ApiResponse response;
  response.status = status;
  response.body = reason + "\n";
  return response;
}

}  // namespace keelson::server
