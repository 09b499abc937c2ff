/*
 * Turns stored fields and system texts into the forms that comparisons and reports use. One path
 * reads name and value pairs: each name is matched against the prefix and copy tables, its value
 * is parsed, and the number lands in a figure that an index finds again when another field names
 * it; groups and figures are then put in run order. A name-only check uses the same tables without
 * reading a value. The other path builds a system's description, giving sizes and clock rates
 * their units and letting text that is no plain number through as it stands.
 */
#include "results/fields.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <string_view>

#include "format/tests.h"

namespace keelson::results {

namespace {

// A drawing test's field name is this prefix, a size such as "64x64", and a suffix that tells
// operations per second from the rate.
struct SizePrefix {
  GroupId group;
  const char* prefix;
};

// The field prefix of each drawing test.
constexpr SizePrefix kSizePrefixes[] = {
    {GroupId::FillRect, format::kFillRect.fieldPrefix},
    {GroupId::BltBitMap, format::kBltBitMap.fieldPrefix},
    {GroupId::OverlappedBltBitMap, format::kOverlappedBltBitMap.fieldPrefix},
    {GroupId::Composite, format::kComposite.fieldPrefix},
    {GroupId::CompositeSrcMask, format::kCompositeSrcMask.fieldPrefix},
};

struct CopyField {
  GroupId group;
  const char* figure;
  const char* field;
};

// Matched as whole names, with no size and no suffix. PixelArrays stands here twice because its
// write and read figures share one group.
constexpr CopyField kCopyFields[] = {
    {GroupId::CopyToVram, format::kCopyToVramStored, format::kCopyToVramField},
    {GroupId::PixelArrays, format::kWritePixelArray, format::kWritePixelArrayField},
    {GroupId::CopyFromVram, format::kCopyFromVramStored, format::kCopyFromVramField},
    {GroupId::PixelArrays, format::kReadPixelArray, format::kReadPixelArrayField},
};

// The whole text must be the number: "12.5" passes, while "12.5x", " 12.5", an empty text or a
// value out of double's range throws FieldError. The non-finite spellings are accepted here, and
// compare() leaves such values out later.
double parseValue(const std::string& name, const std::string& value) {
  if (value == "inf") return std::numeric_limits<double>::infinity();
  if (value == "-inf") return -std::numeric_limits<double>::infinity();
  if (value == "nan" || value == "-nan") return std::numeric_limits<double>::quiet_NaN();
  double number = 0;
  const char* end = value.data() + value.size();
  const auto [ptr, ec] = std::from_chars(value.data(), end, number);
  if (value.empty() || ec != std::errc() || ptr != end) {
    throw FieldError(name + ": not a number: \"" + value + "\"");
  }
  return number;
}

// "64x64" → 64; 0 for anything else (non-square sizes are no figure of the program).
uint32_t parseSquare(std::string_view text) {
  const std::size_t x = text.find('x');
  // Comparing the two halves as text turns down "64x32" and also "64x64x64", whose second half is
  // "64x64".
  if (x == std::string_view::npos || x == 0 || text.substr(0, x) != text.substr(x + 1)) return 0;
  uint32_t size = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + x, size);
  // A leading zero is refused so that each size has one spelling; "064x064" would otherwise fill
  // the same figure as "64x64". A number too large for uint32_t gives 0 too.
  if (ec != std::errc() || ptr != text.data() + x || size == 0 || text[0] == '0') return 0;
  return size;
}

// The groups and figures of a result as its fields name them, each found by index: a result
// of many fields costs a look-up per field, not a pass over the figures before it.
class FigureTable {
 public:
  // Finds the figure or adds it, so the operations and rate fields of one size fill the same
  // entry. The reference holds until the next call, which may grow a vector and move the figures.
  // `size` counts just when the figure is new.
  Figure& at(GroupId id, const std::string& name, uint32_t size) {
    GroupResult& group = groupIn(id);
    // The index keeps positions, not pointers, since the vectors reallocate. The size before the
    // push is the new figure's position: with two figures present, the third gets 2.
    const auto [entry, added] = index_.try_emplace({id, name}, group.figures.size());
    if (added) {
      Figure figure;
      figure.name = name;
      figure.size = size;
      group.figures.push_back(std::move(figure));
    }
    return group.figures[entry->second];
  }
  // Leaves the index pointing at positions in groups that are gone, so it has to be the last call
  // on the table.
  std::vector<GroupResult> take() { return std::move(groups_); }

 private:
  GroupResult& groupIn(GroupId id) {
    for (GroupResult& group : groups_) {
      if (group.id == id) return group;
    }
    groups_.push_back(GroupResult{id, {}});
    return groups_.back();
  }

  std::vector<GroupResult> groups_;  // a few: one per group
  std::map<std::pair<GroupId, std::string>, std::size_t> index_;
};

// A decimal number from 1 on, without leading zeros.
bool isCount(std::string_view text) {
  // Nine digits at most keeps every accepted count, up to 999999999, within uint32_t.
  return !text.empty() && text.size() <= 9 && text[0] != '0' &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Judges by the name alone. Width and height need not be equal here, so a "64x32" field counts as
// a figure's field although resultFromFields() makes no figure from it.
bool isFigureField(std::string_view name) {
  for (const CopyField& entry : kCopyFields) {
    if (name == entry.field) return true;
  }
  if (name == format::kRandomOpsField || name == format::kRandomRateField) return true;
  for (const SizePrefix& entry : kSizePrefixes) {
    const std::string_view prefix = entry.prefix;
    if (name.substr(0, prefix.size()) != prefix) continue;
    std::string_view rest = name.substr(prefix.size());
    for (const std::string_view suffix :
         {std::string_view(format::kOpsSuffix), std::string_view(format::kMPixelSuffix)}) {
      // Something must be left in front of the suffix, so a prefix followed directly by a suffix
      // does not match.
      if (rest.size() <= suffix.size() || rest.substr(rest.size() - suffix.size()) != suffix) {
        continue;
      }
      const std::string_view size = rest.substr(0, rest.size() - suffix.size());
      const std::size_t x = size.find('x');
      if (x != std::string_view::npos && isCount(size.substr(0, x)) &&
          isCount(size.substr(x + 1))) {
        return true;
      }
    }
  }
  return false;
}

// Fields with unknown names are passed over without parsing their values; a known field with a
// malformed number throws and no result is returned. If a field occurs twice, the later value
// replaces the earlier.
Result resultFromFields(std::string source, Description description,
                        const std::vector<Field>& fields) {
  Result result;
  result.source = std::move(source);
  result.description = std::move(description);
  FigureTable table;

  for (const auto& [name, value] : fields) {
    bool matched = false;
    for (const CopyField& entry : kCopyFields) {
      if (name != entry.field) continue;
      table.at(entry.group, entry.figure, 0).rate = parseValue(name, value);
      matched = true;
    }
    if (matched) continue;

    if (name == format::kRandomOpsField || name == format::kRandomRateField) {
      // Both Random fields reach the same figure, in either order. With the operations field alone
      // its rate stays empty, and compare() then treats the figure as absent.
      Figure& figure = table.at(GroupId::Random, format::kRandomName, 0);
      (name == format::kRandomOpsField ? figure.opsPerSecond : figure.rate) =
          parseValue(name, value);
      continue;
    }
    for (const SizePrefix& entry : kSizePrefixes) {
      std::string_view rest = name;
      const std::string_view prefix = entry.prefix;
      // "Composite_" is not a prefix of "CompositeSrcMask_": one entry matches at most.
      if (rest.substr(0, prefix.size()) != prefix) continue;
      rest.remove_prefix(prefix.size());
      bool ops = false;
      constexpr std::string_view kOps = format::kOpsSuffix;
      constexpr std::string_view kRate = format::kMPixelSuffix;
      if (rest.size() > kOps.size() && rest.substr(rest.size() - kOps.size()) == kOps) {
        ops = true;
        rest.remove_suffix(kOps.size());
      } else if (rest.size() > kRate.size() && rest.substr(rest.size() - kRate.size()) == kRate) {
        rest.remove_suffix(kRate.size());
      } else {
        break;
      }
      // Prefix and suffix are gone by now: "64x64" gives 64, and `ops` remembers which of the
      // figure's two values the field holds.
      const uint32_t size = parseSquare(rest);
      if (size == 0) break;
      Figure& figure = table.at(entry.group, sizeFigureName(size), size);
      (ops ? figure.opsPerSecond : figure.rate) = parseValue(name, value);
      break;
    }
  }

  // Run order: groups as the program runs them, sizes ascending, routines in their order.
  std::vector<GroupResult> groups = table.take();
  // Relies on GroupId's enumerators being declared in run order. Ids are unique here because the
  // table keeps one group per id, so the sort need not be stable.
  std::sort(groups.begin(), groups.end(),
            [](const GroupResult& a, const GroupResult& b) { return a.id < b.id; });
  for (GroupResult& group : groups) {
    std::stable_sort(
        group.figures.begin(), group.figures.end(), [&](const Figure& a, const Figure& b) {
          return figureRank(group.id, a.name, a.size) < figureRank(group.id, b.name, b.size);
        });
  }
  const auto has = [&](GroupId id) {
    return std::any_of(groups.begin(), groups.end(),
                       [&](const GroupResult& g) { return g.id == id; });
  };
  // One figure is enough for a group to count, and the groups not named here may be missing from a
  // complete result. This has to come before `groups` is moved away below.
  result.complete = has(GroupId::CopyToVram) && has(GroupId::FillRect) && has(GroupId::BltBitMap) &&
                    has(GroupId::Composite) && has(GroupId::Random);
  result.groups = std::move(groups);
  return result;
}

namespace {

// Six significant digits without trailing zeros: 1.5 gives "1.5" and 16.0 gives "16".
std::string general(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// The stored decimal text as a number; empty for anything else.
std::optional<uint64_t> decimal(const std::string& text) {
  // Signs, spaces, units and values beyond 64 bits all give empty, so callers show the stored text
  // instead.
  uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::string sizeOrText(const std::string& text) {
  const auto bytes = decimal(text);
  return bytes ? formatSize(*bytes) : text;
}

std::string frequencyOrText(const std::string& text) {
  const auto hertz = decimal(text);
  return hertz ? formatFrequency(*hertz) : text;
}

}  // namespace

std::string formatSize(uint64_t bytes) {
  if (bytes < (uint64_t{1} << 10)) return std::to_string(bytes) + " bytes";
  const std::pair<int, const char*> units[] = {
      {40, " TiB"}, {30, " GiB"}, {20, " MiB"}, {10, " KiB"}};
  // Largest unit first, since the first one that fits wins: 1572864 is below 1 GiB, reaches 1 MiB
  // and gives "1.5 MiB".
  for (const auto& [shift, name] : units) {
    if (bytes >= (uint64_t{1} << shift)) {
      return general(std::ldexp(static_cast<double>(bytes), -shift)) + name;
    }
  }
  return std::to_string(bytes) + " bytes";
}

std::string formatFrequency(uint64_t hertz) {
  // Steps of 1000, unlike the 1024 of sizes: 3600000000 gives "3.6 GHz", 999 stays "999 Hz".
  const double value = static_cast<double>(hertz);
  if (value >= 1e12) return general(value / 1e12) + " THz";
  if (value >= 1e9) return general(value / 1e9) + " GHz";
  if (value >= 1e6) return general(value / 1e6) + " MHz";
  if (value >= 1000.0) return general(value / 1000.0) + " KHz";
  return std::to_string(hertz) + " Hz";
}

// The summary members are set first because several items below reuse them; the items keep the
// order in which they are added. A missing version or clock drops its separator too, so no stray
// comma or "@" is left behind.
Description describeStoredSystem(const StoredSystem& s) {
  Description d;
  d.operatingSystem = s.operatingSystem + (s.osVersion.empty() ? "" : " " + s.osVersion);
  d.processor = s.processor + (s.processorVersion.empty() ? "" : ", " + s.processorVersion) +
                (s.processorClock.empty() ? "" : " @ " + frequencyOrText(s.processorClock));
  d.card = s.card;
  // The first driver library stands for the display. The check is needed because front() on an
  // empty list is undefined.
  if (!s.driverLibraries.empty()) d.display = displayOfDriver(s.driverLibraries.front().first);
  d.displayMode = s.displayWidth + "x" + s.displayHeight + "@" + s.refreshRate + " (" +
                  s.bitsPerPixel + " bpp)";
  const auto add = [&](std::string label, std::string value) {
    d.items.push_back({std::move(label), std::move(value)});
  };
  add("OS", d.operatingSystem);
  add("Motherboard", s.motherboard);
  add("CPU", d.processor);
  // Sizes with their unit (the report prints the caches in bytes without one).
  add("L1 Cache Size", sizeOrText(s.l1Cache));
  add("L2 Cache Size", sizeOrText(s.l2Cache));
  add("L3 Cache Size", sizeOrText(s.l3Cache));
  add("Total RAM", sizeOrText(s.ramSize));
  add("External Bus (FSB) Speed", frequencyOrText(s.busClock));
  for (const auto& [name, version] : s.libraries) add(name + " version", version);
  add("Board name", s.card);
  add("Product ID", s.productId);
  add("Vendor ID", s.vendorId);
  add("SubProduct ID", s.subProductId);
  add("SubVendor ID", s.subVendorId);
  for (const auto& [name, version] : s.driverLibraries) add("Driver " + name, version);
  // Zero counts as not known here; sizeOrText() would show it as "0 bytes".
  add("VRAM", s.vramSize.empty() || s.vramSize == "0" ? "Unknown" : sizeOrText(s.vramSize));
  add("Display mode", d.displayMode);
  return d;
}

}  // namespace keelson::results
