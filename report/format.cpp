/*
 * Scales a count to the largest unit it reaches and writes number and unit to both streams.
 */
#include "report/format.h"

#include <cmath>

namespace keelson {

void printSize(uint64_t bytes, OutputPair& out) {
  if (bytes < (uint64_t{1} << 10)) {
    out << bytes << " bytes";
    return;
  }
  struct Unit {
    int shift;
    const char* name;
  };
  // Largest first, because the first match wins; counts below 1024 have already returned, so KiB
  // catches whatever is left.
  static constexpr Unit kUnits[] = {{40, " TiB"}, {30, " GiB"}, {20, " MiB"}, {10, " KiB"}};
  for (const Unit& unit : kUnits) {
    if (bytes >= (uint64_t{1} << unit.shift)) {
      // Scaling by a power of two adds no rounding: 1536 becomes 1.5 KiB.
      out << std::ldexp(static_cast<double>(bytes), -unit.shift) << unit.name;
      return;
    }
  }
}

void printFrequency(uint64_t hertz, OutputPair& out) {
  const double value = static_cast<double>(hertz);
  if (value >= 1e12) {
    out << value / 1e12 << " THz";
  } else if (value >= 1e9) {
    out << value / 1e9 << " GHz";
  } else if (value >= 1e6) {
    out << value / 1e6 << " MHz";
  } else if (value >= 1000.0) {
    out << value / 1000.0 << " KHz";
  } else {
    // Writes the integer itself, so the streams' precision does not affect it.
    out << hertz << " Hz";
  }
}

}  // namespace keelson
