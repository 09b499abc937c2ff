// Long enough windows: a test whose one round of fixed work is shorter than the minimum
// window repeats whole rounds until its window reaches it, the count set by a first round;
// a round already that long runs once. The clock here is driven by the work: every fill and
// every copy moves it on by a set step, so a round's length is known exactly.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/catalogue.h"
#include "bench/copy_tests.h"
#include "bench/measure.h"
#include "bench/test_context.h"
#include "bench/test_display.h"
#include "model/bc_object.h"
#include "model/result_sink.h"
#include "tests/bench/size_test_lookup.h"
#include "tests/support/forwarding_display.h"

namespace keelson::testing {
namespace {

MicroTime workTime = 0;  // the clock: advanced by the work only
MicroTime stepPerCall = 0;
int calls = 0;
int slowCalls = 0;  // how many of the first calls take twice the step

MicroTime workClock() {
  return workTime;
}

void steppingCopy(const void* /*source*/, void* /*destination*/, uint32_t /*count*/) {
  workTime += stepPerCall;
  ++calls;
}

class SteppingDisplay : public ForwardingDisplay {
 public:
  void fillRect(platform::RastPort* rp, int32_t minX, int32_t minY, int32_t maxX, int32_t maxY,
                uint32_t argb) override {
    workTime += calls < slowCalls ? 2 * stepPerCall : stepPerCall;
    ++calls;
    ForwardingDisplay::fillRect(rp, minX, minY, maxX, maxY, argb);
  }
};

TEST(RoundsFor, TheSmallestCountThatReachesTheMinimum) {
  const struct {
    MicroTime round, minimum;
    uint32_t rounds;
  } cases[] = {
      {10000, 200000, 20},      {300000, 200000, 1},       {200000, 200000, 1},
      {199999, 200000, 2},      {3, 200000, 66667},        {1, 200000, kMostRounds},
      {0, 200000, kMostRounds}, {-5, 200000, kMostRounds}, {10000, 0, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(roundsFor(c.round, c.minimum), c.rounds) << c.round << " of " << c.minimum;
  }
}

class Rounds : public ::testing::Test {
 protected:
  Rounds() {
    workTime = 0;
    calls = 0;
    slowCalls = 0;
    context.minimumWindow = kMinimumWindow;
  }

  SteppingDisplay display;
  TestDisplay testDisplay{display, findModeId(display, 640, 480, 32), 640, 480, 32};
  std::ostringstream console, transcript;
  OutputPair out{console, transcript};
  ResultObjectSink results;
  TestContext context{testDisplay.screen, testDisplay.window, out, results, 1, workClock};

  // FillRect at 16 × 16 with each fill taking `step` µs: its row and its two fields.
  std::string fillRow(MicroTime step) {
    stepPerCall = step;
    calls = 0;
    const SizeTest& fill = *findSizeTest("FillRect");
    fill.run(fill, context, 16, 16, 1);
    return console.str();
  }
  std::string field(const std::string& name) const {
    const BCObject& result = results.result();
    for (int i = 0; i < result.getNumFields(); ++i) {
      if (result.getField(i)->getName() == name) return result.getField(i)->getValue();
    }
    return "(none)";
  }
};

// 10 000 fills of 1 µs: a first round of 0.01 s, then 20 rounds in a window of 0.2 s, whose
// rate is that of all 200 000 fills.
TEST_F(Rounds, AHundredthOfASecondRunsTwentyTimesAndReportsTheRateOfAll) {
  EXPECT_EQ(fillRow(1), "(16, 16)\t       0.200\t 1000000.000\t     244.141\n");
  EXPECT_EQ(calls, 10000 + 20 * 10000);
  EXPECT_EQ(field("FillRect_16x16_Ops_s"), "1e+06");
  EXPECT_EQ(field("FillRect_16x16_MP_s"), "244.141");
}

// 10 000 fills of 30 µs: the first round takes 0.3 s and is the window.
TEST_F(Rounds, ARoundOfLongerThanTheMinimumRunsOnce) {
  EXPECT_EQ(fillRow(30), "(16, 16)\t       0.300\t   33333.333\t       8.138\n");
  EXPECT_EQ(calls, 10000);
  EXPECT_EQ(field("FillRect_16x16_Ops_s"), "33333.3");
}

// A first round at half the later pace: its count (10) fills only 0.1 s, so the count is
// set again from that window's rounds, with a sixteenth to spare (22 rounds, 0.22 s).
TEST_F(Rounds, AWindowShortOfTheMinimumIsCountedAgain) {
  slowCalls = 10000;
  EXPECT_EQ(fillRow(1), "(16, 16)\t       0.220\t 1000000.000\t     244.141\n");
  EXPECT_EQ(calls, 10000 + 10 * 10000 + 22 * 10000);
}

TEST_F(Rounds, AMinimumOfZeroTimesOneRound) {
  context.minimumWindow = 0;
  EXPECT_EQ(fillRow(1), "(16, 16)\t       0.010\t 1000000.000\t     244.141\n");
  EXPECT_EQ(calls, 10000);
}

// A copy round of two calls of 5 ms: 20 rounds of 8 KiB in 0.2 s after the untimed copy and
// the first round.
TEST_F(Rounds, CopiesCountTheBytesOfEveryRound) {
  stepPerCall = 5000;
  std::vector<uint8_t> buffer(4096);
  const CopyTest probe{"probe", steppingCopy, nullptr};
  const CopyTestInputs inputs{buffer.data(), 4096, 2, 0, 1};
  const std::optional<double> rate = runCopyTest(probe, CopyDirection::VramToRam, context, inputs);
  ASSERT_TRUE(rate);
  EXPECT_EQ(calls, 1 + 2 + 20 * 2);
  EXPECT_DOUBLE_EQ(*rate, 20.0 * 2 * 4096 / 0.2 / 1048576.0);
  EXPECT_EQ(console.str(), "probe: 0.781 MiB/s (took 0.200000 seconds)\n");
}

}  // namespace
}  // namespace keelson::testing
