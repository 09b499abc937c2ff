// The memory display: screens and bitmaps are pixel buffers in main memory, drawn with
// pixman. Each bitmap keeps its pixman images for its whole life, so a drawing call is one
// clip and one pixman call, with no allocation of its own.
//
// Backend objects: `BitMap` stays an incomplete type for the callers; this backend's bitmap
// is `MemBitMap`, converted to and from `BitMap*` by pointer casts. Screens and windows are
// the public structs embedded as first members of `MemScreen` and `MemWindow`.
#include <pixman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "display/display.h"
#include "display/memory/memory_display.h"

namespace keelson::platform {
namespace {

constexpr int8_t kBarHeight = 20;
constexpr std::size_t kRowAlignment = 64;
constexpr std::size_t kTitleCapacity = 1024;  // 1023 bytes and the terminating zero
constexpr int64_t kMaxDimension = 1 << 16;
constexpr int64_t kMaxBitMapBytes = 0x7fffffff;  // pixman's limit for one image

struct ModeSize {
  uint32_t width;
  uint32_t height;
};
constexpr ModeSize kModeSizes[] = {{640, 480},   {800, 600},   {1024, 768},
                                   {1280, 720},  {1280, 1024}, {1600, 1200},
                                   {1920, 1080}, {2560, 1440}, {3840, 2160}};
constexpr uint16_t kModeDepths[] = {16, 24, 32};
constexpr const char* kMonitorName = "Memory display";

// Mode ids: a fixed tag, the index of the size in the table above, and the depth, so that
// 1920×1080×32 is 0x4D000620 on every run.
constexpr uint32_t kModeIdTag = 0x4D000000;
constexpr uint32_t modeIdOf(std::size_t sizeIndex, uint16_t depth) {
  return kModeIdTag | static_cast<uint32_t>(sizeIndex << 8) | depth;
}
constexpr uint32_t kDefaultModeId = modeIdOf(6, 32);

struct FormatInfo {
  PixelFormat format;
  int32_t bytesPerPixel;
  pixman_format_code_t native;
  pixman_format_code_t opaque;  // the same pixels with their alpha ignored
};

const FormatInfo* formatInfo(PixelFormat format) {
  static constexpr FormatInfo kFormats[] = {
      {PixelFormat::R5G6B5, 2, PIXMAN_r5g6b5, PIXMAN_r5g6b5},
      {PixelFormat::R8G8B8, 3, PIXMAN_r8g8b8, PIXMAN_r8g8b8},
      {PixelFormat::A8R8G8B8, 4, PIXMAN_a8r8g8b8, PIXMAN_x8r8g8b8},
      {PixelFormat::Alpha8, 1, PIXMAN_a8, PIXMAN_a8},
  };
  for (const FormatInfo& info : kFormats) {
    if (info.format == format) return &info;
  }
  return nullptr;
}

PixelFormat formatOfDepth(uint32_t depth) {
  switch (depth) {
    case 16:
      return PixelFormat::R5G6B5;
    case 24:
      return PixelFormat::R8G8B8;
    case 32:
      return PixelFormat::A8R8G8B8;
    default:
      return PixelFormat::Unknown;
  }
}

// A 32-bit ARGB colour as a pixel value of `format`: r5g6b5 keeps the top bits of each
// channel, r8g8b8 drops the alpha, an alpha-only bitmap keeps the low byte.
inline uint32_t pixelValue(PixelFormat format, uint32_t argb) {
  switch (format) {
    case PixelFormat::R5G6B5:
      return ((argb >> 8) & 0xF800u) | ((argb >> 5) & 0x07E0u) | ((argb >> 3) & 0x001Fu);
    case PixelFormat::R8G8B8:
      return argb & 0xFFFFFFu;
    case PixelFormat::Alpha8:
      return argb & 0xFFu;
    default:
      return argb;
  }
}

struct MemoryDisplay;

struct MemBitMap {
  MemoryDisplay* owner = nullptr;
  uint8_t* pixels = nullptr;  // kRowAlignment-aligned, stride × height bytes
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;  // bytes, a multiple of kRowAlignment
  int32_t bytesPerPixel = 0;
  int32_t strideWords = 0;  // stride in 32-bit words, as pixman_fill and pixman_blt take it
  int32_t fillBits = 0;     // bits per pixel for pixman_fill; 0 where it has no fill (24)
  PixelFormat format = PixelFormat::Unknown;
  pixman_image_t* image = nullptr;   // the native format
  pixman_image_t* opaque = nullptr;  // alpha ignored; the same image where there is none
  bool ownedByScreen = false;
  MemBitMap* prev = nullptr;  // the display's list of off-screen bitmaps
  MemBitMap* next = nullptr;
};

inline MemBitMap* mem(BitMap* bitMap) {
  return reinterpret_cast<MemBitMap*>(bitMap);
}
inline const MemBitMap* mem(const BitMap* bitMap) {
  return reinterpret_cast<const MemBitMap*>(bitMap);
}
inline BitMap* pub(MemBitMap* bitMap) {
  return reinterpret_cast<BitMap*>(bitMap);
}

void destroyBitMap(MemBitMap* bm) {
  if (bm == nullptr) return;
  if (bm->opaque != nullptr && bm->opaque != bm->image) pixman_image_unref(bm->opaque);
  if (bm->image != nullptr) pixman_image_unref(bm->image);
  std::free(bm->pixels);
  delete bm;
}

// A zeroed bitmap with its images, or null.
MemBitMap* createBitMap(MemoryDisplay* owner, int64_t width, int64_t height, PixelFormat format) {
  const FormatInfo* info = formatInfo(format);
  if (info == nullptr || width < 1 || height < 1 || width > kMaxDimension ||
      height > kMaxDimension) {
    return nullptr;
  }
  const int64_t rowBytes = width * info->bytesPerPixel;
  const int64_t stride = (rowBytes + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
  // A lock reports the row length in 16 bits; a longer row could not be addressed from it.
  if (stride > 0xFFFF || stride * height > kMaxBitMapBytes) return nullptr;
  const std::size_t bytes = static_cast<std::size_t>(stride * height);

  auto* bm = new (std::nothrow) MemBitMap;
  if (bm == nullptr) return nullptr;
  bm->owner = owner;
  bm->pixels = static_cast<uint8_t*>(std::aligned_alloc(kRowAlignment, bytes));
  if (bm->pixels == nullptr) {
    delete bm;
    return nullptr;
  }
  std::memset(bm->pixels, 0, bytes);
  bm->width = static_cast<int32_t>(width);
  bm->height = static_cast<int32_t>(height);
  bm->stride = static_cast<int32_t>(stride);
  bm->bytesPerPixel = info->bytesPerPixel;
  bm->strideWords = bm->stride / 4;
  bm->fillBits = info->bytesPerPixel == 3 ? 0 : info->bytesPerPixel * 8;
  bm->format = format;
  auto* bits = reinterpret_cast<uint32_t*>(bm->pixels);
  bm->image = pixman_image_create_bits(info->native, bm->width, bm->height, bits, bm->stride);
  if (bm->image != nullptr && info->opaque != info->native) {
    bm->opaque = pixman_image_create_bits(info->opaque, bm->width, bm->height, bits, bm->stride);
  } else {
    bm->opaque = bm->image;
  }
  if (bm->image == nullptr || bm->opaque == nullptr) {
    destroyBitMap(bm);
    return nullptr;
  }
  return bm;
}

// A half-open rectangle in bitmap coordinates; 64-bit so that no caller's values overflow.
struct Box {
  int64_t x0, y0, x1, y1;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
};

// What drawing through `rp` may touch of its bitmap, in bitmap coordinates.
inline Box clipOf(const RastPort& rp, const MemBitMap& bm) {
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

// Copies `height` rows of `rowBytes` between two places that may overlap in one buffer, in
// the order that reads every source row before it is overwritten.
void copyRows(const uint8_t* src, int64_t srcStride, uint8_t* dst, int64_t dstStride,
              int64_t rowBytes, int64_t height) {
  const auto n = static_cast<std::size_t>(rowBytes);
  if (reinterpret_cast<uintptr_t>(dst) <= reinterpret_cast<uintptr_t>(src)) {
    for (int64_t row = 0; row < height; ++row) {
      std::memmove(dst + row * dstStride, src + row * srcStride, n);
    }
  } else {
    for (int64_t row = height - 1; row >= 0; --row) {
      std::memmove(dst + row * dstStride, src + row * srcStride, n);
    }
  }
}

struct MemWindow {
  Window window;  // first member: a Window* is a MemWindow*
  MemWindow* next = nullptr;
};

struct MemScreen {
  Screen screen;  // first member: a Screen* is a MemScreen*
  MemBitMap* bitMap = nullptr;
  MemWindow* windows = nullptr;
  MemScreen* next = nullptr;
  bool titleShown = true;
  char title[kTitleCapacity] = {};
};

struct MemoryDisplay final : Display {
  MemoryDisplay() = default;

  ~MemoryDisplay() override {
    while (screens_ != nullptr) closeScreen(&screens_->screen);
    while (bitMaps_ != nullptr) freeBitMap(pub(bitMaps_));
  }

  MemoryDisplay(const MemoryDisplay&) = delete;
  MemoryDisplay& operator=(const MemoryDisplay&) = delete;

  std::string_view name() const override { return "memory"; }

  std::vector<ScreenMode> modes() const override {
    std::vector<ScreenMode> list;
    list.reserve(std::size(kModeSizes) * std::size(kModeDepths));
    for (std::size_t i = 0; i < std::size(kModeSizes); ++i) {
      for (uint16_t depth : kModeDepths) {
        ScreenMode mode;
        mode.id = modeIdOf(i, depth);
        mode.width = kModeSizes[i].width;
        mode.height = kModeSizes[i].height;
        mode.depth = depth;
        mode.monitorName = kMonitorName;
        mode.refreshRate = 0;
        list.push_back(std::move(mode));
      }
    }
    return list;
  }

  uint32_t defaultModeId() const override { return kDefaultModeId; }

  BoardInfo board(uint32_t /*modeId*/) const override {
    BoardInfo info;
    info.name = std::string("pixman ") + pixman_version_string() + " software renderer";
    info.boardDriver = "libpixman-1";
    const int version = pixman_version();  // major * 10000 + minor * 100 + micro
    info.boardDriverVersion = DriverVersion{static_cast<uint32_t>(version / 10000),
                                            static_cast<uint32_t>(version / 100 % 100)};
    return info;
  }

  Screen* openScreen(uint32_t modeId, uint32_t width, uint32_t height, uint16_t depth,
                     const char* title) override {
    // The size and depth given win; missing ones come from the mode.
    for (std::size_t i = 0; i < std::size(kModeSizes); ++i) {
      for (uint16_t modeDepth : kModeDepths) {
        if (modeIdOf(i, modeDepth) != modeId) continue;
        if (width == 0) width = kModeSizes[i].width;
        if (height == 0) height = kModeSizes[i].height;
        if (depth == 0) depth = modeDepth;
      }
    }
    const PixelFormat format = formatOfDepth(depth);
    if (format == PixelFormat::Unknown) return nullptr;

    auto* ms = new (std::nothrow) MemScreen;
    if (ms == nullptr) return nullptr;
    ms->bitMap = createBitMap(this, width, height, format);
    if (ms->bitMap == nullptr) {
      delete ms;
      return nullptr;
    }
    ms->bitMap->ownedByScreen = true;
    ms->screen.display = this;
    ms->screen.bitMap = pub(ms->bitMap);
    ms->screen.modeId = modeId;
    ms->screen.width = width;
    ms->screen.height = height;
    ms->screen.depth = depth;
    ms->screen.barHeight = kBarHeight;
    ms->next = screens_;
    screens_ = ms;
    setScreenTitle(&ms->screen, title);
    return &ms->screen;
  }

  void closeScreen(Screen* screen) override {
    MemScreen* ms = find(screen);
    if (ms == nullptr) return;
    while (ms->windows != nullptr) closeWindow(&ms->windows->window);
    for (MemScreen** link = &screens_; *link != nullptr; link = &(*link)->next) {
      if (*link == ms) {
        *link = ms->next;
        break;
      }
    }
    if (ms->titleShown) reportTitleHidden();
    destroyBitMap(ms->bitMap);
    delete ms;
  }

  Window* openWindow(Screen* screen, int32_t left, int32_t top, uint32_t width, uint32_t height,
                     const char* /*title*/) override {
    // A borderless backdrop window shows no title of its own. The window is cut to the
    // screen; nothing of it outside the screen would be visible or drawable.
    MemScreen* ms = find(screen);
    if (ms == nullptr) return nullptr;
    const int64_t x0 = std::max<int64_t>(left, 0);
    const int64_t y0 = std::max<int64_t>(top, 0);
    const int64_t x1 = std::min<int64_t>(int64_t{left} + width, ms->bitMap->width);
    const int64_t y1 = std::min<int64_t>(int64_t{top} + height, ms->bitMap->height);
    if (x0 >= x1 || y0 >= y1) return nullptr;
    auto* mw = new (std::nothrow) MemWindow;
    if (mw == nullptr) return nullptr;
    mw->window.screen = screen;
    mw->window.left = static_cast<int32_t>(x0);
    mw->window.top = static_cast<int32_t>(y0);
    mw->window.width = static_cast<uint32_t>(x1 - x0);
    mw->window.height = static_cast<uint32_t>(y1 - y0);
    mw->window.rastPort.bitMap = screen->bitMap;
    mw->window.rastPort.originX = mw->window.left;
    mw->window.rastPort.originY = mw->window.top;
    mw->window.rastPort.width = static_cast<int32_t>(mw->window.width);
    mw->window.rastPort.height = static_cast<int32_t>(mw->window.height);
    mw->next = ms->windows;
    ms->windows = mw;
    return &mw->window;
  }

  void closeWindow(Window* window) override {
    if (window == nullptr) return;
    MemScreen* ms = find(window->screen);
    if (ms == nullptr) return;
    for (MemWindow** link = &ms->windows; *link != nullptr; link = &(*link)->next) {
      if (&(*link)->window == window) {
        MemWindow* mw = *link;
        *link = mw->next;
        delete mw;
        return;
      }
    }
  }

  void setScreenTitle(Screen* screen, const char* title) override {
    MemScreen* ms = find(screen);
    if (ms == nullptr) return;
    const std::size_t length = title == nullptr ? 0 : strnlen(title, kTitleCapacity - 1);
    if (length > 0) std::memcpy(ms->title, title, length);
    ms->title[length] = '\0';
    if (ms->titleShown) reportTitleShown(ms->title);
  }

  const char* screenTitle(const Screen* screen) const override {
    const MemScreen* ms = find(screen);
    return ms == nullptr ? "" : ms->title;
  }

  void showTitle(Screen* screen, bool show) override {
    MemScreen* ms = find(screen);
    if (ms == nullptr || ms->titleShown == show) return;
    ms->titleShown = show;
    if (show) {
      reportTitleShown(ms->title);
    } else {
      reportTitleHidden();
    }
  }

  BitMap* allocBitMap(uint32_t width, uint32_t height, const BitMap* friendBitMap) override {
    const PixelFormat format =
        friendBitMap == nullptr ? PixelFormat::A8R8G8B8 : mem(friendBitMap)->format;
    return adopt(createBitMap(this, width, height, format));
  }

  BitMap* allocAlphaBitMap(uint32_t width, uint32_t height) override {
    return adopt(createBitMap(this, width, height, PixelFormat::Alpha8));
  }

  void freeBitMap(BitMap* bitMap) override {
    // Only off-screen bitmaps of this display; a screen's bitmap goes with its screen.
    for (MemBitMap* bm = bitMaps_; bm != nullptr; bm = bm->next) {
      if (pub(bm) != bitMap) continue;
      (bm->prev != nullptr ? bm->prev->next : bitMaps_) = bm->next;
      if (bm->next != nullptr) bm->next->prev = bm->prev;
      destroyBitMap(bm);
      return;
    }
  }

  uint32_t bitMapAttr(const BitMap* bitMap, BitMapAttr attr) const override {
    if (bitMap == nullptr) return 0;
    const MemBitMap& bm = *mem(bitMap);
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
        return static_cast<uint32_t>(bm.stride);
    }
    return 0;
  }

  void fillRect(RastPort* rp, int32_t minX, int32_t minY, int32_t maxX, int32_t maxY,
                uint32_t argb) override {
    if (rp == nullptr || rp->bitMap == nullptr) return;
    MemBitMap& bm = *mem(rp->bitMap);
    const Box clip = clipOf(*rp, bm);
    const Box box{std::max<int64_t>(int64_t{minX} + rp->originX, clip.x0),
                  std::max<int64_t>(int64_t{minY} + rp->originY, clip.y0),
                  std::min<int64_t>(int64_t{maxX} + rp->originX + 1, clip.x1),
                  std::min<int64_t>(int64_t{maxY} + rp->originY + 1, clip.y1)};
    if (box.empty()) return;
    const auto x = static_cast<int>(box.x0);
    const auto y = static_cast<int>(box.y0);
    const auto w = static_cast<int>(box.x1 - box.x0);
    const auto h = static_cast<int>(box.y1 - box.y0);
    const uint32_t value = pixelValue(bm.format, argb);
    if (bm.fillBits != 0 && pixman_fill(reinterpret_cast<uint32_t*>(bm.pixels), bm.strideWords,
                                        bm.fillBits, x, y, w, h, value)) {
      return;
    }
    // Packed 24-bit pixels (and anything pixman_fill declines): fill through the image.
    const pixman_color_t colour{static_cast<uint16_t>(((argb >> 16) & 0xFF) * 0x101),
                                static_cast<uint16_t>(((argb >> 8) & 0xFF) * 0x101),
                                static_cast<uint16_t>((argb & 0xFF) * 0x101),
                                static_cast<uint16_t>(((argb >> 24) & 0xFF) * 0x101)};
    const pixman_box32_t pbox{x, y, x + w, y + h};
    pixman_image_fill_boxes(PIXMAN_OP_SRC, bm.image, &colour, 1, &pbox);
  }

  void bltBitMap(const BitMap* src, int32_t srcX, int32_t srcY, BitMap* dst, int32_t dstX,
                 int32_t dstY, int32_t width, int32_t height) override {
    if (src == nullptr || dst == nullptr) return;
    const MemBitMap& s = *mem(src);
    MemBitMap& d = *mem(dst);
    int64_t sx = srcX, sy = srcY, dx = dstX, dy = dstY, w = width, h = height;
    clipStart(sx, dx, w, 0);
    clipStart(dx, sx, w, 0);
    clipStart(sy, dy, h, 0);
    clipStart(dy, sy, h, 0);
    w = std::min({w, s.width - sx, d.width - dx});
    h = std::min({h, s.height - sy, d.height - dy});
    if (w <= 0 || h <= 0) return;

    if (&s == &d) {
      // One buffer: rows in the order that keeps overlapping rows intact.
      const int64_t bpp = s.bytesPerPixel;
      copyRows(s.pixels + sy * s.stride + sx * bpp, s.stride, d.pixels + dy * d.stride + dx * bpp,
               d.stride, w * bpp, h);
      return;
    }
    const auto isx = static_cast<int>(sx), isy = static_cast<int>(sy);
    const auto idx = static_cast<int>(dx), idy = static_cast<int>(dy);
    const auto iw = static_cast<int>(w), ih = static_cast<int>(h);
    if (s.format == d.format &&
        pixman_blt(reinterpret_cast<uint32_t*>(s.pixels), reinterpret_cast<uint32_t*>(d.pixels),
                   s.strideWords, d.strideWords, s.bytesPerPixel * 8, d.bytesPerPixel * 8, isx, isy,
                   idx, idy, iw, ih)) {
      return;
    }
    pixman_image_composite32(PIXMAN_OP_SRC, s.image, nullptr, d.image, isx, isy, 0, 0, idx, idy, iw,
                             ih);
  }

  // OVER with pixman; compositing is this display's own capability, so it succeeds whenever
  // it has bitmaps to work on. A source takes the format of its friend bitmap: on a 32-bit
  // screen a8r8g8b8 with per-pixel alpha; on a 16- or 24-bit screen it has no alpha and is
  // opaque, so OVER copies it (weighted by the mask where one is given). Destination alpha
  // is ignored by compositing onto an x8r8g8b8 view of a 32-bit bitmap, unless the flags
  // ask for it to count. The hardware-only flag changes nothing here.
  int composite(const BitMap* src, BitMap* dst, const CompositeParams& params) override {
    if (src == nullptr || dst == nullptr) return -1;
    const MemBitMap& s = *mem(src);
    MemBitMap& d = *mem(dst);
    const MemBitMap* m = params.mask == nullptr ? nullptr : mem(params.mask);
    // The mask shares the source's coordinates, so both bound the source rectangle.
    int64_t sx = params.srcX, sy = params.srcY, dx = params.dstX, dy = params.dstY;
    int64_t w = params.width, h = params.height;
    clipStart(sx, dx, w, 0);
    clipStart(dx, sx, w, 0);
    clipStart(sy, dy, h, 0);
    clipStart(dy, sy, h, 0);
    w = std::min({w, s.width - sx, d.width - dx});
    h = std::min({h, s.height - sy, d.height - dy});
    if (m != nullptr) {
      w = std::min<int64_t>(w, m->width - sx);
      h = std::min<int64_t>(h, m->height - sy);
    }
    if (w <= 0 || h <= 0) return 0;
    const auto isx = static_cast<int>(sx), isy = static_cast<int>(sy);
    pixman_image_t* target = (params.flags & kCompositeIgnoreDestAlpha) != 0 ? d.opaque : d.image;
    pixman_image_composite32(PIXMAN_OP_OVER, s.image, m == nullptr ? nullptr : m->image, target,
                             isx, isy, isx, isy, static_cast<int>(dx), static_cast<int>(dy),
                             static_cast<int>(w), static_cast<int>(h));
    return 0;
  }

  void writePixelArray(const RenderInfo& info, int32_t memX, int32_t memY, RastPort* rp, int32_t x,
                       int32_t y, int32_t width, int32_t height) override {
    Transfer t;
    if (!clipTransfer(info, memX, memY, rp, x, y, width, height, t)) return;
    copyRows(t.memory, info.bytesPerRow, t.pixels, t.stride, t.rowBytes, t.rows);
  }

  void readPixelArray(const RenderInfo& info, int32_t memX, int32_t memY, RastPort* rp, int32_t x,
                      int32_t y, int32_t width, int32_t height) override {
    Transfer t;
    if (!clipTransfer(info, memX, memY, rp, x, y, width, height, t)) return;
    copyRows(t.pixels, t.stride, t.memory, info.bytesPerRow, t.rowBytes, t.rows);
  }

  bool lockBitMap(BitMap* bitMap, BitMapLock* lock) override {
    if (bitMap == nullptr || lock == nullptr) return false;
    const MemBitMap& bm = *mem(bitMap);
    lock->memory = bm.pixels;
    lock->bytesPerRow = static_cast<uint16_t>(bm.stride);
    lock->pad = 0;
    lock->format = bm.format;
    return true;
  }

  void unlockBitMap(BitMap* /*bitMap*/) override {}

  uint8_t* allocTransferBuffer(uint32_t bytes) override {
    if (bytes == 0) return nullptr;
    const std::size_t rounded =
        (std::size_t{bytes} + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
    return static_cast<uint8_t*>(std::aligned_alloc(kRowAlignment, rounded));
  }

  void freeTransferBuffer(uint8_t* buffer) override { std::free(buffer); }

  // Every operation has finished when it returns.
  void waitForDisplay() override {}

 private:
  // The rows of one pixel-array transfer after clipping.
  struct Transfer {
    uint8_t* memory;
    uint8_t* pixels;
    int64_t stride;
    int64_t rowBytes;
    int64_t rows;
  };

  // Clips a transfer to the rastport and its bitmap, and to memory from (memX, memY) on:
  // nothing before the start of the memory rectangle is ever touched.
  static bool clipTransfer(const RenderInfo& info, int32_t memX, int32_t memY, RastPort* rp,
                           int32_t x, int32_t y, int32_t width, int32_t height, Transfer& t) {
    if (rp == nullptr || rp->bitMap == nullptr || info.memory == nullptr) return false;
    MemBitMap& bm = *mem(rp->bitMap);
    const Box clip = clipOf(*rp, bm);
    int64_t mx = memX, my = memY, w = width, h = height;
    int64_t bx = int64_t{x} + rp->originX, by = int64_t{y} + rp->originY;
    clipStart(mx, bx, w, 0);
    clipStart(my, by, h, 0);
    clipStart(bx, mx, w, clip.x0);
    clipStart(by, my, h, clip.y0);
    w = std::min(w, clip.x1 - bx);
    h = std::min(h, clip.y1 - by);
    if (w <= 0 || h <= 0) return false;
    const int64_t bpp = bm.bytesPerPixel;
    t.memory = static_cast<uint8_t*>(info.memory) + my * info.bytesPerRow + mx * bpp;
    t.pixels = bm.pixels + by * bm.stride + bx * bpp;
    t.stride = bm.stride;
    t.rowBytes = w * bpp;
    t.rows = h;
    return true;
  }

  MemScreen* find(const Screen* screen) const {
    for (MemScreen* ms = screens_; ms != nullptr; ms = ms->next) {
      if (&ms->screen == screen) return ms;
    }
    return nullptr;
  }

  BitMap* adopt(MemBitMap* bm) {
    if (bm == nullptr) return nullptr;
    bm->next = bitMaps_;
    if (bitMaps_ != nullptr) bitMaps_->prev = bm;
    bitMaps_ = bm;
    return pub(bm);
  }

  MemScreen* screens_ = nullptr;
  MemBitMap* bitMaps_ = nullptr;
};

}  // namespace

std::unique_ptr<Display> makeMemoryDisplay() {
  return std::unique_ptr<Display>(new (std::nothrow) MemoryDisplay());
}

}  // namespace keelson::platform
