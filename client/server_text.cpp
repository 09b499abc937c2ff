#include "client/server_text.h"

#include "text/text.h"

namespace keelson {

std::string escapeControlCharacters(std::string_view text) {
  return text::escapeForTerminal(text);
}

std::string quoteAnswer(std::string_view answer) {
  if (answer.size() <= kQuotedAnswerBytes) return escapeControlCharacters(answer);
  // Back to the first byte of the character that the limit falls into.
  std::size_t kept = kQuotedAnswerBytes;
  for (int back = 0;
       back < 3 && kept > 0 && (static_cast<unsigned char>(answer[kept]) & 0xc0) == 0x80; ++back) {
    --kept;
  }
  return escapeControlCharacters(answer.substr(0, kept)) + "... [answer cut at " +
         std::to_string(kept) + " of " + std::to_string(answer.size()) + " bytes]";
}

}  // namespace keelson
