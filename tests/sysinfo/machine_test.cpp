/*
 * Probes small directory trees that stand in for whole machines and compares the resulting
 * description, and the report printed from it, with one table of expected values. Each row of the
 * table names a tree and holds both the raw numbers and the text they should print as, so one row
 * serves the probing test and the printing test. Other tests build a description by hand, parse
 * version texts, or probe the running system, where only loose checks are possible.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "sysinfo/sysinfo.h"
#include "system/sysquery.h"

namespace keelson {
namespace {

// The tree names in kMachines are subdirectories of this directory, joined with a slash to form
// the root passed to probeMachine.
const std::string kData = KEELSON_TEST_DATA_DIR;

// The two string streams come before the pair because members are initialised in declaration order
// and the pair is built from them.
struct Streams {
  std::ostringstream console;
  std::ostringstream transcript;
  OutputPair out{console, transcript};
};

// What a fixture tree describes; the C library is the one this test runs with, whatever the
// tree.
struct Expected {
  const char* tree;
  const char* machineName;
  const char* model;
  const char* version;
  // In hertz, and 64 bits wide because a value such as 4700000000 is past the 32-bit limit of
  // 4294967295.
  uint64_t clock;
  // In bytes. A size of 0 means the tree does not give one, and the report then shows "Unknown"
  // instead of a number.
  uint32_t l1, l2, l3;
  uint64_t memory;
  const char* release;
  uint32_t kernelVersion, kernelRevision;
  const char* block;  // the "System Information:" lines up to the library lines
};

// The number and text in a row must agree. 16384000 KiB is 16777216000 bytes, which divided by
// 2^30 prints as 15.625 GiB. A memory size of 0 prints as "0 bytes" and a clock of 0 as "0 Hz",
// unlike a cache size of 0, which prints as "Unknown".
const Expected kMachines[] = {
    {"x86_desktop", "PRIME Z370-A", "Intel(R) Core(TM) i7-8700K CPU @ 3.70GHz",
     "GenuineIntel family 6 model 158 stepping 10", 4700000000u, 32768, 262144, 12582912,
     uint64_t{16384000} * 1024, "Debian GNU/Linux 12 (bookworm)", 6, 1,
     "System Information:\n"
     "OS: Linux Debian GNU/Linux 12 (bookworm)\n"
     "Motherboard: PRIME Z370-A\n"
     "CPU: Intel(R) Core(TM) i7-8700K CPU @ 3.70GHz, GenuineIntel family 6 model 158 stepping "
     "10 @ 4.7 GHz\n"
     "L1 Cache Size: 32 KiB, L2 Cache Size: 256 KiB, L3 Cache Size: 12 MiB\n"
     "Total RAM: 15.625 GiB\n"
     "External Bus (FSB) Speed: Unknown\n"
     "Linux version: 6.1\n"},
    {"arm64_board", "Raspberry Pi 4 Model B Rev 1.4", "ARM Cortex-A72",
     "implementer 0x41 architecture 8 variant 0x0 part 0xd08 revision 3", 1800000000u, 32768,
     1048576, 0, uint64_t{3884084} * 1024, "Ubuntu 22.04.4 LTS", 6, 6,
     "System Information:\n"
     "OS: Linux Ubuntu 22.04.4 LTS\n"
     "Motherboard: Raspberry Pi 4 Model B Rev 1.4\n"
     "CPU: ARM Cortex-A72, implementer 0x41 architecture 8 variant 0x0 part 0xd08 revision 3 @ "
     "1.8 GHz\n"
     "L1 Cache Size: 32 KiB, L2 Cache Size: 1 MiB, L3 Cache Size: Unknown\n"
     "Total RAM: 3.70415 GiB\n"
     "External Bus (FSB) Speed: Unknown\n"
     "Linux version: 6.6\n"},
    {"powerpc", "Power Mac G5/Quad", "PPC970MP, altivec supported", "1.1 (pvr 0044 0101)",
     2500000000u, 32768, 1048576, 0, uint64_t{8} << 30, "Gentoo Linux", 6, 12,
     "System Information:\n"
     "OS: Linux Gentoo Linux\n"
     "Motherboard: Power Mac G5/Quad\n"
     "CPU: PPC970MP, altivec supported, 1.1 (pvr 0044 0101) @ 2.5 GHz\n"
     "L1 Cache Size: 32 KiB, L2 Cache Size: 1 MiB, L3 Cache Size: Unknown\n"
     "Total RAM: 8 GiB\n"
     "External Bus (FSB) Speed: Unknown\n"
     "Linux version: 6.12\n"},
    {"odd", "X570/B550 Taichi", "Unknown", "Unknown", 0, 0, 1048576, 8388608, 0, "Unknown", 0, 0,
     "System Information:\n"
     "OS: Linux Unknown\n"
     "Motherboard: X570/B550 Taichi\n"
     "CPU: Unknown, Unknown @ 0 Hz\n"
     "L1 Cache Size: Unknown, L2 Cache Size: 1 MiB, L3 Cache Size: 8 MiB\n"
     "Total RAM: 0 bytes\n"
     "External Bus (FSB) Speed: Unknown\n"
     "Linux version: 0.0\n"},
    {"missing", "Unknown", "Unknown", "Unknown", 0, 0, 0, 0, 0, "Unknown", 0, 0,
     "System Information:\n"
     "OS: Linux Unknown\n"
     "Motherboard: Unknown\n"
     "CPU: Unknown, Unknown @ 0 Hz\n"
     "L1 Cache Size: Unknown, L2 Cache Size: Unknown, L3 Cache Size: Unknown\n"
     "Total RAM: 0 bytes\n"
     "External Bus (FSB) Speed: Unknown\n"
     "Linux version: 0.0\n"},
};

// "Libc version: 2.36", for the C library this test runs with.
std::string linkedLibraryLines() {
  // Starting from zero keeps the text defined as "0.0" should the lookup leave the values alone.
  uint32_t version = 0;
  uint32_t revision = 0;
  platform::libraryVersion("libc", version, revision);
  return "Libc version: " + std::to_string(version) + "." + std::to_string(revision) + "\n";
}

TEST(ProbeMachine, FixtureTrees) {
  for (const Expected& e : kMachines) {
    SCOPED_TRACE(e.tree);
    const MachineDescription m = probeMachine(kData + "/" + e.tree);
    EXPECT_EQ(m.machineName, e.machineName);
    EXPECT_EQ(m.processorModel, e.model);
    EXPECT_EQ(m.processorVersion, e.version);
    EXPECT_EQ(m.processorClock, e.clock);
    // No row carries a bus clock: it is 0 for every tree, which is why each block says "Unknown"
    // for the bus speed.
    EXPECT_EQ(m.busClock, 0u);
    EXPECT_EQ(m.l1Cache, e.l1);
    EXPECT_EQ(m.l2Cache, e.l2);
    EXPECT_EQ(m.l3Cache, e.l3);
    EXPECT_EQ(m.totalMemory, e.memory);
    EXPECT_EQ(m.osRelease, e.release);
    // The indexing below needs both entries, so a wrong count ends the test at once, including the
    // trees still to come.
    ASSERT_EQ(m.libraries.size(), 2u);
    EXPECT_EQ(m.libraries[0].name, "linux");
    EXPECT_EQ(m.libraries[0].label, "Linux");
    EXPECT_EQ(m.libraries[0].version, e.kernelVersion);
    EXPECT_EQ(m.libraries[0].revision, e.kernelRevision);
    // The version of this entry is not compared, since it depends on the host and not on the tree.
    EXPECT_EQ(m.libraries[1].name, "libc");
    EXPECT_EQ(m.libraries[1].label, "Libc");
  }
}

TEST(PrintMachine, BlockEndsInTwoEmptyLines) {
  for (const Expected& e : kMachines) {
    SCOPED_TRACE(e.tree);
    Streams s;
    printMachine(probeMachine(kData + "/" + e.tree), s.out);
    // The whole text is compared, so an extra or missing line fails too. The last library line
    // ends in its own newline, and the two added here make the two empty lines.
    EXPECT_EQ(s.console.str(), std::string(e.block) + linkedLibraryLines() + "\n\n");
    EXPECT_EQ(s.transcript.str(), s.console.str());
  }
}

TEST(PrintMachine, LibraryLinesKeepTheirShape) {
  MachineDescription m;
  // Name and label differ on purpose: the report must show "Pixman", not "libpixman-1".
  m.libraries = {{"linux", "Linux", 6, 1},
                 {"libc", "Libc", 2, 36},
                 {"libpixman-1", "Pixman", 0, 42},
                 {"libcurl", "Libcurl", 7, 88}};
  Streams s;
  printMachine(m, s.out);
  const std::string text = s.console.str();
  // The leading newline makes sure the first library line starts a line of its own.
  EXPECT_NE(text.find("\nLinux version: 6.1\nLibc version: 2.36\nPixman version: 0.42\n"
                      "Libcurl version: 7.88\n\n\n"),
            std::string::npos)
      << text;
  // The search above would also accept text after the empty lines; this pins them to the very end.
  EXPECT_EQ(text.substr(text.size() - 3), "\n\n\n");
}

// Only the first two numbers count, so "0.42.2" gives 0 and 42. A missing second number is 0, as
// in "21", and text without a number gives 0.0.
TEST(DescribeLibrary, MajorAndMinorOfTheVersionText) {
  const struct {
    const char* text;
    uint32_t version, revision;
  } cases[] = {{"0.42.2", 0, 42}, {"7.88.1", 7, 88}, {"21", 21, 0}, {"", 0, 0}, {"none", 0, 0}};
  for (const auto& c : cases) {
    const LibraryDescription library = describeLibrary("libpixman-1", "Pixman", c.text);
    EXPECT_EQ(library.name, "libpixman-1");
    EXPECT_EQ(library.label, "Pixman");
    EXPECT_EQ(library.version, c.version) << c.text;
    EXPECT_EQ(library.revision, c.revision) << c.text;
  }
}

TEST(ProbeMachine, LiveSystemFillsEveryLibrary) {
  const MachineDescription m = probeMachine();
  ASSERT_EQ(m.libraries.size(), 2u);
  for (const LibraryDescription& library : m.libraries) {
    // Either part may be 0 in a real version, as in 0.42, so only 0.0 counts as not found.
    EXPECT_TRUE(library.version != 0 || library.revision != 0) << library.name;
  }
  EXPECT_GT(m.totalMemory, 0u);
}

}  // namespace
}  // namespace keelson
