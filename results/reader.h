// Reading a result file: the report exactly as the program printed and saved it, including
// partial sets and the lines of an upload, with Windows line ends tolerated. Every line has
// to be one the program writes, in the order it writes them; the first that is not is
// reported with its line number.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "results/result.h"

namespace keelson::results {

// "FILE:LINE: not a Keelson result: "<line>" (expected ...)", or for a file that cannot be
// read "FILE: cannot read the file: <reason>" (line 0).
class ReadError : public std::runtime_error {
 public:
  ReadError(std::string source, std::size_t line, const std::string& message)
      : std::runtime_error(message), source_(std::move(source)), line_(line) {}
  const std::string& source() const { return source_; }
  std::size_t line() const { return line_; }

 private:
  std::string source_;
  std::size_t line_;
};

// `source` names the text in messages and becomes Result::source. Throws ReadError.
Result readResultText(std::string_view text, const std::string& source);
// Reads the file at `path` (named by `path` in messages). Throws ReadError.
Result readResultFile(const std::string& path);

// A line for a message: control characters and bytes that are not UTF-8 escaped (\t, \r,
// \x1b), cut to about `maxLength` characters with "..." after the cut.
std::string escapeLine(std::string_view line, std::size_t maxLength = 100);

// Whether a valid UTF-8 sequence of two to four bytes starts at text[i]; its length in
// `length` when it does.
bool validUtf8At(std::string_view text, std::size_t i, std::size_t* length);

}  // namespace keelson::results
