// What the display backends have in common: the mode sizes they offer, the clipping
// arithmetic of their drawing operations, and the bookkeeping of their screens, windows,
// titles and off-screen bitmaps. Only the backends include it.
//
// Everything here is inline: the drawing operations clip with these functions in the timed
// loops, where they compile to the same code a backend would write out itself.
//
// A backend's bitmap type (`BitMapT` below) is plain data with `int32_t width, height` and,
// for the off-screen list, `BitMapT* prev, next`; a screen record (`Record`) holds the public
// `Screen screen`, its `WindowNode* windows`, its `ScreenTitle title` and `Record* next`.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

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

// ---- Bitmaps

// The attributes every backend answers alike; `bytesPerRow` is the backend's own row length.
template <typename BitMapT>
inline uint32_t bitMapAttrOf(const BitMapT& bm, BitMapAttr attr, int64_t bytesPerRow) {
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
      return static_cast<uint32_t>(bytesPerRow);
  }
  return 0;
}

// Puts a new off-screen bitmap at the head of the display's list.
template <typename BitMapT>
inline void linkBitMap(BitMapT*& list, BitMapT* bm) {
  bm->next = list;
  if (list != nullptr) list->prev = bm;
  list = bm;
}

// Takes `bitMap` out of the display's list of off-screen bitmaps and returns it for the
// backend to free; null when it is none of them (a screen's bitmap goes with its screen).
template <typename BitMapT>
inline BitMapT* unlinkBitMap(BitMapT*& list, const BitMap* bitMap) {
  for (BitMapT* bm = list; bm != nullptr; bm = bm->next) {
    if (reinterpret_cast<const BitMap*>(bm) != bitMap) continue;
    (bm->prev != nullptr ? bm->prev->next : list) = bm->next;
    if (bm->next != nullptr) bm->next->prev = bm->prev;
    return bm;
  }
  return nullptr;
}

// ---- Windows

// A window in its screen's list.
struct WindowNode {
  Window window;  // first member: a Window* is a WindowNode*
  WindowNode* next = nullptr;
};

// Opens a window on `screen`, whose bitmap is screenWidth × screenHeight, and puts it in the
// screen's list. The window is cut to the screen, since nothing of it outside would be
// visible or drawable, and draws through the screen's bitmap in its own coordinates. Null
// where nothing of it is on the screen or memory is short.
inline Window* openWindowOn(WindowNode*& windows, Screen* screen, int64_t screenWidth,
                            int64_t screenHeight, int32_t left, int32_t top, uint32_t width,
                            uint32_t height) {
  const int64_t x0 = std::max<int64_t>(left, 0);
  const int64_t y0 = std::max<int64_t>(top, 0);
  const int64_t x1 = std::min<int64_t>(int64_t{left} + width, screenWidth);
  const int64_t y1 = std::min<int64_t>(int64_t{top} + height, screenHeight);
  if (x0 >= x1 || y0 >= y1) return nullptr;
  auto* node = new (std::nothrow) WindowNode;
  if (node == nullptr) return nullptr;
  Window& window = node->window;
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
  node->next = windows;
  windows = node;
  return &node->window;
}

// Takes a window out of its screen's list and frees it; nothing where it is not in the list.
inline void closeWindowIn(WindowNode*& windows, const Window* window) {
  for (WindowNode** link = &windows; *link != nullptr; link = &(*link)->next) {
    if (&(*link)->window == window) {
      WindowNode* node = *link;
      *link = node->next;
      delete node;
      return;
    }
  }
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

// Tells the observer (null for none) of a title that has just changed, where it is on show.
inline void reportTitle(const ScreenTitle& title, TitleObserver* observer) {
  if (title.shown && observer != nullptr) observer->titleShown(title.text);
}

// Shows or hides a title, and tells the observer where that changes anything.
inline void showTitle(ScreenTitle& title, bool show, TitleObserver* observer) {
  if (title.shown == show) return;
  title.shown = show;
  if (observer == nullptr) return;
  if (show) {
    observer->titleShown(title.text);
  } else {
    observer->titleHidden();
  }
}

// ---- Screens

// The record of `screen` in the display's list; null when it is none of the display's.
template <typename Record>
inline Record* findScreen(Record* list, const Screen* screen) {
  for (Record* record = list; record != nullptr; record = record->next) {
    if (&record->screen == screen) return record;
  }
  return nullptr;
}

// Puts a new screen at the head of the display's list.
template <typename Record>
inline void linkScreen(Record*& list, Record* record) {
  record->next = list;
  list = record;
}

// Takes `screen` out of the display's list for the backend to free its resources and the
// record: its windows are closed and the end of its title on show is reported. Null when it
// is none of the display's.
template <typename Record>
inline Record* unlinkScreen(Record*& list, const Screen* screen, TitleObserver* observer) {
  Record* record = findScreen(list, screen);
  if (record == nullptr) return nullptr;
  while (record->windows != nullptr) closeWindowIn(record->windows, &record->windows->window);
  for (Record** link = &list; *link != nullptr; link = &(*link)->next) {
    if (*link == record) {
      *link = record->next;
      break;
    }
  }
  if (record->title.shown && observer != nullptr) observer->titleHidden();
  return record;
}

}  // namespace keelson::platform::backend
