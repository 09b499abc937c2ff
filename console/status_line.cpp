#include "console/status_line.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "console/interrupt.h"
#include "system/process.h"
#include "system/terminal_device.h"

namespace keelson::platform {

namespace {

constexpr std::size_t kTitleBytes = 1023;     // the most a display keeps of a title
constexpr std::size_t kFallbackColumns = 80;  // a terminal that does not say its width

void appendPrintable(std::string& line, const char* text, std::size_t limit) {
  for (std::size_t i = 0; i < limit && text != nullptr && text[i] != '\0'; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    line += (c < 0x20 || c == 0x7f) ? ' ' : static_cast<char>(c);
  }
}

}  // namespace

StatusLine::StatusLine(const Options& options) : fd_(options.fd) {
  if (fd_ < 0) return;
  if (!options.onlyOnTerminal) {
    enabled_ = true;
    return;
  }
  if (!isTerminal(fd_)) return;
  enabled_ = true;
  terminal_ = true;
}

StatusLine::~StatusLine() {
  erase();
}

void StatusLine::disable() {
  erase();
  enabled_ = false;
}

void StatusLine::titleShown(const char* title) {
  if (!enabled_) return;
  // What standard output holds back goes first, so that it never lands on this line.
  std::fflush(stdout);
  // On a terminal the line must not wrap, or erasing it would leave its first part.
  std::size_t limit = kTitleBytes;
  if (terminal_) {
    const auto columns = terminalColumns(fd_);
    limit = std::min<std::size_t>(limit,
                                  columns && *columns > 1 ? *columns - 1u : kFallbackColumns - 1);
  }
  std::string suffix;
  if (suffix_) appendPrintable(suffix, suffix_(title).c_str(), kTitleBytes);
  if (suffix.size() > limit) suffix.clear();
  std::string line = "\r";
  appendPrintable(line, title, limit - suffix.size());
  line += suffix;
  line += "\x1b[K";
  write(line.data(), line.size());
  visible_ = true;
  if (terminal_) noteStatusLineShown(fd_);
}

void StatusLine::titleHidden() {
  erase();
}

void StatusLine::erase() {
  if (!enabled_ || !visible_) return;
  write("\r\x1b[K", 4);
  visible_ = false;
  noteStatusLineShown(-1);
}

void StatusLine::write(const char* data, std::size_t size) const {
  writeAllTo(fd_, data, size);  // a status is not worth failing over
}

StatusLineGuard::int_type StatusLineGuard::overflow(int_type c) {
  line_.erase();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  return inner_->sputc(traits_type::to_char_type(c));
}

std::streamsize StatusLineGuard::xsputn(const char* data, std::streamsize count) {
  if (count > 0) line_.erase();
  return inner_->sputn(data, count);
}

int StatusLineGuard::sync() {
  return inner_->pubsync();
}

}  // namespace keelson::platform
