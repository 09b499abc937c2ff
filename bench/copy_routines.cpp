#include "bench/copy_routines.h"

#include <cstring>

#include "system/block_copy.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// How the routines keep their shape.
//
// Each routine is meant to measure one way of moving memory, so the compiler must not
// replace it with another: no memcpy call, no vectorised loop, no two 32-bit loads merged
// into one 64-bit load. Every load and store of the plain routines is therefore a volatile
// access of exactly the width the routine is about: the language forbids merging, splitting,
// dropping or reordering volatile accesses among themselves, so "two loads, then two stores"
// stays that, in that order. The accessed types carry alignment 1 (and may alias anything),
// so unaligned addresses are well-defined and the sanitizers accept them. This file is also
// compiled without auto-vectorisation and without builtin recognition (bench/CMakeLists.txt),
// which keeps useMemcpy a real call of the C library's memcpy.
//
// An 8-byte floating-point move is a volatile double load and store. On x86-64 doubles live
// in the SSE registers, so this is movsd/movq through an xmm register, a plain bit copy
// (no conversion, signalling NaN patterns included); other processors move doubles through
// their floating-point registers the same way. Volatile accesses were chosen over inline
// assembly because they keep every routine portable while still fixing width and order;
// the disassembly of this file shows the moves.

namespace keelson {

namespace {

typedef uint16_t Half __attribute__((aligned(1), may_alias));
typedef uint32_t Word __attribute__((aligned(1), may_alias));
typedef double Float8 __attribute__((aligned(1), may_alias));

inline uintptr_t address(const void* p) {
  return reinterpret_cast<uintptr_t>(p);
}

inline uint8_t load1(const uint8_t* p) {
  return *reinterpret_cast<const volatile uint8_t*>(p);
}
inline void store1(uint8_t* p, uint8_t v) {
  *reinterpret_cast<volatile uint8_t*>(p) = v;
}
inline uint16_t load2(const uint8_t* p) {
  return *reinterpret_cast<const volatile Half*>(p);
}
inline void store2(uint8_t* p, uint16_t v) {
  *reinterpret_cast<volatile Half*>(p) = v;
}
inline uint32_t load4(const uint8_t* p) {
  return *reinterpret_cast<const volatile Word*>(p);
}
inline void store4(uint8_t* p, uint32_t v) {
  *reinterpret_cast<volatile Word*>(p) = v;
}
inline double loadF(const uint8_t* p) {
  return *reinterpret_cast<const volatile Float8*>(p);
}
inline void storeF(uint8_t* p, double v) {
  *reinterpret_cast<volatile Float8*>(p) = v;
}

// A cursor over one copy: source, destination and the bytes still to move.
struct Span {
  const uint8_t* s;
  uint8_t* d;
  uint32_t n;
};

inline Span spanOf(const void* source, void* destination, uint32_t count) {
  return Span{static_cast<const uint8_t*>(source), static_cast<uint8_t*>(destination), count};
}

inline void move1(Span& c) {
  store1(c.d, load1(c.s));
  c.s += 1;
  c.d += 1;
  c.n -= 1;
}
inline void move2(Span& c) {
  store2(c.d, load2(c.s));
  c.s += 2;
  c.d += 2;
  c.n -= 2;
}
inline void move4(Span& c) {
  store4(c.d, load4(c.s));
  c.s += 4;
  c.d += 4;
  c.n -= 4;
}
// One 8-byte floating-point move.
inline void moveF(Span& c) {
  storeF(c.d, loadF(c.s));
  c.s += 8;
  c.d += 8;
  c.n -= 8;
}
// 32 bytes as four 8-byte floating-point moves: two loads, two stores, two loads, two stores.
inline void moveBlockF(Span& c) {
  const double a = loadF(c.s);
  const double b = loadF(c.s + 8);
  storeF(c.d, a);
  storeF(c.d + 8, b);
  const double e = loadF(c.s + 16);
  const double f = loadF(c.s + 24);
  storeF(c.d + 16, e);
  storeF(c.d + 24, f);
  c.s += 32;
  c.d += 32;
  c.n -= 32;
}

// Prefetch hints (read, keep in all cache levels). `ahead` bytes past the current source;
// the address may lie past the buffer: a prefetch never faults. The empty assembly statement
// keeps the compiler from moving the step's loads above the hint, so that the hint comes
// first, as the routines are meant to give it.
inline void prefetch(const uint8_t* p) {
  __builtin_prefetch(p, 0, 3);
  asm volatile("" ::: "memory");
}
inline void prefetchAhead(const uint8_t* p, uintptr_t ahead) {
  __builtin_prefetch(reinterpret_cast<const void*>(address(p) + ahead), 0, 3);
  asm volatile("" ::: "memory");
}

constexpr uintptr_t kPrefetchDistance = 256;

// The tuned routines' tail: whole 8-byte units, then 4, 2 and 1 bytes. Leaves nothing.
inline void copyTail(Span& c) {
  while (c.n >= 8) moveF(c);
  if (c.n >= 4) move4(c);
  if (c.n >= 2) move2(c);
  if (c.n >= 1) move1(c);
}

// copyToVRAM, steps before the body: the destination is aligned by 1, 2 and 4 bytes, then
// by 8-byte floating-point moves to the 32-byte cache block. Whenever at least 32 bytes are
// left afterwards, the destination is 32-byte aligned.
inline void alignDestinationToBlock(Span& c) {
  if ((address(c.d) & 1) && c.n >= 1) move1(c);
  if ((address(c.d) & 2) && c.n >= 2) move2(c);
  if ((address(c.d) & 4) && c.n >= 4) move4(c);
  while ((address(c.d) & 31) && c.n >= 8) moveF(c);
}

void copyToVRAMScalar(const void* source, void* destination, uint32_t count) {
  Span c = spanOf(source, destination, count);
  alignDestinationToBlock(c);
  while (c.n >= 32) {
    prefetch(c.s);
    prefetchAhead(c.s, kPrefetchDistance);
    moveBlockF(c);
  }
  copyTail(c);
}

// copyFromVRAM without a vector unit. The cache-block zeroing of the destination has no
// scalar counterpart on x86-64 (the processor's only way to write a line without reading it
// first is a streaming store, and the scalar one is an integer move), so none is made: the
// blocks are four plain 8-byte floating-point moves.
void copyFromVRAMScalar(const void* source, void* destination, uint32_t count) {
  Span c = spanOf(source, destination, count);
  if ((address(c.s) & 1) && c.n >= 1) move1(c);
  if ((address(c.s) & 2) && c.n > 1) move2(c);
  if ((address(c.d) & 3) == 0) {
    if ((address(c.d) & 4) && c.n > 3) move4(c);
    while ((address(c.d) & 31) && c.n >= 8) moveF(c);
    while (c.n >= 32) moveBlockF(c);
  } else {
    if ((address(c.s) & 4) && c.n > 3) move4(c);
    while (c.n >= 32) moveBlockF(c);
  }
  copyTail(c);
}

#if defined(__x86_64__)

// The vector bodies. Unaligned sources are read with unaligned vector loads: they do what
// the permute realignment of two aligned loads does on processors whose vector loads must
// be aligned, at the same cost as an aligned load when the address happens to be aligned.
//
// Large copies are written with streaming (non-temporal) stores. A line filled by
// streaming stores is written without being read first, which is what zeroing the cache
// block before filling it achieves in copyFromVRAM elsewhere; it is also the x86-64 way to
// write graphics memory (write-combined, never read back through the caches), so
// copyToVRAM uses it too. Streaming stores bypass the caches, so they only pay off for
// copies too large to stay in them: below kCopyStreamingThreshold the blocks are plain
// aligned stores. The threshold is measured, not derived: on a processor with 1 MiB of
// second-level and 32 MiB of third-level cache, streaming made a 7.8 MiB copy (a
// 1920 × 1080 × 32 window) about 1.5 times as fast and a 4 MiB copy a quarter slower.

enum class Loads { Aligned, Unaligned };
enum class Stores { Aligned, Unaligned, Streaming };

template <Loads L>
inline __m128i load16(const uint8_t* p) {
  if constexpr (L == Loads::Aligned) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
  } else {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
}

template <Stores S>
inline void store16(uint8_t* p, __m128i v) {
  if constexpr (S == Stores::Aligned) {
    _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
  } else if constexpr (S == Stores::Unaligned) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  } else {
    _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
  }
}

template <Stores S>
__attribute__((target("avx2"))) inline void store32(uint8_t* p, __m256i v) {
  if constexpr (S == Stores::Aligned) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(p), v);
  } else if constexpr (S == Stores::Unaligned) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  } else {
    _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v);
  }
}

// 32 bytes per step while 32 remain: two 16-byte loads, two 16-byte stores, the step
// beginning with the two source prefetch hints when `Prefetch` is set.
template <bool Prefetch, Loads L, Stores S>
void stepsSse2(Span& c) {
  while (c.n >= 32) {
    if constexpr (Prefetch) {
      prefetch(c.s);
      prefetchAhead(c.s, kPrefetchDistance);
    }
    const __m128i a = load16<L>(c.s);
    const __m128i b = load16<L>(c.s + 16);
    store16<S>(c.d, a);
    store16<S>(c.d + 16, b);
    c.s += 32;
    c.d += 32;
    c.n -= 32;
  }
  if constexpr (S == Stores::Streaming) _mm_sfence();  // streaming stores are weakly ordered
}

// The same with one 32-byte load and store per step.
template <bool Prefetch, Stores S>
__attribute__((target("avx2"))) void stepsAvx2(Span& c) {
  while (c.n >= 32) {
    if constexpr (Prefetch) {
      prefetch(c.s);
      prefetchAhead(c.s, kPrefetchDistance);
    }
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.s));
    store32<S>(c.d, v);
    c.s += 32;
    c.d += 32;
    c.n -= 32;
  }
  if constexpr (S == Stores::Streaming) _mm_sfence();
}

void copyToVRAMSse2(const void* source, void* destination, uint32_t count) {
  Span c = spanOf(source, destination, count);
  alignDestinationToBlock(c);  // the destination is 32-byte aligned for the steps
  const bool stream = c.n >= kCopyStreamingThreshold;
  if ((address(c.s) & 15) == 0) {
    stream ? stepsSse2<true, Loads::Aligned, Stores::Streaming>(c)
           : stepsSse2<true, Loads::Aligned, Stores::Aligned>(c);
  } else {
    stream ? stepsSse2<true, Loads::Unaligned, Stores::Streaming>(c)
           : stepsSse2<true, Loads::Unaligned, Stores::Aligned>(c);
  }
  copyTail(c);
}

__attribute__((target("avx2"))) void copyToVRAMAvx2(const void* source, void* destination,
                                                    uint32_t count) {
  Span c = spanOf(source, destination, count);
  alignDestinationToBlock(c);
  c.n >= kCopyStreamingThreshold ? stepsAvx2<true, Stores::Streaming>(c)
                                 : stepsAvx2<true, Stores::Aligned>(c);
  copyTail(c);
}

// copyFromVRAM, steps before the body: the source is aligned to 16 bytes (1, 2, 4 and 8
// bytes by its low address bits). Whenever at least 8 bytes are left afterwards, it is.
inline void alignSourceTo16(Span& c) {
  if ((address(c.s) & 1) && c.n >= 1) move1(c);
  if ((address(c.s) & 2) && c.n >= 2) move2(c);
  if ((address(c.s) & 4) && c.n >= 4) move4(c);
  if ((address(c.s) & 8) && c.n >= 8) moveF(c);
}

// No prefetch hints for graphics memory. A destination that is 16-byte aligned once the
// source is gets two more 8-byte moves to the 32-byte block (the source stays 16-byte
// aligned) and whole-block stores; any other destination takes unaligned stores.
void copyFromVRAMSse2(const void* source, void* destination, uint32_t count) {
  Span c = spanOf(source, destination, count);
  alignSourceTo16(c);
  if ((address(c.d) & 15) == 0) {
    while ((address(c.d) & 31) && c.n >= 8) moveF(c);
    c.n >= kCopyStreamingThreshold ? stepsSse2<false, Loads::Aligned, Stores::Streaming>(c)
                                   : stepsSse2<false, Loads::Aligned, Stores::Aligned>(c);
  } else {
    stepsSse2<false, Loads::Aligned, Stores::Unaligned>(c);
  }
  copyTail(c);
}

__attribute__((target("avx2"))) void copyFromVRAMAvx2(const void* source, void* destination,
                                                      uint32_t count) {
  Span c = spanOf(source, destination, count);
  alignSourceTo16(c);
  if ((address(c.d) & 15) == 0) {
    while ((address(c.d) & 31) && c.n >= 8) moveF(c);
    c.n >= kCopyStreamingThreshold ? stepsAvx2<false, Stores::Streaming>(c)
                                   : stepsAvx2<false, Stores::Aligned>(c);
  } else {
    stepsAvx2<false, Stores::Unaligned>(c);
  }
  copyTail(c);
}

#endif  // __x86_64__

}  // namespace

void copy32(const void* source, void* destination, uint32_t count) {
  Span c = spanOf(source, destination, count);
  while (c.n >= 4) move4(c);
}

void copy64(const void* source, void* destination, uint32_t count) {
  Span c = spanOf(source, destination, count);
  while (c.n >= 8) {
    const uint32_t a = load4(c.s);
    const uint32_t b = load4(c.s + 4);
    store4(c.d, a);
    store4(c.d + 4, b);
    c.s += 8;
    c.d += 8;
    c.n -= 8;
  }
}

void copy64f(const void* source, void* destination, uint32_t count) {
  Span c = spanOf(source, destination, count);
  if ((address(c.s) & 1) && c.n >= 1) move1(c);
  if ((address(c.s) & 2) && c.n > 2) move2(c);
  if ((address(c.s) & 4) && c.n > 4) move4(c);
  while (c.n >= 8) moveF(c);
}

void copy64x2(const void* source, void* destination, uint32_t count) {
  Span c = spanOf(source, destination, count);
  while (c.n >= 16) {
    const uint32_t a = load4(c.s);
    const uint32_t b = load4(c.s + 4);
    const uint32_t e = load4(c.s + 8);
    const uint32_t f = load4(c.s + 12);
    store4(c.d, a);
    store4(c.d + 4, b);
    store4(c.d + 8, e);
    store4(c.d + 12, f);
    c.s += 16;
    c.d += 16;
    c.n -= 16;
  }
  if (c.n >= 8) {
    const uint32_t a = load4(c.s);
    const uint32_t b = load4(c.s + 4);
    store4(c.d, a);
    store4(c.d + 4, b);
  }
}

void copy64fx2(const void* source, void* destination, uint32_t count) {
  Span c = spanOf(source, destination, count);
  while (c.n >= 16) {
    const double a = loadF(c.s);
    const double b = loadF(c.s + 8);
    storeF(c.d, a);
    storeF(c.d + 8, b);
    c.s += 16;
    c.d += 16;
    c.n -= 16;
  }
  if (c.n >= 8) moveF(c);
}

void copy64fx2PF(const void* source, void* destination, uint32_t count) {
  Span c = spanOf(source, destination, count);
  while (c.n >= 16) {
    prefetch(c.s);
    const double a = loadF(c.s);
    const double b = loadF(c.s + 8);
    storeF(c.d, a);
    storeF(c.d + 8, b);
    c.s += 16;
    c.d += 16;
    c.n -= 16;
  }
  if (c.n >= 8) moveF(c);
}

void copy64fx4PF(const void* source, void* destination, uint32_t count) {
  Span c = spanOf(source, destination, count);
  while (c.n >= 32) {
    prefetch(c.s);
    const double a = loadF(c.s);
    const double b = loadF(c.s + 8);
    const double e = loadF(c.s + 16);
    const double f = loadF(c.s + 24);
    storeF(c.d, a);
    storeF(c.d + 8, b);
    storeF(c.d + 16, e);
    storeF(c.d + 24, f);
    c.s += 32;
    c.d += 32;
    c.n -= 32;
  }
  while (c.n >= 8) moveF(c);
}

void useMemcpy(const void* source, void* destination, uint32_t count) {
  std::memcpy(destination, source, count);
}

void useExecCopyMem(const void* source, void* destination, uint32_t count) {
  platform::blockCopy(source, destination, count);
}

CopyRoutine copyToVRAMFor(platform::VectorUnit unit) {
#if defined(__x86_64__)
  if (unit == platform::VectorUnit::Avx2) return copyToVRAMAvx2;
  if (unit == platform::VectorUnit::Sse2) return copyToVRAMSse2;
#endif
  (void)unit;
  return copyToVRAMScalar;
}

CopyRoutine copyFromVRAMFor(platform::VectorUnit unit) {
#if defined(__x86_64__)
  if (unit == platform::VectorUnit::Avx2) return copyFromVRAMAvx2;
  if (unit == platform::VectorUnit::Sse2) return copyFromVRAMSse2;
#endif
  (void)unit;
  return copyFromVRAMScalar;
}

// (The machine-type check that rules out the vector unit on one family of machines has no
// counterpart here: the processor's answer decides alone.)
CopyStrategy copyStrategyFor(platform::VectorUnit unit) {
  return CopyStrategy{copyToVRAMFor(unit), copyFromVRAMFor(unit)};
}

CopyBufferPlan planCopyBuffer(uint32_t bytesPerRow, uint32_t windowHeight) {
  CopyBufferPlan plan;
  uint64_t size = static_cast<uint64_t>(bytesPerRow) * windowHeight;
  if (size > PIXEL_TRANSFER_BYTES)
    size = static_cast<uint64_t>(bytesPerRow) * (PIXEL_TRANSFER_BYTES / bytesPerRow);
  if (size == 0) return plan;  // no pixels, or a row larger than the budget
  plan.transferSize = static_cast<uint32_t>(size);
  plan.iterationCount = PIXEL_TRANSFER_BYTES / plan.transferSize;
  return plan;
}

}  // namespace keelson
