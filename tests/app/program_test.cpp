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
      "Display mode: 640x480@0 (32 bpp)\n",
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
  // "pixman <version> software renderer" + "__" + date and time + ".ksnresult"
  const std::string tail = std::string(" software renderer__") + testing::kDateShape + ".ksnresult";
  ASSERT_GT(name.size(), tail.size());
  EXPECT_EQ(name.rfind("pixman ", 0), 0u) << name;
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
  options.args = {"-y"};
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
  options.args = {"-y", "-nu", "-nm", "-nf", "-nb", "-nc", "-nr", "-ns"};
  options.input = "1\n";
  options.workDir = dir.path();
  const auto run = runProgram(options);
  EXPECT_EQ(run.exitCode, kExitOk) << run.out;
  EXPECT_NE(run.out.find("Display mode: 640x480@0 (16 bpp)\n"), std::string::npos) << run.out;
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
  expectInOrder(run.out, {"Display mode: 800x600@0 (24 bpp)\n", kDashes,
                          "Did not perform the full set of tests, so the result cannot be "
                          "submitted to the results server\n",
                          "Saved the results to "});
  EXPECT_EQ(run.out.find("FillRect:"), std::string::npos);
  EXPECT_EQ(run.out.find("Uploading"), std::string::npos);
  EXPECT_NE(run.err.find("Save the results to disk?"), std::string::npos);
  EXPECT_EQ(resultFiles(dir.path()).size(), 1u);
}

TEST(Program, FatalErrorsExitWithTwenty) {
  // The save target cannot be created: the report was printed, the error says why.
  TempDirectory dir;
  ProgramOptions options;
  options.args = {"-y", "-nu", "-nm", "-nf", "-nb", "-nc", "-nr", "-s", "no-such-dir/out.txt"};
  options.env = {{"KEELSON_SCREENMODE", "640x480x32"}};
  options.workDir = dir.path();
  const auto run = runProgram(options);
  EXPECT_EQ(run.exitCode, kExitFatal);
  EXPECT_NE(run.out.find("ERROR: Could not create output file to save results\n"),
            std::string::npos);
  EXPECT_EQ(run.out.find("Saved the results"), std::string::npos);
}

// A run of no test at all, unattended, saving to `name` in `dir`.
ProgramOptions quickSave(const TempDirectory& dir, const std::string& name) {
  ProgramOptions options;
  options.args = {"-y", "-nu", "-nm", "-nf", "-nb", "-nc", "-nr", "-s", name};
  options.env = {{"KEELSON_SCREENMODE", "640x480x32"}};
  options.workDir = dir.path();
  return options;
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

  // Nobody answers the chooser: the run ends with the fatal error, having saved nothing.
  auto run = runProgram(quickSave(dir, "pipe"));
  EXPECT_EQ(run.exitCode, kExitFatal);
  const std::string tail = refusal + "ERROR: Could not create output file to save results\n";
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
