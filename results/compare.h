// Comparing sets of results. Each side holds one or more results; per figure a side gives
// the median of its values and their range, and every side after the first its ratio to
// the first side's median. Higher is better for every rate.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "results/result.h"

namespace keelson::results {

struct Side {
  std::string label;            // "A", "B", ...
  std::vector<Result> results;  // at least one
};

// One figure on one side: the finite values of the side's results that have it.
struct SideFigure {
  std::vector<double> values;  // in the order of the side's results
  double median = 0;           // the middle value, or the mean of the two middle ones
  double low = 0;              // the range: smallest and largest value
  double high = 0;
  bool present() const { return !values.empty(); }
};

struct FigureComparison {
  std::string name;   // as in Figure::name
  std::string label;  // as shown
  uint32_t size = 0;
  std::vector<SideFigure> sides;
  // Per side: the side's median over the first side's; empty for the first side and where
  // either side lacks the figure.
  std::vector<std::optional<double>> ratios;
  // Per side: the change lies within the spread, i.e. the side's range and the first
  // side's range overlap while at least one of them holds more than one value.
  std::vector<bool> noise;
  // Every change is smaller than the minimum change asked for (and no side lacks it).
  bool hidden = false;
};

struct GroupComparison {
  GroupId id = GroupId::CopyToVram;
  std::vector<FigureComparison> figures;
  // Per side: the geometric mean of the ratios of the figures both sides have, with the
  // number of those figures. Hidden figures count too.
  std::vector<std::optional<double>> geometricMeans;
  std::vector<std::size_t> ratioCounts;
};

struct ComparisonOptions {
  double minChangePercent = 0;  // hide figures whose every change is smaller than this
};

struct Comparison {
  std::vector<Side> sides;
  std::vector<GroupComparison> groups;              // groups any result has, in run order
  std::vector<std::optional<double>> overallMeans;  // over every figure of every group
  std::vector<std::size_t> overallCounts;
  double minChangePercent = 0;
  std::size_t hiddenCount = 0;
};

Comparison compare(std::vector<Side> sides, const ComparisonOptions& options = {});

// The median of the values (not empty): the middle one, or the mean of the two middle ones.
double median(std::vector<double> values);
// exp(mean(log r)) over positive finite ratios; empty when there is none.
std::optional<double> geometricMean(const std::vector<double>& ratios);

// Whether side `side` of the figure changed against the first side: it has a ratio, the
// change is not within the spread, and it is at least `minChangePercent`. The one place
// that judges a change for the lists of changes.
bool isChange(const FigureComparison& figure, std::size_t side, double minChangePercent);

// Where the sides are not like with like, one line each: results measured in different
// display modes, depths or on different displays side by side. Empty when every result was
// measured alike.
std::vector<std::string> unlikeSidesWarnings(const Comparison& comparison);

// The note for Composite figures measured at 16 or 24 bits, where the composite source
// has no alpha; empty when no result of the comparison has them.
std::string compositeNote(const Comparison& comparison);
// The same for one result.
std::string compositeNote(const Result& result);

// One figure for a result as a whole: the geometric mean of its rates (MiB/s and MPixel/s
// alike); empty when it has none. Only results of one mode compare by it.
std::optional<double> overallFigure(const Result& result);

// "A", "B", … "Z", "AA", "AB", …
std::string sideLabel(std::size_t index);

}  // namespace keelson::results
