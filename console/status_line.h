// The status line: the screen title on show, as one line on a terminal, so that a person
// sees which test is running and how far the run is while standard output carries only the
// report. The display reports the title's changes (Display::setTitleObserver); this shows
// them.
#pragma once

#include <functional>
#include <streambuf>
#include <string>

#include "display/display.h"

namespace keelson::platform {

class StatusLine final : public TitleObserver {
 public:
  struct Options {
    // Where the status is written ("\r", the title, erase to the end of the line); -1 for
    // nowhere.
    int fd = 2;
    // Show it only when `fd` is a terminal. False shows it on any descriptor (the tests read
    // it from a pipe).
    bool onlyOnTerminal = true;
  };

  StatusLine() : StatusLine(Options{}) {}
  explicit StatusLine(const Options& options);
  ~StatusLine() override;
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  // Shows nothing from now on (--quiet); erases what shows.
  void disable();
  bool enabled() const { return enabled_; }

  // What follows the title on the line (the run's elapsed and remaining time), asked for at
  // each title with the title; empty: nothing. On a narrow terminal the title is cut, not
  // this. An empty function: none.
  using Suffix = std::function<std::string(const char* title)>;
  void setSuffix(Suffix suffix) { suffix_ = std::move(suffix); }

  // The title, its control characters as spaces, cut so that it never wraps on a terminal.
  void titleShown(const char* title) override;
  // Erases the line, when it shows anything.
  void titleHidden() override;

  // Erases the line before other output goes to its terminal; the next title shows again.
  void erase();

 private:
  void write(const char* data, std::size_t size) const;

  int fd_ = -1;
  bool enabled_ = false;
  bool terminal_ = false;
  bool visible_ = false;
  Suffix suffix_;
};

// A stream buffer in front of `inner` (standard output's) that erases the status line
// before anything is written through it, so that a report line written to the status line's
// terminal never lands on the status line.
class StatusLineGuard final : public std::streambuf {
 public:
  StatusLineGuard(StatusLine& line, std::streambuf* inner) : line_(line), inner_(inner) {}

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* data, std::streamsize count) override;
  int sync() override;

 private:
  StatusLine& line_;
  std::streambuf* inner_;
};

}  // namespace keelson::platform
