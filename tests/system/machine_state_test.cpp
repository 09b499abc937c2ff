// The machine's state from recorded procfs and sysfs files: the load, the processors, the
// governor and turbo as each kernel interface says them, and the warnings they deserve.
#include "system/machine_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/support/test_support.h"

namespace keelson::platform {
namespace {

// A tree holding exactly `files` (path below the root → content).
struct Tree {
  // dir is constructed before this body runs, so the temporary directory is there when the files
  // go in. The keys are nested paths, whose parent directories have to be made before each write.
  explicit Tree(const std::map<std::string, std::string>& files) {
    for (const auto& [path, content] : files) {
      std::filesystem::create_directories((dir.path() / path).parent_path());
      dir.write(path, content);
    }
  }
  testing::TempDirectory dir;
};

TEST(MachineState, ReadsEachInterface) {
  const Tree busy({{"proc/loadavg", "9.52 7.10 3.00 3/800 1234\n"},
                   {"sys/devices/system/cpu/online", "0-3,8-11\n"},
                   {"sys/devices/system/cpu/cpu0/cpufreq/scaling_governor", "powersave\n"},
                   {"sys/devices/system/cpu/intel_pstate/no_turbo", "0\n"}});
  const MachineState state = machineState(busy.dir.str());
  EXPECT_EQ(state.loadAverage, 9.52);
  // The list "0-3,8-11" holds two ranges of four. Counting from its highest number would give 12.
  EXPECT_EQ(state.processors, 8u);
  EXPECT_EQ(state.governor, "powersave");
  // no_turbo is a negative switch, so its 0 means on. The boost file of the quiet machine is a
  // positive one, where 0 means off.
  EXPECT_EQ(state.turbo, true);
  EXPECT_EQ(describeMachineState(state),
            "load average 9.52 on 8 processors, CPU frequency governor powersave, turbo on");
  const auto warnings = noiseWarnings(state);
  // One warning each for load, governor and turbo, in that order, which the indexes below rely on.
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[0],
            "WARNING: The load average is 9.52 on 8 processors: other programs are running, and "
            "the figures will vary.");
  EXPECT_NE(warnings[1].find("\"powersave\", not \"performance\""), std::string::npos);
  EXPECT_NE(warnings[2].find("Turbo (boost) is on"), std::string::npos);

  // A quiet machine with the cpufreq boost switch off.
  const Tree quiet({{"proc/loadavg", "0.40 0.30 0.20 1/90 55\n"},
                    {"sys/devices/system/cpu/online", "0-15\n"},
                    {"sys/devices/system/cpu/cpu0/cpufreq/scaling_governor", "performance\n"},
                    {"sys/devices/system/cpu/cpufreq/boost", "0\n"}});
  const MachineState calm = machineState(quiet.dir.str());
  EXPECT_EQ(calm.processors, 16u);
  EXPECT_EQ(calm.turbo, false);
  // Nothing to warn of: the load is 0.40 on 16 processors, the governor is performance and turbo
  // is off.
  EXPECT_TRUE(noiseWarnings(calm).empty());
}

TEST(MachineState, WhatNoFileSaysStaysUnknownAndWarnsOfNothing) {
  // Malformed content counts the same as an absent file: both files here exist but cannot be
  // parsed, and the governor and turbo files are missing.
  const Tree empty({{"proc/loadavg", "busy\n"}, {"sys/devices/system/cpu/online", "0-x\n"}});
  const MachineState state = machineState(empty.dir.str());
  EXPECT_FALSE(state.loadAverage);
  // 0 stands for an unknown count, and the description turns it into words.
  EXPECT_EQ(state.processors, 0u);
  EXPECT_TRUE(state.governor.empty());
  // Unknown is kept apart from off: the description below says "turbo unknown", where the quiet
  // machine had a definite false.
  EXPECT_FALSE(state.turbo);
  EXPECT_TRUE(noiseWarnings(state).empty());
  EXPECT_EQ(describeMachineState(state),
            "load average unknown on unknown processors, CPU frequency governor unknown, turbo "
            "unknown");
}

}  // namespace
}  // namespace keelson::platform
