// The compositing tests: an off-screen bitmap with per-pixel alpha blended onto the screen,
// with and without a separate 8-bit alpha mask.
#pragma once

#include <cstdint>

#include "display/display.h"

namespace keelson {

class BenchmarkClient;
class OutputPair;

inline constexpr uint32_t kCompositeOperations = 10000;
inline constexpr uint32_t kCompositeSourceColourStep = 0x11010011;
inline constexpr uint32_t kCompositeMaskColourStep = 0x11;
inline constexpr const char* kCompositingUnsupportedMessage =
    "Compositing is not supported by this graphics card.";

void runCompositeTest(platform::Screen* screen, platform::Window* window, uint32_t width,
                      uint32_t height, OutputPair& output, BenchmarkClient& client,
                      int32_t testNumber, int32_t testCount);
void runCompositeSrcMaskTest(platform::Screen* screen, platform::Window* window, uint32_t width,
                             uint32_t height, OutputPair& output, BenchmarkClient& client,
                             int32_t testNumber, int32_t testCount);

}  // namespace keelson
