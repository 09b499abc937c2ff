// What the EGL tests share: the display on Mesa's software rasteriser, opened as the program
// opens it when no card is named, with llvmpipe kept to a few threads so that the suite
// leaves the machine's other cores to the other tests.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "display/egl/egl_display.h"

namespace keelson::testing {

// llvmpipe's threads for the tests' contexts and programs.
inline constexpr const char* kRasteriserThreads = "4";

inline std::unique_ptr<platform::Display> openSoftwareEgl(std::string* error) {
  setenv("LP_NUM_THREADS", kRasteriserThreads, 0);
  platform::EglDisplayOptions options;  // no card: the surfaceless platform, llvmpipe here
  return platform::makeEglDisplay(options, error);
}

}  // namespace keelson::testing
