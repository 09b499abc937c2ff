#include "app/facilities.h"

#include <ostream>

#include "display/registry.h"
#include "system/sysquery.h"

namespace keelson::platform {

namespace {

bool fail(std::ostream& out, const char* message, const std::string& reason = {}) {
  if (!reason.empty()) out << reason << '\n';
  out << message << '\n' << std::flush;
  return false;
}

}  // namespace

bool openFacilities(Facilities& facilities, const std::string& displayName, std::ostream& out) {
  // System queries read procfs and sysfs.
  if (!systemQueriesAvailable()) {
    return fail(out, "Could not open the expansion library.", "/proc is not readable.");
  }
  facilities.systemQueries = true;

  std::string reason;
  if (!drawingLibraryUsable(&reason)) {
    return fail(out, "Could not open the graphics library.", reason);
  }
  facilities.drawing = true;
  facilities.screens = true;

  std::string error;
  facilities.display = openDisplay(displayName, &error);
  if (!facilities.display) return fail(out, "Could not open the Picasso96 library.", error);

  facilities.choosers = true;
  return true;
}

void closeFacilities(Facilities& facilities) {
  facilities.choosers = false;
  facilities.display.reset();
  facilities.screens = false;
  facilities.drawing = false;
  facilities.systemQueries = false;
}

}  // namespace keelson::platform
