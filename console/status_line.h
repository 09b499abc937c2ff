// The status line: the screen title on show, as one line on a terminal, so that a person
// sees which test is running while standard output carries only the report. The display
// reports the title's changes (Display::setTitleObserver); this shows them.
#pragma once

#include "display/display.h"

namespace keelson::platform {

class StatusLine final : public TitleObserver {
 public:
  struct Options {
    // Where the status is written ("\r", the title, erase to the end of the line); -1 for
    // nowhere.
    int fd = 2;
    // Show it only when `fd` is a terminal that standard output does not share: a report
    // line written to the same terminal would otherwise land on the status line and be
    // garbled. False shows it on any descriptor (the tests read it from a pipe).
    bool onlyOnOwnTerminal = true;
  };

  StatusLine() : StatusLine(Options{}) {}
  explicit StatusLine(const Options& options);

  // The title, its control characters as spaces, cut so that it never wraps on a terminal.
  void titleShown(const char* title) override;
  // Erases the line, when it shows anything.
  void titleHidden() override;

 private:
  void write(const char* data, std::size_t size) const;

  int fd_ = -1;
  bool enabled_ = false;
  bool terminal_ = false;
  bool visible_ = false;
};

}  // namespace keelson::platform
