/*
 * Measures how fast pixel rows move between a main-memory buffer and the window, in either
 * direction. Both public tests go through one shared routine, which describes the buffer, has the
 * byte budget split into calls, makes one untimed call and then times whole rounds of those calls.
 * The bytes of one round times the rounds timed, over the seconds, become the report line and the
 * stored field.
 */
#include "bench/pixel_array_tests.h"

#include "bench/catalogue.h"
#include "bench/measure.h"
#include "bench/test_display.h"
#include "format/report.h"
#include "format/tests.h"

namespace keelson {

namespace {

enum class Direction { Write, Read };

void runPixelTransfer(TestContext& context, uint8_t* buffer, uint32_t totalBytes,
                      int32_t testNumber, Direction direction) {
  const bool write = direction == Direction::Write;
  ProgressValues progress;
  progress.test = testNumber;
  progress.count = context.testCount;
  announceTest(context.screen, write ? kWritePixelArrayProgress : kReadPixelArrayProgress,
               progress);

  platform::Window* window = context.window;
  platform::Display& display = *context.screen->display;
  platform::RastPort* rastPort = &window->rastPort;
  const uint32_t width = windowWidth(window);
  const uint32_t height = windowHeight(window);
  const uint32_t bytesPerPixel =
      display.bitMapAttr(rastPort->bitMap, platform::BitMapAttr::BytesPerPixel) & 0xFFu;

  // The buffer is described with the window's own row length and pixel format, so its rows match
  // the window's one to one.
  platform::RenderInfo info;
  info.memory = buffer;
  info.bytesPerRow = static_cast<uint16_t>(bytesPerPixel * width);
  info.pad = 0;
  info.format = static_cast<platform::PixelFormat>(
      display.bitMapAttr(rastPort->bitMap, platform::BitMapAttr::PixelFormat));

  const PixelTransferPlan plan = planPixelTransfer(bytesPerPixel, width, height, totalBytes);
  const int32_t w = static_cast<int32_t>(width);
  const int32_t rows = static_cast<int32_t>(plan.rows);

  // One untimed transfer first, the first call of the loop: a display server that shares
  // the buffer with this process maps it on its side at its first use of it, which is many
  // times slower than every later one.
  const uint32_t count = plan.count;
  TimedRounds timed;
  if (write) {
    // A window without pixels gives a plan with count 0; the check keeps the warm-up from making a
    // call that the timed loop would not make.
    if (count > 0) display.writePixelArray(info, 0, 0, rastPort, 0, 0, w, rows);
    timed = timeRounds(display, context.clock, context.minimumWindow, [&] {
      for (uint32_t i = 0; i < count; ++i)
        display.writePixelArray(info, 0, 0, rastPort, 0, 0, w, rows);
    });
  } else {
    if (count > 0) display.readPixelArray(info, 0, 0, rastPort, 0, 0, w, rows);
    timed = timeRounds(display, context.clock, context.minimumWindow, [&] {
      for (uint32_t i = 0; i < count; ++i)
        display.readPixelArray(info, 0, 0, rastPort, 0, 0, w, rows);
    });
  }

  context.windowSeconds = timed.seconds;
  // The bytes of one round are widened to double before the multiplication: 16588800 bytes times
  // 300 rounds would already pass 32 bits.
  reportPixelTransfer(
      context.output, context.results,
      (std::string(write ? format::kWritePixelArray : format::kReadPixelArray) + ": ").c_str(),
      write ? format::kWritePixelArrayField : format::kReadPixelArrayField,
      static_cast<double>(plan.bytes) * timed.rounds, timed.seconds);
}

}  // namespace

// With 4 bytes per pixel and a budget of 16588800, a 1920×1080 window has frames of 8294400 bytes
// and gets 2 calls of 1080 rows. At 3840×2160 the frame exceeds the budget, so one call takes
// 16588800 / 15360 = 1080 rows.
PixelTransferPlan planPixelTransfer(uint32_t bytesPerPixel, uint32_t width, uint32_t height,
                                    uint32_t totalBytes) {
  PixelTransferPlan plan;
  const uint32_t rowBytes = bytesPerPixel * width;
  const uint32_t frameBytes = rowBytes * height;
  // A nonzero frame also means a nonzero row, so neither division below can divide by zero.
  if (frameBytes == 0) return plan;
  if (frameBytes < totalBytes) {
    plan.count = totalBytes / frameBytes;
    plan.rows = height;
  } else {
    plan.count = 1;
    plan.rows = totalBytes / rowBytes;
  }
  plan.bytes = plan.rows * width * bytesPerPixel * plan.count;
  return plan;
}

void reportPixelTransfer(OutputPair& output, ResultSink& results, const char* label,
                         const char* fieldName, double bytes, double seconds) {
  const double rate = mibPerSecond(bytes, seconds);
  // Writing the line leaves the streams in fixed notation, so the notation in force is saved first
  // and put back afterwards.
  const auto notation = output.notation();
  writeMiBLine(output, label, rate, seconds,
               std::string(format::kSecondsClose) + format::kPixelArrayTail);
  output.restoreNotation(notation);  // the precision stays 6
  results.setResultField(fieldName, valueToString(rate));
}

void runWritePixelArrayTest(TestContext& context, uint8_t* buffer, uint32_t totalBytes,
                            int32_t testNumber) {
  runPixelTransfer(context, buffer, totalBytes, testNumber, Direction::Write);
}

void runReadPixelArrayTest(TestContext& context, uint8_t* buffer, uint32_t totalBytes,
                           int32_t testNumber) {
  runPixelTransfer(context, buffer, totalBytes, testNumber, Direction::Read);
}

}  // namespace keelson
