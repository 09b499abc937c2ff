// Everything outside the command line: settings with built-in defaults, each overridable
// by an environment variable. There is no configuration file.
//
// Every setting is read the same way (platform::setting): the blanks around the value do
// not count, and an empty value is the same as none, so the default applies. Values that
// are names (KEELSON_DISPLAY, the "x" of KEELSON_SCREENMODE) are read case-insensitively;
// addresses and the key are used as written.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "format/records.h"
#include "report/version.h"

namespace keelson {

inline constexpr const char* kResultTypeName = format::kResultType;
inline constexpr const char* kClientName = "Keelson_Linux_" KEELSON_VERSION;
inline constexpr const char* kUserAgent = "Keelson/" KEELSON_VERSION " (Linux)";

// The longest KEELSON_REQUEST_DEADLINE_MS: an hour.
inline constexpr long kLongestRequestDeadlineMilliseconds = 3600L * 1000L;
// The longest KEELSON_MIN_TIME_MS: a minute per window.
inline constexpr long kLongestMinimumTimeMilliseconds = 60L * 1000L;

// The upload's bounds: at most this many attempts (KEELSON_UPLOAD_ATTEMPTS, 1 to 100) within
// this many seconds from its start (KEELSON_UPLOAD_TIME_LIMIT_S, 1 to 86400), whatever the
// server does.
inline constexpr long kDefaultUploadAttempts = 4;
inline constexpr long kMostUploadAttempts = 100;
inline constexpr long kDefaultUploadTimeLimitSeconds = 300;
inline constexpr long kLongestUploadTimeLimitSeconds = 86400;

struct Settings {
  std::string apiBaseURL;      // KEELSON_API_URL, HTTPS, path /api/v1/, ending in "/"
  std::string resultPageBase;  // KEELSON_RESULT_PAGE_URL, path /Benchmark/Keelson/Result/
  std::string downloadsURL;    // KEELSON_DOWNLOADS_URL, path /Benchmark/Keelson/Downloads
  std::string clientKey;       // KEELSON_CLIENT_KEY; empty unless set
  // KEELSON_CA_FILE: a PEM file of certificate authorities trusted besides the default
  // store; empty unless set. Read when the client is set up.
  std::string caFile;
  std::string displayName;  // KEELSON_DISPLAY in lower case; empty means the default backend
  std::optional<std::string> screenMode;  // KEELSON_SCREENMODE; unset: the chooser asks
  // KEELSON_REQUEST_DEADLINE_MS: how long one request to the results server may take at
  // most; unset: the client's own deadline.
  std::optional<long> requestDeadlineMilliseconds;
  long uploadAttempts = kDefaultUploadAttempts;                  // KEELSON_UPLOAD_ATTEMPTS
  long uploadTimeLimitSeconds = kDefaultUploadTimeLimitSeconds;  // KEELSON_UPLOAD_TIME_LIMIT_S
  // KEELSON_MIN_TIME_MS, in µs: the shortest window a test's figure is timed over (0: one
  // round of each test's fixed work); unset: kMinimumWindow.
  MicroTime minimumWindow = kMinimumWindow;

  // What makes the settings unusable, one message each (naming the setting), in the order
  // of the table above. The run and the connection test refuse to start while there is
  // one; the help does not look at them.
  std::vector<std::string> problems;
};

// Reads every setting; never fails: what is wrong goes into `problems`.
Settings readSettings();

// Whether `address` may be handed to the web browser: an "http" or "https" address that
// names a host, without blanks or control characters. When not, `reason` says why.
bool isWebPageAddress(const std::string& address, std::string* reason);

}  // namespace keelson
