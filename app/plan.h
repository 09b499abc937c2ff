// Planning a run's tests from the window size and the enabled groups.
#pragma once

#include <cstdint>

#include "bench/catalogue.h"

namespace keelson {

struct TestPlan {
  int32_t maxSize = 0;         // largest square edge of the per-size tests
  int32_t sizeCount = 0;       // sizes 16, 32, … up to maxSize
  int32_t testCount = 0;       // tests of the enabled groups, for "test %d of %d"
  uint32_t randomMaxSize = 0;  // largest size of the random test
};

// The sizes from kSmallestSize to kLargestSize that fit the window, the catalogue's count of
// the enabled groups' tests at those sizes, and the random test's largest size.
TestPlan planTests(int32_t windowWidth, int32_t windowHeight, uint32_t testGroups);

}  // namespace keelson
