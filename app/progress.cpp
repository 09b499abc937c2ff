#include "app/progress.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string_view>
#include <vector>

#include "bench/catalogue.h"
#include "bench/random_test.h"
#include "format/tests.h"

namespace keelson {

namespace {

// The time a pixel costs, relative to a filled one, as the memory display measures it at the
// largest size; the measured times correct these for the display at hand.
struct PixelCost {
  std::string_view test;
  double cost;
};
constexpr PixelCost kPixelCosts[] = {
    {format::kFillRect.name, 1.0},
    {format::kBltBitMap.name, 1.7},
    {format::kOverlappedBltBitMap.name, 1.4},
    {format::kComposite.name, 7.1},
    {format::kCompositeSrcMask.name, 10.7},
};
constexpr double kRandomPixelCost = 5.9;
// Every operation costs about as much as this many pixels besides its own.
constexpr double kOperationPixels = 1024;
// The copy tests are estimated from their own times; their weight only orders them.
constexpr double kCopyTestPixels = 1.0e7;
// Until a test has finished: a copy test's time, and the seconds per weight of a drawing
// test, on the memory display at 1920 x 1080 (FillRect at 1024 x 1024: 1.6 s for a weight
// of 1.05e10).
constexpr double kPriorCopySeconds = 0.05;
constexpr double kPriorPace = 1.5e-10;

double pixelCost(std::string_view test) {
  for (const PixelCost& entry : kPixelCosts) {
    if (entry.test == test) return entry.cost;
  }
  return 1.0;
}

}  // namespace

std::vector<PlannedTest> plannedTestWeights(uint32_t groups, const TestPlan& plan) {
  std::vector<PlannedTest> tests;
  if (groups & CopyTests) {
    const std::size_t copyBlock = copyTests(CopyDirection::RamToVram).size() + 1 +
                                  copyTests(CopyDirection::VramToRam).size() + 1;
    tests.insert(tests.end(), copyBlock, PlannedTest{kCopyTestPixels, true});
  }
  for (const SizeTest& test : sizeTests()) {
    if (!(groups & test.group)) continue;
    for (int32_t i = 0; i < plan.sizeCount; ++i) {
      const double edge = sizeAt(i);
      tests.push_back(
          {test.operations * (edge * edge + kOperationPixels) * pixelCost(test.name), false});
    }
  }
  if (groups & RandomTests) {
    // Sizes are drawn from the smallest to the largest: the mean square of the edge.
    const double lo = kSmallestSize;
    const double hi = plan.randomMaxSize;
    const double meanEdge = (lo + hi) / 2;
    tests.push_back(
        {kRandomTestOperations * (meanEdge * meanEdge + kOperationPixels) * kRandomPixelCost,
         false});
  }
  return tests;
}

std::string formatDuration(std::chrono::seconds duration) {
  const long long total = std::max<long long>(0, duration.count());
  const long long hours = total / 3600;
  const long long minutes = total / 60 % 60;
  const long long seconds = total % 60;
  const auto two = [](long long n) { return (n < 10 ? "0" : "") + std::to_string(n); };
  if (hours > 0) return std::to_string(hours) + ":" + two(minutes) + ":" + two(seconds);
  return std::to_string(minutes) + ":" + two(seconds);
}

RunProgress::RunProgress(std::vector<PlannedTest> tests, std::chrono::duration<double> window,
                         Now now, int passes)
    : tests_(std::move(tests)),
      window_(window.count()),
      now_(std::move(now)),
      start_(now_()),
      passes_(std::max(passes, 1)),
      passStart_(start_) {}

double RunProgress::repeatedSecondsLeft(std::size_t number, Clock::time_point now) const {
  const double count = static_cast<double>(tests_.size());
  const double intoPass = std::chrono::duration<double>(now - passStart_).count();
  const double passesLeft = static_cast<double>(passes_ - pass_ - 1);
  double passTime = 0;
  if (pass_ > 0) {
    // The finished passes' average.
    passTime = std::chrono::duration<double>(passStart_ - start_).count() / pass_;
  } else if (number > 1) {
    // The finished tests' average, the order being any.
    passTime = intoPass / static_cast<double>(number - 1) * count;
  } else {
    passTime = secondsLeftFrom(0);
  }
  return std::max(passTime - intoPass, 0.0) + passesLeft * passTime;
}

namespace {

// The time drawing tests of these weights take at `pace` seconds per weight, each at least
// `window`.
double timeAt(const std::vector<double>& weights, double pace, double window) {
  double total = 0;
  for (const double weight : weights) total += std::max(weight * pace, window);
  return total;
}

// The pace at which tests of these weights took `elapsed` seconds; 0 when their windows alone
// took that long.
double paceOf(const std::vector<double>& weights, double elapsed, double window) {
  if (weights.empty() || timeAt(weights, 0, window) >= elapsed) return 0;
  const double lightest = *std::min_element(weights.begin(), weights.end());
  double low = 0;
  double high = elapsed / lightest;  // one test alone would take all of it
  for (int i = 0; i < 100; ++i) {
    const double middle = (low + high) / 2;
    (timeAt(weights, middle, window) < elapsed ? low : high) = middle;
  }
  return (low + high) / 2;
}

}  // namespace

double RunProgress::secondsLeftFrom(std::size_t first) const {
  // Three kinds of test: the copy tests, the drawing tests that the window alone makes long
  // (their own work is shorter at the memory display's pace), and the rest, whose time
  // follows their weight. The first two take what the finished ones of their kind took on
  // average; the third the pace of the finished ones of its kind.
  enum Kind { Copy, Short, Long };
  const auto kindOf = [this](const PlannedTest& test) {
    if (test.copy) return Copy;
    return test.weight * kPriorPace < window_ ? Short : Long;
  };
  double seconds[2] = {0, 0};
  std::size_t counts[2] = {0, 0};
  std::vector<double> longWeights;
  double longSeconds = 0;
  // What the finished tests took, each from its start to the next one's.
  for (auto it = started_.begin(); it != started_.end(); ++it) {
    const auto next = std::next(it);
    if (next == started_.end() || next->first != it->first + 1 || it->first >= first) continue;
    const double took = std::chrono::duration<double>(next->second - it->second).count();
    const PlannedTest& test = tests_[it->first];
    const Kind kind = kindOf(test);
    if (kind == Long) {
      longWeights.push_back(test.weight);
      longSeconds += took;
    } else {
      seconds[kind] += took;
      ++counts[kind];
    }
  }
  const auto averageOr = [&](Kind kind, double prior) {
    return counts[kind] > 0 ? seconds[kind] / static_cast<double>(counts[kind]) : prior;
  };
  const double copyTime = averageOr(Copy, std::max(window_, kPriorCopySeconds));
  const double shortTime = averageOr(Short, window_);
  const double pace = longWeights.empty() ? kPriorPace : paceOf(longWeights, longSeconds, window_);

  double left = 0;
  for (std::size_t i = first; i < tests_.size(); ++i) {
    switch (kindOf(tests_[i])) {
      case Copy:
        left += copyTime;
        break;
      case Short:
        left += shortTime;
        break;
      case Long:
        left += std::max(tests_[i].weight * pace, window_);
        break;
    }
  }
  return left;
}

std::string RunProgress::suffixFor(const char* title) {
  using namespace std::chrono;
  const Clock::time_point now = now_();
  const duration<double> elapsed = now - start_;
  std::string suffix = " [" + formatDuration(duration_cast<seconds>(elapsed)) + " elapsed";

  // The test that starts, from its "(test N of M)".
  const char* at = title != nullptr ? std::strstr(title, "(test ") : nullptr;
  std::size_t number = 0;
  if (at != nullptr) {
    const char* digits = at + std::strlen("(test ");
    std::from_chars(digits, digits + std::strlen(digits), number);
  }
  if (number >= 1 && number <= tests_.size()) {
    if (number < lastNumber_ && pass_ + 1 < passes_) {
      ++pass_;  // the series starts again
      passStart_ = now;
    }
    lastNumber_ = number;
    if (pass_ == 0) started_.emplace(number - 1, now);
    const double estimate =
        std::round(passes_ > 1 ? repeatedSecondsLeft(number, now) : secondsLeftFrom(number - 1));
    suffix += ", about " + formatDuration(seconds(static_cast<long long>(estimate))) + " left";
  }
  return suffix + "]";
}

}  // namespace keelson
