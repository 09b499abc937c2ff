// The memory display: an off-screen display in main memory drawn with pixman.
#pragma once

#include <memory>

#include "display/display.h"

namespace keelson::platform {

std::unique_ptr<Display> makeMemoryDisplay();

}  // namespace keelson::platform
