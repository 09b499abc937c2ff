#include "console/status_line.h"

#include <algorithm>
#include <cstring>

#include "system/process.h"
#include "system/terminal_device.h"

namespace keelson::platform {

namespace {

constexpr std::size_t kTitleBytes = 1023;     // the most a display keeps of a title
constexpr std::size_t kFallbackColumns = 80;  // a terminal that does not say its width

}  // namespace

StatusLine::StatusLine(const Options& options) : fd_(options.fd) {
  if (fd_ < 0) return;
  if (!options.onlyOnOwnTerminal) {
    enabled_ = true;
    return;
  }
  if (!isTerminal(fd_)) return;
  if (sharesTerminalWithStandardOutput(fd_)) return;  // the report is there
  enabled_ = true;
  terminal_ = true;
}

void StatusLine::titleShown(const char* title) {
  if (!enabled_) return;
  // On a terminal the line must not wrap, or erasing it would leave its first part.
  std::size_t limit = kTitleBytes;
  if (terminal_) {
    const auto columns = terminalColumns(fd_);
    limit = std::min<std::size_t>(limit,
                                  columns && *columns > 1 ? *columns - 1u : kFallbackColumns - 1);
  }
  char line[kTitleBytes + 8];
  std::size_t n = 0;
  line[n++] = '\r';
  for (std::size_t i = 0; i < limit && title != nullptr && title[i] != '\0'; ++i) {
    const auto c = static_cast<unsigned char>(title[i]);
    line[n++] = (c < 0x20 || c == 0x7f) ? ' ' : static_cast<char>(c);
  }
  std::memcpy(line + n, "\x1b[K", 3);
  n += 3;
  write(line, n);
  visible_ = true;
}

void StatusLine::titleHidden() {
  if (!enabled_ || !visible_) return;
  write("\r\x1b[K", 4);
  visible_ = false;
}

void StatusLine::write(const char* data, std::size_t size) const {
  writeAllTo(fd_, data, size);  // a status is not worth failing over
}

}  // namespace keelson::platform
