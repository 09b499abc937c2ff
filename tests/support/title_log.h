// A title observer that logs what a display reports of its title on show, for the display
// suites. Header-only: the suites that include it link the display library.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "display/display.h"

namespace keelson::testing {

// What a display reports of its title on show: "shown <title>" and "hidden", in order.
class TitleLog : public platform::TitleObserver {
 public:
  void titleShown(const char* title) override { events.push_back(std::string("shown ") + title); }
  void titleHidden() override { events.push_back("hidden"); }
  // The events so far; the log is empty after.
  std::vector<std::string> take() { return std::exchange(events, {}); }
  std::vector<std::string> events;
};

}  // namespace keelson::testing
