#include "app/progress.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string_view>

#include "bench/catalogue.h"
#include "bench/random_test.h"

namespace keelson {

namespace {

// The time a pixel costs, relative to a filled one, as the memory display measures it at the
// largest size; the measured times correct these for the display at hand.
struct PixelCost {
  std::string_view test;
  double cost;
};
constexpr PixelCost kPixelCosts[] = {
    {"FillRect", 1.0},  {"BltBitMap", 1.7},         {"OverlappedBltBitMap", 1.4},
    {"Composite", 7.1}, {"CompositeSrcMask", 10.7},
};
constexpr double kRandomPixelCost = 5.9;
// Every operation costs about as much as this many pixels besides its own.
constexpr double kOperationPixels = 1024;
// A copy test moves about 16 MiB, as fast as about this many filled pixels.
constexpr double kCopyTestPixels = 1.0e7;

double pixelCost(std::string_view test) {
  for (const PixelCost& entry : kPixelCosts) {
    if (entry.test == test) return entry.cost;
  }
  return 1.0;
}

}  // namespace

std::vector<double> plannedTestWeights(uint32_t groups, const TestPlan& plan) {
  std::vector<double> weights;
  if (groups & CopyTests) {
    const std::size_t copyBlock = copyTests(CopyDirection::RamToVram).size() + 1 +
                                  copyTests(CopyDirection::VramToRam).size() + 1;
    weights.insert(weights.end(), copyBlock, kCopyTestPixels);
  }
  for (const SizeTest& test : sizeTests()) {
    if (!(groups & test.group)) continue;
    for (int32_t i = 0; i < plan.sizeCount; ++i) {
      const double edge = sizeAt(i);
      weights.push_back(test.operations * (edge * edge + kOperationPixels) * pixelCost(test.name));
    }
  }
  if (groups & RandomTests) {
    // Sizes are drawn from the smallest to the largest: the mean square of the edge.
    const double lo = kSmallestSize;
    const double hi = plan.randomMaxSize;
    const double meanEdge = (lo + hi) / 2;
    weights.push_back(kRandomTestOperations * (meanEdge * meanEdge + kOperationPixels) *
                      kRandomPixelCost);
  }
  return weights;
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

RunProgress::RunProgress(std::vector<double> weights, Now now)
    : weights_(std::move(weights)), now_(std::move(now)), start_(now_()) {}

std::string RunProgress::suffixFor(const char* title) const {
  using namespace std::chrono;
  const duration<double> elapsed = now_() - start_;
  std::string suffix = " [" + formatDuration(duration_cast<seconds>(elapsed)) + " elapsed";

  // The test that starts, from its "(test N of M)".
  const char* at = title != nullptr ? std::strstr(title, "(test ") : nullptr;
  std::size_t number = 0;
  if (at != nullptr) {
    const char* digits = at + std::strlen("(test ");
    std::from_chars(digits, digits + std::strlen(digits), number);
  }
  if (number >= 2 && number <= weights_.size()) {
    const double done = std::accumulate(weights_.begin(), weights_.begin() + (number - 1), 0.0);
    const double left = std::accumulate(weights_.begin() + (number - 1), weights_.end(), 0.0);
    if (done > 0) {
      const double estimate = std::round(elapsed.count() * left / done);
      suffix += ", about " + formatDuration(seconds(static_cast<long long>(estimate))) + " left";
    }
  }
  return suffix + "]";
}

}  // namespace keelson
