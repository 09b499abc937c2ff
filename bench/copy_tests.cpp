#include "bench/copy_tests.h"

#include <string>

#include "bench/measure.h"
#include "bench/test_display.h"
#include "format/report.h"

namespace keelson {

namespace {

platform::BitMap* windowBitMap(const TestContext& context) {
  return context.window->rastPort.bitMap;
}

}  // namespace

std::optional<double> runCopyTest(const CopyTest& test, CopyDirection direction,
                                  TestContext& context, const CopyTestInputs& inputs) {
  ProgressValues progress;
  progress.name = test.name;
  progress.test = inputs.testNumber;
  progress.count = context.testCount;
  announceTest(context.screen, copyProgress(direction), progress);

  platform::Display& display = *context.screen->display;
  double seconds = 0;
  uint32_t rounds = 1;
  {
    platform::ScopedBitMapLock lock(display, windowBitMap(context));
    if (!lock.locked() || lock.info().memory == nullptr) {
      // Nothing to copy to or from: moving bytes through a missing address would only crash.
      context.output << format::kLockFailed;
      context.output.endLine();
      return std::nullopt;
    }
    uint8_t* const vram = lock.info().memory + inputs.windowOffset;
    uint8_t* const buffer = inputs.copyBuffer;
    const CopyRoutine routine = copyRoutineOf(test, direction, context.copyStrategy);
    const uint32_t count = inputs.transferSize;
    const uint32_t iterations = inputs.iterationCount;
    uint8_t* const source = direction == CopyDirection::RamToVram ? buffer : vram;
    uint8_t* const destination = direction == CopyDirection::RamToVram ? vram : buffer;
    // One untimed copy first: both ends are mapped and cached as in every later call.
    routine(source, destination, count);
    const TimedRounds timed = timeRounds(display, context.clock, context.minimumWindow, [&] {
      for (uint32_t i = 0; i < iterations; ++i) routine(source, destination, count);
    });
    seconds = timed.seconds;
    rounds = timed.rounds;
  }  // unlocked here, after the second time stamp

  const double bytes = static_cast<double>(inputs.iterationCount) * inputs.transferSize * rounds;
  const double rate = mibPerSecond(bytes, seconds);
  context.windowSeconds = seconds;
  // Leaves both streams in fixed notation with precision 6.
  writeMiBLine(context.output, std::string(test.name) + ": ", rate, seconds, format::kSecondsClose);
  return rate;
}

bool writeCopyHeader(CopyDirection direction, TestContext& context, const CopyTestInputs& inputs) {
  const bool toVram = direction == CopyDirection::RamToVram;
  OutputPair& out = context.output;

  const uint8_t* vram = nullptr;
  {
    platform::ScopedBitMapLock lock(*context.screen->display, windowBitMap(context));
    if (lock.locked() && lock.info().memory != nullptr)
      vram = lock.info().memory + inputs.windowOffset;
  }
  const void* buffer = inputs.copyBuffer;
  out << (toVram ? format::kCopyToVramTitle : format::kCopyFromVramTitle);
  out.endLine();
  out << format::kTransferSizeLabel << inputs.iterationCount * inputs.transferSize << " bytes";
  out.endLine();
  out << format::kSourceLabel << (toVram ? buffer : static_cast<const void*>(vram))
      << format::kDestinationLabel << (toVram ? static_cast<const void*>(vram) : buffer);
  out.endLine();
  return vram != nullptr;
}

void announceCopyTest(const CopyTest& test, CopyDirection direction, const TestContext& context,
                      int32_t testNumber) {
  ProgressValues progress;
  progress.name = test.name;
  progress.test = testNumber;
  progress.count = context.testCount;
  announceTest(context.screen, copyProgress(direction), progress);
}

void runCopyTests(CopyDirection direction, TestContext& context, CopyTestInputs& inputs) {
  if (!writeCopyHeader(direction, context, inputs)) {
    // The displayed pixels are not in this process's memory (an X server's): none of the
    // block's tests can run, which is said once for them all.
    // Each test is still announced, so that the numbering on screen stays the plan's.
    for (const CopyTest& test : copyTests(direction)) {
      announceCopyTest(test, direction, context, inputs.testNumber++);
    }
    context.output << kCopyBlockLockFailed;
    context.output.endLine();
    return;
  }
  for (const CopyTest& test : copyTests(direction)) {
    const std::optional<double> rate = runCopyTest(test, direction, context, inputs);
    ++inputs.testNumber;
    if (rate && test.resultField != nullptr) {
      context.results.setResultField(test.resultField, valueToString(*rate));
    }
  }
}

}  // namespace keelson
