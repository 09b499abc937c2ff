// The progress texts: the program's version and date, then the test's pattern with its
// placeholders filled in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bench/catalogue.h"
#include "bench/test_display.h"
#include "tests/bench/size_test_lookup.h"

namespace keelson {
namespace {

// Formats into a buffer larger than the capacity it admits to, checks that the byte just past the
// capacity is untouched, and returns the text up to its terminator.
std::string progress(std::string_view pattern, const ProgressValues& values,
                     std::size_t capacity = 1024) {
  // The '#' filling also shows up in the result if no terminator is written.
  std::string text(capacity + 8, '#');
  formatProgress(text.data(), capacity, pattern, values);
  EXPECT_EQ(text[capacity], '#') << "written past the capacity";
  return text.substr(0, std::strlen(text.c_str()));
}

TEST(ProgressText, PlaceholdersAreFilledInAndEverythingElseIsCopied) {
  // The values all differ, so a placeholder filled from the wrong field changes the text.
  const ProgressValues values{"copy64fx2PF", 1920, 1080, 7, 54};
  // Unknown names, a name in another case, empty braces and an unclosed brace stay as they are; in
  // "{{name}}" the inner placeholder is filled and the outer braces remain.
  const struct {
    const char* pattern;
    const char* expected;
  } cases[] = {
      {"", "Keelson 2.9 27.1.2022. "},
      {"{name} {width}x{height}, {test} of {count}",
       "Keelson 2.9 27.1.2022. copy64fx2PF 1920x1080, 7 of 54"},
      {"{test}{test}{count}", "Keelson 2.9 27.1.2022. 7754"},
      {"{} {nam} {{name}} {Width} {", "Keelson 2.9 27.1.2022. {} {nam} {copy64fx2PF} {Width} {"},
      {"size=({width}, {height})  (test", "Keelson 2.9 27.1.2022. size=(1920, 1080)  (test"},
  };
  for (const auto& c : cases) EXPECT_EQ(progress(c.pattern, values), c.expected) << c.pattern;
}

TEST(ProgressText, ExtremeNumbersAreWrittenWhole) {
  // The width would come out as -1 if it were treated as signed. The smallest int is written as a
  // subtraction because 2147483648 does not fit an int.
  const ProgressValues values{"", 4294967295u, 0, 2147483647, -2147483647 - 1};
  EXPECT_EQ(progress("{width} {height} {test} {count}", values),
            "Keelson 2.9 27.1.2022. 4294967295 0 2147483647 -2147483648");
}

TEST(ProgressText, LongTextsAreCutAtTheCapacity) {
  const ProgressValues values{"abcdefghij", 1, 2, 3, 4};
  // The capacity includes the terminator: of 30 bytes the version and date take 23, which leaves 6
  // for the name and 1 for the end.
  EXPECT_EQ(progress("{name}{name}", values, 30), "Keelson 2.9 27.1.2022. abcdef");
  EXPECT_EQ(progress("{name}", values, 10), "Keelson 2");
  EXPECT_EQ(progress("{name}", values, 1), "");
  // A capacity of zero has no room even for a terminator, so nothing may be written. The helper
  // relies on a terminator, hence the direct call.
  char untouched = 'x';
  formatProgress(&untouched, 0, "{name}", values);
  EXPECT_EQ(untouched, 'x');
}

// The texts as the report's readers know them, from the catalogue's patterns.
TEST(ProgressText, TheTestsTexts) {
  const ProgressValues size{"FillRect", 32, 32, 21, 54};
  EXPECT_EQ(progress(findSizeTest("FillRect")->progress, size),
            "Keelson 2.9 27.1.2022. Running FillRect test with size=(32, 32)  (test 21 of 54). "
            "Please be patient...");
  EXPECT_EQ(progress(findSizeTest("BltBitMap")->progress, {"BltBitMap", 16, 16, 1, 2}),
            "Keelson 2.9 27.1.2022. Running BltBitMap test with size=(16, 16) (test 1 of 2). "
            "Please be patient...");
  // The copy patterns show no size, so the zeros given here must not appear.
  EXPECT_EQ(progress(copyProgress(CopyDirection::RamToVram), {"copy32", 0, 0, 1, 54}),
            "Keelson 2.9 27.1.2022. Running RAM to VRAM copy32 test (test 1 of 54). Please be "
            "patient...");
  EXPECT_EQ(progress(copyProgress(CopyDirection::VramToRam), {"useMemcpy", 0, 0, 15, 54}),
            "Keelson 2.9 27.1.2022. Running VRAM to RAM useMemcpy test (test 15 of 54). Please "
            "be patient...");
  EXPECT_EQ(progress(kWritePixelArrayProgress, {"", 0, 0, 11, 54}),
            "Keelson 2.9 27.1.2022. Running WritePixelArray test (test 11 of 54). Please be "
            "patient...");
  EXPECT_EQ(progress(kReadPixelArrayProgress, {"", 0, 0, 18, 54}),
            "Keelson 2.9 27.1.2022. Running ReadPixelArray test (test 18 of 54). Please be "
            "patient...");
  EXPECT_EQ(progress(kRandomProgress, {"", 0, 0, 54, 54}),
            "Keelson 2.9 27.1.2022. Running Random test (test 54 of 54). Please be very "
            "patient...");
  EXPECT_EQ(progress(kTestsProgress, {}),
            "Keelson 2.9 27.1.2022. Running tests. Please be patient...");
}

}  // namespace
}  // namespace keelson
