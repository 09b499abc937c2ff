/*
 * Decides whether a text can serve as the API base address. Plain string checks run first, from
 * the scheme to the host to the query and fragment, so that common mistakes get a specific reason;
 * libcurl's own parser then judges the rest. The first failure ends the check.
 */
#include "client/api_url.h"

#include <curl/curl.h>

#include <memory>
#include <string_view>

#include "text/text.h"

namespace keelson {

namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Returns false so that a check can record its reason and leave in one statement; on success the
// reason is left untouched.
bool fail(std::string* reason, std::string text) {
  if (reason != nullptr) *reason = std::move(text);
  return false;
}

}  // namespace

bool authorityNamesHost(std::string_view afterScheme) {
  // The host as written: up to the path, without user information and port.
  std::string_view authority = afterScheme.substr(0, afterScheme.find_first_of("/?#"));
  // The last "@" ends the user information, so "user:pw@host:443" leaves "host:443".
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  // A bracketed IPv6 host contains colons, so its end is the bracket: "[::1]:8443" gives "[::1]".
  // With no closing bracket, npos + 1 wraps to 0 and the host counts as empty.
  const std::size_t portColon = !authority.empty() && authority.front() == '['
                                    ? authority.find(']') + 1
                                    : authority.find(':');
  return !authority.substr(0, portColon).empty();
}

bool validateApiBaseURL(const std::string& url, std::string* reason, bool* pathEndsWithSlash) {
  if (pathEndsWithSlash != nullptr) *pathEndsWithSlash = !url.empty() && url.back() == '/';

  const std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos || schemeEnd == 0) {
    return fail(reason, "it does not start with \"https://\"");
  }
  const std::string scheme = text::lowerCase(std::string_view(url).substr(0, schemeEnd));
  if (scheme != "https") {
    return fail(reason, "its scheme is \"" + scheme + "\"; only \"https\" is allowed");
  }

  if (!authorityNamesHost(std::string_view(url).substr(schemeEnd + 3))) {
    return fail(reason, "it names no host");
  }

  if (url.find('?') != std::string::npos) return fail(reason, "it has a query (\"?\")");
  if (url.find('#') != std::string::npos) return fail(reason, "it has a fragment (\"#\")");

  // Everything else is the reading libcurl itself will make of it.
  const std::unique_ptr<CURLU, CurlUrlDeleter> parsed(curl_url());
  if (!parsed) return fail(reason, "it cannot be checked (out of memory)");
  // Only the result code matters; the parsed parts are dropped with the handle. Without flags,
  // libcurl also refuses a scheme it was built without.
  const CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
  if (code != CURLUE_OK) {
    return fail(reason, std::string("it is not a valid address (") + curl_url_strerror(code) + ")");
  }
  return true;
}

}  // namespace keelson
