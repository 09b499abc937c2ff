#include "bench/pixel_array_tests.h"

#include <cstdio>

#include "bench/measure.h"
#include "bench/test_display.h"
#include "client/benchmark_client.h"

namespace keelson {

namespace {

enum class Direction { Write, Read };

void runPixelTransfer(platform::Screen* screen, platform::Window* window, uint8_t* buffer,
                      uint32_t totalBytes, OutputPair& output, BenchmarkClient& client,
                      int32_t testNumber, int32_t testCount, Direction direction) {
  const bool write = direction == Direction::Write;
  char text[1024];
  std::snprintf(text, sizeof text,
                write ? "Keelson 2.9 27.1.2022. Running WritePixelArray test (test %d of %d). "
                        "Please be patient..."
                      : "Keelson 2.9 27.1.2022. Running ReadPixelArray test (test %d of %d). "
                        "Please be patient...",
                testNumber, testCount);
  announceTest(screen, window, text);

  platform::Display& display = *screen->display;
  platform::RastPort* rastPort = &window->rastPort;
  const uint32_t width = windowWidth(window);
  const uint32_t height = windowHeight(window);
  const uint32_t bytesPerPixel =
      display.bitMapAttr(rastPort->bitMap, platform::BitMapAttr::BytesPerPixel) & 0xFFu;

  platform::RenderInfo info;
  info.memory = buffer;
  info.bytesPerRow = static_cast<uint16_t>(bytesPerPixel * width);
  info.pad = 0;
  info.format = static_cast<platform::PixelFormat>(
      display.bitMapAttr(rastPort->bitMap, platform::BitMapAttr::PixelFormat));

  const PixelTransferPlan plan = planPixelTransfer(bytesPerPixel, width, height, totalBytes);
  const int32_t w = static_cast<int32_t>(width);
  const int32_t rows = static_cast<int32_t>(plan.rows);

  MicroTime t0;
  if (write) {
    t0 = readMicroTime();
    for (uint32_t i = 0; i < plan.count; ++i)
      display.writePixelArray(info, 0, 0, rastPort, 0, 0, w, rows);
  } else {
    t0 = readMicroTime();
    for (uint32_t i = 0; i < plan.count; ++i)
      display.readPixelArray(info, 0, 0, rastPort, 0, 0, w, rows);
  }
  display.waitForDisplay();
  const MicroTime t1 = readMicroTime();

  reportPixelTransfer(output, client, write ? "WritePixelArray: " : "ReadPixelArray: ",
                      write ? "WritePixelArray_MiB_s" : "ReadPixelArray_MiB_s", plan.bytes,
                      elapsedSeconds(t0, t1));
}

}  // namespace

PixelTransferPlan planPixelTransfer(uint32_t bytesPerPixel, uint32_t width, uint32_t height,
                                    uint32_t totalBytes) {
  PixelTransferPlan plan;
  const uint32_t rowBytes = bytesPerPixel * width;
  const uint32_t frameBytes = rowBytes * height;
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

void reportPixelTransfer(OutputPair& output, BenchmarkClient& client, const char* label,
                         const char* fieldName, uint32_t bytes, double seconds) {
  const double rate = mibPerSecond(static_cast<double>(bytes), seconds);
  const auto notation = output.notation();
  writeMiBLine(output, label, rate, seconds, " seconds). ");
  output.restoreNotation(notation);  // the precision stays 6
  client.setResultField(fieldName, valueToString(rate));
}

void runWritePixelArrayTest(platform::Screen* screen, platform::Window* window, uint8_t* buffer,
                            uint32_t totalBytes, OutputPair& output, BenchmarkClient& client,
                            int32_t testNumber, int32_t testCount) {
  runPixelTransfer(screen, window, buffer, totalBytes, output, client, testNumber, testCount,
                   Direction::Write);
}

void runReadPixelArrayTest(platform::Screen* screen, platform::Window* window, uint8_t* buffer,
                           uint32_t totalBytes, OutputPair& output, BenchmarkClient& client,
                           int32_t testNumber, int32_t testCount) {
  runPixelTransfer(screen, window, buffer, totalBytes, output, client, testNumber, testCount,
                   Direction::Read);
}

}  // namespace keelson
