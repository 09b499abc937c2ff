// The X11 display's connection: connecting within a time limit, the server's formats and
// extensions, shared-memory segments, and reading errors and events.
#pragma once

#include <xcb/render.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "display/display.h"
#include "display/x11/x11_server.h"

namespace keelson::platform::x11 {

inline constexpr const char* kLostConnection = "Lost the connection to the X server.";

// Replies and errors of XCB are malloc'ed.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

struct ConnectionCloser {
  void operator()(xcb_connection_t* connection) const;
};
using ConnectionHandle = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

// Connects to `display` (as DISPLAY reads). Null with `error` set, naming the display, when
// the server does not accept the connection within `timeout`.
ConnectionHandle connectWithin(const std::string& display, std::chrono::milliseconds timeout,
                               int* screenNumber, std::string* error);

// Writing to a connection whose server has gone raises SIGPIPE, which would end the process
// before the loss could be reported. While one of these lives, SIGPIPE is ignored.
class BrokenPipeGuard {
 public:
  BrokenPipeGuard();
  ~BrokenPipeGuard();
  BrokenPipeGuard(const BrokenPipeGuard&) = delete;
  BrokenPipeGuard& operator=(const BrokenPipeGuard&) = delete;
};

// A System V shared-memory segment attached here and by the server. It is marked for removal
// as soon as both have attached it, so that nothing outlives the process.
class ShmSegment {
 public:
  // Null where no segment can be attached (no extension, limits, or the server refusing it,
  // as it does from another IPC namespace). Throws DisplayLost when the connection broke.
  static std::unique_ptr<ShmSegment> attach(xcb_connection_t* connection, std::size_t bytes);
  ~ShmSegment();
  ShmSegment(const ShmSegment&) = delete;
  ShmSegment& operator=(const ShmSegment&) = delete;

  uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  uint32_t id() const { return segment_; }
  // Whether [begin, begin + bytes) lies inside the segment.
  bool holds(const uint8_t* begin, std::size_t bytes) const {
    const auto b = reinterpret_cast<uintptr_t>(begin);
    const auto d = reinterpret_cast<uintptr_t>(data_);
    return b >= d && bytes <= size_ && b - d <= size_ - bytes;
  }

 private:
  ShmSegment() = default;
  xcb_connection_t* connection_ = nullptr;
  uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  uint32_t segment_ = 0;
};

// One TrueColor depth the server can show: the window's visual and RENDER format.
struct VisualDepth {
  uint8_t depth = 0;          // 16 or 24
  uint16_t bitsPerPixel = 0;  // of the mode: 16, or 32 for depth 24
  xcb_visualid_t visual = 0;
  xcb_render_pictformat_t format = 0;
  bool isRootVisual = false;
};

// What the display learns of the server once, at opening.
struct ServerSetup {
  xcb_screen_t* screen = nullptr;
  std::optional<VisualDepth> depth16;
  std::optional<VisualDepth> depth24;
  xcb_render_pictformat_t argb32 = 0;  // 32-bit pixmaps with alpha
  xcb_render_pictformat_t a8 = 0;      // alpha-only pixmaps
  xcb_render_pictformat_t rgb16 = 0;   // 16-bit pixmaps
  uint32_t maxRequestBytes = 0;
  bool hasShm = false;
  uint32_t refreshRate = 0;
  X11ServerDescription description;  // without the shared-memory verdict
};

// Reads the setup, the RENDER formats and the extensions; false with `error` set when the
// server offers nothing to draw on (no RENDER, no TrueColor visual of depth 16 or 24, images
// in the other byte order).
bool readServerSetup(xcb_connection_t* connection, int screenNumber, const std::string& displayName,
                     const X11CardLookup& cardLookup, ServerSetup* setup, std::string* error);

}  // namespace keelson::platform::x11
