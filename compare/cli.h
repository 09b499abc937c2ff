// The command line of keelson-compare: which files make up which side, what to print and
// where to write the exports.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace keelson::compare {

inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 2;     // bad arguments
inline constexpr int kExitBadInput = 3;  // a file cannot be read or is not a result file
inline constexpr int kExitOutput = 4;    // an export cannot be written

struct Options {
  std::vector<std::vector<std::string>> sides;  // file names per side
  double minChangePercent = 0;
  bool onlyChanges = false;
  std::string html;  // file names of the exports; "-" is standard output; empty: none
  std::string csv;
  std::string json;
  bool help = false;
};

struct Parsed {
  Options options;
  std::string error;  // not empty: bad usage, with this message
};

Parsed parseArguments(const std::vector<std::string>& args);
std::string helpText();

// The whole program; returns the exit code.
int runCompare(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace keelson::compare
