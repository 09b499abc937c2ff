// The program's text rules, one place for each: escaping for XML and HTML, showing control
// bytes, ASCII case folding and trimming. Where two callers show the same thing differently,
// the difference is a named variant here, kept because a message, a page or a request the
// program has always sent is made of it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace keelson::text {

// --- Case and white space -------------------------------------------------------------------

// The text with A-Z made a-z and every other byte kept: the names the program compares
// without regard to case (settings, URL schemes, answers) are ASCII.
std::string lowerCase(std::string_view text);
char lowerAscii(char c);
// Whether the two texts are equal when A-Z and a-z count as one.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// Whether `c` is white space: space, tab, line feed, carriage return, vertical tab, form feed.
bool isSpace(char c);
// The text without the white space at either end.
std::string_view trim(std::string_view text);
// The text without the spaces and tabs at either end: HTTP's optional white space.
std::string_view trimBlanks(std::string_view text);

// --- XML and HTML ---------------------------------------------------------------------------

// Which characters escapeXml replaces besides & < > and ".
struct XmlRule {
  bool apostrophe = false;        // ' as &#39; (text that may stand in a single-quoted value)
  bool controlsReplaced = false;  // a control byte other than tab and line feed as U+FFFD
};
// The records the program uploads: & < > " only, every other byte as it is.
inline constexpr XmlRule kRecordXml{};
// Pages and charts: the apostrophe too, and control bytes, which XML does not allow, replaced.
inline constexpr XmlRule kPageXml{true, true};

std::string escapeXml(std::string_view text, XmlRule rule = kRecordXml);

// --- Percent-encoding ------------------------------------------------------------------------

// The text as a URL query name or value: the unreserved characters A-Z a-z 0-9 - _ . ~ stay,
// every other byte becomes "%XX" with upper-case hexadecimal digits (a space too, never "+").
std::string percentEncode(std::string_view text);

// --- Showing bytes --------------------------------------------------------------------------

// Every byte that is shown rather than kept is written "\x" and two lower-case hex digits.
void appendHexEscape(std::string& out, unsigned char byte);

// The length of the well-formed UTF-8 sequence of two to four bytes at text[i] (structure
// only: lead byte C2-F4 and continuation bytes), or 0.
std::size_t utf8SequenceAt(std::string_view text, std::size_t i);

// Text quoted to a terminal (the server's messages): the bytes a terminal would act on are
// shown, the bytes below 0x20 other than line feed and tab, and 0x7f; a carriage return is
// kept where a line feed follows it. Every other byte, UTF-8 included, is kept.
std::string escapeForTerminal(std::string_view text);

// Text in a log line: every byte outside printable ASCII, the space and the backslash too, is
// shown, so a line holds one field per space and nothing but ASCII.
std::string escapeForLog(std::string_view text);

// A line quoted between double quotes in a message: tab and carriage return as \t and \r, the
// backslash and the double quote escaped with a backslash, printable ASCII and well-formed
// UTF-8 kept, every other byte shown. After `maxLength` characters the rest is "...".
std::string escapeQuotedLine(std::string_view line, std::size_t maxLength);

}  // namespace keelson::text
