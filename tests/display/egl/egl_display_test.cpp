// The EGL display: choosing the device, describing the board (a recorded card's sysfs tree
// behind a render node, and llvmpipe, which is no card), the modes, locks through the mapped
// buffer, refused allocations, and a device that is not there.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/display.h"
#include "display/egl/egl_describe.h"
#include "display/egl/egl_display.h"
#include "display/registry.h"
#include "system/graphics_cards.h"
#include "tests/display/egl/egl_support.h"
#include "tests/support/card_checks.h"

namespace keelson::platform {
namespace {

TEST(EglDevice, ThePrimaryCardsRenderNodeUnlessOneIsNamed) {
  const std::vector<EglDeviceEntry> devices = {
      {"", "", true},  // Mesa's software device
      {"/dev/dri/renderD128", "/dev/dri/card0", false},
      {"/dev/dri/renderD129", "/dev/dri/card1", false},
  };
  const struct {
    const char* requested;
    const char* primary;
    std::optional<std::size_t> chosen;
  } cases[] = {
      {"", "renderD129", 2},                     // the primary card
      {"", "renderD128", 1},                     //
      {"", "", 1},                               // no primary known: the first graphics device
      {"", "renderD140", 1},                     // a primary EGL does not list
      {"/dev/dri/renderD129", "renderD128", 2},  // named: wins over the primary
      {"/dev/dri/card0", "renderD129", 1},       // by its card node
      {"/dev/dri/renderD131", "renderD128", std::nullopt},  // named, absent: no other
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.requested) + " / " + c.primary);
    EXPECT_EQ(chooseEglDevice(devices, c.requested, c.primary), c.chosen);
  }
  // Only the software device: none, so the display takes the surfaceless platform.
  EXPECT_EQ(chooseEglDevice({devices[0]}, "", ""), std::nullopt);
}

TEST(EglDescription, MesaVersionFromTheGlVersion) {
  const struct {
    const char* text;
    std::optional<uint32_t> major, minor;
  } cases[] = {
      {"OpenGL ES 3.2 Mesa 22.3.6", 22, 3},
      {"OpenGL ES 3.2 Mesa 23.1.0-devel (git-1234abcd)", 23, 1},
      {"OpenGL ES 3.2 NVIDIA 535.104.05", std::nullopt, std::nullopt},
      {"OpenGL ES 3.0 Mesa x.y", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<DriverVersion> version = mesaVersionOf(c.text);
    ASSERT_EQ(version.has_value(), c.major.has_value());
    if (!version) continue;
    EXPECT_EQ(version->version, *c.major);
    EXPECT_EQ(version->revision, *c.minor);
  }
}

// The render node of the recorded amdgpu desktop (226:128), resolved through its sysfs tree:
// the card gives the PCI identity, maker, video memory and kernel driver, the renderer the
// name, Mesa's driver the board driver.
TEST(EglDescription, TheCardBehindTheRenderNodeIsTheBoard) {
  const std::string data = KEELSON_CARD_DATA_DIR;
  std::string primaryNode;
  for (const DrmCard& card : listDrmCards(testing::desktopCardSources(data))) {
    if (card.primary) primaryNode = card.renderNode;
  }
  const std::vector<EglDeviceEntry> devices = {
      {"", "", true}, {"/dev/dri/" + primaryNode, "/dev/dri/card0", false}};
  EXPECT_EQ(chooseEglDevice(devices, "", primaryNode), std::optional<std::size_t>(1));

  const std::optional<DrmCard> card = testing::desktopCard(data);
  ASSERT_TRUE(card.has_value());
  EXPECT_EQ(card->renderNode, primaryNode);
  EglDescription egl;
  egl.platform = "device /dev/dri/renderD128";
  egl.renderer = "AMD Radeon RX 6800 (navi21, LLVM 15.0.6, DRM 3.49, 6.1.0)";
  egl.version = "OpenGL ES 3.2 Mesa 22.3.6";
  egl.driverName = "radeonsi";
  egl.driverVersion = mesaVersionOf(egl.version);
  egl.card = card;
  const BoardInfo board = eglBoard(egl);
  EXPECT_EQ(board.name, egl.renderer);
  testing::expectBoardOfDesktopCard(board, *card);
  EXPECT_EQ(board.boardDriver, "radeonsi");
  ASSERT_TRUE(board.boardDriverVersion.has_value());
  EXPECT_EQ(board.boardDriverVersion->version, 22u);
  EXPECT_EQ(board.boardDriverVersion->revision, 3u);
}

TEST(EglDescription, ModesUpToTheLargestFramebuffer) {
  const std::vector<ScreenMode> all = eglModes(16384, "m");
  ASSERT_EQ(all.size(), 18u);  // nine sizes at 16 and 32 bits
  EXPECT_EQ(all.back().width, 3840u);
  const std::vector<ScreenMode> small = eglModes(2048, "m");
  for (const ScreenMode& mode : small) {
    EXPECT_LE(mode.width, 2048u);
    EXPECT_TRUE(mode.depth == 16 || mode.depth == 32);
  }
  EXPECT_EQ(small.size(), 14u);  // not 2560 × 1440 nor 3840 × 2160
  // Without 1920 × 1080 the default is the largest at 32 bits.
  const std::vector<ScreenMode> smaller = eglModes(1024, "m");
  const uint32_t fallback = eglDefaultModeId(smaller);
  for (const ScreenMode& mode : smaller) {
    if (mode.id != fallback) continue;
    EXPECT_EQ(mode.width, 1024u);
    EXPECT_EQ(mode.depth, 32);
  }
  EXPECT_EQ(eglDefaultModeId({}), 0u);
}

// --- on llvmpipe ----------------------------------------------------------------------------

TEST(EglSoftwareDisplay, DescribesTheProcessorNotACard) {
  std::string error;
  auto display = testing::openSoftwareEgl(&error);
  ASSERT_NE(display, nullptr) << error;
  EXPECT_EQ(display->name(), "egl");
  const BoardInfo board = display->board(display->defaultModeId());
  EXPECT_EQ(board.name.rfind("llvmpipe (", 0), 0u) << board.name;
  EXPECT_NE(board.name.find("the processor, not a graphics card"), std::string::npos);
  EXPECT_EQ(board.productId, 0u);
  EXPECT_EQ(board.vendorId, 0u);
  EXPECT_EQ(board.videoMemory, 0u);
  EXPECT_EQ(board.chipDriver, "");
  EXPECT_FALSE(board.boardDriver.empty());
  ASSERT_TRUE(board.boardDriverVersion.has_value());
  EXPECT_GT(board.boardDriverVersion->version, 0u);  // Mesa's

  const std::vector<ScreenMode> modes = display->modes();
  ASSERT_EQ(modes.size(), 18u);
  EXPECT_EQ(modes.front().monitorName.rfind("EGL surfaceless platform, OpenGL ES 3.", 0), 0u)
      << modes.front().monitorName;
  EXPECT_NE(modes.front().monitorName.find("in main memory"), std::string::npos);
  for (const ScreenMode& mode : modes) {
    if (mode.id != display->defaultModeId()) continue;
    EXPECT_EQ(mode.width, 1920u);
    EXPECT_EQ(mode.height, 1080u);
    EXPECT_EQ(mode.depth, 32);
  }
}

// The copy tests write and read the screen through its lock: the lock shows what was drawn,
// what is written through it is on the screen after the unlock, and every lock hands out the
// same memory.
TEST(EglSoftwareDisplay, TheLockShowsTheScreenAndWritesReachIt) {
  std::string error;
  auto display = testing::openSoftwareEgl(&error);
  ASSERT_NE(display, nullptr) << error;
  for (const uint16_t bits : {uint16_t{32}, uint16_t{16}}) {
    SCOPED_TRACE(bits);
    Screen* screen = display->openScreen(0, 64, 48, bits, "lock");
    ASSERT_NE(screen, nullptr);
    RastPort rp = initRastPort(screen->bitMap);
    display->fillRect(&rp, 0, 0, 63, 47, 0xFF102030);
    display->fillRect(&rp, 10, 5, 19, 14, 0xFFFFFFFF);
    const uint32_t bpp = display->bitMapAttr(screen->bitMap, BitMapAttr::BytesPerPixel);
    const uint32_t stride = display->bitMapAttr(screen->bitMap, BitMapAttr::BytesPerRow);
    uint8_t* first = nullptr;
    {
      ScopedBitMapLock lock(*display, screen->bitMap);
      ASSERT_TRUE(lock.locked());
      first = lock.info().memory;
      EXPECT_EQ(lock.info().bytesPerRow, stride);
      const uint8_t* row = lock.info().memory + 5u * stride;
      EXPECT_EQ(row[10 * bpp], 0xFF);                                  // the white square
      EXPECT_NE(row[9 * bpp], 0xFF);                                   // the background beside it
      std::memset(lock.info().memory + 30u * stride, 0x5A, 64 * bpp);  // row 30
    }
    std::vector<uint8_t> back(64 * bpp, 0);
    const RenderInfo info{
        back.data(), static_cast<uint16_t>(64 * bpp), 0,
        static_cast<PixelFormat>(display->bitMapAttr(screen->bitMap, BitMapAttr::PixelFormat))};
    display->readPixelArray(info, 0, 0, &rp, 0, 30, 64, 1);
    EXPECT_EQ(back, std::vector<uint8_t>(64 * bpp, 0x5A));
    {
      ScopedBitMapLock again(*display, screen->bitMap);
      ASSERT_TRUE(again.locked());
      EXPECT_EQ(again.info().memory, first);
    }
    display->closeScreen(screen);
  }
}

TEST(EglSoftwareDisplay, BitmapsBeyondTheDriversLimitsAreRefused) {
  std::string error;
  auto display = testing::openSoftwareEgl(&error);
  ASSERT_NE(display, nullptr) << error;
  Screen* screen = display->openScreen(0, 64, 48, 32, "alloc");
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(display->allocBitMap(1u << 20, 16, screen->bitMap), nullptr);
  EXPECT_EQ(display->allocAlphaBitMap(16, 1u << 20), nullptr);
  EXPECT_EQ(display->allocBitMap(0, 16, screen->bitMap), nullptr);
  BitMapHandle fine(display->allocBitMap(16, 16, screen->bitMap), BitMapDeleter{display.get()});
  EXPECT_TRUE(fine);
  fine.reset();
  display->closeScreen(screen);
}

TEST(EglDisplayFailure, ANamedDeviceThatIsNotThereIsNamed) {
  setenv("LP_NUM_THREADS", testing::kRasteriserThreads, 0);
  EglDisplayOptions options;
  options.device = "/dev/dri/renderD199";
  std::string error;
  EXPECT_EQ(makeEglDisplay(options, &error), nullptr);
  EXPECT_EQ(error.rfind("No EGL device at /dev/dri/renderD199 (KEELSON_EGL_DEVICE); EGL lists ", 0),
            0u)
      << error;
}

TEST(EglRegistry, ChosenByNameOnlyNeverByDefault) {
  setenv("LP_NUM_THREADS", testing::kRasteriserThreads, 0);
  std::string error;
  auto display = openDisplay("egl", &error);
  ASSERT_NE(display, nullptr) << error;
  EXPECT_EQ(display->name(), "egl");
  EXPECT_NE(displayBackendNames().find("egl"), std::string::npos);
  const std::unique_ptr<Display> byDefault = openDisplay("", &error);
  ASSERT_NE(byDefault, nullptr) << error;
  EXPECT_NE(byDefault->name(), "egl");
}

}  // namespace
}  // namespace keelson::platform
