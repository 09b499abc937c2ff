/*
 * Runs runCompare on the standard streams and returns its exit code.
 */
#include <iostream>

#include "compare/cli.h"

int main(int argc, char** argv) {
  return keelson::compare::runCompare(argc, argv, std::cout, std::cerr);
}
