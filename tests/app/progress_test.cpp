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
      const std::vector<PlannedTest> tests = plannedTestWeights(groups, plan);
      EXPECT_EQ(tests.size(), static_cast<std::size_t>(plan.testCount));
      for (const PlannedTest& test : tests) EXPECT_GT(test.weight, 0);
    }
  }
  // The copy block first; a larger size of the same test weighs more.
  const std::vector<PlannedTest> tests =
      plannedTestWeights(AllTests, planTests(1920, 1060, AllTests));
  EXPECT_TRUE(tests[17].copy);
  EXPECT_FALSE(tests[18].copy);
  EXPECT_LT(tests[18].weight, tests[19].weight);
}

using Now = std::chrono::steady_clock::time_point;

TEST(RunProgress, DrawingTestsTakeThePaceOfTheFinishedOnes) {
  Now now{};
  RunProgress progress({{1, false}, {1, false}, {2, false}}, std::chrono::duration<double>(0),
                       [&now] { return now; });
  EXPECT_EQ(progress.suffixFor("Running tests. Please be patient..."), " [0:00 elapsed]");
  progress.suffixFor("Running A (test 1 of 3). Please be patient...");
  now += 5s;
  progress.suffixFor("Running B (test 2 of 3).");
  now += 5s;
  // Tests 1 and 2 (weight 2) took 10 s: test 3 (weight 2) should take as long.
  EXPECT_EQ(progress.suffixFor("Running C (test 3 of 3). Please be patient..."),
            " [0:10 elapsed, about 0:10 left]");
  now += 3590s;
  // A number outside the plan is no estimate.
  EXPECT_EQ(progress.suffixFor("Running (test 9 of 3)"), " [1:00:00 elapsed]");
}

TEST(RunProgress, CopyTestsTakeWhatTheFinishedCopyTestsTook) {
  Now now{};
  RunProgress progress({{1, true}, {1, true}, {1, true}, {1000, false}}, std::chrono::seconds(1),
                       [&now] { return now; });
  progress.suffixFor("(test 1 of 4)");
  now += 2s;
  progress.suffixFor("(test 2 of 4)");
  now += 4s;
  // The copy tests took 3 s on average; the drawing test, none having finished, at least its
  // window and the memory display's pace (1.5e-10 s per weight: nothing at this weight).
  EXPECT_EQ(progress.suffixFor("(test 3 of 4)"), " [0:06 elapsed, about 0:04 left]");
}

TEST(RunProgress, HeavyAndWindowBoundDrawingTestsAreEstimatedApart) {
  Now now{};
  // At the memory display's pace a weight of 1e10 takes 1.5 s, more than the 1 s window.
  RunProgress progress({{1e10, false}, {1e10, false}, {1e10, false}, {1e13, false}},
                       std::chrono::seconds(1), [&now] { return now; });
  for (int n = 1; n <= 3; ++n) {
    progress.suffixFor(("(test " + std::to_string(n) + " of 4)").c_str());
    now += 2s;
  }
  // 2 s for each test of weight 1e10: 2e-10 s per weight, 2000 s for the heavy one.
  EXPECT_EQ(progress.suffixFor("(test 4 of 4)"), " [0:06 elapsed, about 33:20 left]");

  // Tests whose work is shorter than the window take what the finished ones took.
  Now later{};
  RunProgress windows({{1, false}, {1, false}, {1, false}}, std::chrono::seconds(1),
                      [&later] { return later; });
  EXPECT_EQ(windows.suffixFor("(test 1 of 3)"), " [0:00 elapsed, about 0:03 left]");
  later += 3s;
  EXPECT_EQ(windows.suffixFor("(test 2 of 3)"), " [0:03 elapsed, about 0:06 left]");
}

TEST(RunProgress, RepeatedRunsCountThePassesToCome) {
  Now now{};
  RunProgress progress(
      {{1, false}, {1, false}}, std::chrono::duration<double>(0), [&now] { return now; }, 3);
  progress.suffixFor("(test 1 of 2)");
  now += 4s;
  // One test of the first pass took 4 s: 4 s more for this pass, 8 s for each of two more.
  EXPECT_EQ(progress.suffixFor("(test 2 of 2)"), " [0:04 elapsed, about 0:20 left]");
  now += 6s;
  // The second pass begins after a first one of 10 s: two passes of 10 s to come.
  EXPECT_EQ(progress.suffixFor("(test 1 of 2)"), " [0:10 elapsed, about 0:20 left]");
  now += 5s;
  EXPECT_EQ(progress.suffixFor("(test 2 of 2)"), " [0:15 elapsed, about 0:15 left]");
}

TEST(RunProgress, DurationsInMinutesAndSeconds) {
  EXPECT_EQ(formatDuration(0s), "0:00");
  EXPECT_EQ(formatDuration(65s), "1:05");
  EXPECT_EQ(formatDuration(3723s), "1:02:03");
  EXPECT_EQ(formatDuration(-5s), "0:00");
}

}  // namespace
}  // namespace keelson
