/*
 * Passes the command line to runProgram and returns its result as exit status.
 */
#include "app/run.h"

int main(int argc, char** argv) {
  return keelson::runProgram(argc, argv);
}
