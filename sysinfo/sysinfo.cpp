#include "sysinfo/sysinfo.h"

#include <ios>
#include <memory>
#include <optional>

#include "display/display.h"
#include "format/records.h"
#include "format/report.h"
#include "model/bc_object.h"
#include "model/bc_objects.h"
#include "model/text_error.h"
#include "system/sysquery.h"

namespace keelson {
namespace {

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

std::string versionText(uint32_t version, uint32_t revision) {
  return valueToString(version) + "." + valueToString(revision);
}

// A driver the display names: its version where it is known, 0.0 otherwise.
void probeDriver(const std::string& name, const std::optional<platform::DriverVersion>& given,
                 std::string& driver, uint32_t& version, uint32_t& revision, bool& named) {
  named = !name.empty();
  if (!named) return;  // stays "Unknown"
  driver = name;
  if (given) {
    version = given->version;
    revision = given->revision;
  } else {
    platform::libraryVersion(name, version, revision);
  }
}

}  // namespace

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
    LibraryDescription entry{library.name, library.label, 0, 0};
    platform::libraryVersion(entry.name, entry.version, entry.revision, root);
    machine.libraries.push_back(std::move(entry));
  }
  return machine;
}

LibraryDescription describeLibrary(const std::string& name, const std::string& label,
                                   const std::string& reported) {
  LibraryDescription library{name, label, 0, 0};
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
  results.setResultField(format::kProcessorClockSpeedField, valueToString(machine.processorClock));
  results.setResultField(format::kFsbClockSpeedField, valueToString(machine.busClock));
  results.setResultField(format::kL1CacheSizeField, valueToString(machine.l1Cache));
  results.setResultField(format::kL2CacheSizeField, valueToString(machine.l2Cache));
  results.setResultField(format::kL3CacheSizeField, valueToString(machine.l3Cache));
  results.setResultField(format::kRamSizeField, valueToString(machine.totalMemory));
  results.addResultSubObject(
      std::make_shared<BCOperatingSysVersionObj>(kOperatingSystemName, machine.osRelease),
      format::kOperatingSystemMember);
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
  out.endLine();
  out.endLine();
}

BoardDescription probeBoard(const platform::Display& display, uint32_t modeId) {
  for (const platform::ScreenMode& mode : display.modes()) {
    if (mode.id == modeId) return describeBoard(display.board(modeId), mode);
  }
  throw TextError("Cannot get display info. Exiting.");
}

BoardDescription describeBoard(const platform::BoardInfo& info, const platform::ScreenMode& mode) {
  BoardDescription board;
  board.width = mode.width;
  board.height = mode.height;
  board.depth = mode.depth;
  board.refreshRate = mode.refreshRate;
  if (!info.name.empty()) board.boardName = info.name;
  board.manufacturer = info.manufacturer;
  board.productId = info.productId;
  board.vendorId = info.vendorId;
  board.subProductId = info.subProductId;
  board.subVendorId = info.subVendorId;
  board.videoMemory = info.videoMemory;
  probeDriver(info.boardDriver, info.boardDriverVersion, board.boardDriver,
              board.boardDriverVersion, board.boardDriverRevision, board.hasBoardDriver);
  probeDriver(info.chipDriver, info.chipDriverVersion, board.chipDriver, board.chipDriverVersion,
              board.chipDriverRevision, board.hasChipDriver);
  return board;
}

void recordBoard(const BoardDescription& board, ResultSink& results,
                 BCObjectCollection& driverLibraries) {
  if (board.hasBoardDriver) {
    driverLibraries.addObject(std::make_shared<BCLibraryVersionObj>(
        board.boardDriver, versionText(board.boardDriverVersion, board.boardDriverRevision)));
  }
  if (board.hasChipDriver) {
    driverLibraries.addObject(std::make_shared<BCLibraryVersionObj>(
        board.chipDriver, versionText(board.chipDriverVersion, board.chipDriverRevision)));
  }
  results.addResultSubObject(
      std::make_shared<BCGraphicsCardObj>(board.boardName, board.manufacturer, board.productId,
                                          board.vendorId, board.subProductId, board.subVendorId),
      format::kGraphicsCardMember);
  results.setResultField(format::kVramSizeField, valueToString(board.videoMemory));
  results.setResultField(format::kDisplayWidthField, valueToString(board.width));
  results.setResultField(format::kDisplayHeightField, valueToString(board.height));
  results.setResultField(format::kRefreshRateField, valueToString(board.refreshRate));
  results.setResultField(format::kBitsPerPixelField, valueToString(board.depth));
}

void printBoard(const BoardDescription& board, OutputPair& out) {
  out << format::kBoardNameLabel << board.boardName;
  out.endLine();
  out << format::kProductIdLabel << "0x" << std::hex << board.productId << format::kVendorIdLabel
      << "0x" << board.vendorId << format::kSubProductIdLabel << "0x" << board.subProductId
      << format::kSubVendorIdLabel << "0x" << board.subVendorId << std::dec;
  out.endLine();
  out << format::kBoardDriverLabel << board.boardDriver << " (" << board.boardDriverVersion << ", "
      << board.boardDriverRevision << ")";
  out.endLine();
  out << format::kChipDriverLabel << board.chipDriver << " (" << board.chipDriverVersion << ", "
      << board.chipDriverRevision << ")";
  out.endLine();
  out << format::kVramLabel;
  if (board.videoMemory == 0) {
    out << format::kUnknown;
  } else {
    printSize(board.videoMemory, out);
  }
  out.endLine();
  // The refresh rate where the display knows it.
  out << format::kDisplayModeLabel << board.width << "x" << board.height;
  if (board.refreshRate != 0) out << "@" << board.refreshRate;
  out << " (" << board.depth << " bpp)";
  out.endLine();
}

}  // namespace keelson
