#include "app/facilities.h"

#include <ostream>

#include "display/registry.h"
#include "system/sysquery.h"

namespace keelson {

namespace {

bool fail(std::ostream& out, const char* message, const std::string& reason = {}) {
  if (!reason.empty()) out << reason << '\n';
  out << message << '\n' << std::flush;
  return false;
}

}  // namespace

bool Facilities::open(const std::string& displayName, std::ostream& out) {
  // System queries read procfs and sysfs.
  if (!platform::systemQueriesAvailable()) {
    return fail(out, "Could not open the expansion library.", "/proc is not readable.");
  }

  // The drawing library, which the screens are drawn with.
  std::string reason;
  if (!platform::drawingLibraryUsable(&reason)) {
    return fail(out, "Could not open the graphics library.", reason);
  }

  // The graphics-card layer: the display backend.
  std::string error;
  display_ = platform::openDisplay(displayName, &error);
  if (!display_) return fail(out, "Could not open the Picasso96 library.", error);
  display_->setTitleObserver(&statusLine_);

  // The choosers are the terminal's, always there.
  return true;
}

}  // namespace keelson
