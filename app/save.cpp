#include "app/save.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "app/options.h"
#include "app/prompts.h"
#include "model/text_error.h"

namespace keelson {

namespace {

constexpr std::string_view kUnsafeCharacters = "/\\*#:;|^<>";

enum class SaveState { Proceed = 1, Abandoned = 2 };

void writeResultFile(const std::string& name, const std::string& transcript) {
  std::ofstream file(name, std::ios::out | std::ios::trunc | std::ios::binary);
  if (!file) throw TextError("ERROR: Could not create output file to save results");
  file << transcript << '\n';
  file.flush();
  const bool written = file.good();
  file.close();
  // A full disk or an I/O error shows only now; the run must not claim the file was saved.
  if (!written || file.fail()) {
    const int err = errno;
    throw TextError("ERROR: Could not write the results to " + name +
                    (err != 0 ? std::string(": ") + std::strerror(err) : std::string()));
  }
  std::cout << "Saved the results to " << name << '\n' << std::flush;
}

// strftime with a pattern given at run time: the compiler cannot check it against the
// arguments, and the only argument is the time itself.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
std::size_t formatTime(char* buffer, std::size_t size, const char* pattern, const std::tm& time) {
  return std::strftime(buffer, size, pattern, &time);
}
#pragma GCC diagnostic pop

}  // namespace

std::string makeFileNameSafe(const std::string& name) {
  std::string safe = name;
  for (char& c : safe) {
    if (kUnsafeCharacters.find(c) != std::string_view::npos) c = '_';
  }
  return safe;
}

std::string formatDateTime(const std::string& pattern) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char buffer[256];
  if (localtime_r(&now, &local) == nullptr) throw TextError("Formatting date time failed!");
  const std::size_t length = formatTime(buffer, sizeof buffer, pattern.c_str(), local);
  if (length == 0) throw TextError("Formatting date time failed!");
  return std::string(buffer, length);
}

std::string defaultResultFileName(const std::string& boardName) {
  const std::string board = boardName.empty() ? "Unknown" : boardName;
  return makeFileNameSafe(board + "__" + formatDateTime("%Y-%m-%d_%H-%M-%S") +
                          kResultFileExtension);
}

bool fileExists(const std::string& name) {
  if (name.empty()) return false;
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(name, ec);
  return !ec && status.type() != std::filesystem::file_type::not_found;
}

void saveResults(const RunOptions& options, const std::string& transcript,
                 const std::string& boardName, const Prompts& prompts) {
  std::string name = options.saveFileName;
  if (name.empty()) name = defaultResultFileName(boardName);
  SaveState state = SaveState::Proceed;
  for (;;) {
    if (!fileExists(name)) {
      if (state == SaveState::Proceed) writeResultFile(name, transcript);
      return;
    }
    if (state == SaveState::Abandoned) return;
    const std::string question = "File " + name + "exists. Overwrite?";
    if (!options.yesToAll && prompts.askYesNo("Overwrite File?", question)) {
      writeResultFile(name, transcript);
      return;
    }
    name = prompts.chooseSaveFile("Choose a filename to save the results to", name, true);
    if (name.empty()) state = SaveState::Abandoned;
  }
}

}  // namespace keelson
