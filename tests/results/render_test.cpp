// The renderers and the stored-result form: what each output holds for a small set, the
// escaping of hostile text, and the figures of a stored result's fields.
#include <gtest/gtest.h>

#include <cmath>

#include "results/compare.h"
#include "results/fields.h"
#include "results/html.h"
#include "results/reader.h"
#include "results/render.h"
#include "results/svg.h"
#include "tests/browser/json.h"
#include "tests/results/results_support.h"
#include "tests/support/test_support.h"
#include "tests/support/text.h"

namespace keelson::results {
namespace {

using keelson::testing::occurrences;
using testing::figure;
using testing::makeResult;

// One result per side with one shared figure, so the B/A ratio is simply b / a, as 150 / 100 =
// 1.5. With a single sample a side no change can be judged, and the tests below expect noise marks
// because of it. The card text goes to A's result alone; B keeps makeResult's default.
Comparison twoSides(double a, double b, const std::string& card = "Test card") {
  return compare({Side{"A", {makeResult("a.ksnresult", {figure(GroupId::FillRect, 16, a)}, card)}},
                  Side{"B", {makeResult("b.ksnresult", {figure(GroupId::FillRect, 16, b)})}}});
}

// Both medians are 100 (A from 90, 100, 110; B from 95 and 105), so the ratio is exactly 1. The
// sides differ in count, three results against two, and Random is in a3 alone, which makes it a
// figure missing on B. Changing any number here shifts the expected rows of the CSV, JSON and text
// tests.
Comparison severalPerSide() {
  return compare(
      {Side{"A",
            {makeResult("a1", {figure(GroupId::FillRect, 16, 100)}),
             makeResult("a2", {figure(GroupId::FillRect, 16, 110)}),
             makeResult("a3", {figure(GroupId::FillRect, 16, 90), figure(GroupId::Random, 0, 5)})}},
       Side{"B",
            {makeResult("b1", {figure(GroupId::FillRect, 16, 105)}),
             makeResult("b2", {figure(GroupId::FillRect, 16, 95)})}}});
}

TEST(Csv, ExactTableOfTwoSides) {
  // The whole table is compared, so column order, empty cells and the \r\n line ends are all
  // pinned. Side A is the base: it has no ratio or noise column, and its p, low, high and verdict
  // cells stay empty. The last column tells a reader figure rows from the two kinds of mean rows,
  // whose per-side cells are empty.
  EXPECT_EQ(renderCsv(twoSides(100, 150)),
            "group,unit,figure,A_median,A_min,A_max,A_count,B_median,B_min,B_max,B_count,B_ratio,"
            "B_noise,A_n,A_spread,A_p,A_low,A_high,A_verdict,B_n,B_spread,B_p,B_low,B_high,"
            "B_verdict,row\r\n"
            "FillRect,MPixel/s,16x16,100,100,100,1,150,150,150,1,1.5,yes,1,0,,,,,1,0,,,,unjudged,"
            "figure\r\n"
            "FillRect,MPixel/s,geometric mean,,,,,,,,,1.5,,,,,,,,,,,,,unjudged,group mean\r\n"
            "overall,,geometric mean,,,,,,,,,1.5,,,,,,,,,,,,,unjudged,overall mean\r\n");
}

TEST(Csv, MissingFiguresAreEmptyCellsAndNoiseIsMarked) {
  const std::string csv = renderCsv(severalPerSide());
  // A's 90, 100 and 110 give median 100, count 3 and spread 10. B's even count takes the middle of
  // 95 and 105, again 100, with spread 5. Three and two samples are too few to judge, hence "yes"
  // for noise and "unjudged".
  EXPECT_NE(csv.find("FillRect,MPixel/s,16x16,100,90,110,3,100,95,105,2,1,yes,3,10,,,,,2,5,,,,"
                     "unjudged,figure\r\n"),
            std::string::npos)
      << csv;
  // For the missing side the median, minimum, maximum, ratio and verdict cells are empty, while
  // both of its counts are a written 0. A missing figure is thus not mistaken for a measured zero.
  // A figure without a size takes its group's name.
  EXPECT_NE(csv.find("Random,MPixel/s,Random,5,5,5,1,,,,0,,,1,0,,,,,0,,,,,,figure\r\n"),
            std::string::npos)
      << csv;
}

TEST(Json, SameFiguresAsTheTable) {
  // Parsing the output rather than matching text proves that it is well-formed JSON and leaves
  // spacing and key order free to change.
  const keelson::testing::Json json = keelson::testing::parseJson(renderJson(severalPerSide()));
  EXPECT_EQ(json["sides"][0]["label"].string, "A");
  EXPECT_EQ(json["sides"][0]["results"].array.size(), 3u);
  const auto& fill = json["groups"][0];
  EXPECT_EQ(fill["group"].string, "FillRect");
  EXPECT_EQ(fill["unit"].string, "MPixel/s");
  const auto& row = fill["figures"][0];
  EXPECT_EQ(row["figure"].string, "16x16");
  EXPECT_EQ(row["sides"][0]["median"].number, 100);
  EXPECT_EQ(row["sides"][0]["min"].number, 90);
  // Besides the summary, a side carries its single samples, so a reader can recompute the median.
  EXPECT_EQ(row["sides"][0]["values"].array.size(), 3u);
  EXPECT_EQ(row["sides"][1]["ratio"].number, 1);
  EXPECT_TRUE(row["sides"][1]["noise"].boolean);
  EXPECT_EQ(fill["geometricMeans"][1].number, 1);
  // The first side is the base of the ratios, so its mean is null and not 1.
  EXPECT_TRUE(fill["geometricMeans"][0].isNull());
  // Random: missing on B is null, and no ratio.
  const auto& random = json["groups"][1];
  EXPECT_TRUE(random["figures"][0]["sides"][1].isNull());
  EXPECT_TRUE(random["geometricMeans"][1].isNull());
  // FillRect has a ratio and counts; Random, missing on B, does not, so one ratio stands behind
  // the overall mean.
  EXPECT_EQ(json["overall"]["ratioCounts"][1].number, 1);
}

TEST(Json, HostileTextStaysValid) {
  // The text mixes characters that JSON must escape (quote, backslash, newline, a control
  // character) with \xff, a byte that cannot occur in UTF-8.
  Comparison c = twoSides(1, 2, std::string("quote\" back\\ nl\n bell\x07 bad\xff"));
  const keelson::testing::Json json = keelson::testing::parseJson(renderJson(c));
  // The escaped characters come back unchanged after parsing. The stray byte cannot be kept in
  // valid JSON, so it is replaced by U+FFFD, whose UTF-8 form is EF BF BD.
  EXPECT_EQ(json["sides"][0]["results"][0]["card"].string,
            "quote\" back\\ nl\n bell\x07 bad\xef\xbf\xbd");
}

TEST(Text, ShowsMediansRangesRatiosAndNoise) {
  const std::string text = renderText(severalPerSide());
  EXPECT_NE(text.find("  A: a1 (Test card)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("median of 3 results, range min..max"), std::string::npos);
  EXPECT_NE(text.find("FillRect (MPixel/s)\n"), std::string::npos);
  // Numbers are shown with three significant digits, so 90 becomes 90.0 while 110 stays whole. The
  // question mark flags a ratio that could not be judged. The leading newline fixes the row to the
  // start of a line, so a shift in the column layout fails here.
  EXPECT_NE(text.find("\n16 \u00d7 16         100  90.0..110  100  95.0..105            1.00 ?\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("missing"), std::string::npos);
  // Three results against two: no verdict, and the mean is not shown bare.
  EXPECT_NE(text.find("B/A  cannot be judged: n = 2  over 1 figure both sides have"),
            std::string::npos)
      << text;
  // The footnote explains the question mark. The n it gives is that of the smaller side, 2 of 3
  // and 2, and it counts the figures concerned.
  EXPECT_NE(text.find("? cannot be judged: n = 2 on A or B (1 figure); a verdict needs at least 5 "
                      "samples per side"),
            std::string::npos);
}

TEST(Text, HiddenFiguresAreCounted) {
  // The 5 is compare's second argument, a threshold in percent. 16 × 16 goes from 100 to 101, a
  // change of 1%, and is left out; 32 × 32 goes from 100 to 150 and stays.
  const std::string text = renderText(compare(
      {Side{"A",
            {makeResult("a",
                        {figure(GroupId::FillRect, 16, 100), figure(GroupId::FillRect, 32, 100)})}},
       Side{"B",
            {makeResult(
                "b", {figure(GroupId::FillRect, 16, 101), figure(GroupId::FillRect, 32, 150)})}}},
      {5}));
  EXPECT_EQ(text.find("16 \u00d7 16"), std::string::npos) << text;
  EXPECT_NE(text.find("32 \u00d7 32"), std::string::npos);
  // The hidden row is still counted in a note, so a reader knows that the table is not complete.
  EXPECT_NE(text.find("1 figure changing by less than 5% not shown"), std::string::npos);
}

TEST(Html, SelfContainedPageWithChartsAndTables) {
  // The card name is markup on purpose: it has to reach the page as escaped text and not as an
  // element.
  const std::string page =
      htmlDocument("t", htmlComparison(twoSides(100, 150, "<script>alert(1)</script>")));
  // Searching the whole page for the tag covers the page's own markup too, so adding any script to
  // the template fails this test.
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_EQ(page.find("src="), std::string::npos);
  EXPECT_EQ(page.find("<link"), std::string::npos);
  EXPECT_EQ(page.find("http://"), page.find("http://www.w3.org/2000/svg"));  // SVG's namespace only
  EXPECT_NE(page.find("<meta name=\"viewport\""), std::string::npos);
  // Two charts (absolute and change) beside one table with the same numbers.
  const std::size_t section = page.find("id=\"group-FillRect\"");
  ASSERT_NE(section, std::string::npos);
  // This slice runs to the end of the page. FillRect is the one group of this comparison, so the
  // counts below belong to it.
  const std::string group = page.substr(section);
  EXPECT_EQ(occurrences(group, "<svg"), 2u);
  EXPECT_NE(group.find("<td title=\"150\">150</td>"), std::string::npos);
  // One result a side: the change cannot be judged, so it is marked as no change.
  EXPECT_NE(group.find("<td class=\"noise\" title=\"1.50\u00d7 faster (1.5)\">1.50 ~</td>"),
            std::string::npos);
  EXPECT_NE(group.find("B, 16 \u00d7 16: 150 MPixel/s"), std::string::npos);  // a bar's title
  EXPECT_NE(group.find("B/A, 16 \u00d7 16: 1.50\u00d7 faster, not judged a change"),
            std::string::npos);
}

TEST(Html, SingleResultPageFromAFile) {
  // KEELSON_TEST_DATA_DIR is a macro that must be defined when the test is built; full32.ksnresult
  // is read from that directory.
  const Result r = readResultText(
      keelson::testing::readFile(std::string(KEELSON_TEST_DATA_DIR) + "/full32.ksnresult"),
      "full32.ksnresult");
  // The pieces of a result page, as the server puts them together.
  const std::string body = htmlResultHeader(r) + htmlGroups(r) + htmlDescription(r.description);
  EXPECT_NE(body.find("<h1>pixman 0.42.2 software renderer</h1>"), std::string::npos);
  EXPECT_NE(body.find("<dt>Display mode</dt><dd>640x480@0 (32 bpp)</dd>"), std::string::npos);
  // A section is expected for each group the program knows, so a group added to allGroups() also
  // needs figures in full32.ksnresult, or at least a section on the page.
  for (const GroupInfo& info : allGroups()) {
    EXPECT_NE(body.find("id=\"group-" + std::string(info.key) + "\""), std::string::npos)
        << info.key;
  }
  // FillRect 64 × 64: Ops/s, MPixel/s and the timed window, three digits shown and every
  // digit of the file in the title.
  EXPECT_NE(body.find("<td title=\"2052545.156\">2.05 M</td><td title=\"8017.755\">"
                      "8\u202f020</td><td title=\"0.005\">0.00500</td>"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("<td title=\"12380.044\">12\u202f400</td><td title=\"0.00127\">0.00127</td>"),
            std::string::npos);  // copy64
}

TEST(Html, StoredResultShowsWhatItHas) {
  // A result built from stored fields may hold very little: here one transfer rate and Random,
  // with neither operations per second nor times.
  const Result r =
      resultFromFields("Result 7", Description{{{"CPU", "x"}}, "Card", "x", "", "", ""},
                       {{"CopyToVRAM_MiB_s", "1234.5"}, {"Random_MP_s", "7"}});
  const std::string body = htmlGroups(r);
  // No time is stored, so there is no column for it.
  EXPECT_NE(body.find("<th>Figure</th><th>MiB/s</th></tr>"), std::string::npos) << body;
  // 1234.5 is cut to three significant digits, 1230, with a narrow no-break space between
  // thousands. The title keeps the digits as stored.
  EXPECT_NE(body.find("<td title=\"1234.5\">1\u202f230</td></tr>"), std::string::npos) << body;
  EXPECT_EQ(body.find("Time"), std::string::npos);
}

TEST(Html, StandingAgainstTheMedianOfOthers) {
  const Result self = makeResult("self", {figure(GroupId::FillRect, 16, 250)});
  // The others' median is 200, from 100, 200 and 300, and this result's 250 over it gives 1.25.
  const Standing standing =
      standingAgainst("Same card", self,
                      {makeResult("o1", {figure(GroupId::FillRect, 16, 100)}),
                       makeResult("o2", {figure(GroupId::FillRect, 16, 300)}),
                       makeResult("o3", {figure(GroupId::FillRect, 16, 200)})});
  EXPECT_EQ(standing.resultCount, 3u);
  // Index 1 is the result itself and index 0 the median of the others, the base. With a single
  // figure the geometric mean equals that figure's ratio.
  EXPECT_DOUBLE_EQ(*standing.comparison.overallMeans[1], 1.25);
  // The second standing has no other results, which must end in a plain sentence on the page and
  // not in a division by nothing.
  const std::string html = htmlStanding({standing, standingAgainst("Same processor", self, {})});
  EXPECT_NE(html.find("<td class=\"better\" title=\"1.25\u00d7 faster (1.25)\">1.25</td>"
                      "<td class=\"better\">1.25\u00d7 faster</td>"),
            std::string::npos)
      << html;
  // Faster than 100 and 200, slower than 300: two of three.
  EXPECT_EQ(standing.overallPercentile.faster, 2u);
  EXPECT_EQ(standing.overallPercentile.count, 3u);
  // Two of three is 66.7%, shown as 67.
  EXPECT_NE(html.find("faster than 67\u202f% of 3 results"), std::string::npos);
  EXPECT_NE(html.find("No other result to compare with."), std::string::npos);
}

TEST(Html, GroupTablesShowEachFigureAgainstEachStanding) {
  // The third figure has no value but a reason, which the table shows in place of numbers.
  const Result self = makeResult(
      "self", {figure(GroupId::FillRect, 16, 250), figure(GroupId::FillRect, 32, 400),
               figure(GroupId::Composite, 16, std::nullopt, "Compositing is not supported.")});
  Standing card = standingAgainst("Other results of this card", self,
                                  {makeResult("o1", {figure(GroupId::FillRect, 16, 100)}),
                                   makeResult("o2", {figure(GroupId::FillRect, 16, 400)})});
  // A standing's column text becomes its table heading. The processor standing below sets none,
  // and its title is used instead. The angle brackets check that the heading is escaped.
  card.column = "Same <card>";
  const Standing processor = standingAgainst("Other results of this processor", self, {});
  const std::string html = htmlGroups(self, {card, processor});
  EXPECT_NE(html.find("<th>MPixel/s</th><th>Same &lt;card&gt;</th>"
                      "<th>Other results of this processor</th></tr>"),
            std::string::npos)
      << html;
  // 250 over the median 250 of 100 and 400; 32 × 32 only this result has; no others at all.
  EXPECT_NE(html.find("<td title=\"250\">250</td><td title=\"unchanged (1)\">1.00</td>"
                      "<td class=\"missing\">\u2014</td></tr>"),
            std::string::npos)
      << html;
  // The others have no 32 × 32 figure, so the card column shows a dash as well, though that
  // standing does have results.
  EXPECT_NE(html.find("<td title=\"400\">400</td><td class=\"missing\">\u2014</td>"
                      "<td class=\"missing\">\u2014</td></tr>"),
            std::string::npos);
  // The reason's cell stretches over the value columns, and each standing adds one: 4 here with
  // two standings, 2 below with none.
  EXPECT_NE(html.find("colspan=\"4\">Compositing is not supported.</td>"), std::string::npos);
  // Without standings the tables are as before.
  EXPECT_EQ(htmlGroups(self).find("Same"), std::string::npos);
  EXPECT_NE(htmlGroups(self).find("colspan=\"2\">"), std::string::npos);
}

TEST(Html, ResultsListKeepsFiltersInSortLinks) {
  ResultsList list;
  list.action = "/Benchmark/Keelson/Results";
  list.compareAction = "/Benchmark/Keelson/Compare";
  // The ampersand, space and quotes need different escaping in HTML and in a URL, and this name
  // appears in both places.
  list.card = "R&D \"card\"";
  list.sort = "card";
  list.descending = false;
  list.cards = {"Other", "R&D \"card\""};
  list.entries = {{"12", "/Benchmark/Keelson/Result/12", "2024-01-02", "R&D \"card\"", "cpu", "os",
                   "640x480", "X11", 12.5}};
  const std::string html = htmlResultsList(list);
  // The filter in use stays selected in the list of cards, with its special characters written as
  // entities.
  EXPECT_NE(html.find("<option selected value=\"R&amp;D &quot;card&quot;\">"), std::string::npos);
  // Sorting by card again turns the order round and keeps the filter.
  EXPECT_NE(html.find("href=\"/Benchmark/Keelson/"
                      "Results?sort=card&amp;order=desc&amp;card=R%26D%20%22card%22\""),
            std::string::npos)
      << html;
  // The checkboxes carry the result's id under the name "id", and the form sends the ticked ones
  // to compareAction.
  EXPECT_NE(html.find("<input type=\"checkbox\" name=\"id\" value=\"12\""), std::string::npos);
  EXPECT_NE(html.find("action=\"/Benchmark/Keelson/Compare\""), std::string::npos);
  EXPECT_EQ(html.find("<script"), std::string::npos);
}

TEST(Svg, MissingValuesAreLabelledNotDrawnAsZero) {
  BarChart chart;
  chart.title = "t";
  chart.unit = "MiB/s";
  chart.categories = {"a", "b"};
  chart.series = {"A", "B"};
  // The outer index is the category and the inner one the series: in category a, A has 10 and B
  // has nothing; in category b, A has 20 and B has 5. Swapping the two would move the gap to "A,
  // b".
  chart.values = {{10.0, std::nullopt}, {20.0, 5.0}};
  const std::string svg = svgBarChart(chart);
  EXPECT_NE(svg.find("B, a: missing"), std::string::npos);
  // This attribute pair marks a drawn bar. Four places with one value missing leave three bars, so
  // a missing value drawn with zero width would be counted and fail.
  EXPECT_EQ(occurrences(svg, "height=\"12.0\" fill="), 3u);
}

TEST(Fields, StoredResultBecomesTypedFigures) {
  // The fields come in no useful order and include one that is no figure, ProcessorClockSpeed,
  // which is passed over without an error.
  const Result r =
      resultFromFields("Result 3", Description{},
                       {{"ProcessorClockSpeed", "2600000000"},
                        {"CopyToVRAM_MiB_s", "51719.3"},
                        {"WritePixelArray_MiB_s", "47934.9"},
                        {"CopyFromVRAM_MiB_s", "23714.4"},
                        {"ReadPixelArray_MiB_s", "21597.1"},
                        {"FillRect_32x32_Ops_s", "6.17284e+06"},
                        {"FillRect_32x32_MP_s", "6028.16"},
                        {"FillRect_16x16_Ops_s", "1.0101e+07"},
                        {"FillRect_16x16_MP_s", "2466.07"},
                        {"CompositeSrcMask_16x16_MP_s", "498.246"},
                        {"Composite_16x16_MP_s", "714.907"},
                        {"FillRect_16x32_MP_s", "1"},  // not a square: no figure of the program
                        {"Random_Ops_s", "92151.4"},
                        {"Random_MP_s", "inf"}});
  std::vector<GroupId> ids;
  for (const GroupResult& g : r.groups) ids.push_back(g.id);
  // Groups come out in the program's order and not the fields': CompositeSrcMask was listed before
  // Composite but follows it here. Groups without a field are left out.
  EXPECT_EQ(ids, (std::vector<GroupId>{GroupId::CopyToVram, GroupId::CopyFromVram,
                                       GroupId::PixelArrays, GroupId::FillRect, GroupId::Composite,
                                       GroupId::CompositeSrcMask, GroupId::Random}));
  const GroupResult& fill = *findGroup(r, GroupId::FillRect);
  // Four FillRect fields make two figures, because the Ops_s and MP_s fields of one size are
  // joined. The 16x32 field adds none.
  ASSERT_EQ(fill.figures.size(), 2u);
  EXPECT_EQ(fill.figures[0].name, "16x16");  // sizes in order
  EXPECT_DOUBLE_EQ(*fill.figures[1].opsPerSecond, 6.17284e+06);
  // Composite is also the beginning of CompositeSrcMask, so these two checks fail if a field is
  // assigned by its first letters alone.
  EXPECT_DOUBLE_EQ(*findFigure(*findGroup(r, GroupId::Composite), "16x16")->rate, 714.907);
  EXPECT_DOUBLE_EQ(*findFigure(*findGroup(r, GroupId::CompositeSrcMask), "16x16")->rate, 498.246);
  EXPECT_EQ(findGroup(r, GroupId::PixelArrays)->figures[0].name, "WritePixelArray");
  // A stored "inf" is accepted as a number and kept as infinity; drawing code has to cope with it,
  // as the Svg tests below require.
  EXPECT_TRUE(std::isinf(*findGroup(r, GroupId::Random)->figures[0].rate));
  EXPECT_FALSE(r.complete);  // no BltBitMap figures

  // The blits' fields, whose prefixes are not their groups' names.
  const Result blits = resultFromFields(
      "Result 4", Description{},
      {{"OverlappedBlitRect_16x16_MP_s", "12.5"}, {"BlitRect_16x16_Ops_s", "250"}});
  // OverlappedBlitRect contains BlitRect, yet the two must end up in separate groups.
  const Figure* overlapped = findFigure(*findGroup(blits, GroupId::OverlappedBltBitMap), "16x16");
  ASSERT_NE(overlapped, nullptr);
  EXPECT_DOUBLE_EQ(*overlapped->rate, 12.5);
  // A measure that was not stored stays empty and does not become 0.
  EXPECT_FALSE(overlapped->opsPerSecond);
  const Figure* blit = findFigure(*findGroup(blits, GroupId::BltBitMap), "16x16");
  ASSERT_NE(blit, nullptr);
  EXPECT_DOUBLE_EQ(*blit->opsPerSecond, 250);
  EXPECT_FALSE(blit->rate);
}

TEST(Fields, StoredSystemReadsLikeTheReport) {
  // The stored values are strings, numbers included, so describeStoredSystem has to parse them
  // before it can format sizes and clocks.
  StoredSystem system;
  system.operatingSystem = "Linux";
  system.osVersion = "Debian GNU/Linux 12 (bookworm)";
  system.processor = "Xeon";
  system.processorVersion = "family 6";
  system.processorClock = "2600000000";
  system.busClock = "0";
  system.ramSize = "25273024512";
  system.vramSize = "0";
  system.card = "pixman 0.42.2 software renderer";
  system.displayWidth = "640";
  system.displayHeight = "480";
  system.refreshRate = "0";
  system.bitsPerPixel = "32";
  system.libraries = {{"Pixman", "0.42"}};
  const Description d = describeStoredSystem(system);
  // Name and version are joined by a comma and the clock is scaled: 2600000000 Hz reads 2.6 GHz.
  EXPECT_EQ(d.processor, "Xeon, family 6 @ 2.6 GHz");
  EXPECT_EQ(d.displayMode, "640x480@0 (32 bpp)");
  EXPECT_EQ(d.operatingSystem, "Linux Debian GNU/Linux 12 (bookworm)");
  const auto value = [&](const std::string& label) {
    for (const DescriptionItem& item : d.items) {
      if (item.label == label) return item.value;
    }
    return std::string("(none)");
  };
  EXPECT_EQ(value("Total RAM"), "23.5373 GiB");  // as full32.ksnresult prints it
  // Zero is treated differently by field: a bus clock of 0 is printed as it is, while a VRAM size
  // of 0 reads "Unknown".
  EXPECT_EQ(value("External Bus (FSB) Speed"), "0 Hz");
  EXPECT_EQ(value("VRAM"), "Unknown");
  EXPECT_EQ(value("Pixman version"), "0.42");

  EXPECT_EQ(formatSize(1023), "1023 bytes");
  // 1048575 bytes is one short of a MiB, so the unit is still KiB; 1023.999 then rounds to 1024.
  // The unit is chosen before rounding, unlike in formatFigure.
  EXPECT_EQ(formatSize(1048575), "1024 KiB");
  EXPECT_EQ(formatSize(uint64_t{1} << 40), "1 TiB");
  // Frequencies scale by 1000 and sizes by 1024.
  EXPECT_EQ(formatFrequency(133333333), "133.333 MHz");
  EXPECT_EQ(formatFrequency(1000), "1 KHz");
}

TEST(Html, OnlyAWebAddressBecomesALink) {
  Result r = makeResult("r", {});
  // The address comes from the result, so a scheme other than a web one must not end up in a link,
  // where a click would run it.
  r.resultUrl = "javascript:alert(1)";
  EXPECT_EQ(htmlResultHeader(r).find("href="), std::string::npos);
  r.resultUrl = "https://results.example/Benchmark/Keelson/Result/4";
  EXPECT_NE(
      htmlResultHeader(r).find("<a href=\"https://results.example/Benchmark/Keelson/Result/4\">"),
      std::string::npos);
}

TEST(Text, ControlCharactersFromAFileAreShownNotSent) {
  // The literal is split after \x07 because a hex escape takes in all hex digits that follow, and
  // the c and a of "card" are such digits. ESC ]0; up to BEL is the sequence by which a terminal
  // sets its window title.
  const std::string text = renderText(twoSides(1, 2,
                                               "evil\x1b]0;title\x07"
                                               "card"));
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  // Control characters are printed as visible \x escapes, so the terminal does not act on them and
  // the reader still sees what the file held.
  EXPECT_NE(text.find("evil\\x1b]0;title\\x07card"), std::string::npos);
}

TEST(Fields, ValueThatIsNoNumberIsNamed) {
  // The try block is used instead of EXPECT_THROW because the message matters: it must name the
  // field and quote the value. A parser that stopped at the comma would return 12 and reach FAIL.
  try {
    resultFromFields("r", Description{}, {{"FillRect_16x16_MP_s", "12,5"}});
    FAIL() << "read a value that is no number";
  } catch (const FieldError& e) {
    EXPECT_STREQ(e.what(), "FillRect_16x16_MP_s: not a number: \"12,5\"");
  }
  // An empty value is an error too and does not count as a missing figure.
  EXPECT_THROW(resultFromFields("r", Description{}, {{"Random_MP_s", ""}}), FieldError);
}

}  // namespace
}  // namespace keelson::results

namespace keelson::results {
namespace {

// The width of the bar whose title starts with `who`.
double barWidth(const std::string& svg, const std::string& who) {
  // The chart writes the title after the opening of its rect, so the search finds the title first
  // and then goes back to the nearest "<rect" before it. The result is -1 if no such title exists,
  // a value no drawn bar has.
  const std::size_t title = svg.find("<title>" + who);
  if (title == std::string::npos) return -1;
  const std::size_t rect = svg.rfind("<rect", title);
  const std::size_t width = svg.find("width=\"", rect);
  // 7 is the length of width=" and stod stops at the closing quote.
  return std::stod(svg.substr(width + 7));
}

TEST(Format, FiguresAsPeopleReadThem) {
  // The cases near a limit show that rounding comes before the choice of form: 999.6 rounds to
  // 1000 and gets a thousands space, and 999999.5 becomes 1.00 M. Beyond the suffixes the exponent
  // form is used.
  const struct {
    double value;
    const char* shown;
  } cases[] = {
      {4327130.0, "4.33 M"},
      {22615.1, "22\u202f600"},
      {-22615.1, "-22\u202f600"},
      {512, "512"},
      {12.34, "12.3"},
      {1.0, "1.00"},
      {0.0123, "0.0123"},
      {0, "0"},
      {999.6, "1\u202f000"},
      {999999.5, "1.00 M"},
      {2.5e9, "2.50 G"},
      {409600, "410\u202f000"},
      {1.6e308, "1.6e+308"},
      {std::nan(""), "nan"},
      {INFINITY, "inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatFigure(c.value), c.shown) << c.value;
  EXPECT_EQ(formatSpeedup(2), "2.00\u00d7 faster");
  // A ratio below 1 is shown as its inverse, so 0.5 reads as 2.00 times slower.
  EXPECT_EQ(formatSpeedup(0.5), "2.00\u00d7 slower");
  EXPECT_EQ(formatSpeedup(1), "unchanged");
  EXPECT_EQ(exactNumber(4327130.5), "4327130.5");
}

// A figure a chart cannot draw (too large, infinite, not a number, negative) is written as
// text in its place; the chart around it is drawn and stays small. 1.6e308 once made the
// axis's top overflow and its tick loop run for ever.
TEST(Svg, FiguresBeyondAChartAreTextNotBars) {
  // The two finite positive values, 1.6e308 and 1e16, are told apart from the other four further
  // down: a ratio chart clips them, while a bar chart writes them as text.
  const double bads[] = {1.6e308, 1e16, INFINITY, -INFINITY, std::nan(""), -5.0};
  for (double bad : bads) {
    SCOPED_TRACE(bad);
    BarChart chart;
    chart.title = "t";
    chart.unit = "MiB/s";
    chart.categories = {"a", "b"};
    chart.series = {"A", "B"};
    chart.values = {{100.0, bad}, {200.0, 150.0}};
    // The bad value is put into the range as well, since a range could stretch the axis just as a
    // bar does.
    chart.ranges = {{std::nullopt, std::make_pair(bad, bad)}, {std::nullopt, std::nullopt}};
    const std::string svg = svgBarChart(chart);
    EXPECT_NE(svg.find("B, a: " + formatFigure(bad) + " MiB/s (not drawn)"), std::string::npos)
        << svg;
    EXPECT_EQ(occurrences(svg, "height=\"12.0\" fill="), 3u);  // the three others
    // The size limit catches an axis that produces far too many ticks, even if its loop does end.
    EXPECT_LT(svg.size(), 8000u);
    // The axis is the good figures' own: up to 200.
    EXPECT_NE(svg.find(">200</text>"), std::string::npos) << svg;

    ChangeChart change;
    change.title = "c";
    change.categories = {"a"};
    change.series = {"B/A"};
    change.ratios = {{bad}};
    const std::string ratios = svgChangeChart(change);
    EXPECT_LT(ratios.size(), 4000u);
    // The test for a positive value also sends NaN to the other branch, as any comparison with it
    // is false.
    if (bad > 0 && std::isfinite(bad)) {
      // Finite but far beyond the axis: clipped at its end, the value written beside.
      EXPECT_NE(ratios.find(formatSpeedup(bad) + "<title>"), std::string::npos) << ratios;
    } else {
      EXPECT_NE(ratios.find("(not drawn)"), std::string::npos) << ratios;
    }
  }
}

TEST(Svg, RatiosOnADoublingScale) {
  ChangeChart chart;
  chart.title = "c";
  chart.categories = {"faster", "slower", "same", "far"};
  chart.series = {"B/A"};
  chart.ratios = {{2.0}, {0.5}, {1.0}, {100.0}};
  chart.noise = {{false}, {false}, {false}, {false}};
  // The extent counts doublings to each side of ×1, so 2 means an axis from ×¼ to ×4.
  chart.extent = 2;
  const std::string svg = svgChangeChart(chart);
  // ×2 and ×½ are the same length, a quarter of the plot at an axis of ×¼ to ×4.
  const double twice = barWidth(svg, "B/A, faster");
  // This also shows that the bar was found: barWidth gives -1 for a missing one, and two missing
  // bars would pass the equality below.
  EXPECT_GT(twice, 10);
  EXPECT_DOUBLE_EQ(twice, barWidth(svg, "B/A, slower"));
  // ×100 is clipped at ×4, twice as long, with its value beside it.
  EXPECT_DOUBLE_EQ(barWidth(svg, "B/A, far"), 2 * twice);
  EXPECT_NE(svg.find(">100\u00d7 faster<title>"), std::string::npos) << svg;
  for (const char* tick :
       {">\u00d7\u00bc<", ">\u00d7\u00bd<", ">\u00d71<", ">\u00d72<", ">\u00d74<"}) {
    EXPECT_NE(svg.find(tick), std::string::npos) << tick;
  }
  EXPECT_EQ(svg.find(">\u00d78<"), std::string::npos);
  // The extent follows the ratios where a page gives none: ×8 needs ticks to ×8.
  EXPECT_EQ(ratioExtent({1.0, 0.9}), kMinRatioExtent);
  EXPECT_EQ(ratioExtent({8.0}), 3);
  // The direction does not matter: log2 of 1/7 is about -2.8, and its size is rounded up to 3
  // whole doublings.
  EXPECT_EQ(ratioExtent({1.0 / 7}), 3);
  // 1e300 is nearly 1000 doublings, so the extent is capped; infinity and a negative ratio must
  // not break the calculation.
  EXPECT_EQ(ratioExtent({1e300, INFINITY, -1.0}), kMaxRatioExtent);
}

// One scale for every group of a page: the same ratio draws the same bar in each group, and
// a group whose figures are on one side only draws no ratio chart.
TEST(Html, OneRatioScaleForThePageAndNoEmptyCharts) {
  // The ratios are 2 for FillRect and 10 for BltBitMap, and Random exists on A alone.
  const Comparison c = compare({Side{"A",
                                     {makeResult("a", {figure(GroupId::FillRect, 16, 100),
                                                       figure(GroupId::BltBitMap, 16, 100),
                                                       figure(GroupId::Random, 0, 10)})}},
                                Side{"B",
                                     {makeResult("b", {figure(GroupId::FillRect, 16, 200),
                                                       figure(GroupId::BltBitMap, 16, 1000)})}}});
  const std::string html = htmlComparison(c);
  const std::size_t fill = html.find("id=\"group-FillRect\"");
  const std::size_t blit = html.find("id=\"group-BltBitMap\"");
  const std::size_t random = html.find("id=\"group-Random\"");
  // The slices below are cut by subtracting these positions, so the order has to hold: with
  // unsigned positions a reversed pair would wrap round to a huge length.
  ASSERT_TRUE(fill < blit && blit < random);
  const std::string fills = html.substr(fill, blit - fill);
  const std::string blits = html.substr(blit, random - blit);
  // ×10 sets the page's axis to ×16 in both groups.
  EXPECT_NE(fills.find(">\u00d716<"), std::string::npos);
  EXPECT_NE(blits.find(">\u00d716<"), std::string::npos);
  // Bars grow with the logarithm of the ratio, so ×10 is log2(10) / log2(2), about 3.32 times as
  // long as ×2. With a scale per group this relation would not hold.
  EXPECT_NEAR(barWidth(blits, "B/A, 16 \u00d7 16") / barWidth(fills, "B/A, 16 \u00d7 16"),
              std::log2(10.0), 0.01);
  const std::string randoms = html.substr(random);
  EXPECT_EQ(occurrences(randoms, "<svg"), 1u);  // A's figure; no ratio to draw
  EXPECT_NE(randoms.find("no ratio to draw"), std::string::npos);
}

// A comparison, a result page and a standing with a figure of 1.6e308 are drawn, with the
// figure as text.
TEST(Html, AHugeFigureIsShownAndTheRestDrawn) {
  const Result huge = makeResult(
      "huge", {figure(GroupId::FillRect, 16, 1.6e308), figure(GroupId::FillRect, 32, 100)});
  const Result normal = makeResult(
      "normal", {figure(GroupId::FillRect, 16, 100), figure(GroupId::FillRect, 32, 100)});
  // Side B has the huge figure alone, and C has it next to a normal one, so it also enters a
  // median and a range taken over two results.
  const std::string comparison =
      htmlComparison(compare({Side{"A", {normal}}, Side{"B", {huge}}, Side{"C", {huge, normal}}}));
  EXPECT_NE(comparison.find("1.6e+308 MPixel/s (not drawn)"), std::string::npos);
  EXPECT_LT(comparison.size(), 40000u);
  // Here the huge figure is the result's own, set against a median of 100, which gives a ratio of
  // about 1.6e306.
  const Standing standing = standingAgainst("Same card", huge, {normal, normal});
  const std::string page = htmlStanding({standing}) + htmlGroups(huge, {standing});
  EXPECT_NE(page.find("1.6e+308"), std::string::npos);
  EXPECT_LT(page.size(), 40000u);
}

TEST(Html, UnlikeSidesAndOpaqueCompositeAreNamed) {
  // Builds a result that differs in display mode and display alone. It holds a Composite figure
  // because the note on alpha concerns that group.
  const auto at = [](const std::string& mode, const std::string& display) {
    Result r = makeResult("r", {figure(GroupId::Composite, 16, 100)});
    r.description.displayMode = mode;
    r.description.display = display;
    return r;
  };
  // These sides differ in refresh rate alone, 60 against 0, which does not make them unlike.
  const Comparison alike = compare({Side{"A", {at("640x480@60 (32 bpp)", "X11")}},
                                    Side{"B", {at("640x480@0 (32 bpp)", "X11")}}});
  EXPECT_TRUE(unlikeSidesWarnings(alike).empty());
  EXPECT_TRUE(compositeNote(alike).empty());
  const Comparison unlike =
      compare({Side{"A", {at("640x480@0 (32 bpp)", "memory")}},
               Side{"B", {at("1280x720@0 (16 bpp)", "X11"), at("1280x720@0 (16 bpp)", "X11")}},
               Side{"C", {at("640x480@0 (32 bpp)", "memory")}}});
  const std::vector<std::string> warnings = unlikeSidesWarnings(unlike);
  // One warning covers the whole comparison: sides with the same display are grouped, so A and C
  // share an entry, and B's two equal results are named once.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("A, C: 640\u00d7480\u00d732 on the memory display; "
                             "B: 1280\u00d7720\u00d716 on X11"),
            std::string::npos)
      << warnings[0];
  const std::string html = htmlComparison(unlike);
  // The warning must come before the first table, so that it is read before the numbers. If it
  // were absent, find would return npos, the largest value, and the check would fail.
  EXPECT_LT(html.find("class=\"ksn-warning\""), html.find("<table"));
  EXPECT_NE(html.find("has no alpha"), std::string::npos);
  // A single result's page has the note too: at 24 bits per pixel it appears, and at 32 it does
  // not.
  EXPECT_NE(htmlGroups(at("640x480@0 (24 bpp)", "memory")).find("has no alpha"), std::string::npos);
  EXPECT_EQ(htmlGroups(at("640x480@0 (32 bpp)", "memory")).find("has no alpha"), std::string::npos);
}

}  // namespace
}  // namespace keelson::results
