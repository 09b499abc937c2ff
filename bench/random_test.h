// The random test: a weighted mix of every drawing operation of the other tests, each at a
// random square size and position.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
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
  RTOKeelson(uint32_t minSize, uint32_t maxSize)
      : minSize(minSize), maxSize(maxSize < minSize ? minSize : maxSize) {}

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

// The concrete operations are final and repeat doRandomOp so that its call of doOp is a
// direct one: a timed operation makes one virtual call and one display call.

// Pixel arrays between the buffer (rows of the window's length) and the window.
class RTOWritePixelArray final : public RTOKeelson {
 public:
  RTOWritePixelArray(platform::Screen* screen, platform::Window* window, void* buffer,
                     uint32_t minSize, uint32_t maxSize);
  void doRandomOp() override {
    const uint32_t size = drawSize();
    doOp(size, size);
  }
  void doOp(uint32_t width, uint32_t height) override;

 private:
  platform::Screen* screen;
  platform::Window* window;
  [[maybe_unused]] void* buffer;  // the pixel memory; renderInfo addresses it
  uint32_t windowWidth;
  uint32_t windowHeight;
  platform::RenderInfo renderInfo;
};

class RTOReadPixelArray final : public RTOKeelson {
 public:
  RTOReadPixelArray(platform::Screen* screen, platform::Window* window, void* buffer,
                    uint32_t minSize, uint32_t maxSize);
  void doRandomOp() override {
    const uint32_t size = drawSize();
    doOp(size, size);
  }
  void doOp(uint32_t width, uint32_t height) override;

 private:
  platform::Screen* screen;
  platform::Window* window;
  [[maybe_unused]] void* buffer;  // the pixel memory; renderInfo addresses it
  uint32_t windowWidth;
  uint32_t windowHeight;
  platform::RenderInfo renderInfo;
};

class RTOFillRect final : public RTOKeelson {
 public:
  RTOFillRect(platform::Screen* screen, platform::Window* window, uint32_t minSize,
              uint32_t maxSize);
  void doRandomOp() override {
    const uint32_t size = drawSize();
    doOp(size, size);
  }
  void doOp(uint32_t width, uint32_t height) override;

 private:
  platform::Screen* screen;
  platform::Window* window;
  uint32_t windowWidth;
  uint32_t windowHeight;
};

class RTOBltRect final : public RTOKeelson {
 public:
  RTOBltRect(platform::Screen* screen, platform::Window* window, platform::BitMap* source,
             uint32_t minSize, uint32_t maxSize);
  void doRandomOp() override {
    const uint32_t size = drawSize();
    doOp(size, size);
  }
  void doOp(uint32_t width, uint32_t height) override;

 private:
  platform::Screen* screen;
  platform::Window* window;
  platform::BitMap* source;
  uint32_t windowWidth;
  uint32_t windowHeight;
};

class RTOOverlappedBltRect final : public RTOKeelson {
 public:
  RTOOverlappedBltRect(platform::Screen* screen, platform::Window* window, uint32_t minSize,
                       uint32_t maxSize);
  void doRandomOp() override {
    const uint32_t size = drawSize();
    doOp(size, size);
  }
  void doOp(uint32_t width, uint32_t height) override;

 private:
  platform::Screen* screen;
  platform::Window* window;
  uint32_t windowWidth;
  uint32_t windowHeight;
};

class RTOComposite final : public RTOKeelson {
 public:
  RTOComposite(platform::Screen* screen, platform::Window* window, platform::BitMap* source,
               uint32_t minSize, uint32_t maxSize);
  void doRandomOp() override {
    const uint32_t size = drawSize();
    doOp(size, size);
  }
  void doOp(uint32_t width, uint32_t height) override;

 private:
  platform::Screen* screen;
  platform::Window* window;
  platform::BitMap* source;
  uint32_t windowWidth;
  uint32_t windowHeight;
};

class RTOCompositeSrcMask final : public RTOKeelson {
 public:
  RTOCompositeSrcMask(platform::Screen* screen, platform::Window* window, platform::BitMap* source,
                      platform::BitMap* mask, uint32_t minSize, uint32_t maxSize);
  void doRandomOp() override {
    const uint32_t size = drawSize();
    doOp(size, size);
  }
  void doOp(uint32_t width, uint32_t height) override;

 private:
  platform::Screen* screen;
  platform::Window* window;
  platform::BitMap* source;
  platform::BitMap* mask;
  uint32_t windowWidth;
  uint32_t windowHeight;
};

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
