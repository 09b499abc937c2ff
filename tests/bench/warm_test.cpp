// Warm before timing: every bitmap and buffer a timed loop reads or writes has been written
// once, and used through the display, before the test's first time stamp; a copy routine has
// moved its bytes once untimed. A display that records which memory each call writes and
// reads, a clock and a copy routine share one log.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/catalogue.h"
#include "bench/copy_tests.h"
#include "bench/pixel_array_tests.h"
#include "bench/random_test.h"
#include "bench/test_context.h"
#include "bench/test_display.h"
#include "model/result_sink.h"
#include "tests/support/forwarding_display.h"

namespace keelson::testing {
namespace {

enum class Access { Write, Read, Stamp };

struct Use {
  Access access;
  const void* memory;  // a bitmap, or a buffer in this process
};

std::vector<Use>* useLog = nullptr;

MicroTime loggingClock() {
  static MicroTime now = 0;
  if (useLog != nullptr) useLog->push_back({Access::Stamp, nullptr});
  return now += 1000;
}

void loggingCopy(const void* source, void* destination, uint32_t count) {
  if (useLog != nullptr) {
    useLog->push_back({Access::Read, source});
    useLog->push_back({Access::Write, destination});
  }
  copy32(source, destination, count);
}

class UseRecordingDisplay : public ForwardingDisplay {
 public:
  explicit UseRecordingDisplay(std::vector<Use>& log) : log_(log) {}

  void fillRect(platform::RastPort* rp, int32_t minX, int32_t minY, int32_t maxX, int32_t maxY,
                uint32_t argb) override {
    log_.push_back({Access::Write, rp->bitMap});
    ForwardingDisplay::fillRect(rp, minX, minY, maxX, maxY, argb);
  }
  void bltBitMap(const platform::BitMap* src, int32_t srcX, int32_t srcY, platform::BitMap* dst,
                 int32_t dstX, int32_t dstY, int32_t width, int32_t height) override {
    log_.push_back({Access::Read, src});
    log_.push_back({Access::Write, dst});
    ForwardingDisplay::bltBitMap(src, srcX, srcY, dst, dstX, dstY, width, height);
  }
  int composite(const platform::BitMap* src, platform::BitMap* dst,
                const platform::CompositeParams& params) override {
    log_.push_back({Access::Read, src});
    if (params.mask != nullptr) log_.push_back({Access::Read, params.mask});
    log_.push_back({Access::Write, dst});
    return ForwardingDisplay::composite(src, dst, params);
  }
  void writePixelArray(const platform::RenderInfo& info, int32_t memX, int32_t memY,
                       platform::RastPort* rp, int32_t x, int32_t y, int32_t width,
                       int32_t height) override {
    log_.push_back({Access::Read, info.memory});
    log_.push_back({Access::Write, rp->bitMap});
    ForwardingDisplay::writePixelArray(info, memX, memY, rp, x, y, width, height);
  }
  void readPixelArray(const platform::RenderInfo& info, int32_t memX, int32_t memY,
                      platform::RastPort* rp, int32_t x, int32_t y, int32_t width,
                      int32_t height) override {
    log_.push_back({Access::Read, rp->bitMap});
    log_.push_back({Access::Write, info.memory});
    ForwardingDisplay::readPixelArray(info, memX, memY, rp, x, y, width, height);
  }

 private:
  std::vector<Use>& log_;
};

// What the timed part of `log` (from its first time stamp on) uses that nothing before the
// first stamp wrote (`written`, plus what the log wrote before it) or used at all; empty when
// everything was warm.
std::string coldUses(const std::vector<Use>& log, std::set<const void*> written) {
  std::set<const void*> used;
  std::size_t i = 0;
  for (; i < log.size() && log[i].access != Access::Stamp; ++i) {
    used.insert(log[i].memory);
    if (log[i].access == Access::Write) written.insert(log[i].memory);
  }
  if (i == log.size()) return "no time stamp";
  std::string problems;
  for (; i < log.size(); ++i) {
    if (log[i].access == Access::Stamp) continue;
    const bool cold = !written.contains(log[i].memory) || !used.contains(log[i].memory);
    if (cold) problems += std::string(problems.empty() ? "" : ", ") + "call " + std::to_string(i);
    written.insert(log[i].memory);  // said once per piece of memory
    used.insert(log[i].memory);
  }
  return problems;
}

TEST(ColdUses, FindsMemoryFirstTouchedInTheWindow) {
  int a = 0, b = 0;
  using A = Access;
  EXPECT_EQ(coldUses({{A::Write, &a}, {A::Stamp, nullptr}, {A::Read, &a}, {A::Write, &a}}, {}), "");
  EXPECT_EQ(coldUses({{A::Write, &a}, {A::Stamp, nullptr}, {A::Write, &b}, {A::Write, &b}}, {}),
            "call 2");
  // Written by the caller but never used through the display before the window.
  EXPECT_EQ(coldUses({{A::Stamp, nullptr}, {A::Read, &a}}, {&a}), "call 1");
  EXPECT_EQ(coldUses({{A::Read, &a}, {A::Stamp, nullptr}, {A::Read, &a}}, {}), "call 2");
  EXPECT_EQ(coldUses({{A::Write, &a}}, {}), "no time stamp");
}

class WarmBeforeTiming : public ::testing::Test {
 protected:
  WarmBeforeTiming() { useLog = &log; }
  ~WarmBeforeTiming() override { useLog = nullptr; }

  // What the test's caller has written: the buffer (filled by the vector).
  std::set<const void*> callerWritten() const { return {buffer.data()}; }

  std::vector<Use> log;
  UseRecordingDisplay display{log};
  TestDisplay testDisplay{display, findModeId(display, 640, 480, 32), 640, 480, 32};
  std::vector<Use> openingLog = log;  // the window's first write, when the screen opened
  std::ostringstream console, transcript;
  OutputPair out{console, transcript};
  ResultObjectSink results;
  TestContext context{testDisplay.screen, testDisplay.window, out, results, 1, loggingClock};
  std::vector<uint8_t> buffer = std::vector<uint8_t>(PIXEL_TRANSFER_BYTES);

  // The log of one test, the screen's opening first.
  void startTest() { log = openingLog; }
};

TEST_F(WarmBeforeTiming, EveryPerSizeTestOfTheCatalogue) {
  ASSERT_FALSE(openingLog.empty());
  for (const SizeTest& test : sizeTests()) {
    startTest();
    test.run(test, context, 64, 64, 1);
    EXPECT_EQ(coldUses(log, {}), "") << test.name;
  }
}

TEST_F(WarmBeforeTiming, ThePixelArrayTestsAndTheRandomTest) {
  startTest();
  runWritePixelArrayTest(context, buffer.data(), PIXEL_TRANSFER_BYTES, 1);
  EXPECT_EQ(coldUses(log, callerWritten()), "") << "WritePixelArray";
  startTest();
  runReadPixelArrayTest(context, buffer.data(), PIXEL_TRANSFER_BYTES, 1);
  EXPECT_EQ(coldUses(log, callerWritten()), "") << "ReadPixelArray";
  startTest();
  runRandomTest(context, buffer.data(), 16, 64, 1);
  EXPECT_EQ(coldUses(log, callerWritten()), "") << "Random";
}

// The copy buffer is the caller's, written before; the displayed pixels the window's first
// write wrote. Each routine has moved its bytes once before the first stamp.
TEST_F(WarmBeforeTiming, EveryCopyTestCopiesOnceUntimed) {
  const uint32_t bytesPerRow =
      display.bitMapAttr(testDisplay.window->rastPort.bitMap, platform::BitMapAttr::BytesPerRow);
  const uint32_t offset = bytesPerRow * static_cast<uint32_t>(testDisplay.screen->barHeight);
  const CopyTest probe{"probe", loggingCopy, nullptr};
  for (const CopyDirection direction : {CopyDirection::RamToVram, CopyDirection::VramToRam}) {
    log.clear();
    const CopyTestInputs inputs{buffer.data(), 4096, 3, offset, 1};
    ASSERT_TRUE(runCopyTest(probe, direction, context, inputs));
    ASSERT_GE(log.size(), 3u);
    EXPECT_NE(log[0].access, Access::Stamp);
    EXPECT_NE(log[1].access, Access::Stamp);
    EXPECT_EQ(log[2].access, Access::Stamp);
    // The untimed copy and the three of the window, between their stamps.
    EXPECT_EQ(log.size(), 2u + 2u + 3u * 2u);
  }
}

}  // namespace
}  // namespace keelson::testing
