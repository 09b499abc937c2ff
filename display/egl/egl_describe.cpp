/*
 * Turns what EGL and OpenGL ES report into a device choice, a driver version, a mode list and a
 * board record. The display's set-up calls chooseEglDevice before it has a context, then
 * mesaVersionOf on the GL version text. The finished description gives eglMonitorName its text,
 * which eglModes copies into each mode, and eglDefaultModeId picks from that list. The functions
 * keep no state between calls, so results depend on the arguments and the constant tables.
 */
#include "display/egl/egl_describe.h"

#include <charconv>
#include <iterator>

#include "display/backend_support.h"
#include "display/card_board.h"

namespace keelson::platform {
namespace {

using backend::kModeSizes;

// Mode ids: a fixed tag, the index of the size in the backends' table and the bits per pixel.
constexpr uint32_t kModeIdTag = 0x45000000;
// The size index sits above the low byte, which holds the depth: index 3 at 32 bits gives
// 0x45000320. The tag keeps every id nonzero.
constexpr uint32_t modeIdOf(std::size_t sizeIndex, uint16_t bits) {
  return kModeIdTag | static_cast<uint32_t>(sizeIndex << 8) | bits;
}
constexpr uint16_t kModeBits[] = {16, 32};

std::string_view baseName(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A decimal number at the start of `text`, and the rest after it.
std::optional<uint32_t> leadingNumber(std::string_view& text) {
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // No digits, or a number too large for 32 bits, gives nothing and leaves `text` where it was.
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

}  // namespace

std::optional<std::size_t> chooseEglDevice(const std::vector<EglDeviceEntry>& devices,
                                           std::string_view requested,
                                           std::string_view primaryRenderNode) {
  if (!requested.empty()) {
    for (std::size_t i = 0; i < devices.size(); ++i) {
      if (devices[i].renderNode == requested || devices[i].deviceFile == requested) return i;
    }
    // A requested path that matches no device ends the search here, so the later choices never
    // replace it silently.
    return std::nullopt;
  }
  if (!primaryRenderNode.empty()) {
    for (std::size_t i = 0; i < devices.size(); ++i) {
      if (!devices[i].software && baseName(devices[i].renderNode) == primaryRenderNode) return i;
    }
  }
  for (std::size_t i = 0; i < devices.size(); ++i) {
    // A device that names only a card node is passed over here; it can be chosen only by request.
    if (!devices[i].software && !devices[i].renderNode.empty()) return i;
  }
  return std::nullopt;
}

std::optional<DriverVersion> mesaVersionOf(std::string_view glVersion) {
  const auto at = glVersion.find("Mesa ");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = glVersion.substr(at + 5);
  const std::optional<uint32_t> major = leadingNumber(rest);
  // For "Mesa 22.3.6", major takes 22 and leaves ".3.6"; after the dot, minor takes 3 and ".6"
  // stays unread.
  if (!major || rest.empty() || rest.front() != '.') return std::nullopt;
  rest.remove_prefix(1);
  const std::optional<uint32_t> minor = leadingNumber(rest);
  if (!minor) return std::nullopt;
  return DriverVersion{*major, *minor};
}

std::string eglMonitorName(const EglDescription& egl) {
  std::string name = "EGL " + egl.platform + ", " + egl.version + ", locked through a ";
  name += egl.persistentLock ? "persistently mapped buffer" : "mapped buffer";
  if (egl.software) name += " in main memory";
  return name;
}

BoardInfo eglBoard(const EglDescription& egl) {
  BoardInfo board;
  // The card goes in first, so the renderer's name and the GL driver set below win over anything
  // it wrote there.
  if (egl.card) applyCard(*egl.card, board);
  board.name = egl.renderer;
  if (egl.software) {
    board.name += " software renderer (the processor, not a graphics card)";
  }
  board.boardDriver = egl.driverName.empty() ? std::string("OpenGL ES") : egl.driverName;
  board.boardDriverVersion = egl.driverVersion;
  if (!board.boardDriverVersion) board.boardDriverVersion = DriverVersion{0, 0};
  return board;
}

std::vector<ScreenMode> eglModes(uint32_t maxDimension, const std::string& monitorName) {
  std::vector<ScreenMode> modes;
  for (std::size_t i = 0; i < std::size(kModeSizes); ++i) {
    if (kModeSizes[i].width > maxDimension || kModeSizes[i].height > maxDimension) continue;
    for (uint16_t bits : kModeBits) {
      ScreenMode mode;
      // The index counts skipped sizes too, so a mode's id does not depend on `maxDimension`.
      mode.id = modeIdOf(i, bits);
      mode.width = kModeSizes[i].width;
      mode.height = kModeSizes[i].height;
      mode.depth = bits;
      mode.monitorName = monitorName;
      mode.refreshRate = 0;  // an off-screen framebuffer is never refreshed
      modes.push_back(std::move(mode));
    }
  }
  return modes;
}

uint32_t eglDefaultModeId(const std::vector<ScreenMode>& modes) {
  const ScreenMode* best = nullptr;
  for (const ScreenMode& mode : modes) {
    if (mode.depth != 32) continue;
    if (mode.width == 1920 && mode.height == 1080) return mode.id;
    // The strict comparison keeps the earlier of two equal areas, and the 64-bit product cannot
    // overflow.
    if (best == nullptr ||
        uint64_t{mode.width} * mode.height > uint64_t{best->width} * best->height)
      best = &mode;
  }
  return best == nullptr ? 0 : best->id;
}

}  // namespace keelson::platform
