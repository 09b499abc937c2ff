// System queries on Linux: what the machine, its processor, its memory, its operating system
// and the libraries the program runs on report about themselves.
//
// Every query that reads files takes the root directory of the tree it reads ("/" for the
// running system), so that a test can point it at a fixture tree. Missing, unreadable, empty
// or malformed files never raise: text items come back as "Unknown" and numbers as 0.
//
// Sources, relative to the root:
//   machine name      sys/class/dmi/id/board_name, else sys/class/dmi/id/product_name,
//                     else sys/firmware/devicetree/base/model (boards without DMI)
//   processor         proc/cpuinfo; clock from
//                     sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq (kHz), else the
//                     "cpu MHz" (x86) or "clock" (PowerPC) line of proc/cpuinfo
//   caches            sys/devices/system/cpu/cpu0/cache/index*/{level,type,size}
//   total memory      sysinfo(2) for the running system; proc/meminfo MemTotal for any other
//                     root (and for the running system when sysinfo(2) fails)
//   release           PRETTY_NAME of etc/os-release, else of usr/lib/os-release
//   kernel version    uname(2) for the running system; proc/sys/kernel/osrelease otherwise
#pragma once

#include <cstdint>
#include <string>

namespace keelson::platform {

inline constexpr const char* kLiveRoot = "/";

// Whether a root stands for the running system: "", "/", "//" and so on.
bool isLiveRoot(const std::string& root);

// Whether the running system's procfs can be read (the queries of the running system need it).
bool systemQueriesAvailable();

// The board's (or else the product's) name, cleaned of control characters and surrounding
// white space; "Unknown" when none is reported.
std::string machineName(const std::string& root = kLiveRoot);

struct ProcessorInfo {
  std::string model = "Unknown";    // e.g. "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz"
  std::string version = "Unknown";  // e.g. "GenuineIntel family 6 model 158 stepping 10"
  uint64_t clock = 0;               // Hz
  uint64_t busClock = 0;            // Hz; Linux does not report it
  uint32_t l1DataCache = 0;         // bytes
  uint32_t l2Cache = 0;
  uint32_t l3Cache = 0;
};

// Processor of the first CPU. On x86 the model is the "model name" line and the version is
// built from vendor, family, model and stepping; on arm64 both come from the "CPU
// implementer/architecture/variant/part/revision" lines; on PowerPC from "cpu" and
// "revision".
ProcessorInfo processorInfo(const std::string& root = kLiveRoot);

// Main memory in bytes; 0 when unknown.
uint64_t totalMemory(const std::string& root = kLiveRoot);

// The distribution's pretty name (quotes and escapes removed); "Unknown" when none.
std::string osReleaseName(const std::string& root = kLiveRoot);

// Version and revision (major and minor number) of a part of the system the program runs
// on. Known names: "linux" (the kernel) and "libc" (the GNU C library); the forms "kernel",
// "glibc", "libc.so.6" and the like are accepted too, in any letter case. (The drawing and
// transfer libraries report their own versions: the display layer and the server client.)
// Returns 1 and stores both numbers when the version is known; returns 0 and leaves the
// outputs untouched otherwise. Only the kernel's version depends on `root`.
int libraryVersion(const std::string& name, uint32_t& version, uint32_t& revision,
                   const std::string& root = kLiveRoot);

// Parsing helpers behind the queries, exposed for their tests.

// Control characters become spaces, runs of white space one space, ends trimmed.
std::string cleanText(const std::string& text);
// A sysfs cache size: "32K", "1M", "1024K", "512" (bytes); 0 when malformed or too large.
uint32_t parseCacheSize(const std::string& text);
// The first two numbers of a dotted version ("6.1.0-18-amd64" gives 6 and 1; "2.36" gives
// 2 and 36; "7" gives 7 and 0). False when the text does not start with a number.
bool parseMajorMinor(const std::string& text, uint32_t& major, uint32_t& minor);

}  // namespace keelson::platform
