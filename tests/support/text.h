// Small helpers for looking into text a test captured: its lines, and how often a part occurs
// in it. Header-only and free of other dependencies.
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

}  // namespace keelson::testing
