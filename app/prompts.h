// The program's questions and choosers. On Linux they are terminal prompts: the question
// goes to an output stream (standard error in a run), the answer is a line of an input
// stream (standard input in a run).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

namespace keelson {

namespace platform {
class Display;
}

struct ScreenModeChoice {
  uint32_t modeId = 0;
  uint16_t depth = 0;
};

// Where the questions are asked and answered. Copies share the streams.
class Prompts {
 public:
  // `interactive`: the input is a terminal, where an end of input (Ctrl-D) answers the
  // question it ends and the next question reads afresh. Otherwise (a pipe, a file) an end
  // of input is final and answers every later question too.
  Prompts(std::istream& input, std::ostream& output, bool interactive = false)
      : input_(&input), output_(&output), interactive_(interactive) {}

  // True when the affirmative (left) button was chosen. Labels default to "Yes" and "No".
  // End of input counts as the negative button.
  bool askYesNo(const std::string& title, const std::string& text,
                const char* affirmative = nullptr, const char* negative = nullptr) const;

  // The chosen file name, or empty when cancelled.
  std::string chooseSaveFile(const std::string& title, const std::string& initialName,
                             bool saveMode) const;

  // The mode named by `wanted` (KEELSON_SCREENMODE, "WIDTHxHEIGHTxDEPTH") when it is set,
  // otherwise the display's default mode when `takeDefault` (nobody to ask: "--yestoall"),
  // otherwise the terminal chooser. An unknown name raises a text error listing the modes;
  // cancelling raises "Cancelled. Exiting now.\n".
  ScreenModeChoice chooseScreenMode(platform::Display& display,
                                    const std::optional<std::string>& wanted,
                                    bool takeDefault = false) const;

 private:
  // Before a question: on a terminal, an earlier end of input no longer counts.
  void readAfresh() const;

  std::istream* input_;
  std::ostream* output_;
  bool interactive_;
};

// Standard input and standard error; interactive when standard input is a terminal.
Prompts terminalPrompts();

// Shows the address in the system's web browser; true on success.
bool openUrl(const std::string& address);

}  // namespace keelson
