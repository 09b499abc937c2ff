// What the drawing tests report: the split of the pixel array budget, the lines, rows, field
// names and values, and the progress titles.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "bench/composite_tests.h"
#include "bench/pixel_array_tests.h"
#include "bench/random_test.h"
#include "bench/rect_tests.h"
#include "tests/bench/draw_support.h"

namespace keelson::testing {
namespace {

// A number right-aligned in a field of at least 12 with exactly three decimals; its value.
bool fixedField(const std::string& text, double* value) {
  // Values too wide for 12 columns still pass, because padding only sets a minimum. "       1.234"
  // has 12 characters with its point at index 8, and 8 + 4 gives the length 12, so three decimals
  // follow.
  if (text.size() < 12) return false;
  const size_t first = text.find_first_not_of(' ');
  const size_t point = text.find('.');
  if (first == std::string::npos || point == std::string::npos || point + 4 != text.size()) {
    return false;
  }
  // From the first non-blank on, the text may hold digits and that one point, so a minus sign, an
  // exponent, an inner blank or a second point fails the field before std::stod sees it.
  for (size_t i = first; i < text.size(); ++i) {
    if (i != point && (text[i] < '0' || text[i] > '9')) return false;
  }
  *value = std::stod(text.substr(first));
  return true;
}

// The three tab-separated rate fields of a row (after any size column), ending the line.
bool rateFields(const std::string& row, const std::string& prefix, double values[3]) {
  // The empty() test has to come before back(), which is undefined on an empty string. With an
  // empty prefix, as the random test passes, an empty row gets past the prefix comparison.
  if (row.compare(0, prefix.size(), prefix) != 0 || row.empty() || row.back() != '\n') {
    return false;
  }
  std::string rest = row.substr(prefix.size(), row.size() - prefix.size() - 1);
  for (int i = 0; i < 3; ++i) {
    const size_t tab = rest.find('\t');
    // A tab must follow the first two fields and none may follow the third, so a row with two or
    // four columns is refused. On failure, values may already be partly filled.
    if ((i < 2) != (tab != std::string::npos)) return false;
    // For the last field tab is npos, and substr(0, npos) takes the whole remainder.
    if (!fixedField(rest.substr(0, tab), &values[i])) return false;
    rest = tab == std::string::npos ? "" : rest.substr(tab + 1);
  }
  return true;
}

// "label" rate " MiB/s (took " seconds " seconds). " and the end of the line; the seconds.
bool mibLine(const std::string& line, const std::string& label, double* seconds) {
  if (line.compare(0, label.size(), label) != 0) return false;
  // The blank between the full stop and the newline is part of the expected text, so a line that
  // lost it does not match.
  const std::string tail = " seconds). \n";
  if (line.size() < tail.size() ||
      line.compare(line.size() - tail.size(), tail.size(), tail) != 0) {
    return false;
  }
  const size_t took = line.find(" MiB/s (took ");
  if (took == std::string::npos) return false;
  const std::string rate = line.substr(label.size(), took - label.size());
  // 13 is the length of " MiB/s (took ", so the seconds start right after it and run up to the
  // tail.
  const std::string secs = line.substr(took + 13, line.size() - tail.size() - took - 13);
  // Counted from the end, the rate needs three decimals and the seconds six: in "52.734" the point
  // is at 6 - 4 = 2, in "0.300000" at 8 - 7 = 1.
  if (rate.find('.') != rate.size() - 4 || secs.find('.') != secs.size() - 7) return false;
  *seconds = std::stod(secs);
  return true;
}

// The first three members are the inputs of planPixelTransfer, the last three the plan expected
// from them.
struct PlanCase {
  uint32_t bytesPerPixel, width, height;
  uint32_t count, rows, bytes;
};

class PixelTransferPlanTable : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PixelTransferPlanTable, CountRowsAndBytes) {
  const PlanCase c = GetParam();
  const PixelTransferPlan plan =
      planPixelTransfer(c.bytesPerPixel, c.width, c.height, PIXEL_TRANSFER_BYTES);
  EXPECT_EQ(plan.count, c.count);
  EXPECT_EQ(plan.rows, c.rows);
  EXPECT_EQ(plan.bytes, c.bytes);
  // The budget bound is checked apart from the table, so a row with a mistaken expected size
  // cannot hide a plan that overruns the buffer.
  EXPECT_LE(plan.bytes, PIXEL_TRANSFER_BYTES);
}

// Two regimes are covered. A frame that fits is repeated whole, with rows equal to the window
// height; a larger one is moved once and cut to the rows that fit. For 4000 pixels of 4 bytes a
// row takes 16000 bytes, 16588800 / 16000 = 1036.8, so 1036 rows and 16576000 bytes. A zero width
// or pixel size must give an all-zero plan.
INSTANTIATE_TEST_SUITE_P(
    Windows, PixelTransferPlanTable,
    ::testing::Values(PlanCase{4, 640, 460, 14, 460, 16486400},    // 16588800 / 1177600 = 14.08
                      PlanCase{4, 1920, 1060, 2, 1060, 16281600},  // frame 8140800
                      PlanCase{4, 3840, 1080, 1, 1080,
                               16588800},  // a frame of exactly the budget: one call
                      PlanCase{4, 3840, 2140, 1, 1080, 16588800},  // 16588800 / 15360 rows
                      PlanCase{2, 640, 460, 28, 460, 16486400},    // 16-bit screen
                      PlanCase{3, 1920, 1060, 2, 1060, 12211200},  // packed 24-bit
                      PlanCase{4, 4000, 2000, 1, 1036, 16576000},  // whole rows only
                      PlanCase{4, 0, 460, 0, 0, 0},  // nothing to move, no division by zero
                      PlanCase{0, 640, 460, 0, 0, 0}));

// 16588800 bytes are 15.8203125 MiB, and over 0.3 s that is 52.734375 MiB/s. The line shows it
// with three decimals, the stored field with six significant digits.
TEST(PixelTransferReport, LineWithTrailingBlankAndField) {
  DrawHarness harness;
  reportPixelTransfer(harness.out, harness.results, "WritePixelArray: ", "WritePixelArray_MiB_s",
                      16588800, 0.3);
  EXPECT_EQ(harness.console.str(), "WritePixelArray: 52.734 MiB/s (took 0.300000 seconds). \n");
  EXPECT_EQ(harness.transcript.str(), harness.console.str());
  ASSERT_EQ(harness.fields().size(), 1u);
  EXPECT_EQ(harness.fields()[0].first, "WritePixelArray_MiB_s");
  EXPECT_EQ(harness.fields()[0].second, "52.7344");
  // The notation is put back (general), the precision stays 6.
  harness.out << 1234567.0;
  // "1.23457e+06" has 11 characters, so the last 11 are what was just written. Had fixed notation
  // stayed on, the number would have come out as 1234567.000000.
  EXPECT_EQ(harness.transcript.str().substr(harness.console.str().size() - 11), "1.23457e+06");
}

// 10000 operations in 1.234 s are 8103.728 per second. At 64 × 64 = 4096 pixels each, 256
// operations make one MPixel of 1048576, which gives 31.655.
TEST(SizeTestReport, RowAndFieldsOfAKnownTime) {
  DrawHarness harness;
  reportSizeTest(harness.out, harness.results, "FillRect_", 64, 64, 10000, 1.234);
  EXPECT_EQ(harness.console.str(), "(64, 64)\t       1.234\t    8103.728\t      31.655\n");
  const auto fields = harness.fields();
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].first, "FillRect_64x64_Ops_s");
  EXPECT_EQ(fields[0].second, "8103.73");
  EXPECT_EQ(fields[1].first, "FillRect_64x64_MP_s");
  EXPECT_EQ(fields[1].second, "31.6552");
}

// 256 pixels are 1/4096 of an MPixel, so 20000 operations per second give 4.8828125, stored as
// 4.88281. A whole number is stored without a point or trailing zeros.
TEST(SizeTestReport, HalfASecondOfSixteenBySixteen) {
  DrawHarness harness;
  reportSizeTest(harness.out, harness.results, "Composite_", 16, 16, 10000, 0.5);
  const auto fields = harness.fields();
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0], (std::pair<std::string, std::string>{"Composite_16x16_Ops_s", "20000"}));
  EXPECT_EQ(fields[1], (std::pair<std::string, std::string>{"Composite_16x16_MP_s", "4.88281"}));
}

// A run on the memory display: the row's shape, the fields' names and order, and rates that
// agree with the operation count (MPixel/s over Ops/s is the pixels per operation). The field
// names, the operation counts and the titles are what the results server and the report's
// readers expect.
struct RunCase {
  // The name is the lookup key and also the suffix of the generated test; the field prefix can
  // differ from it, as BlitRect_ does for BltBitMap.
  const char* name;
  const char* tableTitle;
  const char* prefix;
  uint32_t operations;
  const char* title;  // for size 32, test 21 of 54
};

class SizeTestRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(SizeTestRun, RowFieldsAndTitle) {
  const RunCase c = GetParam();
  const SizeTest* test = findSizeTest(c.name);
  // An ASSERT, since the lines below dereference the pointer; an unknown name ends the test here.
  ASSERT_NE(test, nullptr);
  EXPECT_STREQ(test->tableTitle, c.tableTitle);
  EXPECT_STREQ(test->fieldPrefix, c.prefix);
  EXPECT_EQ(test->operations, c.operations);
  DrawHarness harness;
  harness.runSizeTest(c.name, 32, 32, 21, 54);
  EXPECT_EQ(harness.title(), c.title);

  const std::string row = harness.console.str();
  EXPECT_EQ(harness.transcript.str(), row);
  double values[3];
  ASSERT_TRUE(rateFields(row, "(32, 32)\t", values)) << row;
  const auto fields = harness.fields();
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].first, std::string(c.prefix) + "32x32_Ops_s");
  EXPECT_EQ(fields[1].first, std::string(c.prefix) + "32x32_MP_s");
  const double ops = std::stod(fields[0].second);
  const double mp = std::stod(fields[1].second);
  // The time is not known here, but it cancels out of the quotient, leaving 1024 / 1048576. Six
  // significant digits put up to 5e-6 of relative rounding into each field, hence the relative
  // tolerance of 1e-5 for the two together.
  EXPECT_NEAR(mp / ops, 32.0 * 32.0 / 1048576.0, 1e-5 * 32.0 * 32.0 / 1048576.0);

  // The precision stays 3 after a row.
  harness.out << 2.0 / 3.0;
  // Cutting at row.size() leaves just the text written after the row. 0.667 looks the same in
  // fixed and general notation, so this pins the precision and not the notation.
  EXPECT_EQ(harness.console.str().substr(row.size()), "0.667");
}

// With a clock that says how long the operations took, the row and the fields are exact:
// the operation count over the time, and 32 × 32 pixels per operation.
TEST_P(SizeTestRun, RatesOfAKnownTime) {
  const RunCase c = GetParam();
  DrawHarness harness;
  // The clock must be set before the run. The 0.25 s holds as long as the timed span lies between
  // two consecutive readings; one more reading in between would double it.
  harness.context.clock = quarterSecondClock;
  harness.runSizeTest(c.name, 32, 32, 21, 54);
  // 10000 operations give 40000 per second and 39.0625 MPixel/s; the 20000 of OverlappedBltBitMap
  // give 80000 and 78.125.
  const double opsPerSecond = c.operations / 0.25;
  const double mpixelPerSecond = opsPerSecond * 32 * 32 / 1048576.0;
  char row[128];
  std::snprintf(row, sizeof row, "(32, 32)\t%12.3f\t%12.3f\t%12.3f\n", 0.25, opsPerSecond,
                mpixelPerSecond);
  EXPECT_EQ(harness.console.str(), row);
  const auto fields = harness.fields();
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].second, valueToString(opsPerSecond));
  EXPECT_EQ(fields[1].second, valueToString(mpixelPerSecond));
}

// Titles are compared character by character, including the two blanks before "(test" that
// FillRect has and the others do not. Both parameterised tests run over these cases.
INSTANTIATE_TEST_SUITE_P(
    Tests, SizeTestRun,
    ::testing::Values(
        RunCase{"FillRect", "FillRect:", "FillRect_", 10000,
                "Keelson 2.9 27.1.2022. Running FillRect test with size=(32, 32)  (test 21 of "
                "54). Please be patient..."},
        RunCase{"BltBitMap", "BltBitMap:", "BlitRect_", 10000,
                "Keelson 2.9 27.1.2022. Running BltBitMap test with size=(32, 32) (test 21 of "
                "54). Please be patient..."},
        RunCase{"OverlappedBltBitMap", "OverlappedBltBitMap:", "OverlappedBlitRect_", 20000,
                "Keelson 2.9 27.1.2022. Running OverlappedBltBitMap test with size=(32, 32) "
                "(test 21 of 54). Please be patient..."},
        RunCase{"Composite", "Composite:", "Composite_", 10000,
                "Keelson 2.9 27.1.2022. Running Composite test with size=(32, 32) (test 21 of "
                "54). Please be patient..."},
        RunCase{"CompositeSrcMask", "CompositeSrcMask:", "CompositeSrcMask_", 10000,
                "Keelson 2.9 27.1.2022. Running CompositeSrcMask test with size=(32, 32) (test "
                "21 of 54). Please be patient..."}),
    [](const ::testing::TestParamInfo<RunCase>& testParam) {
      // gtest accepts letters, digits and underscores in this suffix and needs it unique within
      // the suite, so a new case needs a name that fits.
      return std::string(testParam.param.name);
    });

TEST(PixelArrayRun, LinesFieldsAndTitles) {
  DrawHarness harness;
  std::vector<uint8_t> buffer(PIXEL_TRANSFER_BYTES);
  runWritePixelArrayTest(harness.counted(44), buffer.data(), PIXEL_TRANSFER_BYTES, 11);
  // The title is read between the two runs because the second run replaces it.
  EXPECT_EQ(harness.title(),
            "Keelson 2.9 27.1.2022. Running WritePixelArray test (test 11 of 44). Please be "
            "patient...");
  runReadPixelArrayTest(harness.counted(44), buffer.data(), PIXEL_TRANSFER_BYTES, 18);
  EXPECT_EQ(harness.title(),
            "Keelson 2.9 27.1.2022. Running ReadPixelArray test (test 18 of 44). Please be "
            "patient...");
  const std::string text = harness.console.str();
  // Without a newline, npos + 1 wraps to 0; the first piece is then empty and fails the label
  // check below.
  const size_t split = text.find('\n') + 1;
  double writeSeconds = 0, readSeconds = 0;
  ASSERT_TRUE(mibLine(text.substr(0, split), "WritePixelArray: ", &writeSeconds)) << text;
  ASSERT_TRUE(mibLine(text.substr(split), "ReadPixelArray: ", &readSeconds)) << text;
  const auto fields = harness.fields();
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].first, "WritePixelArray_MiB_s");
  EXPECT_EQ(fields[1].first, "ReadPixelArray_MiB_s");
}

// The rate counts the 16486400 bytes a 640 × 460 window's frames actually move, not the
// budget of 16588800.
TEST(PixelArrayRun, RatesOfAKnownTime) {
  // 16486400 bytes are 15.72265625 MiB, and four times that is 62.890625 MiB/s. Counting the
  // budget instead would give 63.281.
  DrawHarness harness;
  harness.context.clock = quarterSecondClock;
  std::vector<uint8_t> buffer(PIXEL_TRANSFER_BYTES);
  runWritePixelArrayTest(harness.counted(44), buffer.data(), PIXEL_TRANSFER_BYTES, 11);
  runReadPixelArrayTest(harness.counted(44), buffer.data(), PIXEL_TRANSFER_BYTES, 18);
  EXPECT_EQ(harness.console.str(),
            "WritePixelArray: 62.891 MiB/s (took 0.250000 seconds). \n"
            "ReadPixelArray: 62.891 MiB/s (took 0.250000 seconds). \n");
  const auto fields = harness.fields();
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].second, "62.8906");
  EXPECT_EQ(fields[1].second, "62.8906");
}

TEST(RandomTestRun, RowWithoutSizeFieldsAndTitle) {
  DrawHarness harness;
  std::vector<uint8_t> buffer(PIXEL_TRANSFER_BYTES);
  runRandomTest(harness.counted(44), buffer.data(), 16, 64, 44);
  EXPECT_EQ(harness.title(),
            "Keelson 2.9 27.1.2022. Running Random test (test 44 of 44). Please be very "
            "patient...");
  const std::string row = harness.console.str();
  double values[3];
  // The prefix is empty because this row starts directly with the seconds; likewise the field
  // names below carry no size.
  ASSERT_TRUE(rateFields(row, "", values)) << row;
  const auto fields = harness.fields();
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].first, "Random_Ops_s");
  EXPECT_EQ(fields[1].first, "Random_MP_s");
}

// 80000 operations in a quarter of a second; the pixels are those of the operations drawn.
TEST(RandomTestRun, RatesOfAKnownTime) {
  DrawHarness harness;
  harness.context.clock = quarterSecondClock;
  std::vector<uint8_t> buffer(PIXEL_TRANSFER_BYTES);
  runRandomTest(harness.counted(1), buffer.data(), 16, 64, 1);
  uint64_t pixels = 0;
  const std::vector<DrawCall>& calls = harness.display.calls;
  // The calls that prepare the source and the mask are recorded too, but are not part of the timed
  // work, so the sum starts behind them.
  for (size_t i = kRandomPreparationCalls; i < calls.size(); ++i) {
    // A recorded fill has corners and leaves width at 0, so its side comes from their difference;
    // the other kinds carry a width. Squaring one side relies on the operations being square.
    const uint64_t side =
        calls[i].kind == CallKind::Fill ? calls[i].x1 - calls[i].x0 : calls[i].width;
    pixels += side * side;
  }
  // This ties one display call to each operation: an extra or a dropped call changes the total.
  EXPECT_EQ(calls.size(), kRandomPreparationCalls + 80000u);
  const double mpixelPerSecond = static_cast<double>(pixels) / 0.25 / 1048576.0;
  char row[128];
  std::snprintf(row, sizeof row, "%12.3f\t%12.3f\t%12.3f\n", 0.25, 320000.0, mpixelPerSecond);
  EXPECT_EQ(harness.console.str(), row);
  const auto fields = harness.fields();
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].second, "320000");
  EXPECT_EQ(fields[1].second, valueToString(mpixelPerSecond));
}

// No display is involved: the rates are handed over ready-made and differ from one another, so a
// swapped column or a lost pad would show.
TEST(RandomTestRun, RowOfAKnownTime) {
  std::ostringstream console, transcript;
  OutputPair out(console, transcript);
  RowRates rates;
  rates.seconds = 2.5;
  rates.opsPerSecond = 32000;
  rates.mpixelPerSecond = 150.5;
  writeRatesRow(out, rates);
  EXPECT_EQ(console.str(), "       2.500\t   32000.000\t     150.500\n");
}

TEST(ProgressTitle, ExtremeNumbersAreWrittenWhole) {
  DrawHarness harness;
  // The lowest 32-bit value is written as a subtraction because 2147483648 does not fit an int.
  // Its 11 characters and the 10 of the largest value are the longest numbers the title has to
  // hold.
  harness.runSizeTest("FillRect", 16, 16, 2147483647, -2147483647 - 1);
  EXPECT_EQ(harness.title(),
            "Keelson 2.9 27.1.2022. Running FillRect test with size=(16, 16)  (test 2147483647 "
            "of -2147483648). Please be patient...");
}

}  // namespace
}  // namespace keelson::testing
