// What makes this machine's timings noisy right now: how busy it is, how its processors'
// frequency is governed and whether they may boost above their base clock. Read from procfs
// and sysfs under a root directory ("/" for the running system), so that a test can point it
// at a fixture tree; what a file does not say stays unknown.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "system/sysquery.h"

namespace keelson::platform {

struct MachineState {
  std::optional<double> loadAverage;  // the one-minute load average (proc/loadavg)
  unsigned processors = 0;  // online processors (sys/devices/system/cpu/online); 0: unknown
  std::string governor;     // cpu0's cpufreq scaling_governor ("powersave"); empty: not said
  // Turbo (boost): intel_pstate/no_turbo 0, or cpufreq/boost 1, means on; empty: not said.
  std::optional<bool> turbo;
};

MachineState machineState(const std::string& root = kLiveRoot);

// The warnings a timed run deserves on this state, one line each ("WARNING: ..."): the load
// above half the processors, a governor other than "performance", turbo on. Empty when
// nothing is wrong or nothing is known.
std::vector<std::string> noiseWarnings(const MachineState& state);

// The state in one line for a repeated run's block: "load average 1.52 on 16 processors,
// CPU frequency governor performance, turbo off" (unknown parts as "unknown").
std::string describeMachineState(const MachineState& state);

}  // namespace keelson::platform
