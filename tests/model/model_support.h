// Small helpers shared by the result-model tests.
#pragma once

#include <string>

#include "model/text_error.h"

namespace keelson::testing {

// Message of the TextError thrown by `action`, or "" when nothing was thrown.
template <typename F>
std::string messageOf(F&& action) {
  try {
    action();
  } catch (const TextError& e) {
    return e.message();
  }
  return "";
}

}  // namespace keelson::testing
