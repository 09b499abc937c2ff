#include "app/save.h"

#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string_view>

#include "app/options.h"
#include "app/prompts.h"
#include "model/text_error.h"
#include "system/files.h"

namespace keelson {

namespace {

constexpr std::string_view kUnsafeCharacters = "/\\*#:;|^<>";

enum class SaveState { Proceed = 1, Abandoned = 2 };

constexpr const char* kCannotCreate = "ERROR: Could not create output file to save results";

// Why a name could not take the result file: the line printed at once.
struct SaveFailure {
  std::string reason;
};

SaveFailure notRegular(const std::string& name, platform::FileType type) {
  return {"ERROR: Could not save the results to " + name + ": it is " +
          platform::describeFileType(type) + ", not a regular file"};
}

// Writes the transcript and one newline; prints "Saved the results to <name>" once the file
// is complete, or returns why not.
std::optional<SaveFailure> writeResultFile(const std::string& name, const std::string& transcript) {
  using Status = platform::FileWriteOutcome::Status;
  const platform::FileWriteOutcome outcome =
      platform::writeRegularFile(name, {transcript, std::string_view("\n")});
  switch (outcome.status) {
    case Status::Written:
      std::cout << "Saved the results to " << name << '\n' << std::flush;
      return std::nullopt;
    case Status::NotRegular:
      return notRegular(name, outcome.type);
    case Status::NotCreated:
      return SaveFailure{std::string(kCannotCreate) + ": " + name + ": " + outcome.reason};
    case Status::NotWritten:
      break;
  }
  // A full disk or an I/O error: the run must not claim the file was saved.
  return SaveFailure{"ERROR: Could not write the results to " + name + ": " + outcome.reason};
}

SaveOutcome notSaved() {
  std::cout << "The results were not saved." << '\n' << std::flush;
  return {};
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

std::string defaultResultFileName(const std::string& boardName, const std::string& modeName) {
  std::string board = boardName.empty() ? "Unknown" : boardName;
  // A name without blanks needs no quoting in a shell.
  for (char& c : board) {
    if (c == ' ' || c == '\t') c = '_';
  }
  const std::string mode = modeName.empty() ? std::string() : modeName + "__";
  return makeFileNameSafe(board + "__" + mode + formatDateTime("%Y-%m-%d_%H-%M-%S") +
                          kResultFileExtension);
}

std::string freeNameBeside(const std::string& name) {
  // The number goes before the extension of the last part of the path, if it has one.
  const std::size_t slash = name.rfind('/');
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot <= start) dot = name.size();
  for (int n = 1; n <= kMostFreeNameTries; ++n) {
    std::string candidate = name.substr(0, dot) + "-" + std::to_string(n) + name.substr(dot);
    if (!fileExists(candidate)) return candidate;
  }
  return {};
}

bool fileExists(const std::string& name) {
  if (name.empty()) return false;
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(name, ec);
  return !ec && status.type() != std::filesystem::file_type::not_found;
}

SaveOutcome saveResults(const RunOptions& options, const std::string& transcript,
                        const std::string& defaultName, const Prompts& prompts) {
  constexpr const char* kChooserTitle = "Choose a filename to save the results to";
  std::string name = options.saveFileName;
  if (name.empty()) name = defaultName;
  SaveState state = SaveState::Proceed;
  for (;;) {
    std::optional<SaveFailure> failure;
    if (!fileExists(name)) {
      if (state != SaveState::Proceed) return notSaved();
      failure = writeResultFile(name, transcript);
      if (!failure) return {true, name};
    } else if (state == SaveState::Abandoned) {
      return notSaved();
    } else if (const auto type = platform::fileTypeOf(name);
               type != platform::FileType::Regular && type != platform::FileType::Missing) {
      // A named pipe, a device, a directory (or a link to one) is never opened: writing there
      // could wait forever or reach something that is not a file. A dangling link is a name
      // that exists, and is asked about like a file.
      failure = notRegular(name, type);
    } else if (options.yesToAll) {
      // Nobody is there to name another file: the results go beside the existing one, which
      // stays as it is.
      const std::string free = freeNameBeside(name);
      if (!free.empty()) {
        std::cout << name << " exists; saving to " << free << " instead." << '\n' << std::flush;
        name = free;
      } else {
        name = prompts.chooseSaveFile(kChooserTitle, name, true);
        if (name.empty()) state = SaveState::Abandoned;
      }
      continue;
    } else {
      const std::string question = "File " + name + "exists. Overwrite?";
      if (prompts.askYesNo("Overwrite File?", question)) {
        failure = writeResultFile(name, transcript);
        if (!failure) return {true, name};
      } else {
        name = prompts.chooseSaveFile(kChooserTitle, name, true);
        if (name.empty()) state = SaveState::Abandoned;
        continue;
      }
    }
    // The name cannot take the file: say why and let the user name another, so that the run
    // is not lost to a mistyped directory.
    std::cout << failure->reason << '\n' << std::flush;
    name = prompts.chooseSaveFile(kChooserTitle, name, true);
    if (name.empty()) return notSaved();
  }
}

bool addToResultFile(const std::string& name, const std::string& savedTranscript,
                     const std::string& addition) {
  // The file is the transcript and one newline: the addition goes before that newline.
  const platform::FileWriteOutcome outcome = platform::replaceFileEnd(
      name, savedTranscript.size() + 1, savedTranscript.size(), addition + "\n");
  if (outcome.status == platform::FileWriteOutcome::Status::Written) return true;
  const std::string reason =
      outcome.status == platform::FileWriteOutcome::Status::NotRegular
          ? "it is " + platform::describeFileType(outcome.type) + ", not a regular file"
          : outcome.reason;
  std::cout << "ERROR: Could not add the result's address to " << name << ": " << reason << '\n'
            << std::flush;
  return false;
}

std::string intactReportCopy(const std::ostringstream& transcript) {
  // A stream that could not take everything written to it (the memory ran out, or the text
  // reached the longest string) has failed and took nothing after that.
  if (transcript.fail()) {
    throw TextError(
        "ERROR: The copy of the report kept for the result file is incomplete (it did not fit "
        "in memory), so the results were not saved.");
  }
  return transcript.str();
}

}  // namespace keelson
