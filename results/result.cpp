/*
 * Keeps the fixed table of measurement groups, finds groups and figures in a result, ranks figures
 * for ordering, and turns display modes and numbers into text. The group table and routine lists
 * are function-local statics, built on first use and then only read, so references to them stay
 * valid. A mode string is parsed into numbers by displayModeOf and written out again by
 * displayModeText, with 0 standing for a part that could not be read. The number formatters differ
 * in precision, but they pass non-finite values to formatRate, so "nan", "inf" and "-inf" are
 * spelled one way.
 */
#include "results/result.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "format/tests.h"

namespace keelson::results {

// The rows must stand in the order of the GroupId values: groupInfo uses the id as an index, so a
// row out of place would silently describe another group.
const std::vector<GroupInfo>& allGroups() {
  using format::kBltBitMap, format::kComposite, format::kCompositeSrcMask, format::kFillRect,
      format::kOverlappedBltBitMap;
  static const std::vector<GroupInfo> groups = {
      {GroupId::CopyToVram, GroupKind::Copy, format::kCopyToVramGroup, "Copy from RAM to VRAM",
       "MiB/s"},
      {GroupId::CopyFromVram, GroupKind::Copy, format::kCopyFromVramGroup, "Copy from VRAM to RAM",
       "MiB/s"},
      {GroupId::PixelArrays, GroupKind::Copy, format::kPixelArraysGroup, "Pixel arrays", "MiB/s"},
      {GroupId::FillRect, GroupKind::PerSize, kFillRect.name, kFillRect.name, "MPixel/s"},
      {GroupId::BltBitMap, GroupKind::PerSize, kBltBitMap.name, kBltBitMap.name, "MPixel/s"},
      {GroupId::OverlappedBltBitMap, GroupKind::PerSize, kOverlappedBltBitMap.name,
       kOverlappedBltBitMap.name, "MPixel/s"},
      {GroupId::Composite, GroupKind::PerSize, kComposite.name, kComposite.name, "MPixel/s"},
      {GroupId::CompositeSrcMask, GroupKind::PerSize, kCompositeSrcMask.name,
       kCompositeSrcMask.name, "MPixel/s"},
      {GroupId::Random, GroupKind::Random, format::kRandomName, format::kRandomName, "MPixel/s"},
  };
  return groups;
}

const GroupInfo& groupInfo(GroupId id) {
  return allGroups()[static_cast<std::size_t>(id)];
}

// The pointer refers into `result` and must not outlive it; null means the result has no such
// group. With duplicates the first one wins.
const GroupResult* findGroup(const Result& result, GroupId id) {
  for (const GroupResult& group : result.groups) {
    if (group.id == id) return &group;
  }
  return nullptr;
}

const Figure* findFigure(const GroupResult& group, std::string_view name) {
  for (const Figure& figure : group.figures) {
    if (figure.name == name) return &figure;
  }
  return nullptr;
}

// Plain ASCII "16x16", unlike the spaced "16 × 16" that figureLabel shows to readers.
std::string sizeFigureName(uint32_t size) {
  return std::to_string(size) + "x" + std::to_string(size);
}

std::string figureLabel(const Figure& figure) {
  if (figure.size == 0) return figure.name;
  return std::to_string(figure.size) + " \u00d7 " + std::to_string(figure.size);
}

// Groups that are not of the copy kind share one empty list, so callers can search the answer
// without a special case.
const std::vector<std::string>& copyRoutines(GroupId id) {
  static const std::vector<std::string> toVram(std::begin(format::kToVramRoutines),
                                               std::end(format::kToVramRoutines));
  static const std::vector<std::string> fromVram(std::begin(format::kFromVramRoutines),
                                                 std::end(format::kFromVramRoutines));
  static const std::vector<std::string> pixelArrays = {format::kWritePixelArray,
                                                       format::kReadPixelArray};
  static const std::vector<std::string> none;
  switch (id) {
    case GroupId::CopyToVram:
      return toVram;
    case GroupId::CopyFromVram:
      return fromVram;
    case GroupId::PixelArrays:
      return pixelArrays;
    default:
      return none;
  }
}

// A sort key within one group: the size where there is one, otherwise the place in the routine
// list. Unknown names come after the known ones, told apart by `seen`: with the two pixel array
// routines, an unknown name with `seen` 3 ranks 5.
std::size_t figureRank(GroupId group, const std::string& name, uint32_t size, std::size_t seen) {
  if (size != 0) return size;
  const auto& routines = copyRoutines(group);
  const auto at = std::find(routines.begin(), routines.end(), name);
  if (at != routines.end()) return static_cast<std::size_t>(at - routines.begin());
  return routines.size() + seen;
}

std::string formatRate(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

std::string formatRatio(double ratio) {
  return formatRate(ratio);  // the same digits; the name says what the figure is
}

// The change against 1 in percent, with its sign: 1.65 gives "+65.0%", 0.5 gives "-50.0%".
std::string formatChange(double ratio) {
  if (!std::isfinite(ratio)) return formatRate(ratio);
  char text[64];
  std::snprintf(text, sizeof text, "%+.1f%%", (ratio - 1.0) * 100.0);
  return text;
}

namespace {

// Groups the digits of a whole number in threes from the right.
std::string grouped(const std::string& digits) {
  std::string out;
  const std::size_t n = digits.size();
  for (std::size_t i = 0; i < n; ++i) {
    // n - i digits are still to come, so "12345" breaks before the 3; i > 0 keeps "123" from
    // starting with a separator.
    if (i > 0 && (n - i) % 3 == 0) out += "\u202f";
    out += digits[i];
  }
  return out;
}

}  // namespace

DisplayMode displayModeOf(const Description& d) {
  DisplayMode mode;
  mode.display = d.display;
  // "WxH@R (D bpp)", or "WxH (D bpp)" where the display did not know its refresh rate
  const std::string& text = d.displayMode;
  // Gives 0 unless the whole range is one number that fits an int, so trailing characters count as
  // unreadable too.
  const auto number = [&](std::size_t from, std::size_t to) {
    int value = 0;
    if (from >= to || to > text.size()) return 0;
    const auto [ptr, ec] = std::from_chars(text.data() + from, text.data() + to, value);
    return ec == std::errc() && ptr == text.data() + to ? value : 0;
  };
  const std::size_t x = text.find('x');
  const std::size_t open = text.find(" (");
  const std::size_t bpp = text.find(" bpp)");
  if (x == std::string::npos || open == std::string::npos || bpp == std::string::npos ||
      !(x < open && open < bpp)) {
    return mode;
  }
  const std::size_t at = text.find('@');
  // The '@' counts only between the 'x' and the bracket. In "1920x1080@60 (32 bpp)" the height
  // ends there; without a rate it runs up to " (".
  const std::size_t heightEnd = at != std::string::npos && x < at && at < open ? at : open;
  mode.width = number(0, x);
  mode.height = number(x + 1, heightEnd);
  mode.depth = number(open + 2, bpp);
  return mode;
}

std::string displayModeText(const DisplayMode& mode) {
  std::string text = mode.width > 0 && mode.height > 0 && mode.depth > 0
                         ? std::to_string(mode.width) + "\u00d7" + std::to_string(mode.height) +
                               "\u00d7" + std::to_string(mode.depth)
                         : "an unknown mode";
  if (mode.display == "memory") return text + " on the memory display";
  if (!mode.display.empty()) return text + " on " + mode.display;
  return text;
}

std::string displayOfDriver(std::string_view boardDriver) {
  if (boardDriver.empty() || boardDriver.rfind("Unknown", 0) == 0) return {};
  // rfind with position 0 tests only the start of the string, so this is a prefix check.
  return boardDriver.rfind("libpixman-1", 0) == 0 ? "memory" : "X11";
}

// Three significant digits throughout: 12345 gives "12 300", 12345678 "12.3 M", 0.0456 "0.0456".
// Rounding comes before the choice of form, so 999.6 becomes 1.00e+03 and is written "1 000".
std::string formatFigure(double value) {
  if (!std::isfinite(value)) return formatRate(value);
  if (value == 0) return "0";
  // Rounded once to three significant digits; the digits and the power of ten then decide
  // how it is written.
  char text[32];
  // "d.dde±pp", as printf's "%.2e" writes it (pages print thousands of these).
  const auto written = std::to_chars(text, text + sizeof text - 1, std::fabs(value),
                                     std::chars_format::scientific, 2);
  *written.ptr = '\0';
  // These fixed positions hold because fabs removed the sign: digits at 0, 2 and 3, the exponent's
  // sign at 5.
  const std::string digits = {text[0], text[2], text[3]};
  const int power = std::atoi(text + 5);
  const std::string sign = value < 0 ? "-" : "";
  // The prefixes end at "P", which covers powers 15 to 17; a larger power would index past the
  // table.
  if (power >= 18 || power < -4) {
    std::snprintf(text, sizeof text, "%.3g", value);
    return text;
  }
  if (power >= 6) {
    static const char* const kPrefixes[] = {"M", "G", "T", "P"};
    const int shift = power % 3;  // digits before the point, less one
    std::string shown = digits.substr(0, static_cast<std::size_t>(shift) + 1);
    if (shift < 2) shown += "." + digits.substr(static_cast<std::size_t>(shift) + 1);
    return sign + shown + " " + kPrefixes[power / 3 - 2];
  }
  if (power >= 2) {
    return sign + grouped(digits + std::string(static_cast<std::size_t>(power - 2), '0'));
  }
  if (power == 1) return sign + digits.substr(0, 2) + "." + digits.substr(2);
  if (power == 0) return sign + digits.substr(0, 1) + "." + digits.substr(1);
  return sign + "0." + std::string(static_cast<std::size_t>(-power - 1), '0') + digits;
}

// Close to 1, three digits would hide the difference: 1.004 is written "1.0040", not "1.00".
// Exactly 1 stays "1.00".
std::string formatRatioFigure(double ratio) {
  if (ratio != 1 && std::fabs(ratio - 1) < 0.005) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", ratio);
    return text;
  }
  return formatFigure(ratio);
}

std::string formatSpeedup(double ratio) {
  // Written as !(ratio > 0) so that NaN is caught along with zero and negative ratios, before the
  // division below.
  if (!(ratio > 0) || !std::isfinite(ratio)) return "\u00d7" + formatRate(ratio);
  if (ratio == 1) return "unchanged";
  // A slowdown is turned over so that the factor reads above 1: 0.5 gives "2.00× slower".
  const double factor = ratio > 1 ? ratio : 1 / ratio;
  // Below half a percent three digits would read "1.00×": four decimals show the change.
  std::string shown = formatFigure(factor);
  if (factor < 1.005) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", factor);
    shown = text;
  }
  return shown + (ratio > 1 ? "\u00d7 faster" : "\u00d7 slower");
}

std::string exactNumber(double value) {
  if (!std::isfinite(value)) return formatRate(value);
  char text[64];
  // Without a precision, to_chars writes the shortest text that reads back as the same double.
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return ec == std::errc() ? std::string(text, end) : formatRate(value);
}

}  // namespace keelson::results
