// What the display backends have in common: the mode sizes they offer, the clipping
// arithmetic of their drawing operations, the modes learnt when a display opens, and the
// bookkeeping of their screens, windows, titles and off-screen bitmaps. Only the backends
// include it.
//
// Everything here is inline: the drawing operations clip with these functions in the timed
// loops, where they compile to the same code a backend would write out itself.
//
// A backend's bitmap type (`BitMapT` below) is plain data with `int32_t width, height`,
// `int32_t bytesPerPixel` and `PixelFormat format`; a screen record (`Record`) holds the public
// `Screen screen`, its `Windows windows` and its `ScreenTitle title`.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "display/display.h"

namespace keelson::platform::backend {

// The rows of the title bar at the top of every screen.
inline constexpr int8_t kBarHeight = 20;
// A screen title's buffer: 1023 bytes and the terminating zero.
inline constexpr std::size_t kTitleCapacity = 1024;
// Bitmap rows and transfer buffers start on this boundary.
inline constexpr std::size_t kRowAlignment = 64;

// The mode sizes, in the order whose index is part of a backend's mode ids.
struct ModeSize {
  uint32_t width;
  uint32_t height;
};
inline constexpr ModeSize kModeSizes[] = {{640, 480},   {800, 600},   {1024, 768},
                                          {1280, 720},  {1280, 1024}, {1600, 1200},
                                          {1920, 1080}, {2560, 1440}, {3840, 2160}};

// `bytes` rounded up to whole kRowAlignment blocks, as aligned_alloc takes a size.
inline std::size_t rowAlignedSize(uint32_t bytes) {
  return (std::size_t{bytes} + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
}

// ---- Clipping

// A half-open rectangle in bitmap coordinates; 64-bit so that no caller's values overflow.
struct Box {
  int64_t x0, y0, x1, y1;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
};

// What drawing through `rp` may touch of its bitmap, in bitmap coordinates.
template <typename BitMapT>
inline Box clipOf(const RastPort& rp, const BitMapT& bm) {
  Box clip{0, 0, bm.width, bm.height};
  if (rp.width >= 0) {
    clip.x0 = std::max<int64_t>(clip.x0, rp.originX);
    clip.x1 = std::min<int64_t>(clip.x1, int64_t{rp.originX} + rp.width);
  }
  if (rp.height >= 0) {
    clip.y0 = std::max<int64_t>(clip.y0, rp.originY);
    clip.y1 = std::min<int64_t>(clip.y1, int64_t{rp.originY} + rp.height);
  }
  return clip;
}

// Moves the start of a span on one axis up to `lowest`, shortening the span; `other` is the
// start of the paired span (source or destination), which moves with it.
inline void clipStart(int64_t& start, int64_t& other, int64_t& length, int64_t lowest) {
  if (start < lowest) {
    other += lowest - start;
    length -= lowest - start;
    start = lowest;
  }
}

// The pixels a fill with the inclusive corners (minX, minY) and (maxX, maxY) of the rastport
// covers, in bitmap coordinates and clipped.
template <typename BitMapT>
inline Box fillBox(const RastPort& rp, const BitMapT& bm, int32_t minX, int32_t minY, int32_t maxX,
                   int32_t maxY) {
  const Box clip = clipOf(rp, bm);
  return Box{std::max<int64_t>(int64_t{minX} + rp.originX, clip.x0),
             std::max<int64_t>(int64_t{minY} + rp.originY, clip.y0),
             std::min<int64_t>(int64_t{maxX} + rp.originX + 1, clip.x1),
             std::min<int64_t>(int64_t{maxY} + rp.originY + 1, clip.y1)};
}

// A copy of w × h pixels from (sx, sy) of a source to (dx, dy) of a destination.
struct CopyRect {
  int64_t sx, sy, dx, dy, w, h;
  bool empty() const { return w <= 0 || h <= 0; }
};

// A copy cut to both bitmaps: neither side starts before its bitmap or runs past its end.
template <typename BitMapT>
inline CopyRect clipCopy(CopyRect r, const BitMapT& src, const BitMapT& dst) {
  clipStart(r.sx, r.dx, r.w, 0);
  clipStart(r.dx, r.sx, r.w, 0);
  clipStart(r.sy, r.dy, r.h, 0);
  clipStart(r.dy, r.sy, r.h, 0);
  r.w = std::min({r.w, src.width - r.sx, dst.width - r.dx});
  r.h = std::min({r.h, src.height - r.sy, dst.height - r.dy});
  return r;
}

// A composite's rectangle cut to its bitmaps. The mask (null for none) shares the source's
// coordinates, so both bound the source rectangle.
template <typename BitMapT>
inline CopyRect clipComposite(const CompositeParams& params, const BitMapT& src, const BitMapT& dst,
                              const BitMapT* mask) {
  CopyRect r = clipCopy(CopyRect{params.srcX, params.srcY, params.dstX, params.dstY,
                                 int64_t{params.width}, int64_t{params.height}},
                        src, dst);
  if (mask != nullptr) {
    r.w = std::min<int64_t>(r.w, mask->width - r.sx);
    r.h = std::min<int64_t>(r.h, mask->height - r.sy);
  }
  return r;
}

// A pixel-array transfer of w × h pixels between (mx, my) of the memory and (bx, by) of the
// bitmap.
struct TransferRect {
  int64_t mx, my, bx, by, w, h;
  bool empty() const { return w <= 0 || h <= 0; }
};

// A transfer between memory from (memX, memY) on and the rastport at (x, y), cut to the
// rastport and its bitmap, and to the memory rectangle: nothing before its start is touched.
template <typename BitMapT>
inline TransferRect clipTransfer(const RastPort& rp, const BitMapT& bm, int32_t memX, int32_t memY,
                                 int32_t x, int32_t y, int32_t width, int32_t height) {
  const Box clip = clipOf(rp, bm);
  TransferRect r{memX, memY, int64_t{x} + rp.originX, int64_t{y} + rp.originY, width, height};
  clipStart(r.mx, r.bx, r.w, 0);
  clipStart(r.my, r.by, r.h, 0);
  clipStart(r.bx, r.mx, r.w, clip.x0);
  clipStart(r.by, r.my, r.h, clip.y0);
  r.w = std::min(r.w, clip.x1 - r.bx);
  r.h = std::min(r.h, clip.y1 - r.by);
  return r;
}

// ---- Windows

// The windows of one screen; a window keeps its address while it is open.
using Windows = std::vector<std::unique_ptr<Window>>;

// Opens a window on `screen` and puts it in the screen's windows. The window is cut to the
// screen, since nothing of it outside would be visible or drawable, and draws through the
// screen's bitmap in its own coordinates. Null where nothing of it is on the screen or memory
// is short.
inline Window* openWindowOn(Windows& windows, Screen* screen, int32_t left, int32_t top,
                            uint32_t width, uint32_t height) {
  const int64_t x0 = std::max<int64_t>(left, 0);
  const int64_t y0 = std::max<int64_t>(top, 0);
  const int64_t x1 = std::min<int64_t>(int64_t{left} + width, screen->width);
  const int64_t y1 = std::min<int64_t>(int64_t{top} + height, screen->height);
  if (x0 >= x1 || y0 >= y1) return nullptr;
  std::unique_ptr<Window> owned(new (std::nothrow) Window);
  if (!owned) return nullptr;
  Window& window = *owned;
  window.screen = screen;
  window.left = static_cast<int32_t>(x0);
  window.top = static_cast<int32_t>(y0);
  window.width = static_cast<uint32_t>(x1 - x0);
  window.height = static_cast<uint32_t>(y1 - y0);
  window.rastPort.bitMap = screen->bitMap;
  window.rastPort.originX = window.left;
  window.rastPort.originY = window.top;
  window.rastPort.width = static_cast<int32_t>(window.width);
  window.rastPort.height = static_cast<int32_t>(window.height);
  try {
    windows.push_back(std::move(owned));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return &window;
}

// ---- Titles

// A screen's title: the display's own copy, and whether it is on show.
struct ScreenTitle {
  bool shown = true;
  char text[kTitleCapacity] = {};
};

// Takes a copy of `text` (null for none), cut to kTitleCapacity - 1 bytes; returns its length.
inline std::size_t copyTitle(ScreenTitle& title, const char* text) {
  const std::size_t length = text == nullptr ? 0 : strnlen(text, kTitleCapacity - 1);
  if (length > 0) std::memcpy(title.text, text, length);
  title.text[length] = '\0';
  return length;
}

// ---- The display's objects

// A display backend's base: the screens it has open (newest last), each with its windows and
// its title, and its off-screen bitmaps, with the calls of `Display` that only look after
// them. `Derived`, the backend's display, provides
//   BitMapT* newBitMap(uint32_t width, uint32_t height, PixelFormat format);  // null: failed
//   void deleteBitMap(BitMapT* bitMap);
// and may hide the defaults below: destroyScreen (frees what a screen's record holds but its
// windows: its `BitMapT* bitMap`), bytesPerRow (a lock's row length: the bitmap's `stride`)
// and titleChanged (shows a new title on the screen itself: nothing). Its destructor calls
// closeEverything first, while what that needs is still there.
template <typename Derived, typename Record, typename BitMapT>
class DisplayBase : public Display {
 public:
  void closeScreen(Screen* screen) override {
    std::unique_ptr<Record> record = takeScreen(screen);
    if (record) self().destroyScreen(*record);
  }

  // A borderless backdrop window shows no title of its own.
  Window* openWindow(Screen* screen, int32_t left, int32_t top, uint32_t width, uint32_t height,
                     const char* /*title*/) override {
    Record* record = find(screen);
    if (record == nullptr) return nullptr;
    return openWindowOn(record->windows, screen, left, top, width, height);
  }

  // Nothing where the window is none of this display's.
  void closeWindow(Window* window) override {
    if (window == nullptr) return;
    Record* record = find(window->screen);
    if (record == nullptr) return;
    std::erase_if(record->windows,
                  [&](const std::unique_ptr<Window>& open) { return open.get() == window; });
  }

  void setScreenTitle(Screen* screen, const char* title) override {
    Record* record = find(screen);
    if (record == nullptr) return;
    copyTitle(record->title, title);
    self().titleChanged(*record);
    if (record->title.shown && titleObserver() != nullptr) {
      titleObserver()->titleShown(record->title.text);
    }
  }

  const char* screenTitle(const Screen* screen) const override {
    const Record* record = find(screen);
    return record == nullptr ? "" : record->title.text;
  }

  // Tells the observer where that changes anything.
  void showTitle(Screen* screen, bool show) override {
    Record* record = find(screen);
    if (record == nullptr || record->title.shown == show) return;
    record->title.shown = show;
    if (titleObserver() == nullptr) return;
    if (show) {
      titleObserver()->titleShown(record->title.text);
    } else {
      titleObserver()->titleHidden();
    }
  }

  BitMap* allocBitMap(uint32_t width, uint32_t height, const BitMap* friendBitMap) override {
    const PixelFormat format =
        friendBitMap == nullptr ? PixelFormat::A8R8G8B8 : ours(friendBitMap)->format;
    return adopt(self().newBitMap(width, height, format));
  }

  BitMap* allocAlphaBitMap(uint32_t width, uint32_t height) override {
    return adopt(self().newBitMap(width, height, PixelFormat::Alpha8));
  }

  // Only off-screen bitmaps of this display; a screen's bitmap goes with its screen.
  void freeBitMap(BitMap* bitMap) override {
    const auto found = std::find(bitMaps_.begin(), bitMaps_.end(), ours(bitMap));
    if (found == bitMaps_.end()) return;
    BitMapT* bm = *found;
    bitMaps_.erase(found);
    self().deleteBitMap(bm);
  }

  uint32_t bitMapAttr(const BitMap* bitMap, BitMapAttr attr) const override {
    if (bitMap == nullptr) return 0;
    const BitMapT& bm = *ours(bitMap);
    switch (attr) {
      case BitMapAttr::BytesPerPixel:
        return static_cast<uint32_t>(bm.bytesPerPixel);
      case BitMapAttr::PixelFormat:
        return static_cast<uint32_t>(bm.format);
      case BitMapAttr::Width:
        return static_cast<uint32_t>(bm.width);
      case BitMapAttr::Height:
        return static_cast<uint32_t>(bm.height);
      case BitMapAttr::BytesPerRow:
        return static_cast<uint32_t>(self().bytesPerRow(bm));
    }
    return 0;
  }

 protected:
  DisplayBase() = default;

  // The defaults of the hooks (see above).
  void destroyScreen(Record& record) { self().deleteBitMap(record.bitMap); }
  int64_t bytesPerRow(const BitMapT& bm) const { return bm.stride; }
  void titleChanged(Record& /*record*/) {}

  // Takes in a screen the backend has made and titles it; its public Screen. Null where
  // memory is short, the record's resources freed.
  Screen* addScreen(std::unique_ptr<Record> record, const char* title) {
    Record* added = record.get();
    try {
      screens_.push_back(std::move(record));
    } catch (const std::bad_alloc&) {
      self().destroyScreen(*added);
      return nullptr;
    }
    setScreenTitle(&added->screen, title);
    return &added->screen;
  }

  // The record of `screen`; null when it is none of this display's.
  Record* find(const Screen* screen) const {
    for (const std::unique_ptr<Record>& record : screens_) {
      if (&record->screen == screen) return record.get();
    }
    return nullptr;
  }

  // The screen opened last of those still open; null when none is.
  const Record* newestScreen() const { return screens_.empty() ? nullptr : screens_.back().get(); }

  // Closes every screen and frees every off-screen bitmap, the newest first.
  void closeEverything() {
    while (!screens_.empty()) closeScreen(&screens_.back()->screen);
    while (!bitMaps_.empty()) freeBitMap(reinterpret_cast<BitMap*>(bitMaps_.back()));
  }

 private:
  Derived& self() { return static_cast<Derived&>(*this); }
  const Derived& self() const { return static_cast<const Derived&>(*this); }

  static const BitMapT* ours(const BitMap* bitMap) {
    return reinterpret_cast<const BitMapT*>(bitMap);
  }
  static BitMapT* ours(BitMap* bitMap) { return reinterpret_cast<BitMapT*>(bitMap); }

  // Puts a new off-screen bitmap in the display's list; null for none, or where memory is
  // short (the bitmap then freed).
  BitMap* adopt(BitMapT* bm) {
    if (bm == nullptr) return nullptr;
    try {
      bitMaps_.push_back(bm);
    } catch (const std::bad_alloc&) {
      self().deleteBitMap(bm);
      return nullptr;
    }
    return reinterpret_cast<BitMap*>(bm);
  }

  // Takes `screen` out of the list for the backend to free its resources: its windows are
  // closed and the end of its title on show is reported. Null when it is none of the
  // display's.
  std::unique_ptr<Record> takeScreen(const Screen* screen) {
    for (auto it = screens_.begin(); it != screens_.end(); ++it) {
      if (&(*it)->screen != screen) continue;
      std::unique_ptr<Record> record = std::move(*it);
      screens_.erase(it);
      record->windows.clear();
      if (record->title.shown && titleObserver() != nullptr) titleObserver()->titleHidden();
      return record;
    }
    return nullptr;
  }

  std::vector<std::unique_ptr<Record>> screens_;
  std::vector<BitMapT*> bitMaps_;
};

// ---- Modes learnt when the display opens

// The base of a backend whose modes depend on what it opened (the X11 and EGL displays): the
// modes and the default mode its set-up found, and the size of a screen opened in one of them.
template <typename Derived, typename Record, typename BitMapT>
class ListedModesDisplay : public DisplayBase<Derived, Record, BitMapT> {
 public:
  std::vector<ScreenMode> modes() const override { return modes_; }
  uint32_t defaultModeId() const override { return defaultModeId_; }

 protected:
  ListedModesDisplay() = default;

  void setModes(std::vector<ScreenMode> modes, uint32_t defaultModeId) {
    modes_ = std::move(modes);
    defaultModeId_ = defaultModeId;
  }

  // The size and depth of a screen opened in mode `modeId`: those given win; the missing ones
  // (0) come from the mode, and stay 0 where no mode has that id.
  void completeFromMode(uint32_t modeId, uint32_t& width, uint32_t& height, uint16_t& depth) const {
    for (const ScreenMode& mode : modes_) {
      if (mode.id != modeId) continue;
      if (width == 0) width = mode.width;
      if (height == 0) height = mode.height;
      if (depth == 0) depth = mode.depth;
    }
  }

 private:
  std::vector<ScreenMode> modes_;
  uint32_t defaultModeId_ = 0;
};

}  // namespace keelson::platform::backend
