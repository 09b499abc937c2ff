#include "results/reader.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "format/report.h"
#include "format/tests.h"
#include "text/text.h"

namespace keelson::results {

namespace {

// The report's lines, as the program writes them.
constexpr std::string_view kDashes = format::kDashes;
constexpr std::string_view kColumnHeader = format::kColumnHeader;
constexpr std::string_view kRandomHeader = format::kRandomHeader;
// These three belong after the closing dashes, where publication() looks for them. kPartialSet is
// compared with a whole line, the other two with a line's beginning.
constexpr std::string_view kPartialSet = format::kPartialSet;
constexpr std::string_view kUploadFailed = format::kUploadFailed;
constexpr std::string_view kResultUrl = format::kResultUrl;

// Messages that can stand where a line of figures is expected. The parser copies the message into
// the figure's note and leaves its values unset.
constexpr std::string_view kBitmapFailed = format::kBitmapFailed;
constexpr std::string_view kCompositingUnsupported = format::kCompositingUnsupported;
constexpr std::string_view kNoRoomToMove = format::kNoRoomToMove;
constexpr std::string_view kLockFailed = format::kLockFailed;
// Newer files say it once for a copy block.
constexpr std::string_view kBlockLockFailed = format::kBlockLockFailed;
constexpr std::string_view kWindowTooSmall = format::kWindowTooSmall;

// Cast once here because the row loop in sizeGroup() counts and doubles in uint32_t.
constexpr auto kSmallestSize = static_cast<uint32_t>(format::kSmallestSize);
constexpr auto kLargestSize = static_cast<uint32_t>(format::kLargestSize);

// A text in double quotes, as the messages name a line.
std::string inQuotes(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

bool startsWith(std::string_view text, std::string_view prefix) {
  // substr() clips at the end of the text, so a text shorter than the prefix compares unequal and
  // needs no length check of its own.
  return text.substr(0, prefix.size()) == prefix;
}
bool endsWith(std::string_view text, std::string_view suffix) {
  // The length is tested first because the subtraction would wrap around for a text shorter than
  // the suffix.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isHexDigit(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f');
}
bool allDigits(std::string_view text) {
  // An empty text is not a number. Callers rely on this to refuse a missing part, such as the
  // width in "x1080".
  if (text.empty()) return false;
  for (char c : text) {
    if (!isDigit(c)) return false;
  }
  return true;
}

// What the streams print for a double that is not finite.
bool isNonFinite(std::string_view text) {
  return text == "inf" || text == "-inf" || text == "nan" || text == "-nan";
}

// Fixed notation with exactly `decimals` decimals, or a non-finite value.
bool isFixed(std::string_view text, std::size_t decimals) {
  if (isNonFinite(text)) return true;
  if (startsWith(text, "-")) text.remove_prefix(1);
  // Digits are required on both sides of the dot: with three decimals "12.500" passes, while
  // ".500", "12." and "12.5" do not.
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return allDigits(text.substr(0, dot)) && text.size() - dot - 1 == decimals &&
         allDigits(text.substr(dot + 1));
}

// The streams' default notation: 1.5, 23.5373, 1.33333e+06, 0.
bool isGeneral(std::string_view text) {
  // One index walks through digits, an optional fraction and an optional exponent. "1.33333e+06"
  // passes as "1", ".33333", "e+" and "06". A leading minus sign is refused, as are "1." and an
  // exponent without its sign.
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < text.size() && isDigit(text[i])) ++i;
    // Reports whether at least one digit was consumed, so an empty run of digits counts as a
    // failure.
    return i > start;
  };
  if (!digits()) return false;
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < text.size() && text[i] == 'e') {
    ++i;
    if (i >= text.size() || (text[i] != '+' && text[i] != '-')) return false;
    ++i;
    if (!digits()) return false;
  }
  // Anything left over after the number, such as a unit or a space, makes the text invalid.
  return i == text.size();
}

// Expects a text that isFixed(), isGeneral() or isNonFinite() has accepted, since it reports no
// error itself. from_chars ignores the locale, so the dot is the decimal point whatever the
// process has set.
double toDouble(std::string_view text) {
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (text == "nan" || text == "-nan") return std::numeric_limits<double>::quiet_NaN();
  if (text == "inf") return std::numeric_limits<double>::infinity();
  if (text == "-inf") return -std::numeric_limits<double>::infinity();
  return value;
}

// A value written into a field of width 12: right-aligned, padded with spaces to 12
// characters, never padded beyond.
std::optional<double> field12(std::string_view text) {
  std::size_t pad = 0;
  while (pad < text.size() && text[pad] == ' ') ++pad;
  const std::string_view value = text.substr(pad);
  if (value.empty() || !isFixed(value, 3)) return std::nullopt;
  // Padding is legal only if it fills the field to exactly 12: "1234567.890" has 11 characters and
  // needs one space before it. Without padding the value must fill the field by itself, as
  // "12345678.901" does, or run past it.
  if (pad > 0 && text.size() != 12) return std::nullopt;
  if (pad == 0 && text.size() < 12) return std::nullopt;
  return toDouble(value);
}

// The three columns of a table row, seconds, operations per second and the rate, each as
// field12 reads it and separated by tabs; false where the row is not that.
bool rowValues(std::string_view rest, Figure& figure) {
  std::optional<double> values[3];
  for (int i = 0; i < 3; ++i) {
    const std::size_t tab = rest.find('\t');
    // The first two columns must be followed by a tab and the third must not, so a row with a
    // column too few or too many is refused.
    if ((tab == std::string_view::npos) != (i == 2)) return false;
    values[i] = field12(rest.substr(0, tab));
    if (!values[i]) return false;
    if (i < 2) rest.remove_prefix(tab + 1);
  }
  // The figure is written only once all three columns have been read, so a refused row leaves it
  // untouched.
  figure.seconds = values[0];
  figure.opsPerSecond = values[1];
  figure.rate = values[2];
  return true;
}

// Accepts "0" or "0x" followed by at least one lower-case hexadecimal digit. Unlike isHexId() it
// lets leading zeros pass.
bool isPointer(std::string_view text) {
  if (text == "0") return true;  // how a null address prints
  if (!startsWith(text, "0x") || text.size() == 2) return false;
  for (char c : text.substr(2)) {
    if (!isHexDigit(c)) return false;
  }
  return true;
}

// Splits at the last space into a number and a unit. Plain bytes must be a whole number while the
// larger units may have a fraction: "1.5 GiB" passes, "1.5 bytes" does not.
bool isSize(std::string_view text) {
  const std::size_t space = text.rfind(' ');
  if (space == std::string_view::npos) return false;
  const std::string_view number = text.substr(0, space);
  const std::string_view unit = text.substr(space + 1);
  if (unit == "bytes") return allDigits(number);
  return (unit == "KiB" || unit == "MiB" || unit == "GiB" || unit == "TiB") && isGeneral(number);
}

// The same scheme as isSize() for clocks: whole digits before "Hz", and a number that isGeneral()
// accepts before the larger units.
bool isFrequency(std::string_view text) {
  const std::size_t space = text.rfind(' ');
  if (space == std::string_view::npos) return false;
  const std::string_view number = text.substr(0, space);
  const std::string_view unit = text.substr(space + 1);
  if (unit == "Hz") return allDigits(number);
  return (unit == "KHz" || unit == "MHz" || unit == "GHz" || unit == "THz") && isGeneral(number);
}

// "0x" and lower-case hexadecimal digits without leading zeros.
bool isHexId(std::string_view text) {
  if (!startsWith(text, "0x") || text.size() == 2) return false;
  // A length above 3 means more than one digit, so "0x0" is still valid while "0x01" is refused.
  if (text.size() > 3 && text[2] == '0') return false;
  for (char c : text.substr(2)) {
    if (!isHexDigit(c)) return false;
  }
  return true;
}

// The lines of the text, each without its line end. A last piece without a line end is a
// line too (a cut file); `terminated` says whether the text ended with a line end.
struct Lines {
  // Views into the text given to splitLines(), which therefore has to outlive them.
  std::vector<std::string_view> lines;
  bool lastTerminated = true;
};

// "a\n\nb" gives "a", "" and "b" with lastTerminated false, and "a\n" gives only "a" with it true.
// An empty text gives no lines at all and leaves lastTerminated true. Carriage returns before a
// line end are dropped, so files with CRLF line ends read the same.
Lines splitLines(std::string_view text) {
  Lines result;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    result.lines.push_back(line);
    if (end == std::string_view::npos) {
      result.lastTerminated = false;
      break;
    }
    start = end + 1;
  }
  return result;
}

// Reads one report from front to back without stepping back. It keeps views into the text, so the
// text must stay alive while the parser is in use. An object is good for one parse(), because the
// index is not reset.
class Parser {
 public:
  Parser(std::string_view text, const std::string& source)
      : split_(splitLines(text)), source_(source) {}

  Result parse();

 private:
  bool atEnd() const { return index_ >= split_.lines.size(); }
  // Returns an empty view at the end of the file, which looks just like an empty line. Callers
  // that have to tell the two apart ask atEnd() as well.
  std::string_view peek() const { return atEnd() ? std::string_view() : split_.lines[index_]; }
  // Consumes the line before its content has been checked. A caller that then finds it wrong has
  // to report index_ - 1, as index_ already names the line after it.
  std::string_view take(const std::string& what) {
    if (atEnd()) fail(what);
    return split_.lines[index_++];
  }
  // The line is consumed only on a match, so fail() still points at the offending line.
  void expect(std::string_view exact, const std::string& what) {
    if (atEnd() || peek() != exact) fail(what);
    ++index_;
  }
  // Takes the line when it starts with `prefix` and returns the rest.
  std::string_view expectPrefix(std::string_view prefix, const std::string& what) {
    if (atEnd() || !startsWith(peek(), prefix)) fail(what);
    return split_.lines[index_++].substr(prefix.size());
  }

  // For a line that has only been peeked at. After take() or expectPrefix() the methods use
  // failAt() with index_ - 1 instead.
  [[noreturn]] void fail(const std::string& what) const { failAt(index_, what); }
  [[noreturn]] void failAt(std::size_t index, const std::string& what) const {
    const std::string where = source_ + ":" + std::to_string(index + 1) + ": ";
    // An index past the last line means the file was cut short, so there is no line to quote and
    // the message says what is absent.
    if (index >= split_.lines.size()) {
      throw ReadError(source_, index + 1,
                      where + "not a Keelson result: the file ends before " + what);
    }
    // The quoted line comes from the file and may hold arbitrary bytes, so it goes through
    // escapeLine() before it enters the message.
    throw ReadError(source_, index + 1,
                    where + "not a Keelson result: \"" + escapeLine(split_.lines[index]) +
                        "\" (expected " + what + ")");
  }

  void banner(Result& result);
  void systemInformation(Result& result);
  void board(Result& result);
  void copyBlock(Result& result);
  std::optional<double> mibLine(std::string_view label, std::string_view tail, Figure& figure,
                                const std::string& what);
  bool sizeGroup(Result& result, GroupId id, const format::SizeTestNames& test);
  void randomGroup(Result& result);
  void repeatBlock(Result& result);
  void publication(Result& result, bool complete);

  void item(Result& result, std::string label, std::string_view value) {
    result.description.items.push_back({std::move(label), std::string(value)});
  }

  Lines split_;
  std::string source_;
  // The next line to read, counted from 0. Messages add 1 to it.
  std::size_t index_ = 0;
};

void Parser::banner(Result& result) {
  expect(kDashes, "the opening line of dashes");
  const std::string_view title =
      expectPrefix(format::kProgramNamePrefix, "the program's name and version");
  // Up to the first " (" the title may hold only digits and dots, as in "1.2 (...)". What stands
  // in the parentheses is not checked, only that the line ends with ")".
  const std::size_t open = title.find(" (");
  if (open == std::string_view::npos || open == 0 || !endsWith(title, ")")) {
    failAt(index_ - 1, "the program's name and version");
  }
  for (char c : title.substr(0, open)) {
    if (!isDigit(c) && c != '.') failAt(index_ - 1, "the program's name and version");
  }
  // expectPrefix() cut the name off, so it is put back to keep the whole line.
  result.program = format::kProgramNamePrefix + std::string(title);
  expect(format::kTagLine, "the banner");
  expect(kDashes, "the banner's closing line of dashes");
  expect("", "an empty line after the banner");
}

void Parser::systemInformation(Result& result) {
  expect(format::kSystemInformation, inQuotes(format::kSystemInformation));
  const std::string_view os = expectPrefix(format::kOsLabel, "the operating system (\"OS: \")");
  item(result, "OS", os);
  result.description.operatingSystem = std::string(os);
  item(result, "Motherboard",
       expectPrefix(format::kMotherboardLabel,
                    "the motherboard (" + inQuotes(format::kMotherboardLabel) + ")"));
  const std::string_view cpu = expectPrefix(format::kCpuLabel, "the processor (\"CPU: \")");
  // The last " @ " is used, so the processor's name may contain one itself. The 3 is the length of
  // that separator. The npos test has to come first, or the offset would be computed from a
  // position that was not found.
  if (cpu.find(" @ ") == std::string_view::npos || !isFrequency(cpu.substr(cpu.rfind(" @ ") + 3))) {
    failAt(index_ - 1, "the processor with its clock");
  }
  item(result, "CPU", cpu);
  result.description.processor = std::string(cpu);

  const std::string what = "the cache sizes";
  constexpr std::string_view kL2 = format::kL2CacheLabel;
  constexpr std::string_view kL3 = format::kL3CacheLabel;
  // One line holds all three sizes. The L1 size runs up to the L2 label, the L2 size lies between
  // the L2 and L3 labels, and the L3 size takes the rest.
  std::string_view caches = expectPrefix(format::kL1CacheLabel, what);
  const std::size_t l2 = caches.find(kL2);
  const std::size_t l3 = caches.find(kL3);
  // Bytes in older files; a size or "Unknown" in newer ones.
  const auto isCache = [](std::string_view text) {
    return allDigits(text) || isSize(text) || text == format::kUnknown;
  };
  if (l2 == std::string_view::npos || l3 == std::string_view::npos || l3 < l2 ||
      !isCache(caches.substr(0, l2)) ||
      !isCache(caches.substr(l2 + kL2.size(), l3 - l2 - kL2.size())) ||
      !isCache(caches.substr(l3 + kL3.size()))) {
    failAt(index_ - 1, what);
  }
  item(result, "L1 Cache Size", caches.substr(0, l2));
  item(result, "L2 Cache Size", caches.substr(l2 + kL2.size(), l3 - l2 - kL2.size()));
  item(result, "L3 Cache Size", caches.substr(l3 + kL3.size()));

  const std::string_view ram = expectPrefix(
      format::kTotalRamLabel, "the memory size (" + inQuotes(format::kTotalRamLabel) + ")");
  if (!isSize(ram)) failAt(index_ - 1, "the memory size");
  item(result, "Total RAM", ram);
  const std::string_view bus = expectPrefix(
      format::kBusSpeedLabel, "the bus clock (" + inQuotes(format::kBusSpeedLabel) + ")");
  if (!isFrequency(bus) && bus != format::kUnknown) failAt(index_ - 1, "the bus clock");
  item(result, "External Bus (FSB) Speed", bus);

  // The library versions, then two empty lines.
  while (!atEnd() && !peek().empty()) {
    const std::string_view line = peek();
    constexpr std::string_view kVersion = format::kLibraryVersionLabel;
    const std::size_t at = line.find(kVersion);
    const std::string_view label = at == std::string_view::npos ? "" : line.substr(0, at);
    const std::string_view version =
        at == std::string_view::npos ? "" : line.substr(at + kVersion.size());
    // The version is digits, one dot and digits: "51.3" passes, while "51" and "51.3.1" do not. A
    // label with a colon in it is refused too, which keeps lines of another "name: value" form
    // from being taken for a library.
    const std::size_t dot = version.find('.');
    if (label.empty() || label.find(':') != std::string_view::npos ||
        dot == std::string_view::npos || !allDigits(version.substr(0, dot)) ||
        !allDigits(version.substr(dot + 1))) {
      fail("a library version (\"<name> version: <version>.<revision>\") or an empty line");
    }
    item(result, std::string(label) + " version", version);
    ++index_;
  }
  expect("", "an empty line after the system information");
  expect("", "the second empty line after the system information");
}

void Parser::board(Result& result) {
  item(result, "Screen", expectPrefix(format::kOpeningScreen, inQuotes(format::kOpeningScreen)));
  expect("", "an empty line after " + inQuotes(format::kOpeningScreen));
  const std::string_view name = expectPrefix(
      format::kBoardNameLabel, "the board name (" + inQuotes(format::kBoardNameLabel) + ")");
  item(result, "Board name", name);
  result.description.card = std::string(name);

  const std::string what = "the board's PCI identifiers (\"Product ID: 0x\")";
  const std::string_view ids = take(what);
  const char* const labels[] = {format::kProductIdLabel, format::kVendorIdLabel,
                                format::kSubProductIdLabel, format::kSubVendorIdLabel};
  const char* const names[] = {"Product ID", "Vendor ID", "SubProduct ID", "SubVendor ID"};
  std::size_t at = 0;
  // Each identifier ends at the next space and the last one at the end of the line. `at` is left
  // on that space, so the labels after the first must begin with it. Nothing may stand between one
  // identifier and the next label.
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string_view label = labels[i];
    if (ids.substr(at, label.size()) != label) failAt(index_ - 1, what);
    at += label.size();
    const std::size_t end = i < 3 ? ids.find(' ', at) : ids.size();
    if (end == std::string_view::npos || !isHexId(ids.substr(at, end - at))) {
      failAt(index_ - 1, what);
    }
    item(result, names[i], ids.substr(at, end - at));
    at = end;
  }

  for (const char* driver : {format::kBoardDriverLabel, format::kChipDriverLabel}) {
    const std::string prefix = driver;
    // Drops the ": " at the label's end, so that the same constant serves as the line's prefix and
    // as the item's name.
    const std::string label = prefix.substr(0, prefix.size() - 2);
    const std::string_view text = expectPrefix(driver, "the " + label + " (\"" + prefix + "\")");
    // Searches from the right because the driver's name may hold parentheses or commas itself. In
    // "ab (4, 17)" open is 2 and comma is 5, so the version is one character from 4, "4", and the
    // revision is 10 - 5 - 3 = 2 characters from 7, "17".
    const std::size_t open = text.rfind(" (");
    const std::size_t comma = text.rfind(", ");
    if (open == std::string_view::npos || comma == std::string_view::npos || comma < open ||
        !endsWith(text, ")") || !allDigits(text.substr(open + 2, comma - open - 2)) ||
        !allDigits(text.substr(comma + 2, text.size() - comma - 3))) {
      failAt(index_ - 1, "the " + label + " with its version");
    }
    item(result, label, text);
    // Only the board driver's line decides the display; the chip driver's is just listed.
    if (prefix == format::kBoardDriverLabel) result.description.display = displayOfDriver(text);
  }

  const std::string_view vram = expectPrefix(format::kVramLabel, "the video memory (\"VRAM: \")");
  if (vram != format::kUnknown && !isSize(vram)) failAt(index_ - 1, "the video memory size");
  item(result, "VRAM", vram);

  const std::string_view mode = expectPrefix(format::kDisplayModeLabel, "the display mode");
  // WxH@R (D bpp), or WxH (D bpp) where the refresh rate is not known.
  const std::size_t x = mode.find('x');
  const std::size_t open = mode.find(" (");
  // Where there is no '@', or only one after " (", the minimum is open itself, which marks the
  // refresh rate as not given. "1920x1080@60 (32 bpp)" gives atSign 9 and open 12, while
  // "1920x1080 (32 bpp)" gives 9 for both.
  const std::size_t atSign = std::min(mode.find('@'), open);
  const bool refresh = atSign != open;
  // The tests for x and open come first because the substr() calls after them need valid
  // positions. At the end, 2 stands for " (" and 5 for " bpp)": with 18 characters and open at 9,
  // 18 - 9 - 2 - 5 = 2 characters remain, "32".
  if (x == std::string_view::npos || open == std::string_view::npos || !(x < atSign) ||
      !allDigits(mode.substr(0, x)) || !allDigits(mode.substr(x + 1, atSign - x - 1)) ||
      (refresh && !allDigits(mode.substr(atSign + 1, open - atSign - 1))) ||
      !endsWith(mode, " bpp)") || !allDigits(mode.substr(open + 2, mode.size() - open - 2 - 5))) {
    failAt(index_ - 1, "the display mode (\"Display mode: WxH@R (D bpp)\")");
  }
  item(result, "Display mode", mode);
  result.description.displayMode = std::string(mode);
}

// "<label>: <MiB/s> MiB/s (took <seconds> seconds)<tail>"; returns the rate.
std::optional<double> Parser::mibLine(std::string_view label, std::string_view tail, Figure& figure,
                                      const std::string& what) {
  const std::string_view line = take(what);
  const std::string prefix = std::string(label) + ": ";
  const std::string_view middle = format::kMiBTook;
  const std::string suffix = format::kSecondsClose + std::string(tail);
  const std::size_t at = line.find(middle);
  // The last two conditions keep the middle text clear of the prefix and the suffix. Without them
  // the lengths computed below could wrap around on a line where the parts overlap.
  if (!startsWith(line, prefix) || !endsWith(line, suffix) || at == std::string_view::npos ||
      at < prefix.size() || at + middle.size() > line.size() - suffix.size()) {
    failAt(index_ - 1, what);
  }
  const std::string_view rate = line.substr(prefix.size(), at - prefix.size());
  const std::string_view seconds =
      line.substr(at + middle.size(), line.size() - suffix.size() - at - middle.size());
  // The rate must have three decimals and the seconds six. opsPerSecond stays unset, as these
  // lines do not give it.
  if (!isFixed(rate, 3) || !isFixed(seconds, 6)) failAt(index_ - 1, what);
  figure.rate = toDouble(rate);
  figure.seconds = toDouble(seconds);
  return figure.rate;
}

void Parser::copyBlock(Result& result) {
  GroupResult toVram{GroupId::CopyToVram, {}};
  GroupResult fromVram{GroupId::CopyFromVram, {}};
  // Each of the two blocks ends with one pixel array line. Those two figures are collected here,
  // the written one first, and form a third group of their own.
  GroupResult pixels{GroupId::PixelArrays, {}};

  for (GroupResult* group : {&toVram, &fromVram}) {
    const bool up = group == &toVram;
    const std::string title = up ? format::kCopyToVramTitle : format::kCopyFromVramTitle;
    expect(title, inQuotes(title));
    const std::string_view size = expectPrefix(format::kTransferSizeLabel, "the transfer size");
    // The 6 is the length of " bytes".
    if (!endsWith(size, " bytes") || !allDigits(size.substr(0, size.size() - 6))) {
      failAt(index_ - 1, "the transfer size (\"Transfer size: N bytes\")");
    }
    const std::string_view addresses =
        expectPrefix(format::kSourceLabel, "the copy addresses (\"Src: \")");
    constexpr std::string_view kDest = format::kDestinationLabel;
    const std::size_t comma = addresses.find(kDest);
    if (comma == std::string_view::npos || !isPointer(addresses.substr(0, comma)) ||
        !isPointer(addresses.substr(comma + kDest.size()))) {
      failAt(index_ - 1, "the copy addresses (\"Src: 0x..., Dest: 0x...\")");
    }
    // When this message is present it replaces the routine lines of the whole block. The loop
    // below then consumes nothing and gives each routine the message as its note, so the group
    // still has its full list of figures.
    const bool blockFailed = !atEnd() && peek() == kBlockLockFailed;
    if (blockFailed) ++index_;
    for (const std::string& routine : copyRoutines(group->id)) {
      Figure figure;
      figure.name = routine;
      const std::string what = "the " + routine + " line of \"" + title + "\"";
      if (blockFailed) {
        figure.note = std::string(kBlockLockFailed);
      } else if (peek() == kLockFailed) {
        // The message does not name a routine. Its position among the lines, which follow the
        // order of copyRoutines(), tells which figure it belongs to.
        figure.note = std::string(kLockFailed);
        ++index_;
      } else {
        mibLine(routine, "", figure, what);
      }
      group->figures.push_back(std::move(figure));
    }
    Figure pixel;
    pixel.name = up ? format::kWritePixelArray : format::kReadPixelArray;
    const std::string after = "an empty line after the " + pixel.name + " line";
    mibLine(pixel.name, format::kPixelArrayTail, pixel, "the " + pixel.name + " line");
    pixels.figures.push_back(std::move(pixel));
    expect("", after);
  }
  result.groups.push_back(std::move(toVram));
  result.groups.push_back(std::move(fromVram));
  result.groups.push_back(std::move(pixels));
}

bool Parser::sizeGroup(Result& result, GroupId id, const format::SizeTestNames& test) {
  const std::string heading = test.tableTitle;
  // Returns false with nothing consumed when another section comes next, so parse() can try the
  // table as an optional one. Once the heading has matched, anything unexpected throws.
  if (peek() != heading) return false;
  ++index_;
  expect(kColumnHeader, "the column header of " + heading);

  // The messages accepted in place of a row differ by test. A message that belongs to another test
  // is an error here, and a group in the default case accepts none.
  std::vector<std::string_view> messages;
  switch (id) {
    case GroupId::BltBitMap:
      messages = {kBitmapFailed};
      break;
    case GroupId::OverlappedBltBitMap:
      messages = {kNoRoomToMove};
      break;
    case GroupId::Composite:
    case GroupId::CompositeSrcMask:
      messages = {kBitmapFailed, kCompositingUnsupported};
      break;
    default:
      break;
  }

  GroupResult group{id, {}};
  // Rows come in the order of doubling sizes, and a message takes the place of the row for its
  // size. The table may stop after any row, as an empty line ends it, but a size may not be
  // skipped.
  for (uint32_t size = kSmallestSize; !atEnd() && !peek().empty(); size *= 2) {
    const std::string sizeText = "(" + std::to_string(size) + ", " + std::to_string(size) + ")";
    const std::string what = size <= kLargestSize
                                 ? "the " + sizeText + " row of " + heading + " or an empty line"
                                 : "an empty line after the last row of " + heading;
    // A line after the row of the largest size is refused here, which also bounds the doubling.
    if (size > kLargestSize) fail(what);
    Figure figure;
    figure.name = sizeFigureName(size);
    figure.size = size;
    const std::string_view line = peek();
    bool isMessage = false;
    for (std::string_view message : messages) {
      if (line == message) isMessage = true;
    }
    if (isMessage) {
      figure.note = std::string(line);
    } else {
      // startsWith() has to succeed first: it guarantees that the line is long enough for the
      // substr() after it.
      if (!startsWith(line, sizeText + "\t") ||
          !rowValues(line.substr(sizeText.size() + 1), figure)) {
        fail(what);
      }
    }
    ++index_;
    group.figures.push_back(std::move(figure));
  }
  expect("", "an empty line after the table of " + heading);
  result.groups.push_back(std::move(group));
  return true;
}

void Parser::randomGroup(Result& result) {
  // parse() has already compared the heading.
  ++index_;  // "Random:"
  expect(kRandomHeader, "the column header of Random:");
  GroupResult group{GroupId::Random, {}};
  Figure figure;
  figure.name = format::kRandomName;
  const std::string what = "the row of Random: or its message";
  const std::string_view line = take(what);
  if (line == kBitmapFailed || line == kWindowTooSmall) {
    figure.note = std::string(line);
  } else if (!rowValues(line, figure)) {
    failAt(index_ - 1, what);
  }
  group.figures.push_back(std::move(figure));
  expect("", "an empty line after the row of Random:");
  result.groups.push_back(std::move(group));
}

// A repeated run's block after the last group: the passes, the machine's state, one line per
// figure (its key, median, spread and samples), the unstable figures, for --repeat auto the
// figures that never settled, and an empty line. Every figure line names a figure the report
// has, and gives it its samples.
void Parser::repeatBlock(Result& result) {
  std::string_view passes = expectPrefix(format::kRepeatedRun, "the passes of the repeated run");
  const std::string what =
      inQuotes(std::string(format::kRepeatedRun) + "N" + format::kPasses + format::kPassesTail);
  constexpr std::string_view kTail = format::kPassesTail;
  constexpr std::string_view kAuto = format::kPassesAuto;
  constexpr std::string_view kPlain = format::kPasses;
  // The line is taken apart from its end: first the common tail, then the words that tell an
  // automatic run from a fixed one, until only the number is left.
  if (!endsWith(passes, kTail)) failAt(index_ - 1, what);
  passes.remove_suffix(kTail.size());
  if (endsWith(passes, kAuto)) {
    result.repeat.automatic = true;
    passes.remove_suffix(kAuto.size());
  } else if (endsWith(passes, kPlain)) {
    passes.remove_suffix(kPlain.size());
  } else {
    failAt(index_ - 1, what);
  }
  // At most two digits, so the number is 99 or less and stoi() cannot overflow.
  if (!allDigits(passes) || passes.size() > 2) failAt(index_ - 1, what);
  result.repeat.passes = std::stoi(std::string(passes));
  result.repeat.machine =
      std::string(expectPrefix(format::kMachineDuringRun, "the machine's state"));
  expect(format::kRepeatHeader, "the column header of the repeated run's figures");
  while (!atEnd() && !startsWith(peek(), format::kUnstableFigures)) {
    const std::string_view line = take("a figure of the repeated run");
    const std::string figureWhat = "a figure line: key, median, spread and samples, tab-separated";
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
      const std::size_t tab = line.find('\t', start);
      // Without a further tab, tab - start is a huge count that substr() clips to the end of the
      // line, so the last part is complete.
      parts.push_back(line.substr(start, tab - start));
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    if (parts.size() != 4) failAt(index_ - 1, figureWhat);
    // Split at the first slash, so the figure's name may contain slashes while the group's key may
    // not.
    const std::size_t slash = parts[0].find('/');
    Figure* figure = nullptr;
    if (slash != std::string_view::npos) {
      for (GroupResult& group : result.groups) {
        if (groupInfo(group.id).key != parts[0].substr(0, slash)) continue;
        for (Figure& f : group.figures) {
          if (f.name == parts[0].substr(slash + 1)) figure = &f;
        }
      }
    }
    // A figure without a rate, such as one with only a message, cannot have samples. Samples
    // already present mean that the same key was listed twice.
    if (figure == nullptr || !figure->rate || !figure->samples.empty()) {
      failAt(index_ - 1, "a figure of the report that has no samples yet");
    }
    std::string_view spread = parts[2];
    figure->unstable = endsWith(spread, format::kUnstableSpread);
    if (figure->unstable) spread.remove_suffix(std::string_view(format::kUnstableSpread).size());
    // The median and the spread are checked for their form but not stored. What the line leaves in
    // the figure is its samples and the unstable mark.
    if (!endsWith(spread, "%") || !isFixed(spread.substr(0, spread.size() - 1), 1) ||
        !(isGeneral(parts[1]) || isNonFinite(parts[1]))) {
      failAt(index_ - 1, figureWhat);
    }
    std::string_view samples = parts[3];
    // Samples are separated by single spaces. An empty field, a doubled space or a trailing one
    // gives an empty sample, which is refused.
    for (;;) {
      const std::size_t space = samples.find(' ');
      const std::string_view sample = samples.substr(0, space);
      if (!isGeneral(sample) && !isNonFinite(sample)) failAt(index_ - 1, figureWhat);
      figure->samples.push_back(toDouble(sample));
      if (space == std::string_view::npos) break;
      samples.remove_prefix(space + 1);
    }
    // Fewer samples than passes are accepted; only more are an error.
    if (figure->samples.size() > static_cast<std::size_t>(result.repeat.passes)) {
      failAt(index_ - 1, "at most one sample per pass");
    }
  }
  // The threshold is part of the prefix, so a line with another percentage is refused. The list of
  // figures after it is not used, since the marks on the figure lines already say which are
  // unstable.
  expectPrefix(std::string(format::kUnstableFigures) + "5.0%): ",
               "the repeated run's unstable figures");
  if (result.repeat.automatic) {
    expectPrefix(std::string(format::kUnsettledFigures) + "2.5%): ",
                 "the figures of the repeated run that never settled");
  }
  expect("", "an empty line after the repeated run's figures");
}

// After the closing dashes: the partial-set notice, or the upload's lines. A failed
// attempt's text quotes the server's message, which may run over several lines, so an
// attempt's text reaches up to the next attempt, the address line or the file's end.
void Parser::publication(Result& result, bool complete) {
  // The file holds the report and one newline more, so its last line is empty.
  const std::size_t end = split_.lines.size();
  // A file ending in "...dashes\n\n" splits into the dashes and one empty line, with
  // lastTerminated true. `last` is then the index of that empty line, and the content to read lies
  // before it.
  const bool finalEmpty = split_.lastTerminated && end > index_ && split_.lines[end - 1].empty();
  const std::size_t last = finalEmpty ? end - 1 : end;
  if (!complete) {
    if (index_ >= last) failAt(index_, "the notice that the set of tests was not complete");
    expect(kPartialSet, "the notice that the set of tests was not complete");
  } else {
    while (index_ < last) {
      const std::string_view line = peek();
      if (startsWith(line, kResultUrl)) {
        // The address line must be the last one before the closing empty line, and the address
        // itself must not be empty.
        if (index_ + 1 != last || line.size() == kResultUrl.size()) {
          fail("the result page address as the report's last line");
        }
        result.resultUrl = std::string(line.substr(kResultUrl.size()));
        ++index_;
        break;
      }
      if (startsWith(line, kUploadFailed)) {
        // "(<libcurl code>): <message>"
        const std::string_view rest = line.substr(kUploadFailed.size());
        const std::size_t close = rest.find("): ");
        if (close == std::string_view::npos || !allDigits(rest.substr(0, close))) {
          fail("a failed upload (\"Uploading results failed with exception (N): ...\")");
        }
      } else if (!startsWith(line, "ERROR: ")) {
        fail("the lines of an upload, the result page address or the end of the file");
      }
      std::string text(line);
      ++index_;
      // Continuation lines are taken as they are, including empty ones and ones that start with
      // "ERROR: ". They are joined with newlines into one entry.
      while (index_ < last && !startsWith(peek(), kUploadFailed) &&
             !startsWith(peek(), kResultUrl)) {
        text += "\n";
        text += peek();
        ++index_;
      }
      result.uploadFailures.push_back(std::move(text));
    }
  }
  // Catches further lines after the partial-set notice.
  if (index_ < last) fail("the empty line that ends the file");
  // `end` is the number of lines, so failAt() reports that the file ends too early.
  if (!finalEmpty) failAt(end, "the empty line that ends every result file");
  index_ = end;
}

Result Parser::parse() {
  Result result;
  result.source = source_;
  banner(result);
  systemInformation(result);
  board(result);

  bool copy = false;
  // At the end of the file peek() is empty and matches no heading, so a cut file passes through
  // all these tests and fails at the closing dashes.
  if (peek() == format::kCopyToVramTitle) {
    copyBlock(result);
    copy = true;
  }
  const bool fill = sizeGroup(result, GroupId::FillRect, format::kFillRect);
  const bool blit = sizeGroup(result, GroupId::BltBitMap, format::kBltBitMap);
  // The second table of the pair is looked for only after the first. If it appears alone, its
  // heading stays unread and the check for the closing dashes reports it.
  if (blit && !sizeGroup(result, GroupId::OverlappedBltBitMap, format::kOverlappedBltBitMap)) {
    fail(inQuotes(format::kOverlappedBltBitMap.tableTitle) + ", which always follows the " +
         format::kBltBitMap.name + " table");
  }
  const bool composite = sizeGroup(result, GroupId::Composite, format::kComposite);
  if (composite && !sizeGroup(result, GroupId::CompositeSrcMask, format::kCompositeSrcMask)) {
    fail(inQuotes(format::kCompositeSrcMask.tableTitle) + ", which always follows the " +
         format::kComposite.name + " table");
  }
  bool random = false;
  if (peek() == format::kRandomTitle) {
    randomGroup(result);
    random = true;
  }
  // Has to come after all the groups, because the block's lines are matched to figures already in
  // the result.
  if (startsWith(peek(), format::kRepeatedRun)) repeatBlock(result);
  std::string expected = "the closing line of dashes";
  if (!random) {
    expected = "the next group of tests or the closing line of dashes";
  }
  expect(kDashes, expected);
  // Groups count as present by their heading, even where rows hold messages instead of figures.
  // The value decides what publication() demands: the partial-set notice if false, or optional
  // upload lines if true.
  result.complete = copy && fill && blit && composite && random;
  publication(result, result.complete);
  return result;
}

}  // namespace

// Stores the length of the UTF-8 sequence at i, or 0 where there is no valid one, and returns
// whether it is valid. `length` must not be null, as it is written in both cases.
bool validUtf8At(std::string_view text, std::size_t i, std::size_t* length) {
  *length = text::utf8SequenceAt(text, i);
  return *length != 0;
}

std::string escapeLine(std::string_view line, std::size_t maxLength) {
  return text::escapeQuotedLine(line, maxLength);
}

// `source` is used only as a name, in messages and in Result::source; nothing is opened here.
Result readResultText(std::string_view text, const std::string& source) {
  Parser parser(text, source);
  return parser.parse();
}

Result readResultFile(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    throw ReadError(path, 0, path + ": cannot read the file: it is a directory");
  }
  // Cleared so that an older error is not reported as the reason if the open fails without setting
  // one.
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    // Saved at once, since building the message may change errno.
    const int err = errno;
    throw ReadError(path, 0,
                    path + ": cannot read the file: " +
                        (err != 0 ? std::strerror(err) : "it cannot be opened"));
  }
  std::ostringstream content;
  content << file.rdbuf();
  if (file.bad()) {
    throw ReadError(path, 0, path + ": cannot read the file: a read error");
  }
  return readResultText(content.str(), path);
}

}  // namespace keelson::results
