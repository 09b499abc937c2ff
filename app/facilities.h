// The facilities a run keeps open from start to exit: the system queries, the drawing
// library, the display backend (with the status line that shows its title) and the
// choosers. Whatever was opened is closed when the object goes, in reverse order, however
// the run ends.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>

#include "console/status_line.h"
#include "display/display.h"

namespace keelson {

class Facilities {
 public:
  Facilities() = default;
  Facilities(const Facilities&) = delete;
  Facilities& operator=(const Facilities&) = delete;

  // Opens every facility in a fixed order. On the first failure writes its message (and the
  // reason, where one is known) to `out`, one line each, and returns false. `displayName`
  // is the KEELSON_DISPLAY setting (empty: the default backend).
  bool open(const std::string& displayName, std::ostream& out);

  ~Facilities();

  // The display backend; only after open() succeeded.
  platform::Display& display() { return *display_; }
  // The status line on standard error (a terminal), which shows the display's title.
  platform::StatusLine& statusLine() { return statusLine_; }

 private:
  platform::StatusLine statusLine_;  // declared first: the display reports to it to the end
  // Standard output through the status line's guard while they share the terminal.
  std::unique_ptr<platform::StatusLineGuard> guard_;
  std::streambuf* savedOutput_ = nullptr;
  std::unique_ptr<platform::Display> display_;
};

}  // namespace keelson
