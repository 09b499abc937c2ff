// Small helpers for looking into text a test captured: its lines, a line by its start, and how
// often a part occurs in it. Header-only and free of other dependencies.
#pragma once

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

namespace keelson::testing {

// The lines of `text`, without their line feeds.
inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// How often `part` occurs in `text`, overlapping occurrences counted each.
inline std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The rest of the first line after the text's first that starts with `prefix`; empty when
// there is none.
inline std::string lineAfter(const std::string& text, const std::string& prefix) {
  const auto at = text.find("\n" + prefix);
  if (at == std::string::npos) return {};
  const auto start = at + 1 + prefix.size();
  return text.substr(start, text.find('\n', start) - start);
}

}  // namespace keelson::testing
