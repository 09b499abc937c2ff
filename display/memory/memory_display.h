// The memory display: an off-screen display in main memory drawn with pixman.
#pragma once

#include <memory>

#include "display/display.h"

namespace keelson::platform {

struct MemoryDisplayOptions {
  // Where the current screen title is shown as a one-line status ("\r", the title, erase to
  // the end of the line); -1 for nowhere.
  int statusFd = 2;
  // Show the status only when `statusFd` is a terminal that standard output does not share:
  // a report line written to the same terminal would otherwise land on the status line and
  // be garbled. False shows it on any descriptor (the tests read it from a pipe).
  bool statusOnlyOnOwnTerminal = true;
};

std::unique_ptr<Display> makeMemoryDisplay();
std::unique_ptr<Display> makeMemoryDisplay(const MemoryDisplayOptions& options);

}  // namespace keelson::platform
