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
// board name + "__" + local date and time + ".ksnresult", made safe.
std::string defaultResultFileName(const std::string& boardName);
// True when the file system can report the status of that name.
bool fileExists(const std::string& name);
// The current local time in the strftime pattern; raises "Formatting date time failed!".
std::string formatDateTime(const std::string& pattern);

// Chooses the name (the given one or the default), protects an existing file with the
// overwrite question and the chooser, writes the transcript and one newline, and prints
// "Saved the results to <name>" once the file is complete.
//
// A name that is no regular file (a named pipe, a device, a directory, or a link to one) is
// never opened; it is refused with a message naming it. That, a file that cannot be created
// (with the system's reason) and one that cannot be written are each said on standard
// output, and the chooser is offered for another name; when nobody names one (end of input),
// the failure is raised as a text error ("ERROR: Could not create output file to save
// results", or the write error).
void saveResults(const RunOptions& options, const std::string& transcript,
                 const std::string& boardName, const Prompts& prompts);

// The text of the report's copy that the result file is made of. Raises a text error when
// the stream lost part of what was written to it, so that a cut copy is never saved as the
// result (the report on standard output is whole).
std::string intactReportCopy(const std::ostringstream& transcript);

}  // namespace keelson
