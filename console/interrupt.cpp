#include "console/interrupt.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "system/terminal_device.h"

namespace keelson::platform {

namespace {

// Written by the program, read by the handler: the notice is copied while its length is 0,
// so the handler sees either no notice or a whole one.
char gNotice[kInterruptNoticeBytes + 1];
std::atomic<std::size_t> gNoticeLength{0};
std::atomic<int> gStatusLineFd{-1};
std::atomic<bool> gInstalled{false};

static_assert(std::atomic<std::size_t>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

void onInterrupt(int signal) {
  const int statusFd = gStatusLineFd.load();
  if (statusFd >= 0) writeAllTo(statusFd, "\r\x1b[K", 4);
  const std::size_t length = gNoticeLength.load();
  if (length > 0) {
    writeAllTo(1, "\n", 1);
    writeAllTo(1, gNotice, length);
  }
  // The handler was reset to the default on entry (SA_RESETHAND) and the signal is not
  // blocked (SA_NODEFER): raising it again ends the program as the signal would have.
  raise(signal);
}

}  // namespace

void installInterruptHandlers() {
  if (gInstalled.exchange(true)) return;
  struct sigaction action = {};
  action.sa_handler = &onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
  for (const int signal : {SIGINT, SIGTERM}) {
    struct sigaction previous = {};
    // A signal that was ignored when the program started (nohup, a background job) stays so.
    if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
}

void setInterruptNotice(std::string_view notice) {
  gNoticeLength.store(0);
  std::size_t length = std::min(notice.size(), kInterruptNoticeBytes);
  std::memcpy(gNotice, notice.data(), length);
  if (length > 0) gNotice[length++] = '\n';
  gNoticeLength.store(length);
}

void noteStatusLineShown(int fd) {
  gStatusLineFd.store(fd);
}

}  // namespace keelson::platform
