#include "app/facilities.h"

#include <iostream>
#include <ostream>
#include <utility>

#include "display/registry.h"
#include "system/sysquery.h"
#include "system/terminal_device.h"

namespace keelson {

namespace {

bool fail(std::ostream& out, const char* message, const std::string& reason = {}) {
  if (!reason.empty()) out << reason << '\n';
  out << message << '\n' << std::flush;
  return false;
}

// The library a display backend is opened through, as " (XCB)"; empty when unknown.
std::string displayLibraryPart(const std::string& backend) {
  static constexpr std::pair<const char*, const char*> kLibraries[] = {
      {"x11", "XCB"}, {"memory", "pixman"}, {"egl", "EGL"}};
  for (const auto& [name, library] : kLibraries) {
    if (backend == name) return std::string(" (") + library + ")";
  }
  return {};
}

}  // namespace

Facilities::~Facilities() {
  display_.reset();
  if (guard_) std::cout.rdbuf(savedOutput_);
}

bool Facilities::open(const std::string& displayName, std::ostream& out) {
  // A report line written to the terminal the status line is on erases it first.
  if (statusLine_.enabled() && platform::sharesTerminalWithStandardOutput(2) && !guard_) {
    guard_ = std::make_unique<platform::StatusLineGuard>(statusLine_, std::cout.rdbuf());
    savedOutput_ = std::cout.rdbuf(guard_.get());
  }

  // System queries read procfs and sysfs.
  if (!platform::systemQueriesAvailable()) {
    return fail(out, "Could not read the system's description (/proc).", "/proc is not readable.");
  }

  // The drawing library, which the screens are drawn with.
  std::string reason;
  if (!platform::drawingLibraryUsable(&reason)) {
    return fail(out, "Could not open the drawing library (pixman).", reason);
  }

  // The graphics-card layer: the display backend.
  std::string error;
  display_ = platform::openDisplay(displayName, &error);
  if (!display_) {
    const std::string name =
        displayName.empty() ? std::string(platform::fallbackDisplayBackend()) : displayName;
    const std::string message =
        "Could not open the " + name + " display" + displayLibraryPart(name) + ".";
    return fail(out, message.c_str(), error);
  }
  display_->setTitleObserver(&statusLine_);

  // The choosers are the terminal's, always there.
  return true;
}

}  // namespace keelson
