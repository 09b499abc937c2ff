// The clock and the rates every test shares.
#pragma once

#include <cstdint>
#include <string_view>

#include "model/result_sink.h"
#include "report/output.h"

namespace keelson {

// Microseconds of a clock that never runs backwards; only differences are meaningful.
using MicroTime = int64_t;

MicroTime readMicroTime();
// seconds × 1 000 000 + microseconds, both parts sign-extended from 32 bits.
MicroTime microTimeFrom(int32_t seconds, int32_t microseconds);
// (end − start) × 1e-6.
double elapsedSeconds(MicroTime start, MicroTime end);

// The clock a timed test reads its two time stamps from: readMicroTime in a run.
using Clock = MicroTime (*)();

// The bytes every copy and pixel-array test moves at most (0xFD2000), and the bound of the
// run's copy buffer.
inline constexpr uint32_t PIXEL_TRANSFER_BYTES = 16588800;

// Stores the two fields of a size test, _Ops_s first.
void recordSizeRates(ResultSink& results, std::string_view prefix, uint32_t width, uint32_t height,
                     const RowRates& rates);

}  // namespace keelson
