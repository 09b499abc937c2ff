#include "text/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace keelson::text {
namespace {

TEST(TextCase, OnlyAsciiLettersAreFolded) {
  EXPECT_EQ(lowerCase("HTTPS://Host"), "https://host");
  // UTF-8 bytes and the other ASCII characters stay as they are.
  EXPECT_EQ(lowerCase("\xC3\x84X_1@["), "\xC3\x84x_1@[");
  EXPECT_TRUE(equalsIgnoringCase("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(equalsIgnoringCase("Content-Length", "Content-Lengths"));
  EXPECT_FALSE(equalsIgnoringCase("\xC3\x84", "\xC3\xA4"));  // not ASCII: compared as bytes
}

TEST(TextTrim, WhiteSpaceGoesAtBothEndsOnly) {
  EXPECT_EQ(trim(" \t\r\n\v\fa b\f\v\n\r\t "), "a b");
  EXPECT_EQ(trim(" \n "), "");
  EXPECT_EQ(trim("x"), "x");
  EXPECT_EQ(trimBlanks(" \t\r a \n\t "), "\r a \n");
}

TEST(TextXml, EachRuleEscapesItsOwnSet) {
  struct Case {
    std::string text;
    std::string record;  // kRecordXml
    std::string page;    // kPageXml
  };
  const Case cases[] = {
      {"a&b<c>\"d\"", "a&amp;b&lt;c&gt;&quot;d&quot;", "a&amp;b&lt;c&gt;&quot;d&quot;"},
      {"it's", "it's", "it&#39;s"},
      {std::string("a\x01\x1f"
                   "b",
                   4),
       std::string("a\x01\x1f"
                   "b",
                   4),
       "a\xEF\xBF\xBD\xEF\xBF\xBD"
       "b"},
      {"tab\tline\n", "tab\tline\n", "tab\tline\n"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escapeXml(c.text, kRecordXml), c.record) << c.text;
    EXPECT_EQ(escapeXml(c.text, kPageXml), c.page) << c.text;
  }
}

// Every byte value: the 66 unreserved characters stay, all others become %XX (upper case).
TEST(TextPercent, EveryByteValue) {
  const std::string unreserved =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~";
  std::string all, expected;
  int kept = 0;
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    all += c;
    std::string one;
    if (unreserved.find(c) != std::string::npos) {
      one = std::string(1, c);
      ++kept;
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%.2X", b);
      one = buf;
    }
    EXPECT_EQ(percentEncode(std::string(1, c)), one) << "byte " << b;
    expected += one;
  }
  EXPECT_EQ(kept, 66);
  EXPECT_EQ(percentEncode(all), expected);
  EXPECT_EQ(expected.size(), 66u + 3u * 190u);
}

// The three ways of showing bytes side by side: what each keeps is what its readers (a
// terminal, a log line split on spaces, a message quoting a line) need.
TEST(TextBytes, EachRuleShowsItsOwnSet) {
  struct Case {
    std::string text;
    std::string terminal;
    std::string log;
    std::string quoted;
  };
  const Case cases[] = {
      {"a b", "a b", "a\\x20b", "a b"},
      {"x\\y\"z", "x\\y\"z", "x\\x5cy\"z", "x\\\\y\\\"z"},
      {"t\tn\n", "t\tn\n", "t\\x09n\\x0a", "t\\tn\\x0a"},
      {"crlf\r\n", "crlf\r\n", "crlf\\x0d\\x0a", "crlf\\r\\x0a"},
      {"lone\rcr", "lone\\x0dcr", "lone\\x0dcr", "lone\\rcr"},
      {std::string("\x1b[2J\x7f", 5), "\\x1b[2J\\x7f", "\\x1b[2J\\x7f", "\\x1b[2J\\x7f"},
      {std::string("nul\0", 4), "nul\\x00", "nul\\x00", "nul\\x00"},
      {"\xC3\xA9", "\xC3\xA9", "\\xc3\\xa9", "\xC3\xA9"},
      // A byte that is not UTF-8: a terminal gets it as it is, the others see it shown.
      {"\xFF", "\xFF", "\\xff", "\\xff"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escapeForTerminal(c.text), c.terminal) << c.text;
    EXPECT_EQ(escapeForLog(c.text), c.log) << c.text;
    EXPECT_EQ(escapeQuotedLine(c.text, 100), c.quoted) << c.text;
  }
}

TEST(TextBytes, AQuotedLineIsCutAfterItsLengthInCharacters) {
  EXPECT_EQ(escapeQuotedLine("abcdef", 3), "abc...");
  EXPECT_EQ(escapeQuotedLine("abc", 3), "abc");
  // A UTF-8 character and an escaped byte count as one character each.
  EXPECT_EQ(escapeQuotedLine("\xC3\xA9\t\xC3\xA9x", 3), "\xC3\xA9\\t\xC3\xA9...");
}

TEST(TextBytes, Utf8SequencesAreWholeOrNothing) {
  struct Case {
    std::string text;
    std::size_t length;
  };
  const Case cases[] = {
      {"\xC3\xA9", 2},
      {"\xE2\x82\xAC", 3},
      {"\xF0\x9F\x98\x80", 4},
      {"\xC3", 0},
      {"\xE2\x82", 0},
      {"\xC0\x80", 0},
      {"\xF5\x80\x80\x80", 0},
      {"\xC3"
       "a",
       0},
      {"a", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8SequenceAt(c.text, 0), c.length) << c.text;
}

}  // namespace
}  // namespace keelson::text
