/*
 * Pins the exact text that printSize and printFrequency put on an OutputPair, scaling by 1024 and
 * by 1000. Each table value is printed twice through fresh string streams, in default notation and
 * in fixed with six decimals. The last test runs both functions on one pair to check that they
 * keep the caller's precision.
 */
#include "report/format.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace keelson {
namespace {

struct Streams {
  std::ostringstream console;
  std::ostringstream transcript;
  // Declared last because members are initialised in order: both streams must exist before the
  // pair is given them.
  OutputPair out{console, transcript};
};

template <typename Print>
std::string printed(Print print, uint64_t value, bool fixedSix) {
  Streams s;
  if (fixedSix) {
    s.out.setFixed();
    s.out.setPrecision(6);
  }
  print(value, s.out);
  // ASSERT_EQ would not compile here, as it returns without a value.
  EXPECT_EQ(s.console.str(), s.transcript.str()) << value;
  return s.console.str();
}

struct Case {
  uint64_t value;
  const char* general;  // default stream state
  const char* fixed;    // after the copy tests: fixed notation, six decimals
};

TEST(PrintSize, PowerOfTwoUnits) {
  // The unit follows the exact value, before rounding: 1048575 / 1024 is 1023.999, so it stays in
  // KiB though six significant digits show 1024. TiB is the last unit, so larger values just grow.
  const Case cases[] = {
      {0, "0 bytes", "0 bytes"},
      {1023, "1023 bytes", "1023 bytes"},
      {1024, "1 KiB", "1.000000 KiB"},
      {1536, "1.5 KiB", "1.500000 KiB"},
      {1048575, "1024 KiB", "1023.999023 KiB"},
      {1048576, "1 MiB", "1.000000 MiB"},
      {536870912, "512 MiB", "512.000000 MiB"},
      {uint64_t{1} << 30, "1 GiB", "1.000000 GiB"},
      {2147483648u, "2 GiB", "2.000000 GiB"},
      {16777216000u, "15.625 GiB", "15.625000 GiB"},
      {(uint64_t{1} << 40) - 1, "1024 GiB", "1024.000000 GiB"},
      {uint64_t{1} << 40, "1 TiB", "1.000000 TiB"},
      {uint64_t{3} << 50, "3072 TiB", "3072.000000 TiB"},
      {~uint64_t{0}, "1.67772e+07 TiB", "16777216.000000 TiB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(printed(printSize, c.value, false), c.general) << c.value;
    EXPECT_EQ(printed(printSize, c.value, true), c.fixed) << c.value;
  }
}

TEST(PrintFrequency, PowerOfTenUnits) {
  const Case cases[] = {
      {0, "0 Hz", "0 Hz"},
      {999, "999 Hz", "999 Hz"},
      {1000, "1 KHz", "1.000000 KHz"},
      {1024, "1.024 KHz", "1.024000 KHz"},
      {999999, "999.999 KHz", "999.999000 KHz"},
      {1000000, "1 MHz", "1.000000 MHz"},
      {133333333, "133.333 MHz", "133.333333 MHz"},
      {1000000000, "1 GHz", "1.000000 GHz"},
      {1333333333, "1.33333 GHz", "1.333333 GHz"},
      {4700000000u, "4.7 GHz", "4.700000 GHz"},
      {1000000000000u, "1 THz", "1.000000 THz"},
      {2500000000000000u, "2500 THz", "2500.000000 THz"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(printed(printFrequency, c.value, false), c.general) << c.value;
    EXPECT_EQ(printed(printFrequency, c.value, true), c.fixed) << c.value;
  }
}

TEST(PrintSize, LeavesTheStreamStateAlone) {
  Streams s;
  s.out.setPrecision(3);
  // 1536000 / 1048576 is 1.4648, shown as 1.46; a precision reset here would turn the next figure
  // into 1.33333.
  printSize(1536000, s.out);
  s.out << " ";
  printFrequency(1333333333, s.out);
  EXPECT_EQ(s.console.str(), "1.46 MiB 1.33 GHz");
  EXPECT_EQ(s.console.precision(), 3);
  EXPECT_EQ(s.transcript.str(), s.console.str());
}

}  // namespace
}  // namespace keelson
