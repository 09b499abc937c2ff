#include "sysinfo/sysinfo.h"

#include <ios>
#include <memory>
#include <optional>

#include "client/benchmark_client.h"
#include "display/display.h"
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

// The libraries the run reports, in the order they are printed and recorded.
constexpr ReportedLibrary kReportedLibraries[] = {
    {"linux", "Linux"},
    {"libc", "Libc"},
    {"libpixman-1", "Pixman"},
    {"libcurl", "Libcurl"},
};

std::string versionText(uint32_t version, uint32_t revision) {
  return valueToString(version) + "." + valueToString(revision);
}

// A driver the display names: its version where it is known, 0.0 otherwise.
void probeDriver(const std::string& name, const std::optional<platform::DriverVersion>& known,
                 std::string& driver, uint32_t& version, uint32_t& revision, bool& named) {
  named = !name.empty();
  if (!named) return;  // stays "Unknown"
  driver = name;
  if (known) {
    version = known->version;
    revision = known->revision;
    return;
  }
  platform::libraryVersion(name, version, revision);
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
  for (const ReportedLibrary& library : kReportedLibraries) {
    LibraryDescription entry{library.name, library.label, 0, 0};
    platform::libraryVersion(entry.name, entry.version, entry.revision, root);
    machine.libraries.push_back(std::move(entry));
  }
  return machine;
}

void recordMachine(const MachineDescription& machine, BenchmarkClient& client,
                   BCObjectCollection& libraries) {
  client.addResultSubObject(std::make_shared<BCCPUObj>(machine.processorModel), "Processor");
  client.addResultSubObject(std::make_shared<BCMotherboardObj>(machine.machineName, ""),
                            "Motherboard");
  client.setResultField("ProcessorVersion", machine.processorVersion);
  client.setResultField("ProcessorClockSpeed", valueToString(machine.processorClock));
  client.setResultField("FSBClockSpeed", valueToString(machine.busClock));
  client.setResultField("L1CacheSize", valueToString(machine.l1Cache));
  client.setResultField("L2CacheSize", valueToString(machine.l2Cache));
  client.setResultField("L3CacheSize", valueToString(machine.l3Cache));
  client.setResultField("RAMSize", valueToString(machine.totalMemory));
  client.addResultSubObject(
      std::make_shared<BCOperatingSysVersionObj>(kOperatingSystemName, machine.osRelease),
      "OperatingSystem");
  for (const LibraryDescription& library : machine.libraries) {
    libraries.addObject(std::make_shared<BCLibraryVersionObj>(
        library.name, versionText(library.version, library.revision)));
  }
}

void printMachine(const MachineDescription& machine, OutputPair& out) {
  out << "System Information:";
  out.endLine();
  out << "OS: " << kOperatingSystemName << " " << machine.osRelease;
  out.endLine();
  out << "Motherboard: " << machine.machineName;
  out.endLine();
  out << "CPU: " << machine.processorModel << ", " << machine.processorVersion << " @ ";
  printFrequency(machine.processorClock, out);
  out.endLine();
  out << "L1 Cache Size: " << machine.l1Cache << ", L2 Cache Size: " << machine.l2Cache
      << ", L3 Cache Size: " << machine.l3Cache;
  out.endLine();
  out << "Total RAM: ";
  printSize(machine.totalMemory, out);
  out.endLine();
  out << "External Bus (FSB) Speed: ";
  printFrequency(machine.busClock, out);
  out.endLine();
  for (const LibraryDescription& library : machine.libraries) {
    out << library.label << " version: " << library.version << "." << library.revision;
    out.endLine();
  }
  out.endLine();
  out.endLine();
}

BoardDescription probeBoard(const platform::Display& display, uint32_t modeId) {
  BoardDescription board;
  bool found = false;
  for (const platform::ScreenMode& mode : display.modes()) {
    if (mode.id != modeId) continue;
    board.width = mode.width;
    board.height = mode.height;
    board.depth = mode.depth;
    board.refreshRate = mode.refreshRate;
    found = true;
    break;
  }
  if (!found) throw TextError("Cannot get display info. Exiting.");

  const platform::BoardInfo info = display.board(modeId);
  if (!info.name.empty()) board.boardName = info.name;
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

void recordBoard(const BoardDescription& board, BenchmarkClient& client,
                 BCObjectCollection& driverLibraries) {
  if (board.hasBoardDriver) {
    driverLibraries.addObject(std::make_shared<BCLibraryVersionObj>(
        board.boardDriver, versionText(board.boardDriverVersion, board.boardDriverRevision)));
  }
  if (board.hasChipDriver) {
    driverLibraries.addObject(std::make_shared<BCLibraryVersionObj>(
        board.chipDriver, versionText(board.chipDriverVersion, board.chipDriverRevision)));
  }
  client.addResultSubObject(
      std::make_shared<BCGraphicsCardObj>(board.boardName, "", board.productId, board.vendorId,
                                          board.subProductId, board.subVendorId),
      "GraphicsCard");
  client.setResultField("VRAMSize", valueToString(board.videoMemory));
  client.setResultField("DisplayWidth", valueToString(board.width));
  client.setResultField("DisplayHeight", valueToString(board.height));
  client.setResultField("RefreshRate", valueToString(board.refreshRate));
  client.setResultField("BitsPerPixel", valueToString(board.depth));
}

void printBoard(const BoardDescription& board, OutputPair& out) {
  out << "Board name: " << board.boardName;
  out.endLine();
  out << "Product ID: 0x" << std::hex << board.productId << " Vendor ID: 0x" << board.vendorId
      << " SubProduct ID: 0x" << board.subProductId << " SubVendor ID: 0x" << board.subVendorId
      << std::dec;
  out.endLine();
  out << "Board driver: " << board.boardDriver << " (" << board.boardDriverVersion << ", "
      << board.boardDriverRevision << ")";
  out.endLine();
  out << "Chip driver: " << board.chipDriver << " (" << board.chipDriverVersion << ", "
      << board.chipDriverRevision << ")";
  out.endLine();
  out << "VRAM: ";
  if (board.videoMemory == 0) {
    out << "Unknown";
  } else {
    printSize(board.videoMemory, out);
  }
  out.endLine();
  out << "Display mode: " << board.width << "x" << board.height << "@" << board.refreshRate << " ("
      << board.depth << " bpp)";
  out.endLine();
}

}  // namespace keelson
