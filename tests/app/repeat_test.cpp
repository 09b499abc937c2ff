// A repeated run in-process, with a clock whose steps are known: the medians go in the rows
// and the fields, the block lists every sample and spread, every pass runs each test once in
// an order of its own, and --repeat auto stops at 5 passes when every figure has settled and
// at 20 when one never does.
#include "app/repeat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/test_display.h"
#include "model/result_sink.h"
#include "tests/support/forwarding_display.h"
#include "tests/support/text.h"

namespace keelson {
namespace {

using testing::findModeId;
using testing::linesOf;

// Keeps every title; draws nothing.
class QuietDisplay : public testing::ForwardingDisplay {
 public:
  void setScreenTitle(platform::Screen* screen, const char* title) override {
    titles.emplace_back(title);
    ForwardingDisplay::setScreenTitle(screen, title);
  }
  void fillRect(platform::RastPort*, int32_t, int32_t, int32_t, int32_t, uint32_t) override {}
  std::vector<std::string> titles;
};

// How far the clock moves at each reading, in turn.
std::vector<MicroTime> steps = {1000};
std::size_t readings = 0;
MicroTime steppingClock() {
  static MicroTime now = 0;
  return now += steps[readings++ % steps.size()];
}

class Repeated : public ::testing::Test {
 protected:
  Repeated() {
    steps = {1000};
    readings = 0;
    inputs.groups = FillTests;
    inputs.plan.sizeCount = 3;  // 16, 32 and 64
    inputs.plan.testCount = 3;
  }

  // Runs the repeated series; the report is in `console`.
  void run(const RepeatPlan& repeat) {
    std::mt19937 order(7);
    TestContext context{testDisplay.screen, testDisplay.window, out, results, 3, steppingClock};
    display.titles.clear();
    runRepeatedSeries(context, inputs, repeat, order, "load average 0.50 on 4 processors");
  }
  int passes() const {
    const std::string report = console.str();
    const std::size_t at = report.find("Repeated run: ");
    return at == std::string::npos ? 0 : std::stoi(report.substr(at + 14));
  }

  QuietDisplay display;
  TestDisplay testDisplay{display, findModeId(display, 640, 480, 32), 640, 480, 32};
  std::ostringstream console, transcript;
  OutputPair out{console, transcript};
  ResultObjectSink results;
  SeriesInputs inputs;
};

// Three passes; the windows of FillRect 16 are 1, 2 and 4 ms in the order the passes ran it.
TEST_F(Repeated, ThreePassesPrintMediansAndTheBlock) {
  RepeatPlan repeat;
  repeat.passes = 3;
  steps = {1000, 1000};
  run(repeat);
  const std::vector<std::string> lines = linesOf(console.str());
  const std::vector<std::string> expected = {
      "FillRect:",
      "Size\t\t    Time (s)\t       Ops/s\t    MPixel/s",
      // The medians of the samples as stored, to six significant digits.
      "(16, 16)\t       0.001\t10000000.000\t    2441.410",
      "(32, 32)\t       0.001\t10000000.000\t    9765.620",
      "(64, 64)\t       0.001\t10000000.000\t   39062.500",
      "",
      "Repeated run: 3 passes, each in a shuffled order of the tests",
      "Machine during the run: load average 0.50 on 4 processors",
      "Figure\tMedian\tSpread\tSamples",
      "FillRect/16x16\t2441.41\t0.0%\t2441.41 2441.41 2441.41",
      "FillRect/32x32\t9765.62\t0.0%\t9765.62 9765.62 9765.62",
      "FillRect/64x64\t39062.5\t0.0%\t39062.5 39062.5 39062.5",
      "Unstable figures (spread over 5.0%): none",
      "",
  };
  EXPECT_EQ(lines, expected) << console.str();
  // The fields are the medians, once each.
  const BCObject& result = results.result();
  ASSERT_EQ(result.getNumFields(), 6);
  EXPECT_EQ(result.getField(0)->getName(), "FillRect_16x16_Ops_s");
  EXPECT_EQ(result.getField(0)->getValue(), "1e+07");
  EXPECT_EQ(result.getField(1)->getValue(), "2441.41");

  // Every pass ran each test once, numbered 1 to 3, and not every pass in catalogue order.
  ASSERT_EQ(display.titles.size(), 9u);
  std::vector<std::string> orders;
  for (std::size_t pass = 0; pass < 3; ++pass) {
    std::string order;
    for (std::size_t i = 0; i < 3; ++i) {
      const std::string& title = display.titles[pass * 3 + i];
      EXPECT_NE(title.find("(test " + std::to_string(i + 1) + " of 3)"), std::string::npos);
      order += title.substr(title.find("size=(") + 6, 2);
    }
    EXPECT_TRUE(std::is_permutation(order.begin(), order.end(), std::string("163264").begin()));
    orders.push_back(order);
  }
  EXPECT_FALSE(orders[0] == "163264" && orders[1] == "163264" && orders[2] == "163264");
}

// Windows of 1 ms and 3 ms in turn: the median of one figure's samples is in its row.
// (Two equal samples of three make a spread of 0: the spread is the median deviation.)
TEST_F(Repeated, RowsCarryTheMedianOfTheSamples) {
  RepeatPlan repeat;
  repeat.passes = 3;
  steps = {1000, 1000, 1000, 3000};  // the second reading of every other test is 3 ms on
  run(repeat);
  const std::string report = console.str();
  const std::size_t block = report.find("FillRect/16x16\t");
  ASSERT_NE(block, std::string::npos) << report;
  const std::string line = report.substr(block, report.find('\n', block) - block);
  // Samples of 2441.41 (1 ms) and 813.802 (3 ms); the row shows the median of the three.
  const bool slowMedian = line.find("\t813.802\t") != std::string::npos;
  EXPECT_NE(report.find(slowMedian ? "(16, 16)\t       0.003\t 3333330.000\t     813.802"
                                   : "(16, 16)\t       0.001\t10000000.000\t    2441.410"),
            std::string::npos)
      << report;
}

TEST_F(Repeated, AutoStopsAtFiveWhenEverythingSettled) {
  RepeatPlan repeat;
  repeat.automatic = true;
  run(repeat);
  EXPECT_EQ(passes(), 5);
  EXPECT_NE(console.str().find("Repeated run: 5 passes (auto), each in a shuffled order"),
            std::string::npos);
  EXPECT_NE(console.str().find("Figures that never settled (spread over 2.5%): none\n"),
            std::string::npos);
}

TEST_F(Repeated, AutoGoesOnToTwentyWhileAFigureSpreads) {
  RepeatPlan repeat;
  repeat.automatic = true;
  // Windows of 1.0 to 1.6 ms in turn: every figure's samples spread by about 15 %.
  steps = {1000, 1000, 1000, 1100, 1000, 1200, 1000, 1300, 1000, 1400, 1000, 1500, 1000, 1600};
  run(repeat);
  EXPECT_EQ(passes(), 20);
  EXPECT_NE(console.str().find("Figures that never settled (spread over 2.5%): FillRect/"),
            std::string::npos)
      << console.str();
}

}  // namespace
}  // namespace keelson
