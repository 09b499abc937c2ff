// The built program with a person at a terminal: standard input and standard error on a
// pseudo-terminal, answers typed when their question shows, and Ctrl-D (the terminal's end
// of input) at one question.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/run.h"
#include "tests/support/binary.h"
#include "tests/support/client_setup.h"
#include "tests/support/report_checks.h"
#include "tests/support/results_server.h"
#include "tests/support/test_support.h"

namespace keelson {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::readFile;
using testing::TempDirectory;

// The program on a pseudo-terminal: standard input and standard error are the terminal,
// standard output is a file. What the terminal shows is read as it comes, so the program
// never waits on a full terminal.
class ProgramOnTerminal {
 public:
  // `outputOnTerminal`: standard output on the terminal too, as in a shell without
  // redirection; otherwise it is a file.
  explicit ProgramOnTerminal(const testing::ProgramOptions& options, bool outputOnTerminal = false)
      : outPath_(scratch_.path() / "stdout") {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const char* slaveName = ptsname(master_);
    if (slaveName == nullptr) return;
    const int slave = open(slaveName, O_RDWR | O_NOCTTY);
    if (slave < 0) return;
    eof_ = terminalEndOfInput(slave);
    winsize size{};
    size.ws_col = 200;  // wide enough for a whole status line
    size.ws_row = 50;
    ioctl(slave, TIOCSWINSZ, &size);

    std::vector<std::string> env = testing::programEnvironment(options);
    std::vector<char*> envp = testing::pointerArray(env);
    std::vector<std::string> args = testing::programArguments(options);
    std::vector<char*> argv = testing::pointerArray(args);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, slave, 0);
    if (outputOnTerminal) {
      posix_spawn_file_actions_adddup2(&actions, slave, 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
    }
    posix_spawn_file_actions_adddup2(&actions, slave, 2);
    posix_spawn_file_actions_addclose(&actions, slave);
    posix_spawn_file_actions_addclose(&actions, master_);
    posix_spawn_file_actions_addchdir_np(&actions, options.workDir.c_str());
    if (posix_spawn(&pid_, args.front().c_str(), &actions, nullptr, argv.data(), envp.data()) !=
        0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(slave);  // the program holds the only descriptors of it now
  }

  ~ProgramOnTerminal() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  ProgramOnTerminal(const ProgramOnTerminal&) = delete;
  ProgramOnTerminal& operator=(const ProgramOnTerminal&) = delete;

  bool started() const { return pid_ > 0; }

  // Reads what the terminal shows until `text` appears after what was waited for before;
  // false when the program closed the terminal first.
  bool waitFor(const std::string& text) {
    for (;;) {
      const auto found = shown_.find(text, seen_);
      if (found != std::string::npos) {
        seen_ = found + text.size();
        return true;
      }
      if (!readMore()) return false;
    }
  }

  // Sends the program `number` (SIGINT: what Ctrl-C at its terminal sends).
  void signal(int number) const { kill(pid_, number); }

  // Waits until standard output (the file) holds `text`; false when the program ended first.
  bool waitForOutput(const std::string& text) {
    for (;;) {
      if (out().find(text) != std::string::npos) return true;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        finished_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return out().find(text) != std::string::npos;
      }
      // What the terminal shows meanwhile is read, so that the program never waits on it.
      pollfd terminal{master_, POLLIN, 0};
      if (poll(&terminal, 1, 20) > 0 && (terminal.revents & POLLIN) != 0) readMore();
    }
  }

  // Types `text` on the terminal's keyboard.
  void type(const std::string& text) const {
    ASSERT_EQ(write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void typeEndOfInput() const { type(std::string(1, eof_)); }

  // Waits for the program's end, reading the terminal meanwhile; its exit code.
  int finish() {
    while (readMore()) {
    }
    if (pid_ < 0) return finished_;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  const std::string& shown() const { return shown_; }
  std::string out() const { return readFile(outPath_); }

 private:
  static char terminalEndOfInput(int fd) {
    termios settings{};
    return tcgetattr(fd, &settings) == 0 ? static_cast<char>(settings.c_cc[VEOF]) : '\x04';
  }

  // False once nobody has the terminal open any more.
  bool readMore() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n > 0) {
        shown_.append(buffer, static_cast<std::size_t>(n));
        return true;
      }
      if (n < 0 && errno == EINTR) continue;
      return false;  // EIO: the last descriptor of the terminal was closed
    }
  }

  TempDirectory scratch_;
  fs::path outPath_;
  int master_ = -1;
  pid_t pid_ = -1;
  int finished_ = -1;  // the exit code, once the program ended while waited for
  char eof_ = '\x04';
  std::string shown_;
  std::size_t seen_ = 0;
};

testing::ProgramOptions quickRun(const TempDirectory& dir, const std::string& saveName) {
  testing::ProgramOptions options;
  options.args = {"-nm", "-nf", "-nb", "-nc", "-nr", "-s", saveName};
  options.env = {{"KEELSON_SCREENMODE", "640x480x16"}};
  options.workDir = dir.path();
  return options;
}

TEST(ProgramOnATerminal, CtrlDAnswersOneQuestionAndTheNextReadsAfresh) {
  const testing::Watchdog watchdog(120s, "keelson on a pseudo-terminal");
  TempDirectory dir;
  dir.write("taken.txt", "old");
  ProgramOnTerminal program(quickRun(dir, "taken.txt"));
  ASSERT_TRUE(program.started());

  // The first question's title is the program's name, not the path it was started by.
  ASSERT_TRUE(program.waitFor("[keelson]\r\nFor maximum accuracy")) << program.shown();
  ASSERT_TRUE(program.waitFor("[Continue/Cancel] ")) << program.shown();
  program.type("Continue\n");
  // Ctrl-D declines overwriting ...
  ASSERT_TRUE(program.waitFor("File taken.txtexists. Overwrite?")) << program.shown();
  ASSERT_TRUE(program.waitFor("[Yes/No] ")) << program.shown();
  program.typeEndOfInput();
  // ... and the chooser that follows still reads its own answer.
  ASSERT_TRUE(program.waitFor("File name (empty keeps taken.txt): ")) << program.shown();
  program.type("fresh.txt\n");
  EXPECT_EQ(program.finish(), kExitOk) << program.shown() << program.out();

  EXPECT_EQ(program.shown().find(testing::binaryPath()), std::string::npos) << program.shown();
  EXPECT_NE(program.out().find("Saved the results to fresh.txt\n"), std::string::npos)
      << program.out();
  EXPECT_EQ(readFile(dir.path() / "taken.txt"), "old");
  EXPECT_NE(readFile(dir.path() / "fresh.txt").find("Display mode: 640x480 (16 bpp)\n"),
            std::string::npos);
}

TEST(ProgramOnATerminal, EndOfAFileOfAnswersStaysFinal) {
  // The same answers from a file: its end declines the overwrite and cancels the chooser.
  TempDirectory dir;
  dir.write("taken.txt", "old");
  testing::ProgramOptions options = quickRun(dir, "taken.txt");
  options.input = "Continue\n";
  const auto run = testing::runProgram(options);
  // The save was asked for on the command line and did not happen.
  EXPECT_EQ(run.exitCode, kExitFatal) << run.out << run.err;
  EXPECT_NE(run.err.find("File name (empty keeps taken.txt): \n"), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find("Saved the results"), std::string::npos);
  EXPECT_NE(run.out.find("The results were not saved.\n"), std::string::npos);
  EXPECT_EQ(readFile(dir.path() / "taken.txt"), "old");
  EXPECT_FALSE(fs::exists(dir.path() / "fresh.txt"));
}

// A run of the fill tests at 640 x 480 that saves to `saveName` in `dir`.
testing::ProgramOptions fillRun(const TempDirectory& dir, const std::string& saveName) {
  testing::ProgramOptions options = quickRun(dir, saveName);
  options.args = {"-nm", "-nb", "-nc", "-nr", "-s", saveName};
  return options;
}

// The status line: on the terminal while the tests run, with the run's time, and nothing of
// it in the report, on standard output or in the file.
TEST(ProgramOnATerminal, StatusLineShowsTheRunningTestAndTheTimeOnStandardError) {
  const testing::Watchdog watchdog(180s, "keelson on a pseudo-terminal");
  TempDirectory dir;
  ProgramOnTerminal program(fillRun(dir, "out.ksnresult"));
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.waitFor("[Continue/Cancel] ")) << program.shown();
  program.type("Continue\n");
  EXPECT_EQ(program.finish(), kExitOk) << program.shown() << program.out();

  // The last size's line: its title, the time taken and, a test having finished, the time left.
  const std::string& shown = program.shown();
  const std::string title = "Running FillRect test with size=(256, 256)";
  const std::size_t at = shown.find(title);
  ASSERT_NE(at, std::string::npos) << shown;
  const std::size_t end = shown.find("\x1b[K", at);
  ASSERT_NE(end, std::string::npos);
  const std::string line = shown.substr(at, end - at);
  EXPECT_NE(line.find("(test 5 of 5). Please be patient... ["), std::string::npos) << line;
  EXPECT_NE(line.find(" elapsed, about "), std::string::npos) << line;
  EXPECT_TRUE(line.ends_with(" left]")) << line;
  // Erased at the end.
  EXPECT_NE(shown.find("\r\x1b[K", end), std::string::npos);

  for (const std::string& text : {program.out(), readFile(dir.path() / "out.ksnresult")}) {
    EXPECT_EQ(text.find("Running FillRect"), std::string::npos);
    EXPECT_EQ(text.find("elapsed"), std::string::npos);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
  }
  EXPECT_NE(program.out().find("(256, 256)\t"), std::string::npos);

  // --quiet: none of it.
  TempDirectory quietDir;
  testing::ProgramOptions quiet = fillRun(quietDir, "out.ksnresult");
  quiet.args.insert(quiet.args.begin(), "--quiet");
  ProgramOnTerminal quietProgram(quiet);
  ASSERT_TRUE(quietProgram.waitFor("[Continue/Cancel] ")) << quietProgram.shown();
  quietProgram.type("Continue\n");
  EXPECT_EQ(quietProgram.finish(), kExitOk) << quietProgram.shown();
  EXPECT_EQ(quietProgram.shown().find("Running FillRect"), std::string::npos);
}

// With the report on the same terminal, the status line is erased before each report line,
// so that no line of the report lands on it.
TEST(ProgramOnATerminal, ReportLinesOnTheSameTerminalEraseTheStatusFirst) {
  const testing::Watchdog watchdog(180s, "keelson on a pseudo-terminal");
  TempDirectory dir;
  ProgramOnTerminal program(fillRun(dir, "out.ksnresult"), true);
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.waitFor("[Continue/Cancel] ")) << program.shown();
  program.type("Continue\n");
  EXPECT_EQ(program.finish(), kExitOk) << program.shown();
  const std::string& shown = program.shown();
  for (const char* row : {"(16, 16)\t", "(256, 256)\t"}) {
    const std::size_t at = shown.find(row);
    ASSERT_NE(at, std::string::npos) << row;
    ASSERT_GE(at, 4u);
    EXPECT_EQ(shown.substr(at - 4, 4), "\r\x1b[K") << row;
  }
  const std::string saved = readFile(dir.path() / "out.ksnresult");
  EXPECT_EQ(saved.find("Running FillRect"), std::string::npos);
  EXPECT_EQ(saved.find('\x1b'), std::string::npos);
}

// Ctrl-C while the upload waits on a hung server: the results were saved before, and the
// program says where as it ends.
TEST(ProgramOnATerminal, CtrlCDuringTheUploadLeavesTheSavedFileAndSaysWhere) {
  const testing::Watchdog watchdog(180s, "keelson interrupted during an upload");
  testing::ResultsServer server;
  testing::Fault stall = testing::Fault::of(testing::FaultKind::Stall).always();
  stall.stallSeconds = 60;
  server.addFault(stall);
  testing::InstalledProgram installed(server.caBundlePEM());
  TempDirectory dir;
  testing::ProgramOptions options = quickRun(dir, "out.ksnresult");
  options.args = {"-y", "-u", "-s", "out.ksnresult"};
  options.binary = installed.binary().string();
  options.env["KEELSON_API_URL"] = server.apiBase();
  options.env["KEELSON_CLIENT_KEY"] = testing::kTestClientKey;
  options.env["PATH"] = installed.searchPath();
  ProgramOnTerminal program(options);
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.waitForOutput("Uploading the results to the server...\n")) << program.out();
  program.signal(SIGINT);
  EXPECT_EQ(program.finish(), 128 + SIGINT) << program.out();

  const std::string out = program.out();
  testing::expectInOrder(
      out, {"Saved the results to out.ksnresult\n", "Uploading the results to the server...\n",
            "Interrupted. The results are saved in out.ksnresult\n"});
  const std::string saved = readFile(dir.path() / "out.ksnresult");
  EXPECT_EQ(saved.rfind(testing::kReportDashes, 0), 0u);
  EXPECT_NE(saved.find("FillRect:\n"), std::string::npos);
  EXPECT_EQ(saved.find("Uploading"), std::string::npos);
}

// Ctrl-C during a test ends the program at once, the status line erased.
TEST(ProgramOnATerminal, CtrlCDuringATestErasesTheStatusLine) {
  const testing::Watchdog watchdog(180s, "keelson interrupted during a test");
  TempDirectory dir;
  testing::ProgramOptions options = quickRun(dir, "out.ksnresult");
  options.args = {"-y", "-nu", "-nm", "-nf", "-nb", "-nc", "-s", "out.ksnresult"};
  options.env["KEELSON_SCREENMODE"] = "1920x1080x32";
  ProgramOnTerminal program(options);
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.waitFor("Running Random test")) << program.shown();
  ASSERT_TRUE(program.waitFor("\x1b[K")) << program.shown();
  program.signal(SIGINT);
  EXPECT_EQ(program.finish(), 128 + SIGINT) << program.shown();
  EXPECT_TRUE(program.shown().ends_with("\r\x1b[K")) << program.shown();
  EXPECT_FALSE(fs::exists(dir.path() / "out.ksnresult"));
}

}  // namespace
}  // namespace keelson
