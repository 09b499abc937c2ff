#include "app/plan.h"

#include <gtest/gtest.h>

#include "app/options.h"

namespace keelson {
namespace {

TEST(PlanTests, SizesTestCountAndRandomSize) {
  struct Case {
    int32_t width, height;
    uint32_t groups;
    int32_t maxSize, sizeCount, testCount;
    uint32_t randomMax;
  } cases[] = {
      {640, 460, AllTests, 460, 5, 44, 256},
      {1920, 1060, AllTests, 1024, 7, 54, 1024},
      {800, 580, AllTests, 580, 6, 49, 512},
      {3840, 2140, AllTests, 1024, 7, 54, 1024},
      {640, 15, AllTests, 15, 0, 19, 8},
      {15, 15, AllTests, 15, 0, 19, 8},
      {17, 17, AllTests, 17, 1, 24, 16},  // 2P = 32 is not below 17
      {16, 480, AllTests, 16, 1, 24, 8},  // a dimension of 16 or less gives 8
      {640, 460, AllTests & ~uint32_t{CopyTests}, 460, 5, 26, 256},  // -nm: N + 2N + 2N + 1
      {640, 460, 0, 460, 5, 0, 256},
      {640, 460, FillTests, 460, 5, 5, 256},
      {2048, 2048, AllTests, 1024, 7, 54, 1024},
      {1025, 1025, AllTests, 1024, 7, 54, 1024},
      {1024, 1024, AllTests, 1024, 7, 54, 512},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " groups " << c.groups);
    const TestPlan plan = planTests(c.width, c.height, c.groups);
    EXPECT_EQ(plan.maxSize, c.maxSize);
    EXPECT_EQ(plan.sizeCount, c.sizeCount);
    EXPECT_EQ(plan.testCount, c.testCount);
    EXPECT_EQ(plan.randomMaxSize, c.randomMax);
  }
}

TEST(PlanTests, SizesDouble) {
  EXPECT_EQ(sizeAt(0), 16u);
  EXPECT_EQ(sizeAt(6), 1024u);
}

}  // namespace
}  // namespace keelson
