// The built program, run end to end on the memory display.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/run.h"
#include "tests/support/binary.h"
#include "tests/support/report_checks.h"
#include "tests/support/text.h"

namespace keelson {
namespace {

namespace fs = std::filesystem;
using testing::ProgramOptions;
using testing::readFile;
using testing::runProgram;
using testing::TempDirectory;
using namespace std::chrono_literals;

using testing::expectInOrder;
using testing::resultFiles;
const std::string& kDashes = testing::kReportDashes;

TEST(Program, UnattendedRunSavesTheReport) {
  TempDirectory dir;
  ProgramOptions options;
  options.args = {"-y", "-nu", "-sd"};
  options.env = {{"KEELSON_SCREENMODE", "640x480x32"}};
  options.workDir = dir.path();
  const auto run = runProgram(options);
  ASSERT_EQ(run.exitCode, kExitOk) << run.out << run.err;

  std::vector<std::string> parts = {
      testing::kReportBanner,
      "System Information:\n",
      "\n\n",
      "Opening screen: Memory display\n\n",
      "Display mode: 640x480 (32 bpp)\n",
      "Copy from RAM to VRAM:\n",
      "Transfer size: ",
      "copyToVRAM: ",
      "WritePixelArray: ",
      " seconds). \n\n",
      "Copy from VRAM to RAM:\n",
      "copyFromVRAM: ",
      "ReadPixelArray: ",
      " seconds). \n\n",
  };
  const std::vector<std::string> drawing = testing::drawingReportParts();
  parts.insert(parts.end(), drawing.begin(), drawing.end());
  parts.push_back("Saved the results to ");
  expectInOrder(run.out, parts);
  EXPECT_EQ(run.out.find("(512, 512)"), std::string::npos);  // the window is 640 x 460

  const auto files = resultFiles(dir.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  // "pixman_<version>_software_renderer" + "__" + mode + "__" + date and time + ".ksnresult"
  const std::string tail =
      std::string("_software_renderer__640x480x32__") + testing::kDateShape + ".ksnresult";
  ASSERT_GT(name.size(), tail.size());
  EXPECT_EQ(name.rfind("pixman_", 0), 0u) << name;
  EXPECT_TRUE(testing::matchesShape(name.substr(name.size() - tail.size()), tail)) << name;
  // The file is the report as printed, without the saving line, and one newline.
  testing::expectSavedAsPrinted(run.out, files[0]);
}

// At the default window every timed figure comes from a window of about 0.2 s (the count is
// an estimate, so not always quite that), far beyond one round of the copies and the pixel
// arrays (milliseconds): they and the fills print the window they were timed over.
TEST(Program, DefaultWindowsAreAtLeastTheMinimum) {
  ProgramOptions options;
  options.args = {"-y", "-nu", "-ns", "-nb", "-nc", "-nr"};
  options.env = {{"KEELSON_SCREENMODE", "640x480x32"}};
  options.unsetEnv = {"KEELSON_MIN_TIME_MS"};
  const auto run = runProgram(options);
  ASSERT_EQ(run.exitCode, kExitOk) << run.out << run.err;
  std::vector<double> windows;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t took = line.find("(took ");
    if (took != std::string::npos) windows.push_back(std::stod(line.substr(took + 6)));
    if (line.rfind("(16, 16)\t", 0) == 0 || line.rfind("(128, 128)\t", 0) == 0) {
      windows.push_back(std::stod(line.substr(line.find('\t') + 1)));
    }
  }
  ASSERT_EQ(windows.size(), 16u + 2u + 2u);  // the copies, the pixel arrays, two fill rows
  for (const double seconds : windows) EXPECT_GE(seconds, 0.1);
}

TEST(Program, CancelAtTheFirstQuestionSavesNothing) {
  TempDirectory dir;
  ProgramOptions options;
  options.args = {"-sd"};
  options.input = "Cancel\n";
  options.env = {{"KEELSON_SCREENMODE", "640x480x16"}};
  options.workDir = dir.path();
  const auto run = runProgram(options);
  EXPECT_EQ(run.exitCode, kExitFatal);
  EXPECT_NE(run.err.find("For maximum accuracy, it is recommended that you close all other "
                         "programs before continuing with the benchmarking."),
            std::string::npos);
  ASSERT_GE(run.out.size(), 25u);
  EXPECT_EQ(run.out.substr(run.out.size() - 25), "User cancelled. Exiting.\n");
  EXPECT_TRUE(resultFiles(dir.path()).empty());
}

TEST(Program, EndOfInputCancelsTheScreenModeChooser) {
  ProgramOptions options;
  options.input = "Continue\n";
  const auto run = runProgram(options);
  EXPECT_EQ(run.exitCode, kExitFatal);
  EXPECT_NE(run.err.find("Choose a screenmode to run the benchmark tests on."), std::string::npos);
  EXPECT_NE(run.err.find(" * "), std::string::npos);  // the default is marked
  EXPECT_EQ(run.out.substr(run.out.size() - 25), "Cancelled. Exiting now.\n\n");
}

TEST(Program, ChooserTakesANumberedMode) {
  TempDirectory dir;
  ProgramOptions options;
  // Mode 1 of the list is the smallest, 640 x 480 at 16 bits; then the save question.
  options.args = {"-nu", "-nm", "-nf", "-nb", "-nc", "-nr", "-ns"};
  options.input = "Continue\n1\n";
  options.workDir = dir.path();
  const auto run = runProgram(options);
  EXPECT_EQ(run.exitCode, kExitOk) << run.out;
  EXPECT_NE(run.out.find("Display mode: 640x480 (16 bpp)\n"), std::string::npos) << run.out;
}

TEST(Program, UnattendedWithoutAModeTakesTheDefaultAndSaysWhich) {
  ProgramOptions options;
  options.args = {"-y", "-nu", "-nm", "-nf", "-nb", "-nc", "-nr", "-ns"};
  const auto run = runProgram(options);
  EXPECT_EQ(run.exitCode, kExitOk) << run.out << run.err;
  EXPECT_EQ(run.err.find("Choose a screenmode"), std::string::npos) << run.err;
  expectInOrder(run.out,
                {"KEELSON_SCREENMODE is not set: using the display's default mode, "
                 "1920x1080x32.\n",
                 "Opening screen: Memory display\n", "Display mode: 1920x1080 (32 bpp)\n"});
  // Said on the console only: the report is what was measured.
  EXPECT_EQ(testing::occurrences(run.out, "KEELSON_SCREENMODE is not set"), 1u);
}

TEST(Program, UnknownScreenModeSettingIsAClearError) {
  ProgramOptions options;
  options.args = {"-y"};
  options.env = {{"KEELSON_SCREENMODE", "123x45x6"}};
  const auto run = runProgram(options);
  EXPECT_EQ(run.exitCode, kExitFatal);
  EXPECT_NE(run.out.find("ERROR: Unknown screen mode \"123x45x6\" in KEELSON_SCREENMODE"),
            std::string::npos);
  EXPECT_NE(run.out.find("1920x1080x32"), std::string::npos);
}

TEST(Program, NoGroupsRunsNoTestAndCannotUpload) {
  TempDirectory dir;
  ProgramOptions options;
  options.args = {"-nm", "-nf", "-nb", "-nc", "-nr", "-u"};
  options.input = "Continue\nyes\n";  // close programs; save
  options.env = {{"KEELSON_SCREENMODE", "800x600x24"}};
  options.workDir = dir.path();
  const auto run = runProgram(options);
  ASSERT_EQ(run.exitCode, kExitOk) << run.out << run.err;
  expectInOrder(run.out, {"Display mode: 800x600 (24 bpp)\n", kDashes,
                          "Did not perform the full set of tests, so the result cannot be "
                          "submitted to the results server\n",
                          "Saved the results to "});
  EXPECT_EQ(run.out.find("FillRect:"), std::string::npos);
  EXPECT_EQ(run.out.find("Uploading"), std::string::npos);
  EXPECT_NE(run.err.find("Save the results to disk?"), std::string::npos);
  EXPECT_EQ(resultFiles(dir.path()).size(), 1u);
}

// A run of no test at all, unattended, saving to `name` in `dir`.
ProgramOptions quickSave(const TempDirectory& dir, const std::string& name) {
  ProgramOptions options;
  options.args = {"-y", "-nu", "-nm", "-nf", "-nb", "-nc", "-nr", "-s", name};
  options.env = {{"KEELSON_SCREENMODE", "640x480x32"}};
  options.workDir = dir.path();
  return options;
}

TEST(Program, SaveAskedForThatDidNotHappenExitsWithTwenty) {
  // The save target cannot be created and nobody names another: the report was printed, the
  // reason is said once, and that nothing was saved; unattended or asked alike.
  for (const bool yesToAll : {true, false}) {
    SCOPED_TRACE(yesToAll);
    TempDirectory dir;
    ProgramOptions options = quickSave(dir, "no-such-dir/out.txt");
    if (!yesToAll) {
      options.args.erase(options.args.begin());
      options.input = "Continue\n";
    }
    const auto run = runProgram(options);
    EXPECT_EQ(run.exitCode, kExitFatal);
    const std::string tail =
        "ERROR: Could not create output file to save results: no-such-dir/out.txt: No such "
        "file or directory\nThe results were not saved.\n";
    ASSERT_GE(run.out.size(), tail.size()) << run.out;
    EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
    EXPECT_EQ(testing::occurrences(run.out, "ERROR: Could not create output file"), 1u);
    EXPECT_EQ(run.out.find("Saved the results"), std::string::npos);
    EXPECT_NE(run.err.find("Choose a filename to save the results to"), std::string::npos);
  }
}

TEST(Program, ExistingSaveNameWithAndWithoutYesToAll) {
  TempDirectory dir;
  dir.write("out.ksnresult", "old");
  // Unattended: beside it, under a free name, said in a line; the old file stays.
  auto run = runProgram(quickSave(dir, "out.ksnresult"));
  EXPECT_EQ(run.exitCode, kExitOk) << run.out << run.err;
  expectInOrder(run.out, {"out.ksnresult exists; saving to out-1.ksnresult instead.\n",
                          "Saved the results to out-1.ksnresult\n"});
  EXPECT_EQ(run.err.find("Overwrite"), std::string::npos);
  EXPECT_EQ(readFile(dir.path() / "out.ksnresult"), "old");
  EXPECT_EQ(readFile(dir.path() / "out-1.ksnresult").rfind(kDashes, 0), 0u);

  // Asked, and nobody answers: not overwritten, not saved, said, and the run fails.
  ProgramOptions options = quickSave(dir, "out.ksnresult");
  options.args.erase(options.args.begin());  // no -y
  options.input = "Continue\n";
  run = runProgram(options);
  EXPECT_EQ(run.exitCode, kExitFatal) << run.out << run.err;
  EXPECT_NE(run.err.find("File out.ksnresultexists. Overwrite?"), std::string::npos);
  const std::string tail = "The results were not saved.\n";
  ASSERT_GE(run.out.size(), tail.size());
  EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
  EXPECT_EQ(readFile(dir.path() / "out.ksnresult"), "old");
  EXPECT_FALSE(fs::exists(dir.path() / "out-2.ksnresult"));
}

TEST(Program, UncreatableSaveNameSaysWhyAndTheChooserSavesTheRun) {
  TempDirectory dir;
  ProgramOptions options = quickSave(dir, "no-such-dir/out.txt");
  options.input = "out.txt\n";
  const auto run = runProgram(options);
  ASSERT_EQ(run.exitCode, kExitOk) << run.out << run.err;
  expectInOrder(run.out, {kDashes,
                          "ERROR: Could not create output file to save results: "
                          "no-such-dir/out.txt: No such file or directory\n",
                          "Saved the results to out.txt\n"});
  EXPECT_NE(run.err.find("Choose a filename to save the results to"), std::string::npos);
  EXPECT_EQ(readFile(dir.path() / "out.txt").rfind(kDashes, 0), 0u);
}

TEST(Program, NamedPipeAsTheSaveNameIsNeverOpened) {
  const testing::Watchdog watchdog(120s, "saving to a named pipe");
  TempDirectory dir;
  ASSERT_EQ(mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  const std::string refusal =
      "ERROR: Could not save the results to pipe: it is a named pipe (FIFO), not a regular "
      "file\n";

  // Nobody answers the chooser: the run ends with the fatal code, having saved nothing.
  auto run = runProgram(quickSave(dir, "pipe"));
  EXPECT_EQ(run.exitCode, kExitFatal);
  const std::string tail = refusal + "The results were not saved.\n";
  ASSERT_GE(run.out.size(), tail.size()) << run.out;
  EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);

  // Another name in the chooser saves it there.
  ProgramOptions options = quickSave(dir, "pipe");
  options.input = "saved.txt\n";
  run = runProgram(options);
  EXPECT_EQ(run.exitCode, kExitOk) << run.out;
  expectInOrder(run.out, {refusal, "Saved the results to saved.txt\n"});
  EXPECT_TRUE(fs::is_fifo(dir.path() / "pipe"));
  EXPECT_EQ(readFile(dir.path() / "saved.txt").rfind(kDashes, 0), 0u);
}

}  // namespace
}  // namespace keelson
