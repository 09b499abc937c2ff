/*
 * Checks how values become text: valueToString, the OutputPair that writes to two streams, the
 * size rows and MiB/s lines built on it, and the field names. The stream tests compare exact
 * characters. Several also check which notation or precision stays set afterwards, since later
 * output inherits it.
 */
#include "report/output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

namespace keelson {
namespace {

// 833333.333 has six digits before the point, so its fraction goes; 1234567.8 has seven and turns
// to an exponent.
TEST(ValueToString, DoublesKeepSixSignificantDigits) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {833333.333, "833333"},    {1234567.8, "1.23457e+06"}, {12.5, "12.5"},
      {0.00001234, "1.234e-05"}, {8103.728, "8103.73"},      {0.0, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(valueToString(c.value), c.text) << c.value;
  EXPECT_EQ(valueToString(std::numeric_limits<double>::infinity()), "inf");
}

TEST(ValueToString, IntegersArePlainDecimal) {
  // 2^32, the first value that 32 bits cannot hold.
  EXPECT_EQ(valueToString(uint64_t{4294967296}), "4294967296");
  EXPECT_EQ(valueToString(uint64_t{18446744073709551615u}), "18446744073709551615");
  EXPECT_EQ(valueToString(uint32_t{0}), "0");
  EXPECT_EQ(valueToString(uint32_t{4294967295u}), "4294967295");
}

struct Streams {
  std::ostringstream console;
  std::ostringstream transcript;
  OutputPair out{console, transcript};
};

TEST(OutputPair, WritesTheSameTextToBothStreamsConsoleFirst) {
  Streams s;
  s.out << "Transfer size: " << 16281600u << " bytes";
  s.out.endLine();
  s.out.setFixed();
  s.out.setPrecision(3);
  s.out << 1.5;
  s.out.endLine();
  EXPECT_EQ(s.console.str(), "Transfer size: 16281600 bytes\n1.500\n");
  EXPECT_EQ(s.transcript.str(), s.console.str());
}

TEST(SizeRow, MatchesTheReportLayout) {
  Streams s;
  // 10000 operations in 1.234 s are 8103.728 per second; times 64 × 64 pixels and divided by
  // 1048576, that is 31.655. Each column is 12 characters wide.
  writeSizeRow(s.out, 64, 64, sizeRowRates(64, 64, 10000, 1.234));
  const std::string expected = "(64, 64)\t       1.234\t    8103.728\t      31.655\n";
  EXPECT_EQ(s.console.str(), expected);
  EXPECT_EQ(s.transcript.str(), expected);
}

TEST(SizeRow, PutsNotationBackButLeavesPrecisionThree) {
  Streams s;
  writeSizeRow(s.out, 16, 16, sizeRowRates(16, 16, 10000, 0.5));
  // Empties the text only; the flags and precision the row left stay for the next output.
  s.console.str("");
  s.transcript.str("");
  // In default notation precision 3 means significant digits, hence 1.23e+03 for 1234.5.
  s.out << 2.0 / 3.0 << " " << 1234.5;
  EXPECT_EQ(s.console.str(), "0.667 1.23e+03");
  EXPECT_EQ(s.transcript.str(), s.console.str());
  EXPECT_EQ(s.console.flags() & std::ios_base::floatfield, std::ios_base::fmtflags{});
  EXPECT_EQ(s.console.precision(), 3);
  EXPECT_EQ(s.transcript.precision(), 3);
}

TEST(SizeRow, KeepsAFixedNotationSetBefore) {
  Streams s;
  s.out.setFixed();
  writeRatesRow(s.out, RowRates{2.5, 32000, 150.5});
  EXPECT_EQ(s.console.str(), "       2.500\t   32000.000\t     150.500\n");
  EXPECT_TRUE(s.console.flags() & std::ios_base::fixed);
  EXPECT_TRUE(s.transcript.flags() & std::ios_base::fixed);
}

TEST(SizeRow, ZeroTimeGivesInfiniteRates) {
  Streams s;
  // 10000 / 0.0 is infinity in floating point, and it is padded like a number.
  writeRatesRow(s.out, sizeRowRates(16, 16, 10000, 0.0));
  EXPECT_EQ(s.console.str(), "       0.000\t         inf\t         inf\n");
}

TEST(FieldNames, PrefixSizeAndUnit) {
  EXPECT_EQ(sizeFieldName("FillRect_", 16, 16, "_Ops_s"), "FillRect_16x16_Ops_s");
  EXPECT_EQ(sizeFieldName("OverlappedBlitRect_", 1024, 512, "_MP_s"),
            "OverlappedBlitRect_1024x512_MP_s");
}

TEST(MiBLine, PixelArrayFormWithTrailingBlank) {
  Streams s;
  // 16588800 / 0.3 / 1048576 is 52.734; the time takes six decimals.
  writeMiBLine(s.out, "WritePixelArray: ", mibPerSecond(16588800, 0.3), 0.3, " seconds). ");
  EXPECT_EQ(s.console.str(), "WritePixelArray: 52.734 MiB/s (took 0.300000 seconds). \n");
  EXPECT_EQ(s.console.precision(), 6);
}

}  // namespace
}  // namespace keelson
