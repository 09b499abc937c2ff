// Running the built keelson-compare, and result files made from the program's own files
// with chosen figures.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/binary.h"
#include "tests/support/test_support.h"

namespace keelson::testing {

inline std::string compareBinary() {
  return KEELSON_COMPARE_BINARY;
}

inline std::string sampleFile(const std::string& name) {
  return (std::filesystem::path(KEELSON_RESULTS_DATA_DIR) / name).string();
}

inline ProgramRun runCompare(const std::vector<std::string>& args,
                             const std::filesystem::path& dir = {}) {
  ProgramOptions options;
  options.binary = compareBinary();
  options.args = args;
  options.workDir = dir;
  return runProgram(options);
}

// The sample's text with the MPixel/s of the FillRect row of `size` set to `rate`, printed
// as the program prints it (three decimals, right-aligned in 12 characters).
inline std::string withFillRate(const std::string& text, unsigned size, double rate) {
  const std::string key = "(" + std::to_string(size) + ", " + std::to_string(size) + ")\t";
  const std::size_t row = text.find(key, text.find("FillRect:"));
  const std::size_t end = text.find('\n', row);
  const std::size_t lastTab = text.rfind('\t', end);
  char field[32];
  std::snprintf(field, sizeof field, "%12.3f", rate);
  std::string out = text;
  out.replace(lastTab + 1, end - lastTab - 1, field);
  return out;
}

}  // namespace keelson::testing
