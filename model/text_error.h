// The program's text exception: its payload is the message itself. The result model, the
// driver, the probes and the display raise it; the run's single handler prints it.
#pragma once

#include <stdexcept>
#include <string>

namespace keelson {

class TextError : public std::runtime_error {
 public:
  explicit TextError(const std::string& message) : std::runtime_error(message) {}
  const char* message() const noexcept { return what(); }
};

}  // namespace keelson
