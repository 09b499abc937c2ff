/*
 * Turns measurements into report text and keeps the formatting of console and transcript in step.
 * For a size row, sizeRowRates derives the rates, writeSizeRow adds the size column and
 * writeRatesRow prints the numbers. Stream settings other than the width outlast a call, so the
 * writers set what they need before each number.
 */
#include "report/output.h"

#include <iomanip>
#include <sstream>

#include "format/report.h"

namespace keelson {

std::string valueToString(double value) {
  // A fresh stream keeps notation and precision set on the report streams out of stored values.
  std::ostringstream text;
  text << value;
  return text.str();
}

std::string valueToString(uint64_t value) {
  return std::to_string(value);
}
std::string valueToString(uint32_t value) {
  return std::to_string(value);
}

OutputPair& OutputPair::endLine() {
  console_ << '\n' << std::flush;
  transcript_ << '\n' << std::flush;
  return *this;
}

void OutputPair::setFixed() {
  console_.setf(std::ios_base::fixed, std::ios_base::floatfield);
  transcript_.setf(std::ios_base::fixed, std::ios_base::floatfield);
}

void OutputPair::setPrecision(std::streamsize precision) {
  console_.precision(precision);
  transcript_.precision(precision);
}

void OutputPair::setWidth(std::streamsize width) {
  console_.width(width);
  transcript_.width(width);
}

std::ios_base::fmtflags OutputPair::notation() const {
  return console_.flags() & std::ios_base::floatfield;
}

void OutputPair::restoreNotation(std::ios_base::fmtflags notation) {
  // The mask clears the old notation bits first, so a saved value of zero brings back the default
  // notation.
  console_.setf(notation, std::ios_base::floatfield);
  transcript_.setf(notation, std::ios_base::floatfield);
}

// For example, 100 operations of 1024 x 1024 in 2 seconds give 50 Ops/s and 50 MPixel/s.
RowRates sizeRowRates(uint32_t width, uint32_t height, double operations, double seconds) {
  RowRates rates;
  rates.seconds = seconds;
  rates.opsPerSecond = opsPerSecond(operations, seconds);
  rates.mpixelPerSecond = mpixelPerSecond(width, height, operations, seconds);
  return rates;
}

void writeRatesRow(OutputPair& out, const RowRates& rates) {
  const auto before = out.notation();
  out.setFixed();
  out.setPrecision(3);
  out.setWidth(12);
  out << rates.seconds << "\t";
  // Writing a number resets the width to zero, so every column sets it again; the tab that follows
  // gets no padding.
  out.setWidth(12);
  out << rates.opsPerSecond << "\t";
  out.setWidth(12);
  out << rates.mpixelPerSecond;
  out.endLine();
  out.restoreNotation(before);
}

void writeSizeRow(OutputPair& out, uint32_t width, uint32_t height, const RowRates& rates) {
  out << "(" << width << ", " << height << ")\t";
  writeRatesRow(out, rates);
}

std::string sizeFieldName(std::string_view prefix, uint32_t width, uint32_t height,
                          std::string_view unit) {
  std::string name(prefix);
  name += std::to_string(width);
  name += 'x';
  name += std::to_string(height);
  name += unit;
  return name;
}

void writeMiBLine(OutputPair& out, std::string_view label, double mibPerSecond, double seconds,
                  std::string_view tail) {
  out << label;
  out.setFixed();
  out.setPrecision(3);
  out << mibPerSecond << format::kMiBTook;
  // Short times need the extra digits: 0.000125 would print as 0.000 with three. Both streams keep
  // precision 6 afterwards.
  out.setPrecision(6);
  out << seconds << tail;
  out.endLine();
}

}  // namespace keelson
