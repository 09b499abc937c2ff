/*
 * Builds the Settings value from environment variables and built-in defaults, checking many of the
 * values on the way. readSettings calls one small reader per kind of value: addresses, the display
 * name and bounded whole numbers. A reader that meets an unusable value does not stop; it appends
 * a message to the shared `problems` list and still returns something. Callers must therefore look
 * at that list before they rely on the other fields. isWebPageAddress holds the rule for page
 * addresses and can be called on its own.
 */
#include "app/settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "client/api_url.h"
#include "client/server_text.h"
#include "display/registry.h"
#include "system/process.h"
#include "text/text.h"

namespace keelson {

namespace {

// The results site's host stays in the reserved .example domain until a real one exists,
// so that no run reaches an unknown host by accident.
constexpr const char* kDefaultApiBase = "https://results.keelson.example/api/v1/";
constexpr const char* kDefaultResultPageBase =
    "http://results.keelson.example/Benchmark/Keelson/Result/";
constexpr const char* kDefaultDownloads =
    "http://results.keelson.example/Benchmark/Keelson/Downloads";

std::string settingOr(const char* name, const char* fallback) {
  return platform::setting(name).value_or(fallback);
}

// The reason is set between a colon and a full stop, so it should be a clause without a final stop
// of its own.
std::string unusableAddress(const char* name, const std::string& reason) {
  return std::string("ERROR: ") + name + " is not a usable address: " + reason + ".";
}

// The API base, with the final "/" that the record types are appended after.
std::string readApiBase(std::vector<std::string>& problems) {
  std::string url = settingOr("KEELSON_API_URL", kDefaultApiBase);
  std::string reason;
  bool endsWithSlash = false;
  if (!validateApiBaseURL(url, &reason, &endsWithSlash)) {
    problems.push_back(unusableAddress("KEELSON_API_URL", escapeControlCharacters(reason)));
  } else if (!endsWithSlash) {
    // The slash is added only to a URL that passed the check; an unusable one is returned as it
    // was read, with its problem recorded.
    url += '/';
  }
  return url;
}

std::string readPageAddress(const char* name, const char* fallback,
                            std::vector<std::string>& problems) {
  const std::string address = settingOr(name, fallback);
  std::string reason;
  // The reason goes in unescaped: the only input that isWebPageAddress quotes is a scheme it has
  // found to hold nothing but letters, digits, plus signs, hyphens and dots.
  if (!isWebPageAddress(address, &reason)) problems.push_back(unusableAddress(name, reason));
  return address;
}

std::string readDisplayName(std::vector<std::string>& problems) {
  const std::string name = text::lowerCase(settingOr("KEELSON_DISPLAY", ""));
  if (name.empty()) return name;
  for (const platform::DisplayBackend& backend : platform::displayBackends()) {
    if (name == backend.name) return name;
  }
  problems.push_back("ERROR: Unknown display backend \"" + escapeControlCharacters(name) +
                     "\" in KEELSON_DISPLAY; available: " + platform::displayBackendNames());
  // Empty also selects the default backend, so the message just added is the only trace of the
  // unknown name.
  return {};
}

// A whole number from `lowest` to `highest`, in `unit`; unset (or unusable) is nothing.
std::optional<long> readWholeNumber(const char* name, const char* unit, long lowest, long highest,
                                    std::vector<std::string>& problems) {
  const auto text = platform::setting(name);
  if (!text) return std::nullopt;
  long value = 0;
  const char* end = text->data() + text->size();
  const auto [stop, ec] = std::from_chars(text->data(), end, value);
  // from_chars skips no leading blank or plus sign and stops at the first character that is no
  // digit, so "250ms" fails on `stop != end`; a number too large for long fails on `ec`.
  if (ec != std::errc() || stop != end || value < lowest || value > highest) {
    problems.push_back(std::string("ERROR: ") + name + " is not a whole number of " + unit +
                       " from " + std::to_string(lowest) + " to " + std::to_string(highest) +
                       ": \"" + escapeControlCharacters(*text) + "\".");
    return std::nullopt;
  }
  return value;
}

std::optional<MicroTime> readMinimumWindow(std::vector<std::string>& problems) {
  const auto value = readWholeNumber("KEELSON_MIN_TIME_MS", "milliseconds", 0,
                                     kLongestMinimumTimeMilliseconds, problems);
  if (!value) return std::nullopt;
  // Milliseconds to microseconds: a setting of 250 gives 250000.
  return static_cast<MicroTime>(*value) * 1000;
}

}  // namespace

bool isWebPageAddress(const std::string& address, std::string* reason) {
  const auto fail = [reason](std::string text) {
    if (reason != nullptr) *reason = std::move(text);
    return false;
  };
  const std::size_t colon = address.find(':');
  const std::string scheme = text::lowerCase(address.substr(0, colon));
  // The npos test must come first: compare() throws when its start lies beyond the end of the
  // string.
  if (colon == std::string::npos || address.compare(colon, 3, "://") != 0 ||
      (scheme != "http" && scheme != "https")) {
    if (colon != std::string::npos && colon > 0 &&
        std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
          return std::isalnum(c) || c == '+' || c == '-' || c == '.';
        })) {
      return fail("its scheme is \"" + scheme + "\"; only \"http\" and \"https\" are allowed");
    }
    return fail("it does not start with \"http://\" or \"https://\"");
  }
  for (const char c : address) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and so be
    // refused as blanks.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) return fail("it holds a blank or a control character");
  }
  if (!authorityNamesHost(std::string_view(address).substr(colon + 3))) {
    return fail("it names no host");
  }
  return true;
}

Settings readSettings() {
  Settings settings;
  // A reference into the result itself, so the messages gather in the order of the calls below.
  std::vector<std::string>& problems = settings.problems;
  settings.apiBaseURL = readApiBase(problems);
  settings.resultPageBase =
      readPageAddress("KEELSON_RESULT_PAGE_URL", kDefaultResultPageBase, problems);
  settings.downloadsURL = readPageAddress("KEELSON_DOWNLOADS_URL", kDefaultDownloads, problems);
  settings.clientKey = settingOr("KEELSON_CLIENT_KEY", "");
  settings.caFile = settingOr("KEELSON_CA_FILE", "");
  settings.displayName = readDisplayName(problems);
  settings.screenMode = platform::setting("KEELSON_SCREENMODE");
  settings.requestDeadlineMilliseconds =
      readWholeNumber("KEELSON_REQUEST_DEADLINE_MS", "milliseconds", 1,
                      kLongestRequestDeadlineMilliseconds, problems);
  // Unset and unusable both come back as nothing and leave the field's default in place.
  if (const auto window = readMinimumWindow(problems)) settings.minimumWindow = *window;
  settings.uploadAttempts =
      readWholeNumber("KEELSON_UPLOAD_ATTEMPTS", "attempts", 1, kMostUploadAttempts, problems)
          .value_or(kDefaultUploadAttempts);
  settings.uploadTimeLimitSeconds = readWholeNumber("KEELSON_UPLOAD_TIME_LIMIT_S", "seconds", 1,
                                                    kLongestUploadTimeLimitSeconds, problems)
                                        .value_or(kDefaultUploadTimeLimitSeconds);
  return settings;
}

}  // namespace keelson
