// The status line: the title on show as one line ("\r", the title, erase to the end of the
// line), erased again when the title goes; only on a terminal of its own unless told so.
#include "console/status_line.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "display/memory/memory_display.h"

namespace keelson::platform {
namespace {

// Everything written to a non-blocking pipe or terminal so far.
std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

struct Pipe {
  Pipe() { EXPECT_EQ(pipe2(fds, O_NONBLOCK), 0); }
  ~Pipe() {
    close(fds[0]);
    close(fds[1]);
  }
  int fds[2] = {-1, -1};
};

TEST(StatusLine, ShowsTheTitleAndErasesIt) {
  Pipe pipe;
  StatusLine status(StatusLine::Options{pipe.fds[1], false});
  status.titleShown("Opening");
  EXPECT_EQ(drain(pipe.fds[0]), "\rOpening\x1b[K");
  status.titleShown("Test 1\r\n\x7f");  // control characters never reach the terminal
  EXPECT_EQ(drain(pipe.fds[0]), "\rTest 1   \x1b[K");
  status.titleHidden();
  EXPECT_EQ(drain(pipe.fds[0]), "\r\x1b[K");
  status.titleHidden();  // nothing shown: nothing to erase
  EXPECT_EQ(drain(pipe.fds[0]), "");
  std::string longTitle(2000, 'y');
  status.titleShown(longTitle.c_str());
  std::string expected(1, '\r');
  expected.append(longTitle, 0, 1023).append("\x1b[K");
  EXPECT_EQ(drain(pipe.fds[0]), expected);
}

TEST(StatusLine, ShowsTheMemoryDisplaysTitles) {
  Pipe pipe;
  StatusLine status(StatusLine::Options{pipe.fds[1], false});
  auto display = makeMemoryDisplay();
  display->setTitleObserver(&status);
  Screen* screen = display->openScreen(0, 32, 32, 32, "Opening");
  ASSERT_NE(screen, nullptr);
  display->setScreenTitle(screen, "Running");
  display->showTitle(screen, false);
  display->showTitle(screen, true);
  display->closeScreen(screen);
  EXPECT_EQ(drain(pipe.fds[0]), "\rOpening\x1b[K\rRunning\x1b[K\r\x1b[K\rRunning\x1b[K\r\x1b[K");
}

TEST(StatusLine, NothingWhereThereIsNoTerminal) {
  Pipe pipe;
  StatusLine status(StatusLine::Options{pipe.fds[1], true});
  status.titleShown("Test 1");
  status.titleHidden();
  EXPECT_EQ(drain(pipe.fds[0]), "");
  StatusLine nowhere(StatusLine::Options{-1, false});
  nowhere.titleShown("Test 1");  // writes nowhere, and does not fail
  nowhere.titleHidden();
}

TEST(StatusLine, OnATerminalFitsOnOneLine) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) GTEST_SKIP() << "no pseudo-terminals on this machine";
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  ASSERT_EQ(fcntl(master, F_SETFL, O_NONBLOCK), 0);
  for (const unsigned short columns : {20, 0}) {
    winsize size{};
    size.ws_col = columns;  // 0: a terminal that does not say, taken as 80 columns
    size.ws_row = 10;
    ASSERT_EQ(ioctl(slave, TIOCSWINSZ, &size), 0);
    StatusLine status(StatusLine::Options{slave, true});  // not this test's standard output
    const std::string title(100, 'a');
    status.titleShown(("0123456789abcdefghijklmnopqrstuvwxyz" + title).c_str());
    status.titleHidden();
    usleep(10000);
    const std::string shown = columns == 20
                                  ? "0123456789abcdefghi"
                                  : ("0123456789abcdefghijklmnopqrstuvwxyz" + title).substr(0, 79);
    EXPECT_EQ(drain(master), "\r" + shown + "\x1b[K\r\x1b[K") << columns;
  }
  close(slave);
  close(master);
}

}  // namespace
}  // namespace keelson::platform
