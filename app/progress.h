// How far a run is: the elapsed time and an estimate of the time left, for the status line.
// Each test has an expected weight from the plan (its operations times the pixels they
// touch, times a cost per pixel of its kind); the time the finished tests took, over their
// weight, scales the weight of the tests to come, so the estimate improves as tests finish.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/plan.h"

namespace keelson {

// The expected weight of each test of the plan, in run order (the numbering of "test N of
// M"): the copy block, the per-size tables, the random test.
std::vector<double> plannedTestWeights(uint32_t groups, const TestPlan& plan);

// "1:05" (minutes and seconds), "1:02:03" from an hour on.
std::string formatDuration(std::chrono::seconds duration);

class RunProgress {
 public:
  using Now = std::function<std::chrono::steady_clock::time_point()>;
  explicit RunProgress(std::vector<double> weights, Now now = std::chrono::steady_clock::now);

  // The status line's suffix when the screen shows `title`: the elapsed time, and the time
  // left once a test of the run has finished (the title names the test that starts, "(test
  // N of M)"); " [0:42 elapsed, about 0:38 left]".
  std::string suffixFor(const char* title) const;

 private:
  std::vector<double> weights_;
  Now now_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace keelson
