// keelson-compare run as a user runs it: sides, medians, exports, and the exit codes of bad
// usage, bad files and unwritable exports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "compare/cli.h"
#include "tests/browser/json.h"
#include "tests/compare/compare_support.h"

namespace keelson::testing {
namespace {

namespace fs = std::filesystem;

// Five files made from the program's 32-bit result: A1..A3 with FillRect 16 × 16 at 100,
// 110 and 90 MPixel/s, B1 and B2 at 120 and 130.
struct HandMadeFiles {
  // Holds the five files, while a and b keep only their paths; tests therefore keep the whole
  // struct alive for as long as the tool may read them.
  TempDirectory dir;
  std::vector<std::string> a;
  std::vector<std::string> b;
  // All five start from the same text and differ in one figure, so every other figure must compare
  // as unchanged.
  HandMadeFiles() {
    const std::string full = readFile(sampleFile("full32.ksnresult"));
    int n = 0;
    // The rates are deliberately out of order: the middle file has 110, but the median of 90, 100
    // and 110 is 100, so picking by position would give a wrong figure.
    for (double rate : {100.0, 110.0, 90.0}) {
      a.push_back(dir.write("A" + std::to_string(++n) + ".ksnresult", withFillRate(full, 16, rate))
                      .string());
    }
    // Numbering restarts, giving B1 and B2.
    n = 0;
    for (double rate : {120.0, 130.0}) {
      b.push_back(dir.write("B" + std::to_string(++n) + ".ksnresult", withFillRate(full, 16, rate))
                      .string());
    }
  }
  // Builds the command line as options, A's files, "--", B's files. The options are taken by
  // value, so the list can be extended and returned.
  std::vector<std::string> sides(std::vector<std::string> options = {}) const {
    options.insert(options.end(), a.begin(), a.end());
    options.push_back("--");
    options.insert(options.end(), b.begin(), b.end());
    return options;
  }
};

// Returns the first line containing the given part, without its line break. A part that is not
// found yields a readable message instead, which then appears in the failed comparison.
std::string lineWith(const std::string& text, const std::string& part) {
  const std::size_t at = text.find(part);
  if (at == std::string::npos) return "(no line with " + part + ")";
  // A part that begins with a line break anchors the match to the start of a line: rfind then
  // finds that same break, and the line starts just after it. On the first line rfind finds
  // nothing, and npos + 1 wraps to 0.
  const std::size_t start = text.rfind('\n', at) + 1;
  // Searching from at + 1 steps over a leading line break in the part; otherwise the end would lie
  // before the start. If no break follows, substr stops at the end of the text.
  return text.substr(start, text.find('\n', at + 1) - start);
}

TEST(CompareTool, HelpNamesTheExitCodes) {
  const ProgramRun run = runCompare({"--help"});
  EXPECT_EQ(run.exitCode, compare::kExitOk);
  EXPECT_NE(run.out.find("Usage: keelson-compare [options] FILE... [-- FILE... [-- FILE...]]"),
            std::string::npos);
  EXPECT_NE(run.out.find("  2  bad usage"), std::string::npos);
  EXPECT_NE(run.out.find("  3  a file cannot be read or is not a Keelson result"),
            std::string::npos);
  EXPECT_NE(run.out.find("  4  an export cannot be written"), std::string::npos);
}

TEST(CompareTool, BadUsageIsExitCodeTwo) {
  // A readable result file, so that the usage is the only thing wrong in the cases that include
  // it.
  const std::string file = sampleFile("full32.ksnresult");
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "keelson-compare: no result file given"},
      {{"--bogus", file}, "keelson-compare: unknown option --bogus"},
      {{file, "--"}, "keelson-compare: side B has no file (check the \"--\")"},
      {{"--", file}, "keelson-compare: side A has no file (check the \"--\")"},
      {{"--min-change", "much", file},
       "keelson-compare: --min-change needs a percentage of 0 or more, not \"much\""},
      {{"--min-change=-3", file},
       "keelson-compare: --min-change needs a percentage of 0 or more, not \"-3\""},
      {{file, "--csv"}, "keelson-compare: --csv needs a value"},
      {{"--csv", "-", "--json", "-", file},
       "keelson-compare: only one of --html, --csv and --json can write to standard output"},
  };
  for (const auto& c : cases) {
    const ProgramRun run = runCompare(c.args);
    EXPECT_EQ(run.exitCode, compare::kExitUsage) << c.message;
    // The whole of standard error is compared, so each case must give exactly one message and the
    // hint.
    EXPECT_EQ(run.err, c.message + "\nTry keelson-compare --help.\n");
    EXPECT_EQ(run.out, "");
  }
}

TEST(CompareTool, EveryBadFileIsNamedWithItsLine) {
  TempDirectory dir;
  const std::string full = readFile(sampleFile("full32.ksnresult"));
  std::string edited = full;
  edited.replace(edited.find("copy64: 12380.044"), 17, "copy64: 12,380.04");
  const auto bad = dir.write("edited.ksnresult", edited);
  const auto other = dir.write("x11perf.txt", "x11perf - X11 server performance test program\n");
  // One good file and three bad ones: reading goes on after the first failure, and the messages
  // follow the order of the arguments.
  const ProgramRun run = runCompare({sampleFile("full32.ksnresult"), bad.string(),
                                     (dir.path() / "absent.ksnresult").string(), other.string()});
  EXPECT_EQ(run.exitCode, compare::kExitBadInput);
  // The good file alone produces no table once another file is bad.
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "keelson-compare: " + bad.string() +
                ":31: not a Keelson result: \"copy64: 12,380.04 MiB/s (took 0.001270 seconds)\" "
                "(expected the copy64 line of \"Copy from RAM to VRAM:\")\n"
                "keelson-compare: " +
                (dir.path() / "absent.ksnresult").string() +
                ": cannot read the file: No such file or directory\n"
                "keelson-compare: " +
                other.string() +
                ":1: not a Keelson result: \"x11perf - X11 server performance test program\" "
                "(expected the opening line of dashes)\n");
}

TEST(CompareTool, MediansRangesAndRatiosOfHandMadeFiles) {
  const HandMadeFiles files;
  const ProgramRun run = runCompare(files.sides());
  ASSERT_EQ(run.exitCode, compare::kExitOk) << run.err;
  // A's median of 90, 100 and 110 is 100; B's is (120 + 130) / 2 = 125; the ratio is 125 / 100 =
  // 1.25. The question mark shows that the change could not be judged.
  EXPECT_EQ(
      lineWith(run.out, "\n16 \u00d7 16"),
      "16 \u00d7 16            100       90.0..110     125        120..130            1.25 ?");
  // Every other figure is the same in all five files; three against two results cannot be
  // judged either way.
  EXPECT_EQ(lineWith(run.out, "\ncopy32"),
            "copy32          13\u202f900  13\u202f900..13\u202f900  13\u202f900  "
            "13\u202f900..13\u202f900            1.00 ?");
  EXPECT_NE(run.out.find("  A: " + files.a[0] +
                         " (pixman 0.42.2 software renderer; "
                         "640x480@0 (32 bpp); "),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("median of 3 results, range min..max"), std::string::npos);
  // 44 figures, one of which changed by 25 %: the mean is not shown without an interval.
  EXPECT_NE(run.out.find("B/A  cannot be judged: n = 2  over 44 figures both sides have"),
            std::string::npos)
      << run.out;
}

TEST(CompareTool, MinimumChangeLeavesTheChangedFigure) {
  const HandMadeFiles files;
  // FillRect 16 × 16 changed by 25 % and stays. The other 43 of the 44 figures did not change and
  // are only counted.
  const ProgramRun run = runCompare(files.sides({"--min-change", "5%"}));
  ASSERT_EQ(run.exitCode, compare::kExitOk) << run.err;
  EXPECT_NE(run.out.find("16 \u00d7 16"), std::string::npos);
  EXPECT_EQ(run.out.find("copy32"), std::string::npos);
  EXPECT_NE(run.out.find("43 figures changing by less than 5% not shown"), std::string::npos);
}

TEST(CompareTool, ExportsHoldTheSameTable) {
  const HandMadeFiles files;
  const fs::path csvPath = files.dir.path() / "out.csv";
  const ProgramRun csv = runCompare(files.sides({"--csv", csvPath.string()}));
  ASSERT_EQ(csv.exitCode, compare::kExitOk) << csv.err;
  EXPECT_NE(csv.out.find("16 \u00d7 16"), std::string::npos);  // the text table as well
  const std::string table = readFile(csvPath);
  // The row gives median, minimum, maximum and number of results for A (100, 90, 110, 3) and then
  // for B (125, 120, 130, 2), followed by the ratio 1.25.
  EXPECT_NE(table.find("FillRect,MPixel/s,16x16,100,90,110,3,125,120,130,2,1.25,yes,3,10,,,,,2,"
                       "4,,,,unjudged,figure\r\n"),
            std::string::npos)
      << table;

  const ProgramRun json = runCompare(files.sides({"--json", "-"}));
  ASSERT_EQ(json.exitCode, compare::kExitOk) << json.err;
  const Json doc = parseJson(json.out);  // only the JSON on standard output
  // Groups are addressed by position, so a group added ahead of this one shifts the index; the
  // name check below makes that visible.
  const Json& fill = doc["groups"][3];
  EXPECT_EQ(fill["group"].string, "FillRect");
  // Side 0 is A and side 1 is B; the ratio is stored with the side that is compared against A.
  EXPECT_EQ(fill["figures"][0]["sides"][1]["ratio"].number, 1.25);
  EXPECT_EQ(fill["figures"][0]["sides"][0]["values"].array.size(), 3u);
  EXPECT_EQ(doc["overall"]["ratioCounts"][1].number, 44);
  EXPECT_EQ(fill["figures"][0]["sides"][1]["verdict"].string, "unjudged");
  EXPECT_EQ(fill["figures"][0]["sides"][1]["n"].number, 2);
  // An unjudged figure carries null here, not a number that could be mistaken for a test result.
  EXPECT_TRUE(fill["figures"][0]["sides"][1]["p"].isNull());
}

TEST(CompareTool, UnwritableExportIsExitCodeFour) {
  const HandMadeFiles files;
  // The parent directory does not exist, so opening the file fails.
  const std::string target = (files.dir.path() / "no-such-dir" / "page.html").string();
  const ProgramRun run = runCompare(files.sides({"--html", target}));
  EXPECT_EQ(run.exitCode, compare::kExitOutput);
  EXPECT_EQ(run.err, "keelson-compare: cannot write " + target + ": No such file or directory\n");
  EXPECT_NE(run.out.find("16 \u00d7 16"), std::string::npos);  // the comparison is still shown
}

TEST(CompareTool, EachFileItsOwnSideWithoutSeparator) {
  const ProgramRun run = runCompare({sampleFile("full32.ksnresult"), sampleFile("full16.ksnresult"),
                                     sampleFile("no-copy-tests.ksnresult")});
  ASSERT_EQ(run.exitCode, compare::kExitOk) << run.err;
  EXPECT_NE(run.out.find("  C: "), std::string::npos);
  // C ran no copy tests: missing, not zero, and left out of its means.
  EXPECT_EQ(lineWith(run.out, "\ncopyToVRAM"),
            "copyToVRAM      51\u202f700   1\u202f970          0.0382 ?  missing");
  // Only figures present on both sides enter the mean: 26 here, against 44 when both files are
  // complete.
  EXPECT_NE(run.out.find("C/A  "), std::string::npos);
  EXPECT_NE(run.out.find("over 26 figures both sides have"), std::string::npos);
}

// The whole output for a pair of files, two sides of seven runs with planted changes (with
// and without --only-changes, and as CSV), unlike sides and three sides too wide for one
// table, against the files in tests/compare/golden/ (KEELSON_UPDATE_GOLDEN=1 writes them
// anew, to be read before they are committed).
TEST(CompareTool, GoldenOutputs) {
  TempDirectory dir;
  const std::string full32 = readFile(sampleFile("full32.ksnresult"));
  // These must equal the sample's own figures, since the planted factors 2, 1.5 and 1/2 are
  // applied to them and not to values read from the file.
  const double fill16 = 2466.067, fill32 = 6028.164;  // the sample's FillRect 16 and 32
  dir.write("full32.ksnresult", full32);
  dir.write("full16.ksnresult", readFile(sampleFile("full16.ksnresult")));
  // Twice as fast at 16 × 16, half as fast at 32 × 32.
  dir.write("changed.ksnresult",
            withFillRate(withFillRate(full32, 16, 2 * fill16), 32, fill32 / 2));
  // Seven runs a side with 2 % noise: B 1.5 times as fast at 16 × 16 and half as fast at
  // 32 × 32, the other figures alike.
  const double noise[] = {0.3, -1.1, 0.8, -0.2, 1.4, -0.7, 0.1};
  std::vector<std::string> runs;
  for (int i = 0; i < 7; ++i) {
    // The two sides get mirrored noise. For the first run, 0.3 gives a = 1.006 and b = 0.994.
    const double a = 1 + 0.02 * noise[i], b = 1 - 0.02 * noise[i];
    const std::string n = std::to_string(i + 1);
    dir.write("a" + n + ".ksnresult",
              withFillRate(withFillRate(full32, 16, fill16 * a), 32, fill32 * a));
    // The 32 × 32 rate uses a and not b, so each B run is half its A partner: 6064.333 against
    // 3032.166 in the first run.
    dir.write("b" + n + ".ksnresult",
              withFillRate(withFillRate(full32, 16, 1.5 * fill16 * b), 32, fill32 / 2 * a));
    runs.push_back("a" + n + ".ksnresult");
  }
  runs.push_back("--");
  for (int i = 0; i < 7; ++i) runs.push_back("b" + std::to_string(i + 1) + ".ksnresult");
  // Puts options ahead of the run files. It captures runs by reference, so the list has to be
  // complete before the first call below.
  const auto with = [&](std::vector<std::string> options) {
    options.insert(options.end(), runs.begin(), runs.end());
    return options;
  };
  const struct {
    const char* golden;
    std::vector<std::string> args;
  } cases[] = {
      {"pair.txt", {"full32.ksnresult", "changed.ksnresult"}},
      {"pair-only-changes.txt", {"--only-changes", "full32.ksnresult", "changed.ksnresult"}},
      {"runs.txt", with({})},
      {"runs-only-changes.txt", with({"--only-changes"})},
      {"runs.csv", with({"--csv", "-"})},
      {"runs.html", with({"--html", "-"})},
      {"unlike.txt", {"full32.ksnresult", "full16.ksnresult"}},
      {"wide.txt",
       {"a1.ksnresult", "a2.ksnresult", "--", "b1.ksnresult", "b2.ksnresult", "--",
        "changed.ksnresult", "full32.ksnresult"}},
  };
  const char* update = std::getenv("KEELSON_UPDATE_GOLDEN");
  for (const auto& c : cases) {
    // Names the golden file in any failure inside the loop.
    SCOPED_TRACE(c.golden);
    // Running inside the directory lets the arguments be bare file names, so no temporary path
    // gets into the output and the golden files stay comparable.
    const ProgramRun run = runCompare(c.args, dir.path());
    // Comes before the update below, so a failed run ends the test without overwriting its golden
    // file.
    ASSERT_EQ(run.exitCode, compare::kExitOk) << run.err;
    const fs::path golden = fs::path(KEELSON_GOLDEN_DIR) / c.golden;
    if (update != nullptr && std::string(update) == "1") {
      // Binary mode keeps the bytes as printed, including the CSV's CR LF. The temporary stream
      // closes at the end of the statement. In this mode nothing is compared.
      std::ofstream(golden, std::ios::binary) << run.out;
      continue;
    }
    EXPECT_EQ(run.out, readFile(golden));
    // The width limit applies to the text tables only, not to the CSV or HTML.
    if (golden.extension() != ".txt") continue;
    // Within 100 columns, but for the lines that name the sides' files.
    std::size_t start = 0;
    while (start < run.out.size()) {
      const std::size_t end = run.out.find('\n', start);
      const std::string line = run.out.substr(start, end - start);
      std::size_t columns = 0;
      // Counts characters rather than bytes by skipping UTF-8 continuation bytes (binary
      // 10xxxxxx): "×" takes two bytes and the narrow space U+202F three, yet each counts as one
      // column.
      for (char ch : line) columns += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
      if (line.find(".ksnresult (") == std::string::npos) {
        EXPECT_LE(columns, 100u) << line;
      }
      start = end + 1;
    }
  }
}

TEST(CompareTool, TwentyFiles) {
  TempDirectory dir;
  const std::string full = readFile(sampleFile("full32.ksnresult"));
  std::vector<std::string> args;
  for (int i = 0; i < 20; ++i) {
    // Splits the files into r0 to r9 for side A and r10 to r19 for side B.
    if (i == 10) args.push_back("--");
    args.push_back(
        dir.write("r" + std::to_string(i) + ".ksnresult", withFillRate(full, 32, 6000 + i))
            .string());
  }
  // The medians are 6004.5 and 6014.5, and their ratio is 1.0017. The table rounds to three
  // significant digits, which is why they appear as 6 000 and 6 010.
  const ProgramRun run = runCompare(args);
  ASSERT_EQ(run.exitCode, compare::kExitOk) << run.err;
  // Medians of 6000..6009 and 6010..6019.
  EXPECT_EQ(lineWith(run.out, "\n32 \u00d7 32"),
            "32 \u00d7 32          6\u202f000    6\u202f000..6\u202f010   6\u202f010    "
            "6\u202f010..6\u202f020                1.0017");
  // Ten against ten: judged, and a change of 0.2 % is no change however sure the test is.
  EXPECT_EQ(run.out.find("faster"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace keelson::testing
