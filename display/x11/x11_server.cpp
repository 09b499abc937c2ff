/*
 * Turns what an X server reports into the strings, numbers and modes that describe it. The release
 * comes first: its decoded form is one of the clues that pick the server's program, and it also
 * goes into the monitor name and the board. The mode list is built from the root window's size and
 * the bit depths, and the default mode is then picked out of that list by id. No function keeps
 * state between calls, and input that cannot be parsed gives 0 or nothing rather than an error.
 */
#include "display/x11/x11_server.h"

#include <algorithm>
#include <iterator>

#include "display/backend_support.h"
#include "display/card_board.h"

namespace keelson::platform {
namespace {

using backend::kModeSizes;
using backend::ModeSize;

// Mode ids: a fixed tag, the index of the size in the backends' list (kRootSizeIndex for the
// root window's own size where the list lacks it) and the bits per pixel.
constexpr uint32_t kModeIdTag = 0x58000000;
// Must stay above every index of kModeSizes, or the root's own size would share an id with a
// listed one.
constexpr uint32_t kRootSizeIndex = 0x3F;
// The depth takes the low eight bits and the index those above: index 3 at 32 bits gives
// 0x58000320.
constexpr uint32_t modeIdOf(uint32_t sizeIndex, uint16_t bits) {
  return kModeIdTag | (sizeIndex << 8) | bits;
}

std::string number(uint32_t value) {
  return std::to_string(value);
}

}  // namespace

X11Release decodeVendorRelease(std::string_view vendor, uint32_t release) {
  X11Release result;
  if (vendor.find("X.Org") == std::string_view::npos) {
    result.text = number(release);
    result.major = release;
    return result;
  }
  const uint32_t a = release / 10000000;
  const uint32_t b = (release / 100000) % 100;
  const uint32_t c = (release / 1000) % 100;
  const uint32_t d = release % 1000;
  // 12101007 splits into 1, 21, 1, 7 and takes this branch; 11906000 splits into 1, 19, 6, 0 and
  // takes the other, where a zero fourth part is left out of the text.
  if (a == 1 && b >= 21) {
    result.text = number(b) + "." + number(c) + "." + number(d);
    result.major = b;
    result.minor = c;
  } else {
    result.text = number(a) + "." + number(b) + "." + number(c);
    if (d != 0) {
      result.text += '.';  // appended apart: "." + text trips GCC 12's -Wrestrict
      result.text += number(d);
    }
    result.major = a;
    result.minor = b;
  }
  return result;
}

std::string x11ServerProgram(const X11ProgramClues& clues) {
  constexpr std::string_view kXwayland = "Xwayland";
  const bool xwaylandOutput =
      std::any_of(clues.outputNames.begin(), clues.outputNames.end(),
                  [](const std::string& name) { return name.rfind("XWAYLAND", 0) == 0; });
  // The vendor test is needed because another vendor's major is its raw release number, which may
  // well be above 22.
  const bool xwaylandRelease =
      clues.vendor.find("X.Org") != std::string::npos && clues.release.major >= 22;
  if (xwaylandOutput || clues.xwaylandExtension || xwaylandRelease ||
      clues.lockHolder == kXwayland) {
    return std::string(kXwayland);
  }
  if (!clues.peer.empty()) return clues.peer;
  if (!clues.lockHolder.empty()) return clues.lockHolder;
  return clues.vendor;
}

int pidInLockFile(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return 0;
  int pid = 0;
  for (std::size_t i = first; i < text.size() && text[i] != '\n'; ++i) {
    // Checked before the multiplication, so the value ends at nine digits at most and cannot
    // overflow an int. Any other character before the newline, even a trailing space, makes the
    // whole result 0.
    if (text[i] < '0' || text[i] > '9' || pid > 99999999) return 0;
    pid = pid * 10 + (text[i] - '0');
  }
  return pid;
}

std::optional<unsigned> localDisplayNumber(std::string_view displayName) {
  const std::size_t colon = displayName.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view host = displayName.substr(0, colon);
  if (!host.empty() && host != "unix" && host != "localhost") return std::nullopt;
  std::string_view rest = displayName.substr(colon + 1);
  // Drops the screen number: ":1.0" leaves "1". Without a dot, find gives npos and the text stays
  // whole.
  rest = rest.substr(0, rest.find('.'));
  // Six digits at most keep the sum below well within an unsigned.
  if (rest.empty() || rest.size() > 6) return std::nullopt;
  unsigned value = 0;
  for (const char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

std::string x11MonitorName(const X11ServerDescription& server) {
  return "X11 " + server.displayName + ", " + server.vendor + " " + server.release.text +
         (server.sharedMemory ? ", shared-memory pixel arrays"
                              : ", pixel arrays over the connection");
}

BoardInfo x11Board(const X11ServerDescription& server) {
  BoardInfo board;
  board.boardDriver = server.program;
  board.boardDriverVersion = DriverVersion{server.release.major, server.release.minor};
  if (server.card) {
    applyCard(*server.card, board);
  } else {
    board.name = server.vendor + " " + server.release.text;
  }
  return board;
}

// Has the signature of X11CardLookup, so it can serve as the cardLookup option.
std::optional<DrmCard> systemCardBehind(uint32_t major, uint32_t minor) {
  return findDrmCard(major, minor);
}

uint32_t refreshRateOf(uint32_t dotClock, uint32_t htotal, uint32_t vtotal, bool interlaced,
                       bool doubleScan) {
  if (dotClock == 0 || htotal == 0 || vtotal == 0) return 0;
  // The division is done in double because the product of the totals could overflow 32 bits. A
  // clock of 148500000 over 2200 x 1125 gives 60.
  double rate = static_cast<double>(dotClock) / (static_cast<double>(htotal) * vtotal);
  if (interlaced) rate *= 2;
  if (doubleScan) rate /= 2;
  return static_cast<uint32_t>(rate + 0.5);
}

std::vector<ScreenMode> x11Modes(uint32_t rootWidth, uint32_t rootHeight,
                                 const std::vector<uint16_t>& bitDepths,
                                 const std::string& monitorName, uint32_t refreshRate) {
  struct Size {
    uint32_t index, width, height;
  };
  std::vector<Size> sizes;
  bool rootListed = false;
  for (uint32_t i = 0; i < std::size(kModeSizes); ++i) {
    const ModeSize& size = kModeSizes[i];
    if (size.width > rootWidth || size.height > rootHeight) continue;
    sizes.push_back({i, size.width, size.height});
    rootListed = rootListed || (size.width == rootWidth && size.height == rootHeight);
  }
  // Added last and only when no listed size equals the root, so no size appears twice; a root with
  // a zero side adds nothing.
  if (!rootListed && rootWidth > 0 && rootHeight > 0) {
    sizes.push_back({kRootSizeIndex, rootWidth, rootHeight});
  }
  std::vector<ScreenMode> modes;
  for (const Size& size : sizes) {
    // Depths vary fastest, so the first mode has the first depth of bitDepths, which
    // x11DefaultModeId falls back on.
    for (uint16_t bits : bitDepths) {
      ScreenMode mode;
      mode.id = modeIdOf(size.index, bits);
      mode.width = size.width;
      mode.height = size.height;
      mode.depth = bits;
      mode.monitorName = monitorName;
      mode.refreshRate = refreshRate;
      modes.push_back(std::move(mode));
    }
  }
  return modes;
}

uint32_t x11DefaultModeId(const std::vector<ScreenMode>& modes, uint16_t rootBits) {
  if (modes.empty()) return 0;
  const bool rootOffered = std::any_of(modes.begin(), modes.end(),
                                       [&](const ScreenMode& m) { return m.depth == rootBits; });
  const uint16_t bits = rootOffered ? rootBits : modes.front().depth;
  const ScreenMode* best = nullptr;
  for (const ScreenMode& mode : modes) {
    if (mode.depth != bits) continue;
    // Areas are compared in 64 bits, and the strict comparison keeps the earlier mode on a tie.
    if (best == nullptr ||
        uint64_t{mode.width} * mode.height > uint64_t{best->width} * best->height)
      best = &mode;
  }
  // Never null here: `bits` is the depth of at least one mode in the list, so the loop has set it.
  return best->id;
}

}  // namespace keelson::platform
