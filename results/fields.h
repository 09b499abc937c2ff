// The figures of a stored result: the server keeps a result's rates as text fields named
// like "FillRect_64x64_Ops_s" = "8103.73". Of the copy block only the tuned routines'
// rates (CopyToVRAM_MiB_s, CopyFromVRAM_MiB_s) and the pixel arrays are stored; the other
// routines and every time exist only in the result file.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "results/result.h"

namespace keelson::results {

using Field = std::pair<std::string, std::string>;  // name, value

// A stored figure whose value is not a number: "FIELD: not a number: \"VALUE\"".
class FieldError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The typed data of a stored result, from its description (built by the caller from the
// stored records) and its result fields. Fields that are not figures (ProcessorClockSpeed,
// DisplayWidth, ...) are ignored. Throws FieldError.
Result resultFromFields(std::string source, Description description,
                        const std::vector<Field>& fields);

// Whether a stored field is a figure: one of the copy and random test fields, or a drawing
// test's prefix, a size WIDTHxHEIGHT and _Ops_s or _MP_s. The other fields of a result are its
// system description.
bool isFigureField(std::string_view name);

// The system description of a stored result, as the stored records hold it (numbers as
// their decimal text); describeStoredSystem() shows it with the labels and units of the
// result file's report, so that a result page reads like the file.
struct StoredSystem {
  std::string operatingSystem;  // the operating system record's name, e.g. "Linux"
  std::string osVersion;
  std::string motherboard;
  std::string processor;  // the processor record's name
  std::string processorVersion;
  std::string processorClock;                                  // Hz
  std::string busClock;                                        // Hz
  std::string l1Cache, l2Cache, l3Cache;                       // bytes
  std::string ramSize;                                         // bytes
  std::vector<Field> libraries;                                // name, version ("6.18")
  std::string card;                                            // the graphics card record's name
  std::string productId, vendorId, subProductId, subVendorId;  // "0x..."
  std::vector<Field> driverLibraries;                          // the board driver first
  std::string vramSize;                                        // bytes
  std::string displayWidth, displayHeight, refreshRate, bitsPerPixel;
};
Description describeStoredSystem(const StoredSystem& system);

// Sizes in powers of two and frequencies in powers of ten, six significant digits, as the
// report prints them ("23.5373 GiB", "2.6 GHz", "1023 bytes", "0 Hz").
std::string formatSize(uint64_t bytes);
std::string formatFrequency(uint64_t hertz);

}  // namespace keelson::results
