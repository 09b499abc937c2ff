// The recorded amdgpu desktop (tests/system/data/amdgpu_desktop, its render node 226:128) as
// the display tests see it: the card the system lists, and what every display's board keeps of
// it. Header-only: the suites that include it link the display library.
#pragma once

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "display/display.h"
#include "system/graphics_cards.h"

namespace keelson::testing {

// The recorded trees of `dataDir` (the system tests' data) with its small ID database.
inline platform::CardSources desktopCardSources(const std::string& dataDir) {
  return {dataDir + "/amdgpu_desktop", dataDir + "/pci.ids"};
}

// The card behind the desktop's render node.
inline std::optional<platform::DrmCard> desktopCard(const std::string& dataDir) {
  return platform::findDrmCard(226, 128, desktopCardSources(dataDir));
}

// What a board made from the desktop's card carries of it, whichever display describes it:
// its maker, its PCI identity, its video memory and its kernel driver with that driver's
// version.
inline void expectBoardOfDesktopCard(const platform::BoardInfo& board,
                                     const platform::DrmCard& card) {
  EXPECT_EQ(board.manufacturer, card.manufacturer);
  EXPECT_FALSE(board.manufacturer.empty());
  EXPECT_EQ(board.productId, 0x73bfu);
  EXPECT_EQ(board.vendorId, 0x1002u);
  EXPECT_EQ(board.subProductId, card.pci.subsystemDeviceId);
  EXPECT_EQ(board.subVendorId, card.pci.subsystemVendorId);
  EXPECT_EQ(board.videoMemory, card.videoMemory);
  EXPECT_NE(board.videoMemory, 0u);
  EXPECT_EQ(board.chipDriver, "amdgpu");
  ASSERT_TRUE(board.chipDriverVersion.has_value());
  EXPECT_EQ(board.chipDriverVersion->version, card.driverVersion.version);
  EXPECT_EQ(board.chipDriverVersion->revision, card.driverVersion.revision);
}

}  // namespace keelson::testing
