// The reader on result files written by the built program (full and partial runs, 16 and
// 32 bits, with the lines of an upload) and on broken ones, with the exact message.
#include "results/reader.h"
#include "results/statistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "results/fields.h"
#include "results/render.h"
#include "tests/support/binary.h"
#include "tests/support/client_setup.h"
#include "tests/support/results_server.h"
#include "tests/support/test_support.h"
#include "tests/support/text.h"

namespace keelson::results {
namespace {

namespace fs = std::filesystem;
using keelson::testing::InstalledProgram;
using keelson::testing::occurrences;
using keelson::testing::readFile;
using keelson::testing::TempDirectory;

// The name is relative to the test data directory that the build passes in as
// KEELSON_TEST_DATA_DIR.
std::string sample(const std::string& name) {
  return readFile(fs::path(KEELSON_TEST_DATA_DIR) / name);
}

// The message the reader gives for `text`, or "read" when it reads.
std::string messageFor(const std::string& text, const std::string& name = "f.ksnresult") {
  // Only ReadError is turned into text. An exception of another type leaves this function and
  // fails the test that called it, so a wrong error type cannot pass as a wrong message.
  try {
    readResultText(text, name);
    return "read";
  } catch (const ReadError& e) {
    return e.what();
  }
}

// Replaces the first occurrence only, so `from` has to be long enough to pick out the intended
// line: "(16, 16)" alone stands in several tables.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  // A pattern that is no longer in the sample fails here under its own text. The unchanged copy is
  // still returned, so the caller goes on and may report a second, less telling mismatch.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Keeps the order of the file and any repeats, so comparing with an expected list also checks the
// order of the groups.
std::vector<GroupId> groupIds(const Result& result) {
  std::vector<GroupId> ids;
  for (const GroupResult& group : result.groups) ids.push_back(group.id);
  return ids;
}

// Runs the built program unattended in a directory of its own; returns the saved file.
struct SavedRun {
  // `path` lies inside the caller's TempDirectory, so that directory has to be alive for as long
  // as a test still reads the file through readResultFile.
  testing::ProgramRun run;
  std::string text;
  std::string path;
};

// The result file gets a relative name and the run gets `dir` as its working directory, which is
// why the file is then looked for directly under `dir`. The caller's arguments come after the
// fixed ones.
SavedRun runKeelson(const TempDirectory& dir, const std::vector<std::string>& args,
                    const std::string& mode, const std::map<std::string, std::string>& env = {},
                    const std::string& binary = {}) {
  testing::ProgramOptions options;
  options.args = {"-y", "-s", "result.ksnresult"};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.workDir = dir.path();
  options.env = env;
  // Set after `env` has been copied in, so `mode` wins over a KEELSON_SCREENMODE the caller may
  // have put there.
  options.env["KEELSON_SCREENMODE"] = mode;
  options.binary = binary;
  SavedRun saved;
  saved.run = testing::runProgram(options);
  saved.path = (dir.path() / "result.ksnresult").string();
  // The file can be read only once runProgram has returned. The exit code is left to the caller,
  // which should check it before trusting `text`.
  saved.text = readFile(saved.path);
  return saved;
}

// ---- Files written by the program --------------------------------------------------------

struct RunCase {
  // One command line and what its file must hold. `name` becomes part of the test's name, and
  // `mode` needs the form "640x480x" plus the depth, because the test cuts the depth out at a
  // fixed position.
  const char* name;
  std::vector<std::string> args;
  const char* mode;
  std::vector<GroupId> groups;
  // True only where no test was switched off; a run that leaves out even one group reads as
  // incomplete.
  bool complete;
};

// The order is the one in which the reader returns the groups of a full file, and it matters
// because the lists are compared element by element.
const std::vector<GroupId> kAllGroups = {
    GroupId::CopyToVram, GroupId::CopyFromVram,     GroupId::PixelArrays,
    GroupId::FillRect,   GroupId::BltBitMap,        GroupId::OverlappedBltBitMap,
    GroupId::Composite,  GroupId::CompositeSrcMask, GroupId::Random};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RunCase. Without it a failing case would be shown as a dump of the object's bytes.
void PrintTo(const RunCase& c, std::ostream* os) {
  *os << c.name;
}

class WrittenByTheProgram : public ::testing::TestWithParam<RunCase> {};

// Checks the reader against a second, much simpler scan of the same text: the figures it returns
// are counted by kind, then the printed lines are counted by their shape, and both counts must
// agree. A line the reader dropped or counted twice would show up as a difference.
TEST_P(WrittenByTheProgram, ReadsEveryFigureItPrinted) {
  const RunCase& c = GetParam();
  TempDirectory dir;
  const SavedRun saved = runKeelson(dir, c.args, c.mode);
  // The console output is added to the failure, since a run that did not finish leaves nothing
  // useful to read below.
  ASSERT_EQ(saved.run.exitCode, 0) << saved.run.out << saved.run.err;
  ASSERT_FALSE(saved.text.empty());

  const Result result = readResultFile(saved.path);
  EXPECT_EQ(result.source, saved.path);
  EXPECT_EQ(result.program, "Keelson 2.9 (27.1.2022)");
  EXPECT_EQ(groupIds(result), c.groups);
  EXPECT_EQ(result.complete, c.complete);
  EXPECT_TRUE(result.resultUrl.empty());
  EXPECT_TRUE(result.uploadFailures.empty());
  // "640x480x" is eight characters long, so "640x480x16" gives "16" and the expected mode becomes
  // "640x480 (16 bpp)". A mode with a longer or shorter size would be cut in the wrong place.
  const std::string depth = std::string(c.mode).substr(8);
  EXPECT_EQ(result.description.displayMode, "640x480 (" + depth + " bpp)");
  EXPECT_NE(result.description.card.find("pixman"), std::string::npos);
  EXPECT_FALSE(result.description.processor.empty());
  EXPECT_FALSE(result.description.operatingSystem.empty());

  // Every table row and every MiB/s line of the file is a figure with its numbers.
  std::size_t rows = 0;
  std::size_t mibLines = 0;
  for (const GroupResult& group : result.groups) {
    const GroupKind kind = groupInfo(group.id).kind;
    if (kind == GroupKind::PerSize) {
      ASSERT_EQ(group.figures.size(), 5u);  // 16 to 256 in a 640 x 460 window
      for (std::size_t i = 0; i < group.figures.size(); ++i) {
        // The sizes double: i = 0 gives 16, i = 1 gives 32, and i = 4 gives 256. The count is
        // asserted first, so a missing row is not mistaken for a wrong size.
        EXPECT_EQ(group.figures[i].size, 16u << i);
      }
    }
    for (const Figure& figure : group.figures) {
      // Has to be an ASSERT, because the rate is dereferenced two lines further down.
      ASSERT_TRUE(figure.rate) << figure.name;
      EXPECT_TRUE(figure.seconds) << figure.name;
      EXPECT_GT(*figure.rate, 0) << figure.name;
      // Copy figures are printed as single MiB/s lines without operations; the others, sized and
      // random alike, are table rows with them. A full run therefore gives 5 x 5 + 1 = 26 rows.
      if (kind == GroupKind::Copy) {
        ++mibLines;
      } else {
        ASSERT_TRUE(figure.opsPerSecond) << figure.name;
        ++rows;
      }
    }
  }
  // " MiB/s (took " is the part the copy lines have in common whatever the routine's name, so
  // counting it counts the lines.
  EXPECT_EQ(mibLines, occurrences(saved.text, " MiB/s (took "));
  std::size_t printedRows = 0;  // size rows "(16, 16)\t..." and the random row "   0.868\t..."
  std::size_t start = 0;
  while (start < saved.text.size()) {
    // On a last line without a line end, `end` is npos and substr takes the rest of the text.
    const std::size_t end = saved.text.find('\n', start);
    const std::string line = saved.text.substr(start, end - start);
    // A size row starts with its size in brackets. The random row has no label and starts with the
    // padding of its time: the sample's numbers are padded to 12 characters, so 0.868 has seven
    // spaces before it and even 9999.999 would keep four.
    if ((line.rfind("(", 0) == 0 && line.find(")\t") != std::string::npos) ||
        (line.rfind("    ", 0) == 0 && line.find('\t') != std::string::npos)) {
      ++printedRows;
    }
    // The npos case needs its own branch: npos + 1 wraps to 0 and the loop would start over
    // without end.
    start = end == std::string::npos ? saved.text.size() : end + 1;
  }
  EXPECT_EQ(rows, printedRows);
  // The file's own figures: FillRect's first row as printed.
  if (const GroupResult* fill = findGroup(result, GroupId::FillRect)) {
    // The first "(16, 16)" row is FillRect's only because FillRect comes before the other sized
    // tables. In a run without FillRect it would belong to another table, hence the findGroup
    // condition around this block.
    const std::size_t at = saved.text.find("(16, 16)\t");
    ASSERT_NE(at, std::string::npos);
    const std::string row = saved.text.substr(at, saved.text.find('\n', at) - at);
    // Compares digits as text, so parsing a number and formatting it again has to give back
    // exactly what was printed; the padding around it does not matter.
    EXPECT_NE(row.find(formatRate(*fill->figures[0].rate)), std::string::npos) << row;
    EXPECT_NE(row.find(formatRate(*fill->figures[0].opsPerSecond)), std::string::npos) << row;
  }
}

// Each partial list is kAllGroups without what its switches remove: -nm the three copy groups, -nf
// FillRect, -nb both BltBitMap groups, -nc both Composite groups and -nr Random. With all five,
// the file still reads, with its description and no groups.
INSTANTIATE_TEST_SUITE_P(
    Runs, WrittenByTheProgram,
    ::testing::Values(
        RunCase{"Full32", {"-nu"}, "640x480x32", kAllGroups, true},
        RunCase{"Full16", {"-nu"}, "640x480x16", kAllGroups, true},
        RunCase{"NoCopy",
                {"-nm"},
                "640x480x32",
                {GroupId::FillRect, GroupId::BltBitMap, GroupId::OverlappedBltBitMap,
                 GroupId::Composite, GroupId::CompositeSrcMask, GroupId::Random},
                false},
        RunCase{"NoFill",
                {"-nf"},
                "640x480x16",
                {GroupId::CopyToVram, GroupId::CopyFromVram, GroupId::PixelArrays,
                 GroupId::BltBitMap, GroupId::OverlappedBltBitMap, GroupId::Composite,
                 GroupId::CompositeSrcMask, GroupId::Random},
                false},
        RunCase{"NoBlit",
                {"-nb", "-nm"},
                "640x480x32",
                {GroupId::FillRect, GroupId::Composite, GroupId::CompositeSrcMask, GroupId::Random},
                false},
        RunCase{
            "NoCompositing",
            {"-nc", "-nm"},
            "640x480x32",
            {GroupId::FillRect, GroupId::BltBitMap, GroupId::OverlappedBltBitMap, GroupId::Random},
            false},
        RunCase{"NoRandom",
                {"-nr", "-nm", "-nc"},
                "640x480x16",
                {GroupId::FillRect, GroupId::BltBitMap, GroupId::OverlappedBltBitMap},
                false},
        RunCase{"Nothing", {"-nm", "-nf", "-nb", "-nc", "-nr"}, "640x480x32", {}, false}),
    [](const ::testing::TestParamInfo<RunCase>& testParam) {
      // GoogleTest accepts only letters, digits and underscores here, and the names must differ
      // from each other.
      return std::string(testParam.param.name);
    });

// The settings of a run of the installed program that uploads to the loopback server at
// `apiBase`. Its xdg-open only records the result page, which is so "opened" without a browser.
std::map<std::string, std::string> uploadSettings(const InstalledProgram& program,
                                                  const std::string& apiBase) {
  // runKeelson adds the screen mode to its own copy of this map, so it is not set here.
  return {{"KEELSON_API_URL", apiBase},
          {"KEELSON_RESULT_PAGE_URL", testing::kTestResultPageBase},
          {"KEELSON_CLIENT_KEY", testing::kTestClientKey},
          {"PATH", program.searchPath()}};
}

// `a` is the printed value and `b` the stored one. Rounding to three decimals is off by at most
// 0.0005, and six significant digits by at most 5e-6 of the value, which the second term covers
// twice over. Example: 2466.067 against 2466.07 differs by 0.003, and the limit is about 0.025.
// Two infinities do not count as close, since their difference is NaN.
bool close(double a, double b) {
  // The file prints three decimals, the record keeps six significant digits.
  return std::fabs(a - b) <= 0.0005 + 1e-5 * std::fabs(b);
}

// Runs the program once against the loopback server and reads the outcome by two routes: the saved
// file through readResultFile, and the stored record through resultFromFields. It then compares
// the two in both directions, first that nothing from the file is missing, then that the numbers
// agree.
TEST(UploadedResult, FileAndStoredRecordGiveTheSameFigures) {
  testing::ResultsServer server;
  InstalledProgram program(server.caBundlePEM());
  TempDirectory dir;
  const SavedRun saved =
      runKeelson(dir, {"-u"}, "640x480x32", uploadSettings(program, server.apiBase()),
                 program.binary().string());
  ASSERT_EQ(saved.run.exitCode, 0) << saved.run.out << saved.run.err;
  const auto records = server.records("KeelsonResult");
  // The run must store exactly one record; the lines below rely on index 0.
  ASSERT_EQ(records.size(), 1u);

  const Result file = readResultFile(saved.path);
  EXPECT_TRUE(file.complete);
  // The address in the file is the page base followed by the id the server gave the record, so it
  // can be known only after the run.
  EXPECT_EQ(file.resultUrl, testing::kTestResultPageBase + std::to_string(records[0].id));
  EXPECT_TRUE(file.uploadFailures.empty());

  // The fields the stored result carries are the ones the file's figures map to.
  const Result stored = resultFromFields("Result " + std::to_string(records[0].id), Description{},
                                         records[0].members);
  EXPECT_TRUE(stored.complete);
  std::size_t figureFields = 0;
  for (const auto& [name, value] : records[0].members) figureFields += isFigureField(name) ? 1 : 0;
  // 5 sized groups x 5 sizes x 2 values (rate and operations) make 50, the random test adds 2, and
  // 4 remain for the copy groups: 56 in all.
  EXPECT_EQ(figureFields, 4u + 5 * 5 * 2 + 2);
  // Every group of the file is stored; of the drawing and random tests every figure, in the
  // file's order, with operations where the file has them.
  ASSERT_EQ(stored.groups.size(), file.groups.size());
  for (const GroupResult& group : file.groups) {
    const GroupResult* kept = findGroup(stored, group.id);
    ASSERT_NE(kept, nullptr) << groupInfo(group.id).key;
    // The record keeps only some of the copy routines, so a comparison of whole lists would fail
    // for these groups. Those that are stored are still checked by value further down.
    if (groupInfo(group.id).kind == GroupKind::Copy) continue;
    // Pairs of name and "has operations". Comparing the two lists whole catches a missing figure,
    // a changed order and a lost operations value at once.
    std::vector<std::pair<std::string, bool>> printed, keptFigures;
    for (const Figure& figure : group.figures) {
      printed.emplace_back(figure.name, figure.opsPerSecond.has_value());
    }
    for (const Figure& figure : kept->figures) {
      keptFigures.emplace_back(figure.name, figure.opsPerSecond.has_value());
    }
    EXPECT_EQ(keptFigures, printed) << groupInfo(group.id).key;
  }

  // Figure by figure, the stored rate is the printed one.
  for (const GroupResult& group : stored.groups) {
    // This loop goes from the record to the file, the direction in which each figure must have a
    // partner. It therefore takes in the copy groups that the loop above skips.
    const GroupResult* fromFile = findGroup(file, group.id);
    ASSERT_NE(fromFile, nullptr);
    for (const Figure& figure : group.figures) {
      const Figure* printed = findFigure(*fromFile, figure.name);
      ASSERT_NE(printed, nullptr) << figure.name;
      ASSERT_TRUE(figure.rate && printed->rate);
      EXPECT_TRUE(close(*printed->rate, *figure.rate))
          << figure.name << " " << *printed->rate << " " << *figure.rate;
      if (figure.opsPerSecond) {
        EXPECT_TRUE(close(*printed->opsPerSecond, *figure.opsPerSecond)) << figure.name;
      }
    }
  }
  // Only the tuned routines of the copy block are stored.
  EXPECT_EQ(findGroup(stored, GroupId::CopyToVram)->figures.size(), 1u);
  // Shows the difference in content: the file lists ten routines for this block, the record holds
  // one.
  EXPECT_EQ(findGroup(file, GroupId::CopyToVram)->figures.size(), 10u);
}

// A failed upload leaves the file the report it was: the attempts are the console's.
TEST(FailedUpload, TheFileHoldsTheReportOnly) {
  testing::ResultsServer server;
  // The fault does not wear off, so the program runs out of attempts instead of succeeding on a
  // later one.
  server.addFault(testing::Fault::httpStatus(500).always());
  InstalledProgram program(server.caBundlePEM());
  TempDirectory dir;
  const SavedRun saved =
      runKeelson(dir, {"-u"}, "640x480x16", uploadSettings(program, server.apiBase()),
                 program.binary().string());
  ASSERT_EQ(saved.run.exitCode, 30) << saved.run.out << saved.run.err;
  // One message per attempt, four in all, and on the console only; the empty uploadFailures below
  // shows that none of them reached the file.
  EXPECT_EQ(testing::occurrences(saved.run.out,
                                 "Uploading results failed with exception (0): "
                                 "getObjectID failed. Server returned response "
                                 "code: 500\n"),
            4u);

  const Result result = readResultFile(saved.path);
  // Completeness is about the tests that ran, so a failed upload does not change it.
  EXPECT_TRUE(result.complete);
  EXPECT_TRUE(result.resultUrl.empty());
  EXPECT_TRUE(result.uploadFailures.empty());
  EXPECT_EQ(result.groups.size(), kAllGroups.size());
}

// Files of older runs hold the failed attempts after the report; they are read with them.
TEST(FailedUpload, OlderFilesWithTheAttemptsAreRead) {
  const std::string full = sample("full32.ksnresult");
  // The text below is built by cutting off one character, which is right only while the sample
  // ends in an empty line.
  ASSERT_EQ(full.substr(full.size() - 2), "\n\n");
  const std::string unreachable =
      "Uploading results failed with exception (7): ERROR: Search query "
      "(https://127.0.0.1:1/api/v1/BenchmarkCPU?) failed with error: Couldn't connect to "
      "server.\n";
  const std::string refused =
      "Uploading results failed with exception (0): getObjectID failed. Server returned "
      "response code: 500\n";
  // Cutting one "\n" removes the sample's closing empty line, so that the attempts follow the
  // report directly. Of the two line ends added at the back, the first belongs to the refusal and
  // the second is the empty line that closes the file.
  const std::string text = full.substr(0, full.size() - 1) + unreachable + refused + "\n\n";
  const Result result = readResultText(text, "old.ksnresult");
  EXPECT_TRUE(result.complete);
  ASSERT_EQ(result.uploadFailures.size(), 2u);
  // rfind with position 0 looks at the start of the string only, so this is a "starts with" test.
  EXPECT_EQ(result.uploadFailures[0].rfind("Uploading results failed with exception (7): ", 0), 0u);
  // The server's refusal ends in a line end of its own: an empty line follows.
  EXPECT_EQ(result.uploadFailures[1], refused);
}

// ---- Broken files ---------------------------------------------------------------------

struct BrokenCase {
  const char* name;
  std::string text;
  // The whole text of what(), compared exactly: name, line number, the offending line in escaped
  // form and what was expected instead.
  std::string message;
};

std::vector<BrokenCase> brokenCases() {
  const std::string full = sample("full32.ksnresult");
  // 25 is the length of the pattern searched for (8 + 1 + 12 + 1 + 3), so the text ends right
  // after " 20", in the middle of a number. The offset has to change together with the pattern.
  const std::size_t cut = full.find("(64, 64)\t       0.005\t 20") + 25;
  const std::size_t lineEnd = full.find("12272.950\n") + 10;
  const std::string blitBlock =
      full.substr(full.find("OverlappedBltBitMap:"),
                  full.find("Composite:") - full.find("OverlappedBltBitMap:"));
  return {
      {"CutInALine", full.substr(0, cut),
       "f.ksnresult:57: not a Keelson result: \"(64, 64)\\t       0.005\\t 20\" (expected the "
       "(64, 64) row of FillRect: or an empty line)"},
      {"CutAtALineEnd", full.substr(0, lineEnd),
       "f.ksnresult:60: not a Keelson result: the file ends before an empty line after the "
       "table of FillRect:"},
      {"WithoutItsLastNewline", full.substr(0, full.size() - 1),
       "f.ksnresult:98: not a Keelson result: the file ends before the empty line that ends "
       "every result file"},
      {"EditedRate", replaced(full, "    8017.755", "    8017.7x5"),
       "f.ksnresult:57: not a Keelson result: \"(64, 64)\\t       0.005\\t 2052545.156\\t    "
       "8017.7x5\" (expected the (64, 64) row of FillRect: or an empty line)"},
      {"EditedCopyRate", replaced(full, "copy64: 12380.044", "copy64: 12380.04"),
       "f.ksnresult:31: not a Keelson result: \"copy64: 12380.04 MiB/s (took 0.001270 "
       "seconds)\" (expected the copy64 line of \"Copy from RAM to VRAM:\")"},
      {"PaddingChanged", replaced(full, "(16, 16)\t       0.001", "(16, 16)\t      0.001"),
       "f.ksnresult:55: not a Keelson result: \"(16, 16)\\t      0.001\\t10101010.101\\t    "
       "2466.067\" (expected the (16, 16) row of FillRect: or an empty line)"},
      {"SizeOutOfOrder", replaced(full, "(32, 32)\t       0.002\t 6", "(48, 48)\t       0.002\t 6"),
       "f.ksnresult:56: not a Keelson result: \"(48, 48)\\t       0.002\\t 6172839.506\\t    "
       "6028.164\" (expected the (32, 32) row of FillRect: or an empty line)"},
      {"GroupLeftOut", replaced(full, blitBlock, ""),
       "f.ksnresult:69: not a Keelson result: \"Composite:\" (expected \"OverlappedBltBitMap:\", "
       "which always follows the BltBitMap table)"},
      {"PartialNoticeInAFullSet",
       full + "Did not perform the full set of tests, so the result cannot be submitted to the "
              "results server\n",
       "f.ksnresult:98: not a Keelson result: \"\" (expected the lines of an upload, the result "
       "page address or the end of the file)"},
      {"ControlCharacters", replaced(full, "(16, 16)\t       0.001", "\x1b[31m(16, 16)"),
       "f.ksnresult:55: not a Keelson result: \"\\x1b[31m(16, 16)\\t10101010.101\\t    "
       "2466.067\" (expected the (16, 16) row of FillRect: or an empty line)"},
      {"AnotherProgramsOutput", "   70000 reps @   0.0318 msec ( 31400.0/sec): 500x500 rectangle\n",
       "f.ksnresult:1: not a Keelson result: \"   70000 reps @   0.0318 msec ( 31400.0/sec): "
       "500x500 rectangle\" (expected the opening line of dashes)"},
      {"Binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
       "f.ksnresult:1: not a Keelson result: \"\\x89PNG\" (expected the opening line of "
       "dashes)"},
      {"Empty", "",
       "f.ksnresult:1: not a Keelson result: the file ends before the opening line of dashes"},
      {"LongLine", "x" + std::string(300, 'y') + "\n",
       "f.ksnresult:1: not a Keelson result: \"x" + std::string(99, 'y') +
           "...\" (expected the opening line of dashes)"},
  };
}

// EXPECT and the case name let the remaining cases run and show which of them differ.
TEST(BrokenFile, NamesTheFirstLineThatDoesNotFit) {
  for (const BrokenCase& c : brokenCases()) {
    EXPECT_EQ(messageFor(c.text), c.message) << c.name;
  }
}

// ---- A repeated run's block ---------------------------------------------------------------

// full32 with a block of `figureLines` before its closing dashes.
std::string withBlock(const std::string& figureLines, bool automatic = false) {
  const std::string full = sample("full32.ksnresult");
  const std::string dashes = "\n------------------------------------------------------------\n";
  // The pattern starts with the line end before the dashes, so it matches a full line only. Adding
  // 1 steps over that line end, and the block goes in right before the first dash.
  const std::size_t closing = full.rfind(dashes) + 1;
  // `automatic` changes two places that belong together: the " (auto)" mark in the first line and
  // the extra "never settled" line at the end.
  const std::string block =
      std::string("Repeated run: 3 passes") + (automatic ? " (auto)" : "") +
      ", each in a shuffled order of the tests\n"
      "Machine during the run: load average 1.00 on 4 processors, CPU frequency governor "
      "performance, turbo off\n"
      "Figure\tMedian\tSpread\tSamples\n" +
      figureLines + "Unstable figures (spread over 5.0%): none\n" +
      (automatic ? "Figures that never settled (spread over 2.5%): none\n" : "") + "\n";
  return full.substr(0, closing) + block + full.substr(closing);
}

TEST(RepeatedRun, TheBlockGivesTheFiguresTheirSamples) {
  // The second line is marked unstable although the block's summary says "none".
  const Result r =
      readResultText(withBlock("FillRect/16x16\t2466.07\t1.4%\t2400 2466.07 2500\n"
                               "CopyToVRAM/copy32\t13889.3\t6.0% unstable\t13000 13889.3 15000\n",
                               true),
                     "r.ksnresult");
  EXPECT_EQ(r.repeat.passes, 3);
  EXPECT_TRUE(r.repeat.automatic);
  EXPECT_NE(r.repeat.machine.find("governor performance"), std::string::npos);
  const Figure* fill = findFigure(*findGroup(r, GroupId::FillRect), "16x16");
  // The samples come back in the order of the line.
  EXPECT_EQ(fill->samples, (std::vector<double>{2400, 2466.07, 2500}));
  EXPECT_FALSE(fill->unstable);
  const Figure* copy = findFigure(*findGroup(r, GroupId::CopyToVram), "copy32");
  EXPECT_EQ(copy->samples.size(), 3u);
  // The mark is taken from the figure's own line; the summary line does not clear it.
  EXPECT_TRUE(copy->unstable);
  // A file without the block: one sample per figure, the figure itself.
  const Result single = readResultText(sample("full32.ksnresult"), "s.ksnresult");
  // Without a block, passes is 1 and `samples` stays empty, so code that needs the single value
  // has to take it from `rate`.
  EXPECT_EQ(single.repeat.passes, 1);
  EXPECT_TRUE(findFigure(*findGroup(single, GroupId::FillRect), "16x16")->samples.empty());
}

TEST(RepeatedRun, ABlockThatDoesNotFitIsNamed) {
  // An unknown key and a repeated one share a message, since in both cases no figure is left
  // waiting for samples. withBlock announces 3 passes, which makes the fourth sample one too many.
  const struct {
    const char* name;
    std::string lines;
    const char* expected;
  } cases[] = {
      {"UnknownFigure", "FillRect/17x17\t1\t1.0%\t1 1 1\n",
       "(expected a figure of the report that has no samples yet)"},
      {"Twice", "FillRect/16x16\t1\t1.0%\t1 1 1\nFillRect/16x16\t1\t1.0%\t1 1 1\n",
       "(expected a figure of the report that has no samples yet)"},
      {"MoreSamplesThanPasses", "FillRect/16x16\t1\t1.0%\t1 1 1 1\n",
       "(expected at most one sample per pass)"},
      {"NoSpread", "FillRect/16x16\t1\t1\t1 1 1\n",
       "(expected a figure line: key, median, spread and samples, tab-separated)"},
      {"BadSample", "FillRect/16x16\t1\t1.0%\t1 x 1\n",
       "(expected a figure line: key, median, spread and samples, tab-separated)"},
  };
  for (const auto& c : cases) {
    try {
      readResultText(withBlock(c.lines), "b.ksnresult");
      // ADD_FAILURE records the failure and goes on, so one case that reads does not hide the
      // others.
      ADD_FAILURE() << c.name << " was read";
    } catch (const ReadError& e) {
      // Only the expectation is compared, not the line number, which depends on the length of the
      // sample.
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos)
          << c.name << ": " << e.what();
    }
  }
}

// The program's own repeated run reads back: every figure has a sample per pass and the
// median of them is the figure.
TEST(RepeatedRun, WrittenByTheProgram) {
  TempDirectory dir;
  // The switches leave FillRect and the random test, which keeps three passes short and gives the
  // six figures counted at the end.
  const SavedRun saved = runKeelson(dir, {"-nu", "-nm", "-nb", "-nc", "-r", "3"}, "640x480x32");
  ASSERT_EQ(saved.run.exitCode, 0) << saved.run.out << saved.run.err;
  const Result r = readResultFile(saved.path);
  EXPECT_EQ(r.repeat.passes, 3);
  std::size_t figures = 0;
  for (const GroupResult& group : r.groups) {
    for (const Figure& figure : group.figures) {
      ASSERT_EQ(figure.samples.size(), 3u) << figure.name;
      // The rate is printed with three decimals while samples carry fewer digits when the number
      // is large, hence a fixed and a relative part. For a rate of 2466.067 the limit is about
      // 0.026.
      EXPECT_NEAR(*figure.rate, median(figure.samples), 0.0011 + *figure.rate * 1e-5)
          << figure.name;
      ++figures;
    }
  }
  EXPECT_EQ(figures, 5u + 1u);  // FillRect's five sizes and the random test
}

TEST(BrokenFile, LineNumberAndSourceTravelWithTheError) {
  try {
    readResultText(sample("full32.ksnresult").substr(0, 100), "cut.ksnresult");
    FAIL() << "read a cut file";
  } catch (const ReadError& e) {
    EXPECT_EQ(e.source(), "cut.ksnresult");
    EXPECT_EQ(e.line(), 3u);  // cut inside the third line
  }
}

TEST(ResultFile, UnreadableFileIsNamed) {
  TempDirectory dir;
  const std::string missing = (dir.path() / "absent.ksnresult").string();
  try {
    readResultFile(missing);
    FAIL() << "read a missing file";
  } catch (const ReadError& e) {
    EXPECT_EQ(std::string(e.what()), missing + ": cannot read the file: No such file or directory");
    // Lines count from 1, so 0 means that no line is to blame; the message then has no line number
    // either.
    EXPECT_EQ(e.line(), 0u);
  }
  // A directory exists, so this is a different failure from the missing file, and it must end in
  // the same exception type.
  EXPECT_THROW(readResultFile(dir.str()), ReadError);
}

TEST(ResultFile, WindowsLineEndsReadTheSame) {
  const std::string full = sample("full32.ksnresult");
  std::string crlf;
  for (char c : full) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  // Both texts are read under the same name, so a difference in the JSON can come only from the
  // line ends.
  const Result unix = readResultText(full, "a");
  const Result windows = readResultText(crlf, "a");
  EXPECT_EQ(renderResultJson(unix), renderResultJson(windows));
  EXPECT_EQ(windows.program, "Keelson 2.9 (27.1.2022)");
  ASSERT_EQ(windows.description.items.size(), unix.description.items.size());
}

TEST(ResultFile, DescriptionAsPrinted) {
  const Result r = readResultText(sample("full32.ksnresult"), "full32.ksnresult");
  // Returns the first item with that label. A missing label gives "(none)", which fails the
  // comparison with a readable value.
  const auto value = [&](const std::string& label) {
    for (const DescriptionItem& item : r.description.items) {
      if (item.label == label) return item.value;
    }
    return std::string("(none)");
  };
  EXPECT_EQ(value("Board name"), "pixman 0.42.2 software renderer");
  EXPECT_EQ(value("Display mode"), "640x480@0 (32 bpp)");
  EXPECT_EQ(value("Product ID"), "0x0");
  EXPECT_EQ(value("Board driver"), "libpixman-1 (0, 42)");
  EXPECT_EQ(value("Pixman version"), "0.42");
  EXPECT_EQ(value("Total RAM"), "23.5373 GiB");
  EXPECT_EQ(value("Screen"), "Memory display");
  EXPECT_EQ(r.description.card, "pixman 0.42.2 software renderer");

  const GroupResult* copy = findGroup(r, GroupId::CopyToVram);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->figures[1].name, "copy64");
  EXPECT_DOUBLE_EQ(*copy->figures[1].rate, 12380.044);
  EXPECT_DOUBLE_EQ(*copy->figures[1].seconds, 0.001270);
  const GroupResult* random = findGroup(r, GroupId::Random);
  ASSERT_NE(random, nullptr);
  // A row prints seconds, operations and rate in that order, so the rate is the last column
  // (2046.397) and the operations the middle one (92151.354).
  EXPECT_DOUBLE_EQ(*random->figures[0].rate, 2046.397);
  EXPECT_DOUBLE_EQ(*random->figures[0].opsPerSecond, 92151.354);
}

// A copy block that could not lock the screen says so once; each of its routines carries it.
TEST(ResultFile, ACopyBlockWithoutTheScreenIsReadWithItsNote) {
  const std::string full = sample("full32.ksnresult");
  const std::size_t from = full.find("copy32: ");
  const std::size_t to = full.find("WritePixelArray: ");
  // Also fails when "copy32: " is not found, because npos is the largest value of its type.
  ASSERT_LT(from, to);
  const std::string line =
      "Could not lock the screen bitmap, so the copy tests of this block were not run.";
  const std::string text = full.substr(0, from) + line + "\n" + full.substr(to);
  const Result r = readResultText(text, "f");
  const GroupResult* group = findGroup(r, GroupId::CopyToVram);
  ASSERT_NE(group, nullptr);
  ASSERT_FALSE(group->figures.empty());
  // The single printed line stands for the whole block, so the reader still returns the figures,
  // each without a rate and with the same note.
  for (const Figure& figure : group->figures) {
    EXPECT_FALSE(figure.rate) << figure.name;
    EXPECT_EQ(figure.note, line);
  }
  // The next copy block still has its rates, so the note does not spread past its own block.
  EXPECT_TRUE(findGroup(r, GroupId::CopyFromVram)->figures.front().rate.has_value());
}

TEST(ResultFile, MessagesInPlaceOfFiguresAreKept) {
  const std::string full = sample("full32.ksnresult");
  // The message takes the place of the whole row, size included. The reader has to know from the
  // position that this is the 32x32 figure.
  std::string text = replaced(full, "(32, 32)\t       0.010\t  958221.541\t     935.763",
                              "Compositing is not supported by this graphics card.");
  text = replaced(text, "copy64f: 14358.590 MiB/s (took 0.001095 seconds)",
                  "Could not lock the screen bitmap. Test failed.");
  // The random row has no label, so its numbers are the pattern.
  text = replaced(text, "       0.868\t   92151.354\t    2046.397",
                  "Could not allocate bitmap. Test failed.");
  const Result r = readResultText(text, "f");
  const Figure* composite = findFigure(*findGroup(r, GroupId::Composite), "32x32");
  ASSERT_NE(composite, nullptr);
  EXPECT_FALSE(composite->rate);
  EXPECT_EQ(composite->note, "Compositing is not supported by this graphics card.");
  // The message fills its place in the list, so index 2 is still 64 and the later rows do not
  // shift.
  EXPECT_EQ(findGroup(r, GroupId::Composite)->figures[2].size, 64u);  // the next row's size
  EXPECT_FALSE(findFigure(*findGroup(r, GroupId::CopyToVram), "copy64f")->rate);
  EXPECT_EQ(findGroup(r, GroupId::Random)->figures[0].note,
            "Could not allocate bitmap. Test failed.");

  // A message of another test does not fit: FillRect has no failure of its own.
  EXPECT_EQ(messageFor(replaced(full, "(32, 32)\t       0.002\t 6172839.506\t    6028.164",
                                "Compositing is not supported by this graphics card.")),
            "f.ksnresult:56: not a Keelson result: \"Compositing is not supported by this "
            "graphics card.\" (expected the (32, 32) row of FillRect: or an empty line)");
}

TEST(ResultFile, NonFiniteRatesAreWhatTheStreamsPrint) {
  const std::string full = sample("full32.ksnresult");
  // The replacement keeps the columns 12 characters wide, nine spaces and "inf", since a row with
  // other padding is refused.
  const Result r =
      readResultText(replaced(full, "(16, 16)\t       0.001\t10101010.101\t    2466.067",
                              "(16, 16)\t       0.000\t         inf\t         inf"),
                     "f");
  const Figure& first = findGroup(r, GroupId::FillRect)->figures[0];
  EXPECT_TRUE(std::isinf(*first.rate));
}

TEST(EscapeLine, ShowsControlsAndKeepsUtf8) {
  EXPECT_EQ(escapeLine("a\tb\rc\x01\x7f"), "a\\tb\\rc\\x01\\x7f");
  // The two bytes of é form valid UTF-8 and stay as they are; 0xff cannot occur in UTF-8 and is
  // escaped.
  EXPECT_EQ(escapeLine("caf\xc3\xa9 \xff"), "caf\xc3\xa9 \\xff");
  // Quotes and backslashes are escaped because the messages put the line between quotes.
  EXPECT_EQ(escapeLine("\"q\" \\"), "\\\"q\\\" \\\\");
  EXPECT_EQ(escapeLine(std::string(10, 'z'), 4), "zzzz...");
  // 0xe2 opens a sequence of three bytes but only two are there, so both are shown as escapes.
  EXPECT_EQ(escapeLine("\xe2\x82"), "\\xe2\\x82");  // a cut sequence
}

}  // namespace
}  // namespace keelson::results
