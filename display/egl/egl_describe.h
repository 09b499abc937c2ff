// How the EGL display describes what it draws with: the device it picks, the modes, the
// monitor name and the board. Plain functions of what EGL and OpenGL ES reported, so that
// they hold without a device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "display/display.h"
#include "system/graphics_cards.h"

namespace keelson::platform {

// One device EGL lists (EGL_EXT_device_enumeration), as far as it says.
struct EglDeviceEntry {
  std::string renderNode;  // "/dev/dri/renderD128"; empty when it names none
  std::string deviceFile;  // "/dev/dri/card0"; empty when it names none
  bool software = false;   // EGL_MESA_device_software: the processor renders
};

// Which listed device to draw on: the one at `requested` (KEELSON_EGL_DEVICE, a render node
// or card node path) when given, else the one whose render node is `primaryRenderNode` (the
// primary card's, "renderD128"), else the first with a render node that is not the
// software renderer. Nothing when none fits: with `requested` that is an error, without it
// the display falls back to the surfaceless platform.
std::optional<std::size_t> chooseEglDevice(const std::vector<EglDeviceEntry>& devices,
                                           std::string_view requested,
                                           std::string_view primaryRenderNode);

// The numbers of "Mesa 22.3.6" in a GL_VERSION such as "OpenGL ES 3.2 Mesa 22.3.6": major
// and minor; nothing where the text names no Mesa.
std::optional<DriverVersion> mesaVersionOf(std::string_view glVersion);

// Everything the report says about the EGL display.
struct EglDescription {
  std::string platform;    // "surfaceless platform", "device /dev/dri/renderD128"
  std::string renderer;    // GL_RENDERER
  std::string version;     // GL_VERSION
  std::string driverName;  // EGL_MESA_query_driver's name ("radeonsi", "swrast"); may be empty
  std::optional<DriverVersion> driverVersion;  // Mesa's, where it is Mesa
  bool software = false;                       // the processor renders (llvmpipe, softpipe)
  bool persistentLock = false;                 // locks through a persistently mapped buffer
  std::optional<DrmCard> card;                 // the card behind the render node
};

// "EGL surfaceless platform, OpenGL ES 3.2 Mesa 22.3.6, locked through a persistently mapped
// buffer in main memory".
std::string eglMonitorName(const EglDescription& egl);

// The renderer is the board. A card behind the render node gives its PCI identity, maker,
// video memory and kernel driver (the chip driver), as on X11; a software renderer says
// that the processor draws. The board driver is the GL driver with Mesa's version.
BoardInfo eglBoard(const EglDescription& egl);

// The mode sizes at 16 and 32 bits whose width and height are at most `maxDimension`.
std::vector<ScreenMode> eglModes(uint32_t maxDimension, const std::string& monitorName);

// 1920 × 1080 at 32 bits where offered, else the largest mode at 32 bits; 0 without modes.
uint32_t eglDefaultModeId(const std::vector<ScreenMode>& modes);

}  // namespace keelson::platform
