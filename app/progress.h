// How far a run is: the elapsed time and an estimate of the time left, for the status line.
//
// Each planned test is a copy test or a drawing test with an expected weight (its operations
// times the pixels they touch, times a cost per pixel of its kind), and takes at least the
// timing window (its rounds are repeated until the window is full). The times the finished
// tests took correct the estimate as they come: the copy tests still to run take what the
// finished ones took on average, and the drawing tests the pace (seconds per weight) that
// makes the finished drawing tests take what they took; until one has finished, a pace
// measured on the memory display stands in.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/plan.h"

namespace keelson {

struct PlannedTest {
  double weight = 0;
  bool copy = false;  // the copy block (copy routines and pixel arrays)
};

// The tests of the plan in run order (the numbering of "test N of M"): the copy block, the
// per-size tables, the random test.
std::vector<PlannedTest> plannedTestWeights(uint32_t groups, const TestPlan& plan);

// "1:05" (minutes and seconds), "1:02:03" from an hour on.
std::string formatDuration(std::chrono::seconds duration);

class RunProgress {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;
  // `window`: the shortest time a test takes (0: none). `passes`: how often the whole series
  // runs (at least); a pass after the first numbers its tests from 1 again, and a repeated
  // run may take its tests in any order, so from the second pass on (and for the first one
  // of a repeated run) the estimate is the finished tests' or passes' average time.
  explicit RunProgress(std::vector<PlannedTest> tests,
                       std::chrono::duration<double> window = std::chrono::duration<double>(0),
                       Now now = Clock::now, int passes = 1);

  // The status line's suffix when the screen shows `title`: the elapsed time, and the time
  // left once the title names a test of the plan ("(test N of M)"), which is taken to start
  // now; " [0:42 elapsed, about 0:38 left]".
  std::string suffixFor(const char* title);

 private:
  // The estimate of the time tests `first` (0-based) to the last take, in run order.
  double secondsLeftFrom(std::size_t first) const;
  // The estimate of a repeated run's time left when test `number` of this pass starts.
  double repeatedSecondsLeft(std::size_t number, Clock::time_point now) const;

  std::vector<PlannedTest> tests_;
  double window_;  // seconds
  Now now_;
  Clock::time_point start_;
  std::map<std::size_t, Clock::time_point> started_;  // by test index, in the first pass
  int passes_ = 1;
  int pass_ = 0;                   // the pass under way, from 0
  std::size_t lastNumber_ = 0;     // of the test started last
  Clock::time_point passStart_{};  // of the pass under way
};

}  // namespace keelson
