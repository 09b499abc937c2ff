// The EGL display: draws with OpenGL ES through EGL, with no display server in between, so
// that a run measures the graphics card (or, without one, Mesa's software rasteriser).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "display/display.h"
#include "system/graphics_cards.h"

namespace keelson::platform {

// Finds the card behind the device node with these device numbers (the render node the
// display draws through); nothing when no card is known for it.
using EglCardLookup = std::function<std::optional<DrmCard>(uint32_t major, uint32_t minor)>;

struct EglDisplayOptions {
  // The device to draw on, as its render node or card node ("/dev/dri/renderD129"); empty:
  // the one whose render node is `primaryRenderNode`, else the first graphics device, else
  // the surfaceless platform (Mesa's software rasteriser).
  std::string device;
  // The primary card's render node ("renderD128"); empty where none is known.
  std::string primaryRenderNode;
  // The card behind the chosen render node; without it no card is claimed.
  EglCardLookup cardLookup;
};

// Opens EGL and an OpenGL ES 3 context; null with `error` set to a message naming what is
// missing (EGL itself, the device, an ES 3 context) when it cannot.
std::unique_ptr<Display> makeEglDisplay(const EglDisplayOptions& options, std::string* error);

}  // namespace keelson::platform
