// The copy routines the copy tests compare, and the plan of the copy buffer they move.
//
// Every routine copies from `source` to `destination` and takes the byte count as an
// unsigned 32-bit number. The plain routines leave the bytes their word size cannot move
// uncopied, as listed below; the C library's and the system's copies and the two tuned
// routines copy every byte. Source and destination must not overlap (except for
// useExecCopyMem, which allows it).
#pragma once

#include <cstdint>

#include "bench/measure.h"
#include "system/cpu_features.h"

namespace keelson {

using CopyRoutine = void (*)(const void* source, void* destination, uint32_t count);

// count & ~3: one 32-bit integer load and store per 4 bytes.
void copy32(const void* source, void* destination, uint32_t count);
// count & ~7: two 32-bit integer loads, then two stores, per 8 bytes.
void copy64(const void* source, void* destination, uint32_t count);
// Aligns the source first (1 byte if it is odd and a byte remains, 2 if its bit 1 is set and
// more than 2 remain, 4 if its bit 2 is set and more than 4 remain), then moves the rest in
// 8-byte floating-point moves; the 1 to 7 bytes left over are not copied.
void copy64f(const void* source, void* destination, uint32_t count);
// count & ~7: 16 bytes per step as four 32-bit loads then four stores, then one 8-byte unit.
void copy64x2(const void* source, void* destination, uint32_t count);
// count & ~7: 16 bytes per step as two 8-byte floating-point loads then two stores, then
// one 8-byte floating-point move.
void copy64fx2(const void* source, void* destination, uint32_t count);
// As copy64fx2, with a prefetch hint for the source at the start of every 16-byte step.
void copy64fx2PF(const void* source, void* destination, uint32_t count);
// count & ~7: 32 bytes per step as four 8-byte floating-point loads then four stores, with a
// prefetch hint for the source, then the remaining 8-byte units one at a time.
void copy64fx4PF(const void* source, void* destination, uint32_t count);
// The C library's memcpy.
void useMemcpy(const void* source, void* destination, uint32_t count);
// The platform's block copy (platform::blockCopy).
void useExecCopyMem(const void* source, void* destination, uint32_t count);
// The two tuned routines, copyToVRAM and copyFromVRAM, have a body for each vector unit:
//   copyToVRAM, tuned for a destination in graphics memory: the destination is aligned to the
//     32-byte cache block, the source is prefetched 256 bytes ahead, the body moves through
//     the vector unit where there is one (with streaming stores from
//     kCopyStreamingThreshold bytes on). Every byte is copied.
//   copyFromVRAM, tuned for a source in graphics memory: the source is aligned, the
//     main-memory destination is written in whole cache blocks without being read first.
//     Every byte is copied.
// A run picks the bodies once, at its start, for the processor it runs on (CopyStrategy),
// and keeps them in its TestContext.

// From this many bytes on, the vector forms of copyToVRAM and copyFromVRAM write their
// destination with streaming stores (see copy_routines.cpp).
inline constexpr uint32_t kCopyStreamingThreshold = 6u << 20;

// The bodies of the two tuned routines for a vector unit: the scalar body for None (and for
// a unit this processor family has no body for). Each copies exactly as its routine
// describes.
CopyRoutine copyToVRAMFor(platform::VectorUnit unit);
CopyRoutine copyFromVRAMFor(platform::VectorUnit unit);

// The tuned routines' bodies for one processor.
struct CopyStrategy {
  CopyRoutine toVram;
  CopyRoutine fromVram;
};
// Those of `unit`; copyStrategyFor(platform::vectorUnit()) for the processor the run is on.
CopyStrategy copyStrategyFor(platform::VectorUnit unit);

// The copy buffer of a run: `transferSize` bytes moved per routine call, `iterationCount`
// calls per test. At most PIXEL_TRANSFER_BYTES bytes in whole rows.

struct CopyBufferPlan {
  uint32_t transferSize = 0;
  uint32_t iterationCount = 0;
};

// bytes per row × window height, capped to the whole rows that fit in PIXEL_TRANSFER_BYTES; the
// iteration count is PIXEL_TRANSFER_BYTES ÷ transfer size. A window without bytes plans nothing.
CopyBufferPlan planCopyBuffer(uint32_t bytesPerRow, uint32_t windowHeight);

}  // namespace keelson
