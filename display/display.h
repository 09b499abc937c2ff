// The display layer: the one interface through which the benchmark opens a screen, draws
// on it and reads it back. A backend (the memory display, the X11 display, the EGL display)
// implements `Display`; everything above it sees only these types.
//
// Geometry follows a classic screen/window model: a screen of the mode's size whose top
// `barHeight` rows are a title bar, and one window covering everything below it. The
// window's rastport draws in window coordinates (origin at screen row `barHeight`) and is
// clipped to the window; the screen's bitmap takes screen coordinates.
//
// Every drawing operation clips to the bitmap (and rastport) it writes or reads, so a
// caller's mistake never touches memory outside a bitmap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "system/driver_version.h"

namespace keelson::platform {

class Display;

// Pixel formats a bitmap can have. The numbers are stable codes handed around in render
// infos and locks; they carry no meaning beyond identifying the layout.
enum class PixelFormat : uint32_t {
  Unknown = 0,
  R5G6B5 = 10,   // 16 bits, rrrrrggg gggbbbbb in a native-endian 16-bit word
  R8G8B8 = 3,    // 24 bits, packed, as pixman's r8g8b8
  A8R8G8B8 = 9,  // 32 bits, alpha in the top byte of a native-endian 32-bit word
  Alpha8 = 21,   // 8 bits of alpha only
};

struct ScreenMode {
  uint32_t id = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t depth = 0;
  std::string monitorName;
  uint32_t refreshRate = 0;  // Hz; 0 when nothing is refreshed
};

// The mode of `modes` with that id, if there is one.
inline std::optional<ScreenMode> findModeById(const std::vector<ScreenMode>& modes, uint32_t id) {
  for (const ScreenMode& mode : modes) {
    if (mode.id == id) return mode;
  }
  return std::nullopt;
}

// A bitmap is a backend object; callers hold it by pointer and free it through the
// display that allocated it (or through `BitMapHandle`).
struct BitMap;

// BytesPerRow is the length of a row of the bitmap's pixels as a lock would report it (or
// as they would be laid out in memory where the bitmap cannot be locked).
enum class BitMapAttr { BytesPerPixel, PixelFormat, Width, Height, BytesPerRow };

// Where drawing through a rastport lands: `bitMap`, offset by (originX, originY) and
// clipped to width × height (a negative extent means "the whole bitmap").
struct RastPort {
  BitMap* bitMap = nullptr;
  int32_t originX = 0;
  int32_t originY = 0;
  int32_t width = -1;
  int32_t height = -1;
};

inline RastPort initRastPort(BitMap* bitMap) {
  RastPort rp;
  rp.bitMap = bitMap;
  return rp;
}

struct Screen {
  Display* display = nullptr;
  BitMap* bitMap = nullptr;
  uint32_t modeId = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t depth = 0;
  int8_t barHeight = 0;
};

struct Window {
  Screen* screen = nullptr;
  RastPort rastPort;  // bitMap is the screen's bitmap; origin and clip are the window's
  int32_t left = 0;
  int32_t top = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Memory side of a pixel-array transfer: tightly described rows in the screen's format.
struct RenderInfo {
  void* memory = nullptr;
  uint16_t bytesPerRow = 0;
  uint16_t pad = 0;
  PixelFormat format = PixelFormat::Unknown;
};

// What a bitmap lock reports.
struct BitMapLock {
  uint8_t* memory = nullptr;
  uint16_t bytesPerRow = 0;
  uint16_t pad = 0;
  PixelFormat format = PixelFormat::Unknown;
};

// Flags of `CompositeParams::flags`.
inline constexpr uint32_t kCompositeIgnoreDestAlpha = 1u << 4;

// Porter-Duff OVER of `width` × `height` pixels of the source at (srcX, srcY), optionally
// multiplied by the 8-bit `mask` (same coordinates as the source), onto the destination
// at (dstX, dstY).
struct CompositeParams {
  int32_t srcX = 0;
  int32_t srcY = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  const BitMap* mask = nullptr;
  int32_t dstX = 0;
  int32_t dstY = 0;
  uint32_t flags = kCompositeIgnoreDestAlpha;
};

// The graphics "board" behind a mode, as far as the backend knows it.
struct BoardInfo {
  std::string name;          // empty when unknown
  std::string manufacturer;  // the card's maker; empty when unknown
  uint32_t productId = 0;    // PCI identity; 0 when there is none
  uint32_t vendorId = 0;
  uint32_t subProductId = 0;
  uint32_t subVendorId = 0;
  // A driver's version is the one given here where the backend knows it (a display server's
  // release, say), else `libraryVersion` of its name.
  std::string boardDriver;  // empty when none
  std::optional<DriverVersion> boardDriverVersion;
  std::string chipDriver;  // empty when none
  std::optional<DriverVersion> chipDriverVersion;
  uint64_t videoMemory = 0;  // bytes; 0 when unknown
};

// Told when the screen title on show changes, so that it can be shown outside the display
// too (the program's status line on a terminal).
class TitleObserver {
 public:
  virtual ~TitleObserver() = default;
  // `title` (the display's copy, at most 1023 bytes) is now shown.
  virtual void titleShown(const char* title) = 0;
  // No title is shown any more.
  virtual void titleHidden() = 0;
};

// Thrown by the operations that wait for a display server's answer once the connection to
// it is gone. The message is the reason without a prefix ("Lost the connection to the X
// server."); the run reports it as a fatal error.
class DisplayLost : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Display {
 public:
  virtual ~Display() = default;

  // Backend name as chosen by KEELSON_DISPLAY ("memory", ...).
  virtual std::string_view name() const = 0;

  // Modes this backend can open, and the one the chooser starts on.
  virtual std::vector<ScreenMode> modes() const = 0;
  virtual uint32_t defaultModeId() const = 0;
  virtual BoardInfo board(uint32_t modeId) const = 0;

  // Screens and windows; null on failure. Close a window before its screen.
  virtual Screen* openScreen(uint32_t modeId, uint32_t width, uint32_t height, uint16_t depth,
                             const char* title) = 0;
  virtual void closeScreen(Screen* screen) = 0;
  virtual Window* openWindow(Screen* screen, int32_t left, int32_t top, uint32_t width,
                             uint32_t height, const char* title) = 0;
  virtual void closeWindow(Window* window) = 0;

  // The display keeps its own copy of the title (at most 1023 bytes are kept). A title on
  // show is reported to the title observer whenever it changes, and its end when it is
  // hidden or its screen closes.
  virtual void setScreenTitle(Screen* screen, const char* title) = 0;
  virtual const char* screenTitle(const Screen* screen) const = 0;
  virtual void showTitle(Screen* screen, bool show) = 0;

  // Who is told of the title on show; null (the default) for nobody. It must outlive the
  // display's screens.
  virtual void setTitleObserver(TitleObserver* observer) { titleObserver_ = observer; }

  // Off-screen bitmaps: one in the format of `friendBitMap`, or 8-bit alpha only.
  // Contents are undefined. Null on failure.
  virtual BitMap* allocBitMap(uint32_t width, uint32_t height, const BitMap* friendBitMap) = 0;
  virtual BitMap* allocAlphaBitMap(uint32_t width, uint32_t height) = 0;
  virtual void freeBitMap(BitMap* bitMap) = 0;
  virtual uint32_t bitMapAttr(const BitMap* bitMap, BitMapAttr attr) const = 0;

  // Fill with inclusive corners; `argb` is converted to the bitmap's format (an alpha-only
  // bitmap keeps the low byte).
  virtual void fillRect(RastPort* rp, int32_t minX, int32_t minY, int32_t maxX, int32_t maxY,
                        uint32_t argb) = 0;
  // Plain copy; correct when source and destination overlap in one bitmap.
  virtual void bltBitMap(const BitMap* src, int32_t srcX, int32_t srcY, BitMap* dst, int32_t dstX,
                         int32_t dstY, int32_t width, int32_t height) = 0;
  // 0 on success, non-zero where the backend cannot composite.
  virtual int composite(const BitMap* src, BitMap* dst, const CompositeParams& params) = 0;
  // width × height pixels between memory (rows of info.bytesPerRow bytes, starting at
  // (memX, memY) of that memory) and the rastport at (x, y). No format conversion.
  virtual void writePixelArray(const RenderInfo& info, int32_t memX, int32_t memY, RastPort* rp,
                               int32_t x, int32_t y, int32_t width, int32_t height) = 0;
  virtual void readPixelArray(const RenderInfo& info, int32_t memX, int32_t memY, RastPort* rp,
                              int32_t x, int32_t y, int32_t width, int32_t height) = 0;

  // Writable pixel address, bytes per row and format of a bitmap. False when the bitmap
  // has no memory the processor can reach.
  virtual bool lockBitMap(BitMap* bitMap, BitMapLock* lock) = 0;
  virtual void unlockBitMap(BitMap* bitMap) = 0;

  // The memory the run's pixel arrays and copies move through, `bytes` long and aligned to
  // 64 bytes, or null. The display hands it out so that its fastest transfer path can use
  // it directly (a segment the display server shares, say). Valid until it is freed or the
  // display is destroyed.
  virtual uint8_t* allocTransferBuffer(uint32_t bytes) = 0;
  virtual void freeTransferBuffer(uint8_t* buffer) = 0;

  // Returns once everything drawn so far is on the target. Every timed test calls it before
  // its second time stamp, so that a display that queues its drawing is measured drawing,
  // not queueing. A no-op where drawing is synchronous. Throws `DisplayLost` when the
  // display's server has gone away.
  virtual void waitForDisplay() = 0;

 protected:
  // For the backends: who is told of the title on show, or null.
  TitleObserver* titleObserver() const { return titleObserver_; }

 private:
  TitleObserver* titleObserver_ = nullptr;
};

// Frees a bitmap through the display that allocated it.
struct BitMapDeleter {
  Display* display = nullptr;
  void operator()(BitMap* bitMap) const {
    if (bitMap != nullptr && display != nullptr) display->freeBitMap(bitMap);
  }
};
using BitMapHandle = std::unique_ptr<BitMap, BitMapDeleter>;

// Frees a transfer buffer through the display that handed it out.
struct TransferBufferDeleter {
  Display* display = nullptr;
  void operator()(uint8_t* buffer) const {
    if (buffer != nullptr && display != nullptr) display->freeTransferBuffer(buffer);
  }
};
using TransferBufferHandle = std::unique_ptr<uint8_t, TransferBufferDeleter>;

// Holds a bitmap lock for its scope.
class ScopedBitMapLock {
 public:
  ScopedBitMapLock(Display& display, BitMap* bitMap) : display_(display), bitMap_(bitMap) {
    locked_ = display_.lockBitMap(bitMap_, &lock_);
  }
  ~ScopedBitMapLock() {
    if (locked_) display_.unlockBitMap(bitMap_);
  }
  ScopedBitMapLock(const ScopedBitMapLock&) = delete;
  ScopedBitMapLock& operator=(const ScopedBitMapLock&) = delete;

  bool locked() const { return locked_; }
  const BitMapLock& info() const { return lock_; }

 private:
  Display& display_;
  BitMap* bitMap_;
  BitMapLock lock_;
  bool locked_ = false;
};

}  // namespace keelson::platform
