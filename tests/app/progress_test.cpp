// The run's progress on the status line: the elapsed time, and the time left scaled from the
// finished tests' share of the planned weight.
#include "app/progress.h"

#include <gtest/gtest.h>

#include <chrono>

#include "app/plan.h"
#include "bench/catalogue.h"

namespace keelson {
namespace {

using namespace std::chrono_literals;

TEST(RunProgress, OneWeightPerPlannedTestInRunOrder) {
  for (const uint32_t groups : {31u, 30u, 1u, 16u, 0u, 6u}) {
    for (const auto& [w, h] : {std::pair{640, 460}, std::pair{1920, 1060}, std::pair{15, 15}}) {
      SCOPED_TRACE(std::to_string(groups) + " " + std::to_string(w));
      const TestPlan plan = planTests(w, h, groups);
      const std::vector<double> weights = plannedTestWeights(groups, plan);
      EXPECT_EQ(weights.size(), static_cast<std::size_t>(plan.testCount));
      for (const double weight : weights) EXPECT_GT(weight, 0);
    }
  }
  // A larger size of the same test weighs more; the random test more than a copy test.
  const TestPlan plan = planTests(1920, 1060, AllTests);
  const std::vector<double> weights = plannedTestWeights(AllTests, plan);
  EXPECT_LT(weights[18], weights[19]);
  EXPECT_LT(weights[0], weights.back());
}

TEST(RunProgress, TimeLeftScalesTheFinishedTestsPace) {
  auto now = std::chrono::steady_clock::time_point{};
  const RunProgress progress({1, 1, 2}, [&now] { return now; });
  // Nothing has finished: only the elapsed time.
  EXPECT_EQ(progress.suffixFor("Running tests. Please be patient..."), " [0:00 elapsed]");
  EXPECT_EQ(progress.suffixFor("Running A (test 1 of 3). Please be patient..."), " [0:00 elapsed]");
  now += 10s;
  // Tests 1 and 2 (weight 2) took 10 s: test 3 (weight 2) should take as long.
  EXPECT_EQ(progress.suffixFor("Running C (test 3 of 3). Please be patient..."),
            " [0:10 elapsed, about 0:10 left]");
  now += 3590s;
  EXPECT_EQ(progress.suffixFor("Running B (test 2 of 3)."),
            " [1:00:00 elapsed, about 3:00:00 left]");
  // A number outside the plan is no estimate.
  EXPECT_EQ(progress.suffixFor("Running (test 9 of 3)"), " [1:00:00 elapsed]");
}

TEST(RunProgress, DurationsInMinutesAndSeconds) {
  EXPECT_EQ(formatDuration(0s), "0:00");
  EXPECT_EQ(formatDuration(65s), "1:05");
  EXPECT_EQ(formatDuration(3723s), "1:02:03");
  EXPECT_EQ(formatDuration(-5s), "0:00");
}

}  // namespace
}  // namespace keelson
