// The operating system's block copy, as the copy tests compare it with the C library's.
#pragma once

#include <cstdint>

namespace keelson::platform {

// Copies `count` bytes from `source` to `destination` (argument order source first, as the
// system block copies take it). Overlapping ranges are allowed.
void blockCopy(const void* source, void* destination, uint32_t count);

}  // namespace keelson::platform
