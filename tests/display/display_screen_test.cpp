// The memory display's modes, screens, windows, titles, bitmaps and backend choice.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "display/display.h"
#include "display/memory/memory_display.h"
#include "display/registry.h"
#include "tests/support/title_log.h"

namespace keelson::platform {
namespace {

using testing::TitleLog;

// Nine sizes at three depths make 27 modes. Each mode is checked to lie inside that grid, and the
// counts afterwards show that the grid is covered without repeats.
TEST(MemoryDisplayModes, ListsEverySizeAtEveryDepthWithUniqueIds) {
  auto display = makeMemoryDisplay();
  const std::vector<ScreenMode> modes = display->modes();
  const std::set<std::tuple<uint32_t, uint32_t>> sizes = {{640, 480},   {800, 600},   {1024, 768},
                                                          {1280, 720},  {1280, 1024}, {1600, 1200},
                                                          {1920, 1080}, {2560, 1440}, {3840, 2160}};
  std::set<std::tuple<uint32_t, uint32_t, uint16_t>> seen;
  std::set<uint32_t> ids;
  for (const ScreenMode& mode : modes) {
    EXPECT_TRUE(sizes.count({mode.width, mode.height})) << mode.width << "x" << mode.height;
    EXPECT_TRUE(mode.depth == 16 || mode.depth == 24 || mode.depth == 32) << mode.depth;
    EXPECT_EQ(mode.monitorName, "Memory display");
    EXPECT_EQ(mode.refreshRate, 0u);
    seen.insert({mode.width, mode.height, mode.depth});
    ids.insert(mode.id);
  }
  // The three counts work together. 27 entries alone could hide a repeated mode, but 27 distinct
  // triples drawn from 9 x 3 allowed ones mean that each combination occurs, and 27 distinct ids
  // mean that no two modes share one.
  EXPECT_EQ(modes.size(), 27u);
  EXPECT_EQ(seen.size(), 27u);
  EXPECT_EQ(ids.size(), 27u);
  // Ids are stable: a second display names the same modes the same way.
  auto again = makeMemoryDisplay();
  const std::vector<ScreenMode> modesAgain = again->modes();
  // This must be an assertion that stops the test, because the loop below indexes the second list
  // by the length of the first.
  ASSERT_EQ(modesAgain.size(), modes.size());
  for (std::size_t i = 0; i < modes.size(); ++i) EXPECT_EQ(modesAgain[i].id, modes[i].id);
}

TEST(MemoryDisplayModes, DefaultIsFullHdAt32Bits) {
  auto display = makeMemoryDisplay();
  const std::vector<ScreenMode> modes = display->modes();
  const uint32_t id = display->defaultModeId();
  // Counting the matches keeps the test from passing when the default id is not in the list at
  // all, since the size checks in the loop would then never run.
  int found = 0;
  for (const ScreenMode& mode : modes) {
    if (mode.id != id) continue;
    ++found;
    EXPECT_EQ(mode.width, 1920u);
    EXPECT_EQ(mode.height, 1080u);
    EXPECT_EQ(mode.depth, 32);
  }
  EXPECT_EQ(found, 1);
  // A mode id alone opens that mode.
  Screen* screen = display->openScreen(id, 0, 0, 0, "t");
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->width, 1920u);
  EXPECT_EQ(screen->height, 1080u);
  EXPECT_EQ(screen->depth, 32);
  EXPECT_EQ(screen->modeId, id);
  display->closeScreen(screen);
}

TEST(MemoryDisplayBoard, DescribesPixmanAsTheRenderer) {
  auto display = makeMemoryDisplay();
  const BoardInfo board = display->board(display->defaultModeId());
  // "pixman X.Y.Z software renderer"
  const std::string prefix = "pixman ", suffix = " software renderer";
  // The prefix has 7 characters and the suffix 18, so the name needs at least 26. That leaves a
  // version of one character or more and keeps the unsigned subtraction below from wrapping.
  ASSERT_GT(board.name.size(), prefix.size() + suffix.size()) << board.name;
  EXPECT_EQ(board.name.substr(0, prefix.size()), prefix);
  EXPECT_EQ(board.name.substr(board.name.size() - suffix.size()), suffix);
  const std::string version =
      board.name.substr(prefix.size(), board.name.size() - prefix.size() - suffix.size());
  // Two dots and nothing but digits and dots accept the form 1.2.3 without tying the test to the
  // installed pixman release.
  EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 2) << version;
  EXPECT_EQ(version.find_first_not_of("0123456789."), std::string::npos) << version;
  EXPECT_EQ(board.productId, 0u);
  EXPECT_EQ(board.vendorId, 0u);
  EXPECT_EQ(board.videoMemory, 0u);
  EXPECT_EQ(board.boardDriver, "libpixman-1");
  EXPECT_EQ(board.chipDriver, "");
}

// DISPLAY is cleared for the whole process and not put back, so tests that run later in the same
// process see it unset too.
TEST(MakeDisplay, ChoosesTheMemoryDisplayByDefaultAndByName) {
  // Without an X server to draw on, the default is the memory display.
  unsetenv("DISPLAY");
  for (const char* name : {"", "memory"}) {
    // The marker text shows that a successful open leaves the caller's error string alone, rather
    // than emptying it.
    std::string error = "untouched";
    auto display = openDisplay(name, &error);
    ASSERT_NE(display, nullptr) << name;
    EXPECT_EQ(display->name(), "memory");
    EXPECT_EQ(error, "untouched");
  }
}

TEST(MakeDisplay, NamesAnUnknownBackend) {
  std::string error;
  EXPECT_EQ(openDisplay("vga", &error), nullptr);
  // The list of backends is taken from the registry itself, so the expected message stays right
  // when the set of backends changes.
  EXPECT_EQ(error, "Unknown display backend \"vga\" (KEELSON_DISPLAY); available: " +
                       displayBackendNames());
  EXPECT_EQ(openDisplay("Memory", nullptr), nullptr);  // no error text wanted, no crash
}

TEST(MemoryDisplayScreen, WindowBelowTheTitleBarDrawsInWindowCoordinates) {
  auto display = makeMemoryDisplay();
  Screen* screen = display->openScreen(display->defaultModeId(), 800, 600, 32, "title");
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->display, display.get());
  EXPECT_EQ(screen->barHeight, 20);
  EXPECT_EQ(screen->width, 800u);
  EXPECT_EQ(screen->height, 600u);
  Window* window = display->openWindow(screen, 0, screen->barHeight, screen->width,
                                       screen->height - screen->barHeight, "window\r\n");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->screen, screen);
  EXPECT_EQ(window->left, 0);
  EXPECT_EQ(window->top, 20);
  EXPECT_EQ(window->width, 800u);
  EXPECT_EQ(window->height, 580u);
  EXPECT_EQ(window->rastPort.bitMap, screen->bitMap);
  // The window has no pixels of its own: its rast port draws into the screen's bitmap, shifted by
  // this origin. Row 0 of the window lands on row 0 + 20 = 20 of the screen, and row 579 on row
  // 599.
  EXPECT_EQ(window->rastPort.originX, 0);
  EXPECT_EQ(window->rastPort.originY, 20);
  EXPECT_EQ(window->rastPort.width, 800);
  EXPECT_EQ(window->rastPort.height, 580);

  // Window (0, 0) is screen (0, 20); the window's last row is the screen's last row.
  display->fillRect(&window->rastPort, 0, 0, 0, 0, 0xFF112233);
  // Both corners of a rectangle are inclusive, so equal corners fill exactly one pixel.
  display->fillRect(&window->rastPort, 799, 579, 799, 579, 0xFF445566);
  BitMapLock lock;
  ASSERT_TRUE(display->lockBitMap(screen->bitMap, &lock));
  // Reads one pixel of a 32-bit screen, hence the fixed 4 bytes. Rows are stepped by bytesPerRow
  // because they may be padded beyond the width, and the copy through memcpy avoids alignment and
  // aliasing trouble. It may be called only while the lock is held.
  auto at = [&](int x, int y) {
    uint32_t v;
    std::memcpy(&v, lock.memory + y * lock.bytesPerRow + x * 4, 4);
    return v;
  };
  // The row just above the window is still zero, so the fill was shifted by the full bar height
  // and did not reach into the bar.
  EXPECT_EQ(at(0, 19), 0u);
  EXPECT_EQ(at(0, 20), 0xFF112233u);
  EXPECT_EQ(at(799, 599), 0xFF445566u);
  display->unlockBitMap(screen->bitMap);
  display->closeWindow(window);
  display->closeScreen(screen);
}

TEST(MemoryDisplayScreen, WindowIsCutToTheScreen) {
  auto display = makeMemoryDisplay();
  Screen* screen = display->openScreen(0, 64, 48, 16, nullptr);
  ASSERT_NE(screen, nullptr);
  // The request spans columns -10 to 89 and rows 20 to 119. On a 64 x 48 screen columns 0 to 63
  // and rows 20 to 47 remain, which gives 64 x 28 with the left edge moved to 0.
  Window* window = display->openWindow(screen, -10, 20, 100, 100, nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->left, 0);
  EXPECT_EQ(window->top, 20);
  EXPECT_EQ(window->width, 64u);
  EXPECT_EQ(window->height, 28u);
  // Column 64 is one past the last column, so cutting leaves nothing and no window is opened. A
  // height of zero and a missing screen are refused in the same way.
  EXPECT_EQ(display->openWindow(screen, 64, 0, 10, 10, nullptr), nullptr);
  EXPECT_EQ(display->openWindow(screen, 0, 20, 64, 0, nullptr), nullptr);
  EXPECT_EQ(display->openWindow(nullptr, 0, 0, 10, 10, nullptr), nullptr);
  display->closeWindow(window);
  display->closeScreen(screen);
}

TEST(MemoryDisplayScreen, RefusesWhatItCannotOpen) {
  auto display = makeMemoryDisplay();
  // The mode and the size are valid here, so only the depth can be the reason for the refusal.
  EXPECT_EQ(display->openScreen(display->defaultModeId(), 640, 480, 8, "t"), nullptr);
  EXPECT_EQ(display->openScreen(display->defaultModeId(), 640, 480, 15, "t"), nullptr);
  EXPECT_EQ(display->openScreen(12345, 0, 0, 32, "t"), nullptr);  // no size anywhere
  EXPECT_EQ(display->openScreen(12345, 200000, 200000, 32, "t"), nullptr);
  // A row takes 16000 x 4 = 64000 bytes, which still fits a 16-bit row length, so it is the total
  // of 2,560,000,000 bytes that is refused.
  EXPECT_EQ(display->openScreen(12345, 16000, 40000, 32, "t"), nullptr);  // over 2 GiB
}

TEST(MemoryDisplayScreen, ClosingTheDisplayReleasesWhatIsStillOpen) {
  // LeakSanitizer reports anything left behind.
  auto display = makeMemoryDisplay();
  Screen* screen = display->openScreen(0, 32, 32, 32, "t");
  ASSERT_NE(screen, nullptr);
  ASSERT_NE(display->openWindow(screen, 0, 20, 32, 12, nullptr), nullptr);
  ASSERT_NE(display->allocBitMap(8, 8, screen->bitMap), nullptr);
  ASSERT_NE(display->allocAlphaBitMap(8, 8), nullptr);
  Screen* second = display->openScreen(0, 16, 32, 16, "t");
  ASSERT_NE(second, nullptr);
  display->closeScreen(second);  // its window list is empty; closing it alone is fine
  // The first screen, its window and both bitmaps are left open on purpose, and destroying the
  // display has to release them. Pointers obtained from the display must not be used after this.
  display.reset();
}

TEST(MemoryDisplayTitle, KeepsItsOwnCopyCutAt1023Bytes) {
  auto display = makeMemoryDisplay();
  char text[64] = "Running FillRect test";
  Screen* screen = display->openScreen(0, 32, 32, 32, text);
  ASSERT_NE(screen, nullptr);
  // Overwriting the caller's buffer would change the title if the display had kept the pointer
  // instead of the text.
  std::strcpy(text, "changed by the caller");
  EXPECT_STREQ(display->screenTitle(screen), "Running FillRect test");

  std::string longTitle(2000, 'x');
  // The running alphabet makes neighbouring bytes differ, so a copy that is shifted or cut one
  // byte off does not compare equal.
  for (std::size_t i = 0; i < longTitle.size(); ++i) longTitle[i] = static_cast<char>('a' + i % 26);
  display->setScreenTitle(screen, longTitle.c_str());
  EXPECT_EQ(std::string(display->screenTitle(screen)), longTitle.substr(0, 1023));
  // Exactly 1023 bytes is the longest title that survives whole. This is the boundary next to the
  // cut above.
  longTitle.assign(1023, 'y');
  display->setScreenTitle(screen, longTitle.c_str());
  EXPECT_EQ(std::string(display->screenTitle(screen)), longTitle);

  display->setScreenTitle(screen, nullptr);
  EXPECT_STREQ(display->screenTitle(screen), "");
  display->closeScreen(screen);
}

TEST(MemoryDisplayTitle, ReportsTheTitleOnShowAndItsEnd) {
  TitleLog log;
  auto display = makeMemoryDisplay();
  // The observer is set before the screen opens, because opening already reports the first title.
  display->setTitleObserver(&log);

  Screen* screen = display->openScreen(0, 32, 32, 32, "Opening");
  ASSERT_NE(screen, nullptr);
  // Taking the entries also empties the log, so each comparison covers only what happened since
  // the one before.
  EXPECT_EQ(log.take(), std::vector<std::string>{"shown Opening"});
  display->setScreenTitle(screen, "Test 1\r\n");  // the display's copy, as it is
  EXPECT_EQ(log.take(), std::vector<std::string>{"shown Test 1\r\n"});
  display->showTitle(screen, true);  // already shown: nothing new
  EXPECT_TRUE(log.take().empty());
  display->showTitle(screen, false);
  EXPECT_EQ(log.take(), std::vector<std::string>{"hidden"});
  display->setScreenTitle(screen, "Test 2");  // hidden: stored, not shown
  EXPECT_TRUE(log.take().empty());
  EXPECT_STREQ(display->screenTitle(screen), "Test 2");
  display->showTitle(screen, true);
  EXPECT_EQ(log.take(), std::vector<std::string>{"shown Test 2"});
  std::string longTitle(1500, 'x');
  display->setScreenTitle(screen, longTitle.c_str());
  // The observer receives the stored title, already cut to 1023 bytes, not the 1500 that were
  // passed in.
  EXPECT_EQ(log.take(), std::vector<std::string>{"shown " + longTitle.substr(0, 1023)});
  display->closeScreen(screen);
  EXPECT_EQ(log.take(), std::vector<std::string>{"hidden"});

  // A screen closed with its title hidden reports nothing more; nor does a display without
  // an observer.
  screen = display->openScreen(0, 32, 32, 32, "Again");
  display->showTitle(screen, false);
  // Drops the entries from opening and hiding, so that the check below sees only what closing the
  // screen reports.
  log.take();
  display->closeScreen(screen);
  EXPECT_TRUE(log.take().empty());
  display->setTitleObserver(nullptr);
  screen = display->openScreen(0, 32, 32, 32, "Unwatched");
  display->closeScreen(screen);
  EXPECT_TRUE(log.take().empty());
}

TEST(MemoryDisplayTitle, AScreenStillOpenReportsItsEndWhenTheDisplayCloses) {
  // The log is declared before the display so that it outlives it: the display still calls its
  // observer while it is being destroyed.
  TitleLog log;
  auto display = makeMemoryDisplay();
  display->setTitleObserver(&log);
  ASSERT_NE(display->openScreen(0, 32, 32, 32, "Left open"), nullptr);
  display.reset();
  EXPECT_EQ(log.take(), (std::vector<std::string>{"shown Left open", "hidden"}));
}

// One row of the format table: the screen depth to open and the pixel layout that a bitmap
// allocated to match that screen must report.
struct BitMapCase {
  uint16_t screenDepth;  // 0: an alpha-only bitmap
  uint32_t bytesPerPixel;
  PixelFormat format;
};

class MemoryDisplayBitMaps : public ::testing::TestWithParam<BitMapCase> {};

TEST_P(MemoryDisplayBitMaps, AttributesAndLockDescribeTheBuffer) {
  const BitMapCase c = GetParam();
  auto display = makeMemoryDisplay();
  // The alpha-only case has no screen depth of its own, so it opens a 32-bit screen, which the
  // loop below checks as well.
  Screen* screen = display->openScreen(0, 70, 50, c.screenDepth == 0 ? 32 : c.screenDepth, "t");
  ASSERT_NE(screen, nullptr);
  BitMap* bitMap = c.screenDepth == 0 ? display->allocAlphaBitMap(37, 11)
                                      : display->allocBitMap(37, 11, screen->bitMap);
  ASSERT_NE(bitMap, nullptr);
  EXPECT_EQ(display->bitMapAttr(bitMap, BitMapAttr::BytesPerPixel), c.bytesPerPixel);
  EXPECT_EQ(display->bitMapAttr(bitMap, BitMapAttr::PixelFormat), static_cast<uint32_t>(c.format));
  EXPECT_EQ(display->bitMapAttr(bitMap, BitMapAttr::Width), 37u);
  EXPECT_EQ(display->bitMapAttr(bitMap, BitMapAttr::Height), 11u);
  for (BitMap* bm : {bitMap, screen->bitMap}) {
    BitMapLock lock;
    ASSERT_TRUE(display->lockBitMap(bm, &lock));
    const uint32_t width = display->bitMapAttr(bm, BitMapAttr::Width);
    const uint32_t bpp = display->bitMapAttr(bm, BitMapAttr::BytesPerPixel);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(lock.memory) % 64, 0u);
    // Together these three checks fix the row length to the pixel bytes rounded up to the next
    // multiple of 64. For 37 pixels at 3 bytes, 111 becomes 128; at 4 bytes, 148 becomes 192.
    EXPECT_EQ(lock.bytesPerRow % 64, 0);
    EXPECT_GE(lock.bytesPerRow, width * bpp);
    EXPECT_LT(lock.bytesPerRow, width * bpp + 64);
    EXPECT_EQ(static_cast<uint32_t>(lock.format), display->bitMapAttr(bm, BitMapAttr::PixelFormat));
    // The whole buffer is writable (ASan checks the extent).
    const uint32_t height = display->bitMapAttr(bm, BitMapAttr::Height);
    std::memset(lock.memory, 0x5A, static_cast<std::size_t>(lock.bytesPerRow) * height);
    display->unlockBitMap(bm);
  }
  display->freeBitMap(bitMap);
  display->closeScreen(screen);
}

INSTANTIATE_TEST_SUITE_P(Formats, MemoryDisplayBitMaps,
                         ::testing::Values(BitMapCase{16, 2, PixelFormat::R5G6B5},
                                           BitMapCase{24, 3, PixelFormat::R8G8B8},
                                           BitMapCase{32, 4, PixelFormat::A8R8G8B8},
                                           BitMapCase{0, 1, PixelFormat::Alpha8}));

TEST(MemoryDisplayBitMaps, RefusesEmptyAndImpossibleSizes) {
  auto display = makeMemoryDisplay();
  Screen* screen = display->openScreen(0, 32, 32, 32, "t");
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(display->allocBitMap(0, 10, screen->bitMap), nullptr);
  EXPECT_EQ(display->allocBitMap(10, 0, screen->bitMap), nullptr);
  EXPECT_EQ(display->allocBitMap(0xFFFFFFFFu, 0xFFFFFFFFu, screen->bitMap), nullptr);
  // 70000 x 70000 is 4,900,000,000, which would wrap to 605,032,704 in 32 bits and look like an
  // acceptable size.
  EXPECT_EQ(display->allocAlphaBitMap(70000, 70000), nullptr);
  // Rows must fit the 16-bit row length of a lock: 16 368 pixels at 4 bytes, not 16 384.
  BitMap* widest = display->allocBitMap(16368, 1, screen->bitMap);
  EXPECT_NE(widest, nullptr);
  display->freeBitMap(widest);
  // 16384 x 4 is 65536, one more than 16 bits can hold, while 16368 x 4 is 65472 and already a
  // multiple of 64. Screens obey the same limit, as the next line shows.
  EXPECT_EQ(display->allocBitMap(16384, 1, screen->bitMap), nullptr);
  EXPECT_EQ(display->openScreen(0, 16384, 100, 32, "t"), nullptr);
  // The limit is in bytes, not pixels. At one byte per pixel this row needs 20000 bytes, padded to
  // 20032, and fits easily.
  BitMap* wideAlpha = display->allocAlphaBitMap(20000, 1);
  EXPECT_NE(wideAlpha, nullptr);
  display->freeBitMap(wideAlpha);
  BitMapLock lock;
  EXPECT_FALSE(display->lockBitMap(nullptr, &lock));
  EXPECT_EQ(display->bitMapAttr(nullptr, BitMapAttr::Width), 0u);
  // A screen's bitmap goes with its screen only: after trying to free it, it is still
  // there to draw on.
  display->freeBitMap(nullptr);
  display->freeBitMap(screen->bitMap);
  display->fillRect(nullptr, 0, 0, 1, 1, 0);
  RastPort rp = initRastPort(screen->bitMap);
  display->fillRect(&rp, 0, 0, 0, 0, 0xFF0A0B0C);
  ASSERT_TRUE(display->lockBitMap(screen->bitMap, &lock));
  uint32_t first = 0;
  std::memcpy(&first, lock.memory, 4);
  display->unlockBitMap(screen->bitMap);
  EXPECT_EQ(first, 0xFF0A0B0Cu);
  EXPECT_EQ(display->bitMapAttr(screen->bitMap, BitMapAttr::Width), 32u);
  display->closeScreen(screen);
}

}  // namespace
}  // namespace keelson::platform
