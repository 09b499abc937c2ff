// The memory display: screens and bitmaps are pixel buffers in main memory, drawn with
// pixman. Each bitmap keeps its pixman images for its whole life, so a drawing call is one
// clip and one pixman call, with no allocation of its own.
//
// Backend objects: `BitMap` stays an incomplete type for the callers; this backend's bitmap
// is `MemBitMap`, converted to and from `BitMap*` by pointer casts. A screen is the public
// struct embedded as the first member of `MemScreen`; its windows are the display base's.
#include <pixman.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "display/backend_support.h"
#include "display/display.h"
#include "display/memory/memory_display.h"

namespace keelson::platform {
namespace {

using backend::kModeSizes;
using backend::kRowAlignment;

constexpr int64_t kMaxDimension = 1 << 16;
constexpr int64_t kMaxBitMapBytes = 0x7fffffff;  // pixman's limit for one image

constexpr uint16_t kModeDepths[] = {16, 24, 32};
constexpr const char* kMonitorName = "Memory display";

// Mode ids: a fixed tag, the index of the size in the backends' table, and the depth, so that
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

struct MemBitMap {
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
MemBitMap* createBitMap(int64_t width, int64_t height, PixelFormat format) {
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

struct MemScreen {
  Screen screen;  // first member: a Screen* is a MemScreen*
  MemBitMap* bitMap = nullptr;
  backend::Windows windows;
  backend::ScreenTitle title;
};

struct MemoryDisplay final : backend::DisplayBase<MemoryDisplay, MemScreen, MemBitMap> {
  MemoryDisplay() = default;

  ~MemoryDisplay() override { closeEverything(); }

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

    std::unique_ptr<MemScreen> ms(new (std::nothrow) MemScreen);
    if (!ms) return nullptr;
    ms->bitMap = createBitMap(width, height, format);
    if (ms->bitMap == nullptr) return nullptr;
    ms->screen = Screen{this, pub(ms->bitMap), modeId, width, height, depth, backend::kBarHeight};
    return addScreen(std::move(ms), title);
  }

  // The bitmaps of the display's base.
  static MemBitMap* newBitMap(uint32_t width, uint32_t height, PixelFormat format) {
    return createBitMap(width, height, format);
  }
  static void deleteBitMap(MemBitMap* bm) { destroyBitMap(bm); }

  void fillRect(RastPort* rp, int32_t minX, int32_t minY, int32_t maxX, int32_t maxY,
                uint32_t argb) override {
    if (rp == nullptr || rp->bitMap == nullptr) return;
    MemBitMap& bm = *mem(rp->bitMap);
    const backend::Box box = backend::fillBox(*rp, bm, minX, minY, maxX, maxY);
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
    const backend::CopyRect r = backend::clipCopy({srcX, srcY, dstX, dstY, width, height}, s, d);
    if (r.empty()) return;

    if (&s == &d) {
      // One buffer: rows in the order that keeps overlapping rows intact.
      const int64_t bpp = s.bytesPerPixel;
      copyRows(s.pixels + r.sy * s.stride + r.sx * bpp, s.stride,
               d.pixels + r.dy * d.stride + r.dx * bpp, d.stride, r.w * bpp, r.h);
      return;
    }
    const auto isx = static_cast<int>(r.sx), isy = static_cast<int>(r.sy);
    const auto idx = static_cast<int>(r.dx), idy = static_cast<int>(r.dy);
    const auto iw = static_cast<int>(r.w), ih = static_cast<int>(r.h);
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
    const backend::CopyRect r = backend::clipComposite(params, s, d, m);
    if (r.empty()) return 0;
    const auto isx = static_cast<int>(r.sx), isy = static_cast<int>(r.sy);
    pixman_image_t* target = (params.flags & kCompositeIgnoreDestAlpha) != 0 ? d.opaque : d.image;
    pixman_image_composite32(PIXMAN_OP_OVER, s.image, m == nullptr ? nullptr : m->image, target,
                             isx, isy, isx, isy, static_cast<int>(r.dx), static_cast<int>(r.dy),
                             static_cast<int>(r.w), static_cast<int>(r.h));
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
    return static_cast<uint8_t*>(std::aligned_alloc(kRowAlignment, backend::rowAlignedSize(bytes)));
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

  // Clips a transfer (backend::clipTransfer) and finds its first rows in memory and bitmap.
  static bool clipTransfer(const RenderInfo& info, int32_t memX, int32_t memY, RastPort* rp,
                           int32_t x, int32_t y, int32_t width, int32_t height, Transfer& t) {
    if (rp == nullptr || rp->bitMap == nullptr || info.memory == nullptr) return false;
    MemBitMap& bm = *mem(rp->bitMap);
    const backend::TransferRect r = backend::clipTransfer(*rp, bm, memX, memY, x, y, width, height);
    if (r.empty()) return false;
    const int64_t bpp = bm.bytesPerPixel;
    t.memory = static_cast<uint8_t*>(info.memory) + r.my * info.bytesPerRow + r.mx * bpp;
    t.pixels = bm.pixels + r.by * bm.stride + r.bx * bpp;
    t.stride = bm.stride;
    t.rowBytes = r.w * bpp;
    t.rows = r.h;
    return true;
  }
};

}  // namespace

std::unique_ptr<Display> makeMemoryDisplay() {
  return std::unique_ptr<Display>(new (std::nothrow) MemoryDisplay());
}

}  // namespace keelson::platform
