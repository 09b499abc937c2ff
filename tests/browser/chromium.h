// Headless Chromium for the browser tests, driven over its DevTools protocol on a pipe:
// load a page, wait for its load event, and take the document, every console message with
// its level, uncaught exceptions, failed loads and a full-page screenshot.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/browser/json.h"
#include "tests/support/test_support.h"

namespace keelson::testing {

// $KEELSON_CHROMIUM when set, otherwise "chromium" or "chromium-browser" on PATH; empty
// when there is none.
std::string findChromium();

// Whether a test must fail rather than skip when there is no browser: under the test
// command (CTest gives every test KEELSON_BINARY) and on CI (CI set), or when
// KEELSON_REQUIRE_BROWSER=1. A test run by hand may skip.
bool browserRequired();

struct PageVisit {
  std::string dom;  // document.documentElement.outerHTML after the load event
  // Error-level console messages, uncaught exceptions and failed loads, as "level: text".
  std::vector<std::string> errors;
  std::vector<std::string> messages;  // every console and log message, any level
  // The laid-out page in CSS pixels: wider than the viewport means sideways scrolling.
  double contentWidth = 0;
  double contentHeight = 0;
  // What each of VisitOptions::evaluate gave, as text (an exception's text where it threw).
  std::vector<std::string> values;
};

// A script for VisitOptions::evaluate: the layout's faults, one line each, empty when there
// is none. At 1280 px and wider no table's box scrolls sideways; at any width no table box
// or chart reaches past the page, and no text of a chart reaches past the chart's viewport.
extern const char* const kLayoutProblems;

struct VisitOptions {
  int width = 1280;
  int height = 900;
  bool mobile = false;               // a phone's viewport (touch, device scale 1)
  std::filesystem::path screenshot;  // full-page PNG, when not empty
  std::filesystem::path top;         // PNG of the page's top, when not empty
  int topHeight = 0;                 // its height in CSS pixels; 0: the viewport's
  // JavaScript expressions evaluated in the page after its load (the page's own policy
  // does not apply to them), each giving a string.
  std::vector<std::string> evaluate;
};

class Chromium {
 public:
  // `extraArguments` go on the browser's command line, e.g. the test server's key as one to
  // trust: "--ignore-certificate-errors-spki-list=<base64 SHA-256 of its public key>".
  explicit Chromium(const std::string& binary, const std::vector<std::string>& extraArguments = {});
  ~Chromium();
  Chromium(const Chromium&) = delete;
  Chromium& operator=(const Chromium&) = delete;

  PageVisit visit(const std::string& url, const VisitOptions& options = {});
  // What the browser wrote to its standard error, for failure messages.
  std::string log() const;

 private:
  int send(const std::string& method, const std::string& params, const std::string& session);
  Json waitForReply(int id, PageVisit* visit);
  void waitForEvent(const std::string& method, const std::string& session, PageVisit* visit);
  std::string readMessage();
  void record(const Json& message, PageVisit* visit);

  TempDirectory profile_;
  pid_t pid_ = -1;
  int toBrowser_ = -1;
  int fromBrowser_ = -1;
  int nextId_ = 1;
  std::string buffer_;
};

}  // namespace keelson::testing

// In a test: the browser to use, or a failure (under the test command and on CI) or a
// skip (by hand) when there is none.
#define KEELSON_CHROMIUM_OR_SKIP(binary)                                                     \
  const std::string binary = ::keelson::testing::findChromium();                             \
  if (binary.empty()) {                                                                      \
    if (::keelson::testing::browserRequired()) {                                             \
      FAIL() << "Chromium is needed: install the Debian package chromium (scripts/deps.sh) " \
                "or name it in KEELSON_CHROMIUM";                                            \
    }                                                                                        \
    GTEST_SKIP() << "no Chromium (install chromium or set KEELSON_CHROMIUM)";                \
  }
