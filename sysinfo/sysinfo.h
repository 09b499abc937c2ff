// The description of the machine (before the tests) and of the graphics board behind the
// chosen screen mode (once the display is open). Each is probed, then recorded in the
// result through a result sink, then printed through the output pair; the printed report
// and the recorded result agree item for item.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "display/display.h"
#include "format/records.h"
#include "model/result_sink.h"
#include "report/format.h"
#include "report/output.h"

namespace keelson {

// The operating system's name, as printed and as recorded.
inline constexpr const char* kOperatingSystemName = format::kOperatingSystemName;

// A library the program reports, with its version and revision (0.0 when unknown).
struct LibraryDescription {
  std::string name;   // recorded name, e.g. "libpixman-1"
  std::string label;  // printed name, e.g. "Pixman"
  uint32_t version = 0;
  uint32_t revision = 0;
};

struct MachineDescription {
  std::string machineName = "Unknown";
  std::string processorModel = "Unknown";
  std::string processorVersion = "Unknown";
  uint64_t processorClock = 0;  // Hz
  uint64_t busClock = 0;        // Hz
  uint32_t l1Cache = 0;         // bytes
  uint32_t l2Cache = 0;
  uint32_t l3Cache = 0;
  uint64_t totalMemory = 0;  // bytes
  std::string osRelease = "Unknown";
  // The kernel and the C library, then the libraries the program adds (the run adds the
  // drawing and the transfer library), in the order they are printed and recorded.
  std::vector<LibraryDescription> libraries;
};

// Reads the machine from the tree at `root` ("/" for the running system), with the kernel
// and the C library as its libraries. Never throws for missing or malformed system files.
MachineDescription probeMachine(const std::string& root = "/");

// A library of the given names whose version text is `versionText` ("0.42.2" gives 0.42;
// anything without a leading number 0.0).
LibraryDescription describeLibrary(const std::string& name, const std::string& label,
                                   const std::string& versionText);

// Processor and Motherboard objects, the processor and memory fields, the OperatingSystem
// object, then one entry per library in `libraries` (the run's "Libraries" collection).
void recordMachine(const MachineDescription& machine, ResultSink& results,
                   BCObjectCollection& libraries);

// The "System Information:" block, ending in two empty lines.
void printMachine(const MachineDescription& machine, OutputPair& out);

// The run's board: the board the display reports, as it reports it, in the run's mode. Printed
// and recorded, an empty name or driver is "Unknown"; a driver is recorded (as a driver
// library) where it has a name, with its version (0.0 where the board has none).
struct BoardDescription {
  platform::BoardInfo info;
  platform::ScreenMode mode;
};

// The board a display reports, in `mode`. A named driver's version is the one the display
// reports, else the system's answer for the driver's name (0.0 when neither knows it); a
// driver without a name has no version.
BoardDescription describeBoard(const platform::BoardInfo& info, const platform::ScreenMode& mode);

// The board's name as it is printed and recorded: "Unknown" where the display gave none.
std::string boardName(const BoardDescription& board);

// One entry per named driver in `driverLibraries` (the run's "DriverLibraries" collection;
// version "0.0" when the driver's version is unknown), then the GraphicsCard object and the
// video memory and display mode fields.
void recordBoard(const BoardDescription& board, ResultSink& results,
                 BCObjectCollection& driverLibraries);

// Board name, PCI identity, drivers, video memory and display mode, one line each.
void printBoard(const BoardDescription& board, OutputPair& out);

}  // namespace keelson
