// The command line: options, help text and what the run does with them.
#pragma once

#include <cstdint>
#include <string>

#include "bench/catalogue.h"

namespace keelson {

class BenchmarkClient;

enum class Choice : int { Ask = 0, Yes = 1, No = 2 };

struct RunOptions {
  uint32_t testGroups = AllTests;
  Choice uploadChoice = Choice::Ask;
  Choice saveChoice = Choice::Ask;
  std::string saveFileName;
  bool yesToAll = false;
  bool verbose = false;
};

enum class ParseOutcome { RunBenchmark, ShowHelp, TestConnection, BadOption };

struct ParseResult {
  RunOptions options;
  ParseOutcome outcome = ParseOutcome::RunBenchmark;
  std::string badOption;  // the offending argument of BadOption
};

// Examines argv[1] … argv[argc − 1] left to right; "-v" and "-d" switch the client's
// verbose output on at once and set `debugLevel`.
ParseResult parseCommandLine(int argc, const char* const* argv, BenchmarkClient& client);

// The 20 help lines, to standard output only.
void printHelp();

}  // namespace keelson
