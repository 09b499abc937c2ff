/*
 * Checks what the program needs in a fixed order, procfs, then pixman, then a display, and records
 * each success in a Facilities object that the caller owns. The first failure writes its message
 * to the stream and returns false, leaving the marks of earlier steps set. Closing clears
 * everything in reverse order, so it also handles a half-opened object.
 */
#include "platform/facilities.h"

#include <pixman.h>
#include <unistd.h>

#include <ostream>

namespace keelson::platform {

namespace {

// The oldest pixman whose fast paths the memory display relies on.
constexpr int kMinimumPixman = PIXMAN_VERSION_ENCODE(0, 34, 0);

// The result is always false, so a caller can report and leave in one statement.
bool fail(std::ostream& out, const char* message, const std::string& reason = {}) {
  if (!reason.empty()) out << reason << '\n';
  out << message << '\n' << std::flush;
  return false;
}

}  // namespace

bool openFacilities(Facilities& facilities, const std::string& displayName, std::ostream& out) {
  // System queries read procfs and sysfs.
  if (access("/proc/self", R_OK) != 0) {
    return fail(out, "Could not open the expansion library.", "/proc is not readable.");
  }
  facilities.systemQueries = true;

  // This asks the library loaded at run time, not the headers; encoded versions compare as plain
  // integers, so 0.33.6 sorts below 0.34.0.
  if (pixman_version() < kMinimumPixman) {
    return fail(out, "Could not open the graphics library.",
                std::string("pixman ") + pixman_version_string() + " is older than 0.34.");
  }
  facilities.drawing = true;
  facilities.screens = true;

  std::string error;
  facilities.display = makeDisplay(displayName, &error);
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
