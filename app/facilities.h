// The facilities a run keeps open from start to exit: the system queries, the drawing
// library, the screens and windows, the graphics-card layer (the display backend) and the
// choosers. Opening them reports the first one that is missing.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>

#include "display/display.h"

namespace keelson::platform {

struct Facilities {
  std::unique_ptr<Display> display;
  bool systemQueries = false;
  bool drawing = false;
  bool screens = false;
  bool choosers = false;
};

// Opens every facility in a fixed order. On the first failure writes its message (and the
// reason, where one is known) to `out`, one line each, and returns false; what was opened
// stays for closeFacilities. `displayName` is the KEELSON_DISPLAY setting (empty: default).
bool openFacilities(Facilities& facilities, const std::string& displayName, std::ostream& out);

// Closes whatever is open, in reverse order; safe to call more than once.
void closeFacilities(Facilities& facilities);

}  // namespace keelson::platform
