// The surface every graphics test draws on: a screen in the chosen mode with its title bar
// as the progress line, and one backdrop window covering everything below the bar.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "display/display.h"

namespace keelson {

class TestDisplay {
 public:
  // Opens the screen, titled with kTestsProgress, then the window, titled with the
  // program's title, and writes the window's pixels once (black); throws a text error ("ERROR:
  // Could not open screen", "ERROR: Could not open window on screeen") with nothing left open.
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

// What a progress pattern's placeholders stand for.
struct ProgressValues {
  std::string_view name;  // {name}
  uint32_t width = 0;     // {width}
  uint32_t height = 0;    // {height}
  int32_t test = 0;       // {test}: the test's number
  int32_t count = 0;      // {count}: the tests in the run
};

// The progress text: kProgressPrefix ("Keelson 2.9 27.1.2022. "), then `pattern` with each
// placeholder replaced by its value in decimal; any other text, braces included, is copied.
// Writes at most capacity − 1 bytes and a terminating zero. Allocates nothing.
void formatProgress(char* text, std::size_t capacity, std::string_view pattern,
                    const ProgressValues& values);

// Shows a test's progress text (at most 1023 bytes) as the screen title; the display keeps
// its own copy.
void announceTest(platform::Screen* screen, std::string_view pattern, const ProgressValues& values);

// The window's size, as the tests read it.
inline uint32_t windowWidth(const platform::Window* window) {
  return window->width;
}
inline uint32_t windowHeight(const platform::Window* window) {
  return window->height;
}

}  // namespace keelson
