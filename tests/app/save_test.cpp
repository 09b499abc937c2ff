#include "app/save.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/options.h"
#include "app/prompts.h"
#include "model/text_error.h"
#include "tests/support/binary.h"

namespace keelson {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDirectory;

TEST(SafeName, ReplacesTheTenCharacters) {
  EXPECT_EQ(makeFileNameSafe("A/B: C"), "A_B_ C");
  EXPECT_EQ(makeFileNameSafe("/\\*#:;|^<>"), "__________");
  EXPECT_EQ(makeFileNameSafe("pixman 0.42.2 (x) ?&."), "pixman 0.42.2 (x) ?&.");
}

TEST(DefaultName, BoardDateAndExtension) {
  const std::string name = defaultResultFileName("A/B: C");
  EXPECT_TRUE(
      testing::matchesShape(name, std::string("A_B_ C__") + testing::kDateShape + ".ksnresult"))
      << name;
  EXPECT_EQ(defaultResultFileName("").rfind("Unknown__", 0), 0u);
}

TEST(FormatDateTime, FailsOnEmptyResult) {
  EXPECT_THROW(formatDateTime(""), TextError);
  EXPECT_EQ(formatDateTime("%%").size(), 1u);
}

// Runs saveResults in a temporary working directory with scripted answers.
class SaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  void TearDown() override { fs::current_path(previous_); }

  // Returns what was printed on standard output.
  std::string save(const RunOptions& options, const std::string& answers,
                   const std::string& transcript = "report\r\nline") {
    answers_.str(answers);
    answers_.clear();
    ::testing::internal::CaptureStdout();
    try {
      saveResults(options, transcript, "Board", prompts_);
    } catch (...) {
      ::testing::internal::GetCapturedStdout();
      throw;
    }
    return ::testing::internal::GetCapturedStdout();
  }

  static RunOptions named(const std::string& name, bool yesToAll = false) {
    RunOptions options;
    options.saveChoice = Choice::Yes;
    options.saveFileName = name;
    options.yesToAll = yesToAll;
    return options;
  }

  TempDirectory dir_;
  fs::path previous_;
  std::istringstream answers_;
  std::ostringstream questions_;
  Prompts prompts_{answers_, questions_};
};

TEST_F(SaveTest, NewFileIsWrittenWithoutAQuestion) {
  EXPECT_EQ(save(named("out.txt"), ""), "Saved the results to out.txt\n");
  EXPECT_EQ(readFile("out.txt"), "report\r\nline\n");
  EXPECT_EQ(questions_.str(), "");
}

TEST_F(SaveTest, DefaultNameWhenNoneGiven) {
  const std::string printed = save(named(""), "");
  ASSERT_EQ(printed.rfind("Saved the results to Board__", 0), 0u) << printed;
  const std::string name = printed.substr(21, printed.size() - 22);
  EXPECT_EQ(readFile(name), "report\r\nline\n");
}

TEST_F(SaveTest, OverwriteAnsweredYesReplacesTheFile) {
  std::ofstream("out.txt") << "old";
  EXPECT_EQ(save(named("out.txt"), "yes\n"), "Saved the results to out.txt\n");
  EXPECT_EQ(readFile("out.txt"), "report\r\nline\n");
  EXPECT_NE(questions_.str().find("Overwrite File?"), std::string::npos);
  EXPECT_NE(questions_.str().find("File out.txtexists. Overwrite?"), std::string::npos);
}

TEST_F(SaveTest, OverwriteAnsweredNoOpensTheChooserPresetToTheName) {
  std::ofstream("out.txt") << "old";
  EXPECT_EQ(save(named("out.txt"), "no\nother.txt\n"), "Saved the results to other.txt\n");
  EXPECT_EQ(readFile("out.txt"), "old");
  EXPECT_EQ(readFile("other.txt"), "report\r\nline\n");
  EXPECT_NE(questions_.str().find("Choose a filename to save the results to"), std::string::npos);
  EXPECT_NE(questions_.str().find("out.txt"), std::string::npos);
}

TEST_F(SaveTest, ChooserReturningAnotherExistingNameAsksAgain) {
  std::ofstream("out.txt") << "old";
  std::ofstream("second.txt") << "second";
  EXPECT_EQ(save(named("out.txt"), "no\nsecond.txt\nyes\n"), "Saved the results to second.txt\n");
  EXPECT_EQ(readFile("second.txt"), "report\r\nline\n");
  EXPECT_NE(questions_.str().find("File second.txtexists. Overwrite?"), std::string::npos);
}

TEST_F(SaveTest, YesToAllSkipsTheQuestionAndOpensTheChooser) {
  std::ofstream("out.txt") << "old";
  EXPECT_EQ(save(named("out.txt", true), "new.txt\n"), "Saved the results to new.txt\n");
  EXPECT_EQ(questions_.str().find("Overwrite File?"), std::string::npos);
  EXPECT_NE(questions_.str().find("Choose a filename"), std::string::npos);
  EXPECT_EQ(readFile("out.txt"), "old");
}

TEST_F(SaveTest, YesToAllNeverOverwritesEvenWhenTheNameIsKept) {
  std::ofstream("out.txt") << "old";
  // Keeping the name brings the chooser back; end of input then cancels.
  EXPECT_EQ(save(named("out.txt", true), "\n\n"), "");
  EXPECT_EQ(readFile("out.txt"), "old");
}

TEST_F(SaveTest, CancelledChooserWritesNothingAndSaysNothing) {
  std::ofstream("out.txt") << "old";
  EXPECT_EQ(save(named("out.txt"), "no\n"), "");  // end of input cancels the chooser
  EXPECT_EQ(readFile("out.txt"), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
}

TEST_F(SaveTest, EndOfInputNeverOverwrites) {
  std::ofstream("out.txt") << "old";
  EXPECT_EQ(save(named("out.txt"), ""), "");
  EXPECT_EQ(readFile("out.txt"), "old");
}

TEST_F(SaveTest, UncreatableFileIsAFatalError) {
  try {
    save(named("missing-dir/out.txt"), "");
    FAIL() << "no error";
  } catch (const TextError& e) {
    EXPECT_STREQ(e.what(), "ERROR: Could not create output file to save results");
  }
}

TEST_F(SaveTest, WriteErrorAfterOpeningIsReportedNotClaimedAsSaved) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  answers_.str("yes\n");  // it exists: overwrite it
  ::testing::internal::CaptureStdout();
  try {
    saveResults(named("/dev/full"), std::string(1 << 16, 'x'), "Board", prompts_);
    ::testing::internal::GetCapturedStdout();
    FAIL() << "no error";
  } catch (const TextError& e) {
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.find("Saved the results"), std::string::npos);
    EXPECT_EQ(std::string(e.what()).rfind("ERROR: Could not write the results to /dev/full", 0), 0u)
        << e.what();
  }
}

}  // namespace
}  // namespace keelson
