/*
 * Answers questions about the machine by parsing small text files below a root directory, or by
 * asking the kernel or the C library for a few items. File-based queries share one route: a path
 * is joined to the root, the file is read whole, and helpers parse string views into that text.
 * Processor queries parse proc/cpuinfo once and pass the result to the model, version and clock
 * steps, while cache sizes come from sysfs. Failures travel as empty text, a false result or a 0
 * until a public function turns them into its default. Nothing here keeps state between calls, so
 * the order of queries does not matter.
 */
#include "system/sysquery.h"

#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#if defined(__GLIBC__)
#include <gnu/libc-version.h>
#endif

#include "system/file_text.h"
#include "text/text.h"

namespace keelson::platform {

bool systemQueriesAvailable() {
  // /proc/self leads to the calling process's own directory, so the check fails when procfs is not
  // mounted.
  return access("/proc/self", R_OK) == 0;
}

namespace {

constexpr const char* kUnknown = "Unknown";

// No file the queries read is anywhere near this; it only bounds a misbehaving one.
constexpr size_t kMaxFileBytes = 16u << 20;

using files::trim;

std::string joinPath(const std::string& root, std::string_view relative) {
  // The empty root has to be replaced before back() is called, which is undefined on an empty
  // string. It becomes "/", in line with isLiveRoot, which counts "" as the running system.
  std::string path = root.empty() ? std::string("/") : root;
  if (path.back() != '/') path += '/';
  path += relative;
  return path;
}

// The whole content of a regular file, or nothing when it is missing, unreadable or not a
// regular file (a directory, a device).
std::optional<std::string> readFile(const std::string& path) {
  return files::readRegularFile(path, kMaxFileBytes);
}

// Missing and empty files look the same to callers of this helper. osReleaseName needs to tell
// them apart and therefore calls readFile itself.
std::string readRootFile(const std::string& root, std::string_view relative) {
  return readFile(joinPath(root, relative)).value_or(std::string());
}

template <typename T>
bool parseUnsigned(std::string_view text, T& value, int base = 10) {
  // Succeeds only if the whole trimmed text is a number: "12" parses, "12abc" and "-1" do not. A
  // failed call may still have changed `value` (12 for "12abc"), so callers must test the result
  // before using it.
  text = trim(text);
  // std::from_chars does not accept a "0x" prefix even in base 16, so it is cut off first: "0x41"
  // is parsed as "41" and gives 65.
  if (base == 16 && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc() && end == text.data() + text.size();
}

// A leading decimal number (digits with an optional fraction); the rest of the text is
// returned through `rest`.
std::optional<double> leadingDecimal(std::string_view text, std::string_view& rest) {
  text = trim(text);
  double value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  // std::from_chars also accepts "inf" and "nan", which the finiteness test turns away.
  if (error != std::errc() || !std::isfinite(value)) return std::nullopt;
  // `rest` is a view into the caller's text and must not outlive it. For "1666.666000MHz" the
  // value is 1666.666 and `rest` is "MHz".
  rest = trim(std::string_view(end, static_cast<size_t>(text.data() + text.size() - end)));
  return value;
}

// MHz to Hz, refusing what no processor runs at.
uint64_t megahertzToHertz(double mhz) {
  // Written as a negated comparison so that NaN is refused too. The upper limit of 1e7 MHz gives
  // at most 1e13 Hz, well within what llround can return.
  if (!(mhz > 0.0) || mhz > 1e7) return 0;
  return static_cast<uint64_t>(std::llround(mhz * 1e6));
}

// "key : value" lines of /proc/cpuinfo; the first occurrence of a key wins, so the values
// describe the first processor (and the machine-wide lines such as "Hardware").
class CpuInfo {
 public:
  explicit CpuInfo(const std::string& text) {
    std::string_view rest(text);
    while (!rest.empty()) {
      const size_t newline = rest.find('\n');
      const std::string_view line = rest.substr(0, newline);
      // A last line without a newline is still handled: substr(0, npos) takes all that is left,
      // and `rest` then becomes empty and ends the loop.
      rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
      const size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string_view key = trim(line.substr(0, colon));
      if (key.empty()) continue;
      std::string value = cleanText(std::string(line.substr(colon + 1)));
      // Later processors repeat the same keys; the lookup before the insertion is what keeps the
      // first value.
      if (find(key) == nullptr) entries_.emplace_back(std::string(key), std::move(value));
    }
  }

  // The pointer stays valid as long as this object does, since entries_ is filled only in the
  // constructor. A key that is present with no value gives a pointer to an empty string, a
  // difference that get() does not show.
  const std::string* find(std::string_view key) const {
    for (const auto& [k, v] : entries_) {
      if (k == key) return &v;
    }
    return nullptr;
  }
  // The value, or empty when the key is missing.
  std::string get(std::string_view key) const {
    const std::string* value = find(key);
    return value == nullptr ? std::string() : *value;
  }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

// An empty value adds neither its label nor a space, so a processor without a stepping line reads
// "GenuineIntel family 6 model 158" with no dangling word.
void appendWord(std::string& text, std::string_view label, const std::string& value) {
  if (value.empty()) return;
  if (!text.empty()) text += ' ';
  if (!label.empty()) {
    text += label;
    text += ' ';
  }
  text += value;
}

// Designers of 64-bit ARM cores, by their implementer code.
const char* armImplementerName(uint32_t code) {
  switch (code) {
    case 0x41:
      return "ARM";
    case 0x42:
      return "Broadcom";
    case 0x43:
      return "Cavium";
    case 0x46:
      return "Fujitsu";
    case 0x48:
      return "HiSilicon";
    case 0x4e:
      return "NVIDIA";
    case 0x50:
      return "Applied Micro";
    case 0x51:
      return "Qualcomm";
    case 0x61:
      return "Apple";
    case 0xc0:
      return "Ampere";
    default:
      return nullptr;
  }
}

// ARM Ltd's own cores, by part number.
const char* armCoreName(uint32_t part) {
  switch (part) {
    case 0xd03:
      return "Cortex-A53";
    case 0xd04:
      return "Cortex-A35";
    case 0xd05:
      return "Cortex-A55";
    case 0xd07:
      return "Cortex-A57";
    case 0xd08:
      return "Cortex-A72";
    case 0xd09:
      return "Cortex-A73";
    case 0xd0a:
      return "Cortex-A75";
    case 0xd0b:
      return "Cortex-A76";
    case 0xd0c:
      return "Neoverse-N1";
    case 0xd0d:
      return "Cortex-A77";
    case 0xd40:
      return "Neoverse-V1";
    case 0xd41:
      return "Cortex-A78";
    case 0xd44:
      return "Cortex-X1";
    case 0xd46:
      return "Cortex-A510";
    case 0xd47:
      return "Cortex-A710";
    case 0xd48:
      return "Cortex-X2";
    case 0xd49:
      return "Neoverse-N2";
    case 0xd4d:
      return "Cortex-A715";
    case 0xd4e:
      return "Cortex-X3";
    case 0xd4f:
      return "Neoverse-V2";
    case 0xd80:
      return "Cortex-A520";
    case 0xd81:
      return "Cortex-A720";
    case 0xd82:
      return "Cortex-X4";
    default:
      return nullptr;
  }
}

// The model of an ARM core from its implementer and part codes: "ARM Cortex-A72" for ARM's
// own cores, "Qualcomm part 0x802" for others; empty when the codes are missing.
std::string armModel(const CpuInfo& cpu) {
  uint32_t implementer = 0;
  uint32_t part = 0;
  const bool haveImplementer = parseUnsigned(cpu.get("CPU implementer"), implementer, 16);
  const bool havePart = parseUnsigned(cpu.get("CPU part"), part, 16);
  if (!haveImplementer || !havePart) return std::string();
  // Part numbers are assigned by each implementer separately, so the table of ARM's cores applies
  // only to implementer 0x41. A non-null `core` therefore implies that `designer` is "ARM" and not
  // null.
  const char* core = implementer == 0x41 ? armCoreName(part) : nullptr;
  const char* designer = armImplementerName(implementer);
  if (core != nullptr) return std::string(designer) + " " + core;
  std::string model =
      designer != nullptr ? designer : "CPU implementer " + cpu.get("CPU implementer");
  return model + " part " + cpu.get("CPU part");
}

void readProcessorText(const CpuInfo& cpu, ProcessorInfo& info) {
  // The first source with text wins, so the order of these lines is the order of preference. If
  // all are empty, the "Unknown" default in `info` is left in place.
  std::string model = cpu.get("model name");       // x86, 32-bit ARM
  if (model.empty()) model = armModel(cpu);        // arm64
  if (model.empty()) model = cpu.get("cpu");       // PowerPC
  if (model.empty()) model = cpu.get("Hardware");  // ARM system on a chip
  if (model.empty()) model = cpu.get("uarch");     // RISC-V
  if (!model.empty()) info.model = model;

  std::string version;
  // The branch depends on which keys exist, not on whether they have values. A branch that yields
  // no text leaves the default version.
  if (cpu.find("vendor_id") != nullptr || cpu.find("cpu family") != nullptr) {
    appendWord(version, "", cpu.get("vendor_id"));
    appendWord(version, "family", cpu.get("cpu family"));
    appendWord(version, "model", cpu.get("model"));
    appendWord(version, "stepping", cpu.get("stepping"));
  } else if (cpu.find("CPU implementer") != nullptr || cpu.find("CPU part") != nullptr) {
    appendWord(version, "implementer", cpu.get("CPU implementer"));
    appendWord(version, "architecture", cpu.get("CPU architecture"));
    appendWord(version, "variant", cpu.get("CPU variant"));
    appendWord(version, "part", cpu.get("CPU part"));
    appendWord(version, "revision", cpu.get("CPU revision"));
  } else {
    version = cpu.get("revision");  // PowerPC: "2.1 (pvr 0070 0201)"
  }
  if (!version.empty()) info.version = version;
}

uint64_t processorClock(const std::string& root, const CpuInfo& cpu) {
  uint64_t kilohertz = 0;
  // A missing file reads as empty text, fails to parse and leads on to the cpuinfo lines. The
  // limit keeps the conversion from wrapping: 4600000 kHz becomes 4600000000 Hz.
  if (parseUnsigned(readRootFile(root, "sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"),
                    kilohertz) &&
      kilohertz > 0 && kilohertz < std::numeric_limits<uint64_t>::max() / 1000) {
    return kilohertz * 1000;
  }
  std::string_view unit;
  if (const std::string* mhz = cpu.find("cpu MHz")) {  // x86: "2596.128"
    // Only a bare number is accepted here; anything after it passes the search on to the "clock"
    // line. An accepted number outside the range of megahertzToHertz returns 0 without trying
    // further.
    if (auto value = leadingDecimal(*mhz, unit); value && unit.empty()) {
      return megahertzToHertz(*value);
    }
  }
  if (const std::string* clock = cpu.find("clock")) {  // PowerPC: "1666.666000MHz"
    if (auto value = leadingDecimal(*clock, unit)) {
      const std::string suffix = text::lowerCase(unit);
      if (suffix == "mhz" || suffix.empty()) return megahertzToHertz(*value);
      if (suffix == "ghz") return megahertzToHertz(*value * 1000.0);
    }
  }
  return 0;
}

// One cache/indexN directory. A size of 0 means unknown, and cacheSize skips such an entry.
struct CacheEntry {
  uint32_t index = 0;
  uint32_t level = 0;
  std::string type;
  uint32_t size = 0;
};

std::vector<CacheEntry> cacheEntries(const std::string& root) {
  std::vector<CacheEntry> entries;
  const std::string base = joinPath(root, "sys/devices/system/cpu/cpu0/cache");
  std::error_code error;
  // The error_code overload keeps a missing directory from throwing; the caller then gets an empty
  // list and cache sizes of 0.
  std::filesystem::directory_iterator it(base, error);
  if (error) return entries;
  for (const std::filesystem::directory_iterator end; it != end;) {
    const std::string name = it->path().filename().string();
    CacheEntry entry;
    const std::string dir = base + "/" + name + "/";
    // Only names made of "index" and a number count, so "index3" gives 3 and other files are
    // passed over. The level is required, while an unreadable type or size merely leaves an entry
    // that cacheSize will not choose.
    if (name.rfind("index", 0) == 0 &&
        parseUnsigned(std::string_view(name).substr(5), entry.index) &&
        parseUnsigned(readFile(dir + "level").value_or(""), entry.level)) {
      entry.type = cleanText(readFile(dir + "type").value_or(""));
      entry.size = parseCacheSize(readFile(dir + "size").value_or(""));
      entries.push_back(std::move(entry));
    }
    // The loop advances here instead of with ++, which would throw on a read error. After an error
    // the entries found so far are still used.
    it.increment(error);
    if (error) break;
  }
  // Directory order is unspecified; sorting makes the choice in cacheSize the same on every run
  // when several caches match.
  std::sort(entries.begin(), entries.end(),
            [](const CacheEntry& a, const CacheEntry& b) { return a.index < b.index; });
  return entries;
}

// The size of the first cache of `level` whose type is one of `types`, tried in order.
uint32_t cacheSize(const std::vector<CacheEntry>& entries, uint32_t level,
                   std::initializer_list<std::string_view> types) {
  // Types form the outer loop, so a preferred type wins even when another type has a lower index.
  // With {"Data", "Unified"} at level 1, an "Instruction" cache is never picked.
  for (const std::string_view type : types) {
    for (const CacheEntry& entry : entries) {
      if (entry.level == level && entry.type == type && entry.size != 0) return entry.size;
    }
  }
  return 0;
}

// The value of `key` in an os-release file: quotes removed, backslash escapes resolved
// inside double quotes. Empty when the key is missing.
std::string osReleaseValue(const std::string& content, std::string_view key) {
  std::string_view rest(content);
  while (!rest.empty()) {
    const size_t newline = rest.find('\n');
    std::string_view line = trim(rest.substr(0, newline));
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    if (line.empty() || line.front() == '#') continue;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos || trim(line.substr(0, equals)) != key) continue;
    const std::string_view raw = trim(line.substr(equals + 1));
    std::string value;
    char quote = 0;
    // `quote` holds the quote character that is open, or 0 outside quotes. A backslash takes the
    // next character literally except inside single quotes, so "A \"B\"" gives A "B"; the escaped
    // quote is consumed by ++i and never reaches the closing test. A backslash at the very end is
    // kept as it is.
    for (size_t i = 0; i < raw.size(); ++i) {
      const char c = raw[i];
      if (quote == 0 && (c == '"' || c == '\'')) {
        quote = c;
      } else if (quote != 0 && c == quote) {
        quote = 0;
      } else if (quote != '\'' && c == '\\' && i + 1 < raw.size()) {
        value += raw[++i];
      } else {
        value += c;
      }
    }
    // The first line with the key decides, even when its value is empty.
    return cleanText(value);
  }
  return std::string();
}

// The part of a library name that identifies it: lower case, without a leading "lib" and
// without a ".so" suffix and what follows it.
std::string libraryKey(const std::string& name) {
  // "libc.so.6" becomes "libc" and then "c". "glibc" does not start with "lib" and stays whole,
  // which is why libraryVersion tests for both keys.
  std::string key = text::lowerCase(trim(name));
  const size_t so = key.find(".so");
  if (so != std::string::npos) key.erase(so);
  if (key.rfind("lib", 0) == 0) key.erase(0, 3);
  return key;
}

std::string kernelRelease(const std::string& root) {
  // uname describes the running kernel whatever tree is being read, so another root must take its
  // release from its own file.
  if (isLiveRoot(root)) {
    struct utsname name = {};
    if (::uname(&name) == 0) return name.release;
  }
  return cleanText(readRootFile(root, "proc/sys/kernel/osrelease"));
}

}  // namespace

bool isLiveRoot(const std::string& root) {
  // The test looks at the text alone: "/." or a link to "/" counts as a different root.
  return root.find_first_not_of('/') == std::string::npos;
}

std::string cleanText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  bool pendingSpace = false;
  for (const char c : text) {
    // Where char is signed, bytes of UTF-8 text above 0x7f are negative and would pass for control
    // characters without this cast.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || c == ' ') {
      // A space is only remembered here and written before the next visible character. Leading
      // blanks are never remembered and trailing ones never written, so " a\t\tb " gives "a b".
      pendingSpace = !out.empty();
      continue;
    }
    if (pendingSpace) out += ' ';
    pendingSpace = false;
    out += c;
  }
  return out;
}

uint32_t parseCacheSize(const std::string& text) {
  std::string_view value = trim(text);
  uint64_t multiplier = 1;
  if (!value.empty()) {
    switch (value.back()) {
      case 'K':
      case 'k':
        multiplier = uint64_t{1} << 10;
        break;
      case 'M':
      case 'm':
        multiplier = uint64_t{1} << 20;
        break;
      case 'G':
      case 'g':
        multiplier = uint64_t{1} << 30;
        break;
      default:
        break;
    }
    if (multiplier != 1) value = trim(value.substr(0, value.size() - 1));
  }
  uint64_t count = 0;
  // Dividing the limit avoids an overflow in the product. "32K" gives 32768; "4194304K" is exactly
  // 4 GiB, one more than 32 bits hold, and gives 0.
  if (!parseUnsigned(value, count) || count > std::numeric_limits<uint32_t>::max() / multiplier) {
    return 0;
  }
  return static_cast<uint32_t>(count * multiplier);
}

bool parseMajorMinor(const std::string& text, uint32_t& major, uint32_t& minor) {
  const std::string_view value = trim(text);
  const char* const end = value.data() + value.size();
  uint32_t first = 0;
  auto [next, error] = std::from_chars(value.data(), end, first);
  if (error != std::errc()) return false;
  uint32_t second = 0;
  // The view need not end in a null character, so `next` is compared with `end` before it is read.
  // A dot without a number after it, as in "7.x", leaves the minor number at 0.
  if (next != end && *next == '.') {
    uint32_t parsed = 0;
    const auto result = std::from_chars(next + 1, end, parsed);
    if (result.ec == std::errc()) second = parsed;
  }
  major = first;
  minor = second;
  return true;
}

std::string machineName(const std::string& root) {
  for (const char* source : {"sys/class/dmi/id/board_name", "sys/class/dmi/id/product_name",
                             "sys/firmware/devicetree/base/model"}) {
    // Device tree strings end in a null byte, which cleanText drops as a control character. A file
    // with only blanks counts as no name, and the next source is tried.
    std::string name = cleanText(readRootFile(root, source));
    if (!name.empty()) return name;
  }
  return kUnknown;
}

ProcessorInfo processorInfo(const std::string& root) {
  ProcessorInfo info;
  const CpuInfo cpu(readRootFile(root, "proc/cpuinfo"));
  readProcessorText(cpu, info);
  info.clock = processorClock(root, cpu);
  const std::vector<CacheEntry> caches = cacheEntries(root);
  // Level 1 prefers the data cache because instruction and data caches are usually separate there;
  // the outer levels prefer a unified one.
  info.l1DataCache = cacheSize(caches, 1, {"Data", "Unified"});
  info.l2Cache = cacheSize(caches, 2, {"Unified", "Data"});
  info.l3Cache = cacheSize(caches, 3, {"Unified", "Data"});
  return info;
}

uint64_t totalMemory(const std::string& root) {
  if (isLiveRoot(root)) {
    struct sysinfo info = {};
    if (::sysinfo(&info) == 0 && info.totalram != 0) {
      // totalram is counted in units of mem_unit bytes, so it must be multiplied to give bytes. A
      // product too large for 64 bits falls through to proc/meminfo.
      const uint64_t unit = info.mem_unit == 0 ? 1 : info.mem_unit;
      const uint64_t ram = info.totalram;
      if (ram <= std::numeric_limits<uint64_t>::max() / unit) return ram * unit;
    }
  }
  const std::string content = readRootFile(root, "proc/meminfo");
  std::string_view rest(content);
  while (!rest.empty()) {
    const size_t newline = rest.find('\n');
    const std::string_view line = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    if (line.rfind("MemTotal:", 0) != 0) continue;
    std::string_view value = trim(line.substr(9));
    uint64_t multiplier = 1;
    // The kernel's "kB" means 1024 bytes here: "16384 kB" gives 16777216. A MemTotal line that
    // cannot be parsed ends the search with 0.
    if (value.size() >= 2 && text::lowerCase(value.substr(value.size() - 2)) == "kb") {
      multiplier = 1024;
      value = trim(value.substr(0, value.size() - 2));
    }
    uint64_t amount = 0;
    if (!parseUnsigned(value, amount) ||
        amount > std::numeric_limits<uint64_t>::max() / multiplier) {
      return 0;
    }
    return amount * multiplier;
  }
  return 0;
}

std::string osReleaseName(const std::string& root) {
  for (const char* source : {"etc/os-release", "usr/lib/os-release"}) {
    const std::optional<std::string> content = readFile(joinPath(root, source));
    if (!content) continue;
    // The first file that exists is the system's; its lack of a name is not made up for.
    const std::string name = osReleaseValue(*content, "PRETTY_NAME");
    return name.empty() ? kUnknown : name;
  }
  return kUnknown;
}

int libraryVersion(const std::string& name, uint32_t& version, uint32_t& revision,
                   const std::string& root) {
  const std::string key = libraryKey(name);
  std::string text;
  if (key == "linux" || key == "kernel") {
    text = kernelRelease(root);
  } else if (key == "c" || key == "glibc") {
#if defined(__GLIBC__)
    // Gives the version of the C library in use at run time, not that of the headers the program
    // was built with.
    text = gnu_get_libc_version();
#endif
  }
  uint32_t major = 0;
  uint32_t minor = 0;
  // An unrecognised name leaves `text` empty, which fails here and returns 0 before either output
  // is written.
  if (!parseMajorMinor(text, major, minor)) return 0;
  version = major;
  revision = minor;
  return 1;
}

}  // namespace keelson::platform
