/*
 * Fills plain description structs from the platform queries and turns each into two outputs:
 * objects and fields for a ResultSink, and labelled lines for an OutputPair. The record and print
 * functions query nothing themselves, so the two outputs match only if the caller passes both the
 * same description. Libraries that the caller adds to a machine must therefore be in its list
 * before either function runs. An empty board or driver name stays empty in the struct and gets
 * its fallback on output, through shown.
 */
#include "sysinfo/sysinfo.h"

#include <ios>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "display/display.h"
#include "format/records.h"
#include "format/report.h"
#include "model/bc_object.h"
#include "model/bc_objects.h"
#include "system/sysquery.h"

namespace keelson {
namespace {

// The name is the key for the version lookup and the recorded name; the label is only printed.
struct ReportedLibrary {
  const char* name;
  const char* label;
};

// The parts of the system the machine description reports, in the order they are printed
// and recorded.
constexpr ReportedLibrary kSystemLibraries[] = {
    {"linux", "Linux"},
    {"libc", "Libc"},
};

// The recorded form of a version. printMachine writes the same dotted form from the numbers
// itself, so a change here needs one there.
std::string versionText(uint32_t version, uint32_t revision) {
  return valueToString(version) + "." + valueToString(revision);
}

// The version of a driver the display names: the display's, else the system's answer for its
// name (0.0 when neither knows it); none for a driver without a name.
void probeDriver(const std::string& name, std::optional<platform::DriverVersion>& version) {
  // A version the display gave without a name is dropped too, so versionOf yields 0.0 and
  // printBoard shows (0, 0) for that driver.
  if (name.empty()) {
    version.reset();
  } else if (!version) {
    // Starts at 0.0 and is stored whatever the lookup finds, so a named driver has a version from
    // here on. The display's own version is never overwritten, because this branch runs only when
    // there is none.
    platform::DriverVersion known;
    platform::libraryVersion(name, known.version, known.revision);
    version = known;
  }
}

// A name as the report shows it.
std::string shown(const std::string& name) {
  return name.empty() ? std::string(format::kUnknown) : name;
}

// A driver's version as the report shows it: 0.0 where none is known.
platform::DriverVersion versionOf(const std::optional<platform::DriverVersion>& version) {
  return version.value_or(platform::DriverVersion{});
}

}  // namespace

// Every query gets the same root, so the whole description comes from one tree and a directory
// laid out like the system can take its place.
MachineDescription probeMachine(const std::string& root) {
  MachineDescription machine;
  machine.machineName = platform::machineName(root);
  const platform::ProcessorInfo cpu = platform::processorInfo(root);
  machine.processorModel = cpu.model;
  machine.processorVersion = cpu.version;
  machine.processorClock = cpu.clock;
  machine.busClock = cpu.busClock;
  machine.l1Cache = cpu.l1DataCache;
  machine.l2Cache = cpu.l2Cache;
  machine.l3Cache = cpu.l3Cache;
  machine.totalMemory = platform::totalMemory(root);
  machine.osRelease = platform::osReleaseName(root);
  for (const ReportedLibrary& library : kSystemLibraries) {
    // The query below writes straight into this entry, so 0.0 remains wherever it sets nothing,
    // and the library is listed all the same.
    LibraryDescription entry{library.name, library.label, 0, 0};
    platform::libraryVersion(entry.name, entry.version, entry.revision, root);
    machine.libraries.push_back(std::move(entry));
  }
  return machine;
}

LibraryDescription describeLibrary(const std::string& name, const std::string& label,
                                   const std::string& reported) {
  LibraryDescription library{name, label, 0, 0};
  // Parsed into locals first, so a failed parse leaves the library at 0.0 even if it had already
  // set one of the numbers.
  uint32_t major = 0;
  uint32_t minor = 0;
  if (platform::parseMajorMinor(reported, major, minor)) {
    library.version = major;
    library.revision = minor;
  }
  return library;
}

void recordMachine(const MachineDescription& machine, ResultSink& results,
                   BCObjectCollection& libraries) {
  results.addResultSubObject(std::make_shared<BCCPUObj>(machine.processorModel),
                             format::kProcessorMember);
  results.addResultSubObject(std::make_shared<BCMotherboardObj>(machine.machineName, ""),
                             format::kMotherboardMember);
  results.setResultField(format::kProcessorVersionField, machine.processorVersion);
  // Numbers are recorded as text, and a zero is passed on as a number. The word for an unknown
  // cache size or bus clock appears only in printMachine.
  results.setResultField(format::kProcessorClockSpeedField, valueToString(machine.processorClock));
  results.setResultField(format::kFsbClockSpeedField, valueToString(machine.busClock));
  results.setResultField(format::kL1CacheSizeField, valueToString(machine.l1Cache));
  results.setResultField(format::kL2CacheSizeField, valueToString(machine.l2Cache));
  results.setResultField(format::kL3CacheSizeField, valueToString(machine.l3Cache));
  results.setResultField(format::kRamSizeField, valueToString(machine.totalMemory));
  results.addResultSubObject(
      std::make_shared<BCOperatingSysVersionObj>(kOperatingSystemName, machine.osRelease),
      format::kOperatingSystemMember);
  // Libraries go to the caller's collection instead of the result sink, in list order and under
  // the recorded name, not the label.
  for (const LibraryDescription& library : machine.libraries) {
    libraries.addObject(std::make_shared<BCLibraryVersionObj>(
        library.name, versionText(library.version, library.revision)));
  }
}

namespace {

// A size the system did not tell is 0: "Unknown".
void printSizeOrUnknown(uint64_t bytes, OutputPair& out) {
  if (bytes == 0) {
    out << format::kUnknown;
  } else {
    printSize(bytes, out);
  }
}

}  // namespace

void printMachine(const MachineDescription& machine, OutputPair& out) {
  out << format::kSystemInformation;
  out.endLine();
  out << format::kOsLabel << kOperatingSystemName << " " << machine.osRelease;
  out.endLine();
  out << format::kMotherboardLabel << machine.machineName;
  out.endLine();
  out << format::kCpuLabel << machine.processorModel << ", " << machine.processorVersion << " @ ";
  printFrequency(machine.processorClock, out);
  out.endLine();
  out << format::kL1CacheLabel;
  printSizeOrUnknown(machine.l1Cache, out);
  // The three cache sizes share one line and nothing is written between them, so any separator has
  // to come from the labels.
  out << format::kL2CacheLabel;
  printSizeOrUnknown(machine.l2Cache, out);
  out << format::kL3CacheLabel;
  printSizeOrUnknown(machine.l3Cache, out);
  out.endLine();
  out << format::kTotalRamLabel;
  printSize(machine.totalMemory, out);
  out.endLine();
  out << format::kBusSpeedLabel;
  if (machine.busClock == 0) {
    out << format::kUnknown;  // no bus clock this system tells
  } else {
    printFrequency(machine.busClock, out);
  }
  out.endLine();
  for (const LibraryDescription& library : machine.libraries) {
    out << library.label << format::kLibraryVersionLabel << library.version << "."
        << library.revision;
    out.endLine();
  }
  // The line before has already been ended, so each of these two calls produces an empty line.
  out.endLine();
  out.endLine();
}

// Works on copies, so the caller's board info keeps what the display reported. Both driver
// versions are settled here, which lets recordBoard and printBoard use them without asking the
// system again.
BoardDescription describeBoard(const platform::BoardInfo& info, const platform::ScreenMode& mode) {
  BoardDescription board{info, mode};
  probeDriver(board.info.boardDriver, board.info.boardDriverVersion);
  probeDriver(board.info.chipDriver, board.info.chipDriverVersion);
  return board;
}

std::string boardName(const BoardDescription& board) {
  return shown(board.info.name);
}

void recordBoard(const BoardDescription& board, ResultSink& results,
                 BCObjectCollection& driverLibraries) {
  const platform::BoardInfo& info = board.info;
  // Each pair holds a pointer to the driver's name, which avoids copying the string and stays
  // valid because the board outlives the loop. The version is a copy with 0.0 already filled in.
  // The board driver comes before the chip driver.
  for (const auto& [driver, version] :
       {std::pair(&info.boardDriver, versionOf(info.boardDriverVersion)),
        std::pair(&info.chipDriver, versionOf(info.chipDriverVersion))}) {
    // A driver without a name gets no entry, though printBoard still prints its line. The two
    // names are not compared, so a driver named in both roles is handed over twice.
    if (driver->empty()) continue;
    driverLibraries.addObject(std::make_shared<BCLibraryVersionObj>(
        *driver, versionText(version.version, version.revision)));
  }
  results.addResultSubObject(
      std::make_shared<BCGraphicsCardObj>(boardName(board), info.manufacturer, info.productId,
                                          info.vendorId, info.subProductId, info.subVendorId),
      format::kGraphicsCardMember);
  results.setResultField(format::kVramSizeField, valueToString(info.videoMemory));
  results.setResultField(format::kDisplayWidthField, valueToString(board.mode.width));
  results.setResultField(format::kDisplayHeightField, valueToString(board.mode.height));
  results.setResultField(format::kRefreshRateField, valueToString(board.mode.refreshRate));
  // The braces widen the depth to uint32_t and would not compile if that could lose bits.
  results.setResultField(format::kBitsPerPixelField, valueToString(uint32_t{board.mode.depth}));
}

void printBoard(const BoardDescription& board, OutputPair& out) {
  const platform::BoardInfo& info = board.info;
  out << format::kBoardNameLabel << boardName(board);
  out.endLine();
  // The hex setting lasts until it is changed, so it covers all four ids, and without the std::dec
  // at the end the versions and sizes below would come out in hex too. It adds no prefix, hence
  // the written "0x": an id of 4660 prints as 0x1234.
  out << format::kProductIdLabel << "0x" << std::hex << info.productId << format::kVendorIdLabel
      << "0x" << info.vendorId << format::kSubProductIdLabel << "0x" << info.subProductId
      << format::kSubVendorIdLabel << "0x" << info.subVendorId << std::dec;
  out.endLine();
  const platform::DriverVersion boardDriver = versionOf(info.boardDriverVersion);
  // Printed as a pair, (1, 20), where recordBoard stores the dotted form 1.20.
  out << format::kBoardDriverLabel << shown(info.boardDriver) << " (" << boardDriver.version << ", "
      << boardDriver.revision << ")";
  out.endLine();
  const platform::DriverVersion chipDriver = versionOf(info.chipDriverVersion);
  out << format::kChipDriverLabel << shown(info.chipDriver) << " (" << chipDriver.version << ", "
      << chipDriver.revision << ")";
  out.endLine();
  out << format::kVramLabel;
  // Zero means the size is not known; recordBoard passes the zero on as a number.
  if (info.videoMemory == 0) {
    out << format::kUnknown;
  } else {
    printSize(info.videoMemory, out);
  }
  out.endLine();
  // The refresh rate where the display knows it.
  const platform::ScreenMode& mode = board.mode;
  // A 1920 by 1080 mode at 60 with depth 24 reads "1920x1080@60 (24 bpp)" after the label; a rate
  // of 0 drops the "@60".
  out << format::kDisplayModeLabel << mode.width << "x" << mode.height;
  if (mode.refreshRate != 0) out << "@" << mode.refreshRate;
  out << " (" << mode.depth << " bpp)";
  out.endLine();
}

}  // namespace keelson
