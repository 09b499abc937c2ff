// Everything outside the command line: settings with built-in defaults, each overridable
// by an environment variable. There is no configuration file.
#pragma once

#include <optional>
#include <string>

#include "report/version.h"

namespace keelson {

inline constexpr const char* kResultTypeName = "KeelsonResult";
inline constexpr const char* kClientName = "Keelson_Linux_" KEELSON_VERSION;
inline constexpr const char* kUserAgent = "Keelson/" KEELSON_VERSION " (Linux)";

struct Settings {
  std::string apiBaseURL;      // KEELSON_API_URL, HTTPS, path /api/v1/
  std::string resultPageBase;  // KEELSON_RESULT_PAGE_URL, path /Benchmark/Keelson/Result/
  std::string downloadsURL;    // KEELSON_DOWNLOADS_URL, path /Benchmark/Keelson/Downloads
  std::string clientKey;       // KEELSON_CLIENT_KEY; empty unless set
  std::string displayName;     // KEELSON_DISPLAY; empty means the default backend
  std::optional<std::string> screenMode;  // KEELSON_SCREENMODE; unset: the chooser asks
};

Settings readSettings();

}  // namespace keelson
