/*
 * Copies a card's identity, memory size and driver into a board record, leaving its other fields
 * alone.
 */
#include "display/card_board.h"

namespace keelson::platform {

void applyCard(const DrmCard& card, BoardInfo& board) {
  board.name = card.name;
  board.manufacturer = card.manufacturer;
  board.productId = card.pci.deviceId;
  board.vendorId = card.pci.vendorId;
  board.subProductId = card.pci.subsystemDeviceId;
  board.subVendorId = card.pci.subsystemVendorId;
  board.videoMemory = card.videoMemory;
  board.chipDriver = card.driver;
  // Otherwise a card with no driver would keep the board's previous version.
  board.chipDriverVersion.reset();
  if (!card.driver.empty()) {
    board.chipDriverVersion = card.driverVersion;
  }
}

}  // namespace keelson::platform
