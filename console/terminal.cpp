/*
 * Puts questions to a person at a terminal and turns the typed line into a button, a mode index or
 * a file name; it also converts between modes and their names. The three question functions print
 * a heading, flush a prompt and take the answer through one trimming line reader. The button and
 * mode questions repeat until the answer is understood, while the file question accepts the first
 * line. End of input stops each of them, so a closed input cannot make the loops spin.
 */
#include "console/terminal.h"

#include <charconv>
#include <istream>
#include <ostream>

#include "text/text.h"

namespace keelson::platform {

namespace {

// False only when nothing could be read: a last line that lacks its newline still counts as an
// answer.
bool readLine(std::istream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
  line = std::string(text::trim(line));
  return true;
}

void showHeading(std::ostream& out, const std::string& title) {
  out << "\n[" << title << "]\n";
}

}  // namespace

std::optional<bool> buttonForAnswer(const std::string& answer, const std::string& affirmative,
                                    const std::string& negative) {
  const std::string given = text::lowerCase(text::trim(answer));
  const std::string yes = text::lowerCase(affirmative);
  const std::string no = text::lowerCase(negative);
  // The labels are compared before the fixed words, so with an affirmative button labelled "No"
  // the answer "no" returns true.
  if (given == yes) return true;
  if (given == no) return false;
  // A letter that begins the other button's label could mean either: it means neither.
  const bool letterY = no.empty() || no.front() != 'y';
  // With "Next" and "Back", "n" could mean Next, so it gives nothing, while "y" still means Next.
  const bool letterN = yes.empty() || yes.front() != 'n';
  if (given == "yes" || (letterY && given == "y")) return true;
  if (given == "no" || (letterN && given == "n")) return false;
  return std::nullopt;
}

namespace {

// What a question accepts, said when an answer was not understood.
std::string answerHint(const std::string& affirmative, const std::string& negative) {
  // Tries both letters on the real parser, so the hint offers y/n only where both work; "Next" and
  // "Back" get "(or yes/no)".
  const bool letters = buttonForAnswer("y", affirmative, negative) == true &&
                       buttonForAnswer("n", affirmative, negative) == false;
  return "Please answer " + affirmative + " or " + negative +
         (letters ? " (or y/n)." : " (or yes/no).");
}

}  // namespace

bool askOnTerminal(std::istream& in, std::ostream& out, const std::string& title,
                   const std::string& text, const std::string& affirmative,
                   const std::string& negative) {
  showHeading(out, title);
  out << text << '\n';
  for (;;) {
    out << "[" << affirmative << "/" << negative << "] " << std::flush;
    std::string line;
    if (!readLine(in, line)) {
      out << '\n' << std::flush;
      return false;
    }
    if (const auto button = buttonForAnswer(line, affirmative, negative)) return *button;
    out << answerHint(affirmative, negative) << '\n';
  }
}

std::optional<std::size_t> chooseModeOnTerminal(std::istream& in, std::ostream& out,
                                                const std::string& title,
                                                const std::vector<ScreenMode>& modes,
                                                std::size_t defaultIndex) {
  showHeading(out, title);
  // The numbers right-aligned to the widest, so that the modes line up.
  const std::size_t width = std::to_string(modes.size()).size();
  for (std::size_t i = 0; i < modes.size(); ++i) {
    const auto& mode = modes[i];
    const std::string number = std::to_string(i + 1);
    // With 12 modes the width is 2: entry 3 gets one space of padding, entry 12 none. No number is
    // longer than the count's, so the subtraction cannot wrap.
    out << (i == defaultIndex ? " * " : "   ") << std::string(width - number.size(), ' ') << number
        << ") " << mode.width << " x " << mode.height << ", " << mode.depth << " bits ("
        << mode.monitorName << ")\n";
  }
  for (;;) {
    out << "Mode number (empty for the default, marked *): " << std::flush;
    std::string line;
    if (!readLine(in, line)) {
      out << '\n' << std::flush;
      return std::nullopt;
    }
    // With a default outside the list no entry is marked, and an empty line falls through to the
    // parser, which rejects it.
    if (line.empty() && defaultIndex < modes.size()) return defaultIndex;
    std::size_t number = 0;
    const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), number);
    // Parsing stops at the first non-digit, so the end check refuses "3x"; an overflowing number
    // sets the error code, and the lower bound keeps 0 from wrapping below.
    if (ec == std::errc() && end == line.data() + line.size() && number >= 1 &&
        number <= modes.size()) {
      return number - 1;
    }
    out << "Please enter a number from 1 to " << modes.size() << ".\n";
  }
}

std::optional<std::string> chooseFileOnTerminal(std::istream& in, std::ostream& out,
                                                const std::string& title,
                                                const std::string& initialName) {
  showHeading(out, title);
  out << "File name (empty keeps " << initialName << "): " << std::flush;
  std::string line;
  if (!readLine(in, line)) {
    out << '\n' << std::flush;
    return std::nullopt;
  }
  if (line.empty()) return initialName;
  return line;
}

std::string modeName(const ScreenMode& mode) {
  return std::to_string(mode.width) + "x" + std::to_string(mode.height) + "x" +
         std::to_string(mode.depth);
}

std::optional<ScreenMode> findModeByName(const std::vector<ScreenMode>& modes,
                                         const std::string& name) {
  const std::string wanted = text::lowerCase(text::trim(name));
  for (const auto& mode : modes) {
    // The built name has a lower-case "x", hence the lowered input: "1920X1080X32" matches. The
    // first match wins.
    if (modeName(mode) == wanted) return mode;
  }
  return std::nullopt;
}

}  // namespace keelson::platform
