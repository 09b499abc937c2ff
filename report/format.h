// Byte counts and frequencies as short quantities: sizes in powers of two ("512 MiB"),
// frequencies in powers of ten ("1.33333 GHz"). The value is written with whatever
// notation and precision both streams have at the moment.
#pragma once

#include <cstdint>

#include "report/output.h"

namespace keelson {

// Below 1024: the count and " bytes"; then KiB, MiB, GiB and TiB (2^10 steps).
void printSize(uint64_t bytes, OutputPair& out);
// Below 1000: the count and " Hz"; then KHz, MHz, GHz and THz (10^3 steps).
void printFrequency(uint64_t hertz, OutputPair& out);

}  // namespace keelson
