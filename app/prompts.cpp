/*
 * Asks the program's questions through the platform's terminal functions and turns their answers
 * into plain results. Each question first calls readAfresh, so an end of input given to an earlier
 * one does not answer it on a terminal. Choosing a screen mode filters the display's modes, then
 * tries the wanted name, the default and the chooser in that order, and reports failure by
 * throwing TextError.
 */
#include "app/prompts.h"

#include <algorithm>
#include <iostream>

#include "console/terminal.h"
#include "display/display.h"
#include "model/text_error.h"
#include "system/process.h"
#include "system/terminal_device.h"

namespace keelson {

namespace {

constexpr const char* kScreenModeTitle = "Choose a screenmode to run the benchmark tests on.";
constexpr uint32_t kMinimumWidth = 640;
constexpr uint32_t kMinimumHeight = 480;
constexpr uint16_t kMinimumDepth = 16;

}  // namespace

Prompts terminalPrompts() {
  return Prompts(std::cin, std::cerr, platform::isTerminal(0));
}

void Prompts::readAfresh() const {
  if (interactive_) platform::readOnAfterEndOfInput(*input_);
}

bool Prompts::askYesNo(const std::string& title, const std::string& text, const char* affirmative,
                       const char* negative) const {
  readAfresh();
  return platform::askOnTerminal(*input_, *output_, title, text,
                                 affirmative != nullptr ? affirmative : "Yes",
                                 negative != nullptr ? negative : "No");
}

std::string Prompts::chooseSaveFile(const std::string& title, const std::string& initialName,
                                    bool /*saveMode*/) const {
  readAfresh();
  // Cancelling gives no value, which is passed on as an empty name.
  return platform::chooseFileOnTerminal(*input_, *output_, title, initialName)
      .value_or(std::string());
}

ScreenModeChoice Prompts::chooseScreenMode(platform::Display& display,
                                           const std::optional<std::string>& wanted,
                                           bool takeDefault) const {
  std::vector<platform::ScreenMode> modes = display.modes();
  // Filtering comes before the name lookup, so a mode below a minimum, such as 800x600x8 with its
  // depth under 16, counts as unknown even when named exactly.
  std::erase_if(modes, [](const platform::ScreenMode& mode) {
    return mode.width < kMinimumWidth || mode.height < kMinimumHeight || mode.depth < kMinimumDepth;
  });
  // Past this point the list has at least one mode, which the fallback to index 0 below relies on.
  if (modes.empty()) throw TextError("Could not allocate the screen mode requester. Exiting.");

  if (wanted) {
    const auto mode = platform::findModeByName(modes, *wanted);
    if (!mode) {
      std::string known;
      for (const auto& m : modes) known += (known.empty() ? "" : ", ") + platform::modeName(m);
      throw TextError("ERROR: Unknown screen mode \"" + *wanted +
                      "\" in KEELSON_SCREENMODE. Available modes: " + known);
    }
    return {mode->id, mode->depth};
  }

  const uint32_t initial = display.defaultModeId();
  const auto found = std::find_if(modes.begin(), modes.end(),
                                  [&](const platform::ScreenMode& m) { return m.id == initial; });
  // The default mode may be missing or filtered out; the first remaining mode then takes its
  // place.
  const std::size_t defaultIndex =
      found != modes.end() ? static_cast<std::size_t>(found - modes.begin()) : 0;
  // Returns before any input is touched, so an unattended run does not wait for an answer.
  if (takeDefault) return {modes[defaultIndex].id, modes[defaultIndex].depth};
  readAfresh();
  const auto index =
      platform::chooseModeOnTerminal(*input_, *output_, kScreenModeTitle, modes, defaultIndex);
  if (!index) throw TextError("Cancelled. Exiting now.\n");
  return {modes[*index].id, modes[*index].depth};
}

bool openUrl(const std::string& address) {
  // Success means that xdg-open reported 0, not that the page was seen to load.
  return platform::runAndWait("xdg-open", {address}) == 0;
}

}  // namespace keelson
