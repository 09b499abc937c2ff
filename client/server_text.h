// Text that came from the results server, made fit to be quoted in a message, a diagnostic
// line or the result file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace keelson {

// The most bytes of an answer that a message or diagnostic line quotes.
inline constexpr std::size_t kQuotedAnswerBytes = 4096;

// `text` with every byte that a terminal would act on shown as "\x" and two lower-case hex
// digits: the bytes below 0x20 other than line feed and tab, and 0x7f. A carriage return is
// kept where a line feed follows it (a CRLF line end overwrites nothing); a lone one is
// escaped. Every other byte, UTF-8 included, is kept.
std::string escapeControlCharacters(std::string_view text);

// An answer as a message quotes it: escaped as above and, when it is longer than
// kQuotedAnswerBytes, cut there (never inside a UTF-8 character) and followed by
// "... [answer cut at <kept> of <size> bytes]".
std::string quoteAnswer(std::string_view answer);

}  // namespace keelson
