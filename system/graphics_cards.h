// The machine's graphics cards: the DRM devices the kernel lists in sysfs, described without
// special rights.
//
// Like the other system queries, every function takes the root directory of the tree it
// reads ("/" for the running system), so that tests run on recorded trees. Inside that tree
// symbolic links are followed as the kernel would follow them, but never out of it: a link
// that leaves the tree, dangles, or takes part in a loop counts as missing. Missing,
// unreadable, oversized or malformed files never raise: texts come back empty and numbers
// as 0.
//
// Sources, relative to the root:
//   cards             sys/class/drm/cardN (connectors such as cardN-DP-1 and render nodes
//                     are not cards), in the order of N
//   device            cardN/device; for a virtio GPU behind a PCI transport, the PCI
//                     function its virtio device sits on gives the PCI identity
//   PCI identity      vendor, device, subsystem_vendor and subsystem_device of the PCI
//                     function ("0x1002" and the like)
//   names             the PCI ID database through libpci; without a PCI identity, the
//                     kernel's name of the device
//   kernel driver     the name of cardN/device/driver; its version from
//                     sys/module/DRIVER/version, else the kernel's
//   video memory      cardN/device/mem_info_vram_total (amdgpu; bytes). Other drivers
//                     publish nothing there, and nothing else is taken for it
//   primary           boot_vga = 1 of the PCI function; without any, the first card
//   render node       the renderDN beside cardN
//   device numbers    sys/dev/char/MAJOR:MINOR, the node's entry
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "system/driver_version.h"
#include "system/sysquery.h"

namespace keelson::platform {

struct PciIdentity {
  uint32_t vendorId = 0;
  uint32_t deviceId = 0;  // the product
  uint32_t subsystemVendorId = 0;
  uint32_t subsystemDeviceId = 0;
};

struct DrmCard {
  std::string node;    // "card0"
  std::string device;  // the kernel's name of its device: "0000:0d:00.0",
                       // "simple-framebuffer.0"; empty when unknown
  // Vendor and device read from the PCI function (subsystem identifiers that cannot be
  // read stay 0); without it all four identifiers are 0.
  bool hasPciIdentity = false;
  PciIdentity pci;
  // The PCI vendor's name; empty when unknown.
  std::string manufacturer;
  // Vendor and device name ("Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX
  // 6800/6800 XT / 6900 XT]"); where the database does not know them, libpci's words for
  // an unknown one ("Intel Corporation Device 56a0", "Device 1234:5678"); without a PCI
  // identity the device's name; empty when there is no device.
  std::string name;
  std::string driver;           // "amdgpu"; empty when no driver is bound
  DriverVersion driverVersion;  // 0.0 when unknown
  uint64_t videoMemory = 0;     // bytes; 0 when not published
  bool primary = false;
  std::string renderNode;  // "renderD128"; empty when the card has none
};

// Where the descriptions come from.
struct CardSources {
  std::string root = kLiveRoot;
  std::string pciIds;  // the PCI ID database; empty: the system's
};

// Every DRM card, in the order of its number. Exactly one is primary when there is any.
std::vector<DrmCard> listDrmCards(const CardSources& sources = CardSources());

// The card a DRM node belongs to, by the node's device numbers (those `fstat` gives for an
// open render node or card node). Nothing when the numbers name no DRM node of a listed
// card.
std::optional<DrmCard> findDrmCard(uint32_t major, uint32_t minor,
                                   const CardSources& sources = CardSources());

// Parsing helpers behind the queries, exposed for their tests.

// A PCI identifier as sysfs writes it: "0x", four hexadecimal digits, an end of line.
std::optional<uint32_t> parsePciId(const std::string& text);

}  // namespace keelson::platform
