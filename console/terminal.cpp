#include "console/terminal.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <istream>
#include <ostream>

namespace keelson::platform {

namespace {

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

bool readLine(std::istream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
  line = trimmed(line);
  return true;
}

void showHeading(std::ostream& out, const std::string& title) {
  out << "\n[" << title << "]\n";
}

}  // namespace

bool askOnTerminal(std::istream& in, std::ostream& out, const std::string& title,
                   const std::string& text, const std::string& affirmative,
                   const std::string& negative) {
  showHeading(out, title);
  out << text << '\n';
  const std::string yes = lowered(affirmative);
  const std::string no = lowered(negative);
  for (;;) {
    out << "[" << affirmative << "/" << negative << "] " << std::flush;
    std::string line;
    if (!readLine(in, line)) {
      out << '\n' << std::flush;
      return false;
    }
    const std::string answer = lowered(line);
    if (answer == yes || answer == "y" || answer == "yes") return true;
    if (answer == no || answer == "n" || answer == "no") return false;
    out << "Please answer " << affirmative << " or " << negative << ".\n";
  }
}

std::optional<std::size_t> chooseModeOnTerminal(std::istream& in, std::ostream& out,
                                                const std::string& title,
                                                const std::vector<ScreenMode>& modes,
                                                std::size_t defaultIndex) {
  showHeading(out, title);
  for (std::size_t i = 0; i < modes.size(); ++i) {
    const auto& mode = modes[i];
    out << (i == defaultIndex ? " * " : "   ") << (i + 1) << ") " << mode.width << " x "
        << mode.height << ", " << mode.depth << " bits (" << mode.monitorName << ")\n";
  }
  for (;;) {
    out << "Mode number (empty for the default, marked *): " << std::flush;
    std::string line;
    if (!readLine(in, line)) {
      out << '\n' << std::flush;
      return std::nullopt;
    }
    if (line.empty() && defaultIndex < modes.size()) return defaultIndex;
    std::size_t number = 0;
    const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), number);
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
  const std::string wanted = lowered(trimmed(name));
  for (const auto& mode : modes) {
    if (modeName(mode) == wanted) return mode;
  }
  return std::nullopt;
}

}  // namespace keelson::platform
