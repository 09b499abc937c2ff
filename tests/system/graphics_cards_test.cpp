/*
 * Checks how graphics cards are listed, how the numbers of a device node lead back to a card, and
 * how cards get their names from a PCI database. The input is a directory tree laid out like /sys
 * and /proc plus a database path, handed over together in CardSources. Recorded trees come from
 * the test data through fixture(), while CardTree builds one ordinary Intel card in a temporary
 * directory for tests to damage or extend. Recorded cards are compared as lines made by text(). A
 * few tests read the running machine and assert only broad facts about it.
 */
#include "system/graphics_cards.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "system/pci_names.h"

namespace keelson::platform {
namespace {

namespace fs = std::filesystem;

const std::string kData = KEELSON_TEST_DATA_DIR;
// Built from kData, so it must stay below it: within one source file such constants are
// initialised in the order of their definition. A fixed database keeps the expected names
// independent of the one installed on the host.
const std::string kPciIds = kData + "/pci.ids";

// The tree is not checked here, so a name without a directory, such as "does-not-exist", can stand
// for an absent root.
CardSources fixture(const std::string& tree) {
  return CardSources{kData + "/" + tree, kPciIds};
}

// Every item of a card on one line, so that a failure shows the whole card.
std::string text(const DrmCard& card) {
  std::ostringstream out;
  // The stream stays in hexadecimal until std::dec, which must come before the version and the
  // memory size. Ids get neither prefix nor padding: 0x1002 prints as 1002, and a missing
  // subsystem device as 0.
  out << card.node << " device=" << card.device << " pci=" << card.hasPciIdentity << std::hex << " "
      << card.pci.vendorId << ":" << card.pci.deviceId << " sub " << card.pci.subsystemVendorId
      << ":" << card.pci.subsystemDeviceId << std::dec << " manufacturer=" << card.manufacturer
      << " name=" << card.name << " driver=" << card.driver << " " << card.driverVersion.version
      << "." << card.driverVersion.revision << " vram=" << card.videoMemory
      << " primary=" << card.primary << " render=" << card.renderNode;
  return out.str();
}

// Keeps the order of the cards, so comparing two results also checks how many there are and how
// they are sorted.
std::vector<std::string> texts(const std::vector<DrmCard>& cards) {
  std::vector<std::string> lines;
  for (const DrmCard& card : cards) lines.push_back(text(card));
  return lines;
}

DrmCard card(const char* node, const char* device, PciIdentity pci, const char* manufacturer,
             const char* name, const char* driver, uint32_t version, uint32_t revision,
             uint64_t videoMemory, bool primary, const char* renderNode) {
  DrmCard c;
  c.node = node;
  c.device = device;
  // Derived from the ids and not passed in: a row that gives {} has vendor 0 and so expects no PCI
  // identity, as the simpledrm card does.
  c.hasPciIdentity = pci.vendorId != 0;
  c.pci = pci;
  c.manufacturer = manufacturer;
  c.name = name;
  c.driver = driver;
  c.driverVersion = DriverVersion{version, revision};
  c.videoMemory = videoMemory;
  c.primary = primary;
  c.renderNode = renderNode;
  return c;
}

TEST(ParsePciId, TheKernelsFormOnly) {
  // Accepted are "0x", exactly four hex digits in either case, and at most one newline. "0x10" is
  // too short, "0x10de0" too long, and a second newline is one too many. "0x-102" has four
  // characters after the prefix, but a sign is not a digit.
  const struct {
    const char* text;
    std::optional<uint32_t> id;
  } cases[] = {
      {"0x1002\n", 0x1002}, {"0x73bf\n", 0x73bf}, {"0x73BF\n", 0x73bf}, {"0x0000\n", 0},
      {"0xffff", 0xffff},   {"0x10", {}},         {"0x", {}},           {"", {}},
      {"1002\n", {}},       {"0x1002\n\n", {}},   {"0x10de0\n", {}},    {" 0x1002\n", {}},
      {"0x10g2\n", {}},     {"0x-102\n", {}},     {"Intel?\n", {}},
  };
  // An empty optional differs from one that holds 0, so "0x0000" has to parse to a value and not
  // count as a failure.
  for (const auto& c : cases) EXPECT_EQ(parsePciId(c.text), c.id) << c.text;
}

TEST(ListDrmCards, RecordedMachines) {
  // Pairs a recorded tree with the complete list expected from it. An empty list is a regular
  // answer, for a tree without DRM cards as well as for one that does not exist.
  const struct {
    const char* tree;
    std::vector<DrmCard> cards;
  } machines[] = {
      {"amdgpu_desktop",
       {card("card0", "0000:0d:00.0", {0x1002, 0x73bf, 0x1da2, 0x438e},
             "Advanced Micro Devices, Inc. [AMD/ATI]",
             "Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]",
             "amdgpu", 6, 1, 17163091968u, true, "renderD128")}},
      // The firmware booted on the Intel graphics, the second card.
      {"intel_nvidia",
       {card("card0", "0000:01:00.0", {0x10de, 0x1b81, 0x1462, 0x3301}, "NVIDIA Corporation",
             "NVIDIA Corporation GP104 [GeForce GTX 1070]", "nouveau", 6, 1, 0, false,
             "renderD128"),
        card("card1", "0000:00:02.0", {0x8086, 0x3e92, 0x1043, 0x8694}, "Intel Corporation",
             "Intel Corporation CoffeeLake-S GT2 [UHD Graphics 630]", "i915", 6, 1, 0, true,
             "renderD129")}},
      // The PCI function behind the virtio device identifies the card; the driver is the
      // virtio device's. No boot_vga anywhere: the first card is the primary one.
      {"virtio_vm",
       {card("card0", "virtio0", {0x1af4, 0x1050, 0x1af4, 0x1100}, "Red Hat, Inc.",
             "Red Hat, Inc. Virtio 1.0 GPU", "virtio_gpu", 6, 12, 0, true, "renderD128")}},
      {"simpledrm",
       {card("card0", "simple-framebuffer.0", {}, "", "simple-framebuffer.0", "simple-framebuffer",
             6, 1, 0, true, "")}},
      {"efifb", {}},
      {"x86_desktop", {}},
      {"missing", {}},
      {"does-not-exist", {}},
      // card0's vendor is cut short and its device is garbage: no identity at all.
      // card1's missing subsystem_device is 0, its "8G" of memory is not believed, nor its
      // boot_vga "yes"; the database knows its vendor but not the device.
      {"broken_pci",
       {card("card0", "0000:00:02.0", {}, "", "0000:00:02.0", "i915", 6, 1, 0, true, "renderD128"),
        card("card1", "0000:01:00.0", {0x1002, 0x67df, 0x1da2, 0},
             "Advanced Micro Devices, Inc. [AMD/ATI]",
             "Advanced Micro Devices, Inc. [AMD/ATI] Device 67df", "amdgpu", 6, 1, 0, false,
             "renderD129")}},
  };
  for (const auto& machine : machines) {
    SCOPED_TRACE(machine.tree);
    EXPECT_EQ(texts(listDrmCards(fixture(machine.tree))), texts(machine.cards));
  }
}

TEST(ListDrmCards, WithoutTheDatabaseTheIdentityNamesTheCard) {
  const std::vector<DrmCard> cards =
      listDrmCards(CardSources{kData + "/intel_nvidia", kData + "/no-such-pci.ids"});
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0].manufacturer, "");
  // With no database at all, the name is built from both ids in hex. When only the device is
  // unknown, as for card1 of broken_pci, the vendor's name comes first and "Device 67df" follows
  // it.
  EXPECT_EQ(cards[0].name, "Device 10de:1b81");
  EXPECT_EQ(cards[1].name, "Device 8086:3e92");
  // The ids come from the tree, so losing the database costs the names but not the identity.
  EXPECT_EQ(cards[1].pci.subsystemDeviceId, 0x8694u);
}

TEST(FindDrmCard, ByTheDeviceNumbersOfANode) {
  const struct {
    const char* tree;
    // 226 is the character device major of Linux DRM. In these trees minors 0 and 1 are card
    // nodes, 128 and 129 render nodes, so 226:129 of intel_nvidia has to lead to card1.
    uint32_t major, minor;
    const char* node;  // nullptr: no card
  } cases[] = {
      {"amdgpu_desktop", 226, 128, "card0"},
      {"amdgpu_desktop", 226, 0, "card0"},  // the card node itself
      {"amdgpu_desktop", 226, 1, nullptr},
      {"amdgpu_desktop", 1, 3, nullptr},
      {"intel_nvidia", 226, 128, "card0"},
      {"intel_nvidia", 226, 129, "card1"},  // the second card's render node
      {"intel_nvidia", 226, 1, "card1"},
      {"virtio_vm", 226, 128, "card0"},
      {"simpledrm", 226, 0, "card0"},
      {"simpledrm", 226, 128, nullptr},
      {"efifb", 226, 0, nullptr},
      {"broken_pci", 226, 128, "card0"},
      {"broken_pci", 226, 129, "card1"},
      {"does-not-exist", 226, 128, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tree) + " " + std::to_string(c.major) + ":" +
                 std::to_string(c.minor));
    const std::optional<DrmCard> found = findDrmCard(c.major, c.minor, fixture(c.tree));
    if (c.node == nullptr) {
      // The message is evaluated only when the check fails, which is when found holds a card to
      // print.
      EXPECT_FALSE(found) << text(*found);
      continue;
    }
    ASSERT_TRUE(found);
    // The card found is the card as listed, primary flag included.
    bool listed = false;
    for (const DrmCard& entry : listDrmCards(fixture(c.tree))) {
      if (entry.node == c.node) {
        EXPECT_EQ(text(*found), text(entry));
        listed = true;
      }
    }
    // Without this the loop above would pass silently if no listed card had the expected node.
    EXPECT_TRUE(listed);
  }
}

TEST(PciNames, FromTheGivenDatabaseOnly) {
  PciNames names(kPciIds);
  EXPECT_TRUE(names.available());
  EXPECT_EQ(names.vendor(0x10de), "NVIDIA Corporation");
  // The device's name comes without its vendor. The card list joins the two, as in "NVIDIA
  // Corporation GP104 [GeForce GTX 1070]".
  EXPECT_EQ(names.device(0x10de, 0x1b81), "GP104 [GeForce GTX 1070]");
  EXPECT_EQ(names.vendor(0x1da2), "Sapphire Technology Limited");
  EXPECT_EQ(names.device(0x1002, 0x67df), std::nullopt);
  // Known to the system's database and to udev's, but not to this one.
  EXPECT_EQ(names.device(0x8086, 0x3e9b), std::nullopt);
  EXPECT_EQ(names.vendor(0x1234), std::nullopt);
  // The low 16 bits of 0x11002 are 0x1002, and those of 0x173bf are 0x73bf, both of which the
  // database knows. Wider ids must therefore find nothing instead of being cut down to a match.
  EXPECT_EQ(names.vendor(0x11002), std::nullopt);
  EXPECT_EQ(names.device(0x1002, 0x173bf), std::nullopt);
}

TEST(PciNames, TheSystemDatabase) {
  PciNames names;
  // Needs a PCI database installed on the host; the lookups below mean nothing without one, so the
  // test stops here.
  ASSERT_TRUE(names.available()) << PciNames::systemDatabase();
  EXPECT_EQ(names.vendor(0x8086), "Intel Corporation");
  EXPECT_EQ(names.vendor(0x10de), "NVIDIA Corporation");
}

TEST(LiveSystem, ListsCardsWithoutFailing) {
  const std::vector<DrmCard> cards = listDrmCards();
  int primaries = 0;
  for (const DrmCard& c : cards) {
    // With position 0, rfind looks only at the start of the string, so it returns 0 exactly when
    // the node's name begins with "card".
    EXPECT_EQ(c.node.rfind("card", 0), 0u) << c.node;
    primaries += c.primary ? 1 : 0;
  }
  // A machine with cards has one primary card, whatever its firmware reports. A host without
  // graphics has none and passes as well.
  EXPECT_EQ(primaries, cards.empty() ? 0 : 1);
  EXPECT_FALSE(findDrmCard(1, 3));  // /dev/null
}

// A tree built at run time for what a repository cannot hold: pipes, unreadable and huge
// files, link loops and links out of the tree.
class CardTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a modifiable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/keelson-cards-XXXXXX";
    // A fatal failure in SetUp keeps the test body from running, so no test goes to work with an
    // empty root_.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    // One PCI card as the kernel shows it.
    device_ = "sys/devices/pci0000:00/0000:00:02.0";
    write(device_ + "/vendor", "0x8086\n");
    write(device_ + "/device", "0x3e92\n");
    write(device_ + "/subsystem_vendor", "0x1043\n");
    write(device_ + "/subsystem_device", "0x8694\n");
    write(device_ + "/boot_vga", "1\n");
    // The target is never created. The driver's name is the last part of the link's target, so a
    // dangling link is enough.
    link(device_ + "/driver", "../../../bus/pci/drivers/i915");
    link(device_ + "/subsystem", "../../../bus/pci");
    // Climbs from drm/card0 to the directory above the PCI device and comes back down to it. The
    // node's own directory appears as a side effect, because link() creates missing parents.
    link(device_ + "/drm/card0/device", "../../../0000:00:02.0");
    link(device_ + "/drm/renderD128/device", "../../../0000:00:02.0");
    link("sys/class/drm/card0", "../../devices/pci0000:00/0000:00:02.0/drm/card0");
    // Device numbers are looked up through this entry: 226:128 leads to the render node, whose
    // device link ends at the same PCI device as that of card0.
    link("sys/dev/char/226:128", "../../devices/pci0000:00/0000:00:02.0/drm/renderD128");
    // Gives the kernel version 6.1, which serves as the driver's version when its module states
    // none.
    write("proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
  }
  void TearDown() override {
    std::error_code error;
    // A directory is visited before its contents, so one that a test left with mode 0 gets its
    // permissions back before the iterator tries to enter it.
    for (auto& entry : fs::recursive_directory_iterator(root_, error)) {
      // chmod follows symbolic links, and some tests create links that lead out of the tree.
      // Without this check the permissions of files elsewhere could change.
      if (!entry.is_symlink()) ::chmod(entry.path().c_str(), 0700);
    }
    fs::remove_all(root_, error);
  }
  fs::path at(const std::string& relative) const { return fs::path(root_) / relative; }
  // Replaces earlier content, so a test can change an attribute and list the cards again. The
  // temporary stream is closed at the end of its statement, so the content is in the file before
  // the next call.
  void write(const std::string& relative, const std::string& content) {
    fs::create_directories(at(relative).parent_path());
    std::ofstream(at(relative), std::ios::binary | std::ios::trunc) << content;
  }
  // The target is stored as given and need not exist. A relative one counts from the directory of
  // the link, not from root_.
  void link(const std::string& relative, const std::string& target) {
    fs::create_directories(at(relative).parent_path());
    // create_symlink fails on a name that is already taken. Removing an old link leaves its target
    // alone.
    fs::remove(at(relative));
    fs::create_symlink(target, at(relative));
  }
  void pipe(const std::string& relative) {
    fs::remove(at(relative));
    fs::create_directories(at(relative).parent_path());
    // A fatal assertion leaves only this helper; the test that called it goes on.
    ASSERT_EQ(::mkfifo(at(relative).c_str(), 0600), 0) << relative;
  }
  // Reads the tree anew on each call, so changes made between two calls show up.
  std::vector<DrmCard> cards() const { return listDrmCards(CardSources{root_, kPciIds}); }
  DrmCard only() const {
    const std::vector<DrmCard> list = cards();
    // ASSERT macros need a function that returns void. A wrong count is therefore only recorded
    // here, and an empty list yields a default card on which the caller's checks can still run.
    EXPECT_EQ(list.size(), 1u);
    return list.empty() ? DrmCard() : list.front();
  }

  std::string root_;
  // Relative to root_, as at(), write(), link() and pipe() expect it. Tests that need an absolute
  // path join the two themselves.
  std::string device_;
};

TEST_F(CardTree, TheCardAsTheKernelShowsIt) {
  const DrmCard c = only();
  EXPECT_TRUE(c.hasPciIdentity);
  EXPECT_EQ(c.name, "Intel Corporation CoffeeLake-S GT2 [UHD Graphics 630]");
  EXPECT_EQ(c.driver, "i915");
  EXPECT_TRUE(c.primary);
  EXPECT_EQ(c.renderNode, "renderD128");
  ASSERT_TRUE(findDrmCard(226, 128, CardSources{root_, kPciIds}));
}

// A named pipe nobody writes to would block a reader for ever.
TEST_F(CardTree, PipesInPlaceOfFiles) {
  for (const char* file : {"/vendor", "/boot_vga", "/mem_info_vram_total"}) pipe(device_ + file);
  pipe("sys/module/i915/version");
  const DrmCard c = only();
  EXPECT_FALSE(c.hasPciIdentity);
  // The file still says 0x1043, but without a vendor id the whole identity is dropped and not just
  // the part that could not be read.
  EXPECT_EQ(c.pci.subsystemVendorId, 0u);
  // With no ids to look up or print, the name falls back to that of the device.
  EXPECT_EQ(c.name, "0000:00:02.0");
  EXPECT_EQ(c.videoMemory, 0u);
  EXPECT_EQ(c.driverVersion.version, 6u);  // the kernel's
  EXPECT_TRUE(c.primary);                  // the only card
}

TEST_F(CardTree, DirectoriesInPlaceOfFiles) {
  // The file has to go first, since a directory cannot be created over it. Linux lets a program
  // open a directory for reading and fails only the read, so a successful open does not prove that
  // there is a file.
  fs::remove(at(device_ + "/device"));
  fs::create_directories(at(device_ + "/device"));
  fs::create_directories(at(device_ + "/mem_info_vram_total"));
  const DrmCard c = only();
  EXPECT_FALSE(c.hasPciIdentity);
  EXPECT_EQ(c.videoMemory, 0u);
}

TEST_F(CardTree, OversizedFilesAreNotAttributes) {
  // The file begins with a valid id, so a reader that looked only at its first bytes would accept
  // it. It has to be refused as a whole because of its size.
  write(device_ + "/vendor", "0x8086\n" + std::string(8192, ' '));
  write(device_ + "/mem_info_vram_total", std::string(1 << 20, '1'));
  const DrmCard c = only();
  EXPECT_FALSE(c.hasPciIdentity);
  EXPECT_EQ(c.videoMemory, 0u);
  write(device_ + "/vendor", "0x8086\n");
  write(device_ + "/mem_info_vram_total", "99999999999999999999999\n");  // beyond 64 bits
  // Only the vendor file was put right, and the identity is back, so its size alone had taken it
  // away.
  EXPECT_TRUE(only().hasPciIdentity);
  EXPECT_EQ(only().videoMemory, 0u);
}

TEST_F(CardTree, UnreadableFiles) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop the superuser";
  ASSERT_EQ(::chmod(at(device_ + "/device").c_str(), 0), 0);
  EXPECT_FALSE(only().hasPciIdentity);
  // Restored so that the next result depends on the directory alone.
  ASSERT_EQ(::chmod(at(device_ + "/device").c_str(), 0600), 0);
  // The card's directory cannot be searched: the card is listed, its device unknown.
  ASSERT_EQ(::chmod(at(device_ + "/drm").c_str(), 0), 0);
  // The name card0 is an entry of sys/class/drm, which stays readable. What lies behind that link
  // cannot be reached.
  const DrmCard c = only();
  EXPECT_EQ(c.node, "card0");
  EXPECT_EQ(c.device, "");
  EXPECT_EQ(c.renderNode, "");
}

TEST_F(CardTree, LinkLoopsEndInNothing) {
  // The two links point at each other, so resolving either has to give up at some point instead of
  // following them endlessly.
  link(device_ + "/drm/card0/device", "loop");
  link(device_ + "/drm/card0/loop", "device");
  DrmCard c = only();
  EXPECT_EQ(c.node, "card0");
  EXPECT_EQ(c.device, "");
  // The usual fallback is the name of the device, which is itself unknown here.
  EXPECT_EQ(c.name, "");
  EXPECT_FALSE(c.hasPciIdentity);
  EXPECT_FALSE(findDrmCard(226, 0, CardSources{root_, kPciIds}));

  // A class entry that points at itself through a parent directory.
  link("sys/class/drm/card1", "../drm/card1");
  const std::vector<DrmCard> list = cards();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].node, "card1");
  EXPECT_EQ(list[1].device, "");
}

TEST_F(CardTree, LinksOutOfTheTreeAreMissing) {
  // The same card, but reached through links that leave the tree.
  const std::string outside = "../../../../../../../../../../../../../../../..";
  // At the filesystem root ".." stays where it is, so the long climb in outside ends at / and may
  // have steps to spare. The third target is an absolute path to this very card inside the tree,
  // and it is refused too: the route counts, not the place where it ends.
  for (const std::string& target : {std::string("/sys/devices/pci0000:00/0000:00:02.0/drm/card0"),
                                    outside + "/sys/class/drm/card0",
                                    root_ + "/sys/devices/pci0000:00/0000:00:02.0/drm/card0"}) {
    SCOPED_TRACE(target);
    link("sys/class/drm/card0", target);
    const DrmCard c = only();
    EXPECT_EQ(c.device, "");
    EXPECT_FALSE(c.hasPciIdentity);
  }
  // Put back in order, so that the next check depends only on the card's device link.
  link("sys/class/drm/card0", "../../devices/pci0000:00/0000:00:02.0/drm/card0");
  link(device_ + "/drm/card0/device", outside + root_ + "/" + device_);
  EXPECT_EQ(only().device, "");
  // Inside the tree, ".." may climb as long as it stays in it.
  link(device_ + "/drm/card0/device", "../../../../../../sys/devices/pci0000:00/0000:00:02.0");
  // The link starts in sys/devices/pci0000:00/0000:00:02.0/drm/card0, six levels deep, and its six
  // steps up reach the root of the tree without passing it.
  EXPECT_EQ(only().device, "0000:00:02.0");
  EXPECT_TRUE(only().hasPciIdentity);
}

TEST_F(CardTree, DriverVersionFromItsModuleElseTheKernels) {
  // The first two numbers count, so "535.183.01" gives 535 and 183. Module directories are spelled
  // with underscores, hence simple_framebuffer for the driver simple-framebuffer. A version file
  // that is garbage, empty or absent gives way to the kernel's 6.1.
  const struct {
    const char* driver;
    const char* module;   // nullptr: no version file
    const char* version;  // its content
    uint32_t major, minor;
  } cases[] = {
      {"nvidia", "nvidia", "535.183.01\n", 535, 183},
      {"simple-framebuffer", "simple_framebuffer", "2.1\n", 2, 1},
      {"i915", "i915", "garbage\n", 6, 1},
      {"i915", "i915", "", 6, 1},
      {"i915", nullptr, nullptr, 6, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.driver);
    // Clears the version file of the row before, so that the last row really has none.
    fs::remove_all(at("sys/module"));
    link(device_ + "/driver", std::string("../../../bus/pci/drivers/") + c.driver);
    if (c.module != nullptr) write(std::string("sys/module/") + c.module + "/version", c.version);
    const DrmCard card = only();
    EXPECT_EQ(card.driver, c.driver);
    EXPECT_EQ(card.driverVersion.version, c.major);
    EXPECT_EQ(card.driverVersion.revision, c.minor);
  }
  fs::remove(at(device_ + "/driver"));
  const DrmCard unbound = only();
  // Without a bound driver there is nothing to give a version for, so it stays 0.0 and does not
  // become the kernel's 6.1.
  EXPECT_EQ(unbound.driver, "");
  EXPECT_EQ(unbound.driverVersion.version, 0u);
  EXPECT_EQ(unbound.driverVersion.revision, 0u);
}

TEST_F(CardTree, OneCardIsPrimary) {
  // A second card, also claiming to be the one the firmware booted on.
  const std::string second = "sys/devices/pci0000:00/0000:00:01.0/0000:01:00.0";
  write(second + "/vendor", "0x10de\n");
  write(second + "/device", "0x1b81\n");
  write(second + "/boot_vga", "1\n");
  // Takes one step more than the first card's link, because this device sits a level deeper, below
  // 0000:00:01.0.
  link(second + "/subsystem", "../../../../bus/pci");
  link(second + "/drm/card1/device", "../../../0000:01:00.0");
  link("sys/class/drm/card1", "../../devices/pci0000:00/0000:00:01.0/0000:01:00.0/drm/card1");
  std::vector<DrmCard> list = cards();
  ASSERT_EQ(list.size(), 2u);
  // Both cards claim the flag, and the one listed first keeps it.
  EXPECT_TRUE(list[0].primary);
  EXPECT_FALSE(list[1].primary);
  EXPECT_EQ(list[1].renderNode, "");
  write(device_ + "/boot_vga", "0\n");
  list = cards();
  // Now only card1 has boot_vga set, and the flag follows it instead of simply going to the first
  // card.
  EXPECT_FALSE(list[0].primary);
  EXPECT_TRUE(list[1].primary);
  // Numbered, not sorted as text: card10 comes after card2.
  link("sys/class/drm/card10", "../../devices/pci0000:00/0000:00:02.0/drm/card0");
  link("sys/class/drm/card2", "../../devices/pci0000:00/0000:00:02.0/drm/card0");
  // Both new links end at the directory of card0, yet they are listed as card2 and card10, so the
  // node's name is that of the class entry. Sorted as text, card10 would come before card2.
  list = cards();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[2].node, "card2");
  EXPECT_EQ(list[3].node, "card10");
}

TEST_F(CardTree, NodesThatAreNotDrmNodes) {
  // A character device of the card that is not one of its DRM nodes.
  link("sys/dev/char/239:0",
       "../../devices/pci0000:00/0000:00:02.0/drm/card0/card0-DP-1/drm_dp_aux0");
  // The node lies below the directory of card0, but its device is the connector card0-DP-1 and not
  // the PCI device. Lying inside a card's path is not enough for a match.
  link(device_ + "/drm/card0/card0-DP-1/drm_dp_aux0/device", "../../card0-DP-1");
  write(device_ + "/drm/card0/card0-DP-1/status", "connected\n");
  EXPECT_FALSE(findDrmCard(239, 0, CardSources{root_, kPciIds}));
  // A render node whose device is another one than any card's.
  link("sys/dev/char/226:129", "../../devices/pci0000:00/0000:00:03.0/drm/renderD129");
  link("sys/devices/pci0000:00/0000:00:03.0/drm/renderD129/device", "../../../0000:00:03.0");
  // This node is well formed, but no entry of sys/class/drm has 0000:00:03.0 as its device.
  EXPECT_FALSE(findDrmCard(226, 129, CardSources{root_, kPciIds}));
}

// A database the program cannot use names nothing and ends nothing.
class Database : public CardTree {};

TEST_F(Database, UnusableDatabasesNameNothing) {
  // The vendor line is in order, but the bad device line after it spoils the whole file, so 1002
  // must not be found either.
  write("ids/malformed", "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n\tzz73  Broken\n");
  write("ids/duplicate", "1002  One\n1002  Two\n");
  write("ids/subsystem-of-nobody", "S 1234\n");
  write("ids/long-line", "1002  " + std::string(5000, 'A') + "\n");
  write("ids/empty", "");
  fs::create_directories(at("ids/directory"));
  pipe("ids/pipe");
  for (const char* file : {"malformed", "duplicate", "subsystem-of-nobody", "long-line", "empty",
                           "directory", "pipe", "missing"}) {
    SCOPED_TRACE(file);
    const std::string path = root_ + "/ids/" + file;
    PciNames names(path);
    // Three of the files do hold an entry for 1002, so finding nothing means the file was
    // rejected, not that the id was absent.
    EXPECT_FALSE(names.vendor(0x1002));
    const std::vector<DrmCard> list = listDrmCards(CardSources{root_, path});
    ASSERT_EQ(list.size(), 1u);
    // The card's ids come from the tree, so the listing goes on and prints them in place of names.
    EXPECT_EQ(list[0].name, "Device 8086:3e92");
    EXPECT_EQ(list[0].manufacturer, "");
  }
  // A file that is present but rejected counts as unavailable, just like one that is absent.
  EXPECT_FALSE(PciNames(root_ + "/ids/malformed").available());
  EXPECT_FALSE(PciNames(root_ + "/ids/missing").available());
}

}  // namespace
}  // namespace keelson::platform
