// The board of a display whose drawing a known graphics card does.
#pragma once

#include "display/display.h"
#include "system/graphics_cards.h"

namespace keelson::platform {

// Makes `card` the board: its name, maker, PCI identity and video memory, and its kernel
// driver as the chip driver with the driver's version. The board driver (what renders: a
// display server, say) is left as it is.
void applyCard(const DrmCard& card, BoardInfo& board);

}  // namespace keelson::platform
