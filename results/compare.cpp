#include "results/compare.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace keelson::results {

namespace {

// The coefficient of variation a spread (MAD over the median) stands for in a normal
// distribution: σ ≈ 1.4826 MAD.
double coefficientOfVariation(double spreadPercent) {
  return 1.4826 * spreadPercent / 100;
}

// The smallest two-sided p value the rank test can give n against m samples: every sample of
// one side above every sample of the other, 2 / C(n + m, n).
double smallestPossibleP(std::size_t n, std::size_t m) {
  double ways = 1;  // C(n + m, n), built up as a product
  for (std::size_t i = 1; i <= n; ++i) {
    ways = ways * static_cast<double>(m + i) / static_cast<double>(i);
  }
  return std::min(1.0, 2 / ways);
}

// A judgement waiting for Holm's correction: where it is and its raw p value.
struct Pending {
  std::size_t group, figure, side;
  double p;
};

// The geometric means with intervals of the judged figures' ratios, per side.
std::vector<std::optional<RatioInterval>> meanIntervals(
    const std::vector<std::vector<RatioInterval>>& judged) {
  std::vector<std::optional<RatioInterval>> means(judged.size());
  for (std::size_t s = 1; s < judged.size(); ++s) {
    if (!judged[s].empty()) means[s] = geometricMeanInterval(judged[s]);
  }
  return means;
}

// The ratios a geometric mean can use.
std::size_t usableCount(const std::vector<double>& ratios) {
  return static_cast<std::size_t>(std::count_if(
      ratios.begin(), ratios.end(), [](double r) { return r > 0 && std::isfinite(r); }));
}

// The geometric mean of each side's ratios to the first side and how many ratios it was
// taken over; none for the first side, whose ratios are empty.
void summariseRatios(const std::vector<std::vector<double>>& ratios,
                     std::vector<std::optional<double>>& means, std::vector<std::size_t>& counts) {
  means.resize(ratios.size());
  counts.resize(ratios.size(), 0);
  for (std::size_t s = 1; s < ratios.size(); ++s) {
    means[s] = geometricMean(ratios[s]);
    counts[s] = usableCount(ratios[s]);
  }
}

}  // namespace

std::optional<double> geometricMean(const std::vector<double>& ratios) {
  double sum = 0;
  std::size_t count = 0;
  for (double r : ratios) {
    if (!(r > 0) || !std::isfinite(r)) continue;
    sum += std::log(r);
    ++count;
  }
  if (count == 0) return std::nullopt;
  return std::exp(sum / static_cast<double>(count));
}

namespace {

// The median of a figure's finite values, as compare() takes it: every sample of a
// repeated run's file, the one rate of any other; empty without one.
std::optional<double> figureMedian(const Figure& figure) {
  if (!figure.rate) return std::nullopt;
  if (figure.samples.empty()) {
    return std::isfinite(*figure.rate) ? figure.rate : std::nullopt;
  }
  std::vector<double> values;
  values.reserve(figure.samples.size());
  for (const double value : figure.samples) {
    if (std::isfinite(value)) values.push_back(value);
  }
  if (values.empty()) return std::nullopt;
  return median(std::move(values));
}

// Whether a figure's place in its group's table depends on the figures before it (a name
// that is neither a size nor a known routine): see figureRank().
bool rankedBySeen(GroupId group, const Figure& figure) {
  if (figure.size != 0) return false;
  const auto& routines = copyRoutines(group);
  return std::find(routines.begin(), routines.end(), figure.name) == routines.end();
}

}  // namespace

FigureIndex::FigureIndex(const Result& self) : slots_(allGroups().size()) {
  for (const GroupInfo& info : allGroups()) {
    const GroupResult* group = findGroup(self, info.id);
    if (group == nullptr) continue;
    auto& slots = slots_[static_cast<std::size_t>(info.id)];
    slots.reserve(group->figures.size());
    for (const Figure& figure : group->figures) {
      if (!slots.emplace(figure.name, values_.size()).second) continue;
      const std::optional<double> value = figureMedian(figure);
      values_.push_back({value.value_or(0), value.has_value()});
    }
  }
}

PairMeans FigureIndex::against(const Result& other) const {
  // compare() lists a group's figures as the first side (the other result) has them, then
  // those only this result has, and sorts them stably by figureRank(); the sums of the
  // logarithms below run in that order, so that the means are compare()'s to the bit.
  struct Ratio {
    std::size_t rank;
    double value;
  };
  PairMeans means;
  means.groups.resize(allGroups().size());
  double overallSum = 0;
  std::size_t overallCount = 0;
  std::vector<bool> met(values_.size(), false);
  std::vector<Ratio> ratios;
  for (const GroupInfo& info : allGroups()) {
    const auto& slots = slots_[static_cast<std::size_t>(info.id)];
    const GroupResult* group = findGroup(other, info.id);
    if (group == nullptr || slots.empty()) continue;
    // Where a figure's rank counts the names before it, count them as compare() does.
    const bool bySeen = std::any_of(group->figures.begin(), group->figures.end(),
                                    [&](const Figure& f) { return rankedBySeen(info.id, f); });
    std::unordered_set<std::string_view> names;
    std::size_t seen = 0;
    ratios.clear();
    for (const Figure& figure : group->figures) {
      // A later figure of a name is not looked at: the first one stands for it.
      if (bySeen && !names.insert(figure.name).second) continue;
      const std::size_t rank = figureRank(info.id, figure.name, figure.size, seen++);
      const auto slot = slots.find(figure.name);
      if (slot == slots.end() || met[slot->second]) continue;
      met[slot->second] = true;
      const Value& self = values_[slot->second];
      const std::optional<double> base = figureMedian(figure);
      if (!self.present || !base || !(*base > 0)) continue;
      ratios.push_back({rank, self.median / *base});
    }
    const auto byRank = [](const Ratio& a, const Ratio& b) { return a.rank < b.rank; };
    if (!std::is_sorted(ratios.begin(), ratios.end(), byRank)) {
      std::stable_sort(ratios.begin(), ratios.end(), byRank);
    }
    double sum = 0;
    std::size_t count = 0;
    for (const Ratio& ratio : ratios) {
      if (!(ratio.value > 0) || !std::isfinite(ratio.value)) continue;
      const double log = std::log(ratio.value);
      sum += log;
      overallSum += log;
      ++count;
      ++overallCount;
    }
    if (count > 0) {
      means.groups[static_cast<std::size_t>(info.id)] = std::exp(sum / static_cast<double>(count));
    }
  }
  if (overallCount > 0) means.overall = std::exp(overallSum / static_cast<double>(overallCount));
  return means;
}

bool isChange(const FigureComparison& figure, std::size_t side, double minChangePercent) {
  if (side == 0 || side >= figure.ratios.size() || !figure.ratios[side]) return false;
  const double ratio = *figure.ratios[side];
  if (figure.noise[side] || !(ratio > 0) || !std::isfinite(ratio) || ratio == 1) return false;
  // The verdict of the rank test where there is one: only a significant change counts.
  if (side < figure.judgements.size()) {
    const Verdict verdict = figure.judgements[side].verdict;
    if (verdict != Verdict::Faster && verdict != Verdict::Slower) return false;
  }
  return std::fabs(ratio - 1.0) * 100.0 >= minChangePercent;
}

std::vector<std::string> unlikeSidesWarnings(const Comparison& c) {
  // Each mode once, with the sides measured in it.
  std::vector<std::pair<DisplayMode, std::vector<std::string>>> modes;
  for (const Side& side : c.sides) {
    for (const Result& result : side.results) {
      const DisplayMode mode = displayModeOf(result.description);
      auto found = std::find_if(modes.begin(), modes.end(),
                                [&](const auto& entry) { return entry.first == mode; });
      if (found == modes.end()) {
        modes.emplace_back(mode, std::vector<std::string>{side.label});
      } else if (found->second.back() != side.label) {
        found->second.push_back(side.label);
      }
    }
  }
  if (modes.size() < 2) return {};
  std::string line = "Not like with like: the results were measured in different modes (";
  for (std::size_t i = 0; i < modes.size(); ++i) {
    line += i > 0 ? "; " : "";
    for (std::size_t l = 0; l < modes[i].second.size(); ++l) {
      line += (l > 0 ? ", " : "") + modes[i].second[l];
    }
    line += ": " + displayModeText(modes[i].first);
  }
  line += "), so their figures differ by the mode as well as by the system.";
  return {line};
}

namespace {

constexpr const char* kCompositeNote =
    "At 16 and 24 bits the composite source takes the screen's format and has no alpha, so "
    "Composite figures at those depths measure a copy rather than a blend; compare them only "
    "with figures of the same depth.";

bool opaqueComposite(const Result& result) {
  const int depth = displayModeOf(result.description).depth;
  return (depth == 16 || depth == 24) && findGroup(result, GroupId::Composite) != nullptr;
}

}  // namespace

std::string compositeNote(const Comparison& c) {
  for (const Side& side : c.sides) {
    for (const Result& result : side.results) {
      if (opaqueComposite(result)) return kCompositeNote;
    }
  }
  return {};
}

std::string compositeNote(const Result& result) {
  return opaqueComposite(result) ? kCompositeNote : std::string();
}

std::optional<double> overallFigure(const Result& result) {
  std::vector<double> rates;
  for (const GroupResult& group : result.groups) {
    for (const Figure& figure : group.figures) {
      if (figure.rate) rates.push_back(*figure.rate);
    }
  }
  return geometricMean(rates);
}

const char* verdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::Faster:
      return "faster";
    case Verdict::Slower:
      return "slower";
    case Verdict::Unchanged:
      return "unchanged";
    case Verdict::Unjudged:
      return "unjudged";
    case Verdict::None:
      break;
  }
  return "";
}

std::string sideLabel(std::size_t index) {
  std::string label;
  ++index;
  while (index > 0) {
    --index;
    label.insert(label.begin(), static_cast<char>('A' + index % 26));
    index /= 26;
  }
  return label;
}

Comparison compare(std::vector<Side> sides, const ComparisonOptions& options) {
  Comparison comparison;
  comparison.minChangePercent = options.minChangePercent;
  comparison.judgeChangePercent = options.judgeChangePercent;
  std::vector<Pending> pending;
  const std::size_t sideCount = sides.size();
  std::vector<std::vector<double>> allRatios(sideCount);

  for (const GroupInfo& info : allGroups()) {
    // The figures of this group in any result, in table order.
    struct Entry {
      std::string name;
      uint32_t size;
      std::size_t rank;
    };
    std::vector<Entry> entries;
    std::unordered_set<std::string_view> known;
    // Each result's figures of this group by name, per side: a page of many results with
    // many figures looks each one up once.
    std::vector<std::vector<std::unordered_map<std::string_view, const Figure*>>> byName(sideCount);
    bool anyResult = false;
    for (std::size_t s = 0; s < sideCount; ++s) {
      for (const Result& result : sides[s].results) {
        auto& figures = byName[s].emplace_back();
        const GroupResult* group = findGroup(result, info.id);
        if (group == nullptr) continue;
        anyResult = true;
        for (const Figure& figure : group->figures) {
          figures.emplace(figure.name, &figure);
          if (known.insert(figure.name).second) {
            entries.push_back({figure.name, figure.size,
                               figureRank(info.id, figure.name, figure.size, entries.size())});
          }
        }
      }
    }
    if (!anyResult) continue;
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.rank < b.rank; });

    GroupComparison group;
    group.id = info.id;
    std::vector<std::vector<double>> groupRatios(sideCount);
    for (const Entry& entry : entries) {
      FigureComparison row;
      row.name = entry.name;
      row.size = entry.size;
      Figure shown;
      shown.name = entry.name;
      shown.size = entry.size;
      row.label = figureLabel(shown);
      row.sides.resize(sideCount);
      row.ratios.resize(sideCount);
      row.noise.resize(sideCount, false);
      row.judgements.resize(sideCount);
      for (std::size_t s = 0; s < sideCount; ++s) {
        SideFigure& cell = row.sides[s];
        for (const auto& figures : byName[s]) {
          const auto found = figures.find(entry.name);
          const Figure* figure = found != figures.end() ? found->second : nullptr;
          if (figure == nullptr || !figure->rate) continue;
          // A repeated run's file gives every sample, any other its one figure.
          const std::vector<double> one{*figure->rate};
          for (const double value : figure->samples.empty() ? one : figure->samples) {
            if (std::isfinite(value)) cell.values.push_back(value);
          }
        }
        if (cell.present()) {
          cell.median = median(cell.values);
          cell.spread = spreadPercent(cell.values);
          cell.low = *std::min_element(cell.values.begin(), cell.values.end());
          cell.high = *std::max_element(cell.values.begin(), cell.values.end());
        }
      }
      const SideFigure& first = row.sides[0];
      bool anyRatio = false;
      bool allSmall = true;
      bool anyMissing = !first.present();
      for (std::size_t s = 1; s < sideCount; ++s) {
        const SideFigure& cell = row.sides[s];
        if (!cell.present()) anyMissing = true;
        if (!cell.present() || !first.present() || !(first.median > 0)) continue;
        const double ratio = cell.median / first.median;
        row.ratios[s] = ratio;
        Judgement& judgement = row.judgements[s];
        judgement.samples = std::min(first.values.size(), cell.values.size());
        row.noise[s] = true;  // until the rank test says otherwise
        const bool positive = *std::min_element(first.values.begin(), first.values.end()) > 0 &&
                              *std::min_element(cell.values.begin(), cell.values.end()) > 0;
        if (judgement.samples >= kFewestSamples && positive) {
          const RatioInterval interval = ratioInterval(first.values, cell.values);
          judgement.interval = RatioInterval{ratio, interval.low, interval.high};
          pending.push_back({comparison.groups.size(), group.figures.size(), s,
                             mannWhitney(first.values, cell.values).p});
        } else {
          judgement.verdict = Verdict::Unjudged;
          const double spread = std::max(first.spread, cell.spread);
          if (spread > 0) {
            const double change = std::max(std::fabs(ratio - 1), options.judgeChangePercent / 100);
            judgement.runsNeeded = runsNeeded(coefficientOfVariation(spread), change);
          }
        }
        groupRatios[s].push_back(ratio);
        allRatios[s].push_back(ratio);
        anyRatio = true;
        if (std::fabs(ratio - 1.0) * 100.0 >= options.minChangePercent) allSmall = false;
      }
      row.hidden = options.minChangePercent > 0 && anyRatio && allSmall && !anyMissing;
      if (row.hidden) ++comparison.hiddenCount;
      group.figures.push_back(std::move(row));
    }
    summariseRatios(groupRatios, group.geometricMeans, group.ratioCounts);
    comparison.groups.push_back(std::move(group));
  }

  summariseRatios(allRatios, comparison.overallMeans, comparison.overallCounts);

  // Holm's correction over every figure and side judged, then the verdicts and the means'
  // intervals over the judged figures.
  std::vector<double> raw;
  raw.reserve(pending.size());
  for (const Pending& p : pending) raw.push_back(p.p);
  const std::vector<double> adjusted = holm(raw);
  const double comparisons = static_cast<double>(pending.size());
  for (std::size_t i = 0; i < pending.size(); ++i) {
    const Pending& p = pending[i];
    FigureComparison& row = comparison.groups[p.group].figures[p.figure];
    Judgement& judgement = row.judgements[p.side];
    judgement.p = adjusted[i];
    const std::size_t a = row.sides[0].values.size();
    const std::size_t b = row.sides[p.side].values.size();
    if (smallestPossibleP(a, b) * comparisons >= kSignificance) {
      // No outcome of these samples could be a change: "unchanged" would claim too much.
      judgement.verdict = Verdict::Unjudged;
      judgement.tooFewForTheComparisons = true;
      std::size_t n = std::max(a, b);
      while (smallestPossibleP(n, n) * comparisons >= kSignificance) ++n;
      judgement.samplesNeeded = n;
      continue;
    }
    const double ratio = *row.ratios[p.side];
    const bool changed =
        adjusted[i] < kSignificance && std::fabs(ratio - 1) * 100 > options.judgeChangePercent;
    judgement.verdict =
        changed ? (ratio > 1 ? Verdict::Faster : Verdict::Slower) : Verdict::Unchanged;
    row.noise[p.side] = !changed;
  }
  std::vector<std::vector<RatioInterval>> overall(sideCount);
  for (GroupComparison& group : comparison.groups) {
    std::vector<std::vector<RatioInterval>> judged(sideCount);
    for (const FigureComparison& row : group.figures) {
      for (std::size_t s = 1; s < sideCount; ++s) {
        if (!row.judgements[s].interval) continue;
        judged[s].push_back(*row.judgements[s].interval);
        overall[s].push_back(*row.judgements[s].interval);
      }
    }
    group.meanIntervals = meanIntervals(judged);
  }
  comparison.overallIntervals = meanIntervals(overall);
  comparison.sides = std::move(sides);
  return comparison;
}

}  // namespace keelson::results
