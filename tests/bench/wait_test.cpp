// Every timed test is timed through the one bracket: a wait for the display directly before
// each of its two time stamps, so that a display that queues its drawing is measured
// drawing, not queueing, and its preparation is done before the first stamp. A display that
// records its calls and a clock that records its readings share one log; in it, every
// reading directly follows a wait, readings come in pairs, and nothing is drawn after the
// last. And every bitmap and buffer a timed loop uses has been written, and used through
// the display, before the first stamp.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "bench/catalogue.h"
#include "bench/copy_tests.h"
#include "bench/pixel_array_tests.h"
#include "bench/random_test.h"
#include "bench/test_context.h"
#include "bench/test_display.h"
#include "model/result_sink.h"
#include "tests/bench/draw_support.h"
#include "tests/support/forwarding_display.h"

namespace keelson::testing {
namespace {

enum class Event { Draw, Wait, Stamp };

std::vector<Event>* eventLog = nullptr;  // the log of the test running, for the clock
// How far the clock moves at each reading, in turn.
std::vector<MicroTime> clockSteps = {1000};
std::size_t clockReadings = 0;

MicroTime loggingClock() {
  static MicroTime now = 0;
  if (eventLog != nullptr) eventLog->push_back(Event::Stamp);
  return now += clockSteps[clockReadings++ % clockSteps.size()];
}

// Logs every drawing call and every wait, and draws through the memory display.
class WaitWatchingDisplay : public ForwardingDisplay {
 public:
  explicit WaitWatchingDisplay(std::vector<Event>& log) : log_(log) {}

  void fillRect(platform::RastPort* rp, int32_t minX, int32_t minY, int32_t maxX, int32_t maxY,
                uint32_t argb) override {
    log_.push_back(Event::Draw);
    ForwardingDisplay::fillRect(rp, minX, minY, maxX, maxY, argb);
  }
  void bltBitMap(const platform::BitMap* src, int32_t srcX, int32_t srcY, platform::BitMap* dst,
                 int32_t dstX, int32_t dstY, int32_t width, int32_t height) override {
    log_.push_back(Event::Draw);
    ForwardingDisplay::bltBitMap(src, srcX, srcY, dst, dstX, dstY, width, height);
  }
  int composite(const platform::BitMap* src, platform::BitMap* dst,
                const platform::CompositeParams& params) override {
    log_.push_back(Event::Draw);
    return ForwardingDisplay::composite(src, dst, params);
  }
  void writePixelArray(const platform::RenderInfo& info, int32_t memX, int32_t memY,
                       platform::RastPort* rp, int32_t x, int32_t y, int32_t width,
                       int32_t height) override {
    log_.push_back(Event::Draw);
    ForwardingDisplay::writePixelArray(info, memX, memY, rp, x, y, width, height);
  }
  void readPixelArray(const platform::RenderInfo& info, int32_t memX, int32_t memY,
                      platform::RastPort* rp, int32_t x, int32_t y, int32_t width,
                      int32_t height) override {
    log_.push_back(Event::Draw);
    ForwardingDisplay::readPixelArray(info, memX, memY, rp, x, y, width, height);
  }
  void waitForDisplay() override {
    log_.push_back(Event::Wait);
    ForwardingDisplay::waitForDisplay();
  }

 private:
  std::vector<Event>& log_;
};

// Empty when the log is one timed test that went through the bracket: time stamps in
// pairs, each directly after a wait, and no drawing after the last. Otherwise what is wrong.
std::string bracketProblem(const std::vector<Event>& log) {
  std::size_t stamps = 0;
  std::size_t lastStamp = 0;
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i] != Event::Stamp) continue;
    ++stamps;
    lastStamp = i;
    if (i == 0 || log[i - 1] != Event::Wait) {
      return "time stamp " + std::to_string(stamps) + " without a wait before it";
    }
  }
  if (stamps == 0 || stamps % 2 != 0) return std::to_string(stamps) + " time stamps";
  for (std::size_t i = lastStamp + 1; i < log.size(); ++i) {
    if (log[i] == Event::Draw) return "drawing after the window (call " + std::to_string(i) + ")";
  }
  return "";
}

std::size_t stampsIn(const std::vector<Event>& log) {
  return static_cast<std::size_t>(std::count(log.begin(), log.end(), Event::Stamp));
}

TEST(BracketProblem, FindsAMissingWaitAStrayStampOrLateDrawing) {
  using E = Event;
  const struct {
    std::vector<Event> log;
    std::string problem;
  } cases[] = {
      {{E::Draw, E::Wait, E::Stamp, E::Draw, E::Draw, E::Wait, E::Stamp}, ""},
      {{E::Wait, E::Stamp, E::Wait, E::Stamp}, ""},
      {{E::Wait, E::Stamp, E::Draw, E::Wait, E::Stamp, E::Wait, E::Stamp, E::Draw, E::Wait,
        E::Stamp},
       ""},
      {{E::Wait, E::Stamp, E::Draw, E::Stamp}, "time stamp 2 without a wait before it"},
      {{E::Stamp, E::Draw, E::Wait, E::Stamp}, "time stamp 1 without a wait before it"},
      {{E::Draw, E::Stamp, E::Wait, E::Stamp}, "time stamp 1 without a wait before it"},
      {{E::Wait, E::Stamp, E::Wait, E::Draw, E::Stamp}, "time stamp 2 without a wait before it"},
      {{E::Wait, E::Stamp, E::Wait, E::Stamp, E::Draw}, "drawing after the window (call 4)"},
      {{E::Wait, E::Stamp, E::Draw, E::Wait}, "1 time stamps"},
      {{E::Draw, E::Wait}, "0 time stamps"},
  };
  for (const auto& c : cases) EXPECT_EQ(bracketProblem(c.log), c.problem);
}

// A 640 × 480 screen on the watching display; the log and the clock belong to it.
class TimedTestWaits : public ::testing::Test {
 protected:
  TimedTestWaits() { eventLog = &log; }
  ~TimedTestWaits() override {
    eventLog = nullptr;
    clockSteps = {1000};
  }

  std::vector<Event> log;
  WaitWatchingDisplay display{log};
  TestDisplay testDisplay{display, findModeId(display, 640, 480, 32), 640, 480, 32};
  std::ostringstream console, transcript;
  OutputPair out{console, transcript};
  ResultObjectSink results;
  TestContext context{testDisplay.screen, testDisplay.window, out, results, 1, loggingClock};
  std::vector<uint8_t> buffer = std::vector<uint8_t>(PIXEL_TRANSFER_BYTES);
};

TEST_F(TimedTestWaits, EveryPerSizeTestOfTheCatalogue) {
  for (const SizeTest& test : sizeTests()) {
    for (const uint32_t size : {16u, 64u}) {
      log.clear();
      test.run(test, context, size, size, 1);
      EXPECT_EQ(bracketProblem(log), "") << test.name << " at " << size;
    }
  }
  EXPECT_EQ(results.result().getNumFields(), static_cast<int>(sizeTests().size()) * 2 * 2);
}

// With a window longer than the first round the count comes from a timed first round, and
// the rounds are timed in a bracket of their own; the random test keeps its one window.
TEST_F(TimedTestWaits, TheRoundsOfALongerWindowInABracketOfTheirOwn) {
  context.minimumWindow = kMinimumWindow;
  // The first round looks 0.15 s long, so two rounds are timed, in 0.25 s.
  clockSteps = {1000, 150000, 1000, 250000};
  clockReadings = 0;
  const SizeTest& fill = sizeTests()[0];
  log.clear();
  fill.run(fill, context, 16, 16, 1);
  EXPECT_EQ(bracketProblem(log), "");
  EXPECT_EQ(stampsIn(log), 4u);
  EXPECT_EQ(std::count(log.begin(), log.end(), Event::Draw), 3 * 10000);

  log.clear();
  clockReadings = 0;
  runWritePixelArrayTest(context, buffer.data(), PIXEL_TRANSFER_BYTES, 1);
  EXPECT_EQ(bracketProblem(log), "");
  EXPECT_EQ(stampsIn(log), 4u);
  log.clear();
  runRandomTest(context, buffer.data(), 16, 64, 1);
  EXPECT_EQ(bracketProblem(log), "");
  EXPECT_EQ(stampsIn(log), 2u);
}

TEST_F(TimedTestWaits, ThePixelArrayTestsAndTheRandomTest) {
  log.clear();
  runWritePixelArrayTest(context, buffer.data(), PIXEL_TRANSFER_BYTES, 1);
  EXPECT_EQ(bracketProblem(log), "") << "WritePixelArray";
  log.clear();
  runReadPixelArrayTest(context, buffer.data(), PIXEL_TRANSFER_BYTES, 1);
  EXPECT_EQ(bracketProblem(log), "") << "ReadPixelArray";
  log.clear();
  runRandomTest(context, buffer.data(), 16, 64, 1);
  EXPECT_EQ(bracketProblem(log), "") << "Random";
  EXPECT_EQ(results.result().getNumFields(), 4);
}

// The copies move the displayed pixels without a drawing call, through the bitmap's lock;
// the display may still have drawing of its own to finish, so they wait as well.
TEST_F(TimedTestWaits, EveryCopyTest) {
  const uint32_t bytesPerRow =
      display.bitMapAttr(testDisplay.window->rastPort.bitMap, platform::BitMapAttr::BytesPerRow);
  const uint32_t offset = bytesPerRow * static_cast<uint32_t>(testDisplay.screen->barHeight);
  for (const CopyDirection direction : {CopyDirection::RamToVram, CopyDirection::VramToRam}) {
    for (const CopyTest& test : copyTests(direction)) {
      log.clear();
      const CopyTestInputs inputs{buffer.data(), 4096, 2, offset, 1};
      ASSERT_TRUE(runCopyTest(test, direction, context, inputs));
      EXPECT_EQ(bracketProblem(log), "") << test.name;
    }
  }
}

}  // namespace
}  // namespace keelson::testing
