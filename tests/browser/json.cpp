/*
 * Parses a JSON text into a tree of Json values by recursive descent, and gives lookups that
 * tolerate absent members. One Reader handles one text: its methods share a single offset that
 * moves forward as they accept input, and parseValue calls itself for nested arrays and objects. A
 * mismatch throws and abandons the whole parse, so callers get no partial tree. Lookups do not
 * throw for a wrong type or an absent entry; they return a shared null value, which lets them be
 * chained.
 */
#include "tests/browser/json.h"

#include <charconv>

namespace keelson::testing {

namespace {

const Json& nullJson() {
  static const Json value;
  return value;
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  Json document() {
    Json value = parseValue(0);
    skipSpace();
    // Without this check "[1] 2" would be accepted as [1].
    if (at_ != text_.size()) fail("text after the value");
    return value;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error("JSON: " + what + " at offset " + std::to_string(at_));
  }
  void skipSpace() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t')) {
      ++at_;
    }
  }
  // Moves on only after a full match, so a failed attempt costs nothing and the caller can try
  // another word. The offset never passes the end of the text, which keeps substr from throwing.
  bool consume(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  Json parseValue(int depth) {
    // Bounds the recursion so that deeply nested input ends in an exception and not in an
    // exhausted stack. The outermost value has depth 0.
    if (depth > 200) fail("nesting too deep");
    skipSpace();
    if (at_ >= text_.size()) fail("end of text");
    Json value;
    const char c = text_[at_];
    if (c == '{') {
      value.type = Json::Type::Object;
      ++at_;
      skipSpace();
      if (consume("}")) return value;
      for (;;) {
        skipSpace();
        // A name is required after each comma, which is what rejects {"a": 1,}.
        if (at_ >= text_.size() || text_[at_] != '"') fail("a member name");
        std::string key = parseString();
        skipSpace();
        if (!consume(":")) fail("':'");
        // When a name occurs twice, the later value replaces the earlier one.
        value.object[key] = parseValue(depth + 1);
        skipSpace();
        if (consume("}")) return value;
        if (!consume(",")) fail("',' or '}'");
      }
    }
    if (c == '[') {
      value.type = Json::Type::Array;
      ++at_;
      skipSpace();
      if (consume("]")) return value;
      for (;;) {
        value.array.push_back(parseValue(depth + 1));
        skipSpace();
        if (consume("]")) return value;
        if (!consume(",")) fail("',' or ']'");
      }
    }
    if (c == '"') {
      value.type = Json::Type::String;
      value.string = parseString();
      return value;
    }
    if (consume("true")) {
      value.type = Json::Type::Bool;
      value.boolean = true;
      return value;
    }
    if (consume("false")) {
      value.type = Json::Type::Bool;
      return value;
    }
    // A new Json already has type Null, so nothing needs setting.
    if (consume("null")) return value;
    std::size_t end = at_;
    while (end < text_.size() &&
           std::string_view("+-0123456789.eE").find(text_[end]) != std::string_view::npos) {
      ++end;
    }
    const auto [ptr, ec] = std::from_chars(text_.data() + at_, text_.data() + end, value.number);
    // The number must fill the whole run of number characters: 2.5e3 is read as 2500, while 1-2
    // stops at the minus and fails. An empty run means that no kind of value starts here.
    if (ec != std::errc() || ptr != text_.data() + end || end == at_) fail("a value");
    value.type = Json::Type::Number;
    at_ = end;
    return value;
  }

  // Writes a code point in one to four bytes, the lead byte carrying the high bits and each later
  // byte six more. For example 0xE9 becomes C3 A9, and 0x1F600 becomes F0 9F 98 80.
  static void appendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  unsigned hex4() {
    if (at_ + 4 > text_.size()) fail("four hexadecimal digits");
    unsigned value = 0;
    const auto [ptr, ec] = std::from_chars(text_.data() + at_, text_.data() + at_ + 4, value, 16);
    // from_chars accepts fewer digits, so the end pointer is compared to insist on exactly four.
    if (ec != std::errc() || ptr != text_.data() + at_ + 4) fail("four hexadecimal digits");
    at_ += 4;
    return value;
  }

  std::string parseString() {
    ++at_;  // the opening quote
    std::string out;
    for (;;) {
      if (at_ >= text_.size()) fail("the end of a string");
      const char c = text_[at_++];
      if (c == '"') return out;
      // The cast matters where char is signed: UTF-8 bytes from 0x80 up would otherwise be
      // negative and be refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) fail("a control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) fail("an escape");
      const char e = text_[at_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          unsigned cp = hex4();
          if (cp >= 0xD800 && cp <= 0xDBFF && consume("\\u")) {
            const unsigned low = hex4();
            // Each half carries ten bits: d83d and de00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          appendUtf8(out, cp);
          break;
        }
        default:
          fail("an escape");
      }
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

const Json& Json::operator[](const std::string& key) const {
  // The shared null value is itself no object, so a chain such as ["missing"]["deeper"] ends here
  // again and stays null.
  if (type != Type::Object) return nullJson();
  const auto it = object.find(key);
  return it == object.end() ? nullJson() : it->second;
}

const Json& Json::operator[](std::size_t index) const {
  if (type != Type::Array || index >= array.size()) return nullJson();
  return array[index];
}

Json parseJson(std::string_view text) {
  // The Reader only views the text, but the returned tree owns its strings, so the text need not
  // outlive this call.
  return Reader(text).document();
}

}  // namespace keelson::testing
