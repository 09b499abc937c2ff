/*
 * Opens and closes the screen and window that tests draw on, and builds the progress text shown as
 * the screen's title. formatProgress walks a pattern from brace to brace, expandPlaceholder swaps
 * the placeholders it knows for values, and BoundedText cuts off what does not fit. The same
 * formatter makes the title the screen is opened with, before any test has announced itself.
 */
#include "bench/test_display.h"

#include <charconv>
#include <cstring>
#include <string>

#include "bench/catalogue.h"
#include "model/text_error.h"
#include "report/version.h"

namespace keelson {

namespace {

constexpr std::size_t kTitleBytes = 1024;

// Appends to a bounded text; everything past the capacity is dropped.
class BoundedText {
 public:
  // The capacity must be at least 1, since one byte is kept for the terminator; formatProgress
  // returns early on 0.
  BoundedText(char* text, std::size_t capacity) : text_(text), capacity_(capacity) {}

  void append(std::string_view part) {
    // length_ never exceeds capacity_ - 1, so this cannot wrap. With a capacity of 8 and 5 bytes
    // written, the room is 2 and "abc" is cut to "ab".
    const std::size_t room = capacity_ - 1 - length_;
    const std::size_t n = part.size() < room ? part.size() : room;
    std::memcpy(text_ + length_, part.data(), n);
    length_ += n;
  }
  template <typename Number>
  void appendNumber(Number value) {
    // Sixteen bytes hold any 32-bit value, whose longest form is 11 characters with the sign.
    // to_chars writes no terminator, so the length comes from result.ptr.
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    append(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
  }
  void finish() { text_[length_] = '\0'; }

 private:
  char* text_;
  std::size_t capacity_;
  std::size_t length_ = 0;
};

// Replaces the placeholder at the start of `rest` and returns its length, or 0 when `rest`
// starts with no placeholder.
std::size_t expandPlaceholder(std::string_view rest, const ProgressValues& values,
                              BoundedText& out) {
  // Each return value below is the placeholder's own length, braces included, which the caller
  // removes from the pattern; a new placeholder needs its matching count.
  const auto starts = [&](std::string_view placeholder) { return rest.starts_with(placeholder); };
  if (starts("{name}")) {
    out.append(values.name);
    return 6;
  }
  if (starts("{width}")) {
    out.appendNumber(values.width);
    return 7;
  }
  if (starts("{height}")) {
    out.appendNumber(values.height);
    return 8;
  }
  if (starts("{test}")) {
    out.appendNumber(values.test);
    return 6;
  }
  if (starts("{count}")) {
    out.appendNumber(values.count);
    return 7;
  }
  return 0;
}

}  // namespace

void formatProgress(char* text, std::size_t capacity, std::string_view pattern,
                    const ProgressValues& values) {
  if (capacity == 0) return;
  BoundedText out(text, capacity);
  out.append(kProgressPrefix);
  while (!pattern.empty()) {
    const std::size_t brace = pattern.find('{');
    // Without a brace, find gives npos and substr copies the whole rest.
    out.append(pattern.substr(0, brace));
    if (brace == std::string_view::npos) break;
    pattern.remove_prefix(brace);
    std::size_t used = expandPlaceholder(pattern, values, out);
    // An unknown placeholder loses only its brace here and the rest is copied as plain text:
    // "{x}{test}" with test 3 becomes "{x}3". Consuming at least one character per pass also
    // guarantees that the loop ends.
    if (used == 0) {
      out.append("{");
      used = 1;
    }
    pattern.remove_prefix(used);
  }
  out.finish();
}

void announceTest(platform::Screen* screen, std::string_view pattern,
                  const ProgressValues& values) {
  char text[kTitleBytes];
  formatProgress(text, sizeof text, pattern, values);
  screen->display->setScreenTitle(screen, text);
  screen->display->showTitle(screen, true);
}

TestDisplay::TestDisplay(platform::Display& display, uint32_t displayId, uint32_t width,
                         uint32_t height, uint16_t depth)
    : display_(display) {
  char title[kTitleBytes];
  formatProgress(title, sizeof title, kTestsProgress, ProgressValues{});
  screen = display_.openScreen(displayId, width, height, depth, title);
  if (screen == nullptr) throw TextError("ERROR: Could not open screen");
  display_.showTitle(screen, true);
  const int32_t bar = screen->barHeight;
  const std::string windowTitle = std::string(kProgramTitle) + "\r\n";
  window = display_.openWindow(screen, 0, bar, screen->width,
                               screen->height - static_cast<uint32_t>(bar), windowTitle.c_str());
  if (window == nullptr) {
    // The destructor does not run for an object whose constructor throws, so the screen has to be
    // closed here.
    display_.closeScreen(screen);
    screen = nullptr;
    throw TextError("ERROR: Could not open window on screeen");
  }
  // Every pixel of the window written once, so that no test is the first to touch the
  // screen's memory (the tests' first time stamp waits for this to be done).
  if (window->width > 0 && window->height > 0) {
    display_.fillRect(&window->rastPort, 0, 0, static_cast<int32_t>(window->width) - 1,
                      static_cast<int32_t>(window->height) - 1, 0);
  }
}

TestDisplay::~TestDisplay() {
  // The members are public, so code that closes either one early must also set it to null, or it
  // would be closed again here.
  if (window != nullptr) {
    display_.closeWindow(window);
    window = nullptr;
  }
  if (screen != nullptr) {
    display_.closeScreen(screen);
    screen = nullptr;
  }
}

}  // namespace keelson
