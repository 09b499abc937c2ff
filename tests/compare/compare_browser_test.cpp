// The page keelson-compare writes, in headless Chromium: it loads without a console error,
// shows the figures of the files, fits a phone's width, and is kept as screenshots in the
// build tree's test-output/compare/.
#include <gtest/gtest.h>

#include <string>

#include "compare/cli.h"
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
  const PageVisit visit = browser.visit("file://" + page.string(), desktop);
  expectClean(visit, browser);
  // Figures of the files: FillRect 16 × 16 of A and B, B's ratio, C's missing copy block.
  EXPECT_NE(visit.dom.find("<td>2466.067</td>"), std::string::npos);
  EXPECT_NE(visit.dom.find("<td>1246.251</td>"), std::string::npos);
  // One file a side: no change can be judged, so none is shown as one.
  EXPECT_NE(visit.dom.find("<td class=\"noise\">0.505 ~</td>"), std::string::npos);
  EXPECT_NE(visit.dom.find("<td class=\"missing\">missing</td>"), std::string::npos);
  EXPECT_NE(visit.dom.find("id=\"group-CompositeSrcMask\""), std::string::npos);
  EXPECT_NE(visit.dom.find("<svg"), std::string::npos);
  EXPECT_TRUE(fs::file_size(desktop.screenshot) > 10000);

  VisitOptions phone;
  phone.width = 390;
  phone.height = 844;
  phone.mobile = true;
  phone.screenshot = kOutput / "compare-phone.png";
  const PageVisit small = browser.visit("file://" + page.string(), phone);
  expectClean(small, browser);
  // Wide tables scroll inside their own box; the page itself never scrolls sideways.
  EXPECT_LE(small.contentWidth, 390);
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
  EXPECT_NE(visit.dom.find("<td>90.000 \u2013 110.000</td>"), std::string::npos);
  // Three against two results: too few for a verdict, even on the figure that moved.
  EXPECT_NE(visit.dom.find("<td class=\"noise\">1.250 ~</td>"), std::string::npos);
  EXPECT_NE(visit.dom.find("<td class=\"noise\">1.000 ~</td>"), std::string::npos);
}

}  // namespace
}  // namespace keelson::testing
