// How the X11 display describes the server it draws on: the release numbers, the mode list,
// the monitor name and the board. Plain functions of what the server reported, so that they
// hold without a server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "display/display.h"
#include "display/x11/x11_display.h"
#include "system/graphics_cards.h"

namespace keelson::platform {

// A server's release as text and as the major and minor number the report keeps.
struct X11Release {
  std::string text;  // "21.1.7"
  uint32_t major = 0;
  uint32_t minor = 0;
};

// Reads the vendor release number of the connection setup. The X.Org Foundation encodes
// version a.b.c.d as a·10^7 + b·10^5 + c·10^3 + d; since its 21.1 release the servers
// number themselves 1.MAJOR.MINOR.PATCH in that scheme, so 12101007 is 21.1.7 (major 21,
// minor 1) while 11906000 is 1.19.6 (major 1, minor 19). Other vendors' numbers are taken
// as they are: the number is the major, the minor is 0.
X11Release decodeVendorRelease(std::string_view vendor, uint32_t release);

// What tells which program the server is, as gathered from the connection.
struct X11ProgramClues {
  std::string vendor;
  X11Release release;
  std::vector<std::string> outputNames;  // RandR's output names ("XWAYLAND0", "HDMI-1")
  bool xwaylandExtension = false;        // the server offers the XWAYLAND extension
  std::string lockHolder;                // the program of the process in the display's lock file
  std::string peer;                      // the program at the other end of the socket
};

// The server's program. Xwayland is named so when any clue says it: its RandR outputs
// (XWAYLAND0, ...), its extension, an X.Org release from 22 on (the X.Org server's own
// releases end at 21.1; Xwayland's go on from 22.1), or its process holding the lock file.
// That comes before the socket's peer, which under a compositor that opens the X socket and
// hands it on (weston) is the compositor. Otherwise the peer, then the lock file's holder,
// then the vendor.
std::string x11ServerProgram(const X11ProgramClues& clues);

// The process id in the text of an X display's lock file ("      1234\n"), or 0.
int pidInLockFile(std::string_view text);
// The display number of a local display name (":1", ":1.0", "unix:1"), or nothing for a
// display on another host.
std::optional<unsigned> localDisplayNumber(std::string_view displayName);

// Everything the report says about the server.
struct X11ServerDescription {
  std::string displayName;  // ":0"
  std::string vendor;       // "The X.Org Foundation"
  X11Release release;
  std::string program;        // the server's program ("Xorg", "Xvfb", "Xwayland"), else the vendor
  bool sharedMemory = false;  // pixel arrays through an MIT-SHM segment
  std::optional<DrmCard> card;
};

// "X11 :0, The X.Org Foundation 21.1.7, shared-memory pixel arrays", or "..., pixel arrays
// over the connection" where no segment could be attached.
std::string x11MonitorName(const X11ServerDescription& server);

// The card when it is known, else the server itself: vendor and release as the name, no
// PCI identity, video memory unknown. The board driver is the server's program with its
// release; the chip driver the card's kernel driver.
BoardInfo x11Board(const X11ServerDescription& server);

// The card behind the device node MAJOR:MINOR of the running system, from sysfs.
std::optional<DrmCard> systemCardBehind(uint32_t major, uint32_t minor);

// The refresh rate of a mode's timings in whole hertz; 0 when the timings are missing.
uint32_t refreshRateOf(uint32_t dotClock, uint32_t htotal, uint32_t vtotal, bool interlaced,
                       bool doubleScan);

// The modes a root window of this size offers at these bit depths (16 and 32): the fixed
// size list where it fits, and the root's own size.
std::vector<ScreenMode> x11Modes(uint32_t rootWidth, uint32_t rootHeight,
                                 const std::vector<uint16_t>& bitDepths,
                                 const std::string& monitorName, uint32_t refreshRate);

// The largest mode at `rootBits` (the root window's depth as bits per pixel), else the
// largest at the first depth offered; 0 without modes.
uint32_t x11DefaultModeId(const std::vector<ScreenMode>& modes, uint16_t rootBits);

}  // namespace keelson::platform
