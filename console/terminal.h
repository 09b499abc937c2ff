// Questions and choosers on a terminal: the question goes to `out` (standard error, so
// standard output stays the report), the answer is a line read from `in`.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "display/display.h"

namespace keelson::platform {

// Shows the title, the text and both labels; accepts a label (case-insensitive), "y"/"yes"
// for the affirmative and "n"/"no" for the negative button, and asks again on anything
// else. End of input counts as the negative button.
bool askOnTerminal(std::istream& in, std::ostream& out, const std::string& title,
                   const std::string& text, const std::string& affirmative,
                   const std::string& negative);

// A numbered list of `modes`, the entry `defaultIndex` marked; an empty line takes the
// default, a number takes that mode. Nothing on end of input (cancelled).
std::optional<std::size_t> chooseModeOnTerminal(std::istream& in, std::ostream& out,
                                                const std::string& title,
                                                const std::vector<ScreenMode>& modes,
                                                std::size_t defaultIndex);

// The title and the initial name; an empty line keeps it, a line is the new name (a path
// is used as typed). Nothing on end of input (cancelled).
std::optional<std::string> chooseFileOnTerminal(std::istream& in, std::ostream& out,
                                                const std::string& title,
                                                const std::string& initialName);

// "WIDTHxHEIGHTxDEPTH" → the matching mode of `modes`, or nothing.
std::optional<ScreenMode> findModeByName(const std::vector<ScreenMode>& modes,
                                         const std::string& name);
std::string modeName(const ScreenMode& mode);

}  // namespace keelson::platform
