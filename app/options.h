// The command line: options, help text and what the run does with them.
#pragma once

#include <cstdint>
#include <string>

#include "bench/catalogue.h"

namespace keelson {

enum class Choice : int { Ask = 0, Yes = 1, No = 2 };

// --repeat: how many passes of the whole series, or "auto".
struct RepeatPlan {
  int passes = 1;  // 1: a single run; kFewestPasses … kMostPasses with --repeat N
  bool automatic = false;
  bool repeated() const { return automatic || passes > 1; }
};
inline constexpr int kFewestPasses = 2;
inline constexpr int kMostPasses = 99;

struct RunOptions {
  uint32_t testGroups = AllTests;
  Choice uploadChoice = Choice::Ask;
  Choice saveChoice = Choice::Ask;
  std::string saveFileName;
  bool yesToAll = false;
  bool quiet = false;    // "-q": no status line on the terminal
  bool verbose = false;  // "-v" or "-d": the server client's diagnostics are on
  int debugLevel = -1;   // their level: "-d n" sets it, "-v" makes it at least 2
  RepeatPlan repeat;     // "-r n", "--repeat n" or "--repeat auto"
};

enum class ParseOutcome { RunBenchmark, ShowHelp, TestConnection, BadOption };

struct ParseResult {
  RunOptions options;
  ParseOutcome outcome = ParseOutcome::RunBenchmark;
  std::string badOption;  // the offending argument of BadOption
};

// Examines argv[1] … argv[argc − 1] left to right, up to the first option that ends the
// examination (help, an unknown option); what was read before it stays in the result's
// options. The connection test ("-tc") reads on: the options after it count too.
ParseResult parseCommandLine(int argc, const char* const* argv);

// The help lines, to standard output only.
void printHelp();

}  // namespace keelson
