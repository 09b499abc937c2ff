/*
 * Connects to an X server within a time limit, reads what that server offers and shares memory
 * with it for pixels. connectWithin runs the attempts and hands out a connection only once xcb
 * reports no error on it. readServerSetup then queries that connection, refuses servers whose byte
 * order, RENDER support or visuals do not fit, and fills a ServerSetup together with a description
 * of the server program and its card. ShmSegment::attach needs the same live connection and keeps
 * a bare pointer to it, so a segment has to go before its connection does. A server that refuses
 * something gives a null, false or empty result, while a connection found broken during attach or
 * at the end of the setup throws DisplayLost. BrokenPipeGuard stands apart: its instances share
 * one process-wide count and one saved signal action.
 */
#include "display/x11/x11_connection.h"

#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <xcb/dri3.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb_renderutil.h>

#include <bit>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace keelson::platform::x11 {

// The format cache is looked up by the connection pointer, so it has to be dropped while that
// connection still exists; the two calls cannot change places.
void ConnectionCloser::operator()(xcb_connection_t* connection) const {
  if (connection == nullptr) return;
  xcb_render_util_disconnect(connection);  // the format cache of this connection
  xcb_disconnect(connection);
}

namespace {

std::string quoted(const std::string& name) {
  return "\"" + name + "\"";
}

std::string whereText(const std::string& name) {
  return "Cannot connect to the X server at " + quoted(name);
}

}  // namespace

namespace {

// One connection attempt that gives up after `timeout`, with `timedOut` set.
//
// xcb_connect cannot be interrupted, and a server that accepts the socket but never answers
// (stopped, or far away) would hold it forever: it runs on a thread of its own, which closes
// what it got if nobody waits for it any more.
xcb_connection_t* connectOnce(const std::string& display, std::chrono::milliseconds timeout,
                              int* screenNumber, bool* timedOut) {
  // Shared by the caller and the connecting thread, with the fields below guarded by the mutex.
  // Whichever side takes the mutex first settles who owns the connection: the caller if `finished`
  // is set first, the thread if `abandoned` is.
  struct Attempt {
    std::mutex mutex;
    std::condition_variable finishedSignal;
    bool finished = false;
    bool abandoned = false;
    xcb_connection_t* connection = nullptr;
    int screen = 0;
  };
  // Held by both sides through a shared pointer, because after a timeout the thread still needs
  // the mutex and `abandoned` when the caller's frame is long gone.
  auto attempt = std::make_shared<Attempt>();
  try {
    // Both captures are copies: the thread is detached and may outlive the caller's string.
    std::thread([attempt, display] {
      int screen = 0;
      xcb_connection_t* connection = xcb_connect(display.c_str(), &screen);
      std::lock_guard<std::mutex> lock(attempt->mutex);
      // Nobody will read the result any more, so the connection is closed here or it would leak.
      // No format cache can exist for it yet, so a plain disconnect is enough.
      if (attempt->abandoned) {
        xcb_disconnect(connection);
        return;
      }
      attempt->connection = connection;
      attempt->screen = screen;
      attempt->finished = true;
      attempt->finishedSignal.notify_one();
    }).detach();
  } catch (const std::system_error&) {
    return xcb_connect(display.c_str(), screenNumber);  // no thread to spare: no limit
  }
  std::unique_lock<std::mutex> lock(attempt->mutex);
  // The predicate is tested under the lock before waiting, after each wakeup and once more at the
  // timeout. A notification sent before the wait began is therefore not missed, and an attempt
  // that finishes right at the limit still counts as finished.
  if (!attempt->finishedSignal.wait_for(lock, timeout, [&] { return attempt->finished; })) {
    // Set while the lock is still held, so the thread cannot store a connection between the failed
    // wait and this mark.
    attempt->abandoned = true;
    *timedOut = true;
    return nullptr;
  }
  *screenNumber = attempt->screen;
  return attempt->connection;
}

// An X server whose last client has just gone resets itself, and drops the connections that
// came in meanwhile; a connection a moment later gets through. So a connection that broke
// is tried again a few times (which a display without a server pays for with a short delay).
constexpr int kConnectRetries = 3;
// With three retries the pauses add at most 300 ms to a connection that keeps failing.
constexpr std::chrono::milliseconds kConnectRetryPause{100};

}  // namespace

// Makes up to four attempts under one deadline, so retries do not extend the timeout.
// `screenNumber` is written only on success; `error` may be null. A timeout of zero or less fails
// without trying to connect.
ConnectionHandle connectWithin(const std::string& display, std::chrono::milliseconds timeout,
                               int* screenNumber, std::string* error) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (int retry = 0;; ++retry) {
    // Each attempt gets only the time that remains: with a 5000 ms limit and a first failure after
    // 200 ms, the second attempt starts with about 4700 ms, the pause included.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    bool timedOut = left.count() <= 0;
    int screen = 0;
    // The handle takes the connection even if it is in an error state, since xcb_connect returns
    // an object that must be disconnected in that case too. Being local to the loop body, it is
    // released before the next attempt.
    ConnectionHandle handle(timedOut ? nullptr : connectOnce(display, left, &screen, &timedOut));
    if (timedOut) {
      if (error != nullptr) {
        *error = whereText(display) + ": no answer within " +
                 std::to_string((timeout.count() + 999) / 1000) + " s.";
      }
      return nullptr;
    }
    const int failure = xcb_connection_has_error(handle.get());
    if (failure == 0) {
      *screenNumber = screen;
      return handle;
    }
    // Only a broken connection is worth repeating; a malformed display name or a missing screen
    // would fail the same way again. The pause must also end before the deadline, otherwise the
    // attempt fails now with its own reason instead of sleeping into a timeout.
    if (failure == XCB_CONN_ERROR && retry < kConnectRetries &&
        std::chrono::steady_clock::now() + kConnectRetryPause < deadline) {
      std::this_thread::sleep_for(kConnectRetryPause);
      continue;
    }
    if (error != nullptr) {
      switch (failure) {
        case XCB_CONN_CLOSED_PARSE_ERR:
          *error = whereText(display) + ": that is not a display name.";
          break;
        case XCB_CONN_CLOSED_INVALID_SCREEN:
          *error = whereText(display) + ": the server has no such screen.";
          break;
        default:
          *error = whereText(display) + ".";
          break;
      }
    }
    return nullptr;
  }
}

// --- SIGPIPE ---------------------------------------------------------------------------------

namespace {
std::mutex gPipeMutex;
// Number of guards alive. The saved action below is meaningful only while this is above zero.
int gPipeUsers = 0;
struct sigaction gSavedPipeAction;
}  // namespace

// The first guard saves the process's SIGPIPE action and ignores the signal; later ones only
// count. While it is ignored, writing to a socket whose other end has closed returns an error
// instead of ending the process.
BrokenPipeGuard::BrokenPipeGuard() {
  std::lock_guard<std::mutex> lock(gPipeMutex);
  if (gPipeUsers++ > 0) return;
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &gSavedPipeAction);
}

// Only the last guard puts the saved action back, so guards may overlap and end in any order, on
// any thread.
BrokenPipeGuard::~BrokenPipeGuard() {
  std::lock_guard<std::mutex> lock(gPipeMutex);
  if (--gPipeUsers > 0) return;
  sigaction(SIGPIPE, &gSavedPipeAction, nullptr);
}

// --- shared memory ---------------------------------------------------------------------------

std::unique_ptr<ShmSegment> ShmSegment::attach(xcb_connection_t* connection, std::size_t bytes) {
  // Sizes are rounded up to whole pages: with 4096-byte pages, 5000 bytes become (5000 + 4095) /
  // 4096 * 4096 = 8192. A request for 0 bytes stays 0 and returns null below.
  const long page = sysconf(_SC_PAGESIZE);
  const std::size_t pageSize = page > 0 ? static_cast<std::size_t>(page) : 4096;
  const std::size_t size = (bytes + pageSize - 1) / pageSize * pageSize;
  if (size == 0) return nullptr;
  // Readable and writable by this user only: the server reads it as its own user (root, or
  // the desktop's user), and no one else has any business with the run's pixels.
  const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (id < 0) return nullptr;
  void* address = shmat(id, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    // Without an attachment nothing would ever remove the segment, and System V segments outlive
    // the process that made them.
    shmctl(id, IPC_RMID, nullptr);
    return nullptr;
  }
  const uint32_t segment = xcb_generate_id(connection);
  // The checked request waits for the server's verdict, which is what allows the removal that
  // follows: until the server has attached, removing the id could make its attach fail.
  Reply<xcb_generic_error_t> failure(
      xcb_request_check(connection, xcb_shm_attach_checked(connection, segment, id, 0)));
  // Both sides have attached (or the server never will): removing it now means it goes away
  // with the last detach, however the process ends.
  shmctl(id, IPC_RMID, nullptr);
  // xcb_request_check also returns null when the connection broke, so no error alone does not
  // prove that the server attached; the connection is asked as well.
  if (failure || xcb_connection_has_error(connection) != 0) {
    shmdt(address);
    // A server that refuses shared memory gives null, and the caller can carry on without it; a
    // lost connection cannot be carried on with, so it throws. The local mapping is already
    // detached at this point.
    if (xcb_connection_has_error(connection) != 0) throw DisplayLost(kLostConnection);
    return nullptr;
  }
  std::unique_ptr<ShmSegment> result(new ShmSegment);
  result->connection_ = connection;
  result->data_ = static_cast<uint8_t*>(address);
  result->size_ = size;
  result->segment_ = segment;
  return result;
}

// The flush sends the detach now rather than with some later request. The id was already marked
// for removal in attach, so the kernel frees the memory once both sides have let go.
ShmSegment::~ShmSegment() {
  xcb_shm_detach(connection_, segment_);
  xcb_flush(connection_);
  shmdt(data_);
}

// --- the server's setup ----------------------------------------------------------------------

namespace {

bool extensionPresent(xcb_connection_t* connection, xcb_extension_t* extension) {
  const xcb_query_extension_reply_t* data = xcb_get_extension_data(connection, extension);
  return data != nullptr && data->present != 0;
}

// Bits per pixel and scanline pad of a depth's pixmaps; 0 when the server has none.
uint8_t bitsPerPixelOf(const xcb_setup_t* setup, uint8_t depth) {
  // Formats with a scanline pad other than 32 are passed over, so 0 can also mean that the depth
  // exists with a different row alignment.
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
    if (it.data->depth == depth && it.data->scanline_pad == 32) return it.data->bits_per_pixel;
  }
  return 0;
}

// Finds a TrueColor visual of this depth with exactly the r5g6b5 or x8r8g8b8 masks and a RENDER
// format. Depth 16 needs 16 bits per pixel; depth 24 needs 32, so packed 24-bit pixmaps are
// refused.
std::optional<VisualDepth> findVisual(const xcb_setup_t* setup, const xcb_screen_t* screen,
                                      const xcb_render_query_pict_formats_reply_t* formats,
                                      uint8_t depth) {
  const uint16_t bits = depth == 16 ? 16 : 32;
  if (bitsPerPixelOf(setup, depth) != bits) return std::nullopt;
  const uint32_t red = depth == 16 ? 0xF800u : 0xFF0000u;
  const uint32_t green = depth == 16 ? 0x07E0u : 0x00FF00u;
  const uint32_t blue = depth == 16 ? 0x001Fu : 0x0000FFu;
  std::optional<VisualDepth> found;
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem > 0; xcb_depth_next(&d)) {
    if (d.data->depth != depth) continue;
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
      const xcb_visualtype_t& visual = *v.data;
      if (visual._class != XCB_VISUAL_CLASS_TRUE_COLOR || visual.red_mask != red ||
          visual.green_mask != green || visual.blue_mask != blue) {
        continue;
      }
      const xcb_render_pictvisual_t* pict =
          xcb_render_util_find_visual_format(formats, visual.visual_id);
      if (pict == nullptr) continue;
      const bool isRoot = visual.visual_id == screen->root_visual;
      // The first match is kept until the root's visual turns up, which replaces it; after that no
      // other visual can.
      if (found && !isRoot) continue;  // the root's visual needs no colormap of its own
      found = VisualDepth{depth, bits, visual.visual_id, pict->format, isRoot};
    }
  }
  return found;
}

// Describes r5g6b5 by shift and mask: red is 0x1F shifted left by 11, which is the 0xF800
// findVisual looks for. Requiring an alpha mask of 0 rules out 16-bit formats that carry alpha.
// Returns 0 when the server has no such format.
xcb_render_pictformat_t findRgb16(const xcb_render_query_pict_formats_reply_t* formats) {
  xcb_render_pictforminfo_t want{};
  want.type = XCB_RENDER_PICT_TYPE_DIRECT;
  want.depth = 16;
  want.direct.red_shift = 11;
  want.direct.red_mask = 0x1F;
  want.direct.green_shift = 5;
  want.direct.green_mask = 0x3F;
  want.direct.blue_shift = 0;
  want.direct.blue_mask = 0x1F;
  want.direct.alpha_mask = 0;
  const unsigned long mask = XCB_PICT_FORMAT_TYPE | XCB_PICT_FORMAT_DEPTH | XCB_PICT_FORMAT_RED |
                             XCB_PICT_FORMAT_RED_MASK | XCB_PICT_FORMAT_GREEN |
                             XCB_PICT_FORMAT_GREEN_MASK | XCB_PICT_FORMAT_BLUE |
                             XCB_PICT_FORMAT_BLUE_MASK | XCB_PICT_FORMAT_ALPHA_MASK;
  const xcb_render_pictforminfo_t* info = xcb_render_util_find_format(formats, mask, &want, 0);
  return info == nullptr ? 0 : info->id;
}

// The refresh rate of the CRTC that shows the screen's origin, where the top-level windows
// are placed; 0 where RandR does not say.
uint32_t refreshAtOrigin(xcb_connection_t* connection, xcb_window_t root) {
  if (!extensionPresent(connection, &xcb_randr_id)) return 0;
  Reply<xcb_randr_query_version_reply_t> version(xcb_randr_query_version_reply(
      connection, xcb_randr_query_version(connection, 1, 3), nullptr));
  // The "current" resources request came with RandR 1.3. It returns what the server already knows,
  // without probing the outputs again.
  if (!version || (version->major_version == 1 && version->minor_version < 3)) return 0;
  Reply<xcb_randr_get_screen_resources_current_reply_t> resources(
      xcb_randr_get_screen_resources_current_reply(
          connection, xcb_randr_get_screen_resources_current(connection, root), nullptr));
  if (!resources) return 0;
  const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(resources.get());
  const int crtcCount = xcb_randr_get_screen_resources_current_crtcs_length(resources.get());
  const xcb_randr_mode_info_t* modes =
      xcb_randr_get_screen_resources_current_modes(resources.get());
  const int modeCount = xcb_randr_get_screen_resources_current_modes_length(resources.get());
  for (int i = 0; i < crtcCount; ++i) {
    Reply<xcb_randr_get_crtc_info_reply_t> crtc(xcb_randr_get_crtc_info_reply(
        connection, xcb_randr_get_crtc_info(connection, crtcs[i], resources->config_timestamp),
        nullptr));
    if (!crtc || crtc->mode == XCB_NONE) continue;
    // Keeps the CRTC whose rectangle contains the point (0, 0). One at x = 1920 starts to the
    // right of it and is skipped; one at x = 0 with width 1920 covers it. Where several do, the
    // first whose mode is listed decides.
    if (crtc->x > 0 || crtc->y > 0 || crtc->x + crtc->width <= 0 || crtc->y + crtc->height <= 0)
      continue;
    for (int m = 0; m < modeCount; ++m) {
      if (modes[m].id != crtc->mode) continue;
      return refreshRateOf(modes[m].dot_clock, modes[m].htotal, modes[m].vtotal,
                           (modes[m].mode_flags & XCB_RANDR_MODE_FLAG_INTERLACE) != 0,
                           (modes[m].mode_flags & XCB_RANDR_MODE_FLAG_DOUBLE_SCAN) != 0);
    }
  }
  return 0;
}

// The card behind the render device the server names through DRI3, where it does and the
// lookup knows the device.
std::optional<DrmCard> cardBehindServer(xcb_connection_t* connection, xcb_window_t root,
                                        const X11CardLookup& lookup) {
  // An empty lookup ends this before any request is sent, as no device could be turned into a
  // card.
  if (!lookup || !extensionPresent(connection, &xcb_dri3_id)) return std::nullopt;
  Reply<xcb_dri3_query_version_reply_t> version(
      xcb_dri3_query_version_reply(connection, xcb_dri3_query_version(connection, 1, 0), nullptr));
  if (!version) return std::nullopt;
  Reply<xcb_dri3_open_reply_t> opened(
      xcb_dri3_open_reply(connection, xcb_dri3_open(connection, root, XCB_NONE), nullptr));
  if (!opened || opened->nfd != 1) return std::nullopt;
  // The descriptor now belongs to this process. It serves only to read the device number and is
  // closed before any result is returned.
  const int fd = xcb_dri3_open_reply_fds(connection, opened.get())[0];
  struct stat device = {};
  const bool isDevice = fstat(fd, &device) == 0 && S_ISCHR(device.st_mode);
  close(fd);
  if (!isDevice) return std::nullopt;
  return lookup(major(device.st_rdev), minor(device.st_rdev));
}

// The program name of a process of this machine that can be seen, else empty.
std::string programOf(int pid) {
  if (pid <= 0) return {};
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (!std::getline(comm, name)) return {};
  for (const char c : name) {
    if (c <= ' ' || c > '~') return {};
  }
  return name;
}

// The program at the other end of the connection's socket.
std::string peerProgram(xcb_connection_t* connection) {
  // Starts zeroed, and programOf turns a pid of 0 into an empty name, so a socket that reports no
  // process names no program.
  ucred peer{};
  socklen_t length = sizeof peer;
  if (getsockopt(xcb_get_file_descriptor(connection), SOL_SOCKET, SO_PEERCRED, &peer, &length) !=
      0) {
    return {};
  }
  return programOf(peer.pid);
}

// The program of the process whose id the display's lock file (/tmp/.X<n>-lock) holds.
std::string lockHolderProgram(const std::string& displayName) {
  const std::optional<unsigned> number = localDisplayNumber(displayName);
  if (!number) return {};
  std::ifstream lock("/tmp/.X" + std::to_string(*number) + "-lock");
  // At most 31 bytes are read, and only the count actually read is passed on, so a short file is
  // fine and a missing one yields empty text.
  char text[32] = {};
  lock.read(text, sizeof text - 1);
  return programOf(pidInLockFile(std::string_view(text, static_cast<std::size_t>(lock.gcount()))));
}

// The names of the screen's RandR outputs; none where RandR does not say.
std::vector<std::string> outputNames(xcb_connection_t* connection, xcb_window_t root) {
  std::vector<std::string> names;
  if (!extensionPresent(connection, &xcb_randr_id)) return names;
  Reply<xcb_randr_query_version_reply_t> version(xcb_randr_query_version_reply(
      connection, xcb_randr_query_version(connection, 1, 3), nullptr));
  if (!version || (version->major_version == 1 && version->minor_version < 3)) return names;
  Reply<xcb_randr_get_screen_resources_current_reply_t> resources(
      xcb_randr_get_screen_resources_current_reply(
          connection, xcb_randr_get_screen_resources_current(connection, root), nullptr));
  if (!resources) return names;
  const xcb_randr_output_t* outputs =
      xcb_randr_get_screen_resources_current_outputs(resources.get());
  const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
  // Each output costs a round trip to the server, so the number asked about is capped at 64.
  for (int i = 0; i < count && i < 64; ++i) {
    Reply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(
        connection, xcb_randr_get_output_info(connection, outputs[i], resources->config_timestamp),
        nullptr));
    if (!info) continue;
    const uint8_t* name = xcb_randr_get_output_info_name(info.get());
    const int length = xcb_randr_get_output_info_name_length(info.get());
    // The name in the reply is not null-terminated; its length has to be passed along.
    names.emplace_back(reinterpret_cast<const char*>(name), static_cast<std::size_t>(length));
  }
  return names;
}

}  // namespace

// Needs a connection without error, since xcb_get_setup returns null for a broken one. On false
// `setup` may be partly filled and must not be used. setup->screen points into the connection's
// own data and is valid only as long as the connection.
bool readServerSetup(xcb_connection_t* connection, int screenNumber, const std::string& displayName,
                     const X11CardLookup& cardLookup, ServerSetup* setup, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = "The X server at \"" + displayName + "\" " + why;
    return false;
  };
  const xcb_setup_t* xsetup = xcb_get_setup(connection);
  auto screens = xcb_setup_roots_iterator(xsetup);
  // Steps to the requested screen and stops early when the list runs out: screen 2 on a server
  // with one screen leaves rem at 0 and fails below.
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) return fail("has no screen " + std::to_string(screenNumber) + ".");
  setup->screen = screens.data;

  const bool littleEndian = std::endian::native == std::endian::little;
  if ((xsetup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST) != littleEndian) {
    return fail("stores pixels in the other byte order, which this display does not convert.");
  }

  // The prefetches send their requests without waiting, so the answers travel together and the
  // later lookups do not each cost a round trip.
  xcb_prefetch_extension_data(connection, &xcb_render_id);
  xcb_prefetch_extension_data(connection, &xcb_shm_id);
  xcb_prefetch_extension_data(connection, &xcb_randr_id);
  xcb_prefetch_extension_data(connection, &xcb_dri3_id);
  xcb_prefetch_maximum_request_length(connection);

  if (!extensionPresent(connection, &xcb_render_id)) return fail("has no RENDER extension.");
  Reply<xcb_render_query_version_reply_t> renderVersion(xcb_render_query_version_reply(
      connection, xcb_render_query_version(connection, 0, 11), nullptr));
  // Compared as a pair: 0.10 is refused, 0.11 passes, and so does any major version above 0.
  if (!renderVersion || (renderVersion->major_version == 0 && renderVersion->minor_version < 11)) {
    return fail("has a RENDER extension older than 0.11.");
  }
  // The format list belongs to the render util cache of this connection, so it is not freed here;
  // ConnectionCloser releases it.
  const xcb_render_query_pict_formats_reply_t* formats = xcb_render_util_query_formats(connection);
  if (formats == nullptr) return fail("lists no RENDER formats.");
  const xcb_render_pictforminfo_t* argb =
      xcb_render_util_find_standard_format(formats, XCB_PICT_STANDARD_ARGB_32);
  const xcb_render_pictforminfo_t* a8 =
      xcb_render_util_find_standard_format(formats, XCB_PICT_STANDARD_A_8);
  if (argb == nullptr || a8 == nullptr || bitsPerPixelOf(xsetup, 32) != 32 ||
      bitsPerPixelOf(xsetup, 8) != 8) {
    return fail("has no 32-bit ARGB or 8-bit alpha pixmaps.");
  }
  setup->argb32 = argb->id;
  setup->a8 = a8->id;
  setup->rgb16 = findRgb16(formats);
  setup->depth16 = findVisual(xsetup, setup->screen, formats, 16);
  setup->depth24 = findVisual(xsetup, setup->screen, formats, 24);
  // A depth 16 visual is of use only together with an r5g6b5 picture format, so without one it is
  // dropped and depth 24 has to be there.
  if (setup->depth16 && setup->rgb16 == 0) setup->depth16.reset();
  if (!setup->depth16 && !setup->depth24) {
    return fail("has no TrueColor visual of depth 16 (r5g6b5) or 24 (x8r8g8b8).");
  }

  // xcb counts request length in units of four bytes: 65535 units are 262140 bytes.
  setup->maxRequestBytes = xcb_get_maximum_request_length(connection) * 4;
  setup->hasShm = extensionPresent(connection, &xcb_shm_id);
  setup->refreshRate = refreshAtOrigin(connection, setup->screen->root);

  X11ServerDescription& description = setup->description;
  description.displayName = displayName;
  description.vendor.assign(xcb_setup_vendor(xsetup),
                            static_cast<std::size_t>(xcb_setup_vendor_length(xsetup)));
  description.release = decodeVendorRelease(description.vendor, xsetup->release_number);
  // Gathers the hints from which the server program is worked out. They are optional: a missing
  // answer leaves a hint empty or false and does not fail the setup.
  X11ProgramClues clues;
  clues.vendor = description.vendor;
  clues.release = description.release;
  clues.outputNames = outputNames(connection, setup->screen->root);
  // Asked by name, 8 being the length of "XWAYLAND", because only the extension's presence matters
  // and none of its requests are used.
  Reply<xcb_query_extension_reply_t> xwayland(xcb_query_extension_reply(
      connection, xcb_query_extension(connection, 8, "XWAYLAND"), nullptr));
  clues.xwaylandExtension = xwayland && xwayland->present;
  clues.lockHolder = lockHolderProgram(displayName);
  clues.peer = peerProgram(connection);
  description.program = x11ServerProgram(clues);
  description.card = cardBehindServer(connection, setup->screen->root, cardLookup);
  // The optional queries above read a missing reply as a missing feature, so a connection lost
  // midway would look like a server without shared memory, RandR or DRI3. This check keeps such a
  // setup from being returned as good.
  if (xcb_connection_has_error(connection) != 0) throw DisplayLost(kLostConnection);
  return true;
}

}  // namespace keelson::platform::x11
