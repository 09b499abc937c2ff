// The comparison's figures on a small hand-made set with known medians, ranges, ratios and
// geometric means.
#include "results/compare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "results/html.h"
#include "results/render.h"
#include "tests/results/results_support.h"

namespace keelson::results {
namespace {

using testing::figure;
using testing::makeResult;

// FillRect at 16, 32 and 64 and the random test:
//   A: three results  16: 100 110 90   32: 200 200 220   64: 100 100 100   Random: 40 40 40
//   B: two results    16: 120 130      32: 190 230       64: 103 103       Random: 80 80
//   C: one result     16: 105          32: (none)        64: 98            Random: 10
std::vector<Side> handMadeSides() {
  const auto result = [](double f16, std::optional<double> f32, double f64, double random) {
    std::vector<testing::HandMadeFigure> figures = {figure(GroupId::FillRect, 16, f16),
                                                    figure(GroupId::FillRect, 64, f64),
                                                    figure(GroupId::Random, 0, random)};
    if (f32) figures.push_back(figure(GroupId::FillRect, 32, *f32));
    return makeResult("r", figures);
  };
  return {
      Side{"A", {result(100, 200, 100, 40), result(110, 200, 100, 40), result(90, 220, 100, 40)}},
      Side{"B", {result(120, 190, 103, 80), result(130, 230, 103, 80)}},
      Side{"C", {result(105, std::nullopt, 98, 10)}},
  };
}

// The name is a plain pointer: a class-type argument built from a literal would be a temporary,
// and g++ 14 warns (-Wdangling-reference) about the reference returned beside it.
const FigureComparison& row(const Comparison& c, GroupId group, const char* name) {
  for (const GroupComparison& g : c.groups) {
    if (g.id != group) continue;
    for (const FigureComparison& f : g.figures) {
      if (f.name == name) return f;
    }
  }
  throw std::runtime_error(std::string("no row ") + name);
}

const GroupComparison& group(const Comparison& c, GroupId id) {
  for (const GroupComparison& g : c.groups) {
    if (g.id == id) return g;
  }
  throw std::runtime_error("no group");
}

TEST(Comparison, MediansRangesAndRatiosOfTheHandMadeSet) {
  const Comparison c = compare(handMadeSides());
  ASSERT_EQ(c.groups.size(), 2u);
  EXPECT_EQ(c.groups[0].id, GroupId::FillRect);
  EXPECT_EQ(c.groups[1].id, GroupId::Random);

  // Rows in size order, whatever order the results listed them in.
  const GroupComparison& fill = group(c, GroupId::FillRect);
  ASSERT_EQ(fill.figures.size(), 3u);
  EXPECT_EQ(fill.figures[0].name, "16x16");
  EXPECT_EQ(fill.figures[1].name, "32x32");
  EXPECT_EQ(fill.figures[2].name, "64x64");
  EXPECT_EQ(fill.figures[0].label, "16 \u00d7 16");

  const FigureComparison& f16 = row(c, GroupId::FillRect, "16x16");
  EXPECT_DOUBLE_EQ(f16.sides[0].median, 100);
  EXPECT_DOUBLE_EQ(f16.sides[0].low, 90);
  EXPECT_DOUBLE_EQ(f16.sides[0].high, 110);
  EXPECT_DOUBLE_EQ(f16.sides[1].median, 125);  // the mean of the two middle values
  EXPECT_DOUBLE_EQ(*f16.ratios[1], 1.25);
  // Three results against two and against one: too few samples for a verdict.
  EXPECT_EQ(f16.judgements[1].verdict, Verdict::Unjudged);
  EXPECT_EQ(f16.judgements[1].samples, 2u);
  EXPECT_TRUE(f16.noise[1]);
  EXPECT_DOUBLE_EQ(*f16.ratios[2], 1.05);
  EXPECT_EQ(f16.judgements[2].verdict, Verdict::Unjudged);
  EXPECT_EQ(f16.judgements[2].samples, 1u);
  EXPECT_EQ(f16.judgements[0].verdict, Verdict::None);
  EXPECT_FALSE(f16.ratios[0]);

  const FigureComparison& f32 = row(c, GroupId::FillRect, "32x32");
  EXPECT_DOUBLE_EQ(f32.sides[0].median, 200);
  EXPECT_DOUBLE_EQ(f32.sides[1].median, 210);
  EXPECT_DOUBLE_EQ(*f32.ratios[1], 1.05);
  EXPECT_FALSE(f32.judgements[1].interval);
  EXPECT_FALSE(f32.sides[2].present());
  EXPECT_FALSE(f32.ratios[2]);  // missing, not zero

  const FigureComparison& random = row(c, GroupId::Random, "Random");
  EXPECT_DOUBLE_EQ(*random.ratios[1], 2.0);
  EXPECT_DOUBLE_EQ(*random.ratios[2], 0.25);
  EXPECT_EQ(random.judgements[1].verdict, Verdict::Unjudged);
  EXPECT_FALSE(c.overallIntervals[1]);  // no figure judged: no interval for the mean
}

TEST(Comparison, GeometricMeansCoverTheFiguresBothSidesHave) {
  const Comparison c = compare(handMadeSides());
  const GroupComparison& fill = group(c, GroupId::FillRect);
  EXPECT_FALSE(fill.geometricMeans[0]);
  EXPECT_NEAR(*fill.geometricMeans[1], std::cbrt(1.25 * 1.05 * 1.03), 1e-12);
  EXPECT_EQ(fill.ratioCounts[1], 3u);
  EXPECT_NEAR(*fill.geometricMeans[2], std::sqrt(1.05 * 0.98), 1e-12);  // 32 is missing on C
  EXPECT_EQ(fill.ratioCounts[2], 2u);

  EXPECT_NEAR(*c.overallMeans[1], std::pow(1.25 * 1.05 * 1.03 * 2.0, 0.25), 1e-12);
  EXPECT_EQ(c.overallCounts[1], 4u);
  EXPECT_NEAR(*c.overallMeans[2], std::cbrt(1.05 * 0.98 * 0.25), 1e-12);
  EXPECT_EQ(c.overallCounts[2], 3u);
}

TEST(Comparison, MinimumChangeHidesOnlyFiguresThatChangeLessEverywhere) {
  const Comparison c = compare(handMadeSides(), {10});
  EXPECT_FALSE(row(c, GroupId::FillRect, "16x16").hidden);  // B changes by 25 %
  EXPECT_FALSE(row(c, GroupId::FillRect, "32x32").hidden);  // C lacks it: shown as missing
  EXPECT_TRUE(row(c, GroupId::FillRect, "64x64").hidden);   // +3 % and -2 %
  EXPECT_FALSE(row(c, GroupId::Random, "Random").hidden);
  EXPECT_EQ(c.hiddenCount, 1u);
  // The means still include the hidden figure.
  EXPECT_NEAR(*group(c, GroupId::FillRect).geometricMeans[1], std::cbrt(1.25 * 1.05 * 1.03), 1e-12);
  // A change of exactly the threshold stays.
  EXPECT_FALSE(row(compare(handMadeSides(), {3}), GroupId::FillRect, "64x64").hidden);
  EXPECT_EQ(compare(handMadeSides(), {0}).hiddenCount, 0u);
}

// Repeated runs' samples on each side, as a file of --repeat gives them: `rates` are one
// figure's samples, and the figure's rate their median.
Side sampledSide(const std::string& label, const std::vector<std::vector<double>>& figures) {
  std::vector<testing::HandMadeFigure> hand;
  for (std::size_t i = 0; i < figures.size(); ++i) {
    hand.push_back(figure(GroupId::FillRect, 16u << i, median(figures[i])));
  }
  Result result = makeResult(label, hand);
  for (std::size_t i = 0; i < figures.size(); ++i) {
    result.groups[0].figures[i].samples = figures[i];
  }
  return Side{label, {result}};
}

// Samples of one distribution around `centre`, with a relative noise of `noise`, in the order
// a pass would give them (a fixed pattern, so that the test does not depend on a generator).
std::vector<double> noisy(double centre, double noise) {
  static const double kPattern[] = {0.3, -1.1, 0.8, -0.2, 1.4, -0.7, 0.1};
  std::vector<double> samples;
  for (const double z : kPattern) samples.push_back(centre * (1 + noise * z));
  return samples;
}

TEST(Judgement, FiveAgainstFiveOfOneDistributionMarksNothing) {
  // Five figures, five samples each side, drawn alike (the second side's samples in another
  // order, shifted by less than the noise).
  std::vector<std::vector<double>> a, b;
  for (int f = 0; f < 5; ++f) {
    const std::vector<double> all = noisy(100.0 * (f + 1), 0.03);
    a.push_back({all[0], all[1], all[2], all[3], all[4]});
    b.push_back({all[6], all[5], all[2] * 1.004, all[4] * 0.998, all[0] * 1.001});
  }
  const Comparison c = compare({sampledSide("A", a), sampledSide("B", b)});
  for (const FigureComparison& row : c.groups[0].figures) {
    const Judgement& j = row.judgements[1];
    EXPECT_EQ(j.verdict, Verdict::Unchanged) << row.name;
    ASSERT_TRUE(j.interval);
    EXPECT_LT(j.interval->low, 1.0) << row.name;
    EXPECT_GT(j.interval->high, 1.0) << row.name;
  }
  ASSERT_TRUE(c.overallIntervals[1]);
  EXPECT_LT(c.overallIntervals[1]->low, 1.0);
  EXPECT_GT(c.overallIntervals[1]->high, 1.0);
}

TEST(Judgement, APlantedShiftOfTwentyPercentWithTwoPercentNoiseIsMarked) {
  std::vector<std::vector<double>> a, b;
  for (int f = 0; f < 5; ++f) {
    a.push_back(noisy(100.0 * (f + 1), 0.02));
    b.push_back(noisy(120.0 * (f + 1), 0.02));
  }
  b[4] = noisy(500, 0.02);  // the last figure is unchanged
  const Comparison c = compare({sampledSide("A", a), sampledSide("B", b)});
  const auto& rows = c.groups[0].figures;
  for (int f = 0; f < 4; ++f) {
    const Judgement& j = rows[f].judgements[1];
    EXPECT_EQ(j.verdict, Verdict::Faster) << rows[f].name;
    EXPECT_LT(j.p, kSignificance);
    EXPECT_NEAR(*rows[f].ratios[1], 1.2, 1e-9);
    EXPECT_LT(j.interval->low, 1.2);
    EXPECT_GT(j.interval->high, 1.2);
    EXPECT_GT(j.interval->low, 1.1);
  }
  EXPECT_EQ(rows[4].judgements[1].verdict, Verdict::Unchanged);
  // The other way round it is slower; a shift below the minimum change is no change.
  EXPECT_EQ(compare({sampledSide("B", b), sampledSide("A", a)})
                .groups[0]
                .figures[0]
                .judgements[1]
                .verdict,
            Verdict::Slower);
  ComparisonOptions strict;
  strict.judgeChangePercent = 25;
  EXPECT_EQ(compare({sampledSide("A", a), sampledSide("B", b)}, strict)
                .groups[0]
                .figures[0]
                .judgements[1]
                .verdict,
            Verdict::Unchanged);
  const std::string text = renderText(c);
  EXPECT_NE(text.find("  B is 1.20 \u00b1 "), std::string::npos) << text;
  EXPECT_NE(text.find(" times faster than A ("), std::string::npos) << text;
}

// The lines of `text` that tell a change, in order.
std::vector<std::string> changeLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    if (line.rfind("  B is ", 0) == 0) lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

TEST(Judgement, ChangesAreListedLargestFirstWithTheirIntervals) {
  // 16 × 16 20 % faster, 32 × 32 half as fast, 64 × 64 the same; seven samples each.
  const std::vector<std::vector<double>> a = {noisy(100, 0.02), noisy(200, 0.02), noisy(300, 0.02)};
  const std::vector<std::vector<double>> b = {noisy(120, 0.02), noisy(100, 0.03),
                                              noisy(300.3, 0.02)};
  const Comparison c = compare({sampledSide("A", a), sampledSide("B", b)});
  const std::string text = renderText(c);
  const std::vector<std::string> lines = changeLines(text);
  ASSERT_EQ(lines.size(), 2u) << text;
  // Half as fast is the larger change: |log 0.5| > |log 1.2|.
  const struct {
    const char* direction;
    double factor;
    const char* figure;
  } expected[] = {{"slower", 2.0, ": FillRect 32 \u00d7 32"},
                  {"faster", 1.2, ": FillRect 16 \u00d7 16"}};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    double factor = 0, halfWidth = 0, low = 0, high = 0, p = 1;
    char direction[16] = {};
    ASSERT_EQ(std::sscanf(lines[i].c_str(),
                          "  B is %lf \u00b1 %lf times %15s than A (%lf\u2013%lf, p = %lf)",
                          &factor, &halfWidth, direction, &low, &high, &p),
              6);
    EXPECT_STREQ(direction, expected[i].direction);
    EXPECT_NEAR(factor, expected[i].factor, 0.005);
    // The interval as a factor of the same direction: around the factor, its half width the ±.
    EXPECT_LT(low, factor);
    EXPECT_GT(high, factor);
    EXPECT_NEAR(halfWidth, (high - low) / 2, 0.01);
    EXPECT_LT(p, kSignificance);
    EXPECT_NE(lines[i].find(expected[i].figure), std::string::npos);
  }
  EXPECT_LT(text.find("Changed, largest first"), text.find("FillRect (MPixel/s)"));

  // Only the changed figures, and no group without one.
  std::vector<Side> sides = {sampledSide("A", a), sampledSide("B", b)};
  for (Side& side : sides) {
    side.results[0].groups.push_back(makeResult("r", {figure(GroupId::Random, 0, 5)}).groups[0]);
  }
  TextOptions only;
  only.onlyChanges = true;
  const std::string shown = renderText(compare(std::move(sides)), only);
  EXPECT_NE(shown.find("\n16 \u00d7 16 "), std::string::npos) << shown;
  EXPECT_NE(shown.find("\n32 \u00d7 32 "), std::string::npos) << shown;
  EXPECT_EQ(shown.find("\n64 \u00d7 64 "), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Random (MPixel/s)"), std::string::npos) << shown;
  EXPECT_EQ(changeLines(shown), lines);
}

// The compare page lists the changes as the text does, in its words and order, and gives the
// overall mean with its interval as the text does; never the bare mean.
TEST(Judgement, TheComparePageListsTheChangesAndTheOverallIntervalAsTheTextDoes) {
  const auto between = [](const std::string& text, const std::string& from, const std::string& to) {
    const std::size_t start = text.find(from);
    if (start == std::string::npos) return std::string();
    return text.substr(start, text.find(to, start) - start);
  };
  // Each item of the list of changes as it reads, without its tags.
  const auto items = [&](const std::string& html) {
    const std::string list = between(html, "<ol class=\"ksn-changes\">", "</ol>");
    std::vector<std::string> read;
    for (std::size_t at = list.find("<li>"); at != std::string::npos;
         at = list.find("<li>", at + 1)) {
      std::string item;
      bool tag = false;
      for (const char ch : list.substr(at, list.find("</li>", at) - at)) {
        if (ch == '<' || ch == '>') {
          tag = ch == '<';
        } else if (!tag) {
          item += ch;
        }
      }
      read.push_back(item);
    }
    return read;
  };
  const std::vector<std::vector<double>> a = {noisy(100, 0.02), noisy(200, 0.02), noisy(300, 0.02)};
  const std::vector<std::vector<double>> b = {noisy(120, 0.02), noisy(100, 0.03),
                                              noisy(300.3, 0.02)};
  const Comparison changed = compare({sampledSide("A", a), sampledSide("B", b)});
  const std::string text = renderText(changed);
  const std::string html = htmlComparison(changed);
  const std::vector<std::string> lines = changeLines(text);
  const std::vector<std::string> listed = items(html);
  ASSERT_EQ(lines.size(), 2u) << text;
  ASSERT_EQ(listed.size(), lines.size()) << html;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // "■ B " marks the side, then the line as the text has it.
    EXPECT_EQ(listed[i], "\u25a0 B " + lines[i].substr(2));
  }
  EXPECT_NE(html.find("<span class=\"worse\">B is 2.0"), std::string::npos) << html;
  EXPECT_LT(html.find("Changed, largest first"), html.find("id=\"group-FillRect\""));
  const std::string overall = between(html, "<section class=\"ksn-overall\">", "</section>");
  const std::string mean = overallMeanText(changed, 1);
  ASSERT_EQ(mean.find("\u00d7 ("), 5u) << mean;  // "0.xxx× (low–high)"
  EXPECT_NE(overall.find(">" + mean + "</td>"), std::string::npos) << overall;
  EXPECT_NE(text.find("B/A  " + mean + "  over 3 figures"), std::string::npos) << text;

  // Judged without a change: the list says so. Not judged: no list, and no bare mean.
  const std::vector<std::vector<double>> same = {noisy(100, 0.02)};
  const std::string unchanged =
      htmlComparison(compare({sampledSide("A", same), sampledSide("B", same)}));
  EXPECT_NE(unchanged.find("Changed, largest first</h2>"), std::string::npos) << unchanged;
  EXPECT_NE(unchanged.find("<p>None.</p>"), std::string::npos) << unchanged;
  const std::string single =
      htmlComparison(compare({Side{"A", {makeResult("a", {figure(GroupId::FillRect, 16, 100)})}},
                              Side{"B", {makeResult("b", {figure(GroupId::FillRect, 16, 150)})}}}));
  EXPECT_EQ(single.find("Changed, largest first"), std::string::npos) << single;
  const std::string unjudged = between(single, "<section class=\"ksn-overall\">", "</section>");
  EXPECT_NE(unjudged.find("<td class=\"missing\">cannot be judged: n = 1</td>"), std::string::npos)
      << unjudged;
  EXPECT_EQ(unjudged.find("1.50"), std::string::npos) << unjudged;
}

TEST(Judgement, OneResultASideCannotBeJudged) {
  std::vector<Side> sides = {
      Side{"A", {makeResult("a", {figure(GroupId::FillRect, 16, 100)})}},
      Side{"B", {makeResult("b", {figure(GroupId::FillRect, 16, 150)})}},
  };
  const Comparison c = compare(std::move(sides));
  const Judgement& j = c.groups[0].figures[0].judgements[1];
  EXPECT_EQ(j.verdict, Verdict::Unjudged);
  EXPECT_EQ(j.samples, 1u);
  EXPECT_DOUBLE_EQ(*c.groups[0].figures[0].ratios[1], 1.5);
  const std::string text = renderText(c);
  EXPECT_NE(text.find("1.50 ?"), std::string::npos) << text;
  EXPECT_NE(text.find("B/A  cannot be judged: n = 1"), std::string::npos) << text;
  EXPECT_EQ(text.find("faster"), std::string::npos) << text;
}

TEST(Comparison, UnusableValuesAreMissingNotZero) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<Side> sides = {
      Side{"A",
           {makeResult("a", {figure(GroupId::FillRect, 16, 0), figure(GroupId::FillRect, 32, inf),
                             figure(GroupId::FillRect, 64, 50)})}},
      Side{"B",
           {makeResult("b", {figure(GroupId::FillRect, 16, 10), figure(GroupId::FillRect, 32, 10),
                             figure(GroupId::FillRect, 64, std::nullopt,
                                    "Could not allocate "
                                    "bitmap. Test failed.")})}},
  };
  const Comparison c = compare(std::move(sides));
  const GroupComparison& g = c.groups[0];
  EXPECT_FALSE(g.figures[0].ratios[1]);           // a first side of 0 gives no ratio
  EXPECT_FALSE(g.figures[1].sides[0].present());  // an infinite rate is no measurement
  EXPECT_FALSE(g.figures[2].sides[1].present());  // a test that printed its failure
  EXPECT_FALSE(g.geometricMeans[1]);
  EXPECT_EQ(g.ratioCounts[1], 0u);
  EXPECT_FALSE(c.overallMeans[1]);
}

TEST(Comparison, GroupsAndFiguresOnlyOneSideHas) {
  std::vector<Side> sides = {
      Side{"A",
           {makeResult("a", {figure(GroupId::CopyToVram, "copyToVRAM", 1000),
                             figure(GroupId::CopyToVram, "copy32", 500)})}},
      Side{"B",
           {makeResult("b", {figure(GroupId::CopyToVram, "copyToVRAM", 1500),
                             figure(GroupId::Composite, 16, 7)})}},
  };
  const Comparison c = compare(std::move(sides));
  ASSERT_EQ(c.groups.size(), 2u);
  // Routines in run order: copy32 before copyToVRAM.
  EXPECT_EQ(c.groups[0].figures[0].name, "copy32");
  EXPECT_FALSE(c.groups[0].figures[0].sides[1].present());
  EXPECT_DOUBLE_EQ(*c.groups[0].geometricMeans[1], 1.5);
  EXPECT_FALSE(c.groups[1].figures[0].sides[0].present());
  EXPECT_EQ(c.overallCounts[1], 1u);
}

// The standings' percentiles set a result against each other one through an index of its
// figures instead of a whole comparison per pair; the means must be the comparison's to the
// bit, or a result level with another could count as faster by a rounding.
TEST(FigureIndex, GivesThePairComparisonsMeansToTheBit) {
  using testing::HandMadeFigure;
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto sampled = [](HandMadeFigure made, std::vector<double> samples) {
    made.figure.samples = std::move(samples);
    return made;
  };
  std::vector<HandMadeFigure> fullRun;
  std::vector<HandMadeFigure> fullRunFaster;
  for (const GroupId id : {GroupId::FillRect, GroupId::BltBitMap, GroupId::Composite}) {
    for (uint32_t size = 16; size <= 256; size *= 2) {
      fullRun.push_back(figure(id, size, 1000.0 / std::sqrt(size) + size / 3.0));
      fullRunFaster.push_back(figure(id, size, 1100.0 / std::sqrt(size) + size / 7.0));
    }
  }
  fullRun.push_back(figure(GroupId::CopyToVram, "copyToVRAM", 3000.5));
  fullRunFaster.push_back(figure(GroupId::CopyToVram, "copyToVRAM", 2900.25));
  fullRun.push_back(figure(GroupId::Random, 0, 1600.1));
  fullRunFaster.push_back(figure(GroupId::Random, 0, 1700.3));

  const struct {
    const char* what;
    std::vector<HandMadeFigure> self, other;
  } cases[] = {
      {"a full run against another", fullRunFaster, fullRun},
      {"a result against itself", fullRun, fullRun},
      // Ratios whose logarithms cancel but for a rounding: summed in table order the mean is
      // exactly 1, in the other result's order it is just above.
      {"sizes out of order, some on one side only",
       {figure(GroupId::FillRect, 16, 1.0000000000000009), figure(GroupId::FillRect, 32, 7),
        figure(GroupId::FillRect, 64, 2), figure(GroupId::FillRect, 128, 1.0 / 7),
        figure(GroupId::FillRect, 256, 0.5), figure(GroupId::FillRect, 4096, 5)},
       {figure(GroupId::FillRect, 256, 1), figure(GroupId::FillRect, 128, 1),
        figure(GroupId::FillRect, 8, 9), figure(GroupId::FillRect, 64, 1),
        figure(GroupId::FillRect, 32, 1), figure(GroupId::FillRect, 16, 1)}},
      {"a name given twice",
       {figure(GroupId::FillRect, 16, 110), figure(GroupId::FillRect, 16, 999),
        figure(GroupId::FillRect, 32, 90)},
       {figure(GroupId::FillRect, 32, 95), figure(GroupId::FillRect, 16, 100),
        figure(GroupId::FillRect, 16, 1), figure(GroupId::FillRect, 32, 1e6)}},
      // Names of no known routine are ranked by the names before them.
      {"routines the program does not know, in either order",
       {figure(GroupId::CopyToVram, "later", 5), figure(GroupId::CopyToVram, "earlier", 1.0 / 3),
        figure(GroupId::CopyToVram, "copyToVRAM", 3), figure(GroupId::CopyToVram, "copy32", 2)},
       {figure(GroupId::CopyToVram, "earlier", 1), figure(GroupId::CopyToVram, "unknown", 4),
        figure(GroupId::CopyToVram, "copyToVRAM", 1), figure(GroupId::CopyToVram, "later", 1),
        figure(GroupId::CopyToVram, "earlier", 50), figure(GroupId::CopyToVram, "copy32", 1)}},
      // A figure without a size among sizes takes its place from the count of names before
      // it, each name once (here after 1 and 2, the other result repeating 1): placed first,
      // or after 4, the sum would round the other way.
      {"a figure without a size among sizes",
       {figure(GroupId::FillRect, 1, 1.0 / 7), figure(GroupId::FillRect, 2, 0.5),
        figure(GroupId::FillRect, "unsized", 7), figure(GroupId::FillRect, 4, 2),
        figure(GroupId::FillRect, 8, 1.0000000000000009)},
       {figure(GroupId::FillRect, 1, 1), figure(GroupId::FillRect, 1, 3),
        figure(GroupId::FillRect, 1, 5), figure(GroupId::FillRect, 1, 9),
        figure(GroupId::FillRect, 2, 1), figure(GroupId::FillRect, "unsized", 1),
        figure(GroupId::FillRect, 4, 1), figure(GroupId::FillRect, 8, 1)}},
      {"samples, unusable values and failed tests",
       {sampled(figure(GroupId::FillRect, 16, 2), {1, nan, 3, inf, 2}),
        sampled(figure(GroupId::FillRect, 32, 5), {nan, inf}), figure(GroupId::FillRect, 64, 0),
        figure(GroupId::FillRect, 128, inf), figure(GroupId::FillRect, 256, 8),
        figure(GroupId::Composite, 16, std::nullopt, "Could not allocate bitmap.")},
       {sampled(figure(GroupId::FillRect, 16, 2.5), {2, 4, 3, 1}), figure(GroupId::FillRect, 32, 4),
        figure(GroupId::FillRect, 64, 3), figure(GroupId::FillRect, 128, 3),
        figure(GroupId::FillRect, 256, 0), figure(GroupId::Composite, 16, 7)}},
      {"groups only one side has",
       {figure(GroupId::FillRect, 16, 2), figure(GroupId::Composite, 16, 3)},
       {figure(GroupId::FillRect, 16, 1), figure(GroupId::BltBitMap, 16, 3)}},
      {"nothing to set against", fullRun, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Result self = makeResult("self", c.self);
    const Result other = makeResult("other", c.other);
    const Comparison pair = compare({Side{"other", {other}}, Side{"this", {self}}});
    const PairMeans means = FigureIndex(self).against(other);
    ASSERT_EQ(means.groups.size(), allGroups().size());
    for (const GroupInfo& info : allGroups()) {
      std::optional<double> expected;
      for (const GroupComparison& g : pair.groups) {
        if (g.id == info.id) expected = g.geometricMeans[1];
      }
      EXPECT_EQ(means.groups[static_cast<std::size_t>(info.id)], expected) << info.title;
    }
    EXPECT_EQ(means.overall, pair.overallMeans[1]);
  }
}

// The report writes the refresh rate only where the display knows it; a mode reads the same
// either way, so two results at one mode stand like with like.
TEST(DisplayModes, ReadWithOrWithoutTheRefreshRate) {
  const struct {
    const char* text;
    int width, height, depth;
  } cases[] = {
      {"1920x1080@60 (32 bpp)", 1920, 1080, 32},
      {"1024x768 (32 bpp)", 1024, 768, 32},
      {"640x480@0 (16 bpp)", 640, 480, 16},
      {"1024x768", 0, 0, 0},
      {"1024 (32 bpp)", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Description description;
    description.displayMode = c.text;
    const DisplayMode mode = displayModeOf(description);
    EXPECT_EQ(mode.width, c.width);
    EXPECT_EQ(mode.height, c.height);
    EXPECT_EQ(mode.depth, c.depth);
  }

  const auto at = [](const std::string& mode) {
    Result result = makeResult("r", {figure(GroupId::FillRect, 16, 100.0)});
    result.description.displayMode = mode;
    result.description.display = "memory";
    return result;
  };
  EXPECT_TRUE(unlikeSidesWarnings(compare({Side{"A", {at("1024x768@60 (32 bpp)")}},
                                           Side{"B", {at("1024x768 (32 bpp)")}}}))
                  .empty());
  const auto warnings = unlikeSidesWarnings(
      compare({Side{"A", {at("1024x768 (32 bpp)")}}, Side{"B", {at("1024x768 (16 bpp)")}}}));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("A: 1024\u00d7768\u00d732 on the memory display"), std::string::npos)
      << warnings[0];
}

TEST(Statistics, MedianAndGeometricMean) {
  EXPECT_DOUBLE_EQ(median({3, 1, 2}), 2);
  EXPECT_DOUBLE_EQ(median({4, 1, 3, 2}), 2.5);
  EXPECT_DOUBLE_EQ(median({7}), 7);
  EXPECT_DOUBLE_EQ(*geometricMean({2, 0.5}), 1.0);
  EXPECT_DOUBLE_EQ(*geometricMean({4, 1, 0, -1}), 2.0);  // only positive ratios count
  EXPECT_FALSE(geometricMean({}));
  EXPECT_EQ(sideLabel(0), "A");
  EXPECT_EQ(sideLabel(25), "Z");
  EXPECT_EQ(sideLabel(26), "AA");
  EXPECT_EQ(sideLabel(27), "AB");
}

}  // namespace
}  // namespace keelson::results
