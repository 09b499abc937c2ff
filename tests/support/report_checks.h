// Checks of what the built program prints and saves, for the suites that run it: parts of the
// report in order, the drawing tables of a full run, and the saved result file. Header-only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace keelson::testing {

// The line of dashes that opens and closes the report.
inline const std::string kReportDashes =
    "------------------------------------------------------------\n";

// The banner that opens the report: the program's name, version and date, and the line it
// describes itself with, between those dashes; then an empty line.
inline const std::string kReportBanner = kReportDashes +
                                         "Keelson 2.9 (27.1.2022)\r\n"
                                         "A benchmark tool for graphics cards.\n" +
                                         kReportDashes + "\n";

// Checks that `parts` occur in `text` in this order.
inline void expectInOrder(const std::string& text, const std::vector<std::string>& parts) {
  std::size_t at = 0;
  for (const auto& part : parts) {
    const auto found = text.find(part, at);
    ASSERT_NE(found, std::string::npos) << "missing, or out of order: \"" << part << "\"\nin:\n"
                                        << text;
    at = found + part.size();
  }
}

// What a run of every drawing test at 640 × 480 prints from the first table to the closing
// dashes, as parts for expectInOrder.
inline std::vector<std::string> drawingReportParts() {
  const std::string size16 = "(16, 16)\t";
  const std::string size256 = "(256, 256)\t";
  return {
      "FillRect:\nSize\t\t    Time (s)\t       Ops/s\t    MPixel/s\n",
      size16,
      size256,
      "\n\nBltBitMap:\nSize\t\t    Time (s)\t       Ops/s\t    MPixel/s\n",
      size16,
      size256,
      "\n\nOverlappedBltBitMap:\n",
      size256,
      "\n\nComposite:\n",
      size256,
      "\n\nCompositeSrcMask:\n",
      size256,
      "\n\nRandom:\nTime (s)\t       Ops/s\t    MPixel/s\n",
      "\n\n" + kReportDashes,
  };
}

// The result files the program saved in `dir`.
inline std::vector<std::filesystem::path> resultFiles(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".ksnresult") files.push_back(entry.path());
  }
  return files;
}

// Checks that `out` ends in the line that names `file` as saved, and that the file holds the
// report as printed before that line, and one newline.
inline void expectSavedAsPrinted(const std::string& out, const std::filesystem::path& file) {
  const std::string savedLine = "Saved the results to " + file.filename().string() + "\n";
  ASSERT_GE(out.size(), savedLine.size());
  EXPECT_EQ(out.substr(out.size() - savedLine.size()), savedLine);
  EXPECT_EQ(readFile(file), out.substr(0, out.size() - savedLine.size()) + "\n");
}

}  // namespace keelson::testing
