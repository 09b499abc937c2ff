#include "app/settings.h"

#include "system/process.h"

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

}  // namespace

Settings readSettings() {
  Settings settings;
  settings.apiBaseURL = settingOr("KEELSON_API_URL", kDefaultApiBase);
  settings.resultPageBase = settingOr("KEELSON_RESULT_PAGE_URL", kDefaultResultPageBase);
  settings.downloadsURL = settingOr("KEELSON_DOWNLOADS_URL", kDefaultDownloads);
  settings.clientKey = settingOr("KEELSON_CLIENT_KEY", "");
  settings.displayName = settingOr("KEELSON_DISPLAY", "");
  settings.screenMode = platform::setting("KEELSON_SCREENMODE");
  return settings;
}

}  // namespace keelson
