#include "system/block_copy.h"

#include <cstring>

namespace keelson::platform {

// Linux has no block copy of its own that a program can call: the kernel's copy routines
// are not reachable from user space. The nearest thing the system offers is the C library's
// memmove (glibc picks a processor-specific version at load time), so that is what this
// is. It differs from a plain memcpy call only in allowing overlap.
void blockCopy(const void* source, void* destination, uint32_t count) {
  std::memmove(destination, source, count);
}

}  // namespace keelson::platform
