// The pixel array tests: a fixed amount of pixel data written from main memory to the window
// and read back, in as few calls as possible.
#pragma once

#include <cstdint>

#include "bench/measure.h"
#include "bench/test_context.h"
#include "model/result_sink.h"
#include "report/output.h"

namespace keelson {

// How a transfer budget is split into calls: `count` calls of `rows` window rows each,
// moving `bytes` in total (at most the budget; whole frames or whole rows only).
struct PixelTransferPlan {
  uint32_t count = 0;
  uint32_t rows = 0;
  uint32_t bytes = 0;
};

// Whole frames when a frame is smaller than the budget, else one call of as many whole rows
// as fit. A window without pixels moves nothing.
PixelTransferPlan planPixelTransfer(uint32_t bytesPerPixel, uint32_t width, uint32_t height,
                                    uint32_t totalBytes);

// Moves up to `totalBytes` between `buffer` (rows of the window's length, written before)
// and the window, once untimed and then in whole rounds (timeRounds).
void runWritePixelArrayTest(TestContext& context, uint8_t* buffer, uint32_t totalBytes,
                            int32_t testNumber);
void runReadPixelArrayTest(TestContext& context, uint8_t* buffer, uint32_t totalBytes,
                           int32_t testNumber);

// The report line and the field of a pixel array test that moved `bytes` (all its window's
// rounds) in `seconds`.
void reportPixelTransfer(OutputPair& output, ResultSink& results, const char* label,
                         const char* fieldName, double bytes, double seconds);

}  // namespace keelson
