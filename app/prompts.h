// The program's questions and choosers. On Linux they are terminal prompts: the question
// goes to standard error, the answer is a line of standard input.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace keelson {

namespace platform {
class Display;
}

// True when the affirmative (left) button was chosen. Labels default to "Yes" and "No".
// End of input counts as the negative button.
bool askYesNo(const std::string& title, const std::string& text, const char* affirmative = nullptr,
              const char* negative = nullptr);

// The chosen file name, or empty when cancelled.
std::string chooseSaveFile(const std::string& title, const std::string& initialName, bool saveMode);

struct ScreenModeChoice {
  uint32_t modeId = 0;
  uint16_t depth = 0;
};
// KEELSON_SCREENMODE when set, otherwise the terminal chooser. Cancelling raises the text
// error "Cancelled. Exiting now.\n".
ScreenModeChoice chooseScreenMode(platform::Display& display);

// Shows the address in the system's web browser; true on success.
bool openUrl(const std::string& address);

// Where the questions read and write; standard input and standard error unless a test
// redirects them.
void setPromptStreams(std::istream& input, std::ostream& output);
void resetPromptStreams();

}  // namespace keelson
