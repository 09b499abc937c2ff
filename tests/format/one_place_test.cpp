// The report's and the result's texts are spelled in format/ alone: a library that writes
// one of them again as a literal of its own would drift from the readers unnoticed. This
// reads every library's sources and looks for literals equal to one of format/'s.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Literals this short are words and labels that other texts share by nature ("Name",
// "OS: "); the texts that matter are longer.
constexpr std::size_t kShortest = 12;

// Folders that hold no library code: the checks, the benchmarks, the scripts and the
// documents spell the texts to check them or to show them.
const std::set<std::string> kNotLibraries = {"format", "tests", "perf", "scripts", "docs", "dist"};

// Literals outside format/ that may equal one of its texts, each with its reason.
struct Exception {
  const char* file;
  const char* literal;
  const char* reason;
};
const std::vector<Exception> kExceptions = {};

struct Literal {
  std::string text;  // as spelled between the quotes, adjacent literals joined
  int line;
};

// The string literals of a C++ source, without those of comments, character literals and
// #include lines. Adjacent literals are one literal, as the compiler joins them.
std::vector<Literal> literalsOf(std::string_view source) {
  std::vector<Literal> found;
  int line = 1;
  std::size_t i = 0;
  bool joinNext = false;  // the last token was a literal: a next one joins it
  bool lineStart = true;  // only white space since the line began
  const auto advance = [&](std::size_t to) {
    for (; i < to && i < source.size(); ++i) {
      if (source[i] == '\n') ++line;
    }
  };
  while (i < source.size()) {
    const char c = source[i];
    const std::string_view rest = source.substr(i);
    if (c == '\n') {
      lineStart = true;
      advance(i + 1);
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (rest.substr(0, 2) == "//") {
      advance(source.find('\n', i) == std::string_view::npos ? source.size()
                                                             : source.find('\n', i));
      continue;
    }
    if (rest.substr(0, 2) == "/*") {
      const std::size_t end = source.find("*/", i + 2);
      advance(end == std::string_view::npos ? source.size() : end + 2);
      continue;
    }
    if (c == '#' && lineStart && rest.substr(0, 8) == "#include") {
      advance(source.find('\n', i) == std::string_view::npos ? source.size()
                                                             : source.find('\n', i));
      continue;
    }
    lineStart = false;
    if (c == 'R' && rest.size() > 1 && rest[1] == '"' &&
        (i == 0 ||
         !(std::isalnum(static_cast<unsigned char>(source[i - 1])) || source[i - 1] == '_'))) {
      const std::size_t open = source.find('(', i + 2);
      const std::string close = ")" + std::string(source.substr(i + 2, open - i - 2)) + "\"";
      const std::size_t end = source.find(close, open);
      const int at = line;
      const std::string text(source.substr(open + 1, end - open - 1));
      advance(end + close.size());
      if (joinNext) {
        found.back().text += text;
      } else {
        found.push_back({text, at});
      }
      joinNext = true;
      continue;
    }
    // A digit separator (10'000) is no character literal.
    const auto hexDigit = [&](std::size_t at) {
      return at < source.size() && std::isxdigit(static_cast<unsigned char>(source[at]));
    };
    if (c == '\'' && i > 0 && hexDigit(i - 1) && hexDigit(i + 1) &&
        (i + 2 >= source.size() || source[i + 2] != '\'')) {
      ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      std::size_t end = i + 1;
      while (end < source.size() && source[end] != c) end += source[end] == '\\' ? 2 : 1;
      const std::string text(source.substr(i + 1, end - i - 1));
      const int at = line;
      advance(end + 1);
      if (c == '\'') {
        joinNext = false;
      } else if (joinNext) {
        found.back().text += text;
      } else {
        found.push_back({text, at});
        joinNext = true;
      }
      continue;
    }
    joinNext = false;
    ++i;
  }
  return found;
}

std::string readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

bool isSource(const fs::path& path) {
  const std::string ending = path.extension().string();
  return ending == ".h" || ending == ".cpp" || path.string().ends_with(".h.in");
}

TEST(FormatStrings, LiteralsAreFoundAsTheCompilerSeesThem) {
  struct Case {
    const char* source;
    std::vector<std::string> literals;
  };
  const Case cases[] = {
      {"f(\"Could not allocate \"\n  \"bitmap.\");", {"Could not allocate bitmap."}},
      {"// \"in a comment\"\n/* \"and here\" */ x = \"kept\";", {"kept"}},
      {"#include \"format/report.h\"\nc = '\"'; s = \"after\";", {"after"}},
      {"a = \"one\"; b = \"two\";", {"one", "two"}},
      {"t{10'000}; s = \"after a separator\";", {"after a separator"}},
      {"s = R\"x(raw \"quoted\")x\";", {"raw \"quoted\""}},
      {"s = \"escaped \\\" quote\";", {"escaped \\\" quote"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> texts;
    for (const Literal& literal : literalsOf(c.source)) texts.push_back(literal.text);
    EXPECT_EQ(texts, c.literals) << c.source;
  }
}

TEST(FormatStrings, OnlyFormatSpellsTheReportsTexts) {
  const fs::path root = KEELSON_SOURCE_ROOT;
  std::set<std::string> texts;
  for (const auto& entry : fs::directory_iterator(root / "format")) {
    if (!isSource(entry.path())) continue;
    for (const Literal& literal : literalsOf(readFile(entry.path()))) {
      if (literal.text.size() >= kShortest) texts.insert(literal.text);
    }
  }
  ASSERT_FALSE(texts.empty()) << "no texts found in " << (root / "format");

  std::vector<std::string> spelled;
  for (const auto& top : fs::directory_iterator(root)) {
    const std::string name = top.path().filename().string();
    if (!top.is_directory() || name.starts_with(".") || name.starts_with("build") ||
        kNotLibraries.contains(name)) {
      continue;
    }
    for (const auto& entry : fs::recursive_directory_iterator(top.path())) {
      if (!entry.is_regular_file() || !isSource(entry.path())) continue;
      const std::string file = fs::relative(entry.path(), root).string();
      for (const Literal& literal : literalsOf(readFile(entry.path()))) {
        if (!texts.contains(literal.text)) continue;
        const bool excepted = std::any_of(
            std::begin(kExceptions), std::end(kExceptions),
            [&](const Exception& e) { return file == e.file && literal.text == e.literal; });
        if (!excepted) {
          spelled.push_back(file + ":" + std::to_string(literal.line) + ": \"" + literal.text +
                            "\"");
        }
      }
    }
  }
  std::string list;
  for (const std::string& place : spelled) list += "  " + place + "\n";
  EXPECT_TRUE(spelled.empty()) << "texts of format/ spelled again (take them from format/):\n"
                               << list;
}

}  // namespace
