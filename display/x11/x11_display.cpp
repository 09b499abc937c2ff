// The X11 display: a screen is a top-level window of the mode's size, bitmaps are pixmaps,
// and every drawing operation is one request to the X server, sent on one XCB connection and
// clipped here first, so that every request is inside its drawables and within the
// protocol's 16-bit coordinates.
//
// Backend objects: `BitMap` stays an incomplete type for the callers; this backend's bitmap
// is `XBitMap` (a window or a pixmap with its GC and RENDER picture). Screens and windows are
// the public structs embedded as first members of `XScreen` and `XWindow`.
//
// Formats: a 32-bit mode is a depth-24 window, which X stores in 32-bit pixels (x8r8g8b8).
// Its bitmaps take the format the memory display gives them, a8r8g8b8 with per-pixel alpha,
// and are depth-32 pixmaps; a 16-bit mode's window and bitmaps are r5g6b5 at depth 16; alpha
// bitmaps are depth-8 pixmaps. Copies between drawables of one depth are core CopyArea
// requests; between a 32-bit pixmap and a depth-24 window, which CopyArea cannot join, they
// are RENDER Composite requests with the SRC operator.
//
// Errors: requests whose failure matters are checked; errors of the others are read from the
// event queue whenever the display waits, so they never pile up. Once the connection is
// gone, XCB turns every request into a no-op and the next operation that waits for the
// server throws `DisplayLost`.
#include "display/x11/x11_display.h"

#include <poll.h>
#include <xcb/render.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "display/backend_support.h"
#include "display/x11/x11_connection.h"
#include "display/x11/x11_server.h"

namespace keelson::platform {
namespace {

using backend::kRowAlignment;
using x11::kLostConnection;
using x11::Reply;

constexpr int64_t kMaxDimension = 32767;  // X coordinates are signed 16-bit
// The segment through which reads land when they cannot land in the caller's memory
// directly (rows narrower than the caller's), and the probe of whether segments attach.
constexpr std::size_t kStagingBytes = 4u << 20;
constexpr auto kExposeTimeout = std::chrono::seconds(5);
constexpr std::chrono::milliseconds kDefaultProbeTimeout{2000};

struct XBitMap {
  xcb_drawable_t drawable = 0;
  xcb_gcontext_t gc = 0;
  xcb_render_picture_t picture = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t bytesPerPixel = 0;
  uint8_t depth = 0;
  PixelFormat format = PixelFormat::Unknown;
};

inline XBitMap* xbm(BitMap* bitMap) {
  return reinterpret_cast<XBitMap*>(bitMap);
}
inline const XBitMap* xbm(const BitMap* bitMap) {
  return reinterpret_cast<const XBitMap*>(bitMap);
}
inline BitMap* pub(XBitMap* bitMap) {
  return reinterpret_cast<BitMap*>(bitMap);
}

struct XScreen {
  Screen screen;  // first member: a Screen* is an XScreen*
  XBitMap bitMap;
  xcb_colormap_t colormap = 0;
  backend::Windows windows;
  backend::ScreenTitle title;
};

// Bytes of one row of `width` pixels in an X image (rows padded to 32 bits).
inline int64_t paddedRow(int64_t width, int64_t bytesPerPixel) {
  return (width * bytesPerPixel + 3) / 4 * 4;
}

// A 32-bit ARGB colour for RENDER: 16-bit channels, which the server cuts to the picture's
// bits the way the memory display converts colours (the top bits of each channel); an
// alpha-only bitmap takes the low byte as its alpha.
inline xcb_render_color_t renderColour(const XBitMap& bm, uint32_t argb) {
  if (bm.format == PixelFormat::Alpha8) {
    return {0, 0, 0, static_cast<uint16_t>((argb & 0xFFu) * 0x101u)};
  }
  return {static_cast<uint16_t>(((argb >> 16) & 0xFFu) * 0x101u),
          static_cast<uint16_t>(((argb >> 8) & 0xFFu) * 0x101u),
          static_cast<uint16_t>((argb & 0xFFu) * 0x101u),
          static_cast<uint16_t>(((argb >> 24) & 0xFFu) * 0x101u)};
}

void copyRows(const uint8_t* src, int64_t srcStride, uint8_t* dst, int64_t dstStride,
              int64_t rowBytes, int64_t rows) {
  for (int64_t row = 0; row < rows; ++row) {
    std::memcpy(dst + row * dstStride, src + row * srcStride, static_cast<std::size_t>(rowBytes));
  }
}

class X11Display final : public backend::ListedModesDisplay<X11Display, XScreen, XBitMap> {
 public:
  static std::unique_ptr<Display> open(const X11DisplayOptions& options, std::string* error) {
    std::string name = options.displayName;
    if (name.empty()) {
      const char* env = std::getenv("DISPLAY");
      if (env == nullptr || *env == '\0') {
        if (error != nullptr) *error = "Cannot connect to the X server: DISPLAY is not set.";
        return nullptr;
      }
      name = env;
    }
    std::unique_ptr<X11Display> display(new (std::nothrow) X11Display(options));
    if (!display) return nullptr;
    int screenNumber = 0;
    display->connection_ = x11::connectWithin(name, options.connectTimeout, &screenNumber, error);
    if (!display->connection_) return nullptr;
    try {
      if (!display->setUp(name, screenNumber, error)) return nullptr;
    } catch (const DisplayLost& lost) {
      if (error != nullptr) *error = lost.what();
      return nullptr;
    }
    return display;
  }

  ~X11Display() override {
    closeEverything();
    transferBuffers_.clear();  // detaches the segments
    staging_.reset();
    if (c() != nullptr) xcb_flush(c());
  }

  X11Display(const X11Display&) = delete;
  X11Display& operator=(const X11Display&) = delete;

  std::string_view name() const override { return "x11"; }
  BoardInfo board(uint32_t /*modeId*/) const override { return x11Board(description_); }

  Screen* openScreen(uint32_t modeId, uint32_t width, uint32_t height, uint16_t depth,
                     const char* title) override {
    completeFromMode(modeId, width, height, depth);
    const x11::VisualDepth* visual = visualFor(depth);
    if (visual == nullptr || width == 0 || height == 0 || width > kMaxDimension ||
        height > kMaxDimension) {
      return nullptr;
    }
    std::unique_ptr<XScreen> owned(new (std::nothrow) XScreen);
    if (!owned) return nullptr;
    if (!createScreenWindow(*owned, *visual, width, height)) {
      destroyScreenWindow(*owned);
      return nullptr;
    }
    owned->screen =
        Screen{this, pub(&owned->bitMap), modeId, width, height, depth, backend::kBarHeight};
    return addScreen(std::move(owned), title);
  }

  // What the display's base asks of it.
  void destroyScreen(XScreen& xs) {
    destroyScreenWindow(xs);
    xcb_flush(c());
  }
  XBitMap* newBitMap(uint32_t width, uint32_t height, PixelFormat format) {
    return allocPixmap(width, height, format);
  }
  void deleteBitMap(XBitMap* bm) {
    xcb_render_free_picture(c(), bm->picture);
    xcb_free_gc(c(), bm->gc);
    xcb_free_pixmap(c(), bm->drawable);
    delete bm;
  }
  // The pixels are the server's; a row is the row of an X image of the bitmap.
  int64_t bytesPerRow(const XBitMap& bm) const { return paddedRow(bm.width, bm.bytesPerPixel); }
  // The title of the screen's window, for the window manager.
  void titleChanged(XScreen& xs) {
    const auto n = static_cast<uint32_t>(strnlen(xs.title.text, backend::kTitleCapacity));
    xcb_change_property(c(), XCB_PROP_MODE_REPLACE, xs.bitMap.drawable, XCB_ATOM_WM_NAME,
                        XCB_ATOM_STRING, 8, n, xs.title.text);
    if (netWmName_ != XCB_NONE && utf8String_ != XCB_NONE) {
      xcb_change_property(c(), XCB_PROP_MODE_REPLACE, xs.bitMap.drawable, netWmName_, utf8String_,
                          8, n, xs.title.text);
    }
    xcb_flush(c());
    drainEvents();
  }

  // One RENDER FillRectangles request with the colour inline. A GC change and a
  // PolyFillRectangle measured the same or slower on Xvfb at every size, by up to 10 % at
  // 16 × 16 (perf/x11_bench.cpp compares the two).
  void fillRect(RastPort* rp, int32_t minX, int32_t minY, int32_t maxX, int32_t maxY,
                uint32_t argb) override {
    if (rp == nullptr || rp->bitMap == nullptr) return;
    XBitMap& bm = *xbm(rp->bitMap);
    const backend::Box box = backend::fillBox(*rp, bm, minX, minY, maxX, maxY);
    if (box.empty()) return;
    const xcb_rectangle_t rect{static_cast<int16_t>(box.x0), static_cast<int16_t>(box.y0),
                               static_cast<uint16_t>(box.x1 - box.x0),
                               static_cast<uint16_t>(box.y1 - box.y0)};
    xcb_render_fill_rectangles(c(), XCB_RENDER_PICT_OP_SRC, bm.picture, renderColour(bm, argb), 1,
                               &rect);
  }

  void bltBitMap(const BitMap* src, int32_t srcX, int32_t srcY, BitMap* dst, int32_t dstX,
                 int32_t dstY, int32_t width, int32_t height) override {
    if (src == nullptr || dst == nullptr) return;
    const XBitMap& s = *xbm(src);
    XBitMap& d = *xbm(dst);
    const backend::CopyRect r = backend::clipCopy({srcX, srcY, dstX, dstY, width, height}, s, d);
    if (r.empty()) return;
    const auto isx = static_cast<int16_t>(r.sx), isy = static_cast<int16_t>(r.sy);
    const auto idx = static_cast<int16_t>(r.dx), idy = static_cast<int16_t>(r.dy);
    const auto iw = static_cast<uint16_t>(r.w), ih = static_cast<uint16_t>(r.h);
    if (s.depth == d.depth) {
      // The server copies overlapping areas of one drawable correctly.
      xcb_copy_area(c(), s.drawable, d.drawable, d.gc, isx, isy, idx, idy, iw, ih);
    } else {
      xcb_render_composite(c(), XCB_RENDER_PICT_OP_SRC, s.picture, XCB_NONE, d.picture, isx, isy, 0,
                           0, idx, idy, iw, ih);
    }
  }

  // RENDER Composite with OVER. A source takes the format of its friend bitmap: on a 32-bit
  // screen a8r8g8b8 with per-pixel alpha; on a 16-bit screen it has no alpha and is opaque,
  // so OVER copies it (weighted by the mask where one is given), as on the memory display.
  // The window's picture has no alpha, so destination alpha is ignored there; a 32-bit
  // pixmap as destination keeps its alpha whatever the flags say.
  int composite(const BitMap* src, BitMap* dst, const CompositeParams& params) override {
    if (src == nullptr || dst == nullptr) return -1;
    const XBitMap& s = *xbm(src);
    XBitMap& d = *xbm(dst);
    const XBitMap* m = params.mask == nullptr ? nullptr : xbm(params.mask);
    const backend::CopyRect r = backend::clipComposite(params, s, d, m);
    if (r.empty()) return 0;
    const auto isx = static_cast<int16_t>(r.sx), isy = static_cast<int16_t>(r.sy);
    xcb_render_composite(c(), XCB_RENDER_PICT_OP_OVER, s.picture,
                         m == nullptr ? XCB_NONE : m->picture, d.picture, isx, isy, isx, isy,
                         static_cast<int16_t>(r.dx), static_cast<int16_t>(r.dy),
                         static_cast<uint16_t>(r.w), static_cast<uint16_t>(r.h));
    return 0;
  }

  void writePixelArray(const RenderInfo& info, int32_t memX, int32_t memY, RastPort* rp, int32_t x,
                       int32_t y, int32_t width, int32_t height) override {
    Transfer t;
    if (!clipTransfer(info, memX, memY, rp, x, y, width, height, t)) return;
    const XBitMap& bm = *t.bitMap;
    // From a segment: the server reads the caller's rows where they lie, however wide.
    const x11::ShmSegment* segment = segmentHolding(t.firstRow, t.stride * t.rows);
    if (segment != nullptr && t.stride % 4 == 0 && t.stride % bm.bytesPerPixel == 0 &&
        t.stride / bm.bytesPerPixel <= 0xFFFF &&
        (t.memX + t.width) * bm.bytesPerPixel <= t.stride) {
      xcb_shm_put_image(c(), bm.drawable, bm.gc, static_cast<uint16_t>(t.stride / bm.bytesPerPixel),
                        static_cast<uint16_t>(t.rows), static_cast<uint16_t>(t.memX), 0,
                        static_cast<uint16_t>(t.width), static_cast<uint16_t>(t.rows),
                        static_cast<int16_t>(t.x), static_cast<int16_t>(t.y), bm.depth,
                        XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment->id(),
                        static_cast<uint32_t>(t.firstRow - segment->data()));
      return;
    }
    // Through the connection, in requests below the server's limit. Rows that are already
    // laid out as an X image go as they are; others are packed first.
    const int64_t rowBytes = t.width * bm.bytesPerPixel;
    const int64_t padded = paddedRow(t.width, bm.bytesPerPixel);
    const bool asTheyAre = t.stride == rowBytes && rowBytes == padded;
    int64_t chunkRows = std::max<int64_t>(1, maxImageBytes() / padded);
    if (!asTheyAre)
      chunkRows = std::min<int64_t>(chunkRows, std::max<int64_t>(1, kStagingBytes / padded));
    const uint8_t* first = t.firstRow + t.memX * bm.bytesPerPixel;
    for (int64_t row = 0; row < t.rows; row += chunkRows) {
      const int64_t rows = std::min(chunkRows, t.rows - row);
      const uint8_t* data = first + row * t.stride;
      if (!asTheyAre) {
        pack_.resize(static_cast<std::size_t>(rows * padded));
        copyRows(data, t.stride, pack_.data(), padded, rowBytes, rows);
        data = pack_.data();
      }
      xcb_put_image(c(), XCB_IMAGE_FORMAT_Z_PIXMAP, bm.drawable, bm.gc,
                    static_cast<uint16_t>(t.width), static_cast<uint16_t>(rows),
                    static_cast<int16_t>(t.x), static_cast<int16_t>(t.y + row), 0, bm.depth,
                    static_cast<uint32_t>(rows * padded), data);
    }
  }

  void readPixelArray(const RenderInfo& info, int32_t memX, int32_t memY, RastPort* rp, int32_t x,
                      int32_t y, int32_t width, int32_t height) override {
    Transfer t;
    if (!clipTransfer(info, memX, memY, rp, x, y, width, height, t)) return;
    const XBitMap& bm = *t.bitMap;
    const int64_t rowBytes = t.width * bm.bytesPerPixel;
    const int64_t padded = paddedRow(t.width, bm.bytesPerPixel);
    uint8_t* first = t.firstRow + t.memX * bm.bytesPerPixel;

    // Straight into the caller's rows where they are an X image inside a segment.
    const bool asTheyAre = t.stride == rowBytes && rowBytes == padded;
    const x11::ShmSegment* segment = asTheyAre ? segmentHolding(first, rowBytes * t.rows) : nullptr;
    if (segment != nullptr) {
      shmGetImage(bm, *segment, first - segment->data(), t.x, t.y, t.width, t.rows);
      return;
    }
    // Otherwise through the staging segment, or through the connection.
    const int64_t limit = staging_ ? static_cast<int64_t>(staging_->size()) : maxImageBytes();
    const int64_t chunkRows = std::max<int64_t>(1, limit / padded);
    for (int64_t row = 0; row < t.rows; row += chunkRows) {
      const int64_t rows = std::min(chunkRows, t.rows - row);
      uint8_t* target = first + row * t.stride;
      if (staging_) {
        if (shmGetImage(bm, *staging_, 0, t.x, t.y + row, t.width, rows)) {
          copyRows(staging_->data(), padded, target, t.stride, rowBytes, rows);
        }
        continue;
      }
      Reply<xcb_generic_error_t> failure;
      xcb_generic_error_t* rawError = nullptr;
      Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
          c(),
          xcb_get_image(c(), XCB_IMAGE_FORMAT_Z_PIXMAP, bm.drawable, static_cast<int16_t>(t.x),
                        static_cast<int16_t>(t.y + row), static_cast<uint16_t>(t.width),
                        static_cast<uint16_t>(rows), ~0u),
          &rawError));
      failure.reset(rawError);
      if (!image) {
        if (lost()) throw DisplayLost(kLostConnection);
        return;
      }
      if (xcb_get_image_data_length(image.get()) >= rows * padded) {
        copyRows(xcb_get_image_data(image.get()), padded, target, t.stride, rowBytes, rows);
      }
    }
  }

  bool lockBitMap(BitMap* /*bitMap*/, BitMapLock* /*lock*/) override {
    return false;  // the pixels are in the server, not in this process
  }

  void unlockBitMap(BitMap* /*bitMap*/) override {}

  // A segment the server shares where it attaches one, so that pixel arrays from it are
  // neither copied here nor sent over the connection; plain memory otherwise.
  uint8_t* allocTransferBuffer(uint32_t bytes) override {
    if (bytes == 0) return nullptr;
    TransferBuffer buffer;
    if (staging_) buffer.segment = x11::ShmSegment::attach(c(), bytes);
    if (buffer.segment == nullptr) {
      buffer.heap.reset(
          static_cast<uint8_t*>(std::aligned_alloc(kRowAlignment, backend::rowAlignedSize(bytes))));
      if (!buffer.heap) return nullptr;
    }
    uint8_t* data = buffer.data();
    transferBuffers_.push_back(std::move(buffer));
    return data;
  }

  void freeTransferBuffer(uint8_t* data) override {
    for (auto it = transferBuffers_.begin(); it != transferBuffers_.end(); ++it) {
      if (it->data() != data) continue;
      // Reads the server has yet to make from the segment are made from its own mapping,
      // which stays until it has handled the detach that follows them.
      transferBuffers_.erase(it);
      return;
    }
  }

  // A 1×1 GetImage of the latest screen's window: once its answer is here, the server has
  // carried out everything sent before it, and the driver has finished drawing it.
  void waitForDisplay() override {
    if (const XScreen* newest = newestScreen()) {
      xcb_generic_error_t* rawError = nullptr;
      Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
          c(),
          xcb_get_image(c(), XCB_IMAGE_FORMAT_Z_PIXMAP, newest->bitMap.drawable, 0, 0, 1, 1, ~0u),
          &rawError));
      Reply<xcb_generic_error_t> failure(rawError);
    } else {
      Reply<xcb_get_input_focus_reply_t> reply(
          xcb_get_input_focus_reply(c(), xcb_get_input_focus(c()), nullptr));
    }
    if (lost()) throw DisplayLost(kLostConnection);
    drainEvents();
  }

 private:
  explicit X11Display(const X11DisplayOptions& options) : options_(options) {}

  struct TransferBuffer {
    std::unique_ptr<x11::ShmSegment> segment;
    std::unique_ptr<uint8_t, x11::FreeDeleter> heap;  // where no segment could be had
    uint8_t* data() const { return segment ? segment->data() : heap.get(); }
  };

  // The rows of one pixel-array transfer after clipping.
  struct Transfer {
    const XBitMap* bitMap;
    uint8_t* firstRow;  // the memory row of the first pixel
    int64_t stride;     // of the memory
    int64_t memX;       // of the first pixel in its memory row
    int64_t x, y;       // in the bitmap
    int64_t width, rows;
  };

  static bool clipTransfer(const RenderInfo& info, int32_t memX, int32_t memY, RastPort* rp,
                           int32_t x, int32_t y, int32_t width, int32_t height, Transfer& t) {
    if (rp == nullptr || rp->bitMap == nullptr || info.memory == nullptr) return false;
    const XBitMap& bm = *xbm(rp->bitMap);
    const backend::TransferRect r = backend::clipTransfer(*rp, bm, memX, memY, x, y, width, height);
    if (r.empty()) return false;
    t.bitMap = &bm;
    t.stride = info.bytesPerRow;
    t.firstRow = static_cast<uint8_t*>(info.memory) + r.my * t.stride;
    t.memX = r.mx;
    t.x = r.bx;
    t.y = r.by;
    t.width = r.w;
    t.rows = r.h;
    return true;
  }

  xcb_connection_t* c() const { return connection_.get(); }
  bool lost() const { return xcb_connection_has_error(c()) != 0; }

  // Image bytes one request may carry, with room for the request's own fields.
  int64_t maxImageBytes() const { return std::max<int64_t>(4096, int64_t{maxRequestBytes_} - 64); }

  const x11::ShmSegment* segmentHolding(const uint8_t* begin, int64_t bytes) const {
    if (bytes <= 0) return nullptr;
    for (const TransferBuffer& buffer : transferBuffers_) {
      if (buffer.segment && buffer.segment->holds(begin, static_cast<std::size_t>(bytes)))
        return buffer.segment.get();
    }
    return nullptr;
  }

  // Reads a rectangle into a segment at `offset`, as an X image (rows padded to 32 bits);
  // the answer is awaited, so the pixels are there when it returns true.
  bool shmGetImage(const XBitMap& bm, const x11::ShmSegment& segment, int64_t offset, int64_t x,
                   int64_t y, int64_t width, int64_t rows) {
    xcb_generic_error_t* rawError = nullptr;
    Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
        c(),
        xcb_shm_get_image(c(), bm.drawable, static_cast<int16_t>(x), static_cast<int16_t>(y),
                          static_cast<uint16_t>(width), static_cast<uint16_t>(rows), ~0u,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, segment.id(), static_cast<uint32_t>(offset)),
        &rawError));
    Reply<xcb_generic_error_t> failure(rawError);
    if (reply) return true;
    if (lost()) throw DisplayLost(kLostConnection);
    return false;
  }

  bool setUp(const std::string& name, int screenNumber, std::string* error) {
    x11::ServerSetup setup;
    if (!x11::readServerSetup(c(), screenNumber, name, options_.cardLookup, &setup, error)) {
      return false;
    }
    screen_ = setup.screen;
    depth16_ = setup.depth16;
    depth24_ = setup.depth24;
    argb32_ = setup.argb32;
    a8_ = setup.a8;
    rgb16_ = setup.rgb16;
    maxRequestBytes_ = setup.maxRequestBytes;
    description_ = setup.description;
    if (setup.hasShm) staging_ = x11::ShmSegment::attach(c(), kStagingBytes);
    description_.sharedMemory = staging_ != nullptr;

    std::vector<uint16_t> bits;
    if (depth16_) bits.push_back(16);
    if (depth24_) bits.push_back(32);
    std::vector<ScreenMode> modes = x11Modes(screen_->width_in_pixels, screen_->height_in_pixels,
                                             bits, x11MonitorName(description_), setup.refreshRate);
    const uint32_t defaultModeId = x11DefaultModeId(modes, screen_->root_depth == 16 ? 16 : 32);
    setModes(std::move(modes), defaultModeId);

    const auto netWmName = xcb_intern_atom(c(), 0, 12, "_NET_WM_NAME");
    const auto utf8String = xcb_intern_atom(c(), 0, 11, "UTF8_STRING");
    Reply<xcb_intern_atom_reply_t> a(xcb_intern_atom_reply(c(), netWmName, nullptr));
    Reply<xcb_intern_atom_reply_t> b(xcb_intern_atom_reply(c(), utf8String, nullptr));
    if (a) netWmName_ = a->atom;
    if (b) utf8String_ = b->atom;
    if (lost()) throw DisplayLost(kLostConnection);
    return true;
  }

  const x11::VisualDepth* visualFor(uint16_t bits) const {
    if (bits == 16 && depth16_) return &*depth16_;
    if (bits == 32 && depth24_) return &*depth24_;
    return nullptr;
  }

  bool createScreenWindow(XScreen& xs, const x11::VisualDepth& visual, uint32_t width,
                          uint32_t height) {
    XBitMap& bm = xs.bitMap;
    bm.width = static_cast<int32_t>(width);
    bm.height = static_cast<int32_t>(height);
    bm.depth = visual.depth;
    bm.bytesPerPixel = visual.bitsPerPixel / 8;
    bm.format = visual.depth == 16 ? PixelFormat::R5G6B5 : PixelFormat::A8R8G8B8;

    const bool coversRoot =
        width >= screen_->width_in_pixels && height >= screen_->height_in_pixels;
    if (!visual.isRootVisual) {
      xs.colormap = xcb_generate_id(c());
      xcb_create_colormap(c(), XCB_COLORMAP_ALLOC_NONE, xs.colormap, screen_->root, visual.visual);
    }
    // Values in the order of their mask bits.
    uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK;
    std::vector<uint32_t> values = {0, 0};
    if (coversRoot) {
      mask |= XCB_CW_OVERRIDE_REDIRECT;
      values.push_back(1);
    }
    values.push_back(XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY);
    if (xs.colormap != 0) {
      mask |= XCB_CW_COLORMAP;
      values.push_back(xs.colormap);
    }
    const xcb_window_t window = xcb_generate_id(c());
    const auto created = xcb_create_window_checked(
        c(), visual.depth, window, screen_->root, 0, 0, static_cast<uint16_t>(width),
        static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual.visual, mask,
        values.data());
    if (!check(created)) return false;
    bm.drawable = window;

    // A window manager is asked for exactly this size at this place.
    uint32_t hints[18] = {};
    hints[0] = 1u | 4u | 8u | 16u | 32u;  // user position, program position and size, min, max
    hints[3] = hints[5] = hints[7] = width;
    hints[4] = hints[6] = hints[8] = height;
    xcb_change_property(c(), XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS,
                        XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    static constexpr char kClass[] = "keelson\0Keelson";
    xcb_change_property(c(), XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof kClass, kClass);

    bm.gc = xcb_generate_id(c());
    const uint32_t noExposures = 0;
    const auto gc =
        xcb_create_gc_checked(c(), bm.gc, window, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
    bm.picture = xcb_generate_id(c());
    const auto picture =
        xcb_render_create_picture_checked(c(), bm.picture, window, visual.format, 0, nullptr);
    const bool gcMade = check(gc);
    const bool pictureMade = check(picture);
    if (!gcMade) bm.gc = 0;
    if (!pictureMade) bm.picture = 0;
    if (!gcMade || !pictureMade) return false;

    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c(), window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_map_window(c(), window);
    return waitForExpose(window);
  }

  void destroyScreenWindow(XScreen& xs) {
    XBitMap& bm = xs.bitMap;
    if (bm.picture != 0) xcb_render_free_picture(c(), bm.picture);
    if (bm.gc != 0) xcb_free_gc(c(), bm.gc);
    if (bm.drawable != 0) xcb_destroy_window(c(), bm.drawable);
    if (xs.colormap != 0) xcb_free_colormap(c(), xs.colormap);
  }

  // Drawing on a window before it is exposed is lost, so opening waits for the first Expose
  // (bounded, for a window manager that never maps it).
  bool waitForExpose(xcb_window_t window) {
    xcb_flush(c());
    const auto deadline = std::chrono::steady_clock::now() + kExposeTimeout;
    for (;;) {
      while (xcb_generic_event_t* raw = xcb_poll_for_event(c())) {
        Reply<xcb_generic_event_t> event(raw);
        const uint8_t type = event->response_type & 0x7F;
        if (type == XCB_EXPOSE && reinterpret_cast<xcb_expose_event_t*>(raw)->window == window) {
          return true;
        }
      }
      if (lost()) throw DisplayLost(kLostConnection);
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd fd{xcb_get_file_descriptor(c()), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(left.count()));
    }
  }

  XBitMap* allocPixmap(uint32_t width, uint32_t height, PixelFormat format) {
    if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension) {
      return nullptr;
    }
    uint8_t depth = 0;
    int32_t bytesPerPixel = 0;
    xcb_render_pictformat_t pictFormat = 0;
    switch (format) {
      case PixelFormat::R5G6B5:
        depth = 16, bytesPerPixel = 2, pictFormat = rgb16_;
        break;
      case PixelFormat::A8R8G8B8:
        depth = 32, bytesPerPixel = 4, pictFormat = argb32_;
        break;
      case PixelFormat::Alpha8:
        depth = 8, bytesPerPixel = 1, pictFormat = a8_;
        break;
      default:
        return nullptr;
    }
    if (pictFormat == 0) return nullptr;
    std::unique_ptr<XBitMap> owned(new (std::nothrow) XBitMap);
    if (!owned) return nullptr;
    XBitMap* bm = owned.get();
    bm->width = static_cast<int32_t>(width);
    bm->height = static_cast<int32_t>(height);
    bm->depth = depth;
    bm->bytesPerPixel = bytesPerPixel;
    bm->format = format;
    bm->drawable = xcb_generate_id(c());
    bm->gc = xcb_generate_id(c());
    bm->picture = xcb_generate_id(c());
    const uint32_t noExposures = 0;
    // Sent together, checked together: one round trip. A server short of memory refuses the
    // pixmap with BadAlloc, and the GC and picture on it then fail as well.
    const auto pixmap =
        xcb_create_pixmap_checked(c(), depth, bm->drawable, screen_->root,
                                  static_cast<uint16_t>(width), static_cast<uint16_t>(height));
    const auto gc =
        xcb_create_gc_checked(c(), bm->gc, bm->drawable, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
    const auto picture =
        xcb_render_create_picture_checked(c(), bm->picture, bm->drawable, pictFormat, 0, nullptr);
    const bool pixmapMade = check(pixmap);
    const bool gcMade = check(gc);
    const bool pictureMade = check(picture);
    if (!pixmapMade || !gcMade || !pictureMade) {
      if (pictureMade) xcb_render_free_picture(c(), bm->picture);
      if (gcMade) xcb_free_gc(c(), bm->gc);
      if (pixmapMade) xcb_free_pixmap(c(), bm->drawable);
      return nullptr;
    }
    return owned.release();
  }

  // Waits for a checked request; false when the server refused it. Throws when the
  // connection broke, since then nothing can be told from the silence.
  bool check(xcb_void_cookie_t cookie) {
    Reply<xcb_generic_error_t> failure(xcb_request_check(c(), cookie));
    if (lost()) throw DisplayLost(kLostConnection);
    return !failure;
  }

  // Reads and discards what the server sent on its own: the errors of unchecked requests
  // (a failed drawing request has no other effect) and events.
  void drainEvents() {
    while (xcb_generic_event_t* raw = xcb_poll_for_event(c())) std::free(raw);
  }

  X11DisplayOptions options_;
  x11::BrokenPipeGuard brokenPipe_;
  x11::ConnectionHandle connection_;
  xcb_screen_t* screen_ = nullptr;
  std::optional<x11::VisualDepth> depth16_;
  std::optional<x11::VisualDepth> depth24_;
  xcb_render_pictformat_t argb32_ = 0;
  xcb_render_pictformat_t a8_ = 0;
  xcb_render_pictformat_t rgb16_ = 0;
  uint32_t maxRequestBytes_ = 0;
  xcb_atom_t netWmName_ = XCB_NONE;
  xcb_atom_t utf8String_ = XCB_NONE;
  X11ServerDescription description_;
  std::unique_ptr<x11::ShmSegment> staging_;
  std::vector<TransferBuffer> transferBuffers_;
  std::vector<uint8_t> pack_;
};

}  // namespace

std::unique_ptr<Display> makeX11Display(const X11DisplayOptions& options, std::string* error) {
  return X11Display::open(options, error);
}

std::unique_ptr<Display> openX11WhereDisplayAnswers(X11CardLookup cardLookup) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return nullptr;
  X11DisplayOptions options;
  options.connectTimeout = kDefaultProbeTimeout;
  options.cardLookup = std::move(cardLookup);
  std::string error;
  return makeX11Display(options, &error);
}

}  // namespace keelson::platform
