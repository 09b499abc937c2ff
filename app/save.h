// Saving the report as a result file.
#pragma once

#include <iosfwd>
#include <string>

namespace keelson {

class Prompts;
struct RunOptions;

inline constexpr const char* kResultFileExtension = ".ksnresult";

// Every one of / \ * # : ; | ^ < > becomes an underscore.
std::string makeFileNameSafe(const std::string& name);
// The board name with its blanks as underscores + "__" + the mode ("1920x1080x32", left out
// with its "__" when empty) + "__" + local date and time + ".ksnresult", made safe.
std::string defaultResultFileName(const std::string& boardName, const std::string& modeName);
// True when the file system can report the status of that name.
bool fileExists(const std::string& name);
// The current local time in the strftime pattern; raises "Formatting date time failed!".
std::string formatDateTime(const std::string& pattern);

// The first of NAME-1.ext, NAME-2.ext, … (the number before the extension of the name's last
// part, or at the end) that does not exist; empty when the first kMostFreeNameTries exist.
inline constexpr int kMostFreeNameTries = 9999;
std::string freeNameBeside(const std::string& name);

// What saving did: `saved` with the name written, or not saved.
struct SaveOutcome {
  bool saved = false;
  std::string name;
};

// Chooses the name (the given one, or `defaultName`), protects an existing file, writes the
// transcript and one newline, and prints "Saved the results to <name>" once the file is
// complete.
//
// An existing name is never overwritten without a person's yes: with "--yestoall" the results
// go to the first free name beside it (freeNameBeside, said in a line naming both); otherwise
// the overwrite question is asked, and on no the chooser opens. A name that is no regular file
// (a named pipe, a device, a directory, or a link to one) is never opened. That, a file that
// cannot be created (with the system's reason) and one that cannot be written are each said
// once on standard output, and the chooser is offered for another name. When nothing was
// written in the end (the chooser cancelled or unanswered), "The results were not saved." is
// said on standard output.
SaveOutcome saveResults(const RunOptions& options, const std::string& transcript,
                        const std::string& defaultName, const Prompts& prompts);

// Puts `addition` (a line) at the end of the result file `name` that saveResults wrote from
// `savedTranscript`, so that the file is the longer transcript and one newline. Says why on
// standard output when it cannot (the file stays as it was, or at worst loses its last
// newline).
bool addToResultFile(const std::string& name, const std::string& savedTranscript,
                     const std::string& addition);

// The text of the report's copy that the result file is made of. Raises a text error when
// the stream lost part of what was written to it, so that a cut copy is never saved as the
// result (the report on standard output is whole).
std::string intactReportCopy(const std::ostringstream& transcript);

}  // namespace keelson
