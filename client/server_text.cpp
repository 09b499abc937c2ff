#include "client/server_text.h"

namespace keelson {

namespace {

bool isEscaped(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c == '\r') return i + 1 >= text.size() || text[i + 1] != '\n';
  return (c < 0x20 && c != '\n' && c != '\t') || c == 0x7f;
}

}  // namespace

std::string escapeControlCharacters(std::string_view text) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!isEscaped(text, i)) {
      out += text[i];
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xf];
  }
  return out;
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
