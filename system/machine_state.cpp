/*
 * Gathers the load, processor count, frequency governor and turbo setting from small text files
 * under a root directory, then words them for people. machineState fills a MachineState through
 * readUnder, leaving a field at its default when its file cannot be read or parsed. noiseWarnings
 * and describeMachineState work from that struct alone and touch no files, so they can be given a
 * hand-made state.
 */
#include "system/machine_state.h"

#include <charconv>
#include <cstdio>
#include <string_view>
#include <vector>

#include "system/file_text.h"

namespace keelson::platform {

namespace {

constexpr std::size_t kMostBytes = 4096;

std::optional<std::string> readUnder(const std::string& root, std::string_view relative) {
  // An empty root counts as "/", which also keeps back() off an empty string. The relative path
  // must come without a leading slash: "/tree" and "proc/loadavg" give "/tree/proc/loadavg".
  std::string path = root.empty() ? std::string("/") : root;
  if (path.back() != '/') path += '/';
  path += relative;
  const auto text = files::readRegularFile(path, kMostBytes);
  if (!text) return std::nullopt;
  return std::string(files::trim(*text));
}

// "0-3,8-11" → 8.
unsigned countRanges(std::string_view text) {
  unsigned count = 0;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view part = text.substr(0, comma);
    unsigned first = 0, last = 0;
    const std::size_t dash = part.find('-');
    const std::string_view a = part.substr(0, dash);
    const auto [p, e] = std::from_chars(a.data(), a.data() + a.size(), first);
    // One malformed part, such as "3x" or the empty one in "0,,2", voids the whole list: 0 means
    // unknown, where a partial count would pass for a real one.
    if (e != std::errc() || p != a.data() + a.size()) return 0;
    // A part without a dash is a range of one: "5" adds 5 - 5 + 1 = 1.
    last = first;
    if (dash != std::string_view::npos) {
      const std::string_view b = part.substr(dash + 1);
      const auto [q, f] = std::from_chars(b.data(), b.data() + b.size(), last);
      if (f != std::errc() || q != b.data() + b.size() || last < first) return 0;
    }
    count += last - first + 1;
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return count;
}

std::string twoDecimals(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

}  // namespace

MachineState machineState(const std::string& root) {
  MachineState state;
  if (const auto load = readUnder(root, "proc/loadavg")) {
    double value = 0;
    const char* end = load->data() + load->size();
    const auto [p, e] = std::from_chars(load->data(), end, value);
    // Parsing may stop before the end, since further fields follow the first: "1.52 1.10 0.98"
    // gives 1.52.
    if (e == std::errc() && p != load->data()) state.loadAverage = value;
  }
  if (const auto online = readUnder(root, "sys/devices/system/cpu/online")) {
    state.processors = countRanges(*online);
  }
  if (const auto governor =
          readUnder(root, "sys/devices/system/cpu/cpu0/cpufreq/scaling_governor")) {
    state.governor = *governor;
  }
  if (const auto noTurbo = readUnder(root, "sys/devices/system/cpu/intel_pstate/no_turbo")) {
    // The two files have opposite senses: "0" here means turbo is on, "1" in boost does. When
    // no_turbo is readable, boost is not consulted, even if the content is neither digit.
    if (*noTurbo == "0" || *noTurbo == "1") state.turbo = *noTurbo == "0";
  } else if (const auto boost = readUnder(root, "sys/devices/system/cpu/cpufreq/boost")) {
    if (*boost == "0" || *boost == "1") state.turbo = *boost == "1";
  }
  return state;
}

std::vector<std::string> noiseWarnings(const MachineState& state) {
  std::vector<std::string> warnings;
  // Dividing by 2.0 keeps the half: 3 processors give a limit of 1.5, not 1. A load exactly at the
  // limit does not warn.
  if (state.loadAverage && state.processors > 0 && *state.loadAverage > state.processors / 2.0) {
    warnings.push_back("WARNING: The load average is " + twoDecimals(*state.loadAverage) + " on " +
                       std::to_string(state.processors) +
                       " processors: other programs are running, and the figures will vary.");
  }
  if (!state.governor.empty() && state.governor != "performance") {
    warnings.push_back("WARNING: The CPU frequency governor is \"" + state.governor +
                       "\", not \"performance\": the clock changes under the tests.");
  }
  if (state.turbo && *state.turbo) {
    warnings.push_back(
        "WARNING: Turbo (boost) is on: the clock depends on the processor's temperature.");
  }
  return warnings;
}

std::string describeMachineState(const MachineState& state) {
  std::string line = "load average ";
  line += state.loadAverage ? twoDecimals(*state.loadAverage) : "unknown";
  line += " on ";
  line += state.processors > 0 ? std::to_string(state.processors) : "unknown";
  line += " processors, CPU frequency governor ";
  line += state.governor.empty() ? "unknown" : state.governor;
  line += ", turbo ";
  line += state.turbo ? (*state.turbo ? "on" : "off") : "unknown";
  return line;
}

}  // namespace keelson::platform
