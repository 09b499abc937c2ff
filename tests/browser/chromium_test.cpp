// The browser driver itself: a page with faults is caught, a clean page passes, and the
// screenshot is a PNG of the whole page.
#include "tests/browser/chromium.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace keelson::testing {
namespace {

bool anyContains(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

TEST(Chromium, CatchesEveryKindOfErrorOnABrokenPage) {
  // The macro declares `binary` in this scope and returns from the test, as a failure or a skip,
  // when no browser is found, so it has to come before the browser is started.
  KEELSON_CHROMIUM_OR_SKIP(binary);
  TempDirectory dir;
  const auto page =
      dir.write("broken.html",
                "<!DOCTYPE html><html><body><p>broken</p><img src=\"missing.png\" alt=\"\">"
                "<script>console.log('just a note'); console.error('deliberate error');"
                "undefinedFunction();</script></body></html>");
  Chromium browser(binary);
  const PageVisit visit = browser.visit("file://" + page.string());
  EXPECT_TRUE(anyContains(visit.errors, "error: deliberate error")) << browser.log();
  EXPECT_TRUE(anyContains(visit.errors, "undefinedFunction is not defined"));
  EXPECT_TRUE(anyContains(visit.errors, "missing.png"));  // the failed load
  // The exact count shows that each of the three faults, the console error, the uncaught exception
  // and the missing image, is recorded once and nothing else is added.
  EXPECT_EQ(visit.errors.size(), 3u);
  // A message below error level is seen but is no error.
  EXPECT_TRUE(anyContains(visit.messages, "log: just a note"));
  EXPECT_FALSE(anyContains(visit.errors, "just a note"));
  EXPECT_NE(visit.dom.find("<p>broken</p>"), std::string::npos);
}

TEST(Chromium, CleanPageLoadsWithoutMessagesAndIsPhotographed) {
  KEELSON_CHROMIUM_OR_SKIP(binary);
  TempDirectory dir;
  const auto page = dir.write("clean.html",
                              "<!DOCTYPE html><html><head><title>t</title><meta name=\"viewport\" "
                              "content=\"width=device-width\"></head><body>"
                              "<p style=\"height:2000px\">clean</p></body></html>");
  const std::filesystem::path shot = std::filesystem::path(KEELSON_TEST_OUTPUT_DIR) / "clean.png";
  // A picture left by an earlier run must go first, or the checks below could pass on it although
  // this visit wrote none.
  std::filesystem::remove(shot);
  Chromium browser(binary);
  VisitOptions options;
  options.width = 390;
  options.height = 700;
  options.mobile = true;
  options.screenshot = shot;
  const PageVisit visit = browser.visit("file://" + page.string(), options);
  // The streamed text is evaluated only when the expectation fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(visit.errors.empty()) << visit.errors.front();
  EXPECT_TRUE(visit.messages.empty());
  EXPECT_NE(visit.dom.find("<p style=\"height:2000px\">clean</p>"), std::string::npos);
  EXPECT_EQ(visit.contentWidth, 390);

  const std::string png = readFile(shot);
  // This stops the test on a short file, because the lambda below indexes up to byte 23 without a
  // check of its own.
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // IHDR holds the size: the whole page, not only the viewport.
  const auto be32 = [&](std::size_t at) {
    // PNG stores integers with the highest byte first. Each byte goes through unsigned char, since
    // a signed 0x86 would spread its sign bit over the upper bits; 00 00 01 86 gives 256 + 134 =
    // 390.
    return (static_cast<uint32_t>(static_cast<unsigned char>(png[at])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(png[at + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(png[at + 2])) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(png[at + 3]));
  };
  // The width follows 8 signature bytes, 4 of chunk length and 4 of chunk type; the height is the
  // next four bytes. The paragraph alone is 2000 px tall in a 700 px viewport, so a larger height
  // proves the full page was taken.
  EXPECT_EQ(be32(16), 390u);
  EXPECT_GT(be32(20), 2000u);
}

// The directory exists but the file is never written. A failed load has to come back as an entry
// in errors, not as an empty, faultless visit.
TEST(Chromium, PageThatDoesNotExistIsAnError) {
  KEELSON_CHROMIUM_OR_SKIP(binary);
  TempDirectory dir;
  Chromium browser(binary);
  const PageVisit visit = browser.visit("file://" + (dir.path() / "absent.html").string());
  EXPECT_FALSE(visit.errors.empty());
}

TEST(Json, ReadsTheProtocolsValues) {
  const Json value = parseJson(
      R"({"a": [1, 2.5e3, -0.5], "b": {"c": "x\"\u00e9\ud83d\ude00"}, "d": null, "e": true})");
  EXPECT_EQ(value["a"][1].number, 2500);
  EXPECT_EQ(value["a"][2].number, -0.5);
  EXPECT_EQ(value["b"]["c"].string, "x\"\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_TRUE(value["d"].isNull());
  EXPECT_TRUE(value["e"].boolean);
  EXPECT_TRUE(value["missing"]["deeper"].isNull());
  EXPECT_THROW(parseJson("{\"a\": 1,}"), std::runtime_error);
  EXPECT_THROW(parseJson("[1] 2"), std::runtime_error);
}

}  // namespace
}  // namespace keelson::testing
