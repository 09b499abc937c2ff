#include "bench/test_display.h"

#include "model/text_error.h"

namespace keelson {

TestDisplay::TestDisplay(platform::Display& display, uint32_t displayId, uint32_t width,
                         uint32_t height, uint16_t depth)
    : display_(display) {
  screen = display_.openScreen(displayId, width, height, depth, kScreenTitle);
  if (screen == nullptr) throw TextError("ERROR: Could not open screen");
  display_.showTitle(screen, true);
  const int32_t bar = screen->barHeight;
  window = display_.openWindow(screen, 0, bar, screen->width,
                               screen->height - static_cast<uint32_t>(bar), kWindowTitle);
  if (window == nullptr) {
    display_.closeScreen(screen);
    screen = nullptr;
    throw TextError("ERROR: Could not open window on screeen");
  }
}

TestDisplay::~TestDisplay() {
  if (window != nullptr) {
    display_.closeWindow(window);
    window = nullptr;
  }
  if (screen != nullptr) {
    display_.closeScreen(screen);
    screen = nullptr;
  }
}

void announceTest(platform::Screen* screen, platform::Window* /*window*/, const char* text) {
  screen->display->setScreenTitle(screen, text);
  screen->display->showTitle(screen, true);
}

}  // namespace keelson
