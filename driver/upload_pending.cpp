// Placeholder until the upload flow lands.
#include <iostream>

#include "driver/upload.h"

namespace keelson {
bool uploadResult(BenchmarkClient&, const std::string&, bool, OutputPair&, const std::string&,
                  std::string&) {
  return false;
}
int runConnectionTest(BenchmarkClient&, const std::string&, const std::string&) {
  return 10;
}
}  // namespace keelson
