#include "results/compare.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace keelson::results {

namespace {

bool rangesOverlap(const SideFigure& a, const SideFigure& b) {
  return std::max(a.low, b.low) <= std::min(a.high, b.high);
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

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  if (n % 2 == 1) return values[n / 2];
  return (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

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
      for (std::size_t s = 0; s < sideCount; ++s) {
        SideFigure& cell = row.sides[s];
        for (const auto& figures : byName[s]) {
          const auto found = figures.find(entry.name);
          const Figure* figure = found != figures.end() ? found->second : nullptr;
          if (figure != nullptr && figure->rate && std::isfinite(*figure->rate)) {
            cell.values.push_back(*figure->rate);
          }
        }
        if (cell.present()) {
          cell.median = median(cell.values);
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
        row.noise[s] =
            (cell.values.size() > 1 || first.values.size() > 1) && rangesOverlap(cell, first);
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
  comparison.sides = std::move(sides);
  return comparison;
}

}  // namespace keelson::results
