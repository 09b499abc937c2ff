/*
 * Checks the copy tests by running them against an in-memory display and comparing pixels, console
 * lines, window titles and stored result fields. The fixture locks the bitmap once to learn its
 * layout, plans a buffer for the window's rows, and hands both to the runs through the inputs
 * struct. Patterns are written to screen and buffer before a copy, so equality afterwards shows
 * that bytes really moved. Timing is checked by line form where the real clock runs, and by exact
 * value where a fixed clock is put into the context.
 */
#include "bench/copy_tests.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "bench/catalogue.h"
#include "bench/copy_routines.h"
#include "bench/measure.h"
#include "tests/bench/draw_support.h"
#include "tests/support/text.h"

namespace keelson {
namespace {

using testing::DrawHarness;
using testing::linesOf;

// The text form of a pointer is left to the standard library, so the expected lines are built
// through a stream too instead of with a fixed format.
std::string pointerText(const void* p) {
  std::ostringstream out;
  out << p;
  return out.str();
}

// The copy tests on a 640 × 480 memory display at 32 bits, with a copy buffer planned as the
// run plans it.
class CopyTests : public ::testing::Test {
 protected:
  CopyTests() {
    {
      // The lock lasts just long enough to read the layout. The tests go on using `pixels` after
      // it is released, so they rely on a display whose bitmap memory stays where it is.
      platform::ScopedBitMapLock lock(harness.display, harness.screenBitMap());
      bytesPerRow = lock.info().bytesPerRow;
      pixels = lock.info().memory;
    }
    plan = planCopyBuffer(bytesPerRow, windowHeight(harness.window()));
    // The buffer holds exactly one transfer, so comparing all of it covers everything a single
    // copy moves.
    buffer.resize(plan.transferSize);
    // Skips the rows of the title bar: 2560 bytes × 20 rows = 51200.
    windowOffset = bytesPerRow * static_cast<uint32_t>(harness.barHeight());
    screenBytes = static_cast<size_t>(bytesPerRow) * harness.screen()->height;
  }

  // The struct keeps a raw pointer into `buffer`, so the vector must not be resized while the
  // inputs are in use. The 18 is the total that the expected titles end with.
  CopyTestInputs inputs(int32_t firstTest) {
    harness.counted(18);
    return CopyTestInputs{buffer.data(), plan.transferSize, plan.iterationCount, windowOffset,
                          firstTest};
  }

  // Uses another multiplier and shift than fillScreen, so the two areas differ before a copy. With
  // the small seeds used here, byte 1 is 187 in the buffer and 60 on the screen.
  void fillBuffer(uint32_t seed) {
    for (size_t i = 0; i < buffer.size(); ++i)
      buffer[i] = static_cast<uint8_t>((i * 2654435761u + seed) >> 13);
  }
  void fillScreen(uint32_t seed) {
    for (size_t i = 0; i < screenBytes; ++i)
      pixels[i] = static_cast<uint8_t>((i * 40503u + seed) >> 7);
  }
  // The displayed pixels the copies move: from the window's first row on.
  bool windowPixelsEqualBuffer() const {
    // Equality has no direction, so this serves both copy directions. It proves something only if
    // the two areas differed beforehand.
    return std::memcmp(pixels + windowOffset, buffer.data(), buffer.size()) == 0;
  }

  // Declared first so that the display exists before the constructor body locks it, and outlives
  // `pixels`, which points into its bitmap.
  DrawHarness harness{640, 480, 32};
  uint32_t bytesPerRow = 0;
  uint8_t* pixels = nullptr;
  CopyBufferPlan plan;
  std::vector<uint8_t> buffer;
  uint32_t windowOffset = 0;
  size_t screenBytes = 0;
};

// True when `line` is label + ": " + rate with 3 decimals (or "inf") + " MiB/s (took " +
// seconds with 6 decimals + " seconds)".
bool isReportLine(const std::string& line, const std::string& label) {
  size_t at = 0;
  auto literal = [&](const std::string& text) {
    // A mismatch leaves `at` where it was, so another form can be tried at the same place. As `at`
    // moves only past matched text, it never passes the end of the line, where compare would
    // throw.
    if (line.compare(at, text.size(), text) != 0) return false;
    at += text.size();
    return true;
  };
  auto fixed = [&](size_t decimals) {
    const size_t start = at;
    while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
    // At least one digit must stand before the point, so ".250" is refused.
    if (at == start || !literal(".")) return false;
    // Takes exactly `decimals` digits. A surplus digit is left for the next literal to refuse: in
    // "1.2345 MiB/s" the 5 stands where the space is due.
    for (size_t i = 0; i < decimals; ++i, ++at) {
      if (at >= line.size() || !std::isdigit(static_cast<unsigned char>(line[at]))) return false;
    }
    return true;
  };
  if (!literal(label + ": ")) return false;
  if (!literal("inf") && !fixed(3)) return false;
  // The final position check refuses trailing text, such as the ". " in one of the matcher's own
  // cases.
  return literal(" MiB/s (took ") && fixed(6) && literal(" seconds)") && at == line.size();
}

TEST(ReportLineForm, MatcherAcceptsOnlyTheLineForm) {
  EXPECT_TRUE(isReportLine("copy32: 1234.567 MiB/s (took 0.012345 seconds)", "copy32"));
  EXPECT_TRUE(isReportLine("copy32: inf MiB/s (took 0.000000 seconds)", "copy32"));
  EXPECT_FALSE(isReportLine("copy32: 1234.56 MiB/s (took 0.012345 seconds)", "copy32"));
  EXPECT_FALSE(isReportLine("copy32: 1234.567 MiB/s (took 0.012345 seconds). ", "copy32"));
  EXPECT_FALSE(isReportLine("copy64: 1234.567 MiB/s (took 0.012345 seconds)", "copy32"));
}

// A copy that counts its calls, as the tuned body of a run's strategy.
int tunedCalls = 0;
// It does a real copy, so the pixel comparison after the run still holds while the calls are
// counted.
void countedCopy(const void* source, void* destination, uint32_t count) {
  ++tunedCalls;
  std::memcpy(destination, source, count);
}

// The tuned test times the body of the strategy its context holds, which a run picks for the
// processor when it makes the context; the other tests time their own routines.
TEST_F(CopyTests, TheTunedTestTimesTheBodyOfTheRunsStrategy) {
  const CopyStrategy processors = copyStrategyFor(platform::vectorUnit());
  EXPECT_EQ(harness.context.copyStrategy.toVram, processors.toVram);
  EXPECT_EQ(harness.context.copyStrategy.fromVram, processors.fromVram);
  for (const CopyDirection direction : {CopyDirection::RamToVram, CopyDirection::VramToRam}) {
    const std::span<const CopyTest> tests = copyTests(direction);
    harness.context.copyStrategy = CopyStrategy{countedCopy, countedCopy};
    tunedCalls = 0;
    fillBuffer(3);
    fillScreen(5);
    CopyTestInputs in = inputs(1);
    // The tuned test is the last entry of both directions' tables. With 14 planned iterations the
    // counter must reach 15.
    runCopyTest(tests.back(), direction, harness.context, in);
    // One untimed call, then the timed ones.
    EXPECT_EQ(tunedCalls, 1 + static_cast<int>(plan.iterationCount));
    EXPECT_TRUE(windowPixelsEqualBuffer());
    tunedCalls = 0;
    // The first entry names a fixed routine, so replacing the strategy must leave the counter at
    // zero.
    runCopyTest(tests.front(), direction, harness.context, in);
    EXPECT_EQ(tunedCalls, 0);
  }
}

TEST_F(CopyTests, PlanMatchesTheWindow) {
  EXPECT_EQ(bytesPerRow, 2560u);
  // 640 pixels × 4 bytes give 2560 per row, and 480 rows less the 20 of the bar give 460.
  EXPECT_EQ(plan.transferSize, 2560u * 460u);
  EXPECT_EQ(plan.iterationCount, 14u);
  EXPECT_EQ(windowOffset, 2560u * 20u);
}

TEST_F(CopyTests, RamToVramBlockFillsTheWindowAndRecordsTheTunedRate) {
  fillScreen(1);
  // Taken before the run, so a copy that starts too early shows up as a change in these rows.
  const std::vector<uint8_t> titleBar(pixels, pixels + windowOffset);
  fillBuffer(7);
  CopyTestInputs in = inputs(1);
  runCopyTests(CopyDirection::RamToVram, harness.context, in);

  EXPECT_TRUE(windowPixelsEqualBuffer());
  EXPECT_EQ(std::memcmp(pixels, titleBar.data(), titleBar.size()), 0) << "title bar touched";
  // Ten tests starting at 1 leave the number of the next test, while the title below still shows
  // the last one run, 10.
  EXPECT_EQ(in.testNumber, 11);

  const std::string console = harness.console.str();
  EXPECT_EQ(console, harness.transcript.str());
  const std::vector<std::string> lines = linesOf(console);
  ASSERT_EQ(lines.size(), 13u) << console;
  EXPECT_EQ(lines[0], "Copy from RAM to VRAM:");
  // The size reported is the total over the iterations, 14 × 1177600 = 16486400, not one transfer.
  EXPECT_EQ(lines[1], "Transfer size: " + std::to_string(14u * 2560u * 460u) + " bytes");
  EXPECT_EQ(lines[2],
            "Src: " + pointerText(buffer.data()) + ", Dest: " + pointerText(pixels + windowOffset));
  const char* labels[] = {"copy32",         "copy64",      "copy64f",     "copy64x2",
                          "copy64fx2",      "copy64fx2PF", "copy64fx4PF", "useMemcpy",
                          "useExecCopyMem", "copyToVRAM"};
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_TRUE(isReportLine(lines[3 + i], labels[i])) << lines[3 + i];
  }
  EXPECT_EQ(harness.title(),
            "Keelson 2.9 27.1.2022. Running RAM to VRAM copyToVRAM test (test 10 of 18). "
            "Please be patient...");

  // Only the tuned routine's rate is stored, with six significant digits.
  const auto fields = harness.fields();
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0].first, "CopyToVRAM_MiB_s");

  // The streams are left in fixed notation with precision 6.
  for (std::ostream* stream : {&harness.out.console(), &harness.out.transcript()}) {
    EXPECT_EQ(stream->flags() & std::ios_base::floatfield, std::ios_base::fixed);
    EXPECT_EQ(stream->precision(), 6);
  }
}

TEST_F(CopyTests, VramToRamBlockFillsTheBufferAndRecordsTheTunedRate) {
  fillScreen(3);
  // Clears the buffer so that its earlier contents cannot pass for a copied screen.
  std::fill(buffer.begin(), buffer.end(), uint8_t{0});
  CopyTestInputs in = inputs(12);
  runCopyTests(CopyDirection::VramToRam, harness.context, in);

  EXPECT_TRUE(windowPixelsEqualBuffer());
  EXPECT_EQ(in.testNumber, 18);

  const std::vector<std::string> lines = linesOf(harness.console.str());
  ASSERT_EQ(lines.size(), 9u) << harness.console.str();
  EXPECT_EQ(lines[0], "Copy from VRAM to RAM:");
  EXPECT_EQ(lines[1], "Transfer size: 16486400 bytes");
  EXPECT_EQ(lines[2],
            "Src: " + pointerText(pixels + windowOffset) + ", Dest: " + pointerText(buffer.data()));
  const char* labels[] = {"copy32",    "copy64",         "copy64f",
                          "useMemcpy", "useExecCopyMem", "copyFromVRAM"};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_TRUE(isReportLine(lines[3 + i], labels[i])) << lines[3 + i];
  }
  EXPECT_EQ(harness.title(),
            "Keelson 2.9 27.1.2022. Running VRAM to RAM copyFromVRAM test (test 17 of 18). "
            "Please be patient...");
  const auto fields = harness.fields();
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0].first, "CopyFromVRAM_MiB_s");
  // Real time varies from run to run, so the value is checked for sign alone.
  EXPECT_GT(std::stod(fields[0].second), 0.0);
}

// With a clock that says how long the copies took, the lines and the stored rates are exact:
// 14 copies of the 640 × 460 window's 1177600 bytes in a quarter of a second.
TEST_F(CopyTests, RatesOfAKnownTime) {
  harness.context.clock = testing::quarterSecondClock;
  CopyTestInputs in = inputs(1);
  runCopyTests(CopyDirection::RamToVram, harness.context, in);
  runCopyTests(CopyDirection::VramToRam, harness.context, in);
  const std::vector<std::string> lines = linesOf(harness.console.str());
  ASSERT_EQ(lines.size(), 13u + 9u);
  for (size_t i : {3u, 12u, 16u, 21u}) {
    // 16486400 bytes are 15.72265625 MiB; divided by 0.25 s that is 62.890625, printed with three
    // decimals here and stored below with six significant digits.
    EXPECT_EQ(lines[i].substr(lines[i].find(':')), ": 62.891 MiB/s (took 0.250000 seconds)");
  }
  const auto fields = harness.fields();
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0], (std::pair<std::string, std::string>{"CopyToVRAM_MiB_s", "62.8906"}));
  EXPECT_EQ(fields[1], (std::pair<std::string, std::string>{"CopyFromVRAM_MiB_s", "62.8906"}));
}

// Each routine on its own moves the whole window, in both directions.
TEST_F(CopyTests, EveryRoutineMovesTheWholeWindow) {
  const CopyStrategy processors = copyStrategyFor(platform::vectorUnit());
  const CopyTest routines[] = {{"copy32", copy32, nullptr},
                               {"copy64", copy64, nullptr},
                               {"copy64f", copy64f, nullptr},
                               {"copy64x2", copy64x2, nullptr},
                               {"copy64fx2", copy64fx2, nullptr},
                               {"copy64fx2PF", copy64fx2PF, nullptr},
                               {"copy64fx4PF", copy64fx4PF, nullptr},
                               {"useMemcpy", useMemcpy, nullptr},
                               {"useExecCopyMem", useExecCopyMem, nullptr},
                               {"copyToVRAM", processors.toVram, "CopyToVRAM_MiB_s"},
                               {"copyFromVRAM", processors.fromVram, "CopyFromVRAM_MiB_s"}};
  // The routines that copy whole 8-byte units can pass because 1177600 is a multiple of 8; copy64f
  // also needs a source on an 8-byte boundary to leave no tail.
  CopyTestInputs in = inputs(5);
  in.iterationCount = 1;
  uint32_t seed = 10;
  for (const CopyTest& r : routines) {
    // After a successful copy both areas are equal, so without fresh patterns a routine that did
    // nothing would pass on its predecessor's result.
    fillScreen(++seed);
    fillBuffer(++seed);
    ASSERT_TRUE(runCopyTest(r, CopyDirection::RamToVram, harness.context, in));
    EXPECT_TRUE(windowPixelsEqualBuffer()) << r.name << " to the screen";
    fillScreen(++seed);
    fillBuffer(++seed);
    ASSERT_TRUE(runCopyTest(r, CopyDirection::VramToRam, harness.context, in));
    EXPECT_TRUE(windowPixelsEqualBuffer()) << r.name << " from the screen";
  }
  EXPECT_EQ(harness.title(),
            "Keelson 2.9 27.1.2022. Running VRAM to RAM copyFromVRAM test (test 5 of 18). "
            "Please be patient...");
  EXPECT_EQ(in.testNumber, 5);            // a single test does not advance the number
  EXPECT_TRUE(harness.fields().empty());  // nor does it store its rate
}

// A display whose bitmap cannot be locked: the tests fail one by one and nothing is stored.
class UnlockableDisplay : public testing::RecordingDisplay {
 public:
  bool lockBitMap(platform::BitMap*, platform::BitMapLock*) override { return false; }
};

TEST(CopyTestsWithoutLock, TheBlockSaysSoOnceAndStoresNothing) {
  UnlockableDisplay display;
  TestDisplay testDisplay(display, testing::findModeId(display, 640, 480, 32), 640, 480, 32);
  std::ostringstream console;
  std::ostringstream transcript;
  OutputPair out(console, transcript);
  ResultObjectSink results;
  std::vector<uint8_t> buffer(4096);
  // Built by hand because the fixture's constructor needs a lock that succeeds.
  TestContext context{testDisplay.screen, testDisplay.window, out, results, 18};
  CopyTestInputs in{buffer.data(), 4096, 4, 0, 12};
  runCopyTests(CopyDirection::VramToRam, context, in);
  // The number advances past failed tests too: 12 plus the six of this direction.
  EXPECT_EQ(in.testNumber, 18);
  const std::vector<std::string> lines = linesOf(console.str());
  // Three header lines and a single message, in place of six reports or six repeated failures.
  ASSERT_EQ(lines.size(), 4u) << console.str();
  EXPECT_EQ(lines[1], "Transfer size: 16384 bytes");
  EXPECT_EQ(lines[3], kCopyBlockLockFailed);
  EXPECT_EQ(results.result().getNumFields(), 0);
}

}  // namespace
}  // namespace keelson
