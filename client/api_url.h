// Checking the results server's API base address before any request is made with it.
#pragma once

#include <string>
#include <string_view>

namespace keelson {

// Whether `url` can serve as the API base: an "https" address (the credentials go with every
// request, so no other scheme is accepted) that names a host and has no query or fragment,
// since a record type's name is appended to it. When it cannot, `reason` (if given) gets a
// short lower-case phrase saying why, e.g. "its scheme is \"http\"; only \"https\" is
// allowed". `pathEndsWithSlash` (if given) is set whatever the answer: whether the text
// ends in "/", so that a type name can be appended to it as it is.
bool validateApiBaseURL(const std::string& url, std::string* reason,
                        bool* pathEndsWithSlash = nullptr);

// Whether the part of an address after "scheme://" names a host: its authority (up to "/",
// "?" or "#"), without user information and port, is not empty.
bool authorityNamesHost(std::string_view afterScheme);

}  // namespace keelson
