// A display that hands every call on to a real one (the memory display unless another is
// given), so that a test overrides only the operations it watches or makes fail. Screens it
// opens point back at it, so the tests reach it through the screen as a run does. Also the
// lookup of a screen mode by its size and depth.
// Header-only: the suites that include it link the display library.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "display/display.h"
#include "display/memory/memory_display.h"

namespace keelson::testing {

class ForwardingDisplay : public platform::Display {
 public:
  ForwardingDisplay() : inner_(platform::makeMemoryDisplay()) {}
  explicit ForwardingDisplay(std::unique_ptr<platform::Display> inner) : inner_(std::move(inner)) {}

  platform::Display& inner() { return *inner_; }

  std::string_view name() const override { return inner_->name(); }
  std::vector<platform::ScreenMode> modes() const override { return inner_->modes(); }
  uint32_t defaultModeId() const override { return inner_->defaultModeId(); }
  platform::BoardInfo board(uint32_t modeId) const override { return inner_->board(modeId); }
  platform::Screen* openScreen(uint32_t modeId, uint32_t width, uint32_t height, uint16_t depth,
                               const char* title) override {
    platform::Screen* screen = inner_->openScreen(modeId, width, height, depth, title);
    if (screen != nullptr) screen->display = this;
    return screen;
  }
  void closeScreen(platform::Screen* screen) override {
    if (screen != nullptr) screen->display = inner_.get();
    inner_->closeScreen(screen);
  }
  platform::Window* openWindow(platform::Screen* screen, int32_t left, int32_t top, uint32_t width,
                               uint32_t height, const char* title) override {
    return inner_->openWindow(screen, left, top, width, height, title);
  }
  void closeWindow(platform::Window* window) override { inner_->closeWindow(window); }
  void setScreenTitle(platform::Screen* screen, const char* title) override {
    inner_->setScreenTitle(screen, title);
  }
  const char* screenTitle(const platform::Screen* screen) const override {
    return inner_->screenTitle(screen);
  }
  void showTitle(platform::Screen* screen, bool show) override { inner_->showTitle(screen, show); }
  void setTitleObserver(platform::TitleObserver* observer) override {
    inner_->setTitleObserver(observer);
  }
  platform::BitMap* allocBitMap(uint32_t width, uint32_t height,
                                const platform::BitMap* friendBitMap) override {
    return inner_->allocBitMap(width, height, friendBitMap);
  }
  platform::BitMap* allocAlphaBitMap(uint32_t width, uint32_t height) override {
    return inner_->allocAlphaBitMap(width, height);
  }
  void freeBitMap(platform::BitMap* bitMap) override { inner_->freeBitMap(bitMap); }
  uint32_t bitMapAttr(const platform::BitMap* bitMap, platform::BitMapAttr attr) const override {
    return inner_->bitMapAttr(bitMap, attr);
  }
  void fillRect(platform::RastPort* rp, int32_t minX, int32_t minY, int32_t maxX, int32_t maxY,
                uint32_t argb) override {
    inner_->fillRect(rp, minX, minY, maxX, maxY, argb);
  }
  void bltBitMap(const platform::BitMap* src, int32_t srcX, int32_t srcY, platform::BitMap* dst,
                 int32_t dstX, int32_t dstY, int32_t width, int32_t height) override {
    inner_->bltBitMap(src, srcX, srcY, dst, dstX, dstY, width, height);
  }
  int composite(const platform::BitMap* src, platform::BitMap* dst,
                const platform::CompositeParams& params) override {
    return inner_->composite(src, dst, params);
  }
  void writePixelArray(const platform::RenderInfo& info, int32_t memX, int32_t memY,
                       platform::RastPort* rp, int32_t x, int32_t y, int32_t width,
                       int32_t height) override {
    inner_->writePixelArray(info, memX, memY, rp, x, y, width, height);
  }
  void readPixelArray(const platform::RenderInfo& info, int32_t memX, int32_t memY,
                      platform::RastPort* rp, int32_t x, int32_t y, int32_t width,
                      int32_t height) override {
    inner_->readPixelArray(info, memX, memY, rp, x, y, width, height);
  }
  bool lockBitMap(platform::BitMap* bitMap, platform::BitMapLock* lock) override {
    return inner_->lockBitMap(bitMap, lock);
  }
  void unlockBitMap(platform::BitMap* bitMap) override { inner_->unlockBitMap(bitMap); }
  uint8_t* allocTransferBuffer(uint32_t bytes) override {
    return inner_->allocTransferBuffer(bytes);
  }
  void freeTransferBuffer(uint8_t* buffer) override { inner_->freeTransferBuffer(buffer); }
  void waitForDisplay() override { inner_->waitForDisplay(); }

 private:
  std::unique_ptr<platform::Display> inner_;
};

// The id of the display's first screen mode with this size and depth; its default mode when
// it has none.
inline uint32_t findModeId(platform::Display& display, uint32_t width, uint32_t height,
                           uint16_t depth) {
  for (const platform::ScreenMode& mode : display.modes()) {
    if (mode.width == width && mode.height == height && mode.depth == depth) return mode.id;
  }
  return display.defaultModeId();
}

}  // namespace keelson::testing
