// The surface every graphics test draws on: a screen in the chosen mode with its title bar
// as the progress line, and one backdrop window covering everything below the bar.
#pragma once

#include <cstdint>

#include "display/display.h"

namespace keelson {

inline constexpr const char* kScreenTitle =
    "Keelson 2.9 27.1.2022. Running tests. Please be patient...";
inline constexpr const char* kWindowTitle = "Keelson 2.9 (27.1.2022)\r\n";

class TestDisplay {
 public:
  // Opens the screen, then the window; throws a text error ("ERROR: Could not open screen",
  // "ERROR: Could not open window on screeen") with nothing left open.
  TestDisplay(platform::Display& display, uint32_t displayId, uint32_t width, uint32_t height,
              uint16_t depth);
  // Closes the window, then the screen.
  virtual ~TestDisplay();
  TestDisplay(const TestDisplay&) = delete;
  TestDisplay& operator=(const TestDisplay&) = delete;

  platform::Screen* screen = nullptr;
  platform::Window* window = nullptr;

 private:
  platform::Display& display_;
};

// Shows a test's progress text as the screen title (the display keeps its own copy).
void announceTest(platform::Screen* screen, platform::Window* window, const char* text);

// The window's size, as the tests read it.
inline uint32_t windowWidth(const platform::Window* window) {
  return window->width;
}
inline uint32_t windowHeight(const platform::Window* window) {
  return window->height;
}

}  // namespace keelson
