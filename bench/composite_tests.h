// The compositing tests: an off-screen bitmap with per-pixel alpha blended onto the screen,
// with and without a separate 8-bit alpha mask.
#pragma once

#include <cstdint>

#include "bench/catalogue.h"
#include "bench/test_context.h"
#include "format/report.h"

namespace keelson {

inline constexpr uint32_t kCompositeSourceColourStep = 0x11010011;
inline constexpr uint32_t kCompositeMaskColourStep = 0x11;
inline constexpr const char* kCompositingUnsupportedMessage = format::kCompositingUnsupported;

// The catalogue's Composite and CompositeSrcMask tests (SizeTestFunction).
void runCompositeTest(const SizeTest& test, TestContext& context, uint32_t width, uint32_t height,
                      int32_t testNumber);
void runCompositeSrcMaskTest(const SizeTest& test, TestContext& context, uint32_t width,
                             uint32_t height, int32_t testNumber);

}  // namespace keelson
