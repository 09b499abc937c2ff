#include "app/plan.h"

#include <algorithm>

namespace keelson {

TestPlan planTests(int32_t windowWidth, int32_t windowHeight, uint32_t testGroups) {
  TestPlan plan;
  const int32_t smaller = std::min(windowWidth, windowHeight);
  plan.maxSize = std::min(smaller, kLargestSize);
  if (smaller >= kSmallestSize) {
    for (int32_t size = kSmallestSize; size <= plan.maxSize; size *= 2) ++plan.sizeCount;
  }

  plan.testCount = plannedTestCount(testGroups, plan.sizeCount);

  // The largest power of two below both window dimensions, at least 16, at most 1024; 8
  // for a window too small for the smallest size.
  if (windowWidth <= kSmallestSize || windowHeight <= kSmallestSize) {
    plan.randomMaxSize = 8;
  } else {
    int32_t p = kSmallestSize;
    while (2 * p < windowWidth && 2 * p < windowHeight) p *= 2;
    plan.randomMaxSize = static_cast<uint32_t>(std::min(p, kLargestSize));
  }
  return plan;
}

}  // namespace keelson
