#include "system/cpu_features.h"

namespace keelson::platform {

VectorUnit queryVectorUnit() {
#if defined(__x86_64__)
  // The compiler's CPUID wrapper; the init call makes it usable before static constructors.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return VectorUnit::Avx2;
  if (__builtin_cpu_supports("sse2")) return VectorUnit::Sse2;
#endif
  return VectorUnit::None;
}

VectorUnit vectorUnit() {
  static const VectorUnit unit = queryVectorUnit();
  return unit;
}

}  // namespace keelson::platform
