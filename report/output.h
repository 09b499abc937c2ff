// Writing the report: the output pair that feeds the console and the transcript, the text
// of stored values, the result rows and the field names of the per-size tests.
#pragma once

#include <cstdint>
#include <ios>
#include <ostream>
#include <string>
#include <string_view>

namespace keelson {

inline constexpr double kMebi = 1.0 / 1048576.0;  // 2^-20: MiB and MPixel

inline double mibPerSecond(double bytes, double seconds) {
  return bytes / seconds * kMebi;
}
inline double opsPerSecond(double ops, double seconds) {
  return ops / seconds;
}
inline double mpixelPerSecond(uint32_t width, uint32_t height, double ops, double seconds) {
  return static_cast<double>(width) * static_cast<double>(height) * ops / seconds * kMebi;
}

// The text stored in the result object: doubles with six significant digits in the
// stream's default notation (833333, 1.23457e+06, 1.234e-05), integers in plain decimal.
std::string valueToString(double value);
std::string valueToString(uint64_t value);
std::string valueToString(uint32_t value);

// The console and the transcript, written in that order. Formatting state is always set on
// both alike, so both receive the same text.
class OutputPair {
 public:
  OutputPair(std::ostream& console, std::ostream& transcript)
      : console_(console), transcript_(transcript) {}

  template <typename T>
  OutputPair& operator<<(const T& value) {
    console_ << value;
    transcript_ << value;
    return *this;
  }
  OutputPair& operator<<(std::ios_base& (*manip)(std::ios_base&)) {
    console_ << manip;
    transcript_ << manip;
    return *this;
  }

  // A newline, then a flush of that stream.
  OutputPair& endLine();

  void setFixed();
  void setPrecision(std::streamsize precision);
  void setWidth(std::streamsize width);  // next value only
  // The console's notation flags (floatfield), to put back on both streams later.
  std::ios_base::fmtflags notation() const;
  void restoreNotation(std::ios_base::fmtflags notation);

  std::ostream& console() { return console_; }
  std::ostream& transcript() { return transcript_; }

 private:
  std::ostream& console_;
  std::ostream& transcript_;
};

// Time, Ops/s and MPixel/s of one measurement.
struct RowRates {
  double seconds = 0;
  double opsPerSecond = 0;
  double mpixelPerSecond = 0;
};
RowRates sizeRowRates(uint32_t width, uint32_t height, double operations, double seconds);

// "(w, h)\t" then the three values fixed to 3 decimals in fields of 12, tab-separated;
// the console's notation is put back afterwards, the precision stays 3.
void writeSizeRow(OutputPair& out, uint32_t width, uint32_t height, const RowRates& rates);
// The same row without the size column (the random test).
void writeRatesRow(OutputPair& out, const RowRates& rates);

// prefix + "WxH" + "_Ops_s" / "_MP_s".
std::string sizeFieldName(std::string_view prefix, uint32_t width, uint32_t height,
                          std::string_view unit);
// "label" + rate fixed 3 + " MiB/s (took " + seconds fixed 6 + " seconds)" + tail, end of
// line. The notation is left for the caller to decide (see the callers).
void writeMiBLine(OutputPair& out, std::string_view label, double mibPerSecond, double seconds,
                  std::string_view tail);

}  // namespace keelson
