#include "bench/copy_tests.h"

#include <cstdio>
#include <string>

#include "bench/measure.h"
#include "bench/test_display.h"
#include "client/benchmark_client.h"

namespace keelson {

namespace {

struct CopyTestEntry {
  const char* label;
  CopyRoutine routine;
  const char* titleFormat;
};

constexpr CopyTestEntry kToVram[] = {
    {"copy32", copy32,
     "Keelson 2.9 27.1.2022. Running RAM to VRAM copy32 test (test %d of %d). Please be "
     "patient..."},
    {"copy64", copy64,
     "Keelson 2.9 27.1.2022. Running RAM to VRAM copy64 test (test %d of %d). Please be "
     "patient..."},
    {"copy64f", copy64f,
     "Keelson 2.9 27.1.2022. Running RAM to VRAM copy64f test (test %d of %d). Please be "
     "patient..."},
    {"copy64x2", copy64x2,
     "Keelson 2.9 27.1.2022. Running RAM to VRAM copy64x2 test (test %d of %d). Please be "
     "patient..."},
    {"copy64fx2", copy64fx2,
     "Keelson 2.9 27.1.2022. Running RAM to VRAM copy64fx2 test (test %d of %d). Please be "
     "patient..."},
    {"copy64fx2PF", copy64fx2PF,
     "Keelson 2.9 27.1.2022. Running RAM to VRAM copy64fx2PF test (test %d of %d). Please be "
     "patient..."},
    {"copy64fx4PF", copy64fx4PF,
     "Keelson 2.9 27.1.2022. Running RAM to VRAM copy64fx4PF test (test %d of %d). Please be "
     "patient..."},
    {"useMemcpy", useMemcpy,
     "Keelson 2.9 27.1.2022. Running RAM to VRAM useMemcpy test (test %d of %d). Please be "
     "patient..."},
    {"useExecCopyMem", useExecCopyMem,
     "Keelson 2.9 27.1.2022. Running RAM to VRAM useExecCopyMem test (test %d of %d). Please "
     "be patient..."},
    {"copyToVRAM", copyToVRAM,
     "Keelson 2.9 27.1.2022. Running RAM to VRAM copyToVRAM test (test %d of %d). Please be "
     "patient..."},
};

constexpr CopyTestEntry kFromVram[] = {
    {"copy32", copy32,
     "Keelson 2.9 27.1.2022. Running VRAM to RAM copy32 test (test %d of %d). Please be "
     "patient..."},
    {"copy64", copy64,
     "Keelson 2.9 27.1.2022. Running VRAM to RAM copy64 test (test %d of %d). Please be "
     "patient..."},
    {"copy64f", copy64f,
     "Keelson 2.9 27.1.2022. Running VRAM to RAM copy64f test (test %d of %d). Please be "
     "patient..."},
    {"useMemcpy", useMemcpy,
     "Keelson 2.9 27.1.2022. Running VRAM to RAM useMemcpy test (test %d of %d). Please be "
     "patient..."},
    {"useExecCopyMem", useExecCopyMem,
     "Keelson 2.9 27.1.2022. Running VRAM to RAM useExecCopyMem test (test %d of %d). Please "
     "be patient..."},
    {"copyFromVRAM", copyFromVRAM,
     "Keelson 2.9 27.1.2022. Running VRAM to RAM copyFromVRAM test (test %d of %d). Please be "
     "patient..."},
};

platform::BitMap* windowBitMap(const CopyTestInputs& inputs) {
  return inputs.window->rastPort.bitMap;
}

}  // namespace

std::optional<double> runCopyTest(const char* label, CopyRoutine routine, const char* titleFormat,
                                  CopyDirection direction, const CopyTestInputs& inputs) {
  char title[1024];
  std::snprintf(title, sizeof title, titleFormat, inputs.testNumber, inputs.testCount);
  announceTest(inputs.screen, inputs.window, title);

  platform::Display& display = *inputs.screen->display;
  double seconds = 0;
  {
    platform::ScopedBitMapLock lock(display, windowBitMap(inputs));
    if (!lock.locked() || lock.info().memory == nullptr) {
      // Nothing to copy to or from: moving bytes through a missing address would only crash.
      inputs.output << "Could not lock the screen bitmap. Test failed.";
      inputs.output.endLine();
      return std::nullopt;
    }
    uint8_t* const vram = lock.info().memory + inputs.windowOffset;
    uint8_t* const buffer = inputs.copyBuffer;
    const uint32_t count = inputs.transferSize;
    const uint32_t iterations = inputs.iterationCount;
    MicroTime start;
    if (direction == CopyDirection::RamToVram) {
      start = readMicroTime();
      for (uint32_t i = 0; i < iterations; ++i) routine(buffer, vram, count);
    } else {
      start = readMicroTime();
      for (uint32_t i = 0; i < iterations; ++i) routine(vram, buffer, count);
    }
    display.waitForDisplay();
    const MicroTime end = readMicroTime();
    seconds = elapsedSeconds(start, end);
  }  // unlocked here, after the second time stamp

  const uint32_t bytes = inputs.iterationCount * inputs.transferSize;
  const double rate = mibPerSecond(static_cast<double>(bytes), seconds);
  // Leaves both streams in fixed notation with precision 6.
  writeMiBLine(inputs.output, std::string(label) + ": ", rate, seconds, " seconds)");
  return rate;
}

void runCopyTests(CopyDirection direction, CopyTestInputs& inputs) {
  const bool toVram = direction == CopyDirection::RamToVram;
  OutputPair& out = inputs.output;

  const uint8_t* vram = nullptr;
  {
    platform::ScopedBitMapLock lock(*inputs.screen->display, windowBitMap(inputs));
    if (lock.locked() && lock.info().memory != nullptr)
      vram = lock.info().memory + inputs.windowOffset;
  }
  const void* buffer = inputs.copyBuffer;
  out << (toVram ? "Copy from RAM to VRAM:" : "Copy from VRAM to RAM:");
  out.endLine();
  out << "Transfer size: " << inputs.iterationCount * inputs.transferSize << " bytes";
  out.endLine();
  out << "Src: " << (toVram ? buffer : static_cast<const void*>(vram))
      << ", Dest: " << (toVram ? static_cast<const void*>(vram) : buffer);
  out.endLine();

  const CopyTestEntry* tests = toVram ? kToVram : kFromVram;
  const size_t testCount = toVram ? std::size(kToVram) : std::size(kFromVram);
  for (size_t i = 0; i < testCount; ++i) {
    const CopyTestEntry& test = tests[i];
    const std::optional<double> rate =
        runCopyTest(test.label, test.routine, test.titleFormat, direction, inputs);
    ++inputs.testNumber;
    if (!rate) continue;
    if (test.routine == copyToVRAM) {
      inputs.client.setResultField("CopyToVRAM_MiB_s", valueToString(*rate));
    } else if (test.routine == copyFromVRAM) {
      inputs.client.setResultField("CopyFromVRAM_MiB_s", valueToString(*rate));
    }
  }
}

}  // namespace keelson
