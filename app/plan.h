// Planning a run's tests from the window size and the enabled groups.
#pragma once

#include <cstdint>

namespace keelson {

struct TestPlan {
  int32_t maxSize = 0;         // largest square edge of the per-size tests
  int32_t sizeCount = 0;       // sizes 16, 32, … up to maxSize
  int32_t testCount = 0;       // tests of the enabled groups, for "test %d of %d"
  uint32_t randomMaxSize = 0;  // largest size of the random test
};

inline constexpr int32_t kSmallestSize = 16;
inline constexpr int32_t kLargestSize = 1024;

TestPlan planTests(int32_t windowWidth, int32_t windowHeight, uint32_t testGroups);

// The per-size tests' edge for index i (16 << i).
inline uint32_t sizeAt(int32_t index) {
  return static_cast<uint32_t>(kSmallestSize) << index;
}

}  // namespace keelson
