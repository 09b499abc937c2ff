/*
 * Hands the arguments after the program name to runCommandLine() and returns its result.
 */
#include <iostream>
#include <string>
#include <vector>

#include "server/cli/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return keelson::server::runCommandLine(args, std::cout, std::cerr);
}
