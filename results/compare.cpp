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
