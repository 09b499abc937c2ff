// The X11 display on Xvfb: the modes and board it reports, screens, titles and bitmaps, the
// choice of the default backend, and what happens when the server is missing, hangs, runs out
// of memory or goes away.
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "display/display.h"
#include "display/registry.h"
#include "display/x11/x11_display.h"
#include "display/x11/x11_server.h"
#include "tests/display/x11/x11_support.h"
#include "tests/support/card_checks.h"
#include "tests/support/title_log.h"

namespace keelson::platform {
namespace {

using testing::TitleLog;
using testing::unusedDisplayName;
using testing::XvfbServer;

// Sets (or unsets) an environment variable for the test's scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    if (old != nullptr) saved_ = old;
    hadValue_ = old != nullptr;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (hadValue_) {
      setenv(name_, saved_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::string saved_;
  bool hadValue_ = false;
};

std::unique_ptr<Display> openOn(const std::string& name) {
  X11DisplayOptions options;
  options.displayName = name;
  std::string error;
  auto display = makeX11Display(options, &error);
  EXPECT_NE(display, nullptr) << error;
  return display;
}

std::optional<ScreenMode> modeOf(const std::vector<ScreenMode>& modes, uint32_t width,
                                 uint32_t height, uint16_t depth) {
  for (const ScreenMode& mode : modes) {
    if (mode.width == width && mode.height == height && mode.depth == depth) return mode;
  }
  return std::nullopt;
}

// --- what the servers look like --------------------------------------------------------------

struct ServerCase {
  const char* server;
  std::vector<std::tuple<uint32_t, uint32_t>> sizes;
  uint16_t depth;
  std::tuple<uint32_t, uint32_t> defaultSize;
  const char* transfer;  // how pixel arrays travel, as the monitor name says
};

TEST(X11DisplayModes, FixedSizesThatFitAndTheRootSizeAtTheServersDepth) {
  const std::vector<ServerCase> cases = {
      {"x11_24",
       {{640, 480}, {800, 600}, {1024, 768}, {1280, 720}, {1280, 1024}},
       32,
       {1280, 1024},
       "shared-memory pixel arrays"},
      {"x11_16",
       {{640, 480}, {800, 600}, {1024, 768}, {1280, 720}, {1280, 1024}},
       16,
       {1280, 1024},
       "shared-memory pixel arrays"},
      // 1100 × 900 is not in the list: the root's own size is added.
      {"x11_noshm",
       {{640, 480}, {800, 600}, {1024, 768}, {1100, 900}},
       32,
       {1100, 900},
       "pixel arrays over the connection"},
  };
  for (const ServerCase& c : cases) {
    SCOPED_TRACE(c.server);
    KEELSON_SHARED_SERVER(name, c.server);
    auto display = openOn(name);
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display->name(), "x11");
    const std::vector<ScreenMode> modes = display->modes();
    std::set<std::tuple<uint32_t, uint32_t>> sizes;
    std::set<uint32_t> ids;
    const BoardInfo board = display->board(display->defaultModeId());
    for (const ScreenMode& mode : modes) {
      EXPECT_EQ(mode.depth, c.depth);
      EXPECT_EQ(mode.refreshRate, 0u);  // Xvfb's modes have no timings
      // "X11 :N, The X.Org Foundation 21.1.7, shared-memory pixel arrays"
      EXPECT_EQ(mode.monitorName, "X11 " + name + ", " + board.name + ", " + c.transfer);
      sizes.insert({mode.width, mode.height});
      ids.insert(mode.id);
    }
    using Sizes = std::set<std::tuple<uint32_t, uint32_t>>;
    EXPECT_EQ(sizes, Sizes(c.sizes.begin(), c.sizes.end()));
    EXPECT_EQ(ids.size(), modes.size());
    const std::optional<ScreenMode> preferred =
        modeOf(modes, std::get<0>(c.defaultSize), std::get<1>(c.defaultSize), c.depth);
    ASSERT_TRUE(preferred.has_value());
    EXPECT_EQ(display->defaultModeId(), preferred->id);
  }
}

TEST(X11DisplayBoard, IsTheServerWhenNoCardIsKnown) {
  KEELSON_SHARED_SERVER(name, "x11_24");
  // Xvfb has no DRI3, so the lookup is never asked and no card is claimed.
  bool asked = false;
  X11DisplayOptions options;
  options.displayName = name;
  options.cardLookup = [&](uint32_t, uint32_t) -> std::optional<DrmCard> {
    asked = true;
    DrmCard card;
    card.name = "A card";
    card.manufacturer = "A maker";
    card.hasPciIdentity = true;
    card.pci = PciIdentity{2, 1, 4, 3};
    card.videoMemory = 5;
    card.driver = "drv";
    card.driverVersion = DriverVersion{6, 7};
    return card;
  };
  std::string error;
  auto display = makeX11Display(options, &error);
  ASSERT_NE(display, nullptr) << error;
  EXPECT_FALSE(asked);
  const BoardInfo board = display->board(display->defaultModeId());
  const std::string vendor = "The X.Org Foundation ";
  ASSERT_EQ(board.name.rfind(vendor, 0), 0u) << board.name;
  const std::string release = board.name.substr(vendor.size());
  EXPECT_EQ(std::count(release.begin(), release.end(), '.'), 2) << release;
  EXPECT_EQ(board.productId, 0u);
  EXPECT_EQ(board.vendorId, 0u);
  EXPECT_EQ(board.videoMemory, 0u);
  EXPECT_EQ(board.boardDriver, "Xvfb");  // the server's program, seen through its socket
  ASSERT_TRUE(board.boardDriverVersion.has_value());
  // The version is the release's major and minor number.
  EXPECT_EQ(std::to_string(board.boardDriverVersion->version) + "." +
                std::to_string(board.boardDriverVersion->revision) + ".",
            release.substr(0, release.rfind('.') + 1));
  EXPECT_EQ(board.chipDriver, "");
  EXPECT_FALSE(board.chipDriverVersion.has_value());
}

TEST(X11ServerDescription, ReleaseNumbersReadAsTheVendorWritesThem) {
  const struct {
    const char* vendor;
    uint32_t release;
    const char* text;
    uint32_t major, minor;
  } cases[] = {
      {"The X.Org Foundation", 12101007, "21.1.7", 21, 1},
      {"The X.Org Foundation", 12201009, "22.1.9", 22, 1},
      {"The X.Org Foundation", 12011000, "1.20.11", 1, 20},
      {"The X.Org Foundation", 11906000, "1.19.6", 1, 19},
      {"The X.Org Foundation", 10400090, "1.4.0.90", 1, 4},
      {"Some Vendor", 4711, "4711", 4711, 0},
  };
  for (const auto& c : cases) {
    const X11Release release = decodeVendorRelease(c.vendor, c.release);
    EXPECT_EQ(release.text, c.text) << c.release;
    EXPECT_EQ(release.major, c.major) << c.release;
    EXPECT_EQ(release.minor, c.minor) << c.release;
  }
}

TEST(X11ServerDescription, BoardIsTheCardWhereOneIsKnown) {
  X11ServerDescription server;
  server.displayName = ":0";
  server.vendor = "The X.Org Foundation";
  server.release = decodeVendorRelease(server.vendor, 12101007);
  server.program = "Xorg";
  server.sharedMemory = true;
  EXPECT_EQ(x11MonitorName(server),
            "X11 :0, The X.Org Foundation 21.1.7, shared-memory pixel arrays");

  BoardInfo board = x11Board(server);
  EXPECT_EQ(board.name, "The X.Org Foundation 21.1.7");
  EXPECT_EQ(board.boardDriver, "Xorg");
  EXPECT_EQ(board.boardDriverVersion->version, 21u);
  EXPECT_EQ(board.boardDriverVersion->revision, 1u);
  EXPECT_EQ(board.chipDriver, "");

  DrmCard navi;
  navi.name = "Navi 23 [Radeon RX 6600]";
  navi.manufacturer = "Advanced Micro Devices, Inc. [AMD/ATI]";
  navi.hasPciIdentity = true;
  navi.pci = PciIdentity{0x1002, 0x73ff, 0x1da2, 0x5020};
  navi.videoMemory = 8ull << 30;
  navi.driver = "amdgpu";
  navi.driverVersion = DriverVersion{6, 1};
  server.card = navi;
  board = x11Board(server);
  EXPECT_EQ(board.name, "Navi 23 [Radeon RX 6600]");
  EXPECT_EQ(board.productId, 0x73ffu);
  EXPECT_EQ(board.vendorId, 0x1002u);
  EXPECT_EQ(board.subProductId, 0x5020u);
  EXPECT_EQ(board.subVendorId, 0x1da2u);
  EXPECT_EQ(board.videoMemory, 8ull << 30);
  EXPECT_EQ(board.boardDriver, "Xorg");  // the server still drew
  EXPECT_EQ(board.chipDriver, "amdgpu");
  EXPECT_EQ(board.chipDriverVersion->version, 6u);
  EXPECT_EQ(board.chipDriverVersion->revision, 1u);
}

// A card the system lists becomes the board of the server that names it: the amdgpu desktop
// of the recorded trees, with the names of the small ID database beside them.
TEST(X11ServerDescription, ASystemCardIsTheBoardWithItsMakerAndDriver) {
  const std::optional<DrmCard> card = testing::desktopCard(KEELSON_CARD_DATA_DIR);
  ASSERT_TRUE(card.has_value());
  X11ServerDescription server;
  server.vendor = "The X.Org Foundation";
  server.release = decodeVendorRelease(server.vendor, 12101007);
  server.program = "Xorg";
  server.card = *card;
  const BoardInfo board = x11Board(server);
  EXPECT_EQ(board.name, card->name);
  testing::expectBoardOfDesktopCard(board, *card);
  EXPECT_EQ(board.boardDriver, "Xorg");
}

// What the servers tried answered, as the clues the connection gathers: each names its
// program, and Xwayland is never named after the compositor that handed its socket on.
TEST(X11ServerDescription, TheProgramFromTheServersAnswers) {
  const std::string xorg = "The X.Org Foundation";
  const struct {
    const char* what;
    X11ProgramClues clues;
    const char* program;
  } cases[] = {
      // Debian 12's Xwayland 22.1.9 under weston: no XWAYLAND extension, RandR outputs named
      // XWAYLAND0..., the socket's peer weston.
      {"Xwayland under weston",
       {xorg, decodeVendorRelease(xorg, 12201009), {"XWAYLAND0"}, false, "weston", "weston"},
       "Xwayland"},
      // Its outputs alone (a release numbered in the old scheme).
      {"outputs",
       {xorg, decodeVendorRelease(xorg, 12101007), {"XWAYLAND0", "XWAYLAND1"}, false, "", "weston"},
       "Xwayland"},
      // Its release alone: the X.Org server's own releases end at 21.1.
      {"release",
       {xorg, decodeVendorRelease(xorg, 12303002), {}, false, "", "gnome-shell"},
       "Xwayland"},
      // A newer Xwayland with its extension, in another process namespace (no peer).
      {"extension", {xorg, decodeVendorRelease(xorg, 12101007), {}, true, "", ""}, "Xwayland"},
      // The lock file's process where the socket's peer is the compositor.
      {"lock file",
       {xorg, decodeVendorRelease(xorg, 12101007), {}, false, "Xwayland", "kwin"},
       "Xwayland"},
      // Xorg with the dummy driver, Xephyr, Xvfb: the peer.
      {"Xorg",
       {xorg, decodeVendorRelease(xorg, 12101007), {"DUMMY0"}, false, "Xorg", "Xorg"},
       "Xorg"},
      {"Xephyr",
       {xorg, decodeVendorRelease(xorg, 12101007), {"screen"}, false, "", "Xephyr"},
       "Xephyr"},
      {"Xvfb",
       {xorg, decodeVendorRelease(xorg, 12101007), {"screen"}, false, "Xvfb", "Xvfb"},
       "Xvfb"},
      // In another namespace: the lock file's holder, else the vendor.
      {"Xorg elsewhere",
       {xorg, decodeVendorRelease(xorg, 12101007), {}, false, "Xorg", ""},
       "Xorg"},
      {"nothing known",
       {xorg, decodeVendorRelease(xorg, 12101007), {}, false, "", ""},
       "The X.Org Foundation"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(x11ServerProgram(c.clues), c.program) << c.what;
  }
}

TEST(X11ServerDescription, LockFilesAndLocalDisplayNumbers) {
  EXPECT_EQ(pidInLockFile("      1234\n"), 1234);
  EXPECT_EQ(pidInLockFile("987"), 987);
  EXPECT_EQ(pidInLockFile(""), 0);
  EXPECT_EQ(pidInLockFile("  12x4\n"), 0);
  EXPECT_EQ(pidInLockFile("99999999999999\n"), 0);
  EXPECT_EQ(localDisplayNumber(":1"), 1u);
  EXPECT_EQ(localDisplayNumber(":12.0"), 12u);
  EXPECT_EQ(localDisplayNumber("unix:3"), 3u);
  EXPECT_EQ(localDisplayNumber("otherhost:0"), std::nullopt);
  EXPECT_EQ(localDisplayNumber(":"), std::nullopt);
  EXPECT_EQ(localDisplayNumber(":a"), std::nullopt);
  EXPECT_EQ(localDisplayNumber("/tmp/launch-x/org.xquartz:0"), std::nullopt);
}

TEST(X11ServerDescription, RefreshFromTheTimings) {
  EXPECT_EQ(refreshRateOf(148500000, 2200, 1125, false, false), 60u);
  EXPECT_EQ(refreshRateOf(138500000, 2080, 1111, false, false), 60u);  // 59.93
  EXPECT_EQ(refreshRateOf(74250000, 2200, 1125, true, false), 60u);
  EXPECT_EQ(refreshRateOf(25175000, 800, 525, false, true), 30u);
  EXPECT_EQ(refreshRateOf(0, 0, 0, false, false), 0u);
  EXPECT_EQ(refreshRateOf(148500000, 0, 1125, false, false), 0u);
}

// --- screens, titles, bitmaps ----------------------------------------------------------------

TEST(X11DisplayScreen, WindowBelowTheTitleStripAndTitlesKeptAndReported) {
  KEELSON_SHARED_SERVER(name, "x11_24");
  TitleLog reported;
  X11DisplayOptions options;
  options.displayName = name;
  std::string error;
  auto display = makeX11Display(options, &error);
  ASSERT_NE(display, nullptr) << error;
  display->setTitleObserver(&reported);
  const std::optional<ScreenMode> mode = modeOf(display->modes(), 800, 600, 32);
  ASSERT_TRUE(mode.has_value());
  Screen* screen = display->openScreen(mode->id, 0, 0, 0, "first");
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->display, display.get());
  EXPECT_EQ(screen->width, 800u);
  EXPECT_EQ(screen->height, 600u);
  EXPECT_EQ(screen->depth, 32);
  EXPECT_EQ(screen->barHeight, 20);
  Window* window = display->openWindow(screen, 0, 20, 800, 580, "window\r\n");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->left, 0);
  EXPECT_EQ(window->top, 20);
  EXPECT_EQ(window->width, 800u);
  EXPECT_EQ(window->height, 580u);
  EXPECT_EQ(window->rastPort.bitMap, screen->bitMap);
  EXPECT_EQ(window->rastPort.originY, 20);

  EXPECT_STREQ(display->screenTitle(screen), "first");
  const std::string longTitle(2000, 'x');
  display->setScreenTitle(screen, longTitle.c_str());
  EXPECT_EQ(std::string(display->screenTitle(screen)), longTitle.substr(0, 1023));
  display->showTitle(screen, false);
  display->setScreenTitle(screen, "hidden");  // kept, not reported while hidden
  display->showTitle(screen, true);
  display->closeWindow(window);
  display->closeScreen(screen);

  const std::vector<std::string> expected = {"shown first", "shown " + longTitle.substr(0, 1023),
                                             "hidden", "shown hidden", "hidden"};
  EXPECT_EQ(reported.events, expected);

  // A screen still open reports its end when the display closes.
  ASSERT_NE(display->openScreen(mode->id, 0, 0, 0, "left open"), nullptr);
  display.reset();
  EXPECT_EQ(reported.events.back(), "hidden");
}

TEST(X11DisplayScreen, ModesAreOpenedOnlyAtDepthsTheServerShows) {
  KEELSON_SHARED_SERVER(name, "x11_24");
  auto display = openOn(name);
  ASSERT_NE(display, nullptr);
  EXPECT_EQ(display->openScreen(display->defaultModeId(), 640, 480, 16, "t"), nullptr);
  EXPECT_EQ(display->openScreen(display->defaultModeId(), 640, 480, 24, "t"), nullptr);
  EXPECT_EQ(display->openScreen(display->defaultModeId(), 40000, 480, 32, "t"), nullptr);
  Screen* screen = display->openScreen(display->defaultModeId(), 640, 480, 32, "t");
  ASSERT_NE(screen, nullptr);
  display->closeScreen(screen);
}

TEST(X11DisplayBitMaps, FormatsRowsAndNoLock) {
  const struct {
    const char* server;
    uint16_t depth;
    PixelFormat format;
    uint32_t bytesPerPixel;
  } cases[] = {
      {"x11_24", 32, PixelFormat::A8R8G8B8, 4},
      {"x11_16", 16, PixelFormat::R5G6B5, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    KEELSON_SHARED_SERVER(name, c.server);
    auto display = openOn(name);
    ASSERT_NE(display, nullptr);
    const std::optional<ScreenMode> mode = modeOf(display->modes(), 640, 480, c.depth);
    ASSERT_TRUE(mode.has_value());
    Screen* screen = display->openScreen(mode->id, 0, 0, 0, "t");
    ASSERT_NE(screen, nullptr);
    BitMap* screenBitMap = screen->bitMap;
    EXPECT_EQ(display->bitMapAttr(screenBitMap, BitMapAttr::BytesPerPixel), c.bytesPerPixel);
    EXPECT_EQ(display->bitMapAttr(screenBitMap, BitMapAttr::PixelFormat),
              static_cast<uint32_t>(c.format));
    EXPECT_EQ(display->bitMapAttr(screenBitMap, BitMapAttr::BytesPerRow), 640 * c.bytesPerPixel);

    BitMapHandle friendly(display->allocBitMap(3, 5, screenBitMap), BitMapDeleter{display.get()});
    ASSERT_TRUE(friendly);
    EXPECT_EQ(display->bitMapAttr(friendly.get(), BitMapAttr::PixelFormat),
              static_cast<uint32_t>(c.format));
    EXPECT_EQ(display->bitMapAttr(friendly.get(), BitMapAttr::Width), 3u);
    EXPECT_EQ(display->bitMapAttr(friendly.get(), BitMapAttr::Height), 5u);
    // Rows of an X image are padded to 32 bits.
    EXPECT_EQ(display->bitMapAttr(friendly.get(), BitMapAttr::BytesPerRow),
              (3 * c.bytesPerPixel + 3) / 4 * 4);
    BitMapHandle alpha(display->allocAlphaBitMap(5, 2), BitMapDeleter{display.get()});
    ASSERT_TRUE(alpha);
    EXPECT_EQ(display->bitMapAttr(alpha.get(), BitMapAttr::PixelFormat),
              static_cast<uint32_t>(PixelFormat::Alpha8));
    EXPECT_EQ(display->bitMapAttr(alpha.get(), BitMapAttr::BytesPerPixel), 1u);
    EXPECT_EQ(display->bitMapAttr(alpha.get(), BitMapAttr::BytesPerRow), 8u);
    BitMapHandle plain(display->allocBitMap(2, 2, nullptr), BitMapDeleter{display.get()});
    ASSERT_TRUE(plain);
    EXPECT_EQ(display->bitMapAttr(plain.get(), BitMapAttr::PixelFormat),
              static_cast<uint32_t>(PixelFormat::A8R8G8B8));

    // The pixels live in the server.
    BitMapLock lock;
    EXPECT_FALSE(display->lockBitMap(screenBitMap, &lock));
    EXPECT_FALSE(display->lockBitMap(friendly.get(), &lock));
    EXPECT_FALSE(ScopedBitMapLock(*display, screenBitMap).locked());

    // Sizes X cannot address are refused here, before the server sees them.
    EXPECT_EQ(display->allocBitMap(0, 5, screenBitMap), nullptr);
    EXPECT_EQ(display->allocBitMap(40000, 5, screenBitMap), nullptr);
    EXPECT_EQ(display->allocAlphaBitMap(5, 32768), nullptr);
    display->closeScreen(screen);
  }
}

TEST(X11DisplayBitMaps, APixmapTheServerRefusesIsAnAllocationFailure) {
  // A server with little memory refuses a big pixmap with BadAlloc; the display says null
  // and goes on drawing.
  XvfbServer::Options small;
  small.screen = "640x480x24";
  small.arguments = {"-extension", "GLX"};
  small.addressSpace = 512ull << 20;
  KEELSON_OWN_SERVER(server, small);
  auto display = openOn(server.display());
  ASSERT_NE(display, nullptr);
  Screen* screen = display->openScreen(display->defaultModeId(), 0, 0, 0, "t");
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(display->allocBitMap(16000, 16000, screen->bitMap), nullptr);
  EXPECT_EQ(display->allocAlphaBitMap(32000, 32000), nullptr);
  BitMapHandle fine(display->allocBitMap(64, 64, screen->bitMap), BitMapDeleter{display.get()});
  EXPECT_TRUE(fine);
  RastPort rp = initRastPort(screen->bitMap);
  display->fillRect(&rp, 0, 0, 9, 9, 0xFF00FF00);
  EXPECT_NO_THROW(display->waitForDisplay());
  fine.reset();
  display->closeScreen(screen);
}

// --- which backend, and the failures of the connection ----------------------------------------

TEST(X11DisplayChoice, X11WhereDisplayAnswersElseMemory) {
  KEELSON_SHARED_SERVER(name, "x11_24");
  const std::string unused = unusedDisplayName();
  const struct {
    const char* display;  // null: unset
    const char* expected;
  } cases[] = {
      {name.c_str(), "x11"},
      {unused.c_str(), "memory"},
      {"", "memory"},
      {nullptr, "memory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display == nullptr ? "(unset)" : c.display);
    ScopedEnv env("DISPLAY", c.display);
    std::string error;
    auto display = openDisplay("", &error);
    ASSERT_NE(display, nullptr) << error;
    EXPECT_EQ(display->name(), c.expected);
    // Asked for by name, each is what it says.
    auto memory = openDisplay("memory", &error);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(memory->name(), "memory");
  }
  EXPECT_EQ(displayBackendNames(), "x11, egl, memory");
}

TEST(X11DisplayConnection, NoServerIsAClearErrorNamingTheDisplay) {
  const std::string unused = unusedDisplayName();
  const struct {
    const char* setting;  // KEELSON_DISPLAY's display; null: from DISPLAY, which is unset
    std::string message;
  } cases[] = {
      {unused.c_str(), "Cannot connect to the X server at \"" + unused + "\"."},
      {"no display here",
       "Cannot connect to the X server at \"no display here\": that is not a "
       "display name."},
      {nullptr, "Cannot connect to the X server: DISPLAY is not set."},
  };
  ScopedEnv env("DISPLAY", nullptr);
  for (const auto& c : cases) {
    X11DisplayOptions options;
    if (c.setting != nullptr) options.displayName = c.setting;
    std::string error;
    EXPECT_EQ(makeX11Display(options, &error), nullptr);
    EXPECT_EQ(error, c.message);
  }
  // Through the registry, as the run opens it.
  ScopedEnv named("DISPLAY", unused.c_str());
  std::string error;
  EXPECT_EQ(openDisplay("x11", &error), nullptr);
  EXPECT_EQ(error, "Cannot connect to the X server at \"" + unused + "\".");
}

TEST(X11DisplayConnection, AServerThatDoesNotAnswerIsGivenUpOn) {
  KEELSON_OWN_SERVER(server);
  server.signal(SIGSTOP);  // accepts the socket, never answers the handshake
  X11DisplayOptions options;
  options.displayName = server.display();
  options.connectTimeout = std::chrono::milliseconds(300);
  std::string error;
  EXPECT_EQ(makeX11Display(options, &error), nullptr);
  EXPECT_EQ(error, "Cannot connect to the X server at \"" + server.display() +
                       "\": no answer within 1 s.");
  server.signal(SIGCONT);
  // Once it answers again, it is usable. The server answers the abandoned connection first,
  // which closes at once: its last client has left, so it resets, and may drop a connection
  // that came in meanwhile, such as this one, which then has to come again.
  options.connectTimeout = std::chrono::seconds(10);
  EXPECT_NE(makeX11Display(options, &error), nullptr) << error;
}

TEST(X11DisplayConnection, ALostServerIsReportedWhereTheDisplayWaits) {
  KEELSON_OWN_SERVER(server);
  auto display = openOn(server.display());
  ASSERT_NE(display, nullptr);
  Screen* screen = display->openScreen(display->defaultModeId(), 0, 0, 0, "t");
  ASSERT_NE(screen, nullptr);
  BitMapHandle source(display->allocBitMap(32, 32, screen->bitMap), BitMapDeleter{display.get()});
  ASSERT_TRUE(source);
  uint8_t* buffer = display->allocTransferBuffer(640 * 4 * 10);
  ASSERT_NE(buffer, nullptr);
  display->waitForDisplay();

  server.signal(SIGKILL);
  server.stop();
  // Drawing goes nowhere without a fuss; the first wait says what happened.
  RastPort rp = initRastPort(screen->bitMap);
  RenderInfo info{buffer, 640 * 4, 0, PixelFormat::A8R8G8B8};
  for (int i = 0; i < 2000; ++i) {
    display->fillRect(&rp, 0, 0, 99, 99, static_cast<uint32_t>(i));
    display->bltBitMap(source.get(), 0, 0, screen->bitMap, 10, 30, 32, 32);
    display->writePixelArray(info, 0, 0, &rp, 0, 0, 640, 10);
  }
  try {
    display->waitForDisplay();
    FAIL() << "the wait returned";
  } catch (const DisplayLost& lost) {
    EXPECT_STREQ(lost.what(), "Lost the connection to the X server.");
  }
  // So do the other operations that need an answer.
  EXPECT_THROW(display->readPixelArray(info, 0, 0, &rp, 0, 0, 640, 10), DisplayLost);
  EXPECT_THROW(display->allocBitMap(8, 8, screen->bitMap), DisplayLost);
  EXPECT_THROW(display->allocAlphaBitMap(8, 8), DisplayLost);
  EXPECT_THROW(display->openScreen(display->defaultModeId(), 0, 0, 0, "again"), DisplayLost);
  // Everything is still released as usual.
  display->freeTransferBuffer(buffer);
  source.reset();
  display->closeScreen(screen);
  display.reset();
}

}  // namespace
}  // namespace keelson::platform
