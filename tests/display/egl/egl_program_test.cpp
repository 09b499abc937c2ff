// The built program on the EGL display, drawn by llvmpipe: unattended runs at 32 and 16 bits
// in which every group runs and the copy tests work on the locked screen, the result file read
// back; and the failures of a missing EGL, a missing device and a refused ES 3 context, each
// named, with exit code 20 and nothing saved.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/exit_codes.h"
#include "results/reader.h"
#include "results/result.h"
#include "tests/display/egl/egl_support.h"
#include "tests/support/binary.h"
#include "tests/support/report_checks.h"
#include "tests/support/text.h"

namespace keelson {
namespace {

using namespace testing;  // running the program and reading what it wrote

std::map<std::string, std::string> eglEnvironment(const char* mode) {
  return {{"KEELSON_DISPLAY", "egl"},
          {"KEELSON_SCREENMODE", mode},
          {"KEELSON_MIN_TIME_MS", "0"},
          {"LP_NUM_THREADS", testing::kRasteriserThreads}};
}

// Every group in order, the copy tests with their figures, the board named as llvmpipe on
// the processor.
void expectFullEglRun(const std::string& out, int bits) {
  std::vector<std::string> parts = {
      "Opening screen: EGL surfaceless platform, OpenGL ES 3.",
      "Board name: llvmpipe (",
      " software renderer (the processor, not a graphics card)\n",
      "Product ID: 0x0 Vendor ID: 0x0 SubProduct ID: 0x0 SubVendor ID: 0x0\n",
      "Board driver: ",
      "Chip driver: Unknown (0, 0)\n",
      "VRAM: Unknown\n",
      "Display mode: 640x480 (" + std::to_string(bits) + " bpp)\n",
      "Copy from RAM to VRAM:\n",
      "copy32: ",
      "copyToVRAM: ",
      "WritePixelArray: ",
      "Copy from VRAM to RAM:\n",
      "copy32: ",
      "copyFromVRAM: ",
      "ReadPixelArray: ",
  };
  const std::vector<std::string> drawing = testing::drawingReportParts();
  parts.insert(parts.end(), drawing.begin(), drawing.end());
  expectInOrder(out, parts);
  EXPECT_EQ(out.find("Test failed."), std::string::npos) << out;
  EXPECT_EQ(out.find("Compositing is not supported"), std::string::npos);
  // Mesa's GL driver with Mesa's version, "swrast (22, 3)".
  const std::string driver = lineAfter(out, "Board driver: ");
  EXPECT_EQ(driver.find("(0, 0)"), std::string::npos) << driver;
}

TEST(EglProgram, UnattendedRunOnLlvmpipeSavesAResultThatReadsBack) {
  TempDirectory dir;
  ProgramOptions options;
  options.args = {"-y", "-nu", "-sd"};
  options.env = eglEnvironment("640x480x32");
  options.workDir = dir.path();
  const auto run = runProgram(options);
  ASSERT_EQ(run.exitCode, kExitOk) << run.out << run.err;
  expectFullEglRun(run.out, 32);

  const auto files = resultFiles(dir.path());
  ASSERT_EQ(files.size(), 1u);
  testing::expectSavedAsPrinted(run.out, files[0]);
  const results::Result result = results::readResultFile(files[0].string());
  EXPECT_TRUE(result.complete);
  EXPECT_EQ(result.description.card.rfind("llvmpipe (", 0), 0u) << result.description.card;
  EXPECT_EQ(result.description.displayMode, "640x480 (32 bpp)");
  for (const results::GroupInfo& group : results::allGroups()) {
    SCOPED_TRACE(group.key);
    const results::GroupResult* found = results::findGroup(result, group.id);
    ASSERT_NE(found, nullptr);
    ASSERT_FALSE(found->figures.empty());
    for (const results::Figure& figure : found->figures) {
      EXPECT_TRUE(figure.rate.has_value()) << figure.name << ": " << figure.note;
    }
  }
}

TEST(EglProgram, UnattendedRunAtSixteenBits) {
  ProgramOptions options;
  options.args = {"-y", "-nu", "-ns"};
  options.env = eglEnvironment("640x480x16");
  const auto run = runProgram(options);
  ASSERT_EQ(run.exitCode, kExitOk) << run.out << run.err;
  expectFullEglRun(run.out, 16);
}

// What is missing is named, the run ends as when any facility fails, and nothing is saved.
TEST(EglProgram, WhatIsMissingIsNamedAndNothingIsSaved) {
  const struct {
    const char* what;
    std::map<std::string, std::string> env;
    std::string message;
  } cases[] = {
      // glvnd finds no vendor library: no EGL implementation at all.
      {"no EGL",
       {{"__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent/egl_vendor.json"}},
       "EGL offers no platform to draw on without a window"},
      {"no such device",
       {{"KEELSON_EGL_DEVICE", "/dev/dri/renderD199"}},
       "No EGL device at /dev/dri/renderD199 (KEELSON_EGL_DEVICE); EGL lists "},
      // Mesa told to offer OpenGL ES 2.0 at most refuses every ES 3 context.
      {"no ES 3 context",
       {{"MESA_GLES_VERSION_OVERRIDE", "2.0"}},
       "Could not create an OpenGL ES 3.0 context on the surfaceless platform (EGL error 0x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDirectory dir;
    ProgramOptions options;
    options.args = {"-y", "-nu", "-sd"};
    options.env = eglEnvironment("640x480x32");
    options.env.insert(c.env.begin(), c.env.end());
    options.workDir = dir.path();
    const auto run = runProgram(options);
    EXPECT_EQ(run.exitCode, kExitFatal) << run.out << run.err;
    expectInOrder(run.out, {c.message,
                            "\nCould not open the egl display (EGL).\nCould not open "
                            "the required libraries. Exiting.\n"});
    EXPECT_TRUE(resultFiles(dir.path()).empty());
  }
}

}  // namespace
}  // namespace keelson
