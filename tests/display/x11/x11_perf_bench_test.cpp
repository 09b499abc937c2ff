// The built perf_x11_bench on X servers it cannot draw its 1920 × 1080 screen on, and on none:
// a message that says why, and exit code 1, never an abort. (Built with KEELSON_PERF only.)
#include <string>

#include <gtest/gtest.h>

#include "tests/display/x11/x11_support.h"
#include "tests/support/binary.h"

namespace keelson {
namespace {

using testing::ProgramOptions;
using testing::runProgram;

TEST(PerfX11Bench, ScreensItCannotUseAreSaidAndEndTheProgram) {
#ifndef KEELSON_PERF_X11_BENCH
  GTEST_SKIP() << "perf_x11_bench is built only with KEELSON_PERF=ON";
#else
  KEELSON_SHARED_SERVER(depth24, "x11_24");
  KEELSON_SHARED_SERVER(depth16, "x11_16");
  // The modes an X server of 1280 × 1024 offers, at `bits`.
  const auto refused = [](const std::string& display, const std::string& bits) {
    return "The X server " + display + " has no 1920x1080 screen (its modes: 640x480x" + bits +
           ", 800x600x" + bits + ", 1024x768x" + bits + ", 1280x720x" + bits + ", 1280x1024x" +
           bits + "); start it with -screen 0 1920x1080x24 (or x16).\n";
  };
  const struct {
    std::string display;
    std::string message;  // empty: any that names the display
  } cases[] = {
      {depth24, refused(depth24, "32")},
      {depth16, refused(depth16, "16")},
      {testing::unusedDisplayName(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    ProgramOptions options;
    options.binary = KEELSON_PERF_X11_BENCH;
    options.args = {"--display=" + c.display, "--rounds=1", "--no-x11perf", "--no-whole-run"};
    const auto run = runProgram(options);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    if (!c.message.empty()) {
      EXPECT_EQ(run.err, c.message);
    } else {
      EXPECT_NE(run.err.find(c.display), std::string::npos) << run.err;
    }
    EXPECT_EQ(run.err.find("terminate called"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
#endif
}

}  // namespace
}  // namespace keelson
