// The board of a display whose card is known: the card found by its render node on a
// recorded machine, made the board of a display server, described, recorded and printed.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "display/card_board.h"
#include "display/display.h"
#include "display/memory/memory_display.h"
#include "model/bc_object.h"
#include "model/result_sink.h"
#include "sysinfo/sysinfo.h"
#include "system/graphics_cards.h"

namespace keelson {
namespace {

// Holds one folder per recorded machine, named in the cases below, and the PCI name database
// pci.ids that they share.
const std::string kData = KEELSON_TEST_DATA_DIR;

// A member of a recorded object: name, value, key flag.
using Member = std::tuple<std::string, std::string, bool>;
using Entry = std::pair<std::string, std::string>;  // a driver library: name, version

// What recording a board leaves behind, reduced to plain values that can be compared. It serves
// both as the result of record() and as the expectation in the table of cases.
struct Recorded {
  std::vector<Member> card;  // the GraphicsCard object's members, in order
  std::string query;         // how the server looks the card up
  // Bytes as decimal text; "0" where the printed board says "VRAM: Unknown".
  std::string videoMemory;   // the VRAMSize field
  std::vector<Entry> driverLibraries;
};

// Copies the fields in index order, so a comparison of two lists also catches a changed order or
// key flag. The tuples hold strings of their own and can outlive the object, which record() relies
// on when its sink goes away.
std::vector<Member> members(const BCObject& object) {
  std::vector<Member> list;
  for (int i = 0; i < object.getNumFields(); ++i) {
    const auto& field = *object.getField(i);
    list.emplace_back(field.getName(), field.getValue(), field.isKey());
  }
  return list;
}

std::string fieldValue(const BCObject& object, const std::string& name) {
  for (const auto& [field, value, key] : members(object)) {
    if (field == name) return value;
  }
  // A marker rather than an empty string, so that a missing field is told from one that is present
  // but empty.
  return "(none)";
}

// Runs recordBoard() on a sink of its own and reads the outcome back from the objects it filled.
// The card is the result's first sub-object, while the memory size is a field of the result
// itself.
Recorded record(const BoardDescription& board) {
  ResultObjectSink sink;
  // The collection is shared with the result object; this pointer is kept to read the entries
  // after recording. It is empty until recordBoard() fills it.
  const auto drivers =
      std::make_shared<BCObjectCollection>("DriverLibraries", "BenchmarkLibraryVersion");
  sink.result().addSubObjectCollection(drivers);
  recordBoard(board, sink, *drivers);
  const BCObject* result = &sink.result();

  Recorded recorded;
  const auto card = result->getSubObject(0)->getObject();
  recorded.card = members(*card);
  std::ostringstream query;
  // The query is built from the card's key members. For the Radeon, Name is no key and so is
  // absent, while Manufacturer and the four IDs appear, percent-encoded.
  card->generateSearchQuery(query);
  recorded.query = query.str();
  // Taken from the result, not the card, so the memory size has no part in the card's query.
  recorded.videoMemory = fieldValue(*result, "VRAMSize");
  for (int i = 0; i < drivers->getNumObjects(); ++i) {
    const auto entry = drivers->getObject(i);
    // Each entry is split in two: the library's name is in the entry's sub-object, its version in
    // a field of the entry itself.
    const auto library = entry->getSubObject(0)->getObject();
    recorded.driverLibraries.emplace_back(fieldValue(*library, "Name"),
                                          fieldValue(*entry, "LibraryVersion"));
  }
  return recorded;
}

// The board as printed. The two streams must receive the same text; a difference is reported as a
// failure, but the console text is still returned, so the caller's comparison runs as well.
std::string lines(const BoardDescription& board) {
  std::ostringstream console, transcript;
  OutputPair out(console, transcript);
  printBoard(board, out);
  EXPECT_EQ(transcript.str(), console.str());
  return console.str();
}

// A display server's board, as an X11 display would give it: the server is the board until
// a card is known.
platform::BoardInfo serverBoard() {
  platform::BoardInfo board;
  board.name = "The X.Org Foundation 21.1.7";
  board.boardDriver = "Xorg";
  // Printed as "(21, 1)" and recorded as "21.1"; the cases expect both forms.
  board.boardDriverVersion = platform::DriverVersion{21, 1};
  return board;
}

// Gives the line "Display mode: 1920x1080@60 (32 bpp)" in each case; the 7 and the text "X11 :0"
// show up in none of the expected lines.
const platform::ScreenMode kMode{7, 1920, 1080, 32, "X11 :0", 60};

// One recorded machine and render node with all that is expected of it: the printed text and the
// recorded objects.
struct Case {
  const char* tree;
  uint32_t major, minor;  // the render node the server names
  const char* lines;
  Recorded recorded;
};

// A tree may appear twice with different nodes: in intel_nvidia, 226:129 is the Intel card and
// 226:128 the NVIDIA one, so the node decides and not the order of cards. Memory is recorded in
// bytes and printed in GiB: 17163091968 / 1073741824 = 15.984375, shown as 15.9844. Where there is
// a manufacturer, it is a key and Name is not; without one, the Manufacturer member is missing and
// Name becomes a key. A card with no usable PCI data still supplies its name and chip driver, as
// 0000:00:02.0 with i915 shows.
const Case kCases[] = {
    {"amdgpu_desktop",
     226,
     128,
     "Board name: Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 "
     "XT]\n"
     "Product ID: 0x73bf Vendor ID: 0x1002 SubProduct ID: 0x438e SubVendor ID: 0x1da2\n"
     "Board driver: Xorg (21, 1)\n"
     "Chip driver: amdgpu (6, 1)\n"
     "VRAM: 15.9844 GiB\n"
     "Display mode: 1920x1080@60 (32 bpp)\n",
     {{{"Name", "Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]",
        false},
       {"Manufacturer", "Advanced Micro Devices, Inc. [AMD/ATI]", true},
       {"ProductID", "0x73bf", true},
       {"VendorID", "0x1002", true},
       {"SubProductID", "0x438e", true},
       {"SubVendorID", "0x1da2", true}},
      "BenchmarkGraphicsCard?Manufacturer=Advanced%20Micro%20Devices%2C%20Inc.%20%5BAMD%2FATI%5D&"
      "ProductID=0x73bf&VendorID=0x1002&SubProductID=0x438e&SubVendorID=0x1da2&",
      "17163091968",
      {{"Xorg", "21.1"}, {"amdgpu", "6.1"}}}},
    {"intel_nvidia",
     226,
     129,
     "Board name: Intel Corporation CoffeeLake-S GT2 [UHD Graphics 630]\n"
     "Product ID: 0x3e92 Vendor ID: 0x8086 SubProduct ID: 0x8694 SubVendor ID: 0x1043\n"
     "Board driver: Xorg (21, 1)\n"
     "Chip driver: i915 (6, 1)\n"
     "VRAM: Unknown\n"
     "Display mode: 1920x1080@60 (32 bpp)\n",
     {{{"Name", "Intel Corporation CoffeeLake-S GT2 [UHD Graphics 630]", false},
       {"Manufacturer", "Intel Corporation", true},
       {"ProductID", "0x3e92", true},
       {"VendorID", "0x8086", true},
       {"SubProductID", "0x8694", true},
       {"SubVendorID", "0x1043", true}},
      "BenchmarkGraphicsCard?Manufacturer=Intel%20Corporation&ProductID=0x3e92&VendorID=0x8086&"
      "SubProductID=0x8694&SubVendorID=0x1043&",
      "0",
      {{"Xorg", "21.1"}, {"i915", "6.1"}}}},
    {"intel_nvidia",
     226,
     128,
     "Board name: NVIDIA Corporation GP104 [GeForce GTX 1070]\n"
     "Product ID: 0x1b81 Vendor ID: 0x10de SubProduct ID: 0x3301 SubVendor ID: 0x1462\n"
     "Board driver: Xorg (21, 1)\n"
     "Chip driver: nouveau (6, 1)\n"
     "VRAM: Unknown\n"
     "Display mode: 1920x1080@60 (32 bpp)\n",
     {{{"Name", "NVIDIA Corporation GP104 [GeForce GTX 1070]", false},
       {"Manufacturer", "NVIDIA Corporation", true},
       {"ProductID", "0x1b81", true},
       {"VendorID", "0x10de", true},
       {"SubProductID", "0x3301", true},
       {"SubVendorID", "0x1462", true}},
      "BenchmarkGraphicsCard?Manufacturer=NVIDIA%20Corporation&ProductID=0x1b81&VendorID=0x10de&"
      "SubProductID=0x3301&SubVendorID=0x1462&",
      "0",
      {{"Xorg", "21.1"}, {"nouveau", "6.1"}}}},
    {"virtio_vm",
     226,
     128,
     "Board name: Red Hat, Inc. Virtio 1.0 GPU\n"
     "Product ID: 0x1050 Vendor ID: 0x1af4 SubProduct ID: 0x1100 SubVendor ID: 0x1af4\n"
     "Board driver: Xorg (21, 1)\n"
     "Chip driver: virtio_gpu (6, 12)\n"
     "VRAM: Unknown\n"
     "Display mode: 1920x1080@60 (32 bpp)\n",
     {{{"Name", "Red Hat, Inc. Virtio 1.0 GPU", false},
       {"Manufacturer", "Red Hat, Inc.", true},
       {"ProductID", "0x1050", true},
       {"VendorID", "0x1af4", true},
       {"SubProductID", "0x1100", true},
       {"SubVendorID", "0x1af4", true}},
      "BenchmarkGraphicsCard?Manufacturer=Red%20Hat%2C%20Inc.&ProductID=0x1050&VendorID=0x1af4&"
      "SubProductID=0x1100&SubVendorID=0x1af4&",
      "0",
      {{"Xorg", "21.1"}, {"virtio_gpu", "6.12"}}}},
    // A card without a PCI identity is found by its name.
    {"simpledrm",
     226,
     0,
     "Board name: simple-framebuffer.0\n"
     "Product ID: 0x0 Vendor ID: 0x0 SubProduct ID: 0x0 SubVendor ID: 0x0\n"
     "Board driver: Xorg (21, 1)\n"
     "Chip driver: simple-framebuffer (6, 1)\n"
     "VRAM: Unknown\n"
     "Display mode: 1920x1080@60 (32 bpp)\n",
     {{{"Name", "simple-framebuffer.0", true},
       {"ProductID", "0x0", true},
       {"VendorID", "0x0", true},
       {"SubProductID", "0x0", true},
       {"SubVendorID", "0x0", true}},
      "BenchmarkGraphicsCard?Name=simple-framebuffer.0&ProductID=0x0&VendorID=0x0&SubProductID=0x0&"
      "SubVendorID=0x0&",
      "0",
      {{"Xorg", "21.1"}, {"simple-framebuffer", "6.1"}}}},
    // No card: the server stays the board.
    {"efifb",
     226,
     128,
     "Board name: The X.Org Foundation 21.1.7\n"
     "Product ID: 0x0 Vendor ID: 0x0 SubProduct ID: 0x0 SubVendor ID: 0x0\n"
     "Board driver: Xorg (21, 1)\n"
     "Chip driver: Unknown (0, 0)\n"
     "VRAM: Unknown\n"
     "Display mode: 1920x1080@60 (32 bpp)\n",
     {{{"Name", "The X.Org Foundation 21.1.7", true},
       {"ProductID", "0x0", true},
       {"VendorID", "0x0", true},
       {"SubProductID", "0x0", true},
       {"SubVendorID", "0x0", true}},
      "BenchmarkGraphicsCard?Name=The%20X.Org%20Foundation%2021.1.7&ProductID=0x0&VendorID=0x0&"
      "SubProductID=0x0&SubVendorID=0x0&",
      "0",
      {{"Xorg", "21.1"}}}},
    {"broken_pci",
     226,
     128,
     "Board name: 0000:00:02.0\n"
     "Product ID: 0x0 Vendor ID: 0x0 SubProduct ID: 0x0 SubVendor ID: 0x0\n"
     "Board driver: Xorg (21, 1)\n"
     "Chip driver: i915 (6, 1)\n"
     "VRAM: Unknown\n"
     "Display mode: 1920x1080@60 (32 bpp)\n",
     {{{"Name", "0000:00:02.0", true},
       {"ProductID", "0x0", true},
       {"VendorID", "0x0", true},
       {"SubProductID", "0x0", true},
       {"SubVendorID", "0x0", true}},
      "BenchmarkGraphicsCard?Name=0000%3A00%3A02.0&ProductID=0x0&VendorID=0x0&SubProductID=0x0&"
      "SubVendorID=0x0&",
      "0",
      {{"Xorg", "21.1"}, {"i915", "6.1"}}}},
    {"broken_pci",
     226,
     129,
     "Board name: Advanced Micro Devices, Inc. [AMD/ATI] Device 67df\n"
     "Product ID: 0x67df Vendor ID: 0x1002 SubProduct ID: 0x0 SubVendor ID: 0x1da2\n"
     "Board driver: Xorg (21, 1)\n"
     "Chip driver: amdgpu (6, 1)\n"
     "VRAM: Unknown\n"
     "Display mode: 1920x1080@60 (32 bpp)\n",
     {{{"Name", "Advanced Micro Devices, Inc. [AMD/ATI] Device 67df", false},
       {"Manufacturer", "Advanced Micro Devices, Inc. [AMD/ATI]", true},
       {"ProductID", "0x67df", true},
       {"VendorID", "0x1002", true},
       {"SubProductID", "0x0", true},
       {"SubVendorID", "0x1da2", true}},
      "BenchmarkGraphicsCard?Manufacturer=Advanced%20Micro%20Devices%2C%20Inc.%20%5BAMD%2FATI%5D&"
      "ProductID=0x67df&VendorID=0x1002&SubProductID=0x0&SubVendorID=0x1da2&",
      "0",
      {{"Xorg", "21.1"}, {"amdgpu", "6.1"}}}},
};

// Follows the path from a render node to a description: start from the display server's board,
// look the node up in the recorded tree, lay the card over the board if there is one, then
// describe it with the fixed mode.
BoardDescription describeOnMachine(const char* tree, uint32_t major, uint32_t minor) {
  // A new board for each call, so nothing of one case's card carries over to the next.
  platform::BoardInfo info = serverBoard();
  // The lookup is given the tree and database to read, so the result depends on the recorded files
  // and not on the machine that runs the test.
  const std::optional<platform::DrmCard> card =
      platform::findDrmCard(major, minor, {kData + "/" + tree, kData + "/pci.ids"});
  // The card replaces the board's name and supplies IDs and chip driver, while Xorg stays the
  // board driver. That is why the cases with a card list two driver libraries, and efifb, where no
  // card is found, lists Xorg alone.
  if (card) platform::applyCard(*card, info);
  return describeBoard(info, kMode);
}

TEST(CardBoard, RecordedMachines) {
  for (const Case& c : kCases) {
    // Names tree and minor number in each failure message; the tree alone would not tell the two
    // intel_nvidia or broken_pci cases apart.
    SCOPED_TRACE(std::string(c.tree) + " " + std::to_string(c.minor));
    const BoardDescription board = describeOnMachine(c.tree, c.major, c.minor);
    // Printing and recording get the same description, so a case that fails in one but not the
    // other points to that step. The checks are all EXPECT, so one mismatch hides neither the rest
    // of the case nor the cases after it.
    EXPECT_EQ(lines(board), c.lines);
    const Recorded recorded = record(board);
    EXPECT_EQ(recorded.card, c.recorded.card);
    EXPECT_EQ(recorded.query, c.recorded.query);
    EXPECT_EQ(recorded.videoMemory, c.recorded.videoMemory);
    EXPECT_EQ(recorded.driverLibraries, c.recorded.driverLibraries);
  }
}

// Machines with the same card share its record, whatever else differs.
TEST(CardBoard, TheSameCardIsLookedUpAlike) {
  // The reference is the query of the unchanged card; the second board below starts from the same
  // tree and node.
  const std::string query = record(describeOnMachine("amdgpu_desktop", 226, 128)).query;
  platform::DrmCard card =
      *platform::findDrmCard(226, 128, {kData + "/amdgpu_desktop", kData + "/pci.ids"});
  // Changes three values that must stay out of the query: the name, which is no key while the
  // manufacturer is known, the driver, which is recorded among the driver libraries, and the
  // memory size, which belongs to the result object. Making any of them part of the key would
  // split one card into several records.
  card.name = "Navi 21 as an older database calls it";
  card.driver = "amdgpu-pro";
  card.videoMemory = 0;
  platform::BoardInfo info = serverBoard();
  platform::applyCard(card, info);
  EXPECT_EQ(record(describeBoard(info, kMode)).query, query);
}

// The memory display draws with the processor: no card is claimed for it.
TEST(CardBoard, MemoryDisplayClaimsNoCard) {
  const std::unique_ptr<platform::Display> display = platform::makeMemoryDisplay();
  // ASSERT rather than EXPECT: the lines below dereference the display, so the test has to end
  // here when there is none.
  ASSERT_TRUE(display);
  // The same mode ID selects both the board and the mode, so the description is of one consistent
  // pair. value() throws if the display does not list its own default mode, which fails the test.
  const uint32_t modeId = display->defaultModeId();
  const BoardDescription board = describeBoard(
      display->board(modeId), platform::findModeById(display->modes(), modeId).value());
  // With no manufacturer, the record takes the form of the cases without a PCI identity: no
  // Manufacturer member, Name as a key and four zero IDs.
  EXPECT_EQ(board.info.manufacturer, "");
  const Recorded recorded = record(board);
  // The expected name is read from the board itself, so the display may be renamed without
  // touching this test; what is fixed is the set of members, their order and their key flags.
  EXPECT_EQ(recorded.card, (std::vector<Member>{{"Name", board.info.name, true},
                                                {"ProductID", "0x0", true},
                                                {"VendorID", "0x0", true},
                                                {"SubProductID", "0x0", true},
                                                {"SubVendorID", "0x0", true}}));
}

}  // namespace
}  // namespace keelson
