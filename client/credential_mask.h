// The outgoing request headers as the diagnostics show them: the credentials of every
// "Authorization:" and "Proxy-Authorization:" line are written as eight asterisks.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

namespace keelson {

// libcurl hands over a request's header block in pieces of any size, so a credentials line
// may be cut anywhere, even inside its name or its scheme word, and what did not fit into the
// first send may come as outgoing data rather than header data. The mask keeps its place in
// the block between pieces: the pieces of a block, written one after another, come out
// exactly as the whole block would, and no byte of the credentials is ever written.
//
// On a credentials line the name, the white space after it and the scheme word stay; what
// follows up to the line end becomes " ********", once; the line end (carriage returns and
// the line feed) stays. A line without a scheme word gets the asterisks after the name.
class CredentialMask {
 public:
  // A new block: at a new request, or after the last block's empty line.
  void reset();
  // Outgoing header data: the next piece of the header block (of a new block when the last
  // one has ended with its empty line).
  void writeHeaders(std::ostream& out, std::string_view piece);
  // Outgoing data: until the request's header block has ended, the piece belongs to it and is
  // masked up to the block's end; the body after that is written as it is.
  void writeData(std::ostream& out, std::string_view piece);

 private:
  enum class State {
    Name,         // at or within the first bytes of a line, which may name a credentials header
    OtherLine,    // the rest of a line that is not a credentials line
    AfterName,    // the white space after the credentials header's name
    Scheme,       // the scheme word ("Basic")
    Credentials,  // everything up to the line feed: never written
  };

  // Writes the piece masked up to the end of the block; returns the bytes it took.
  std::size_t writeBlock(std::ostream& out, std::string_view piece);

  bool blockEnded_ = false;
  State state_ = State::Name;
  std::string_view name_;        // the credentials header being matched; empty: none
  std::size_t matched_ = 0;      // bytes of `name_` matched at the start of the line
  bool lineBlank_ = true;        // nothing but carriage returns on the line so far
  std::size_t heldReturns_ = 0;  // carriage returns within the credentials, not yet written
};

// One line of libcurl's informational text with the credentials masked: wherever
// "authorization:" occurs (in any case, "Proxy-Authorization:" too), the white space and the
// scheme word after it stay and the rest up to a closing "]", a line end or the end of the
// text becomes " ********". libcurl shows the request headers of HTTP/2 that way, as
// "[authorization: Basic ...]".
std::string maskCredentialsInText(std::string_view text);

}  // namespace keelson
