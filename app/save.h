// Saving the report as a result file.
#pragma once

#include <string>

namespace keelson {

class Prompts;
struct RunOptions;

inline constexpr const char* kResultFileExtension = ".ksnresult";

// Every one of / \ * # : ; | ^ < > becomes an underscore.
std::string makeFileNameSafe(const std::string& name);
// board name + "__" + local date and time + ".ksnresult", made safe.
std::string defaultResultFileName(const std::string& boardName);
// True when the file system can report the status of that name.
bool fileExists(const std::string& name);
// The current local time in the strftime pattern; raises "Formatting date time failed!".
std::string formatDateTime(const std::string& pattern);

// Chooses the name (the given one or the default), protects an existing file with the
// overwrite question and the chooser, writes the transcript and one newline, and prints
// "Saved the results to <name>". Raises a text error when the file cannot be created or
// written.
void saveResults(const RunOptions& options, const std::string& transcript,
                 const std::string& boardName, const Prompts& prompts);

}  // namespace keelson
