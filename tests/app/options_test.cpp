#include "app/options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/run.h"
#include "tests/support/binary.h"
#include "tests/support/report_checks.h"
#include "tests/support/test_support.h"

namespace keelson {
namespace {

using testing::kReportBanner;

// The help as the README documents it, between its markers.
std::string documentedHelp() {
  // The suite's data folder is tests/app/data of the source tree (it need not exist).
  const std::filesystem::path root =
      std::filesystem::path(KEELSON_TEST_DATA_DIR).parent_path().parent_path().parent_path();
  const std::string readme = testing::readFile(root / "README.md");
  const std::string begin = "<!-- help -->\n```text\n";
  const std::size_t from = readme.find(begin);
  const std::size_t to = readme.find("```\n<!-- /help -->", from);
  if (from == std::string::npos || to == std::string::npos) return "(no help in the README)";
  return readme.substr(from + begin.size(), to - from - begin.size());
}

const std::string kHelp = documentedHelp();

class ParseTest : public ::testing::Test {
 protected:
  ParseResult parse(std::vector<std::string> args) {
    args.insert(args.begin(), "keelson");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    return parseCommandLine(static_cast<int>(argv.size()), argv.data());
  }
};

TEST_F(ParseTest, OptionsTable) {
  struct Case {
    std::vector<std::string> args;
    ParseOutcome outcome;
    uint32_t groups;
    Choice upload;
    Choice save;
    std::string saveName;
    bool yesToAll;
    bool verbose;
    int debug;
  };
  const Case cases[] = {
      {{}, ParseOutcome::RunBenchmark, 31, Choice::Ask, Choice::Ask, "", false, false, -1},
      {{"-nm"}, ParseOutcome::RunBenchmark, 30, Choice::Ask, Choice::Ask, "", false, false, -1},
      {{"--nocopytests", "--nofilltests", "-nb", "--nocompositingtests", "--norandomtests"},
       ParseOutcome::RunBenchmark,
       0,
       Choice::Ask,
       Choice::Ask,
       "",
       false,
       false,
       -1},
      {{"-nf", "-nc", "-nr"},
       ParseOutcome::RunBenchmark,
       1 | 4,
       Choice::Ask,
       Choice::Ask,
       "",
       false,
       false,
       -1},
      {{"-u", "-nu"},
       ParseOutcome::RunBenchmark,
       31,
       Choice::No,
       Choice::Ask,
       "",
       false,
       false,
       -1},
      {{"--noupload", "--upload"},
       ParseOutcome::RunBenchmark,
       31,
       Choice::Yes,
       Choice::Ask,
       "",
       false,
       false,
       -1},
      {{"-s", "out.txt"},
       ParseOutcome::RunBenchmark,
       31,
       Choice::Ask,
       Choice::Yes,
       "out.txt",
       false,
       false,
       -1},
      {{"-s", "out.txt", "-sd"},
       ParseOutcome::RunBenchmark,
       31,
       Choice::Ask,
       Choice::Yes,
       "",
       false,
       false,
       -1},
      {{"-sd", "-ns"},
       ParseOutcome::RunBenchmark,
       31,
       Choice::Ask,
       Choice::No,
       "",
       false,
       false,
       -1},
      {{"--save"}, ParseOutcome::RunBenchmark, 31, Choice::Ask, Choice::Yes, "", false, false, -1},
      {{"-s", "-y"},
       ParseOutcome::RunBenchmark,
       31,
       Choice::Ask,
       Choice::Yes,
       "-y",
       false,
       false,
       -1},
      {{"--yestoall", "--savedefault", "--nosave"},
       ParseOutcome::RunBenchmark,
       31,
       Choice::Ask,
       Choice::No,
       "",
       true,
       false,
       -1},
      {{"-v"}, ParseOutcome::RunBenchmark, 31, Choice::Ask, Choice::Ask, "", false, true, 2},
      {{"-v", "-v"}, ParseOutcome::RunBenchmark, 31, Choice::Ask, Choice::Ask, "", false, true, 2},
      {{"-d", "5", "-v"},
       ParseOutcome::RunBenchmark,
       31,
       Choice::Ask,
       Choice::Ask,
       "",
       false,
       true,
       5},
      {{"-v", "-d", "0"},
       ParseOutcome::RunBenchmark,
       31,
       Choice::Ask,
       Choice::Ask,
       "",
       false,
       true,
       0},
      {{"-d"}, ParseOutcome::RunBenchmark, 31, Choice::Ask, Choice::Ask, "", false, true, -1},
      {{"-d", "abc"}, ParseOutcome::RunBenchmark, 31, Choice::Ask, Choice::Ask, "", false, true, 0},
      {{"-d", "-3"}, ParseOutcome::RunBenchmark, 31, Choice::Ask, Choice::Ask, "", false, true, -3},
      {{"-d", "-nm"}, ParseOutcome::RunBenchmark, 31, Choice::Ask, Choice::Ask, "", false, true, 0},
      {{"-nm", "-h", "--bogus"},
       ParseOutcome::ShowHelp,
       30,
       Choice::Ask,
       Choice::Ask,
       "",
       false,
       false,
       -1},
      {{"-v", "-tc", "-nm"},
       ParseOutcome::TestConnection,
       30,
       Choice::Ask,
       Choice::Ask,
       "",
       false,
       true,
       2},
      {{"-tc", "-v"},
       ParseOutcome::TestConnection,
       31,
       Choice::Ask,
       Choice::Ask,
       "",
       false,
       true,
       2},
      {{"-tc", "--bogus"},
       ParseOutcome::BadOption,
       31,
       Choice::Ask,
       Choice::Ask,
       "",
       false,
       false,
       -1},
      {{"--noblittests"},
       ParseOutcome::RunBenchmark,
       27,
       Choice::Ask,
       Choice::Ask,
       "",
       false,
       false,
       -1},
      {{"-so"}, ParseOutcome::BadOption, 31, Choice::Ask, Choice::Ask, "", false, false, -1},
      {{"-Y"}, ParseOutcome::BadOption, 31, Choice::Ask, Choice::Ask, "", false, false, -1},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    SCOPED_TRACE(label);
    const ParseResult r = parse(c.args);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.options.testGroups, c.groups);
    EXPECT_EQ(r.options.uploadChoice, c.upload);
    EXPECT_EQ(r.options.saveChoice, c.save);
    EXPECT_EQ(r.options.saveFileName, c.saveName);
    EXPECT_EQ(r.options.yesToAll, c.yesToAll);
    EXPECT_EQ(r.options.verbose, c.verbose);
    EXPECT_EQ(r.options.debugLevel, c.debug);
  }
}

TEST_F(ParseTest, DebugLevelReadsLikeAtoiButClampsToTheIntegerRange) {
  constexpr int kMax = std::numeric_limits<int>::max();
  constexpr int kMin = std::numeric_limits<int>::min();
  const struct {
    const char* text;
    int level;
  } cases[] = {
      {"7", 7},
      {"  \t3", 3},
      {"+4", 4},
      {"-1", -1},
      {"5x", 5},
      {"12 34", 12},
      {"007", 7},
      {"", 0},
      {"x5", 0},
      {"- 5", 0},
      {"+", 0},
      {"2147483647", kMax},
      {"2147483648", kMax},
      {"-2147483648", kMin},
      {"-2147483649", kMin},
      {"4294967303", kMax},  // 2^32 + 7: not 7
      {"99999999999999999999999999", kMax},
      {"-99999999999999999999999999", kMin},
      {"18446744073709551616junk", kMax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const ParseResult r = parse({"-d", c.text});
    EXPECT_TRUE(r.options.verbose);
    EXPECT_EQ(r.options.debugLevel, c.level);
  }
}

TEST_F(ParseTest, RepeatTakesAPassCountOrAuto) {
  const struct {
    std::vector<std::string> args;
    ParseOutcome outcome;
    int passes;
    bool automatic;
    const char* bad;
  } cases[] = {
      {{}, ParseOutcome::RunBenchmark, 1, false, ""},
      {{"--repeat", "3"}, ParseOutcome::RunBenchmark, 3, false, ""},
      {{"-r", "2"}, ParseOutcome::RunBenchmark, 2, false, ""},
      {{"-r", "99", "-nu"}, ParseOutcome::RunBenchmark, 99, false, ""},
      {{"--repeat", "auto"}, ParseOutcome::RunBenchmark, 1, true, ""},
      {{"-r", "1"}, ParseOutcome::BadOption, 1, false, "-r 1"},
      {{"-r", "100"}, ParseOutcome::BadOption, 1, false, "-r 100"},
      {{"--repeat", "3x"}, ParseOutcome::BadOption, 1, false, "--repeat 3x"},
      {{"--repeat", "Auto"}, ParseOutcome::BadOption, 1, false, "--repeat Auto"},
      {{"--repeat"}, ParseOutcome::BadOption, 1, false, "--repeat"},
  };
  for (const auto& c : cases) {
    const ParseResult r = parse(c.args);
    EXPECT_EQ(r.outcome, c.outcome) << c.bad;
    EXPECT_EQ(r.options.repeat.passes, c.passes) << c.bad;
    EXPECT_EQ(r.options.repeat.automatic, c.automatic) << c.bad;
    EXPECT_EQ(r.badOption, c.bad);
  }
}

TEST_F(ParseTest, BadOptionNamesTheArgument) {
  const ParseResult r = parse({"-nm", "--noblitests", "-h"});
  EXPECT_EQ(r.outcome, ParseOutcome::BadOption);
  EXPECT_EQ(r.badOption, "--noblitests");
}

TEST_F(ParseTest, QuietSwitchesTheStatusLineOff) {
  EXPECT_FALSE(parse({}).options.quiet);
  EXPECT_TRUE(parse({"-q"}).options.quiet);
  EXPECT_TRUE(parse({"--quiet", "-y"}).options.quiet);
}

// Every option the help names is one the program takes, and the help is the README's.
TEST_F(ParseTest, TheHelpNamesOnlyOptionsThatExist) {
  ASSERT_NE(kHelp, "(no help in the README)");
  std::istringstream lines(kHelp);
  std::string line;
  std::size_t named = 0;
  while (std::getline(lines, line)) {
    // The options are the words before " - " that start with a dash.
    const std::size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream words(line.substr(0, dash));
    std::string word;
    while (words >> word) {
      if (!word.empty() && word.back() == ',') word.pop_back();
      if (word.empty() || word[0] != '-') continue;
      SCOPED_TRACE(word);
      ++named;
      std::vector<std::string> args = {word};
      if (word == "-s" || word == "--save" || word == "-d") args.push_back("1");
      if (word == "-r" || word == "--repeat") args.push_back("2");
      EXPECT_NE(parse(args).outcome, ParseOutcome::BadOption);
    }
  }
  EXPECT_GE(named, 20u);
  EXPECT_EQ(kHelp.find("sumit"), std::string::npos);
  EXPECT_EQ(kHelp.find("wether"), std::string::npos);
  EXPECT_EQ(kHelp.find("saveoverwrite"), std::string::npos);
  for (const char* setting : {"KEELSON_SCREENMODE", "KEELSON_DISPLAY", "KEELSON_API_URL",
                              "KEELSON_CLIENT_KEY", "KEELSON_UPLOAD_ATTEMPTS"}) {
    EXPECT_NE(kHelp.find(setting), std::string::npos) << setting;
  }
}

// The command line of the built program, byte for byte.
TEST(CommandLine, HelpAndBadOptionOutputAndExitCodes) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int exitCode;
  };
  const Case cases[] = {
      {{"-h"}, kReportBanner + kHelp, kExitOk},
      {{"?"}, kReportBanner + kHelp, kExitOk},
      {{"--help", "--bogus"}, kReportBanner + kHelp, kExitOk},
      {{"--bogus", "-h"},
       kReportBanner + "ERROR: Unrecognised command line option. --bogus\n\n" + kHelp,
       kExitBadOption},
      {{"--saveoverwrite"},
       kReportBanner + "ERROR: Unrecognised command line option. --saveoverwrite\n\n" + kHelp,
       kExitBadOption},
      {{"-tc", "--bogus"},
       kReportBanner + "ERROR: Unrecognised command line option. --bogus\n\n" + kHelp,
       kExitBadOption},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    testing::ProgramOptions options;
    options.args = c.args;
    const auto run = testing::runProgram(options);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
  }
}

TEST(CommandLine, HelpAndBadOptionsLookAtNoSetting) {
  // Settings that would each refuse a run, and a display that cannot be opened.
  const std::map<std::string, std::string> unusable = {
      {"KEELSON_DISPLAY", "x11-nonexistent"},      {"KEELSON_API_URL", "http://x/api/v1/"},
      {"KEELSON_RESULT_PAGE_URL", "javascript:1"}, {"KEELSON_DOWNLOADS_URL", "file:///etc"},
      {"KEELSON_REQUEST_DEADLINE_MS", "soon"},     {"KEELSON_SCREENMODE", "1x1x1"},
  };
  for (const auto& [name, value] : unusable) {
    for (const char* display : {"", "x11"}) {
      SCOPED_TRACE(name + "=" + value + " KEELSON_DISPLAY=" + display);
      testing::ProgramOptions options;
      options.args = {"-h"};
      options.env = {{name, value}};
      if (*display != '\0') options.env["KEELSON_DISPLAY"] = display;  // no X server here
      auto run = testing::runProgram(options);
      EXPECT_EQ(run.exitCode, kExitOk);
      EXPECT_EQ(run.out, kReportBanner + kHelp);

      options.args = {"--bogus"};
      run = testing::runProgram(options);
      EXPECT_EQ(run.exitCode, kExitBadOption);
      EXPECT_EQ(run.out,
                kReportBanner + "ERROR: Unrecognised command line option. --bogus\n\n" + kHelp);
    }
  }
}

}  // namespace
}  // namespace keelson
