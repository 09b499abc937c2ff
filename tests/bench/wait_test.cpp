// Every timed test waits for the display before its second time stamp: a display that
// queues its drawing would otherwise be measured queueing, not drawing. A display that
// records its calls and a clock that records its readings share one log; in it, the
// second reading of every test follows a wait that follows the test's last drawing call.
#include <gtest/gtest.h>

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

MicroTime loggingClock() {
  static MicroTime now = 0;
  if (eventLog != nullptr) eventLog->push_back(Event::Stamp);
  return now += 1000;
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

// Empty when the log is one timed test that waited properly: two time stamps, drawing
// (if any) only before the wait, a wait between the last drawing call and the second stamp,
// and no drawing after it. Otherwise what is wrong.
std::string waitProblem(const std::vector<Event>& log) {
  std::vector<std::size_t> stamps;
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i] == Event::Stamp) stamps.push_back(i);
  }
  if (stamps.size() != 2) return std::to_string(stamps.size()) + " time stamps";
  const std::size_t second = stamps[1];
  std::size_t lastWait = 0;
  bool waited = false;
  for (std::size_t i = stamps[0] + 1; i < second; ++i) {
    if (log[i] == Event::Wait) {
      lastWait = i;
      waited = true;
    }
  }
  if (!waited) return "no wait between the time stamps";
  for (std::size_t i = lastWait + 1; i < log.size(); ++i) {
    if (log[i] == Event::Draw) return "drawing after the wait (call " + std::to_string(i) + ")";
  }
  return "";
}

TEST(WaitProblem, FindsAMissingOrEarlyWait) {
  using E = Event;
  EXPECT_EQ(waitProblem({E::Draw, E::Stamp, E::Draw, E::Draw, E::Wait, E::Stamp}), "");
  EXPECT_EQ(waitProblem({E::Stamp, E::Wait, E::Stamp}), "");
  EXPECT_EQ(waitProblem({E::Stamp, E::Draw, E::Stamp}), "no wait between the time stamps");
  EXPECT_EQ(waitProblem({E::Stamp, E::Draw, E::Stamp, E::Wait}), "no wait between the time stamps");
  EXPECT_EQ(waitProblem({E::Stamp, E::Wait, E::Draw, E::Stamp}), "drawing after the wait (call 2)");
  EXPECT_EQ(waitProblem({E::Stamp, E::Wait, E::Stamp, E::Draw}), "drawing after the wait (call 3)");
  EXPECT_EQ(waitProblem({E::Stamp, E::Draw, E::Wait}), "1 time stamps");
}

// A 640 × 480 screen on the watching display; the log and the clock belong to it.
class TimedTestWaits : public ::testing::Test {
 protected:
  TimedTestWaits() { eventLog = &log; }
  ~TimedTestWaits() override { eventLog = nullptr; }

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
      EXPECT_EQ(waitProblem(log), "") << test.name << " at " << size;
    }
  }
  EXPECT_EQ(results.result().getNumFields(), static_cast<int>(sizeTests().size()) * 2 * 2);
}

TEST_F(TimedTestWaits, ThePixelArrayTestsAndTheRandomTest) {
  log.clear();
  runWritePixelArrayTest(context, buffer.data(), PIXEL_TRANSFER_BYTES, 1);
  EXPECT_EQ(waitProblem(log), "") << "WritePixelArray";
  log.clear();
  runReadPixelArrayTest(context, buffer.data(), PIXEL_TRANSFER_BYTES, 1);
  EXPECT_EQ(waitProblem(log), "") << "ReadPixelArray";
  log.clear();
  runRandomTest(context, buffer.data(), 16, 64, 1);
  EXPECT_EQ(waitProblem(log), "") << "Random";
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
      EXPECT_EQ(waitProblem(log), "") << test.name;
    }
  }
}

}  // namespace
}  // namespace keelson::testing
