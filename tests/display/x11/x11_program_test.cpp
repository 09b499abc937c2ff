// The built program on Xvfb: unattended runs with shared memory and without, at 32 and 16
// bits; the choice of the display; a missing server; the mode chooser; and a server killed
// in the middle of a run.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/exit_codes.h"
#include "tests/display/x11/x11_support.h"
#include "tests/support/binary.h"
#include "tests/support/report_checks.h"
#include "tests/support/text.h"

namespace keelson {
namespace {

using namespace testing;  // running the program and reading what it wrote
// The report gives this text once in each of its two copy blocks, so expectFullX11Run lists it
// twice among the ordered parts and also counts it.
const std::string kLockFailed =
    "Could not lock the screen bitmap, so the copy tests of this block were not run.\n";

// Every group of a full run, in order, as on the memory display; the copy tests say that the
// screen cannot be locked.
void expectFullX11Run(const std::string& out, const std::string& display, const char* transfer,
                      int bits) {
  // The board name is taken from the report itself because it carries the server's release, which
  // differs between machines. The check below pins only its fixed start: rfind with position 0
  // matches nowhere but at the beginning.
  const std::string board = lineAfter(out, "Board name: ");
  ASSERT_EQ(board.rfind("The X.Org Foundation ", 0), 0u) << out;
  // Parts such as "Transfer size: " and " seconds). \n\n" stop short of the measured figures,
  // which change from run to run.
  std::vector<std::string> parts = {
      kReportDashes + "Keelson 2.9 (27.1.2022)\r\n",
      "System Information:\n",
      "Opening screen: X11 " + display + ", " + board + ", " + transfer + "\n\n",
      "Board name: " + board + "\n",
      "Product ID: 0x0 Vendor ID: 0x0 SubProduct ID: 0x0 SubVendor ID: 0x0\n",
      "Board driver: Xvfb (",
      "Chip driver: Unknown (0, 0)\n",
      "VRAM: Unknown\n",
      "Display mode: 640x480 (" + std::to_string(bits) + " bpp)\n",
      "Copy from RAM to VRAM:\n",
      "Transfer size: ",
      kLockFailed,
      "WritePixelArray: ",
      " seconds). \n\n",
      "Copy from VRAM to RAM:\n",
      kLockFailed,
      "ReadPixelArray: ",
      " seconds). \n\n",
  };
  const std::vector<std::string> drawing = testing::drawingReportParts();
  parts.insert(parts.end(), drawing.begin(), drawing.end());
  expectInOrder(out, parts);
  EXPECT_EQ(occurrences(out, kLockFailed), 2u);  // once for each block of copy tests
  // A search for parts in order cannot show that a text is absent, so the unwanted ones are looked
  // for separately.
  EXPECT_EQ(out.find("Could not allocate bitmap."), std::string::npos);
  EXPECT_EQ(out.find("Compositing is not supported"), std::string::npos);
  EXPECT_EQ(out.find("copyToVRAM: "), std::string::npos);
  // The board driver is the server, versioned by its release's major and minor number:
  // "21.1.7" gives "Xvfb (21, 1)".
  const std::string release = board.substr(std::string("The X.Org Foundation ").size());
  const auto dot = release.find('.');
  ASSERT_NE(dot, std::string::npos) << release;
  // For "21.1.7" the first dot is at 2, which gives "21"; the next is at 4, so the second piece
  // has 4 - 2 - 1 = 1 character, "1". With a single dot the inner find gives npos, the count
  // becomes huge, and substr stops at the end of the string.
  const std::string version =
      release.substr(0, dot) + ", " + release.substr(dot + 1, release.find('.', dot + 1) - dot - 1);
  EXPECT_EQ(lineAfter(out, "Board driver: "), "Xvfb (" + version + ")");
}

// The ASSERT macros return from the function they stand in, so a failure here ends this helper and
// not the test that called it. Both callers make it their last statement.
void runUnattendedAndSave(const std::string& display, const char* transfer) {
  TempDirectory dir;
  ProgramOptions options;
  options.args = {"-y", "-nu", "-sd"};
  options.env = {
      {"KEELSON_DISPLAY", "x11"}, {"DISPLAY", display}, {"KEELSON_SCREENMODE", "640x480x32"}};
  // The run gets a fresh directory of its own, so the search for result files below can insist on
  // exactly one.
  options.workDir = dir.path();
  const auto run = runProgram(options);
  ASSERT_EQ(run.exitCode, kExitOk) << run.out << run.err;
  expectFullX11Run(run.out, display, transfer, 32);
  EXPECT_NE(run.out.find("Saved the results to "), std::string::npos);

  // The file bears the server's name and holds the report as printed.
  const auto files = resultFiles(dir.path());
  // This has to stop the helper, since files[0] is read next and an empty vector has no such
  // element.
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  std::string board = lineAfter(run.out, "Board name: ");
  // With a board name of "The X.Org Foundation 21.1.7" the file name must begin
  // "The_X.Org_Foundation_21.1.7__640x480x32__".
  std::replace(board.begin(), board.end(), ' ', '_');
  EXPECT_EQ(name.rfind(board + "__640x480x32__", 0), 0u) << name;
  testing::expectSavedAsPrinted(run.out, files[0]);
}

TEST(X11Program, UnattendedRunThroughSharedMemorySavesTheReport) {
  // The macro declares `display` and may return from the test by failing or skipping it, so it
  // stands directly in the test body, before anything uses the name.
  KEELSON_SHARED_SERVER(display, "x11_24");
  runUnattendedAndSave(display, "shared-memory pixel arrays");
}

// Only the server and the expected transfer text differ from the test above; the rest of the
// report must have the same form.
TEST(X11Program, UnattendedRunWithoutSharedMemorySavesTheReport) {
  KEELSON_SHARED_SERVER(display, "x11_noshm");
  runUnattendedAndSave(display, "pixel arrays over the connection");
}

TEST(X11Program, UnattendedRunAtSixteenBits) {
  KEELSON_SHARED_SERVER(display, "x11_16");
  ProgramOptions options;
  options.args = {"-y", "-nu", "-ns"};
  options.env = {
      {"KEELSON_DISPLAY", "x11"}, {"DISPLAY", display}, {"KEELSON_SCREENMODE", "640x480x16"}};
  const auto run = runProgram(options);
  ASSERT_EQ(run.exitCode, kExitOk) << run.out << run.err;
  expectFullX11Run(run.out, display, "shared-memory pixel arrays", 16);
}

// With no backend named, X11 is taken only if DISPLAY leads to a server; an unset or unanswered
// DISPLAY gives the memory display. A named backend decides by itself, so "memory" wins even where
// a server answers.
TEST(X11Program, TheDisplayIsX11WhereDisplayAnswersUnlessAskedOtherwise) {
  KEELSON_SHARED_SERVER(display, "x11_24");
  const std::string unused = testing::unusedDisplayName();
  // The display pointers borrow from `display` and `unused`, which both outlive the loop.
  const struct {
    const char* backend;  // KEELSON_DISPLAY; null: unset
    const char* display;  // DISPLAY; null: unset
    std::string opening;
  } cases[] = {
      {nullptr, display.c_str(), "Opening screen: X11 " + display + ", "},
      {"x11", display.c_str(), "Opening screen: X11 " + display + ", "},
      {"memory", display.c_str(), "Opening screen: Memory display\n"},
      {nullptr, nullptr, "Opening screen: Memory display\n"},
      {nullptr, unused.c_str(), "Opening screen: Memory display\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.backend ? c.backend : "(unset)") + " on " +
                 (c.display ? c.display : "(unset)"));
    ProgramOptions options;
    options.args = {"-y", "-nu", "-ns", "-nm", "-nf", "-nb", "-nc", "-nr"};
    options.env = {{"KEELSON_SCREENMODE", "640x480x32"}};
    // A null adds no entry to the environment, which is how a case asks for an unset variable.
    if (c.backend != nullptr) options.env["KEELSON_DISPLAY"] = c.backend;
    if (c.display != nullptr) options.env["DISPLAY"] = c.display;
    const auto run = runProgram(options);
    EXPECT_EQ(run.exitCode, kExitOk) << run.out << run.err;
    EXPECT_NE(run.out.find(c.opening), std::string::npos) << run.out;
  }
}

// Here X11 is asked for by name, so the same dead display that falls back to memory in the test
// above must end the program.
TEST(X11Program, X11WithoutAServerIsTheFailureOfTheDisplayFacility) {
  const std::string unused = testing::unusedDisplayName();
  ProgramOptions options;
  options.args = {"-y", "-nu", "-ns"};
  options.env = {{"KEELSON_DISPLAY", "x11"}, {"DISPLAY", unused}};
  const auto run = runProgram(options);
  EXPECT_EQ(run.exitCode, kExitFatal);
  const std::string tail = "Cannot connect to the X server at \"" + unused +
                           "\".\nCould not open the x11 display (XCB).\nCould not open the "
                           "required libraries. Exiting.\n";
  // The sizes are unsigned: with output shorter than the tail the subtraction below would wrap,
  // and substr would throw instead of reporting a failed check.
  ASSERT_GE(run.out.size(), tail.size()) << run.out;
  EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
}

// One set of options serves three runs: the chooser answered from the input, the same unattended,
// and a mode the server lacks. The chooser's list is read from standard error, the report from
// standard output.
TEST(X11Program, TheChooserListsTheServersModes) {
  KEELSON_SHARED_SERVER(display, "x11_24");
  ProgramOptions options;
  options.args = {"-nu", "-ns", "-nm", "-nf", "-nb", "-nc", "-nr"};
  options.env = {{"KEELSON_DISPLAY", "x11"}, {"DISPLAY", display}};
  options.input = "Continue\n\n";  // the default: the root window's size at its depth
  const auto run = runProgram(options);
  ASSERT_EQ(run.exitCode, kExitOk) << run.out << run.err;
  EXPECT_NE(run.out.find("Display mode: 1280x1024 (32 bpp)\n"), std::string::npos) << run.out;
  for (const char* size : {"640 x 480", "800 x 600", "1024 x 768", "1280 x 720", "1280 x 1024"}) {
    EXPECT_NE(run.err.find(std::string(size) + ", 32 bits (X11 " + display + ", "),
              std::string::npos)
        << size << "\n"
        << run.err;
  }
  EXPECT_EQ(run.err.find("1600 x 1200"), std::string::npos);  // larger than the root window
  EXPECT_EQ(run.err.find(", 16 bits"), std::string::npos);    // no depth-16 visual here

  // Unattended, the default is taken without the chooser, and said.
  ProgramOptions unattended = options;
  // The changes go to a copy, so the last run still starts from the original options. With the
  // input emptied, a chooser that did appear would find no answer.
  unattended.args.insert(unattended.args.begin(), "-y");
  unattended.input.clear();
  const auto defaulted = runProgram(unattended);
  ASSERT_EQ(defaulted.exitCode, kExitOk) << defaulted.out << defaulted.err;
  EXPECT_NE(defaulted.out.find("KEELSON_SCREENMODE is not set: using the display's default mode, "
                               "1280x1024x32.\n"),
            std::string::npos)
      << defaulted.out;
  EXPECT_EQ(defaulted.err.find("Choose a screenmode"), std::string::npos);

  // A mode the server does not offer is named with the ones it does.
  options.env["KEELSON_SCREENMODE"] = "640x480x16";
  const auto unknown = runProgram(options);
  EXPECT_EQ(unknown.exitCode, kExitFatal);
  EXPECT_NE(unknown.out.find("ERROR: Unknown screen mode \"640x480x16\" in KEELSON_SCREENMODE. "
                             "Available modes: 640x480x32, 800x600x32"),
            std::string::npos)
      << unknown.out;
}

// --- a server that goes away during the run ---------------------------------------------------

// The program running with its standard output in a pipe, read as it comes.
class RunningProgram {
 public:
  // Any failure leaves pid_ at -1, so a test must ask started() before it reads. The child gets
  // the pipe as its standard output and /dev/null for input and errors.
  RunningProgram(const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env) {
    // The strings stay in named locals because the pointer arrays made from them are used until
    // posix_spawn returns.
    std::vector<std::string> envStrings = testing::programEnvironment(env);
    const std::vector<char*> envp = testing::pointerArray(envStrings);
    std::vector<std::string> argStrings{testing::binaryPath()};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    const std::vector<char*> argv = testing::pointerArray(argStrings);

    int fds[2];
    // Close-on-exec keeps the child from inheriting the pipe's own two descriptors. The copy that
    // dup2 makes as descriptor 1 does not carry the flag and stays open.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    scratch_ = std::make_unique<TempDirectory>();
    posix_spawn_file_actions_addchdir_np(&actions, scratch_->path().c_str());
    if (posix_spawn(&pid_, argStrings[0].c_str(), &actions, nullptr, argv.data(), envp.data()) !=
        0) {
      // After a failed spawn the value of pid_ is unspecified, and the destructor would signal
      // whatever it held.
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write end, or the pipe would never report its end and exitCode
    // would read until the limit.
    close(fds[1]);
    out_ = fds[0];
  }

  // A test that leaves early still leaves no process behind: the child is killed, then reaped.
  // After a successful exitCode pid_ is -1, so a reused process id is not signalled.
  ~RunningProgram() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }

  // Reads until `text` has been printed or the output ends; false after `limit`.
  bool readUntil(const std::string& text, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The search covers all output so far, so a text split between two reads is found, and one
    // that was read earlier returns at once. Output that ends without the text gives false too.
    while (output_.find(text) == std::string::npos) {
      if (!readSome(deadline)) return false;
    }
    return true;
  }

  // Reads to the end and waits for the exit; -1 when it takes longer than `limit`.
  int exitCode(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The pipe is emptied before the wait, since a program blocked on a full pipe could not exit.
    while (readSome(deadline)) {
    }
    int status = 0;
    // Zero means the child still runs. Reading and waiting share one deadline, and on -1 pid_ is
    // kept so that the destructor can kill the child.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
    // Death by a signal is reported as a shell does it: SIGABRT, 6, gives 134.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  bool started() const { return pid_ > 0; }
  const std::string& output() const { return output_; }

 private:
  // Makes one wait and one read. Timeout, end of output and errors all give false, which ends the
  // callers' loops.
  bool readSome(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd fd{out_, POLLIN, 0};
    // The time left is tested first because a negative timeout would make poll wait without limit.
    if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[4096];
    const ssize_t n = read(out_, chunk, sizeof chunk);
    if (n <= 0) return false;
    output_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
  std::unique_ptr<TempDirectory> scratch_;
};

TEST(X11Program, AServerKilledDuringTheRunEndsItWithTheLostConnection) {
  // The test kills its server, so it needs one of its own; the shared ones serve other tests.
  KEELSON_OWN_SERVER(server);
  RunningProgram program({"-y", "-nu", "-ns"}, {{"KEELSON_DISPLAY", "x11"},
                                                {"DISPLAY", server.display()},
                                                {"KEELSON_SCREENMODE", "640x480x32"}});
  ASSERT_TRUE(program.started());
  // The drawing tests have begun.
  ASSERT_TRUE(program.readUntil("FillRect:\n", std::chrono::seconds(120))) << program.output();
  server.signal(SIGKILL);
  // A bound on the wait, not a measurement: a hang fails here instead of holding the suite.
  const int code = program.exitCode(std::chrono::seconds(60));
  ASSERT_NE(code, -1) << "the program did not end after its X server died:\n" << program.output();
  EXPECT_EQ(code, kExitFatal) << program.output();
  const std::string tail = "ERROR: Lost the connection to the X server.\n";
  ASSERT_GE(program.output().size(), tail.size());
  EXPECT_EQ(program.output().substr(program.output().size() - tail.size()), tail)
      << program.output();
}

}  // namespace
}  // namespace keelson
