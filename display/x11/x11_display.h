// The X11 display: draws through the X server of the desktop (Xorg, Xwayland, Xvfb), so
// that a run measures the server and the graphics driver behind it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "display/display.h"
#include "system/graphics_cards.h"

namespace keelson::platform {

// Finds the card behind the device node with these device numbers (the render node the X
// server names); nothing when no card is known for it.
using X11CardLookup = std::function<std::optional<DrmCard>(uint32_t major, uint32_t minor)>;

struct X11DisplayOptions {
  // The display to connect to, as in DISPLAY; empty for the DISPLAY of the environment.
  std::string displayName;
  // How long the server may take to accept the connection.
  std::chrono::milliseconds connectTimeout{5000};
  // The card behind the server's render device; without it no card is claimed.
  X11CardLookup cardLookup;
};

// Connects and opens the display; null with `error` set to the reason (naming the display)
// when the server cannot be reached or offers nothing this display can draw on.
std::unique_ptr<Display> makeX11Display(const X11DisplayOptions& options, std::string* error);

// The display of the environment's DISPLAY where it names a server that answers within a
// short time and that this display can draw on; null, with no message, otherwise.
std::unique_ptr<Display> openX11WhereDisplayAnswers(X11CardLookup cardLookup);

}  // namespace keelson::platform
