#include "bench/copy_routines.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "system/cpu_features.h"

namespace keelson {
namespace {

using platform::VectorUnit;

// Which bytes a routine copies. Every routine copies a prefix of the range; this is its
// length, worked out from the routine's description alone.
enum class Copies { Words4, Words8, SourceAligned8F, Everything };

size_t expectedCopied(Copies copies, uintptr_t source, size_t count) {
  switch (copies) {
    case Copies::Words4:
      return count / 4 * 4;
    case Copies::Words8:
      return count / 8 * 8;
    case Copies::Everything:
      return count;
    case Copies::SourceAligned8F: {
      size_t done = 0;
      size_t left = count;
      auto take = [&](size_t n) {
        done += n;
        left -= n;
        source += n;
      };
      if ((source & 1) && left >= 1) take(1);
      if ((source & 2) && left > 2) take(2);
      if ((source & 4) && left > 4) take(4);
      return done + left / 8 * 8;
    }
  }
  return 0;
}

// A routine under test; the tuned ones once with each body this processor can run.
struct RoutineCase {
  std::string name;
  CopyRoutine routine;
  Copies copies;
};

void PrintTo(const RoutineCase& c, std::ostream* out) {
  *out << c.name;
}

std::vector<RoutineCase> allRoutines() {
  std::vector<RoutineCase> cases = {
      {"copy32", copy32, Copies::Words4},
      {"copy64", copy64, Copies::Words8},
      {"copy64f", copy64f, Copies::SourceAligned8F},
      {"copy64x2", copy64x2, Copies::Words8},
      {"copy64fx2", copy64fx2, Copies::Words8},
      {"copy64fx2PF", copy64fx2PF, Copies::Words8},
      {"copy64fx4PF", copy64fx4PF, Copies::Words8},
      {"useMemcpy", useMemcpy, Copies::Everything},
      {"useExecCopyMem", useExecCopyMem, Copies::Everything},
  };
  const VectorUnit best = platform::queryVectorUnit();
  std::vector<std::pair<std::string, VectorUnit>> strategies = {{"Scalar", VectorUnit::None}};
  if (best != VectorUnit::None) strategies.push_back({"SSE2", VectorUnit::Sse2});
  if (best == VectorUnit::Avx2) strategies.push_back({"AVX2", VectorUnit::Avx2});
  for (const auto& [label, unit] : strategies) {
    cases.push_back({"copyToVRAM" + label, copyToVRAMFor(unit), Copies::Everything});
    cases.push_back({"copyFromVRAM" + label, copyFromVRAMFor(unit), Copies::Everything});
  }
  const CopyStrategy processors = copyStrategyFor(platform::vectorUnit());
  cases.push_back({"copyToVRAM", processors.toVram, Copies::Everything});
  cases.push_back({"copyFromVRAM", processors.fromVram, Copies::Everything});
  return cases;
}

// Source and destination buffers aligned to 64 bytes, with guard zones on both sides. Source
// bytes are all odd and destination bytes all even, so a byte written where none belongs
// always shows.
class GuardedBuffers {
 public:
  static constexpr size_t kGuard = 64;

  explicit GuardedBuffers(size_t span)
      : size_(kGuard + span + kGuard),
        sourceStore_(new uint8_t[size_ + 64]),
        destinationStore_(new uint8_t[size_ + 64]),
        source_(align(sourceStore_.get())),
        destination_(align(destinationStore_.get())),
        pristineSource_(size_),
        pristineDestination_(size_) {
    for (size_t i = 0; i < size_; ++i) {
      const uint32_t h = static_cast<uint32_t>(i + 1) * 2654435761u;
      pristineSource_[i] = static_cast<uint8_t>((h >> 24) | 1);
      pristineDestination_[i] = static_cast<uint8_t>((h >> 16) & 0xFE);
    }
    std::memcpy(source_, pristineSource_.data(), size_);
    std::memcpy(destination_, pristineDestination_.data(), size_);
  }

  // Start of the usable area (64-byte aligned), past the front guard.
  const uint8_t* source() const { return source_ + kGuard; }
  uint8_t* destination() { return destination_ + kGuard; }

  // Empty when exactly `copied` bytes went from source + srcOff to destination + dstOff and
  // nothing else changed in either buffer; else a description of the first difference.
  // Puts the destination back either way.
  std::string checkAndReset(size_t srcOff, size_t dstOff, size_t copied) {
    std::string problem;
    const size_t d = kGuard + dstOff;
    const size_t end = d + copied;
    if (copied > 0 && std::memcmp(destination_ + d, source_ + kGuard + srcOff, copied) != 0) {
      problem = "copied bytes differ from the source";
    } else if (std::memcmp(destination_, pristineDestination_.data(), d) != 0) {
      problem = "bytes before the destination changed";
    } else if (std::memcmp(destination_ + end, pristineDestination_.data() + end, size_ - end) !=
               0) {
      for (size_t i = end; i < size_; ++i) {
        if (destination_[i] != pristineDestination_[i]) {
          problem = "byte at destination offset " + std::to_string(i - d) + " changed";
          break;
        }
      }
    } else if (std::memcmp(source_, pristineSource_.data(), size_) != 0) {
      problem = "the source changed";
    }
    std::memcpy(destination_, pristineDestination_.data(), size_);
    return problem;
  }

 private:
  static uint8_t* align(uint8_t* p) {
    return p + ((64 - reinterpret_cast<uintptr_t>(p) % 64) % 64);
  }

  size_t size_;
  std::unique_ptr<uint8_t[]> sourceStore_;
  std::unique_ptr<uint8_t[]> destinationStore_;
  uint8_t* source_;
  uint8_t* destination_;
  std::vector<uint8_t> pristineSource_;
  std::vector<uint8_t> pristineDestination_;
};

class CopyRoutineTable : public ::testing::TestWithParam<RoutineCase> {
 protected:
  // Runs one copy and checks it; false (with a failure recorded) on the first wrong case.
  bool check(GuardedBuffers& buffers, size_t srcOff, size_t dstOff, size_t count) {
    const RoutineCase& c = GetParam();
    const uint8_t* source = buffers.source() + srcOff;
    c.routine(source, buffers.destination() + dstOff, static_cast<uint32_t>(count));
    const size_t copied = expectedCopied(c.copies, reinterpret_cast<uintptr_t>(source), count);
    const std::string problem = buffers.checkAndReset(srcOff, dstOff, copied);
    if (problem.empty()) return true;
    ADD_FAILURE() << c.name << ": count " << count << ", source offset " << srcOff
                  << ", destination offset " << dstOff << " (expected " << copied
                  << " bytes copied): " << problem;
    return false;
  }
};

TEST_P(CopyRoutineTable, CopiesExactlyItsBytesForSmallCountsAndAllOffsets) {
  GuardedBuffers buffers(32 + 200);
  for (size_t count = 0; count <= 200; ++count) {
    for (size_t srcOff = 0; srcOff < 32; ++srcOff) {
      for (size_t dstOff = 0; dstOff < 32; ++dstOff) {
        if (!check(buffers, srcOff, dstOff, count)) return;
      }
    }
  }
}

TEST_P(CopyRoutineTable, CopiesExactlyItsBytesForLargeCounts) {
  // Past the streaming threshold of the tuned routines too.
  const size_t counts[] = {4096, 4096 + 13, 65536 + 7, (1u << 20) + 29,
                           kCopyStreamingThreshold + 45};
  const size_t offsets[][2] = {{0, 0},  {1, 3},  {13, 0}, {31, 17}, {8, 8},
                               {16, 0}, {0, 16}, {0, 8},  {4, 20}};
  GuardedBuffers buffers(32 + kCopyStreamingThreshold + 45);
  for (size_t count : counts) {
    for (const auto& offset : offsets) {
      if (!check(buffers, offset[0], offset[1], count)) return;
    }
  }
}

TEST_P(CopyRoutineTable, MovesFloatingPointBitPatternsUnchanged) {
  // Signalling and quiet NaNs with payloads, infinities, denormals and negative zero must
  // come through the floating-point moves bit for bit.
  const uint64_t patterns[] = {0x7FF0000000000001ull, 0x7FF4000000000000ull, 0xFFF0000000000ABCull,
                               0x7FF8000000000001ull, 0x7FF0000000000000ull, 0x0000000000000001ull,
                               0x8000000000000000ull, 0x000FFFFFFFFFFFFFull};
  alignas(64) uint64_t source[64];
  alignas(64) uint64_t destination[64];
  for (size_t i = 0; i < 64; ++i) source[i] = patterns[i % 8];
  std::memset(destination, 0, sizeof destination);
  GetParam().routine(source, destination, sizeof source);
  EXPECT_EQ(std::memcmp(source, destination, sizeof source), 0) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(AllRoutines, CopyRoutineTable, ::testing::ValuesIn(allRoutines()),
                         [](const ::testing::TestParamInfo<RoutineCase>& testParam) {
                           return testParam.param.name;
                         });

// The cases that show each routine's own shape.
TEST(CopyRoutineShapes, FortyBytes) {
  GuardedBuffers buffers(32 + 200);
  // copy64fx4PF: one 32-byte step and one 8-byte unit, nothing past byte 40; copy64x2: two
  // 16-byte steps and one 8-byte unit.
  for (CopyRoutine routine : {copy64fx4PF, copy64x2, copy64fx2, copy64fx2PF, copy64}) {
    routine(buffers.source(), buffers.destination(), 40);
    EXPECT_EQ(buffers.checkAndReset(0, 0, 40), "");
    routine(buffers.source() + 3, buffers.destination() + 5, 47);  // 40 of the 47
    EXPECT_EQ(buffers.checkAndReset(3, 5, 40), "");
  }
}

TEST(CopyRoutineShapes, Copy64fAlignsTheSourceAndLeavesTheRest) {
  GuardedBuffers buffers(32 + 200);
  // Source one above a multiple of 8, 20 bytes: 1 + 2 + 4 bytes of alignment, one 8-byte
  // move, 5 bytes uncopied.
  copy64f(buffers.source() + 9, buffers.destination() + 4, 20);
  EXPECT_EQ(buffers.checkAndReset(9, 4, 15), "");
  // Source at 2 mod 8 with exactly 2 bytes: no step applies, nothing is copied.
  copy64f(buffers.source() + 2, buffers.destination(), 2);
  EXPECT_EQ(buffers.checkAndReset(2, 0, 0), "");
  // Odd source, 1 byte: the byte step alone.
  copy64f(buffers.source() + 7, buffers.destination(), 1);
  EXPECT_EQ(buffers.checkAndReset(7, 0, 1), "");
}

TEST(CopyRoutineShapes, TunedRoutinesCopyShortUnalignedRunsCompletely) {
  const CopyStrategy strategy = copyStrategyFor(platform::vectorUnit());
  GuardedBuffers buffers(32 + 200);
  for (uint32_t count = 1; count < 8; ++count) {
    for (size_t dstOff : {1, 2, 3, 5, 6, 7}) {
      strategy.toVram(buffers.source(), buffers.destination() + dstOff, count);
      EXPECT_EQ(buffers.checkAndReset(0, dstOff, count), "") << count << " at " << dstOff;
      strategy.fromVram(buffers.source() + dstOff, buffers.destination(), count);
      EXPECT_EQ(buffers.checkAndReset(dstOff, 0, count), "") << count << " at " << dstOff;
    }
  }
}

// A run's tuned routines are the bodies of the processor's vector unit; each unit has bodies
// of its own.
TEST(CopyStrategy, TheProcessorsVectorUnitChoosesTheBodies) {
  const CopyStrategy strategy = copyStrategyFor(platform::vectorUnit());
  EXPECT_EQ(strategy.toVram, copyToVRAMFor(platform::vectorUnit()));
  EXPECT_EQ(strategy.fromVram, copyFromVRAMFor(platform::vectorUnit()));
  EXPECT_NE(copyToVRAMFor(VectorUnit::None), copyFromVRAMFor(VectorUnit::None));
#if defined(__x86_64__)
  EXPECT_NE(copyToVRAMFor(VectorUnit::Sse2), copyToVRAMFor(VectorUnit::None));
  EXPECT_NE(copyToVRAMFor(VectorUnit::Avx2), copyToVRAMFor(VectorUnit::Sse2));
  EXPECT_NE(copyFromVRAMFor(VectorUnit::Sse2), copyFromVRAMFor(VectorUnit::None));
  EXPECT_NE(copyFromVRAMFor(VectorUnit::Avx2), copyFromVRAMFor(VectorUnit::Sse2));
#else
  EXPECT_EQ(copyToVRAMFor(VectorUnit::Avx2), copyToVRAMFor(VectorUnit::None));
#endif
}

TEST(CpuFeatures, AnswerIsStableAndBaselineOnX86) {
  EXPECT_EQ(platform::vectorUnit(), platform::queryVectorUnit());
#if defined(__x86_64__)
  EXPECT_NE(platform::vectorUnit(), VectorUnit::None);  // SSE2 is part of x86-64
#endif
}

TEST(CopyBufferPlan, WholeRowsWithinTheBudget) {
  struct Case {
    uint32_t bytesPerRow, height, transferSize, iterations;
  } cases[] = {
      {1920, 1060, 2035200, 8},    // fits eight times
      {7680, 1060, 8140800, 2},    // 1920 × 1080 at 32 bits
      {1280, 460, 588800, 28},     // 640 × 480 at 16 bits
      {8192, 4000, 16588800, 1},   // too large: 2025 whole rows
      {65535, 1000, 16580355, 1},  // 253 whole rows
      {0, 480, 0, 0},              // nothing to move
      {640, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const CopyBufferPlan plan = planCopyBuffer(c.bytesPerRow, c.height);
    EXPECT_EQ(plan.transferSize, c.transferSize) << c.bytesPerRow << " × " << c.height;
    EXPECT_EQ(plan.iterationCount, c.iterations) << c.bytesPerRow << " × " << c.height;
    EXPECT_LE(uint64_t{plan.transferSize} * plan.iterationCount, PIXEL_TRANSFER_BYTES);
  }
}

}  // namespace
}  // namespace keelson
