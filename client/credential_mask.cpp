/*
 * Copies outgoing request headers to a stream with asterisks in place of the credentials.
 * writeHeaders and writeData both feed writeBlock, a state machine that goes byte by byte and
 * keeps its place in the members, so a line may be split between calls at any point. blockEnded_
 * links the two: once it is set, writeData passes bytes through unmasked, and the next header
 * piece starts a new block. maskCredentialsInText shares none of that state and needs its whole
 * text in one call.
 */
#include "client/credential_mask.h"

#include "text/text.h"

namespace keelson {

namespace {

constexpr std::string_view kAuthorization = "Authorization:";
constexpr std::string_view kProxyAuthorization = "Proxy-Authorization:";
constexpr std::string_view kMask = " ********";

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

bool isLineEnd(char c) {
  return c == '\r' || c == '\n';
}

}  // namespace

void CredentialMask::reset() {
  blockEnded_ = false;
  state_ = State::Name;
  name_ = std::string_view();
  matched_ = 0;
  lineBlank_ = true;
  heldReturns_ = 0;
}

void CredentialMask::writeHeaders(std::ostream& out, std::string_view piece) {
  while (!piece.empty()) {
    // The reset waits for the next header piece: blockEnded_ has to stay true until then, or
    // writeData would take the request's body for more headers.
    if (blockEnded_) reset();
    piece.remove_prefix(writeBlock(out, piece));
  }
}

void CredentialMask::writeData(std::ostream& out, std::string_view piece) {
  if (!blockEnded_) piece.remove_prefix(writeBlock(out, piece));
  out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
}

std::size_t CredentialMask::writeBlock(std::ostream& out, std::string_view piece) {
  // Bytes written unchanged go out in runs: [runStart, i).
  std::size_t runStart = 0;
  auto flush = [&](std::size_t end) {
    if (end > runStart) {
      out.write(piece.data() + runStart, static_cast<std::streamsize>(end - runStart));
    }
    runStart = end;
  };
  auto lineEnded = [&] {
    state_ = State::Name;
    matched_ = 0;
    const bool blockEnded = lineBlank_;
    lineBlank_ = true;
    return blockEnded;
  };
  // A byte of a credentials line after the scheme word: only the line end is written.
  auto credentialsByte = [&](std::size_t i) {
    const char c = piece[i];
    if (c == '\n') {
      // The line feed shows that the carriage returns held back belong to the line end, so they
      // are written now, ahead of it.
      for (; heldReturns_ > 0; --heldReturns_) out.put('\r');
      runStart = i;  // the line feed opens the next run
      lineEnded();
      return;
    }
    if (c == '\r') {
      ++heldReturns_;
    } else {
      heldReturns_ = 0;  // those carriage returns were part of the credentials
    }
    runStart = i + 1;
  };
  auto startCredentials = [&](std::size_t i) {
    flush(i);
    out.write(kMask.data(), static_cast<std::streamsize>(kMask.size()));
    state_ = State::Credentials;
    heldReturns_ = 0;
  };

  for (std::size_t i = 0; i < piece.size(); ++i) {
    const char c = piece[i];
    if (!isLineEnd(c)) lineBlank_ = false;
    switch (state_) {
      case State::Name:
        if (matched_ == 0) {
          const char first = text::lowerAscii(c);
          // The two names start with different letters, so the first byte settles which one can
          // match; with any other byte name_ is empty and the line becomes an OtherLine.
          name_ = first == text::lowerAscii(kAuthorization[0])        ? kAuthorization
                  : first == text::lowerAscii(kProxyAuthorization[0]) ? kProxyAuthorization
                                                                      : std::string_view();
        }
        if (!name_.empty() && text::lowerAscii(c) == text::lowerAscii(name_[matched_])) {
          if (++matched_ == name_.size()) state_ = State::AfterName;
          break;
        }
        state_ = State::OtherLine;
        // The byte that broke the match may itself be the line feed, as on an empty line, so it
        // still has to pass the check for a line end.
        [[fallthrough]];
      case State::OtherLine:
        if (c == '\n' && lineEnded()) {
          // The empty line: the block is complete.
          flush(i + 1);
          blockEnded_ = true;
          return i + 1;
        }
        break;
      case State::AfterName:
      case State::Scheme:
        if (isLineEnd(c)) {
          // No credentials after all: the asterisks stand for nothing, the line end stays.
          startCredentials(i);
          credentialsByte(i);
        } else if (isBlank(c)) {
          if (state_ == State::Scheme) {
            startCredentials(i);
            runStart = i + 1;  // this blank is the one before the asterisks
          }
        } else {
          state_ = State::Scheme;
        }
        break;
      case State::Credentials:
        credentialsByte(i);
        break;
    }
  }
  // runStart is local to this call, so pending bytes have to go out now, even a half-matched name;
  // matched_ carries the match on into the next piece.
  if (state_ != State::Credentials) flush(piece.size());
  return piece.size();
}

std::string maskCredentialsInText(std::string_view text) {
  constexpr std::string_view kName = "authorization:";
  std::string out;
  std::size_t from = 0;
  for (;;) {
    std::size_t at = std::string_view::npos;
    // The search also finds the end of "Proxy-Authorization:", whose first part is then copied as
    // ordinary text.
    for (std::size_t i = from; i + kName.size() <= text.size(); ++i) {
      std::size_t k = 0;
      while (k < kName.size() && text::lowerAscii(text[i + k]) == kName[k]) ++k;
      if (k == kName.size()) {
        at = i;
        break;
      }
    }
    if (at == std::string_view::npos) break;
    std::size_t pos = at + kName.size();
    while (pos < text.size() && isBlank(text[pos])) ++pos;
    while (pos < text.size() && !isBlank(text[pos]) && !isLineEnd(text[pos]) && text[pos] != ']') {
      ++pos;
    }
    // "[authorization: Basic abc]" is copied up to and including "Basic", gets the mask, and the
    // search goes on at "]", so a second match in the same text is masked too.
    out.append(text.substr(from, pos - from));
    out.append(kMask);
    while (pos < text.size() && !isLineEnd(text[pos]) && text[pos] != ']') ++pos;
    from = pos;
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace keelson
