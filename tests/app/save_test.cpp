/*
 * Checks how a report becomes a file: the names offered for it, the questions asked before an
 * existing file is replaced, and what is printed when nothing can be written. The name and date
 * functions are called directly, while the saving tests share a fixture that moves the process
 * into a temporary directory, feeds scripted answers to the prompts and captures standard output.
 * Each save therefore has separate results to check: the printed lines, the questions, the outcome
 * and the files on disk. The last tests cover adding text to a saved file and refusing a report
 * copy whose stream has failed.
 */
#include "app/save.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/options.h"
#include "app/prompts.h"
#include "model/text_error.h"
#include "tests/support/binary.h"
#include "tests/support/text.h"

namespace keelson {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDirectory;

// The second line holds each of the ten characters once and expects ten underscores. Spaces, dots,
// parentheses, "?" and "&" must come through unchanged.
TEST(SafeName, ReplacesTheTenCharacters) {
  EXPECT_EQ(makeFileNameSafe("A/B: C"), "A_B_ C");
  EXPECT_EQ(makeFileNameSafe("/\\*#:;|^<>"), "__________");
  EXPECT_EQ(makeFileNameSafe("pixman 0.42.2 (x) ?&."), "pixman 0.42.2 (x) ?&.");
}

// Spaces become underscores here too, unlike in makeFileNameSafe alone: "A/B: C" gives "A_B__C",
// where the colon and the space each leave one.
TEST(DefaultName, BoardModeDateAndExtension) {
  const std::string name = defaultResultFileName("A/B: C", "640x480x16");
  EXPECT_TRUE(testing::matchesShape(
      name, std::string("A_B__C__640x480x16__") + testing::kDateShape + ".ksnresult"))
      << name;
  const std::string pixman =
      defaultResultFileName("pixman 0.42.2 software renderer", "1920x1080x32");
  EXPECT_TRUE(
      testing::matchesShape(pixman, std::string("pixman_0.42.2_software_renderer__1920x1080x32__") +
                                        testing::kDateShape + ".ksnresult"))
      << pixman;
  // rfind with position 0 can match only at the start, so this asks whether the name begins with
  // "Unknown__". An empty mode drops its part together with its separator.
  EXPECT_EQ(defaultResultFileName("", "").rfind("Unknown__", 0), 0u);
  EXPECT_TRUE(testing::matchesShape(defaultResultFileName("B", ""),
                                    std::string("B__") + testing::kDateShape + ".ksnresult"));
}

// With out and out-1 taken the next number is 2. A dot in a directory name or at the start of the
// file name begins no extension, so there the number goes at the very end.
TEST(FreeName, NumbersBeforeTheExtensionOfTheLastPart) {
  TempDirectory dir;
  dir.write("out.ksnresult", "old");
  dir.write("out-1.ksnresult", "old");
  dir.write("plain", "old");
  const std::string base = dir.path().string() + "/";
  EXPECT_EQ(freeNameBeside(base + "out.ksnresult"), base + "out-2.ksnresult");
  EXPECT_EQ(freeNameBeside(base + "plain"), base + "plain-1");
  EXPECT_EQ(freeNameBeside("a.dir/results"), "a.dir/results-1");
  EXPECT_EQ(freeNameBeside(".hidden"), ".hidden-1");
}

// A format that yields no text is an error, not an empty date; "%%" yields a single character and
// passes.
TEST(FormatDateTime, FailsOnEmptyResult) {
  EXPECT_THROW(formatDateTime(""), TextError);
  EXPECT_EQ(formatDateTime("%%").size(), 1u);
}

// Runs saveResults in a temporary working directory with scripted answers.
class SaveTest : public ::testing::Test {
 protected:
  // The working directory belongs to the whole process, so the relative names used by the tests
  // all resolve inside dir_.
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  // Runs before the members are destroyed, so the process has left dir_ by the time that object
  // goes away.
  void TearDown() override { fs::current_path(previous_); }

  // Returns what was printed on standard output; `outcome_` is what saving did.
  std::string save(const RunOptions& options, const std::string& answers,
                   const std::string& transcript = "report\r\nline") {
    answers_.str(answers);
    // str() replaces the text but keeps the state flags. Without clear(), a second save in one
    // test would still see the end of input reached by the first. questions_ is not reset and
    // gathers the questions of all calls.
    answers_.clear();
    ::testing::internal::CaptureStdout();
    try {
      outcome_ = saveResults(options, transcript, "Board__now.ksnresult", prompts_);
    } catch (...) {
      ::testing::internal::GetCapturedStdout();
      // The capture is ended before rethrowing, because GoogleTest allows one capture of standard
      // output at a time and would otherwise keep swallowing output.
      throw;
    }
    return ::testing::internal::GetCapturedStdout();
  }

  // Saving is already decided in these options, so the tests start at the choice of the file. An
  // empty name selects the default name passed by save().
  static RunOptions named(const std::string& name, bool yesToAll = false) {
    RunOptions options;
    options.saveChoice = Choice::Yes;
    options.saveFileName = name;
    options.yesToAll = yesToAll;
    return options;
  }

  TempDirectory dir_;
  SaveOutcome outcome_;
  fs::path previous_;
  std::istringstream answers_;
  std::ostringstream questions_;
  // Declared after both streams because members are initialised in declaration order and this one
  // is built from them.
  Prompts prompts_{answers_, questions_};
};

TEST_F(SaveTest, NewFileIsWrittenWithoutAQuestion) {
  EXPECT_EQ(save(named("out.txt"), ""), "Saved the results to out.txt\n");
  EXPECT_TRUE(outcome_.saved);
  EXPECT_EQ(outcome_.name, "out.txt");
  // The report is written byte for byte, carriage return included, with one newline added at its
  // end.
  EXPECT_EQ(readFile("out.txt"), "report\r\nline\n");
  EXPECT_EQ(questions_.str(), "");
}

TEST_F(SaveTest, DefaultNameWhenNoneGiven) {
  EXPECT_EQ(save(named(""), ""), "Saved the results to Board__now.ksnresult\n");
  EXPECT_EQ(readFile("Board__now.ksnresult"), "report\r\nline\n");
}

TEST_F(SaveTest, OverwriteAnsweredYesReplacesTheFile) {
  // The temporary stream closes at the end of the statement, so the old text is on disk before
  // save() looks.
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

// "no" rejects out.txt, the chooser then gives second.txt, and since that exists too it needs its
// own "yes".
TEST_F(SaveTest, ChooserReturningAnotherExistingNameAsksAgain) {
  std::ofstream("out.txt") << "old";
  std::ofstream("second.txt") << "second";
  EXPECT_EQ(save(named("out.txt"), "no\nsecond.txt\nyes\n"), "Saved the results to second.txt\n");
  EXPECT_EQ(readFile("second.txt"), "report\r\nline\n");
  EXPECT_NE(questions_.str().find("File second.txtexists. Overwrite?"), std::string::npos);
}

TEST_F(SaveTest, YesToAllSavesBesideAnExistingFileWithoutAQuestion) {
  std::ofstream("out.txt") << "old";
  std::ofstream("out-1.txt") << "old too";
  EXPECT_EQ(save(named("out.txt", true), ""),
            "out.txt exists; saving to out-2.txt instead.\nSaved the results to out-2.txt\n");
  EXPECT_EQ(questions_.str(), "");
  EXPECT_EQ(readFile("out.txt"), "old");
  EXPECT_EQ(readFile("out-1.txt"), "old too");
  EXPECT_EQ(readFile("out-2.txt"), "report\r\nline\n");
  EXPECT_EQ(outcome_.name, "out-2.txt");
}

TEST_F(SaveTest, CancelledChooserWritesNothingAndSaysSo) {
  std::ofstream("out.txt") << "old";
  // End of input cancels the chooser.
  EXPECT_EQ(save(named("out.txt"), "no\n"), "The results were not saved.\n");
  EXPECT_FALSE(outcome_.saved);
  EXPECT_EQ(readFile("out.txt"), "old");
  // Counts the directory entries: only out.txt is left, so no partial or temporary file remains
  // either.
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
}

// No answer at the overwrite question must not count as consent.
TEST_F(SaveTest, EndOfInputNeverOverwrites) {
  std::ofstream("out.txt") << "old";
  EXPECT_EQ(save(named("out.txt"), ""), "The results were not saved.\n");
  EXPECT_EQ(readFile("out.txt"), "old");
}

TEST_F(SaveTest, UncreatableNameSaysWhyAndOffersTheChooser) {
  // Another name is given: the results are saved there.
  EXPECT_EQ(save(named("missing-dir/out.txt"), "saved.txt\n"),
            "ERROR: Could not create output file to save results: missing-dir/out.txt: No such "
            "file or directory\nSaved the results to saved.txt\n");
  EXPECT_EQ(readFile("saved.txt"), "report\r\nline\n");
  EXPECT_NE(questions_.str().find("Choose a filename to save the results to"), std::string::npos);
  EXPECT_NE(questions_.str().find("(empty keeps missing-dir/out.txt)"), std::string::npos);

  // Nobody answers: the reason once, and that nothing was saved.
  for (const bool yesToAll : {false, true}) {
    SCOPED_TRACE(yesToAll);
    EXPECT_EQ(save(named("missing-dir/out.txt", yesToAll), ""),
              "ERROR: Could not create output file to save results: missing-dir/out.txt: No "
              "such file or directory\nThe results were not saved.\n");
    EXPECT_FALSE(outcome_.saved);
  }
}

TEST_F(SaveTest, UncreatableNameKeptInTheChooserFailsAgain) {
  // Each blank line keeps the same name: one error for the first try and one for each blank line
  // make three, then the end of input cancels.
  const std::string printed = save(named("missing-dir/out.txt"), "\n\n");
  // Said for the name given and for each time the chooser kept it.
  EXPECT_EQ(testing::occurrences(printed, "ERROR: Could not create output file"), 3u) << printed;
  EXPECT_FALSE(outcome_.saved);
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 0);
}

// Names that exist and are no regular file: never opened, never asked about overwriting.
TEST_F(SaveTest, NonRegularFilesAreRefusedWithoutOpeningThem) {
  // Opening a FIFO for writing normally blocks until a reader comes, so a save that opened it
  // would hang the test.
  ASSERT_EQ(::mkfifo("pipe", 0600), 0);
  fs::create_directory("folder");
  // The link is judged by what it points to, hence the same kind as the pipe itself.
  fs::create_symlink("pipe", "link-to-pipe");
  const struct {
    std::string name;
    std::string kind;
  } cases[] = {
      {"pipe", "a named pipe (FIFO)"},
      {"folder", "a directory"},
      {"link-to-pipe", "a named pipe (FIFO)"},
      {"/dev/null", "a character device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each case, so the search for "Overwrite" sees this case's questions only.
    questions_.str("");
    const std::string refusal = "ERROR: Could not save the results to " + c.name + ": it is " +
                                c.kind + ", not a regular file\n";
    // Another name in the chooser takes the results.
    EXPECT_EQ(save(named(c.name), "other.txt\n"), refusal + "Saved the results to other.txt\n");
    EXPECT_EQ(readFile("other.txt"), "report\r\nline\n");
    EXPECT_EQ(questions_.str().find("Overwrite"), std::string::npos);
    EXPECT_NE(questions_.str().find("(empty keeps " + c.name + ")"), std::string::npos);
    // Left in place, other.txt would bring up an overwrite question in the next case.
    fs::remove("other.txt");

    // Nobody answers, with --yestoall too: nothing is saved, and that is said.
    EXPECT_EQ(save(named(c.name, true), ""), refusal + "The results were not saved.\n");
    EXPECT_FALSE(outcome_.saved);
  }
  EXPECT_TRUE(fs::is_fifo("pipe"));
  EXPECT_TRUE(fs::is_empty("folder"));
}

// The link exists though its target does not, so the question is still asked; the write then goes
// through the link and creates target.txt.
TEST_F(SaveTest, DanglingLinkCountsAsAnExistingFile) {
  fs::create_symlink("target.txt", "link.txt");
  EXPECT_EQ(save(named("link.txt"), "yes\n"), "Saved the results to link.txt\n");
  EXPECT_NE(questions_.str().find("File link.txtexists. Overwrite?"), std::string::npos);
  EXPECT_EQ(readFile("target.txt"), "report\r\nline\n");
}

// A file size limit makes the write fail after the file was created.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
    rlimit limit = saved_;
    // Only the soft limit is lowered; an unprivileged process may raise it again up to the
    // unchanged hard limit.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  // The limit goes back first, so the previous signal handling never returns while the low limit
  // is still in force.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previousHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previousHandler_)(int) = nullptr;
};

TEST_F(SaveTest, WriteErrorAfterOpeningIsReportedNotClaimedAsSaved) {
  std::string printed;
  {
    // The inner block lifts the limit before the checks, since it applies to every file the
    // process writes. The report of 65536 bytes is far over the 4096 allowed.
    const FileSizeLimit limit(4096);
    printed = save(named("big.txt"), "", std::string(1 << 16, 'x'));
  }
  EXPECT_EQ(printed,
            "ERROR: Could not write the results to big.txt: File too large\n"
            "The results were not saved.\n");
  EXPECT_FALSE(outcome_.saved);
}

TEST_F(SaveTest, AdditionGoesBeforeTheFinalNewline) {
  ASSERT_EQ(save(named("out.txt"), ""), "Saved the results to out.txt\n");
  ::testing::internal::CaptureStdout();
  // The text passed in is compared with the file, which must still hold it plus the final newline.
  // The addition lands between the two, so that newline ends up last.
  EXPECT_TRUE(addToResultFile("out.txt", "report\r\nline", "Result URL: http://r/1\n"));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(readFile("out.txt"),
            "report\r\nline"
            "Result URL: http://r/1\n"
            "\n");

  // A file changed meanwhile is left as it is.
  std::ofstream("other.txt") << "someone else's";
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(addToResultFile("other.txt", "report\r\nline", "Result URL: http://r/1\n"));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "ERROR: Could not add the result's address to other.txt: it changed since it was "
            "written\n");
  EXPECT_EQ(readFile("other.txt"), "someone else's");
}

TEST(ReportCopy, AFailedStreamIsNeverSaved) {
  std::ostringstream transcript;
  transcript << "report\r\n";
  EXPECT_EQ(intactReportCopy(transcript), "report\r\n");
  // What a write that does not fit leaves behind: the stream has failed, the text is cut.
  transcript.setstate(std::ios::badbit);
  // A failed stream drops this insertion and still returns its earlier text, so only the stream
  // state shows that something is lacking.
  transcript << "lost";
  try {
    intactReportCopy(transcript);
    FAIL() << "no error";
  } catch (const TextError& e) {
    EXPECT_STREQ(e.what(),
                 "ERROR: The copy of the report kept for the result file is incomplete (it did "
                 "not fit in memory), so the results were not saved.");
  }
}

}  // namespace
}  // namespace keelson
