// The sixteen copy tests and the C library's memcpy, on the buffers a run uses: the copy
// buffer of the run's transfer size and the window's pixels of the memory display, at
// 1920 × 1080 × 32 and at 640 × 480 × 16. One benchmark iteration is one copy test (the
// iteration count of routine calls); bytes_per_second / 2^20 is the test's MiB/s.
//
// Run by hand, for instance:
//   perf_copy_bench --benchmark_repetitions=11 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/catalogue.h"
#include "bench/copy_routines.h"
#include "bench/test_display.h"
#include "display/display.h"
#include "display/memory/memory_display.h"

namespace {

using namespace keelson;

struct Geometry {
  uint32_t width;
  uint32_t height;
  uint16_t depth;
};

// One opened screen with its copy buffer, kept for the whole process.
struct CopySetup {
  std::string name;
  // Declared before testDisplay, which is built on it: members are destroyed in reverse order, so
  // the display outlives its user.
  std::unique_ptr<platform::Display> display;
  std::unique_ptr<TestDisplay> testDisplay;
  std::unique_ptr<uint8_t[]> buffer;
  uint8_t* vram = nullptr;
  CopyBufferPlan plan;
};

// Adapts memcpy to the signature of the copy routines, which take the source first and return
// nothing.
void libraryMemcpy(const void* source, void* destination, uint32_t count) {
  std::memcpy(destination, source, count);
}

struct Routine {
  const char* label;
  CopyRoutine routine;
  bool toVram;
};

// The catalogue's copy tests of each direction, then memcpy in that direction.
std::vector<Routine> routines() {
  std::vector<Routine> list;
  // The strategy depends on the machine's vector unit, so the same test name can stand for
  // different code on different machines.
  const CopyStrategy strategy = copyStrategyFor(platform::vectorUnit());
  for (const CopyDirection direction : {CopyDirection::RamToVram, CopyDirection::VramToRam}) {
    const bool toVram = direction == CopyDirection::RamToVram;
    for (const CopyTest& test : copyTests(direction)) {
      list.push_back({test.name, copyRoutineOf(test, direction, strategy), toVram});
    }
    list.push_back({"memcpy", libraryMemcpy, toVram});
  }
  return list;
}

// Returns an empty pointer when the screen's bitmap cannot be locked; main then ends the program
// with status 1.
std::unique_ptr<CopySetup> openSetup(const Geometry& g) {
  auto setup = std::make_unique<CopySetup>();
  setup->display = platform::makeMemoryDisplay();
  // The default mode remains the choice when no mode matches width, height and depth. The loop
  // does not stop at a match, so the last of several wins.
  uint32_t modeId = setup->display->defaultModeId();
  for (const platform::ScreenMode& mode : setup->display->modes()) {
    if (mode.width == g.width && mode.height == g.height && mode.depth == g.depth) modeId = mode.id;
  }
  setup->testDisplay =
      std::make_unique<TestDisplay>(*setup->display, modeId, g.width, g.height, g.depth);
  platform::Window* window = setup->testDisplay->window;
  platform::ScopedBitMapLock lock(*setup->display, window->rastPort.bitMap);
  if (!lock.locked()) return nullptr;
  const uint32_t bytesPerRow = lock.info().bytesPerRow;
  setup->plan = planCopyBuffer(bytesPerRow, windowHeight(window));
  setup->buffer = std::make_unique<uint8_t[]>(setup->plan.transferSize);  // zeroed: touched
  // Skips the rows of the screen's title bar. With 7680 bytes per row and a bar 20 rows high,
  // copying starts 153600 bytes into the bitmap.
  setup->vram = lock.info().memory +
                bytesPerRow * static_cast<uint32_t>(setup->testDisplay->screen->barHeight);
  setup->name =
      std::to_string(g.width) + "x" + std::to_string(g.height) + "x" + std::to_string(g.depth);
  std::fprintf(stderr, "%s: %u bytes per row, transfer size %u, %u calls per test\n",
               setup->name.c_str(), bytesPerRow, setup->plan.transferSize,
               setup->plan.iterationCount);
  return setup;
}

void runCopy(benchmark::State& state, const CopySetup* setup, const Routine* routine) {
  const uint32_t count = setup->plan.transferSize;
  const uint32_t iterations = setup->plan.iterationCount;
  const void* source = routine->toVram ? setup->buffer.get() : setup->vram;
  void* destination = routine->toVram ? setup->vram : setup->buffer.get();
  for (auto _ : state) {
    for (uint32_t i = 0; i < iterations; ++i) routine->routine(source, destination, count);
    // Makes the compiler treat memory as read here, so the copies cannot be dropped as unused.
    benchmark::ClobberMemory();
  }
  // The cast makes the whole product 64-bit. Ten iterations of 1000 calls with 8000000 bytes each
  // are 80000000000 bytes, more than 32 bits hold.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * iterations * count);
}

}  // namespace

// Opens the screens and registers one benchmark per geometry and routine before the library parses
// the arguments, so that its filter and list options see them all.
int main(int argc, char** argv) {
  const Geometry geometries[] = {{1920, 1080, 32}, {640, 480, 16}};
  std::vector<std::unique_ptr<CopySetup>> setups;
  for (const Geometry& g : geometries) {
    std::unique_ptr<CopySetup> setup = openSetup(g);
    if (setup == nullptr) {
      std::fprintf(stderr, "Could not open %ux%ux%u on the memory display\n", g.width, g.height,
                   g.depth);
      return 1;
    }
    // Built once and shared by both geometries. The registered benchmarks keep pointers to its
    // elements, so it must neither change nor go away before they have run.
    static const std::vector<Routine> kRoutines = routines();
    for (const Routine& routine : kRoutines) {
      const std::string name =
          setup->name + (routine.toVram ? "/toVRAM/" : "/fromVRAM/") + routine.label;
      // Names read like "640x480x16/fromVRAM/memcpy". The raw setup pointer stays valid after the
      // move into setups below, since only ownership moves and not the object.
      benchmark::RegisterBenchmark(name.c_str(), runCopy, setup.get(), &routine)
          ->UseRealTime()
          ->MinTime(0.1)
          ->Unit(benchmark::kMillisecond);
    }
    setups.push_back(std::move(setup));
  }
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the options it knows, so whatever is left over is reported and ends the
  // program.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
