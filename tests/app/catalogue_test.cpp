// The catalogue, the run's order of groups and the planner's counts agree: a run announces
// exactly the tests the plan counted, numbered one after the other, and writes the
// catalogue's tables in catalogue order with one row per planned size. The display here
// draws nothing and cannot lock its screen, as a display that keeps its pixels elsewhere:
// the copy tests say so and store nothing, and every other test runs.
#include <gtest/gtest.h>

#include <charconv>
#include <sstream>
#include <string>
#include <vector>

#include "app/plan.h"
#include "app/run.h"
#include "bench/catalogue.h"
#include "bench/copy_routines.h"
#include "bench/copy_tests.h"
#include "bench/test_context.h"
#include "bench/test_display.h"
#include "model/result_sink.h"
#include "tests/support/forwarding_display.h"
#include "tests/support/text.h"

namespace keelson {
namespace {

using testing::findModeId;
using testing::linesOf;

// Keeps every title; draws nothing; has no pixels to lock.
class TitleRecordingDisplay : public testing::ForwardingDisplay {
 public:
  void setScreenTitle(platform::Screen* screen, const char* title) override {
    titles.emplace_back(title);
    ForwardingDisplay::setScreenTitle(screen, title);
  }
  void fillRect(platform::RastPort*, int32_t, int32_t, int32_t, int32_t, uint32_t) override {}
  void bltBitMap(const platform::BitMap*, int32_t, int32_t, platform::BitMap*, int32_t, int32_t,
                 int32_t, int32_t) override {}
  int composite(const platform::BitMap*, platform::BitMap*,
                const platform::CompositeParams&) override {
    return 0;
  }
  void writePixelArray(const platform::RenderInfo&, int32_t, int32_t, platform::RastPort*, int32_t,
                       int32_t, int32_t, int32_t) override {}
  void readPixelArray(const platform::RenderInfo&, int32_t, int32_t, platform::RastPort*, int32_t,
                      int32_t, int32_t, int32_t) override {}
  bool lockBitMap(platform::BitMap*, platform::BitMapLock*) override { return false; }

  std::vector<std::string> titles;
};

// A millisecond per reading: every test takes a known, non-zero time.
MicroTime steppingClock() {
  static MicroTime now = 0;
  return now += 1000;
}

struct Announced {
  int32_t number;
  int32_t count;
};

// "(test N of M)" of a progress title; nothing for a title without it.
std::optional<Announced> announced(const std::string& title) {
  const std::size_t at = title.find("(test ");
  if (at == std::string::npos) return std::nullopt;
  Announced a{};
  const char* p = title.data() + at + 6;
  const char* end = title.data() + title.size();
  auto r = std::from_chars(p, end, a.number);
  if (r.ec != std::errc() || std::string_view(r.ptr, 4) != " of ") return std::nullopt;
  r = std::from_chars(r.ptr + 4, end, a.count);
  if (r.ec != std::errc() || *r.ptr != ')') return std::nullopt;
  return a;
}

struct GroupRun {
  TitleRecordingDisplay display;
  std::ostringstream console, transcript;
  OutputPair out{console, transcript};
  ResultObjectSink results;
  TestPlan plan;

  explicit GroupRun(uint32_t groups) {
    TestDisplay testDisplay(display, findModeId(display, 640, 480, 32), 640, 480, 32);
    platform::Window* window = testDisplay.window;
    plan = planTests(static_cast<int32_t>(window->width), static_cast<int32_t>(window->height),
                     groups);
    const uint32_t bytesPerRow =
        display.bitMapAttr(window->rastPort.bitMap, platform::BitMapAttr::BytesPerRow);
    const CopyBufferPlan copyPlan = planCopyBuffer(bytesPerRow, window->height);
    std::vector<uint8_t> buffer(copyPlan.transferSize);
    TestContext context{testDisplay.screen, window, out, results, 0, steppingClock};
    runTestGroups(context, groups, plan, copyPlan, bytesPerRow, buffer.data());
  }

  std::vector<std::string> fieldNames() const {
    std::vector<std::string> names;
    for (int i = 0; i < results.result().getNumFields(); ++i) {
      names.push_back(results.result().getField(i)->getName());
    }
    return names;
  }
};

TEST(CatalogueRunAndPlan, EveryGroupAnnouncesExactlyThePlannedTestsInOrder) {
  std::vector<uint32_t> groupSets = {AllTests, CopyTests, RandomTests, 0};
  for (const SizeTest& test : sizeTests()) groupSets.push_back(test.group);
  for (const uint32_t groups : groupSets) {
    SCOPED_TRACE(groups);
    GroupRun run(groups);
    std::vector<Announced> numbers;
    for (const std::string& title : run.display.titles) {
      if (const auto a = announced(title)) numbers.push_back(*a);
    }
    ASSERT_EQ(static_cast<int32_t>(numbers.size()), run.plan.testCount);
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      EXPECT_EQ(numbers[i].number, static_cast<int32_t>(i + 1));
      EXPECT_EQ(numbers[i].count, run.plan.testCount);
    }
  }
}

TEST(CatalogueRunAndPlan, TablesInCatalogueOrderWithARowAndTwoFieldsPerSize) {
  GroupRun run(AllTests);
  ASSERT_GT(run.plan.sizeCount, 0);
  EXPECT_EQ(run.console.str(), run.transcript.str());
  const std::vector<std::string> lines = linesOf(run.console.str());

  // The copy block first: each direction says once that it could not lock the screen.
  std::size_t lockFailures = 0;
  for (const std::string& line : lines) {
    lockFailures += line == kCopyBlockLockFailed;
    EXPECT_NE(line, "Could not lock the screen bitmap. Test failed.");
  }
  EXPECT_EQ(lockFailures, 2u);

  // Then each table: its title, the column header, one row per size, an empty line.
  std::size_t at = 0;
  std::vector<std::string> expectedFields = {"WritePixelArray_MiB_s", "ReadPixelArray_MiB_s"};
  for (const SizeTest& test : sizeTests()) {
    while (at < lines.size() && lines[at] != test.tableTitle) ++at;
    ASSERT_LT(at, lines.size()) << test.tableTitle << " missing or out of order";
    ++at;  // the column header
    for (int32_t i = 0; i < run.plan.sizeCount; ++i) {
      const std::string size = std::to_string(sizeAt(i));
      ASSERT_LT(at + 1 + static_cast<std::size_t>(i), lines.size());
      EXPECT_EQ(lines[at + 1 + i].rfind("(" + size + ", " + size + ")\t", 0), 0u)
          << lines[at + 1 + i];
      expectedFields.push_back(std::string(test.fieldPrefix) + size + "x" + size + "_Ops_s");
      expectedFields.push_back(std::string(test.fieldPrefix) + size + "x" + size + "_MP_s");
    }
    at += 1 + run.plan.sizeCount;
    ASSERT_LT(at, lines.size());
    EXPECT_EQ(lines[at], "");
  }
  while (at < lines.size() && lines[at] != "Random:") ++at;
  EXPECT_LT(at, lines.size()) << "the random test comes last";
  expectedFields.push_back("Random_Ops_s");
  expectedFields.push_back("Random_MP_s");

  // Nothing of the copy tests is stored; everything else is, in run order.
  EXPECT_EQ(run.fieldNames(), expectedFields);
}

}  // namespace
}  // namespace keelson
