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
// else, saying what it accepts. End of input counts as the negative button.
bool askOnTerminal(std::istream& in, std::ostream& out, const std::string& title,
                   const std::string& text, const std::string& affirmative,
                   const std::string& negative);

// Which button an answer stands for (true: the affirmative one), or nothing when it is not
// understood. Blanks around it and case do not matter; besides the labels, "yes" and "no"
// are understood, and so are "y" and "n" unless the letter begins the other button's label
// (then it could mean either, so it means neither). A first letter of a label is not
// enough: with "Continue" and "Cancel", "c" is no answer.
std::optional<bool> buttonForAnswer(const std::string& answer, const std::string& affirmative,
                                    const std::string& negative);

// A numbered list of `modes` (the numbers right-aligned), the entry `defaultIndex` marked; an empty
// line takes the default, a number takes that mode. Nothing on end of input (cancelled).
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
