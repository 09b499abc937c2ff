#include "display/registry.h"

#include <pixman.h>

#include "display/egl/egl_display.h"
#include "display/memory/memory_display.h"
#include "display/x11/x11_display.h"
#include "display/x11/x11_server.h"
#include "system/graphics_cards.h"
#include "system/process.h"

namespace keelson::platform {

namespace {

// The oldest pixman whose fast paths the memory display relies on.
constexpr int kMinimumPixman = PIXMAN_VERSION_ENCODE(0, 34, 0);

std::unique_ptr<Display> openMemory(std::string* /*error*/) {
  return makeMemoryDisplay();
}

// The X server names its render device through DRI3; the card behind it comes from sysfs.
std::unique_ptr<Display> openX11(std::string* error) {
  X11DisplayOptions options;
  options.cardLookup = systemCardBehind;
  return makeX11Display(options, error);
}

std::unique_ptr<Display> openX11ByDefault() {
  return openX11WhereDisplayAnswers(systemCardBehind);
}

// The device KEELSON_EGL_DEVICE names, else the primary card's render node; the card behind
// it comes from sysfs.
std::unique_ptr<Display> openEgl(std::string* error) {
  EglDisplayOptions options;
  options.device = setting("KEELSON_EGL_DEVICE").value_or("");
  for (const DrmCard& card : listDrmCards()) {
    if (card.primary) options.primaryRenderNode = card.renderNode;
  }
  options.cardLookup = systemCardBehind;
  return makeEglDisplay(options, error);
}

// Only when asked for by name: the GL driver is worth measuring on purpose, and opening it
// costs a context (and, on llvmpipe, every core) for a run that may not want it.
std::unique_ptr<Display> neverByDefault() {
  return nullptr;
}

// The X server of the desktop where there is one that answers; the memory display otherwise.
// The last row is the default where no other opens.
constexpr DisplayBackend kBackends[] = {
    {"x11", openX11, openX11ByDefault},
    {"egl", openEgl, neverByDefault},
    {"memory", openMemory, makeMemoryDisplay},
};

}  // namespace

std::span<const DisplayBackend> displayBackends() {
  return kBackends;
}

std::string displayBackendNames() {
  std::string names;
  for (const DisplayBackend& backend : kBackends) {
    if (!names.empty()) names += ", ";
    names += backend.name;
  }
  return names;
}

std::string_view fallbackDisplayBackend() {
  return kBackends[std::size(kBackends) - 1].name;
}

std::unique_ptr<Display> openDisplay(std::string_view name, std::string* error) {
  if (name.empty()) {
    // The display that shows it is usable is the one the run draws on: it is opened once.
    for (const DisplayBackend& backend : kBackends) {
      if (std::unique_ptr<Display> display = backend.openByDefault()) return display;
    }
    name = fallbackDisplayBackend();
  }
  for (const DisplayBackend& backend : kBackends) {
    if (name == backend.name) {
      std::string reason;
      std::unique_ptr<Display> display = backend.open(&reason);
      if (!display && error != nullptr) *error = reason;
      return display;
    }
  }
  if (error != nullptr) {
    *error = "Unknown display backend \"" + std::string(name) +
             "\" (KEELSON_DISPLAY); available: " + displayBackendNames();
  }
  return nullptr;
}

bool drawingLibraryUsable(std::string* reason) {
  if (pixman_version() >= kMinimumPixman) return true;
  if (reason != nullptr) {
    *reason = std::string("pixman ") + pixman_version_string() + " is older than 0.34.";
  }
  return false;
}

std::string drawingLibraryVersion() {
  return pixman_version_string();
}

}  // namespace keelson::platform
