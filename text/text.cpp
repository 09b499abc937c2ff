/*
 * Works on text byte by byte, with no locale and no state kept between calls. The escaping
 * functions build a new string, while the two trims only narrow the view they are given, so their
 * result lives no longer than the caller's characters. The terminal, log and quoted-line forms
 * share appendHexEscape for bytes that must be shown, and the quoted line also asks utf8SequenceAt
 * which non-ASCII bytes may stay.
 */
#include "text/text.h"

namespace keelson::text {

char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // Folding never changes the length, so unequal sizes cannot match; this also keeps b[i] in range
  // below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Emptiness is tested first because front() and back() are undefined on an empty view. Text that
// is all white space is used up by the first loop.
std::string_view trim(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view trimBlanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string escapeXml(std::string_view text, XmlRule rule) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += rule.apostrophe ? "&#39;" : "'";
        break;
      default:
        // Without the cast, a signed char would make UTF-8 bytes negative and so below 0x20. A
        // carriage return counts as a control here.
        if (rule.controlsReplaced && static_cast<unsigned char>(c) < 0x20 && c != '\n' &&
            c != '\t') {
          out += "\xef\xbf\xbd";
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string percentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' || byte == '.' || byte == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

void appendHexEscape(std::string& out, unsigned char byte) {
  constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

// `i` must be below text.size(), since the lead byte is read before any check.
std::size_t utf8SequenceAt(std::string_view text, std::size_t i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  std::size_t n = 0;
  // C0 and C1 could only start overlong forms of ASCII, and F5 upwards lies past U+10FFFF.
  if (byte >= 0xC2 && byte <= 0xDF) {
    n = 2;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    n = 3;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    n = 4;
  } else {
    return 0;
  }
  // Keeps the loop inside the text: E2 82 at the end wants three bytes, has two, and gives 0.
  if (i + n > text.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
  }
  return n;
}

std::string escapeForTerminal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // In "\r\r\n" the first return is shown and the second kept.
    const bool shown = c == '\r' ? i + 1 >= text.size() || text[i + 1] != '\n'
                                 : (c < 0x20 && c != '\n' && c != '\t') || c == 0x7f;
    if (shown) {
      appendHexEscape(out, c);
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string escapeForLog(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Showing the backslash as \x5c keeps a literal "\x" in the input distinct from an escape.
    if (byte >= 0x21 && byte < 0x7F && byte != '\\') {
      out += c;
    } else {
      appendHexEscape(out, byte);
    }
  }
  return out;
}

std::string escapeQuotedLine(std::string_view line, std::size_t maxLength) {
  std::string out;
  std::size_t shown = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    // Tested only while input remains, so a line of exactly maxLength characters gets no dots.
    if (shown >= maxLength) {
      out += "...";
      break;
    }
    const auto byte = static_cast<unsigned char>(line[i]);
    if (byte == '\t') {
      out += "\\t";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte == '\\') {
      out += "\\\\";
    } else if (byte == '"') {
      out += "\\\"";
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += static_cast<char>(byte);
    } else if (const std::size_t length = byte >= 0x80 ? utf8SequenceAt(line, i) : 0; length != 0) {
      out.append(line.substr(i, length));
      // The loop's own ++i steps over the last byte of the sequence.
      i += length - 1;
    } else {  // a control character, or a byte that is not UTF-8
      appendHexEscape(out, byte);
    }
    // Counts input characters, so \x1b adds one though it writes four.
    ++shown;
  }
  return out;
}

}  // namespace keelson::text
