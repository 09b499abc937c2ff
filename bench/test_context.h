// What every timed test is handed: the screen and window it draws on, where its report lines
// and its fields go, the clock it reads its two time stamps from, and how many tests the run
// has (for its progress text).
#pragma once

#include <cstdint>

#include "bench/measure.h"
#include "display/display.h"
#include "model/result_sink.h"
#include "report/output.h"

namespace keelson {

struct TestContext {
  platform::Screen* screen = nullptr;
  platform::Window* window = nullptr;
  OutputPair& output;
  ResultSink& results;
  int32_t testCount = 0;
  Clock clock = readMicroTime;
};

}  // namespace keelson
