// The EGL display: a screen is an off-screen framebuffer of the mode's size, bitmaps are
// textures with a framebuffer each, and every drawing operation is one or two OpenGL ES
// calls after the clip, on one context made current when the display opens.
//
// Rows: texture row 0 is bitmap row 0. Nothing is ever shown, so the bitmaps are simply
// stored upside down in GL's terms, and uploads, reads, scissors, blits and fragment
// coordinates all take bitmap rows as they are.
//
// Formats, chosen so that the bytes in memory are the bytes of the texture with no
// conversion either way:
// - 32 bits: RGBA8 textures holding a8r8g8b8 pixels, whose bytes in memory are B, G, R, A.
//   GL's red channel thus holds blue and its blue red; fills swap the two, and blending
//   treats both alike, so nothing else notices. Alpha is GL's alpha.
// - 16 bits: RGB565 textures uploaded and read as GL_UNSIGNED_SHORT_5_6_5, which is the
//   native-endian r5g6b5 word.
// - alpha bitmaps: R8 textures, the alpha in the red channel.
//
// Fills are scissored glClear calls; blits glBlitFramebuffer, or two of them through a
// scratch framebuffer where source and destination overlap in one bitmap (a blit within
// one framebuffer is undefined there); compositing draws one triangle over the scissored
// destination with premultiplied source-over blending; pixel arrays are glTexSubImage2D and
// glReadPixels with the caller's row length.
#include "display/egl/egl_display.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl32.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

// The extensions' declarations need the core header's types first.
#include <GLES2/gl2ext.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "display/backend_support.h"
#include "display/egl/egl_describe.h"
#include "display/egl/egl_program.h"

namespace keelson::platform {
namespace {

using backend::kRowAlignment;

constexpr char kLostContext[] = "Lost the OpenGL ES context: the graphics driver reset the device.";

bool hasExtension(const char* list, std::string_view name) {
  if (list == nullptr) return false;
  std::string_view rest(list);
  while (!rest.empty()) {
    const auto space = rest.find(' ');
    if (rest.substr(0, space) == name) return true;
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  return false;
}

std::string hex(uint32_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text = "0x";
  for (int shift = 12; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 0xF];
  return text;
}

template <typename F>
F proc(const char* name) {
  return reinterpret_cast<F>(eglGetProcAddress(name));
}

// ---- Formats

struct GlFormat {
  PixelFormat format;
  int32_t bytesPerPixel;
  GLenum internal;
  GLenum upload;
  GLenum type;
};

constexpr GlFormat kFormats[] = {
    {PixelFormat::A8R8G8B8, 4, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE},
    {PixelFormat::R5G6B5, 2, GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5},
    {PixelFormat::Alpha8, 1, GL_R8, GL_RED, GL_UNSIGNED_BYTE},
};
constexpr std::size_t kFormatCount = std::size(kFormats);

std::size_t formatIndex(PixelFormat format) {
  for (std::size_t i = 0; i < kFormatCount; ++i) {
    if (kFormats[i].format == format) return i;
  }
  return kFormatCount;
}

// A fill colour as GL's clear colour for the bitmap's format: each channel the value the
// memory display stores, so that GL's conversion back to the format's bits is exact.
struct ClearColour {
  GLfloat r, g, b, a;
};
inline ClearColour clearColour(PixelFormat format, uint32_t argb) {
  const uint32_t a = argb >> 24, r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
  switch (format) {
    case PixelFormat::R5G6B5:
      return {static_cast<GLfloat>(r >> 3) / 31.0f, static_cast<GLfloat>(g >> 2) / 63.0f,
              static_cast<GLfloat>(b >> 3) / 31.0f, 1.0f};
    case PixelFormat::Alpha8:
      return {static_cast<GLfloat>(b) / 255.0f, 0.0f, 0.0f, 1.0f};
    default:  // GL's red holds blue (see above)
      return {static_cast<GLfloat>(b) / 255.0f, static_cast<GLfloat>(g) / 255.0f,
              static_cast<GLfloat>(r) / 255.0f, static_cast<GLfloat>(a) / 255.0f};
  }
}

// ---- Objects

struct GlBitMap {
  GLuint texture = 0;
  GLuint framebuffer = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t bytesPerPixel = 0;
  int32_t stride = 0;  // of a lock and of BitMapAttr::BytesPerRow
  PixelFormat format = PixelFormat::Unknown;
  std::size_t formatIndex = 0;
  // The lock's buffer, created at the first lock and kept.
  GLuint lockBuffer = 0;
  uint8_t* lockMemory = nullptr;  // mapped for good where the mapping is persistent
  bool locked = false;
};

inline GlBitMap* gbm(BitMap* bitMap) {
  return reinterpret_cast<GlBitMap*>(bitMap);
}
inline const GlBitMap* gbm(const BitMap* bitMap) {
  return reinterpret_cast<const GlBitMap*>(bitMap);
}
inline BitMap* pub(GlBitMap* bitMap) {
  return reinterpret_cast<BitMap*>(bitMap);
}

struct GlScreen {
  Screen screen;  // first member: a Screen* is a GlScreen*
  GlBitMap* bitMap = nullptr;
  backend::Windows windows;
  backend::ScreenTitle title;
};

// The device EGL lists, with its handle.
struct ListedDevice {
  EGLDeviceEXT handle = EGL_NO_DEVICE_EXT;
  EglDeviceEntry entry;
};

class EglDisplay final : public backend::ListedModesDisplay<EglDisplay, GlScreen, GlBitMap> {
  // Its bitmaps are made and freed by newBitMap and deleteBitMap.
  friend class backend::DisplayBase<EglDisplay, GlScreen, GlBitMap>;

 public:
  static std::unique_ptr<Display> open(const EglDisplayOptions& options, std::string* error) {
    std::unique_ptr<EglDisplay> display(new (std::nothrow) EglDisplay);
    if (!display) return nullptr;
    std::string reason;
    if (!display->setUp(options, &reason)) {
      if (error != nullptr) *error = reason;
      return nullptr;
    }
    return display;
  }

  ~EglDisplay() override {
    if (context_ == EGL_NO_CONTEXT) return;
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_);
    closeEverything();
    for (Scratch& scratch : scratch_) destroyTexture(scratch.framebuffer, scratch.texture);
    if (program_ != 0) glDeleteProgram(program_);
    if (vertexArray_ != 0) glDeleteVertexArrays(1, &vertexArray_);
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display_, context_);
    // The EGL display stays initialised: Mesa shares one display per platform and device
    // among everyone in the process who asks for it, so terminating it here would end
    // another display's context with it.
  }

  EglDisplay(const EglDisplay&) = delete;
  EglDisplay& operator=(const EglDisplay&) = delete;

  std::string_view name() const override { return "egl"; }
  BoardInfo board(uint32_t /*modeId*/) const override { return eglBoard(description_); }

  Screen* openScreen(uint32_t modeId, uint32_t width, uint32_t height, uint16_t depth,
                     const char* title) override {
    completeFromMode(modeId, width, height, depth);
    const PixelFormat format = depth == 16   ? PixelFormat::R5G6B5
                               : depth == 32 ? PixelFormat::A8R8G8B8
                                             : PixelFormat::Unknown;
    if (format == PixelFormat::Unknown) return nullptr;
    std::unique_ptr<GlScreen> owned(new (std::nothrow) GlScreen);
    if (!owned) return nullptr;
    owned->bitMap = newBitMap(width, height, format);
    if (owned->bitMap == nullptr) return nullptr;
    // The overlapped blits go through the scratch framebuffer: it is made now, at the
    // screen's size, rather than in the first timed copy.
    if (!scratchFor(*owned->bitMap, owned->bitMap->width, owned->bitMap->height)) {
      deleteBitMap(owned->bitMap);
      return nullptr;
    }
    owned->screen =
        Screen{this, pub(owned->bitMap), modeId, width, height, depth, backend::kBarHeight};
    return addScreen(std::move(owned), title);
  }

  // A scissored glClear: one state change for the colour, one for the scissor. It measured
  // faster on llvmpipe than drawing a quad of the colour (perf/egl_bench.cpp compares them).
  void fillRect(RastPort* rp, int32_t minX, int32_t minY, int32_t maxX, int32_t maxY,
                uint32_t argb) override {
    if (rp == nullptr || rp->bitMap == nullptr) return;
    GlBitMap& bm = *gbm(rp->bitMap);
    const backend::Box box = backend::fillBox(*rp, bm, minX, minY, maxX, maxY);
    if (box.empty()) return;
    bindDraw(bm);
    colourMask(true);
    scissor(box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0);
    const ClearColour c = clearColour(bm.format, argb);
    glClearColor(c.r, c.g, c.b, c.a);
    glClear(GL_COLOR_BUFFER_BIT);
  }

  void bltBitMap(const BitMap* src, int32_t srcX, int32_t srcY, BitMap* dst, int32_t dstX,
                 int32_t dstY, int32_t width, int32_t height) override {
    if (src == nullptr || dst == nullptr) return;
    const GlBitMap& s = *gbm(src);
    GlBitMap& d = *gbm(dst);
    const backend::CopyRect r = backend::clipCopy({srcX, srcY, dstX, dstY, width, height}, s, d);
    if (r.empty()) return;
    const auto sx = static_cast<GLint>(r.sx), sy = static_cast<GLint>(r.sy);
    const auto dx = static_cast<GLint>(r.dx), dy = static_cast<GLint>(r.dy);
    const auto w = static_cast<GLint>(r.w), h = static_cast<GLint>(r.h);
    if (&s == &d) {
      // ES 3 refuses a blit whose read and draw framebuffers are one (INVALID_OPERATION).
      // Apart rectangles are one image copy; overlapping ones go out to the scratch
      // framebuffer and back, since an image copy is undefined where they overlap.
      const bool overlapping = std::abs(dx - sx) < w && std::abs(dy - sy) < h;
      if (!overlapping && copyImage_ != nullptr) {
        copyImage_(s.texture, GL_TEXTURE_2D, 0, sx, sy, 0, d.texture, GL_TEXTURE_2D, 0, dx, dy, 0,
                   w, h, 1);
        return;
      }
      const Scratch* scratch = scratchFor(d, w, h);
      if (scratch == nullptr) return;
      bindRead(s.framebuffer);
      bindDraw(scratch->framebuffer, scratch->width, scratch->height);
      scissor(0, 0, w, h);
      glBlitFramebuffer(sx, sy, sx + w, sy + h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
      bindRead(scratch->framebuffer);
      bindDraw(d);
      scissor(dx, dy, w, h);
      glBlitFramebuffer(0, 0, w, h, dx, dy, dx + w, dy + h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
      return;
    }
    bindRead(s.framebuffer);
    bindDraw(d);
    scissor(dx, dy, w, h);
    glBlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
  }

  // Source-over of a premultiplied source (a8r8g8b8 as pixman takes it), weighted by the
  // mask where one is given: one triangle over the destination, scissored to the
  // rectangle, blended with (1, 1 - source alpha). On a 16-bit screen the source has no
  // alpha and is opaque, so OVER copies it (weighted by the mask), as on the memory display.
  // Destination alpha is ignored by leaving the destination's alpha channel unwritten,
  // unless the flags ask for it to count.
  int composite(const BitMap* src, BitMap* dst, const CompositeParams& params) override {
    if (src == nullptr || dst == nullptr) return -1;
    const GlBitMap& s = *gbm(src);
    GlBitMap& d = *gbm(dst);
    const GlBitMap* m = params.mask == nullptr ? nullptr : gbm(params.mask);
    const backend::CopyRect r = backend::clipComposite(params, s, d, m);
    if (r.empty()) return 0;
    bindDraw(d);
    colourMask((params.flags & kCompositeIgnoreDestAlpha) == 0);
    scissor(r.dx, r.dy, r.w, r.h);
    bindUnit(0, s.texture);
    const GLuint maskTexture = m == nullptr ? 0 : m->texture;
    if (maskTexture != 0) bindUnit(1, maskTexture);
    const int masked = maskTexture != 0 ? 1 : 0;
    if (masked != masked_) {
      glUniform1i(maskedLocation_, masked);
      masked_ = masked;
    }
    const auto ox = static_cast<GLint>(r.sx - r.dx), oy = static_cast<GLint>(r.sy - r.dy);
    if (ox != offsetX_ || oy != offsetY_) {
      glUniform2i(offsetLocation_, ox, oy);
      offsetX_ = ox;
      offsetY_ = oy;
    }
    glDrawArrays(GL_TRIANGLES, 0, 3);
    return 0;
  }

  void writePixelArray(const RenderInfo& info, int32_t memX, int32_t memY, RastPort* rp, int32_t x,
                       int32_t y, int32_t width, int32_t height) override {
    Transfer t;
    if (!clipTransfer(info, memX, memY, rp, x, y, width, height, t)) return;
    const GlBitMap& bm = *t.bitMap;
    const GlFormat& f = kFormats[bm.formatIndex];
    bindUnit(0, bm.texture);
    if (t.stride % bm.bytesPerPixel == 0) {
      unpackRowLength(static_cast<GLint>(t.stride / bm.bytesPerPixel));
      glTexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(t.x), static_cast<GLint>(t.y),
                      static_cast<GLsizei>(t.width), static_cast<GLsizei>(t.rows), f.upload, f.type,
                      t.first);
      return;
    }
    // Rows that are no whole number of pixels apart: one row at a time.
    unpackRowLength(0);
    for (int64_t row = 0; row < t.rows; ++row) {
      glTexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(t.x), static_cast<GLint>(t.y + row),
                      static_cast<GLsizei>(t.width), 1, f.upload, f.type, t.first + row * t.stride);
    }
  }

  void readPixelArray(const RenderInfo& info, int32_t memX, int32_t memY, RastPort* rp, int32_t x,
                      int32_t y, int32_t width, int32_t height) override {
    Transfer t;
    if (!clipTransfer(info, memX, memY, rp, x, y, width, height, t)) return;
    readRows(*t.bitMap, t.x, t.y, t.width, t.rows, t.first, t.stride);
  }

  // The bitmap's pixels in a buffer of the GL's that the processor reaches through a
  // mapping: read into it on the lock, uploaded from it again on the unlock. With
  // GL_EXT_buffer_storage the buffer is mapped once, persistently and coherently, so every
  // lock hands out the same address.
  bool lockBitMap(BitMap* bitMap, BitMapLock* lock) override {
    if (bitMap == nullptr || lock == nullptr) return false;
    GlBitMap& bm = *gbm(bitMap);
    if (!bm.locked) {
      if (!ensureLockBuffer(bm)) return false;
      if (!fillLockBuffer(bm)) return false;
      bm.locked = true;
    }
    lock->memory = bm.lockMemory;
    lock->bytesPerRow = static_cast<uint16_t>(bm.stride);
    lock->pad = 0;
    lock->format = bm.format;
    return true;
  }

  void unlockBitMap(BitMap* bitMap) override {
    if (bitMap == nullptr) return;
    GlBitMap& bm = *gbm(bitMap);
    if (!bm.locked) return;
    bm.locked = false;
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, bm.lockBuffer);
    if (bufferStorage_ == nullptr) {
      glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
      bm.lockMemory = nullptr;
    }
    const GlFormat& f = kFormats[bm.formatIndex];
    bindUnit(0, bm.texture);
    unpackRowLength(bm.stride / bm.bytesPerPixel);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, bm.width, bm.height, f.upload, f.type, nullptr);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  }

  uint8_t* allocTransferBuffer(uint32_t bytes) override {
    if (bytes == 0) return nullptr;
    return static_cast<uint8_t*>(std::aligned_alloc(kRowAlignment, backend::rowAlignedSize(bytes)));
  }

  void freeTransferBuffer(uint8_t* buffer) override { std::free(buffer); }

  // glFinish: everything drawn so far has been rasterised when it returns. A context the
  // driver lost (a reset of the device) ends the run.
  void waitForDisplay() override {
    glFinish();
    checkContext();
  }

 private:
  EglDisplay() = default;

  // The framebuffer an overlapping copy goes out to and back from, one per format.
  struct Scratch {
    GLuint texture = 0;
    GLuint framebuffer = 0;
    int32_t width = 0;
    int32_t height = 0;
  };

  // The rows of one pixel-array transfer after clipping.
  struct Transfer {
    const GlBitMap* bitMap;
    uint8_t* first;  // the memory of the first pixel
    int64_t stride;  // of the memory
    int64_t x, y;    // in the bitmap
    int64_t width, rows;
  };

  static bool clipTransfer(const RenderInfo& info, int32_t memX, int32_t memY, RastPort* rp,
                           int32_t x, int32_t y, int32_t width, int32_t height, Transfer& t) {
    if (rp == nullptr || rp->bitMap == nullptr || info.memory == nullptr) return false;
    const GlBitMap& bm = *gbm(rp->bitMap);
    const backend::TransferRect r = backend::clipTransfer(*rp, bm, memX, memY, x, y, width, height);
    if (r.empty()) return false;
    t.bitMap = &bm;
    t.stride = info.bytesPerRow;
    t.first = static_cast<uint8_t*>(info.memory) + r.my * t.stride + r.mx * bm.bytesPerPixel;
    t.x = r.bx;
    t.y = r.by;
    t.width = r.w;
    t.rows = r.h;
    return true;
  }

  // ---- Setting up

  bool setUp(const EglDisplayOptions& options, std::string* error) {
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    const bool hasDevices = hasExtension(clientExtensions, "EGL_EXT_device_enumeration") &&
                            hasExtension(clientExtensions, "EGL_EXT_platform_device");
    const bool hasSurfaceless = hasExtension(clientExtensions, "EGL_MESA_platform_surfaceless");
    const auto getPlatformDisplay =
        proc<PFNEGLGETPLATFORMDISPLAYEXTPROC>("eglGetPlatformDisplayEXT");
    if ((!hasDevices && !hasSurfaceless) || getPlatformDisplay == nullptr) {
      *error =
          "EGL offers no platform to draw on without a window (neither EGL_EXT_platform_device "
          "nor EGL_MESA_platform_surfaceless): is Mesa's EGL (libegl-mesa0) installed?";
      return false;
    }

    std::vector<ListedDevice> devices;
    if (hasDevices) devices = listDevices();
    std::vector<EglDeviceEntry> entries;
    for (const ListedDevice& device : devices) entries.push_back(device.entry);
    const std::optional<std::size_t> chosen =
        chooseEglDevice(entries, options.device, options.primaryRenderNode);
    if (!options.device.empty() && !chosen) {
      *error = "No EGL device at " + options.device + " (KEELSON_EGL_DEVICE); EGL lists " +
               deviceList(entries) + ".";
      return false;
    }

    std::string renderNode;
    if (chosen) {
      const ListedDevice& device = devices[*chosen];
      display_ = getPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, device.handle, nullptr);
      renderNode =
          device.entry.renderNode.empty() ? device.entry.deviceFile : device.entry.renderNode;
      description_.platform = "device " + renderNode;
      description_.software = device.entry.software;
    } else if (hasSurfaceless) {
      display_ = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
      description_.platform = "surfaceless platform";
    } else {
      *error = "EGL lists no graphics device to draw on (" + deviceList(entries) +
               ") and has no surfaceless platform (EGL_MESA_platform_surfaceless).";
      return false;
    }
    EGLint eglMajor = 0, eglMinor = 0;
    if (display_ == EGL_NO_DISPLAY || eglInitialize(display_, &eglMajor, &eglMinor) != EGL_TRUE) {
      *error = "Could not initialise EGL on the " + description_.platform + " (EGL error " +
               hex(static_cast<uint32_t>(eglGetError())) + ").";
      return false;
    }
    if (!createContext(error)) return false;

    const auto text = [](GLenum name) {
      const auto* s = reinterpret_cast<const char*>(glGetString(name));
      return std::string(s == nullptr ? "" : s);
    };
    description_.renderer = text(GL_RENDERER);
    description_.version = text(GL_VERSION);
    description_.driverVersion = mesaVersionOf(description_.version);
    using DriverNameProc = const char* (*)(EGLDisplay);
    const char* displayExtensions = eglQueryString(display_, EGL_EXTENSIONS);
    if (hasExtension(displayExtensions, "EGL_MESA_query_driver")) {
      if (const auto driverName = proc<DriverNameProc>("eglGetDisplayDriverName")) {
        const char* name = driverName(display_);
        if (name != nullptr) description_.driverName = name;
      }
    }
    // The surfaceless platform picks its own renderer: Mesa's software rasterisers say so
    // in their name.
    for (const char* soft : {"llvmpipe", "softpipe", "swrast", "lavapipe"}) {
      if (description_.renderer.rfind(soft, 0) == 0) description_.software = true;
    }
    if (!renderNode.empty() && options.cardLookup) {
      struct stat info = {};
      if (stat(renderNode.c_str(), &info) == 0 && S_ISCHR(info.st_mode)) {
        description_.card = options.cardLookup(major(info.st_rdev), minor(info.st_rdev));
      }
    }

    const char* glExtensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    if (hasExtension(glExtensions, "GL_EXT_buffer_storage")) {
      bufferStorage_ = proc<PFNGLBUFFERSTORAGEEXTPROC>("glBufferStorageEXT");
    }
    description_.persistentLock = bufferStorage_ != nullptr;
    if (description_.version.rfind("OpenGL ES 3.2", 0) == 0) {
      copyImage_ = proc<PFNGLCOPYIMAGESUBDATAOESPROC>("glCopyImageSubData");
    } else if (hasExtension(glExtensions, "GL_OES_copy_image")) {
      copyImage_ = proc<PFNGLCOPYIMAGESUBDATAOESPROC>("glCopyImageSubDataOES");
    } else if (hasExtension(glExtensions, "GL_EXT_copy_image")) {
      copyImage_ = proc<PFNGLCOPYIMAGESUBDATAEXTPROC>("glCopyImageSubDataEXT");
    }
    if (robust_) {
      if (hasExtension(glExtensions, "GL_KHR_robustness")) {
        resetStatus_ = proc<PFNGLGETGRAPHICSRESETSTATUSKHRPROC>("glGetGraphicsResetStatusKHR");
      } else if (hasExtension(glExtensions, "GL_EXT_robustness")) {
        resetStatus_ = proc<PFNGLGETGRAPHICSRESETSTATUSEXTPROC>("glGetGraphicsResetStatusEXT");
      }
    }

    GLint maxRenderbuffer = 0, maxTexture = 0, maxViewport[2] = {0, 0};
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxRenderbuffer);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, maxViewport);
    maxDimension_ = std::min({maxRenderbuffer, maxTexture, maxViewport[0], maxViewport[1]});
    if (!buildProgram(error)) return false;
    if (!findReadFormats(error)) return false;

    glEnable(GL_SCISSOR_TEST);
    // Clears and blits ignore the blend; only compositing draws.
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);

    std::vector<ScreenMode> modes =
        eglModes(static_cast<uint32_t>(std::max(maxDimension_, 0)), eglMonitorName(description_));
    const uint32_t defaultModeId = eglDefaultModeId(modes);
    const bool none = modes.empty();
    setModes(std::move(modes), defaultModeId);
    if (none) {
      *error = "The OpenGL ES context on " + description_.renderer +
               " cannot hold a framebuffer of 640 x 480 pixels.";
      return false;
    }
    return true;
  }

  std::vector<ListedDevice> listDevices() {
    std::vector<ListedDevice> devices;
    const auto queryDevices = proc<PFNEGLQUERYDEVICESEXTPROC>("eglQueryDevicesEXT");
    const auto deviceString = proc<PFNEGLQUERYDEVICESTRINGEXTPROC>("eglQueryDeviceStringEXT");
    if (queryDevices == nullptr || deviceString == nullptr) return devices;
    EGLint count = 0;
    if (queryDevices(0, nullptr, &count) != EGL_TRUE || count <= 0) return devices;
    std::vector<EGLDeviceEXT> handles(static_cast<std::size_t>(count));
    if (queryDevices(count, handles.data(), &count) != EGL_TRUE) return devices;
    handles.resize(static_cast<std::size_t>(std::max(count, 0)));
    for (EGLDeviceEXT handle : handles) {
      ListedDevice device;
      device.handle = handle;
      const char* extensions = deviceString(handle, EGL_EXTENSIONS);
      device.entry.software = hasExtension(extensions, "EGL_MESA_device_software");
      if (hasExtension(extensions, "EGL_EXT_device_drm_render_node")) {
        const char* node = deviceString(handle, EGL_DRM_RENDER_NODE_FILE_EXT);
        if (node != nullptr) device.entry.renderNode = node;
      }
      if (hasExtension(extensions, "EGL_EXT_device_drm")) {
        const char* file = deviceString(handle, EGL_DRM_DEVICE_FILE_EXT);
        if (file != nullptr) device.entry.deviceFile = file;
      }
      devices.push_back(std::move(device));
    }
    return devices;
  }

  static std::string deviceList(const std::vector<EglDeviceEntry>& entries) {
    if (entries.empty()) return "no devices";
    std::string list;
    for (const EglDeviceEntry& entry : entries) {
      if (!list.empty()) list += ", ";
      if (!entry.renderNode.empty()) {
        list += entry.renderNode;
      } else if (!entry.deviceFile.empty()) {
        list += entry.deviceFile;
      } else {
        list += entry.software ? "the software renderer" : "a device without a node";
      }
    }
    return list;
  }

  // OpenGL ES 3.2 where offered, else 3.1, else 3.0; with reset notification where the
  // driver offers robustness, so that a lost context is reported rather than drawn into.
  bool createContext(std::string* error) {
    const char* extensions = eglQueryString(display_, EGL_EXTENSIONS);
    if (!hasExtension(extensions, "EGL_KHR_surfaceless_context")) {
      *error = "EGL on the " + description_.platform +
               " cannot make a context current without a surface (EGL_KHR_surfaceless_context).";
      return false;
    }
    if (eglBindAPI(EGL_OPENGL_ES_API) != EGL_TRUE) {
      *error = "EGL on the " + description_.platform + " offers no OpenGL ES.";
      return false;
    }
    EGLConfig config = EGL_NO_CONFIG_KHR;
    if (!hasExtension(extensions, "EGL_KHR_no_config_context") &&
        !hasExtension(extensions, "EGL_MESA_configless_context")) {
      const EGLint wanted[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_NONE};
      EGLint found = 0;
      if (eglChooseConfig(display_, wanted, &config, 1, &found) != EGL_TRUE || found < 1) {
        *error = "EGL on the " + description_.platform + " has no OpenGL ES 3 configuration.";
        return false;
      }
    }
    const bool robustness = hasExtension(extensions, "EGL_EXT_create_context_robustness");
    EGLint lastError = EGL_SUCCESS;
    for (const EGLint minorVersion : {2, 1, 0}) {
      for (const bool robust : {true, false}) {
        if (robust && !robustness) continue;
        std::vector<EGLint> attributes = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION,
                                          minorVersion};
        if (robust) {
          attributes.insert(attributes.end(), {EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY_EXT,
                                               EGL_LOSE_CONTEXT_ON_RESET_EXT});
        }
        attributes.push_back(EGL_NONE);
        context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, attributes.data());
        if (context_ != EGL_NO_CONTEXT) {
          robust_ = robust;
          break;
        }
        lastError = eglGetError();
      }
      if (context_ != EGL_NO_CONTEXT) break;
    }
    if (context_ == EGL_NO_CONTEXT) {
      *error = "Could not create an OpenGL ES 3.0 context on the " + description_.platform +
               " (EGL error " + hex(static_cast<uint32_t>(lastError)) + ").";
      return false;
    }
    if (eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) != EGL_TRUE) {
      *error = "Could not make the OpenGL ES context current on the " + description_.platform +
               " (EGL error " + hex(static_cast<uint32_t>(eglGetError())) + ").";
      eglDestroyContext(display_, context_);
      context_ = EGL_NO_CONTEXT;
      return false;
    }
    return true;
  }

  bool buildProgram(std::string* error) {
    program_ = egl::buildProgram(egl::kCompositeVertexShader, egl::kCompositeFragmentShader, error);
    if (program_ == 0) return false;
    glUseProgram(program_);
    glUniform1i(glGetUniformLocation(program_, "source"), 0);
    glUniform1i(glGetUniformLocation(program_, "mask"), 1);
    offsetLocation_ = glGetUniformLocation(program_, "offset");
    maskedLocation_ = glGetUniformLocation(program_, "masked");
    glUniform2i(offsetLocation_, 0, 0);
    glUniform1i(maskedLocation_, 0);
    glGenVertexArrays(1, &vertexArray_);
    glBindVertexArray(vertexArray_);
    return true;
  }

  // Whether glReadPixels reads each format as it is stored (every ES 3 driver reads RGBA8
  // as RGBA bytes; the other two are the driver's choice). Where it does not, reads go
  // through RGBA bytes and are converted.
  bool findReadFormats(std::string* error) {
    for (std::size_t i = 0; i < kFormatCount; ++i) {
      const GlFormat& f = kFormats[i];
      GLuint texture = 0, framebuffer = 0;
      if (!makeTexture(f, 1, 1, texture, framebuffer)) {
        *error = "The OpenGL ES context cannot render into " +
                 std::string(f.internal == GL_RGB565 ? "RGB565"
                             : f.internal == GL_R8   ? "R8"
                                                     : "RGBA8") +
                 " framebuffers.";
        return false;
      }
      GLint format = 0, type = 0;
      glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_FORMAT, &format);
      glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_TYPE, &type);
      directRead_[i] = f.internal == GL_RGBA8 || (static_cast<GLenum>(format) == f.upload &&
                                                  static_cast<GLenum>(type) == f.type);
      destroyTexture(framebuffer, texture);
    }
    boundDraw_ = boundRead_ = ~0u;
    return true;
  }

  // ---- Bitmaps

  // A texture of `f` with a framebuffer on it; false (and nothing left) where the driver
  // refuses either.
  bool makeTexture(const GlFormat& f, GLsizei width, GLsizei height, GLuint& texture,
                   GLuint& framebuffer) {
    drainErrors();
    glGenTextures(1, &texture);
    bindUnit(0, texture);
    glTexStorage2D(GL_TEXTURE_2D, 1, f.internal, width, height);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    boundDraw_ = boundRead_ = framebuffer;
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (glGetError() != GL_NO_ERROR || !complete) {
      destroyTexture(framebuffer, texture);
      checkContext();
      return false;
    }
    return true;
  }

  void destroyTexture(GLuint& framebuffer, GLuint& texture) {
    if (framebuffer != 0) {
      if (boundDraw_ == framebuffer) boundDraw_ = ~0u;
      if (boundRead_ == framebuffer) boundRead_ = ~0u;
      glDeleteFramebuffers(1, &framebuffer);
    }
    if (texture != 0) {
      for (GLuint& bound : bound_) {
        if (bound == texture) bound = ~0u;
      }
      glDeleteTextures(1, &texture);
    }
    framebuffer = texture = 0;
  }

  // A cleared bitmap, or null where the size is out of the driver's range or it refuses the
  // memory.
  GlBitMap* newBitMap(int64_t width, int64_t height, PixelFormat format) {
    const std::size_t index = formatIndex(format);
    if (index == kFormatCount || width < 1 || height < 1 || width > maxDimension_ ||
        height > maxDimension_) {
      return nullptr;
    }
    const GlFormat& f = kFormats[index];
    const int64_t stride = static_cast<int64_t>(
        backend::rowAlignedSize(static_cast<uint32_t>(width * f.bytesPerPixel)));
    if (stride > 0xFFFF) return nullptr;  // a lock reports the row length in 16 bits
    std::unique_ptr<GlBitMap> bm(new (std::nothrow) GlBitMap);
    if (!bm) return nullptr;
    bm->width = static_cast<int32_t>(width);
    bm->height = static_cast<int32_t>(height);
    bm->bytesPerPixel = f.bytesPerPixel;
    bm->stride = static_cast<int32_t>(stride);
    bm->format = format;
    bm->formatIndex = index;
    if (!makeTexture(f, bm->width, bm->height, bm->texture, bm->framebuffer)) return nullptr;
    // Contents are undefined by the interface; zeroed here as on the memory display.
    colourMask(true);
    scissor(0, 0, bm->width, bm->height);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    return bm.release();
  }

  void deleteBitMap(GlBitMap* bm) {
    if (bm == nullptr) return;
    if (bm->lockBuffer != 0) {
      if (bm->lockMemory != nullptr) {
        glBindBuffer(GL_PIXEL_PACK_BUFFER, bm->lockBuffer);
        glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
      }
      glDeleteBuffers(1, &bm->lockBuffer);
    }
    destroyTexture(bm->framebuffer, bm->texture);
    delete bm;
  }

  // The bitmap's pixels into its lock buffer, mapped when this returns true.
  bool fillLockBuffer(GlBitMap& bm) {
    const bool direct = directRead_[bm.formatIndex];
    const GLbitfield access = GL_MAP_READ_BIT | GL_MAP_WRITE_BIT;
    glBindBuffer(GL_PIXEL_PACK_BUFFER, bm.lockBuffer);
    if (direct) readRows(bm, 0, 0, bm.width, bm.height, nullptr, bm.stride);  // into the buffer
    if (bufferStorage_ == nullptr) {
      bm.lockMemory =
          static_cast<uint8_t*>(glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, lockBytes(bm), access));
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    if (bm.lockMemory == nullptr) return false;
    if (direct) {
      if (bufferStorage_ != nullptr) glFinish();  // the read has landed in the mapping
    } else {
      readRows(bm, 0, 0, bm.width, bm.height, bm.lockMemory, bm.stride);
    }
    return true;
  }

  GLsizeiptr lockBytes(const GlBitMap& bm) const {
    return static_cast<GLsizeiptr>(bm.stride) * bm.height;
  }

  bool ensureLockBuffer(GlBitMap& bm) {
    if (bm.lockBuffer != 0) return true;
    drainErrors();
    glGenBuffers(1, &bm.lockBuffer);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, bm.lockBuffer);
    if (bufferStorage_ != nullptr) {
      const GLbitfield flags =
          GL_MAP_READ_BIT | GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT_EXT | GL_MAP_COHERENT_BIT_EXT;
      bufferStorage_(GL_PIXEL_PACK_BUFFER, lockBytes(bm), nullptr, flags);
      bm.lockMemory =
          static_cast<uint8_t*>(glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, lockBytes(bm), flags));
    } else {
      glBufferData(GL_PIXEL_PACK_BUFFER, lockBytes(bm), nullptr, GL_DYNAMIC_COPY);
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    const bool made =
        glGetError() == GL_NO_ERROR && (bufferStorage_ == nullptr || bm.lockMemory != nullptr);
    if (!made) {
      glDeleteBuffers(1, &bm.lockBuffer);
      bm.lockBuffer = 0;
      bm.lockMemory = nullptr;
    }
    return made;
  }

  // The scratch framebuffer of the bitmap's format, at least width × height.
  const Scratch* scratchFor(const GlBitMap& bm, int32_t width, int32_t height) {
    Scratch& scratch = scratch_[bm.formatIndex];
    if (scratch.width >= width && scratch.height >= height) return &scratch;
    const int32_t w = std::max(scratch.width, width), h = std::max(scratch.height, height);
    destroyTexture(scratch.framebuffer, scratch.texture);
    scratch.width = scratch.height = 0;
    if (!makeTexture(kFormats[bm.formatIndex], w, h, scratch.texture, scratch.framebuffer)) {
      return nullptr;
    }
    scratch.width = w;
    scratch.height = h;
    return &scratch;
  }

  // ---- Reading

  // Rows of the bitmap into memory `stride` bytes apart. Where the driver reads the format as
  // it is stored, a bound pack buffer takes them instead, at `memory` as its offset.
  void readRows(const GlBitMap& bm, int64_t x, int64_t y, int64_t width, int64_t rows,
                uint8_t* memory, int64_t stride) {
    const GlFormat& f = kFormats[bm.formatIndex];
    bindRead(bm.framebuffer);
    if (directRead_[bm.formatIndex] && stride % bm.bytesPerPixel == 0) {
      packRowLength(static_cast<GLint>(stride / bm.bytesPerPixel));
      glReadPixels(static_cast<GLint>(x), static_cast<GLint>(y), static_cast<GLsizei>(width),
                   static_cast<GLsizei>(rows), f.upload, f.type, memory);
      return;
    }
    // Through RGBA bytes, converted here: only where the driver reads the format otherwise.
    rgba_.resize(static_cast<std::size_t>(width * rows * 4));
    packRowLength(0);
    glReadPixels(static_cast<GLint>(x), static_cast<GLint>(y), static_cast<GLsizei>(width),
                 static_cast<GLsizei>(rows), GL_RGBA, GL_UNSIGNED_BYTE, rgba_.data());
    convertRows(bm, width, rows, memory, stride);
  }

  void convertRows(const GlBitMap& bm, int64_t width, int64_t rows, uint8_t* memory,
                   int64_t stride) const {
    for (int64_t row = 0; row < rows; ++row) {
      const uint8_t* in = rgba_.data() + row * width * 4;
      uint8_t* out = memory + row * stride;
      for (int64_t x = 0; x < width; ++x, in += 4) {
        if (bm.format == PixelFormat::Alpha8) {
          out[x] = in[0];
        } else if (bm.format == PixelFormat::R5G6B5) {
          // GL widened each channel as c · 255 / max, rounded; this is its inverse.
          const auto narrow = [](uint32_t c, uint32_t max) { return (c * max + 127) / 255; };
          const auto value = static_cast<uint16_t>((narrow(in[0], 31) << 11) |
                                                   (narrow(in[1], 63) << 5) | narrow(in[2], 31));
          std::memcpy(out + x * 2, &value, 2);
        } else {
          std::memcpy(out + x * 4, in, 4);
        }
      }
    }
  }

  // ---- State, set only where it changes

  void bindDraw(const GlBitMap& bm) { bindDraw(bm.framebuffer, bm.width, bm.height); }

  void bindDraw(GLuint framebuffer, int32_t width, int32_t height) {
    if (boundDraw_ != framebuffer) {
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
      boundDraw_ = framebuffer;
    }
    if (viewportWidth_ != width || viewportHeight_ != height) {
      glViewport(0, 0, width, height);
      viewportWidth_ = width;
      viewportHeight_ = height;
    }
  }

  void bindRead(GLuint framebuffer) {
    if (boundRead_ != framebuffer) {
      glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
      boundRead_ = framebuffer;
    }
  }

  // Unit 0 holds the compositing source and the texture of an upload, unit 1 the mask.
  void bindUnit(int unit, GLuint texture) {
    if (bound_[unit] == texture) return;
    if (activeUnit_ != unit) {
      glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
      activeUnit_ = unit;
    }
    glBindTexture(GL_TEXTURE_2D, texture);
    bound_[unit] = texture;
  }

  void scissor(int64_t x, int64_t y, int64_t w, int64_t h) {
    glScissor(static_cast<GLint>(x), static_cast<GLint>(y), static_cast<GLsizei>(w),
              static_cast<GLsizei>(h));
  }

  void colourMask(bool alpha) {
    if (alphaWritten_ == alpha) return;
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, alpha ? GL_TRUE : GL_FALSE);
    alphaWritten_ = alpha;
  }

  void unpackRowLength(GLint pixels) {
    if (unpackRowLength_ == pixels) return;
    glPixelStorei(GL_UNPACK_ROW_LENGTH, pixels);
    unpackRowLength_ = pixels;
  }

  void packRowLength(GLint pixels) {
    if (packRowLength_ == pixels) return;
    glPixelStorei(GL_PACK_ROW_LENGTH, pixels);
    packRowLength_ = pixels;
  }

  void drainErrors() {
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
  }

  // Throws where the driver reports that the context was lost.
  void checkContext() {
    if (resetStatus_ != nullptr && resetStatus_() != GL_NO_ERROR) throw DisplayLost(kLostContext);
  }

  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
  bool robust_ = false;
  EglDescription description_;
  GLint maxDimension_ = 0;
  PFNGLBUFFERSTORAGEEXTPROC bufferStorage_ = nullptr;
  PFNGLCOPYIMAGESUBDATAOESPROC copyImage_ = nullptr;
  GLenum (*resetStatus_)() = nullptr;
  bool directRead_[kFormatCount] = {};
  GLuint program_ = 0;
  GLuint vertexArray_ = 0;
  GLint offsetLocation_ = -1;
  GLint maskedLocation_ = -1;
  Scratch scratch_[kFormatCount];
  std::vector<uint8_t> rgba_;
  // The state last set, so that an operation changes only what differs.
  GLuint boundDraw_ = ~0u;
  GLuint boundRead_ = ~0u;
  GLuint bound_[2] = {~0u, ~0u};  // the textures of units 0 and 1
  int activeUnit_ = 0;
  int32_t viewportWidth_ = -1;
  int32_t viewportHeight_ = -1;
  GLint offsetX_ = 0;
  GLint offsetY_ = 0;
  int masked_ = 0;
  bool alphaWritten_ = true;
  GLint unpackRowLength_ = 0;
  GLint packRowLength_ = 0;
};

}  // namespace

std::unique_ptr<Display> makeEglDisplay(const EglDisplayOptions& options, std::string* error) {
  return EglDisplay::open(options, error);
}

}  // namespace keelson::platform
