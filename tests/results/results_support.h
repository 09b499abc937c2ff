// Results made by hand for the tests: a figure is its group, its size (or routine name)
// and its rate.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "results/result.h"

namespace keelson::results::testing {

// Builds Result values for tests from flat lists of figures, which makeResult gathers into groups
// in the order the groups first appear.
struct HandMadeFigure {
  GroupId group;
  Figure figure;
};

inline HandMadeFigure figure(GroupId group, uint32_t size, std::optional<double> rate,
                             std::string note = {}) {
  Figure f;
  f.size = size;
  f.name = size != 0 ? sizeFigureName(size) : "Random";
  f.rate = rate;
  // The rate counts units of 1048576 pixels a second and an operation covers size × size pixels:
  // rate 1 at size 16 gives 1048576 / 256 = 4096. The cast keeps the product out of 32-bit
  // arithmetic.
  if (rate && size != 0) f.opsPerSecond = *rate * 1048576.0 / (double(size) * size);
  f.note = std::move(note);
  return {group, f};
}

inline HandMadeFigure figure(GroupId group, const std::string& name, std::optional<double> rate) {
  Figure f;
  f.name = name;
  f.rate = rate;
  return {group, f};
}

inline Result makeResult(const std::string& source, const std::vector<HandMadeFigure>& figures,
                         const std::string& card = "Test card") {
  Result result;
  result.source = source;
  result.description.card = card;
  result.description.items = {{"Board name", card}};
  for (const HandMadeFigure& made : figures) {
    GroupResult* group = nullptr;
    for (GroupResult& g : result.groups) {
      if (g.id == made.group) group = &g;
    }
    if (group == nullptr) {
      result.groups.push_back(GroupResult{made.group, {}});
      // Taken after the push, which may move the elements; the pointer is used before the next
      // push.
      group = &result.groups.back();
    }
    group->figures.push_back(made.figure);
  }
  return result;
}

}  // namespace keelson::results::testing
