// The command lines of the perf programs that take "--name value" options.
#pragma once

#include <stdexcept>
#include <string>

namespace keelson::perf {

// The value of the option argv[i], moving i on to it; throws where the option is the last
// argument.
inline std::string optionValue(int argc, char** argv, int& i) {
  if (i + 1 >= argc) throw std::runtime_error(std::string(argv[i]) + " needs a value");
  return argv[++i];
}

}  // namespace keelson::perf
