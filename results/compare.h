// Comparing sets of results. Each side holds one or more results; per figure a side gives
// the median of its samples (every sample of a repeated run's file, the one figure of any
// other) and their range, and every side after the first its ratio to the first side's
// median, with a verdict: with at least kFewestSamples samples on both sides a figure is
// changed only when the two-sided Mann–Whitney U test gives p < kSignificance after Holm's
// correction over every figure and side compared, and the change exceeds the minimum change;
// with fewer it cannot be judged. Higher is better for every rate.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "results/result.h"
#include "results/statistics.h"

namespace keelson::results {

struct Side {
  std::string label;            // "A", "B", ...
  std::vector<Result> results;  // at least one
};

// One figure on one side: the finite values of the side's results that have it.
struct SideFigure {
  std::vector<double> values;  // in the order of the side's results (samples: in pass order)
  double median = 0;           // the middle value, or the mean of the two middle ones
  double low = 0;              // the range: smallest and largest value
  double high = 0;
  double spread = 0;  // median absolute deviation over the median, in %
  bool present() const { return !values.empty(); }
};

// Samples per side a verdict needs; the p value below which a change is significant.
inline constexpr std::size_t kFewestSamples = 5;
inline constexpr double kSignificance = 0.05;
// The minimum change (in %) a verdict of faster or slower needs unless told otherwise.
inline constexpr double kDefaultMinChangePercent = 5;

enum class Verdict {
  None,       // the first side, or a figure either side lacks
  Faster,     // a significant change of more than the minimum, upwards
  Slower,     // the same, downwards
  Unchanged,  // judged: not significant, or not more than the minimum change
  Unjudged,   // fewer than kFewestSamples samples on one side
};
// "faster", "slower", "unchanged", "unjudged"; "" for None.
const char* verdictName(Verdict verdict);

// One side's judgement against the first side.
struct Judgement {
  Verdict verdict = Verdict::None;
  std::size_t samples = 0;  // the smaller side's count: what "cannot be judged: n = …" names
  double p = 1;             // after Holm's correction; 1 where not judged
  // The ratio's 95 % interval (Hodges–Lehmann with the Moses interval, from the rank test);
  // set where judged.
  std::optional<RatioInterval> interval;
  // Unjudged with a spread known on some side: about how many runs per side would tell a
  // change of the size seen (or of the minimum change, whichever is larger) from noise.
  std::size_t runsNeeded = 0;
  // Unjudged although both sides have kFewestSamples: even samples that do not overlap at all
  // could not reach p < kSignificance after Holm's correction over this many comparisons.
  // `samplesNeeded` is then the smallest count per side that could.
  bool tooFewForTheComparisons = false;
  std::size_t samplesNeeded = 0;
};

struct FigureComparison {
  std::string name;   // as in Figure::name
  std::string label;  // as shown
  uint32_t size = 0;
  std::vector<SideFigure> sides;
  // Per side: the side's median over the first side's; empty for the first side and where
  // either side lacks the figure.
  std::vector<std::optional<double>> ratios;
  // Per side: the change is not judged a change (unchanged, or cannot be judged).
  std::vector<bool> noise;
  // Per side: the verdict against the first side.
  std::vector<Judgement> judgements;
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
  // Per side: the geometric mean of the judged figures' ratios with its interval; empty where
  // no figure could be judged (the mean is then never shown bare).
  std::vector<std::optional<RatioInterval>> meanIntervals;
};

struct ComparisonOptions {
  double minChangePercent = 0;  // hide figures whose every change is smaller than this
  // A verdict of faster or slower needs a change of more than this (in %).
  double judgeChangePercent = kDefaultMinChangePercent;
};

struct Comparison {
  std::vector<Side> sides;
  std::vector<GroupComparison> groups;              // groups any result has, in run order
  std::vector<std::optional<double>> overallMeans;  // over every figure of every group
  std::vector<std::size_t> overallCounts;
  std::vector<std::optional<RatioInterval>> overallIntervals;  // as GroupComparison's
  double minChangePercent = 0;
  double judgeChangePercent = kDefaultMinChangePercent;
  std::size_t hiddenCount = 0;
};

Comparison compare(std::vector<Side> sides, const ComparisonOptions& options = {});

// The geometric means of one result's ratios to another's, per group and overall: what
// compare() gives as the second side's geometricMeans and overallMeans for the pair
// (Side{{other}}, Side{{self}}), to the last bit.
struct PairMeans {
  std::vector<std::optional<double>> groups;  // indexed by GroupId, for every group
  std::optional<double> overall;
};

// One result's figures indexed once, to set it against many others one at a time without
// a whole comparison (and a copy of the result) for each: the standings' percentiles. The
// index refers to `self`'s figure names: `self` must outlive it.
class FigureIndex {
 public:
  explicit FigureIndex(const Result& self);
  PairMeans against(const Result& other) const;

 private:
  struct Value {
    double median = 0;     // of the figure's finite samples (or its one rate)
    bool present = false;  // it has one
  };
  // Per group (by GroupId): the figures by name, the first of a name, as slots of `values_`.
  std::vector<std::unordered_map<std::string_view, std::size_t>> slots_;
  std::vector<Value> values_;
};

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
