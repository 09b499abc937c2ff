// The random test: a weighted mix of every drawing operation of the other tests, each at a
// random square size and position.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "bench/test_context.h"
#include "display/display.h"

namespace keelson {

inline constexpr uint32_t kRandomTestOperations = 80000;

// One kind of operation the conductor can pick.
class RandomTestOperation {
 public:
  virtual ~RandomTestOperation() = default;
  // Prepares for a run.
  virtual void init() = 0;
  // Performs one operation of a random size.
  virtual void doRandomOp() = 0;
  // Forgets the statistics gathered so far.
  virtual void resetStats() = 0;
};

// An operation that does nothing.
class RTODummy : public RandomTestOperation {
 public:
  void init() override {}
  void doRandomOp() override {}
  void resetStats() override {}
};

// Base of the drawing operations: draws a size in [minSize, maxSize] and counts the pixels
// processed. A maxSize below minSize is raised to minSize, so the size range never wraps.
class RTOKeelson : public RandomTestOperation {
 public:
  RTOKeelson(uint32_t smallest, uint32_t largest)
      : minSize(smallest), maxSize(largest < smallest ? smallest : largest) {}

  void init() override { resetStats(); }
  void doRandomOp() override {
    const uint32_t size = drawSize();
    doOp(size, size);
  }
  void resetStats() override { pixelCount = 0; }
  // One operation of width × height at a random position.
  virtual void doOp(uint32_t width, uint32_t height) = 0;

  uint64_t getPixelCount() const { return pixelCount; }

 protected:
  uint32_t drawSize() const {
    const uint32_t value = static_cast<uint32_t>(std::rand());
    const uint32_t span = maxSize - minSize + 1;  // 0 only for the full 32-bit range
    return minSize + (span != 0 ? value % span : value);
  }

  uint64_t pixelCount = 0;
  uint32_t minSize;
  uint32_t maxSize;
};

// Every drawing operation of the mix is this template around one display call: `Draw` makes
// the call for a width × height at a random position and says whether it drew anything (a
// composite the display refuses draws nothing). The class is final, so doRandomOp reaches
// doOp, and doOp the display call, directly: a timed operation makes one virtual call to
// the operation and one to the display.
template <typename Draw>
class RTODrawing final : public RTOKeelson {
 public:
  // The sizes, then what `Draw` is made from.
  template <typename... DrawArgs>
  RTODrawing(uint32_t smallest, uint32_t largest, DrawArgs&&... drawArgs)
      : RTOKeelson(smallest, largest), draw_(std::forward<DrawArgs>(drawArgs)...) {}

  void doRandomOp() override {
    const uint32_t size = drawSize();
    doOp(size, size);
  }
  void doOp(uint32_t width, uint32_t height) override {
    if (draw_(width, height)) pixelCount += width * height;
  }

 private:
  Draw draw_;
};

// What every drawing operation draws on: the window (its size read once) on its screen.
struct RandomDrawTarget {
  RandomDrawTarget(platform::Screen* targetScreen, platform::Window* targetWindow);

  platform::Screen* screen;
  platform::Window* window;
  uint32_t windowWidth;
  uint32_t windowHeight;
};

// Pixel arrays between the buffer (rows of the window's length) and the window.
struct WritePixelArrayDraw : RandomDrawTarget {
  WritePixelArrayDraw(platform::Screen* targetScreen, platform::Window* targetWindow, void* buffer);
  bool operator()(uint32_t width, uint32_t height);
  platform::RenderInfo renderInfo;  // addresses the buffer
};
struct ReadPixelArrayDraw : RandomDrawTarget {
  ReadPixelArrayDraw(platform::Screen* targetScreen, platform::Window* targetWindow, void* buffer);
  bool operator()(uint32_t width, uint32_t height);
  platform::RenderInfo renderInfo;
};

// A rectangle of a random colour.
struct FillRectDraw : RandomDrawTarget {
  using RandomDrawTarget::RandomDrawTarget;
  bool operator()(uint32_t width, uint32_t height);
};

// The top-left width × height of `source` onto the window.
struct BltRectDraw : RandomDrawTarget {
  BltRectDraw(platform::Screen* targetScreen, platform::Window* targetWindow,
              platform::BitMap* sourceBitMap)
      : RandomDrawTarget(targetScreen, targetWindow), source(sourceBitMap) {}
  bool operator()(uint32_t width, uint32_t height);
  platform::BitMap* source;
};

// A rectangle of the window moved onto itself, overlapping where it was.
struct OverlappedBltRectDraw : RandomDrawTarget {
  using RandomDrawTarget::RandomDrawTarget;
  bool operator()(uint32_t width, uint32_t height);
};

// The top-left width × height of `source` composited onto the window, multiplied by `mask`
// where there is one.
struct CompositeDraw : RandomDrawTarget {
  CompositeDraw(platform::Screen* targetScreen, platform::Window* targetWindow,
                platform::BitMap* sourceBitMap)
      : RandomDrawTarget(targetScreen, targetWindow), source(sourceBitMap) {}
  bool operator()(uint32_t width, uint32_t height);
  platform::BitMap* source;
};
struct CompositeSrcMaskDraw : RandomDrawTarget {
  CompositeSrcMaskDraw(platform::Screen* targetScreen, platform::Window* targetWindow,
                       platform::BitMap* sourceBitMap, platform::BitMap* maskBitMap)
      : RandomDrawTarget(targetScreen, targetWindow), source(sourceBitMap), mask(maskBitMap) {}
  bool operator()(uint32_t width, uint32_t height);
  platform::BitMap* source;
  platform::BitMap* mask;
};

// The seven operations of the mix.
using RTOWritePixelArray = RTODrawing<WritePixelArrayDraw>;
using RTOReadPixelArray = RTODrawing<ReadPixelArrayDraw>;
using RTOFillRect = RTODrawing<FillRectDraw>;
using RTOBltRect = RTODrawing<BltRectDraw>;
using RTOOverlappedBltRect = RTODrawing<OverlappedBltRectDraw>;
using RTOComposite = RTODrawing<CompositeDraw>;
using RTOCompositeSrcMask = RTODrawing<CompositeSrcMaskDraw>;

// The weighted list of operations: an operation entered n times is picked n times as often.
class RandomTestConductor {
 public:
  RandomTestConductor() = default;
  virtual ~RandomTestConductor() = default;

  // Appends `count` entries of `operation`; nothing for an empty reference or a count of 0.
  void addOperation(std::shared_ptr<RandomTestOperation> operation, uint32_t count);
  // init() of every entry, in list order.
  void initOperations();
  // `count` uniform picks, each one doRandomOp().
  void runRandomOperations(uint32_t count);
  int32_t getNumOperations() const { return static_cast<int32_t>(operations_.size()); }
  // Throws a text error unless 0 <= index < getNumOperations().
  std::shared_ptr<RandomTestOperation> getOperation(int32_t index) const;

 private:
  std::vector<std::shared_ptr<RandomTestOperation>> operations_;
  std::vector<RandomTestOperation*> table_;  // the same entries, for the timed picks
};

// The sizes the random test uses for a window: [minSize, maxSize], both kept inside the
// window, or false when not even one size fits.
struct RandomSizeRange {
  uint32_t minSize = 0;
  uint32_t maxSize = 0;
};
bool randomSizeRange(uint32_t minSize, uint32_t maxSize, uint32_t windowWidth,
                     uint32_t windowHeight, RandomSizeRange* range);

void runRandomTest(TestContext& context, void* buffer, uint32_t minSize, uint32_t maxSize,
                   int32_t testNumber);

}  // namespace keelson
