// The X11 display against bare XCB and against x11perf, on one Xvfb at 1920 × 1080 × 24
// that this program starts itself (or on the server given with --display, which must have a
// 1920 × 1080 screen, at depth 24 or 16):
//
// 1. Each drawing test through the display (its own MPixel/s, the figure it stores) next to
//    a bare XCB loop in this process that sends the same requests with the same position
//    draws to a window of its own, and waits the same way at the end.
// 2. The two ways to fill: RENDER FillRectangles against a GC change and PolyFillRectangle.
// 3. x11perf on the same server (Debian x11-apps): FillRect 512 against -rect500, BltBitMap
//    512 against -copypixwin500, OverlappedBltBitMap 512 against -copywinwin500, the pixel
//    arrays against -shmput500 and -shmget500 (and, through the connection, -putimage500 and
//    -getimage500), and for information the 16 sizes against -rect10 and -copypixwin10. Next
//    to each, the test's own request in x11perf's kind of workload (one square at one place,
//    which stays in the caches), so that what the test's spread costs shows apart from what
//    the request costs. x11perf runs once in every round, after that round's tests, and each
//    ratio is the median of the rounds' ratios: the machine drifts more between rounds than
//    within one. The pixel arrays are timed over a run's window (0.2 s), and so is their
//    bare loop.
// 4. The wall time of a whole run of the drawing tests at 1920 × 1080.
//
// With --pixel-arrays only the pixel arrays and their bare loop run, N rounds of three each.
//
//   scripts/deps.sh perf; perf_x11_bench [--rounds=N] [--display=:N] [--no-x11perf]
//                                        [--no-whole-run] [--pixel-arrays]
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/render.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xcb_renderutil.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/catalogue.h"
#include "bench/composite_tests.h"
#include "bench/measure.h"
#include "bench/pixel_array_tests.h"
#include "bench/random_test.h"
#include "bench/rect_tests.h"
#include "bench/test_context.h"
#include "bench/test_display.h"
#include "display/display.h"
#include "display/x11/x11_display.h"
#include "model/bc_object.h"
#include "model/result_sink.h"
#include "perf/drawing_support.h"
#include "tests/support/xvfb_server.h"

namespace keelson {
namespace {

// The bare loops draw to a window of the rig's size.
constexpr uint32_t kWidth = perf::kRigWidth;
constexpr uint32_t kHeight = perf::kRigHeight;
constexpr uint32_t kSizes[] = {16, 256, 512, 1024};

// An a8r8g8b8 pixel as a RENDER colour.
xcb_render_color_t colourOf(uint32_t v) {
  return {static_cast<uint16_t>(((v >> 16) & 0xFF) * 0x101),
          static_cast<uint16_t>(((v >> 8) & 0xFF) * 0x101),
          static_cast<uint16_t>((v & 0xFF) * 0x101),
          static_cast<uint16_t>(((v >> 24) & 0xFF) * 0x101)};
}

// An a8r8g8b8 pixel as a pixel of a 16-bit screen.
uint32_t r5g6b5Of(uint32_t v) {
  return ((v >> 8) & 0xF800) | ((v >> 5) & 0x07E0) | ((v >> 3) & 0x001F);
}

// --- the tests through the display -----------------------------------------------------------

using perf::Op;
using perf::OpInfo;
using perf::ops;
using perf::seedFor;

// The X11 display on the server `name`; throws the reason where it cannot be opened.
std::unique_ptr<platform::Display> openX11Display(const std::string& name) {
  platform::X11DisplayOptions options;
  options.displayName = name;
  std::string error;
  std::unique_ptr<platform::Display> display = platform::makeX11Display(options, &error);
  if (!display) throw std::runtime_error(error);
  return display;
}

// The display's mode at the rig's size; throws, naming the modes there are, where it has none.
platform::ScreenMode rigModeOf(const platform::Display& display, const std::string& name) {
  if (const auto mode = perf::rigMode(display)) return *mode;
  std::string modes;
  for (const platform::ScreenMode& m : display.modes()) {
    modes += (modes.empty() ? "" : ", ") + std::to_string(m.width) + "x" +
             std::to_string(m.height) + "x" + std::to_string(m.depth);
  }
  throw std::runtime_error("The X server " + name + " has no " + std::to_string(kWidth) + "x" +
                           std::to_string(kHeight) + " screen (its modes: " + modes +
                           "); start it with -screen 0 " + std::to_string(kWidth) + "x" +
                           std::to_string(kHeight) + "x24 (or x16).");
}

struct Env {
  explicit Env(const std::string& name)
      : display(openX11Display(name)), rig(*display, rigModeOf(*display, name), 0) {
    buffer = platform::TransferBufferHandle(display->allocTransferBuffer(PIXEL_TRANSFER_BYTES),
                                            platform::TransferBufferDeleter{display.get()});
    plainBuffer.resize(PIXEL_TRANSFER_BYTES);
  }

  std::unique_ptr<platform::Display> display;
  perf::TestRig rig;
  platform::TransferBufferHandle buffer{nullptr, platform::TransferBufferDeleter{nullptr}};
  std::vector<uint8_t> plainBuffer;
};

// --- the bare XCB loops ------------------------------------------------------------------------

struct Bare {
  explicit Bare(const std::string& name) {
    c = xcb_connect(name.c_str(), nullptr);
    screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const auto* formats = xcb_render_util_query_formats(c);
    argb = xcb_render_util_find_standard_format(formats, XCB_PICT_STANDARD_ARGB_32)->id;
    a8 = xcb_render_util_find_standard_format(formats, XCB_PICT_STANDARD_A_8)->id;
    const xcb_render_pictformat_t windowFormat =
        xcb_render_util_find_visual_format(formats, screen->root_visual)->format;
    // At 16 bits the display's bitmaps take the screen's format; at 24 they are depth 32.
    screenDepth = screen->root_depth;
    if (screenDepth == 16) {
      sourceDepth = 16;
      rgb = windowFormat;
    }
    for (auto it = xcb_setup_pixmap_formats_iterator(xcb_get_setup(c)); it.rem > 0;
         xcb_format_next(&it)) {
      if (it.data->depth == screenDepth) bytesPerPixel = it.data->bits_per_pixel / 8u;
    }
    window = xcb_generate_id(c);
    const uint32_t values[] = {0, 1, XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(c, screen->root_depth, window, screen->root, 0, 0, kWidth, kHeight, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    gc = xcb_generate_id(c);
    const uint32_t noExposures = 0;
    xcb_create_gc(c, gc, window, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
    picture = xcb_generate_id(c);
    xcb_render_create_picture(c, picture, window, windowFormat, 0, nullptr);
    shmId = shmget(IPC_PRIVATE, PIXEL_TRANSFER_BYTES, IPC_CREAT | 0600);
    shmData = static_cast<uint8_t*>(shmat(shmId, nullptr, 0));
    segment = xcb_generate_id(c);
    xcb_shm_attach(c, segment, static_cast<uint32_t>(shmId), 0);
    wait();
    shmctl(shmId, IPC_RMID, nullptr);
  }
  ~Bare() {
    xcb_shm_detach(c, segment);
    shmdt(shmData);
    xcb_render_util_disconnect(c);
    xcb_disconnect(c);
  }

  // Our window on top for a bare loop, and away again for the display's tests.
  void show() {
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_map_window(c, window);
    xcb_flush(c);
    while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
      const bool exposed = (e->response_type & 0x7F) == XCB_EXPOSE;
      std::free(e);
      if (exposed) break;
    }
  }
  void hide() {
    xcb_unmap_window(c, window);
    wait();
  }

  void wait() {
    std::free(xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, 1, 1, ~0u), nullptr));
  }

  // A depth-32 pixmap and its picture, filled as fillRandomRects fills a test's bitmap.
  struct Source {
    xcb_pixmap_t pixmap;
    xcb_render_picture_t picture;
  };
  Source source(uint8_t depth, uint32_t size, uint32_t colourStep) {
    Source s{xcb_generate_id(c), xcb_generate_id(c)};
    xcb_create_pixmap(c, depth, s.pixmap, window, static_cast<uint16_t>(size),
                      static_cast<uint16_t>(size));
    const xcb_render_pictformat_t format = depth == 32 ? argb : depth == 16 ? rgb : a8;
    xcb_render_create_picture(c, s.picture, s.pixmap, format, 0, nullptr);
    for (uint32_t i = 0; i < 100; ++i) {
      const uint32_t ex = (static_cast<uint32_t>(std::rand()) % size) / 2 + 1;
      const uint32_t ey = (static_cast<uint32_t>(std::rand()) % size) / 2 + 1;
      const uint32_t x = static_cast<uint32_t>(std::rand()) % (size - ex);
      const uint32_t y = static_cast<uint32_t>(std::rand()) % (size - ey);
      const uint32_t v = i * colourStep;
      const xcb_render_color_t colour =
          depth != 8 ? colourOf(v)
                     : xcb_render_color_t{0, 0, 0, static_cast<uint16_t>((v & 0xFF) * 0x101)};
      const xcb_rectangle_t r{static_cast<int16_t>(x), static_cast<int16_t>(y),
                              static_cast<uint16_t>(ex + 1), static_cast<uint16_t>(ey + 1)};
      xcb_render_fill_rectangles(c, XCB_RENDER_PICT_OP_SRC, s.picture, colour, 1, &r);
    }
    return s;
  }
  void release(const Source& s) {
    xcb_render_free_picture(c, s.picture);
    xcb_free_pixmap(c, s.pixmap);
  }

  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;
  xcb_window_t window = 0;
  xcb_gcontext_t gc = 0;
  xcb_render_picture_t picture = 0;
  xcb_render_pictformat_t argb = 0, a8 = 0, rgb = 0;
  uint8_t screenDepth = 24;
  uint8_t sourceDepth = 32;  // of the blit and composite sources
  uint32_t bytesPerPixel = 4;
  int shmId = -1;
  uint8_t* shmData = nullptr;
  xcb_shm_seg_t segment = 0;
};

constexpr int32_t kBar = 20;
constexpr uint32_t kWindowHeight = kHeight - kBar;

enum class FillRequest { Render, Core };

// MPixel/s of the bare loop for `op` at `size`.
double bareLoop(Bare& b, const OpInfo& info, uint32_t size,
                FillRequest fill = FillRequest::Render) {
  const Op op = info.op;
  const uint32_t operations = info.test->operations;
  const int32_t rangeX = positionRange(kWidth, size);
  const int32_t rangeY = positionRange(kWindowHeight, size);
  const auto w = static_cast<uint16_t>(size);
  std::srand(seedFor(size));
  std::optional<Bare::Source> src, mask;
  if (op == Op::Blit) src = b.source(b.sourceDepth, size, kBlitSourceColourStep);
  if (op == Op::Composite || op == Op::CompositeSrcMask) {
    src = b.source(b.sourceDepth, size, kCompositeSourceColourStep);
  }
  if (op == Op::CompositeSrcMask) mask = b.source(8, size, kCompositeMaskColourStep);
  b.wait();

  const MicroTime t0 = readMicroTime();
  switch (op) {
    case Op::Fill: {
      uint32_t foreground = 0;
      bool set = false;
      for (uint32_t i = 0; i < operations; ++i) {
        const int32_t x = drawPosition(rangeX);
        const int32_t y = drawPosition(rangeY);
        const xcb_rectangle_t r{static_cast<int16_t>(x), static_cast<int16_t>(kBar + y),
                                static_cast<uint16_t>(w + 1), static_cast<uint16_t>(w + 1)};
        const uint32_t colour = i * kFillRectColourStep;
        if (fill == FillRequest::Render) {
          xcb_render_fill_rectangles(b.c, XCB_RENDER_PICT_OP_SRC, b.picture, colourOf(colour), 1,
                                     &r);
        } else {
          const uint32_t pixel = b.screenDepth == 16 ? r5g6b5Of(colour) : colour & 0xFFFFFF;
          if (!set || pixel != foreground) {
            xcb_change_gc(b.c, b.gc, XCB_GC_FOREGROUND, &pixel);
            foreground = pixel;
            set = true;
          }
          xcb_poly_fill_rectangle(b.c, b.window, b.gc, 1, &r);
        }
      }
      break;
    }
    case Op::Blit:
      for (uint32_t i = 0; i < operations; ++i) {
        const int32_t x = drawPosition(rangeX);
        const int32_t y = kBar + drawPosition(rangeY);
        xcb_render_composite(b.c, XCB_RENDER_PICT_OP_SRC, src->picture, XCB_NONE, b.picture, 0, 0,
                             0, 0, static_cast<int16_t>(x), static_cast<int16_t>(y), w, w);
      }
      break;
    case Op::Overlapped: {
      int32_t srcX = drawPosition(rangeX);
      int32_t srcY = drawPosition(rangeY);
      const uint32_t span = 2 * size - 2;
      const auto sw = static_cast<int32_t>(size);
      for (uint32_t i = 0; i < operations; ++i) {
        int32_t dstX, dstY;
        perf::overlappedDestination(srcX, srcY, span, sw, sw, rangeX, rangeY, dstX, dstY);
        xcb_copy_area(b.c, b.window, b.window, b.gc, static_cast<int16_t>(srcX),
                      static_cast<int16_t>(kBar + srcY), static_cast<int16_t>(dstX),
                      static_cast<int16_t>(kBar + dstY), w, w);
        srcX = dstX;
        srcY = dstY;
      }
      break;
    }
    case Op::Composite:
    case Op::CompositeSrcMask: {
      const xcb_render_picture_t m = mask ? mask->picture : XCB_NONE;
      for (uint32_t i = 0; i < operations; ++i) {
        const int32_t x = drawPosition(rangeX);
        const int32_t y = kBar + drawPosition(rangeY);
        xcb_render_composite(b.c, XCB_RENDER_PICT_OP_OVER, src->picture, m, b.picture, 0, 0, 0, 0,
                             static_cast<int16_t>(x), static_cast<int16_t>(y), w, w);
      }
      break;
    }
  }
  b.wait();
  const MicroTime t1 = readMicroTime();
  if (src) b.release(*src);
  if (mask) b.release(*mask);
  return mpixelPerSecond(size, size, operations, elapsedSeconds(t0, t1));
}

// x11perf's kind of workload for its 500 tests: one 500 × 500 square at one place, over and
// over, which stays in the processor's caches, while the tests spread theirs over the whole
// window. The same requests as the tests send, in that workload: MPixel/s, or MiB/s for the
// pixel arrays.
enum class Fixed { Fill, Blit, CopyWindow, ShmPut, ShmGet };

double bareFixed(Bare& b, Fixed kind) {
  constexpr uint16_t kSide = 500;
  constexpr uint32_t kOperations = 10000;
  std::srand(seedFor(kSide));
  std::optional<Bare::Source> src;
  if (kind == Fixed::Blit) src = b.source(b.sourceDepth, kSide, kBlitSourceColourStep);
  b.wait();
  const MicroTime t0 = readMicroTime();
  for (uint32_t i = 0; i < kOperations; ++i) {
    switch (kind) {
      case Fixed::Fill: {
        const xcb_rectangle_t r{0, kBar, kSide, kSide};
        xcb_render_fill_rectangles(b.c, XCB_RENDER_PICT_OP_SRC, b.picture,
                                   colourOf(i * kFillRectColourStep), 1, &r);
        break;
      }
      case Fixed::Blit:
        xcb_render_composite(b.c, XCB_RENDER_PICT_OP_SRC, src->picture, XCB_NONE, b.picture, 0, 0,
                             0, 0, 0, kBar, kSide, kSide);
        break;
      case Fixed::CopyWindow:  // moved by a few pixels, as the overlapped test moves it
        xcb_copy_area(b.c, b.window, b.window, b.gc, 100, kBar + 100, 107, kBar + 105, kSide,
                      kSide);
        break;
      case Fixed::ShmPut:
        xcb_shm_put_image(b.c, b.window, b.gc, kSide, kSide, 0, 0, kSide, kSide, 0, kBar,
                          b.screenDepth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, b.segment, 0);
        break;
      case Fixed::ShmGet:
        std::free(
            xcb_shm_get_image_reply(b.c,
                                    xcb_shm_get_image(b.c, b.window, 0, kBar, kSide, kSide, ~0u,
                                                      XCB_IMAGE_FORMAT_Z_PIXMAP, b.segment, 0),
                                    nullptr));
        break;
    }
  }
  b.wait();
  const MicroTime t1 = readMicroTime();
  if (src) b.release(*src);
  const double seconds = elapsedSeconds(t0, t1);
  if (kind == Fixed::ShmPut || kind == Fixed::ShmGet) {
    return mibPerSecond(1.0 * b.bytesPerPixel * kSide * kSide * kOperations, seconds);
  }
  return mpixelPerSecond(kSide, kSide, kOperations, seconds);
}

// MiB/s of whole-window frames through the bare connection's segment: the frames of one of
// the pixel arrays' rounds, repeated as they are to a window of at least 0.2 s.
double bareShm(Bare& b, bool write) {
  const PixelTransferPlan plan =
      planPixelTransfer(b.bytesPerPixel, kWidth, kWindowHeight, PIXEL_TRANSFER_BYTES);
  const auto frames = [&](uint32_t rounds) {
    b.wait();
    const MicroTime t0 = readMicroTime();
    for (uint32_t r = 0; r < rounds; ++r) {
      for (uint32_t i = 0; i < plan.count; ++i) {
        if (write) {
          xcb_shm_put_image(b.c, b.window, b.gc, kWidth, static_cast<uint16_t>(plan.rows), 0, 0,
                            kWidth, static_cast<uint16_t>(plan.rows), 0, kBar, b.screenDepth,
                            XCB_IMAGE_FORMAT_Z_PIXMAP, 0, b.segment, 0);
        } else {
          std::free(xcb_shm_get_image_reply(
              b.c,
              xcb_shm_get_image(b.c, b.window, 0, kBar, kWidth, static_cast<uint16_t>(plan.rows),
                                ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, b.segment, 0),
              nullptr));
        }
      }
    }
    b.wait();
    return readMicroTime() - t0;
  };
  frames(1);  // untimed, as the pixel arrays' first transfer
  const MicroTime first = frames(1);
  MicroTime window = first;
  uint32_t rounds = 1;
  if (first < kMinimumWindow) {
    rounds = roundsFor(first, kMinimumWindow);
    window = frames(rounds);
  }
  return mibPerSecond(static_cast<double>(plan.bytes) * rounds, elapsedSeconds(0, window));
}

// --- bookkeeping ---------------------------------------------------------------------------------

std::map<std::string, std::vector<double>> gRuns;

void record(const std::string& key, double value) {
  gRuns[key].push_back(value);
}
double best(const std::string& key) {
  const auto& v = gRuns[key];
  return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}
double medianRatio(const std::string& a, const std::string& b) {
  return perf::medianPairRatio(gRuns[a], gRuns[b]);
}
std::string key(const char* kind, const char* name, uint32_t size) {
  return std::string(kind) + "/" + name + "/" + std::to_string(size);
}

// --- x11perf ---------------------------------------------------------------------------------

// The x11perf tests run beside the display's, by option name, with the line that names each
// in x11perf's output and what one of its objects is: pixels of a square of `side`, or the
// bytes of its pixels.
struct X11perfTest {
  const char* option;
  const char* description;
  double side;
  bool bytes;
};
constexpr X11perfTest kX11perfTests[] = {
    {"rect500", "500x500 rectangle", 500, false},
    {"copypixwin500", "Copy 500x500 from pixmap to window", 500, false},
    {"copywinwin500", "Copy 500x500 from window to window", 500, false},
    {"shmput500", "ShmPutImage 500x500 square", 500, true},
    {"shmget500", "ShmGetImage 500x500 square", 500, true},
    {"putimage500", "PutImage 500x500 square", 500, true},
    {"getimage500", "GetImage 500x500 square", 500, true},
    {"rect10", "10x10 rectangle", 10, false},
    {"copypixwin10", "Copy 10x10 from pixmap to window", 10, false},
};

// One sample of every x11perf test, in MPixel/s or MiB/s (at `bytesPerPixel`), by option
// name; empty where x11perf did not run.
std::map<std::string, double> runX11perf(const std::string& display, uint32_t bytesPerPixel) {
  // x11perf runs its tests in its own order; each line names its test:
  // "   70000 reps @   0.0318 msec ( 31400.0/sec): 500x500 rectangle".
  std::string command = "x11perf -display " + display + " -repeat 1 -time 2";
  for (const X11perfTest& t : kX11perfTests) command += std::string(" -") + t.option;
  command += " 2>/dev/null";
  std::map<std::string, double> rates;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return rates;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    const char* open = std::strstr(line, "msec (");
    const char* colon = std::strstr(line, "/sec): ");
    if (open == nullptr || colon == nullptr) continue;
    std::string description = colon + 7;
    while (!description.empty() && (description.back() == '\n' || description.back() == ' ')) {
      description.pop_back();
    }
    for (const X11perfTest& t : kX11perfTests) {
      if (description != t.description) continue;
      const double objects = std::strtod(open + 6, nullptr);
      const double pixels = objects * t.side * t.side;
      rates[t.option] = t.bytes ? pixels * bytesPerPixel / 1048576.0 : pixels / 1048576.0;
    }
  }
  pclose(pipe);
  return rates;
}

// --- the whole run
// ---------------------------------------------------------------------------------

void timeWholeRun(Env& e) {
  const std::string what = "1920x1080x" + std::to_string(e.rig.screen()->depth) + " on X11";
  perf::timeWholeRun(e.rig.screen(), e.rig.window(), e.rig.results, e.buffer.get(), what.c_str());
}

// Every comparison on the X server `display`; throws where the rig's screen cannot be opened.
// One round of the pixel arrays, three times each way, through the transfer buffer (a
// shared-memory segment) and through plain memory, each beside the bare loop, all over a run's
// window; then the best of the round's three, to stand beside the round's x11perf sample.
void pixelArrays(Env& env, Bare& bare) {
  env.rig.context.minimumWindow = kMinimumWindow;
  for (int repeat = 0; repeat < 3; ++repeat) {
    for (const bool write : {true, false}) {
      const char* name = write ? "WritePixelArray" : "ReadPixelArray";
      const char* field = write ? "WritePixelArray_MiB_s" : "ReadPixelArray_MiB_s";
      auto test = write ? runWritePixelArrayTest : runReadPixelArrayTest;
      test(env.rig.context, env.buffer.get(), PIXEL_TRANSFER_BYTES, 1);
      record(key("test", name, 0), env.rig.field(field));
      test(env.rig.context, env.plainBuffer.data(), PIXEL_TRANSFER_BYTES, 1);
      record(key("plain", name, 0), env.rig.field(field));
      bare.show();
      record(key("bare", name, 0), bareShm(bare, write));
      bare.hide();
    }
  }
  env.rig.context.minimumWindow = 0;
  for (const char* kind : {"test", "plain"}) {
    for (const char* name : {"WritePixelArray", "ReadPixelArray"}) {
      const std::vector<double>& v = gRuns[key(kind, name, 0)];
      record(key(kind, name, 1), *std::max_element(v.end() - 3, v.end()));
    }
  }
}

// The per-size tests against their bare loops.
void printDrawing(const std::vector<OpInfo>& opList, int rounds) {
  std::printf(
      "Each test through the X11 display against a bare XCB loop (MPixel/s, best of %d; "
      "median of the side-by-side ratios)\n",
      rounds);
  std::printf("%-20s %6s %12s %12s %8s %8s\n", "Test", "Size", "Display", "Bare XCB", "Best",
              "Median");
  for (const OpInfo& info : opList) {
    for (uint32_t size : kSizes) {
      const char* name = info.test->name;
      const double t = best(key("test", name, size));
      const double b = best(key("bare", name, size));
      std::printf("%-20s %6u %12.1f %12.1f %7.1f%% %7.1f%%\n", name, size, t, b, 100 * t / b,
                  100 * medianRatio(key("test", name, size), key("bare", name, size)));
    }
  }
}

// With `drawing` false only the pixel arrays and their bare loop run (many rounds of them in
// a short time), without x11perf or the whole run.
void runBenchmarks(const std::string& display, int rounds, bool drawing, bool x11perf,
                   bool wholeRun) {
  Env env(display);
  Bare bare(display);
  std::printf("X server %s at %u bits, %d rounds\n\n", display.c_str(), env.rig.screen()->depth,
              rounds);
  const std::vector<OpInfo> opList = ops();
  const bool x11perfWanted = x11perf;
  bool x11perfRan = false;

  for (int round = 0; round < rounds && drawing; ++round) {
    for (const OpInfo& info : opList) {
      for (uint32_t size : kSizes) {
        std::srand(seedFor(size));
        info.test->run(*info.test, env.rig.context, size, size, 1);
        record(key("test", info.test->name, size),
               env.rig.field(sizeFieldName(info.test->fieldPrefix, size, size, "") + "_MP_s"));
        bare.show();
        record(key("bare", info.test->name, size), bareLoop(bare, info, size));
        if (info.op == Op::Fill) {
          record(key("core", info.test->name, size), bareLoop(bare, info, size, FillRequest::Core));
        }
        bare.hide();
      }
    }
    bare.show();
    for (const auto& [kind, name] :
         {std::pair{Fixed::Fill, "Fill"}, std::pair{Fixed::Blit, "Blit"},
          std::pair{Fixed::CopyWindow, "CopyWindow"}, std::pair{Fixed::ShmPut, "ShmPut"},
          std::pair{Fixed::ShmGet, "ShmGet"}}) {
      record(key("fixed", name, 500), bareFixed(bare, kind));
    }
    bare.hide();
    pixelArrays(env, bare);
    // x11perf's sample of this round, beside this round's tests.
    if (x11perf) {
      const auto rates = runX11perf(display, bare.bytesPerPixel);
      x11perfRan = x11perfRan || !rates.empty();
      if (rates.empty()) x11perf = false;
      for (const auto& [test, rate] : rates) record(key("x11perf", test.c_str(), 0), rate);
    }
  }
  for (int round = 0; round < rounds && !drawing; ++round) pixelArrays(env, bare);
  if (drawing) {
    printDrawing(opList, rounds);
  } else {
    std::printf(
        "The pixel arrays through the X11 display against a bare loop of whole-window frames "
        "(MiB/s, best of %d; median of the side-by-side ratios)\n",
        3 * rounds);
  }
  for (const char* name : {"WritePixelArray", "ReadPixelArray"}) {
    const double t = best(key("test", name, 0));
    const double b = best(key("bare", name, 0));
    std::printf("%-20s %6s %8.1f MiB %8.1f MiB %7.1f%% %7.1f%%   (plain memory: %.1f MiB/s)\n",
                name, "frame", t, b, 100 * t / b,
                100 * medianRatio(key("test", name, 0), key("bare", name, 0)),
                best(key("plain", name, 0)));
  }
  if (!drawing) return;

  std::printf("\nFill requests, bare loops (MPixel/s, best of %d)\n", rounds);
  std::printf("%6s %14s %18s %8s %8s\n", "Size", "RENDER Fill", "ChangeGC+PolyFill", "Best",
              "Median");
  for (uint32_t size : kSizes) {
    const double r = best(key("bare", "FillRect", size));
    const double c = best(key("core", "FillRect", size));
    std::printf("%6u %14.1f %18.1f %7.1f%% %7.1f%%\n", size, r, c, 100 * r / c,
                100 * medianRatio(key("bare", "FillRect", size), key("core", "FillRect", size)));
  }

  if (x11perfWanted && !x11perfRan) {
    std::printf("\nx11perf did not run (scripts/deps.sh perf installs it).\n");
  } else if (x11perfRan) {
    // The pixel arrays' figures are the best of each round's three (size 1 in the keys).
    struct Row {
      const char* keelson;
      std::string ours;       // the test's figures, a key of gRuns
      const char* fixedName;  // the same request in x11perf's workload
      std::string fixed;
      const char* theirs;
      const char* unit;
    };
    const Row rows[] = {
        {"FillRect 512", key("test", "FillRect", 512), "Fill", key("fixed", "Fill", 500), "rect500",
         "MPixel/s"},
        {"BltBitMap 512", key("test", "BltBitMap", 512), "Blit", key("fixed", "Blit", 500),
         "copypixwin500", "MPixel/s"},
        {"OverlappedBltBitMap 512", key("test", "OverlappedBltBitMap", 512), "CopyWindow",
         key("fixed", "CopyWindow", 500), "copywinwin500", "MPixel/s"},
        {"WritePixelArray", key("test", "WritePixelArray", 1), "ShmPut",
         key("fixed", "ShmPut", 500), "shmput500", "MiB/s"},
        {"ReadPixelArray", key("test", "ReadPixelArray", 1), "ShmGet", key("fixed", "ShmGet", 500),
         "shmget500", "MiB/s"},
        {"WritePixelArray (conn.)", key("plain", "WritePixelArray", 1), "", "", "putimage500",
         "MiB/s"},
        {"ReadPixelArray (conn.)", key("plain", "ReadPixelArray", 1), "", "", "getimage500",
         "MiB/s"},
        {"FillRect 16", key("test", "FillRect", 16), "", "", "rect10", "MPixel/s"},
        {"BltBitMap 16", key("test", "BltBitMap", 16), "", "", "copypixwin10", "MPixel/s"},
    };
    std::printf(
        "\nAgainst x11perf on the same server, one x11perf sample in each round: the test, the "
        "test's request in x11perf's workload (one 500x500 square at one place), x11perf (best "
        "of the rounds); the ratios are the medians of the rounds' ratios\n");
    std::printf("%-24s %10s  %-10s %10s  %-14s %10s %7s %7s  %s\n", "Keelson test", "", "Request",
                "", "x11perf", "", "Test", "Request", "Unit");
    for (const Row& r : rows) {
      const std::string theirs = key("x11perf", r.theirs, 0);
      const double f = r.fixed.empty() ? 0.0 : medianRatio(r.fixed, theirs);
      std::printf("%-24s %10.1f  %-10s %10.1f  -%-13s %10.1f %7.2f %7.2f  %s\n", r.keelson,
                  best(r.ours), r.fixedName, r.fixed.empty() ? 0.0 : best(r.fixed), r.theirs,
                  best(theirs), medianRatio(r.ours, theirs), f, r.unit);
    }
  }
  std::printf("\n");
  if (wholeRun) timeWholeRun(env);
}

}  // namespace
}  // namespace keelson

int main(int argc, char** argv) {
  using namespace keelson;
  int rounds = 5;
  bool x11perf = true;
  bool wholeRun = true;
  bool drawing = true;
  std::string display;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
      rounds = std::max(1, std::atoi(argv[i] + 9));
    } else if (std::strncmp(argv[i], "--display=", 10) == 0) {
      display = argv[i] + 10;
    } else if (std::strcmp(argv[i], "--no-x11perf") == 0) {
      x11perf = false;
    } else if (std::strcmp(argv[i], "--no-whole-run") == 0) {
      wholeRun = false;
    } else if (std::strcmp(argv[i], "--pixel-arrays") == 0) {
      drawing = false;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--rounds=N] [--display=:N] [--no-x11perf] [--no-whole-run] "
                   "[--pixel-arrays]\n",
                   argv[0]);
      return 2;
    }
  }
  std::optional<keelson::testing::XvfbServer> server;
  if (display.empty()) {
    keelson::testing::XvfbServer::Options options;
    options.screen = "1920x1080x24";
    server.emplace(options);
    if (!server->started()) {
      std::fprintf(stderr, "Could not start Xvfb (scripts/deps.sh installs it): %s\n",
                   server->failure().c_str());
      return 1;
    }
    display = server->display();
  }
  try {
    runBenchmarks(display, rounds, drawing, x11perf && drawing, wholeRun && drawing);
  } catch (const std::exception& e) {
    // A screen the rig cannot open, a connection lost: said, and the server stopped.
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
