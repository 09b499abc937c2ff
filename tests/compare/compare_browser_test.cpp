// The page keelson-compare writes, in headless Chromium: it loads without a console error,
// shows the figures of the files, fits a phone's width, and is kept as screenshots in the
// build tree's test-output/compare/.
#include <gtest/gtest.h>

#include <string>

#include "compare/cli.h"
#include "results/result.h"
#include "tests/browser/chromium.h"
#include "tests/compare/compare_support.h"

namespace keelson::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kOutput = KEELSON_TEST_OUTPUT_DIR;

void expectClean(const PageVisit& visit, const Chromium& browser) {
  for (const std::string& error : visit.errors) ADD_FAILURE() << error;
  EXPECT_TRUE(visit.errors.empty()) << browser.log();
  EXPECT_TRUE(visit.messages.empty()) << visit.messages.front();
}

TEST(ComparePage, ThreeFilesOnADesktopAndAPhone) {
  KEELSON_CHROMIUM_OR_SKIP(binary);
  TempDirectory dir;
  const fs::path page = dir.path() / "compare.html";
  const ProgramRun run =
      runCompare({"--html", page.string(), sampleFile("full32.ksnresult"),
                  sampleFile("full16.ksnresult"), sampleFile("no-copy-tests.ksnresult")});
  ASSERT_EQ(run.exitCode, compare::kExitOk) << run.err;

  Chromium browser(binary);
  VisitOptions desktop;
  desktop.screenshot = kOutput / "compare-desktop.png";
  desktop.evaluate = {kLayoutProblems};
  const PageVisit visit = browser.visit("file://" + page.string(), desktop);
  expectClean(visit, browser);
  // Figures of the files: FillRect 16 × 16 of A and B, B's ratio, C's missing copy block;
  // three digits shown, every digit in the title.
  EXPECT_NE(visit.dom.find("<td title=\"2466.067\">2\u202f470</td>"), std::string::npos);
  EXPECT_NE(visit.dom.find("<td title=\"1246.251\">1\u202f250</td>"), std::string::npos);
  const double ratio = 1246.251 / 2466.067;
  // One file a side: no change can be judged, so none is shown as one.
  EXPECT_NE(visit.dom.find("<td class=\"noise\" title=\"" + results::formatSpeedup(ratio) + " (" +
                           results::exactNumber(ratio) + ")\">0.505 ~</td>"),
            std::string::npos);
  // 32 against 16 bits: said above the tables, with the note on Composite at 16 bits.
  EXPECT_LT(visit.dom.find("Not like with like"), visit.dom.find("<table"));
  EXPECT_NE(visit.dom.find("has no alpha"), std::string::npos);
  EXPECT_EQ(visit.values.at(0), "");
  EXPECT_NE(visit.dom.find("<td class=\"missing\">missing</td>"), std::string::npos);
  EXPECT_NE(visit.dom.find("id=\"group-CompositeSrcMask\""), std::string::npos);
  EXPECT_NE(visit.dom.find("<svg"), std::string::npos);
  EXPECT_TRUE(fs::file_size(desktop.screenshot) > 10000);

  VisitOptions phone;
  phone.width = 390;
  phone.height = 844;
  phone.mobile = true;
  phone.screenshot = kOutput / "compare-phone.png";
  phone.evaluate = {kLayoutProblems};
  const PageVisit small = browser.visit("file://" + page.string(), phone);
  expectClean(small, browser);
  EXPECT_EQ(small.values.at(0), "");
  // Wide tables scroll inside their own box; the page itself never scrolls sideways.
  EXPECT_LE(small.contentWidth, 390);
}

// Eight sides, the most a page colours apart: at 1280 px no table scrolls sideways and no
// chart cuts a label; a planted ×2 and ×½ draw bars of the same length.
TEST(ComparePage, EightSidesFitADesktop) {
  KEELSON_CHROMIUM_OR_SKIP(binary);
  TempDirectory dir;
  const std::string full = readFile(sampleFile("full32.ksnresult"));
  std::vector<std::string> args = {"--html", (dir.path() / "eight.html").string()};
  const double rates[] = {100, 200, 50, 123456, 0.5, 7777, 99.5, 1000000};
  for (std::size_t i = 0; i < 8; ++i) {
    args.push_back(
        dir.write("s" + std::to_string(i) + ".ksnresult", withFillRate(full, 16, rates[i]))
            .string());
  }
  const ProgramRun run = runCompare(args);
  ASSERT_EQ(run.exitCode, compare::kExitOk) << run.err;
  Chromium browser(binary);
  VisitOptions options;
  options.screenshot = kOutput / "compare-eight.png";
  options.evaluate = {kLayoutProblems,
                      // The drawn lengths of B/A (×2) and C/A (×½) at 16 × 16.
                      "[...document.querySelectorAll('#group-FillRect svg rect')].filter(r => "
                      "/^[BC]\\/A, 16 × 16:/.test("
                      "r.textContent)).map(r => r.getBBox().width.toFixed(1)).join(' ')"};
  const PageVisit visit = browser.visit("file://" + (dir.path() / "eight.html").string(), options);
  expectClean(visit, browser);
  EXPECT_EQ(visit.values.at(0), "");
  const std::string lengths = visit.values.at(1);
  const std::size_t space = lengths.find(' ');
  ASSERT_NE(space, std::string::npos) << lengths;
  EXPECT_EQ(lengths.substr(0, space), lengths.substr(space + 1));
  EXPECT_LE(visit.contentWidth, 1280);
}

TEST(ComparePage, SidesOfSeveralFilesShowRangesAndNoise) {
  KEELSON_CHROMIUM_OR_SKIP(binary);
  TempDirectory dir;
  const std::string full = readFile(sampleFile("full32.ksnresult"));
  std::vector<std::string> args = {"--html", (dir.path() / "sides.html").string()};
  int n = 0;
  for (double rate : {100.0, 110.0, 90.0}) {
    args.push_back(dir.write("a" + std::to_string(++n), withFillRate(full, 16, rate)).string());
  }
  args.push_back("--");
  for (double rate : {120.0, 130.0}) {
    args.push_back(dir.write("b" + std::to_string(++n), withFillRate(full, 16, rate)).string());
  }
  const ProgramRun run = runCompare(args);
  ASSERT_EQ(run.exitCode, compare::kExitOk) << run.err;

  Chromium browser(binary);
  VisitOptions options;
  options.screenshot = kOutput / "compare-sides.png";
  const PageVisit visit = browser.visit("file://" + (dir.path() / "sides.html").string(), options);
  expectClean(visit, browser);
  EXPECT_NE(visit.dom.find("<th>A (median of 3)</th><th>Range</th>"), std::string::npos);
  EXPECT_NE(visit.dom.find(">90.0 \u2013 110</td>"), std::string::npos);
  EXPECT_NE(visit.dom.find("<td class=\"noise\" title=\"unchanged (1)\">1.00 ~</td>"),
            std::string::npos);
  // Three against two results: too few for a verdict, even on the figure that moved.
  EXPECT_NE(visit.dom.find(">1.25 ~</td>"), std::string::npos);
}

}  // namespace
}  // namespace keelson::testing
