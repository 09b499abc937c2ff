/*
 * Picks a handler by the decoded path, testing the API prefix first in both methods so that they
 * agree on the owner.
 */
#include "server/cli/routes.h"

#include <string_view>

#include "server/text/text.h"

namespace keelson::server {

Routes::Routes(Storage& storage, ApiOptions api, PageOptions pages)
    : api_(storage, api), pages_(storage, pages) {}

ApiResponse Routes::handle(const ApiRequest& request) const {
  const std::string_view path = request.path;
  if (path.substr(0, kApiPrefix.size()) == kApiPrefix) return api_.handle(request);
  if (isPagePath(path)) return pages_.handle(request);
  try {
    // A 5000-byte path is echoed as its first 200 bytes.
    return textResponse(404, "there is nothing at " + printable(path.substr(0, 200)));
  } catch (const std::exception& error) {
    ApiResponse response = textResponse(500, "internal error");
    // Only the log gets the cause.
    response.logNote = error.what();
    return response;
  }
}

std::optional<ApiResponse> Routes::answerAtOnce(const ApiRequest& request) const {
  const std::string_view path = request.path;
  if (path.substr(0, kApiPrefix.size()) == kApiPrefix) return api_.answerAtOnce(request);
  // Pages and 404s go through handle() instead.
  return std::nullopt;
}

}  // namespace keelson::server
