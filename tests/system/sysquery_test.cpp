/*
 * Checks the queries about the machine: processor, caches, memory, machine and system names,
 * library versions, and the text parsers they need. The parsers run on tables of inputs. The
 * queries take a root directory, which is either a recorded tree or one that StrangeTree fills in
 * /tmp with odd files; without a root they read the running system. Through all of them runs the
 * rule that unusable input ends in a fallback, the text "Unknown" or 0, and not in a failure.
 */
#include "system/sysquery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace keelson::platform {
namespace {

namespace fs = std::filesystem;

const std::string kData = KEELSON_TEST_DATA_DIR;

TEST(CleanText, ControlCharactersAndWhiteSpace) {
  // Each run of white space and control characters becomes one space, and none is left at either
  // end. One literal is split after \x7f because the b that follows is a hex digit and would be
  // read as part of the escape.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"PRIME Z370-A   \n", "PRIME Z370-A"},
      {"  X570/B550\tTaichi \t \n", "X570/B550 Taichi"},
      {"Intel(R) Xeon(R) CPU           E5-2680 0 @ 2.70GHz",
       "Intel(R) Xeon(R) CPU E5-2680 0 @ 2.70GHz"},
      {"Raspberry Pi 4\0", "Raspberry Pi 4"},
      {"a\x01\x7f"
       "b",
       "a b"},
      {" \n\t ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanText(c.in), c.out) << c.in;
  // The table passes C strings, which end at their first NUL. Only a string with an explicit
  // length brings NULs to cleanText: of these six characters, the NUL and the space after Pi
  // become one space and the last NUL goes.
  EXPECT_EQ(cleanText(std::string("Pi\0 4\0", 6)), "Pi 4");
}

TEST(ParseCacheSize, SysfsForms) {
  // Suffixes are binary and may be in either case, so 48K is 48 * 1024 = 49152. The result has 32
  // bits: 2G still fits, but 4G is 2^32 and gives 0, the same answer as for malformed text.
  // Fractions, signs and anything after the suffix are refused.
  const struct {
    const char* text;
    uint32_t bytes;
  } cases[] = {
      {"32K\n", 32768},
      {"1024K", 1048576},
      {"1M", 1048576},
      {"1m", 1048576},
      {"12288K", 12582912},
      {"512", 512},
      {" 48K \n", 49152},
      {"2G", 2147483648u},
      {"4G", 0},
      {"99999999999K", 0},
      {"", 0},
      {"K", 0},
      {"huge", 0},
      {"-32K", 0},
      {"32KB", 0},
      {"3.5M", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parseCacheSize(c.text), c.bytes) << c.text;
}

TEST(ParseMajorMinor, VersionTexts) {
  // Only the major number is required: "7" and "5.x" parse with minor 0. Rows that fail expect 9
  // and 9, the values set before the call, so a failure must leave both outputs alone.
  const struct {
    const char* text;
    bool ok;
    uint32_t major;
    uint32_t minor;
  } cases[] = {
      {"6.1.0-18-amd64", true, 6, 1},    {"2.36", true, 2, 36}, {"0.42.2", true, 0, 42},
      {"7.88.1\n", true, 7, 88},         {"7", true, 7, 0},     {"5.x", true, 5, 0},
      {"6.6.31+rpt-rpi-v8", true, 6, 6}, {"", false, 9, 9},     {"v6.1", false, 9, 9},
      {"99999999999.1", false, 9, 9},
  };
  for (const auto& c : cases) {
    uint32_t major = 9;
    uint32_t minor = 9;
    EXPECT_EQ(parseMajorMinor(c.text, major, minor), c.ok) << c.text;
    EXPECT_EQ(major, c.major) << c.text;
    EXPECT_EQ(minor, c.minor) << c.text;
  }
}

TEST(LibraryVersion, KnowsTheSystemsPartsByTheirUsualNames) {
  for (const char* name : {"linux", "Linux", "kernel", "libc", "glibc", "libc.so.6", "LIBC"}) {
    // An unlikely starting value, so that a call which reports success without filling in the
    // outputs is noticed.
    uint32_t version = 12345;
    uint32_t revision = 12345;
    EXPECT_EQ(libraryVersion(name, version, revision), 1) << name;
    EXPECT_NE(version, 12345u) << name;
    EXPECT_NE(revision, 12345u) << name;
  }
  uint32_t major = 0;
  uint32_t minor = 0;
  ASSERT_EQ(libraryVersion("libc", major, minor), 1);
  EXPECT_EQ(major, 2u);  // the GNU C library has been 2.x for decades
}

TEST(LibraryVersion, UnknownLeavesTheOutputsUntouched) {
  // The drawing and transfer libraries are not the system's to report.
  for (const char* name : {"", "libfoo", "exec.library", "lib", ".so", "libpixman-1", "libcurl"}) {
    // Two different values, so that a change to either output, or a swap of the two, would show.
    uint32_t version = 7;
    uint32_t revision = 8;
    EXPECT_EQ(libraryVersion(name, version, revision), 0) << name;
    EXPECT_EQ(version, 7u);
    EXPECT_EQ(revision, 8u);
  }
}

TEST(LibraryVersion, KernelUnderARootComesFromItsTree) {
  uint32_t version = 0;
  uint32_t revision = 0;
  EXPECT_EQ(libraryVersion("linux", version, revision, kData + "/x86_desktop"), 1);
  EXPECT_EQ(version, 6u);
  EXPECT_EQ(revision, 1u);
  // Set once for both failing calls below, neither of which may change it.
  version = revision = 3;
  EXPECT_EQ(libraryVersion("linux", version, revision, kData + "/missing"), 0);
  EXPECT_EQ(libraryVersion("linux", version, revision, kData + "/odd"), 0);  // empty file
  EXPECT_EQ(version, 3u);
}

TEST(TotalMemory, MeminfoUnderARoot) {
  // /proc/meminfo counts in units of 1024 bytes. The product, 16777216000, does not fit in 32
  // bits, hence the 64-bit factor.
  EXPECT_EQ(totalMemory(kData + "/x86_desktop"), uint64_t{16384000} * 1024);
  EXPECT_EQ(totalMemory(kData + "/odd"), 0u);
  EXPECT_EQ(totalMemory(kData + "/missing"), 0u);
  EXPECT_EQ(totalMemory(kData + "/does-not-exist"), 0u);
}

TEST(LiveSystem, AnswersWithoutFailing) {
  const ProcessorInfo cpu = processorInfo();
  EXPECT_FALSE(cpu.model.empty());
  EXPECT_FALSE(cpu.version.empty());
  // The bus clock is expected to be 0 on whatever host this runs on.
  EXPECT_EQ(cpu.busClock, 0u);
  // Any real machine has more than 1 MiB, so this catches a total left in the wrong unit or not
  // read at all.
  EXPECT_GT(totalMemory(), uint64_t{1} << 20);
  EXPECT_FALSE(machineName().empty());
  EXPECT_FALSE(osReleaseName().empty());
}

// A tree built at run time for what a repository cannot hold: directories where files are
// expected, empty files, unreadable files.
class StrangeTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/keelson-sysquery-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code error;
    // Tests may leave files and directories with mode 0. Each directory is visited before it is
    // entered, so it can be searched again in time, and remove_all can then empty it.
    for (auto& entry : fs::recursive_directory_iterator(root_, error)) {
      ::chmod(entry.path().c_str(), 0700);
    }
    fs::remove_all(root_, error);
  }
  // Creates missing parents and replaces old content, which lets the table tests below write the
  // same file once per row.
  void write(const std::string& relative, const std::string& content) {
    const fs::path path = fs::path(root_) / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << content;
  }
  void directory(const std::string& relative) {
    fs::create_directories(fs::path(root_) / relative);
  }

  std::string root_;
};

TEST_F(StrangeTree, DirectoriesInPlaceOfFiles) {
  directory("sys/class/dmi/id/board_name");
  // Used when the board's name cannot be read, so the machine still gets a name.
  write("sys/class/dmi/id/product_name", "Fallback Product\n");
  directory("proc/cpuinfo");
  directory("etc/os-release");
  directory("proc/meminfo");
  // Without a readable level the cache cannot be assigned to L1, L2 or L3, so its size stays 0.
  directory("sys/devices/system/cpu/cpu0/cache/index0/level");
  directory("sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
  EXPECT_EQ(machineName(root_), "Fallback Product");
  const ProcessorInfo cpu = processorInfo(root_);
  EXPECT_EQ(cpu.model, "Unknown");
  EXPECT_EQ(cpu.version, "Unknown");
  EXPECT_EQ(cpu.clock, 0u);
  EXPECT_EQ(cpu.l1DataCache, 0u);
  EXPECT_EQ(osReleaseName(root_), "Unknown");
  EXPECT_EQ(totalMemory(root_), 0u);
}

// A named pipe nobody writes to would block a reader for ever.
TEST_F(StrangeTree, PipesInPlaceOfFiles) {
  // mkfifo does not create parent directories, so they have to exist first.
  directory("sys/class/dmi/id");
  directory("proc");
  directory("etc");
  for (const char* file : {"sys/class/dmi/id/board_name", "proc/cpuinfo", "etc/os-release"}) {
    ASSERT_EQ(::mkfifo((fs::path(root_) / file).c_str(), 0600), 0) << file;
  }
  // The second place to look: it is consulted here because /etc/os-release is not a regular file.
  write("usr/lib/os-release", "PRETTY_NAME=\"Behind The Pipe\"\n");
  EXPECT_EQ(machineName(root_), "Unknown");
  EXPECT_EQ(processorInfo(root_).model, "Unknown");
  EXPECT_EQ(osReleaseName(root_), "Behind The Pipe");
}

TEST_F(StrangeTree, EmptyFiles) {
  write("sys/class/dmi/id/board_name", "");
  // Holds only a newline, which leaves nothing once trimmed, so it counts as no name.
  write("sys/class/dmi/id/product_name", "\n");
  write("proc/cpuinfo", "");
  write("etc/os-release", "");
  // An empty /etc/os-release is still a file that could be read, so the search ends there, unlike
  // with the pipe or directory of the tests above.
  write("usr/lib/os-release", "PRETTY_NAME=\"Not Consulted\"\n");
  write("proc/meminfo", "");
  write("sys/devices/system/cpu/cpu0/cache/index0/level", "");
  write("sys/devices/system/cpu/cpu0/cache/index1/level", "2\n");
  write("sys/devices/system/cpu/cpu0/cache/index1/type", "Unified\n");
  // The level and type are valid, so this entry is the L2 cache, but its empty size reads as 0.
  write("sys/devices/system/cpu/cpu0/cache/index1/size", "");
  EXPECT_EQ(machineName(root_), "Unknown");
  const ProcessorInfo cpu = processorInfo(root_);
  EXPECT_EQ(cpu.model, "Unknown");
  EXPECT_EQ(cpu.l2Cache, 0u);
  EXPECT_EQ(osReleaseName(root_), "Unknown");
  EXPECT_EQ(totalMemory(root_), 0u);
}

TEST_F(StrangeTree, UnreadableFiles) {
  // Mode 0 does not keep root from reading, so the checks below would fail for that user.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop the superuser";
  write("sys/class/dmi/id/board_name", "Hidden Board\n");
  write("sys/class/dmi/id/product_name", "Readable Product\n");
  write("proc/cpuinfo", "model name\t: Hidden CPU\n");
  write("etc/os-release", "PRETTY_NAME=\"Hidden OS\"\n");
  for (const char* file : {"sys/class/dmi/id/board_name", "proc/cpuinfo", "etc/os-release"}) {
    ASSERT_EQ(::chmod((fs::path(root_) / file).c_str(), 0), 0);
  }
  directory("sys/devices/system/cpu/cpu0/cache/index0");
  // Here the directory itself is closed, so even listing the caches fails, and processorInfo must
  // still return.
  ASSERT_EQ(::chmod((fs::path(root_) / "sys/devices/system/cpu/cpu0/cache").c_str(), 0), 0);
  EXPECT_EQ(machineName(root_), "Readable Product");
  EXPECT_EQ(processorInfo(root_).model, "Unknown");
  EXPECT_EQ(osReleaseName(root_), "Unknown");
}

TEST_F(StrangeTree, OsReleaseQuotingAndEscapes) {
  // Quotes are removed and backslash escapes resolved, but $HOME stays as text and is not
  // expanded. The first PRETTY_NAME wins, spaces around the key are allowed, and a longer key or a
  // comment does not match. An empty value counts as none.
  const struct {
    const char* content;
    const char* name;
  } cases[] = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME='Gentoo Linux'\n", "Gentoo Linux"},
      {"PRETTY_NAME=Arch\n", "Arch"},
      {"PRETTY_NAME=\"Say \\\"hi\\\" \\$HOME\"\n", "Say \"hi\" $HOME"},
      {"PRETTY_NAME=\"Unterminated\n", "Unterminated"},
      {"PRETTY_NAME=\"\"\n", "Unknown"},
      {"#PRETTY_NAME=\"Comment\"\nNAME=x\n", "Unknown"},
      {"PRETTY_NAME_EXTRA=\"No\"\n", "Unknown"},
      {"  PRETTY_NAME = \"Spaced\"  \r\n", "Spaced"},
      {"PRETTY_NAME=\"First\"\nPRETTY_NAME=\"Second\"\n", "First"},
      {"PRETTY_NAME=\"Tab\tand\x01"
       "control\"\n",
       "Tab and control"},
  };
  for (const auto& c : cases) {
    write("etc/os-release", c.content);
    EXPECT_EQ(osReleaseName(root_), c.name) << c.content;
  }
}

TEST_F(StrangeTree, ProcessorClockSources) {
  // cpuinfo_max_freq is in kHz and goes before /proc/cpuinfo: 3600000 gives 3600000000 Hz although
  // the current clock says 800 MHz. If it is 0, garbage or absent, the text in cpuinfo decides,
  // with its fraction kept: 2596.128 MHz is 2596128000 Hz. Negative, non-numeric and overflowing
  // values such as 1e300 give 0.
  const struct {
    const char* maxFreq;  // nullptr: no cpufreq
    const char* cpuinfo;
    uint64_t hertz;
  } cases[] = {
      {"3600000\n", "cpu MHz\t\t: 800.000\n", 3600000000u},
      {nullptr, "cpu MHz\t\t: 2596.128\n", 2596128000u},
      {"0\n", "cpu MHz\t\t: 1200\n", 1200000000u},
      {"garbage", "clock\t\t: 1666.666000MHz\n", 1666666000u},
      {nullptr, "clock\t\t: 1.5GHz\n", 1500000000u},
      {nullptr, "clock\t\t: 1000MHz extra\n", 0},
      {nullptr, "cpu MHz\t\t: -5\n", 0},
      {nullptr, "cpu MHz\t\t: nan\n", 0},
      {nullptr, "cpu MHz\t\t: 1e300\n", 0},
      {"99999999999999999999999", "", 0},
      {nullptr, "", 0},
  };
  for (const auto& c : cases) {
    // Removes the frequency file of the row before, which would otherwise outrank this row's
    // cpuinfo.
    fs::remove_all(fs::path(root_) / "sys");
    if (c.maxFreq != nullptr) {
      write("sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", c.maxFreq);
    }
    write("proc/cpuinfo", c.cpuinfo);
    EXPECT_EQ(processorInfo(root_).clock, c.hertz) << c.cpuinfo;
  }
}

TEST_F(StrangeTree, ProcessorTextFallbacks) {
  // "model name" comes first, then the implementer and part, by name if the implementer is known
  // and by number if not. With the implementer zz, which is no number, the Hardware line is used
  // instead. The version is put together from whichever fields are present, so it can be known
  // while the model is not, and the reverse.
  const struct {
    const char* cpuinfo;
    const char* model;
    const char* version;
  } cases[] = {
      // 32-bit ARM kernels name the core in "model name".
      {"model name\t: ARMv7 Processor rev 4 (v7l)\nCPU implementer\t: 0x41\nCPU part\t: 0xd03\n",
       "ARMv7 Processor rev 4 (v7l)", "implementer 0x41 part 0xd03"},
      {"CPU implementer\t: 0x51\nCPU architecture: 8\nCPU part\t: 0x802\n", "Qualcomm part 0x802",
       "implementer 0x51 architecture 8 part 0x802"},
      {"CPU implementer\t: 0x99\nCPU part\t: 0x001\n", "CPU implementer 0x99 part 0x001",
       "implementer 0x99 part 0x001"},
      {"CPU implementer\t: zz\nCPU part\t: 0xd08\nHardware\t: Some SoC\n", "Some SoC",
       "implementer zz part 0xd08"},
      {"vendor_id\t: AuthenticAMD\ncpu family\t: 25\n", "Unknown", "AuthenticAMD family 25"},
      {"uarch\t\t: sifive,u74-mc\n", "sifive,u74-mc", "Unknown"},
      {"processor\t: 0\n", "Unknown", "Unknown"},
  };
  for (const auto& c : cases) {
    write("proc/cpuinfo", c.cpuinfo);
    const ProcessorInfo cpu = processorInfo(root_);
    EXPECT_EQ(cpu.model, c.model) << c.cpuinfo;
    EXPECT_EQ(cpu.version, c.version) << c.cpuinfo;
  }
}

TEST_F(StrangeTree, CachesPreferDataThenUnifiedInIndexOrder) {
  const std::string base = "sys/devices/system/cpu/cpu0/cache/";
  // Writes one cache entry. The entries are created out of order on purpose of the index rule: the
  // number in the directory name decides, not the time of creation.
  auto cache = [&](const std::string& index, const char* level, const char* type,
                   const char* size) {
    write(base + index + "/level", level);
    write(base + index + "/type", type);
    write(base + index + "/size", size);
  };
  cache("index11", "1", "Unified", "64K");
  cache("index2", "1", "Instruction", "32K");
  cache("index10", "1", "Data", "48K");
  cache("index9", "2", "Instruction", "512K");
  cache("index3", "2", "Unified", "2M");
  cache("index4", "2", "Unified", "4M");
  cache("index5", "3", "Data", "16M");
  // index2 holds instructions and is passed over. Of the other two at level 1, the data cache
  // index10 is taken and not the unified index11.
  EXPECT_EQ(processorInfo(root_).l1DataCache, 48u * 1024);
  // index3 and index4 are both unified at level 2, and the lower index gives 2 MiB. Their sizes
  // are not added up.
  EXPECT_EQ(processorInfo(root_).l2Cache, 2u << 20);
  EXPECT_EQ(processorInfo(root_).l3Cache, 16u << 20);
}

}  // namespace
}  // namespace keelson::platform
