// What every timed test is handed: the screen and window it draws on, where its report lines
// and its fields go, the clock it reads its time stamps from, how long a window it times at
// least, how many tests the run has (for its progress text), and the tuned copy routines'
// bodies for the processor.
#pragma once

#include <cstdint>

#include "bench/copy_routines.h"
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
  // The shortest window (timeRounds): 0 here, one round per test, as the tests and the
  // benchmarks of the library want it; a run sets kMinimumWindow or KEELSON_MIN_TIME_MS.
  MicroTime minimumWindow = 0;
  // The window of the last test that timed one, in seconds (a repeated run reads it after
  // each test); a test that prints a message instead leaves it as it was.
  double windowSeconds = -1;
  // Picked for the processor where the context is made, at the start of a run, and kept for
  // all of it, as the drawing library picks its fast paths; a context made from another
  // takes its strategy.
  CopyStrategy copyStrategy = copyStrategyFor(platform::vectorUnit());
};

}  // namespace keelson
