/*
 * Checks what a machine and a board description leave behind in a benchmark result, and what the
 * board report prints. The tests build a result with two empty library collections attached,
 * record a description into it, and read back field names, values, nested objects and library
 * entries by index or by name. Order matters throughout: recording the machine first and the board
 * second fixes the order of fields and objects in the result. Machine data comes from fixture
 * trees, while board data comes from the memory display, from a display that overrides driver
 * names, or from values set by hand.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "display/display.h"
#include "display/memory/memory_display.h"
#include "display/registry.h"
#include "model/bc_object.h"
#include "model/result_sink.h"
#include "sysinfo/sysinfo.h"
#include "system/sysquery.h"
#include "tests/support/forwarding_display.h"

namespace keelson {
namespace {

const std::string kData = KEELSON_TEST_DATA_DIR;
// Both collections are created with this same element type; what tells them apart is their name
// and their position in the result.
constexpr const char* kLibraryType = "BenchmarkLibraryVersion";

// A result as the run builds it, with the two library collections attached first.
struct RunContext {
  ResultObjectSink client;
  // Held here as well as in the result, so a test can pass a collection to the recording functions
  // and later check by pointer that the result still has the same one.
  std::shared_ptr<BCObjectCollection> libraries =
      std::make_shared<BCObjectCollection>("Libraries", kLibraryType);
  std::shared_ptr<BCObjectCollection> driverLibraries =
      std::make_shared<BCObjectCollection>("DriverLibraries", kLibraryType);

  // The order of these two calls decides the indices: libraries becomes collection 0 and
  // driverLibraries collection 1.
  RunContext() {
    client.result().addSubObjectCollection(libraries);
    client.result().addSubObjectCollection(driverLibraries);
  }
  const BCObject* result() const { return &client.result(); }
};

// The board the run describes for that mode of the display, as it does: the mode looked up by
// its id, the board the display reports for it.
BoardDescription boardOf(const platform::Display& display, uint32_t modeId) {
  return describeBoard(display.board(modeId),
                       platform::findModeById(display.modes(), modeId).value());
}

// "21.1", or "none".
std::string versionText(const std::optional<platform::DriverVersion>& version) {
  return version ? std::to_string(version->version) + "." + std::to_string(version->revision)
                 : "none";
}

// Names come back in index order, so comparing the list checks the order of recording as well as
// the set of fields.
std::vector<std::string> fieldNames(const BCObject& object) {
  std::vector<std::string> names;
  for (int i = 0; i < object.getNumFields(); ++i) names.push_back(object.getField(i)->getName());
  return names;
}

// Returns the first field of that name. A missing field marks the test as failed but does not stop
// it; the empty string lets the remaining checks run.
std::string fieldValue(const BCObject& object, const std::string& name) {
  for (int i = 0; i < object.getNumFields(); ++i) {
    if (object.getField(i)->getName() == name) return object.getField(i)->getValue();
  }
  ADD_FAILURE() << "no field " << name << " in " << object.getTypeName();
  return std::string();
}

// Gives null when no sub-object has the name, so callers test the result before using it.
std::shared_ptr<BCObject> subObject(const BCObject& object, const std::string& name) {
  for (int i = 0; i < object.getNumSubObjects(); ++i) {
    if (object.getSubObject(i)->getName() == name) return object.getSubObject(i)->getObject();
  }
  return nullptr;
}

// Name of a library-version entry (held by its Library object) and its version text.
std::pair<std::string, std::string> libraryEntry(const BCObject& entry) {
  const auto library = subObject(entry, "Library");
  // An entry without a Library object yields an empty name, which then fails the comparison in the
  // test instead of dereferencing null.
  return {library ? fieldValue(*library, "Name") : std::string(),
          fieldValue(entry, "LibraryVersion")};
}

TEST(RecordMachine, FieldsObjectsAndLibrariesInOrder) {
  RunContext run;
  const MachineDescription machine = probeMachine(kData + "/x86_desktop");
  recordMachine(machine, run.client, *run.libraries);
  const BCObject& result = *run.result();

  // Only plain values appear as fields; the processor model, board name and system release go into
  // the sub-objects checked further down.
  EXPECT_EQ(fieldNames(result),
            (std::vector<std::string>{"ProcessorVersion", "ProcessorClockSpeed", "FSBClockSpeed",
                                      "L1CacheSize", "L2CacheSize", "L3CacheSize", "RAMSize"}));
  EXPECT_EQ(fieldValue(result, "ProcessorVersion"), "GenuineIntel family 6 model 158 stepping 10");
  EXPECT_EQ(fieldValue(result, "ProcessorClockSpeed"), "4700000000");
  EXPECT_EQ(fieldValue(result, "FSBClockSpeed"), "0");
  EXPECT_EQ(fieldValue(result, "L1CacheSize"), "32768");
  EXPECT_EQ(fieldValue(result, "L2CacheSize"), "262144");
  EXPECT_EQ(fieldValue(result, "L3CacheSize"), "12582912");
  // Values are stored as plain decimal text in base units: 16384000 KiB times 1024 gives this
  // number of bytes, with no rounding to GiB as in the report.
  EXPECT_EQ(fieldValue(result, "RAMSize"), "16777216000");
  // All the machine's fields are keys, unlike the name of a graphics card that has a product ID.
  for (int i = 0; i < result.getNumFields(); ++i) EXPECT_TRUE(result.getField(i)->isKey());

  // The objects are fetched by index below, so the count must hold first.
  ASSERT_EQ(result.getNumSubObjects(), 3);
  EXPECT_EQ(result.getSubObject(0)->getName(), "Processor");
  EXPECT_EQ(result.getSubObject(1)->getName(), "Motherboard");
  EXPECT_EQ(result.getSubObject(2)->getName(), "OperatingSystem");

  const auto cpu = result.getSubObject(0)->getObject();
  EXPECT_EQ(cpu->getTypeName(), "BenchmarkCPU");
  EXPECT_EQ(fieldValue(*cpu, "Name"), "Intel(R) Core(TM) i7-8700K CPU @ 3.70GHz");
  const auto board = result.getSubObject(1)->getObject();
  EXPECT_EQ(board->getTypeName(), "BenchmarkMotherboard");
  EXPECT_EQ(fieldNames(*board), std::vector<std::string>{"Name"});  // no manufacturer
  EXPECT_EQ(fieldValue(*board, "Name"), "PRIME Z370-A");
  const auto os = result.getSubObject(2)->getObject();
  EXPECT_EQ(os->getTypeName(), "BenchmarkOperatingSystemVersion");
  EXPECT_EQ(fieldValue(*os, "OSVersion"), "Debian GNU/Linux 12 (bookworm)");
  // The release text sits on the version object, while the system's plain name is one level
  // deeper, in an object of its own.
  const auto osName = subObject(*os, "OperatingSystem");
  ASSERT_TRUE(osName);
  EXPECT_EQ(fieldValue(*osName, "Name"), "Linux");

  // The collections stay where the run put them; the libraries fill the first one.
  ASSERT_EQ(result.getNumCollections(), 2);
  // Compares pointers, not contents: recording must fill the collection that was attached, not put
  // another in its place.
  EXPECT_EQ(result.getCollection(0), run.libraries);
  EXPECT_EQ(result.getCollection(1), run.driverLibraries);
  EXPECT_EQ(run.driverLibraries->getNumObjects(), 0);
  ASSERT_EQ(run.libraries->getNumObjects(), 2);
  std::vector<std::pair<std::string, std::string>> entries;
  for (int i = 0; i < run.libraries->getNumObjects(); ++i) {
    entries.push_back(libraryEntry(*run.libraries->getObject(i)));
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    // Entry i must match library i, so recording has to keep the order of the description.
    const LibraryDescription& library = machine.libraries[i];
    EXPECT_EQ(entries[i].first, library.name);
    EXPECT_EQ(entries[i].second,
              std::to_string(library.version) + "." + std::to_string(library.revision));
  }
  // The kernel version comes from the fixture and can be written out here. The C library version
  // depends on the host, so it is only compared with the probed value above.
  EXPECT_EQ(entries[0], (std::pair<std::string, std::string>{"linux", "6.1"}));
}

// Nothing is left out when the tree gives no data: texts are recorded as "Unknown" and numbers as
// 0, so the result has the same shape for every machine.
TEST(RecordMachine, UnknownItemsAreRecordedAsTheirDefaults) {
  RunContext run;
  recordMachine(probeMachine(kData + "/missing"), run.client, *run.libraries);
  const BCObject& result = *run.result();
  EXPECT_EQ(fieldValue(result, "ProcessorVersion"), "Unknown");
  EXPECT_EQ(fieldValue(result, "ProcessorClockSpeed"), "0");
  EXPECT_EQ(fieldValue(result, "RAMSize"), "0");
  EXPECT_EQ(fieldValue(*result.getSubObject(0)->getObject(), "Name"), "Unknown");
  EXPECT_EQ(fieldValue(*result.getSubObject(1)->getObject(), "Name"), "Unknown");
  EXPECT_EQ(fieldValue(*result.getSubObject(2)->getObject(), "OSVersion"), "Unknown");
  ASSERT_EQ(run.libraries->getNumObjects(), 2);
  // Even with no version found, the kernel keeps its entry, with version 0.0.
  EXPECT_EQ(libraryEntry(*run.libraries->getObject(0)),
            (std::pair<std::string, std::string>{"linux", "0.0"}));
}

TEST(Board, MemoryDisplayIsThePixmanRenderer) {
  const std::unique_ptr<platform::Display> display = platform::makeMemoryDisplay();
  ASSERT_TRUE(display);
  const uint32_t modeId = display->defaultModeId();
  // The expected mode is searched by hand, so that this check does not lean on findModeById, which
  // boardOf uses.
  platform::ScreenMode mode;
  for (const auto& m : display->modes()) {
    if (m.id == modeId) mode = m;
  }
  const BoardDescription board = boardOf(*display, modeId);
  const platform::BoardInfo& info = board.info;
  EXPECT_EQ(board.mode.width, mode.width);
  EXPECT_EQ(board.mode.height, mode.height);
  EXPECT_EQ(board.mode.depth, mode.depth);
  // A memory display has no refresh rate, and 0 stands for that.
  EXPECT_EQ(board.mode.refreshRate, 0u);
  EXPECT_NE(info.name.find("pixman"), std::string::npos) << info.name;
  EXPECT_EQ(info.productId, 0u);
  EXPECT_EQ(info.vendorId, 0u);
  EXPECT_EQ(info.videoMemory, 0u);
  EXPECT_FALSE(info.boardDriver.empty());
  EXPECT_TRUE(info.chipDriver.empty());
  // A driver without a name gets no version at all, not 0.0.
  EXPECT_FALSE(info.chipDriverVersion);
  uint32_t version = 0;
  uint32_t revision = 0;
  // The expected driver version is taken from the drawing library itself, so the test does not
  // depend on which pixman is installed.
  ASSERT_TRUE(platform::parseMajorMinor(platform::drawingLibraryVersion(), version, revision));
  ASSERT_TRUE(info.boardDriverVersion);
  EXPECT_EQ(info.boardDriverVersion->version, version);
  EXPECT_EQ(info.boardDriverVersion->revision, revision);

  RunContext run;
  recordBoard(board, run.client, *run.driverLibraries);
  const BCObject& result = *run.result();
  EXPECT_EQ(fieldNames(result),
            (std::vector<std::string>{"VRAMSize", "DisplayWidth", "DisplayHeight", "RefreshRate",
                                      "BitsPerPixel"}));
  // The record keeps the number 0, while the report further down says "Unknown" for the same
  // memory size.
  EXPECT_EQ(fieldValue(result, "VRAMSize"), "0");
  EXPECT_EQ(fieldValue(result, "DisplayWidth"), std::to_string(mode.width));
  EXPECT_EQ(fieldValue(result, "DisplayHeight"), std::to_string(mode.height));
  EXPECT_EQ(fieldValue(result, "RefreshRate"), "0");
  EXPECT_EQ(fieldValue(result, "BitsPerPixel"), std::to_string(mode.depth));
  // No machine was recorded in this result, so the graphics card is its first and only sub-object.
  ASSERT_EQ(result.getNumSubObjects(), 1);
  EXPECT_EQ(result.getSubObject(0)->getName(), "GraphicsCard");
  const auto card = result.getSubObject(0)->getObject();
  EXPECT_EQ(card->getTypeName(), "BenchmarkGraphicsCard");
  EXPECT_EQ(fieldValue(*card, "Name"), info.name);
  EXPECT_EQ(fieldValue(*card, "ProductID"), "0x0");
  EXPECT_EQ(fieldValue(*card, "SubVendorID"), "0x0");

  EXPECT_EQ(run.libraries->getNumObjects(), 0);
  // Board drivers go to the collection passed to recordBoard, leaving the other one empty. There
  // is one entry and not two because the chip driver has no name.
  ASSERT_EQ(run.driverLibraries->getNumObjects(), 1);
  EXPECT_EQ(libraryEntry(*run.driverLibraries->getObject(0)),
            (std::pair<std::string, std::string>{
                info.boardDriver, std::to_string(version) + "." + std::to_string(revision)}));

  std::ostringstream console, transcript;
  OutputPair out(console, transcript);
  printBoard(board, out);
  // With a refresh rate of 0 the mode is printed without the "@" part; a rate of 60 would give
  // "1920x1080@60".
  EXPECT_EQ(console.str(), "Board name: " + info.name +
                               "\nProduct ID: 0x0 Vendor ID: 0x0 SubProduct ID: 0x0 SubVendor "
                               "ID: 0x0\nBoard driver: " +
                               info.boardDriver + " (" + std::to_string(version) + ", " +
                               std::to_string(revision) +
                               ")\nChip driver: Unknown (0, 0)\nVRAM: Unknown\nDisplay mode: " +
                               std::to_string(mode.width) + "x" + std::to_string(mode.height) +
                               " (" + std::to_string(mode.depth) + " bpp)\n");
  EXPECT_EQ(transcript.str(), console.str());
}

TEST(Board, EveryModeOfTheMemoryDisplayIsDescribed) {
  const std::unique_ptr<platform::Display> display = platform::makeMemoryDisplay();
  ASSERT_TRUE(display);
  // Goes through the id of each mode, so a description that fell back to the default mode would
  // fail for the others.
  for (const auto& mode : display->modes()) {
    const BoardDescription board = boardOf(*display, mode.id);
    EXPECT_EQ(board.mode.width, mode.width);
    EXPECT_EQ(board.mode.height, mode.height);
    EXPECT_EQ(board.mode.depth, mode.depth);
  }
}

TEST(Board, ModesAreFoundByTheirIdOnly) {
  const std::unique_ptr<platform::Display> display = platform::makeMemoryDisplay();
  ASSERT_TRUE(display);
  const std::vector<platform::ScreenMode> modes = display->modes();
  uint32_t unused = 0xdeadbeef;
  for (const auto& mode : modes) {
    if (mode.id == unused) ++unused;
  }
  EXPECT_FALSE(platform::findModeById(modes, unused));
  // Even the display's own default id finds nothing in an empty list; the function knows only the
  // modes it is given.
  EXPECT_FALSE(platform::findModeById({}, display->defaultModeId()));
  for (const auto& mode : modes) {
    const std::optional<platform::ScreenMode> found = platform::findModeById(modes, mode.id);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->width, mode.width);
    EXPECT_EQ(found->height, mode.height);
    EXPECT_EQ(found->depth, mode.depth);
  }
}

// A display that names drivers the way a backend may: with a version of its own, or by a
// name the system knows.
class DriverNamingDisplay : public testing::ForwardingDisplay {
 public:
  platform::BoardInfo board(uint32_t modeId) const override {
    // Starts from the board of the wrapped display and replaces just the four driver members, so
    // name, IDs and memory stay as they were.
    platform::BoardInfo info = ForwardingDisplay::board(modeId);
    info.boardDriver = boardDriver;
    info.boardDriverVersion = boardDriverVersion;
    info.chipDriver = chipDriver;
    info.chipDriverVersion = chipDriverVersion;
    return info;
  }
  // Read afresh on each call to board(), which lets a test change them between cases and keep
  // using one display.
  std::string boardDriver, chipDriver;
  std::optional<platform::DriverVersion> boardDriverVersion, chipDriverVersion;
};

// describeBoard keeps a version the display gives and looks up the driver's name only when there
// is none. Board and chip driver follow the same rule, so each case sets both alike.
TEST(Board, DriverVersionsFromTheDisplayElseFromTheSystem) {
  DriverNamingDisplay display;
  uint32_t kernelVersion = 0;
  uint32_t kernelRevision = 0;
  // The running kernel's version is needed as the expected value for the case where only the name
  // "linux" is given.
  ASSERT_EQ(platform::libraryVersion("linux", kernelVersion, kernelRevision), 1);
  struct Case {
    const char* driver;
    // Empty means the display gives no version. That differs from a given 0.0, which must be kept
    // and not looked up.
    std::optional<platform::DriverVersion> given;
    uint32_t version, revision;
  } cases[] = {
      {"Xorg", platform::DriverVersion{21, 1}, 21, 1},         // the display's own figure
      {"linux", std::nullopt, kernelVersion, kernelRevision},  // a name the system knows
      {"linux", platform::DriverVersion{4, 19}, 4, 19},        // the display's figure wins
      {"amdgpu", std::nullopt, 0, 0},                          // nobody knows it
      {"amdgpu", platform::DriverVersion{0, 0}, 0, 0},         // a figure of 0.0 is kept
  };
  for (const Case& c : cases) {
    display.boardDriver = c.driver;
    display.boardDriverVersion = c.given;
    display.chipDriver = c.driver;
    display.chipDriverVersion = c.given;
    const platform::BoardInfo info = boardOf(display, display.defaultModeId()).info;
    SCOPED_TRACE(std::string(c.driver) + " " + versionText(c.given));
    // A named driver ends up with a version in every case: "amdgpu" without one becomes "0.0",
    // where versionText would say "none" if it were still empty.
    const std::string expected = std::to_string(c.version) + "." + std::to_string(c.revision);
    EXPECT_EQ(info.boardDriver, c.driver);
    EXPECT_EQ(versionText(info.boardDriverVersion), expected);
    EXPECT_EQ(info.chipDriver, c.driver);
    EXPECT_EQ(versionText(info.chipDriverVersion), expected);
  }
  // A driver without a name is no driver, whatever its version: not recorded, and shown as
  // unknown.
  display.boardDriver.clear();
  display.boardDriverVersion = platform::DriverVersion{1, 2};
  // The chip version still holds 0.0 from the last case and wins over the lookup, so only the name
  // of the recorded entry is checked below.
  display.chipDriver = "linux";
  const BoardDescription board = boardOf(display, display.defaultModeId());
  // The version 1.2 set above is dropped along with the missing name.
  EXPECT_FALSE(board.info.boardDriverVersion);
  RunContext run;
  recordBoard(board, run.client, *run.driverLibraries);
  ASSERT_EQ(run.driverLibraries->getNumObjects(), 1);
  EXPECT_EQ(libraryEntry(*run.driverLibraries->getObject(0)).first, "linux");
  std::ostringstream console, transcript;
  OutputPair out(console, transcript);
  printBoard(board, out);
  EXPECT_NE(console.str().find("\nBoard driver: Unknown (0, 0)\n"), std::string::npos)
      << console.str();
}

// The board is filled in by hand and does not pass through describeBoard, so printing and
// recording must cope by themselves with a named driver whose version is empty.
TEST(Board, PciIdentityDriversAndMemory) {
  BoardDescription board;
  board.info.name = "Radeon HD 7970";
  board.info.productId = 0x6798;
  board.info.vendorId = 0x1002;
  board.info.subProductId = 0xe208;
  board.info.subVendorId = 0x174b;
  board.info.boardDriver = "amdgpu";  // a driver whose version is not known: 0.0
  board.info.chipDriver = "libpixman-1";
  board.info.chipDriverVersion = platform::DriverVersion{0, 42};
  // The value is widened before the shift, since 3 times 2^30 is 3221225472 and does not fit in a
  // signed 32-bit int.
  board.info.videoMemory = uint64_t{3} << 30;
  board.mode.width = 1920;
  board.mode.height = 1080;
  board.mode.depth = 32;
  board.mode.refreshRate = 60;

  std::ostringstream console, transcript;
  OutputPair out(console, transcript);
  printBoard(board, out);
  // If the identity line left the streams in hexadecimal, this would print "ff".
  out << 255u;  // back to decimal after the identity line
  EXPECT_EQ(console.str(),
            "Board name: Radeon HD 7970\n"
            "Product ID: 0x6798 Vendor ID: 0x1002 SubProduct ID: 0xe208 SubVendor ID: 0x174b\n"
            "Board driver: amdgpu (0, 0)\n"
            "Chip driver: libpixman-1 (0, 42)\n"
            "VRAM: 3 GiB\n"
            "Display mode: 1920x1080@60 (32 bpp)\n"
            "255");
  EXPECT_EQ(transcript.str(), console.str());

  RunContext run;
  recordBoard(board, run.client, *run.driverLibraries);
  // Both drivers have names, so both are recorded, the board driver before the chip driver.
  ASSERT_EQ(run.driverLibraries->getNumObjects(), 2);
  EXPECT_EQ(libraryEntry(*run.driverLibraries->getObject(0)),
            (std::pair<std::string, std::string>{"amdgpu", "0.0"}));
  EXPECT_EQ(libraryEntry(*run.driverLibraries->getObject(1)),
            (std::pair<std::string, std::string>{"libpixman-1", "0.42"}));
  const BCObject& result = *run.result();
  // The same memory that the report rounds to "3 GiB" is recorded as its exact number of bytes.
  EXPECT_EQ(fieldValue(result, "VRAMSize"), "3221225472");
  EXPECT_EQ(fieldValue(result, "RefreshRate"), "60");
  const auto card = result.getSubObject(0)->getObject();
  EXPECT_EQ(fieldNames(*card), (std::vector<std::string>{"Name", "ProductID", "VendorID",
                                                         "SubProductID", "SubVendorID"}));
  EXPECT_FALSE(card->getField(0)->isKey());  // a card with a product ID is found by its IDs
  // IDs are recorded as hexadecimal text with the prefix, in contrast to the decimal fields of the
  // result.
  EXPECT_EQ(fieldValue(*card, "ProductID"), "0x6798");
  EXPECT_EQ(fieldValue(*card, "SubVendorID"), "0x174b");
}

// What the display does not name is "Unknown" in the report and in the record, and a driver
// without a name is not recorded.
TEST(Board, WhatTheDisplayDoesNotNameIsUnknown) {
  platform::ScreenMode mode;
  mode.width = 640;
  mode.height = 480;
  mode.depth = 16;
  // A default BoardInfo has empty names and zero IDs, so what follows shows the fallback for each
  // item.
  const BoardDescription board = describeBoard(platform::BoardInfo{}, mode);
  EXPECT_EQ(boardName(board), "Unknown");
  std::ostringstream console, transcript;
  OutputPair out(console, transcript);
  printBoard(board, out);
  EXPECT_EQ(console.str(),
            "Board name: Unknown\n"
            "Product ID: 0x0 Vendor ID: 0x0 SubProduct ID: 0x0 SubVendor ID: 0x0\n"
            "Board driver: Unknown (0, 0)\n"
            "Chip driver: Unknown (0, 0)\n"
            "VRAM: Unknown\n"
            "Display mode: 640x480 (16 bpp)\n");
  RunContext run;
  recordBoard(board, run.client, *run.driverLibraries);
  EXPECT_EQ(run.driverLibraries->getNumObjects(), 0);
  const auto card = run.result()->getSubObject(0)->getObject();
  EXPECT_EQ(fieldValue(*card, "Name"), "Unknown");
  // The mode is recorded in full even though nothing is known about the board.
  EXPECT_EQ(fieldValue(*run.result(), "BitsPerPixel"), "16");
}

// Recording adds to what the result already holds: the seven machine fields come first, then the
// five of the board, and the card follows the three machine objects.
TEST(Record, WholeDescriptionInRunOrder) {
  RunContext run;
  recordMachine(probeMachine(kData + "/powerpc"), run.client, *run.libraries);
  const std::unique_ptr<platform::Display> display = platform::makeMemoryDisplay();
  ASSERT_TRUE(display);
  recordBoard(boardOf(*display, display->defaultModeId()), run.client, *run.driverLibraries);
  const BCObject& result = *run.result();
  EXPECT_EQ(
      fieldNames(result),
      (std::vector<std::string>{"ProcessorVersion", "ProcessorClockSpeed", "FSBClockSpeed",
                                "L1CacheSize", "L2CacheSize", "L3CacheSize", "RAMSize", "VRAMSize",
                                "DisplayWidth", "DisplayHeight", "RefreshRate", "BitsPerPixel"}));
  std::vector<std::string> objects;
  for (int i = 0; i < result.getNumSubObjects(); ++i) {
    objects.push_back(result.getSubObject(i)->getName());
  }
  EXPECT_EQ(objects, (std::vector<std::string>{"Processor", "Motherboard", "OperatingSystem",
                                               "GraphicsCard"}));
  EXPECT_EQ(run.libraries->getNumObjects(), 2);
  // The memory display names a board driver but no chip driver, which makes one entry.
  EXPECT_EQ(run.driverLibraries->getNumObjects(), 1);
}

}  // namespace
}  // namespace keelson
