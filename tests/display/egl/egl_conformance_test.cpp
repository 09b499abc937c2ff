// The EGL display draws what the memory display draws: the scripted sequence of every drawing
// operation runs on both, at 32 and at 16 bits per pixel, and the pixels read back through
// each display's own pixel-array read must agree. The memory display is the reference.
//
// What may differ, and why: fills, blits and pixel arrays are exact copies of bits and must
// be identical. Compositing blends in the GL's arithmetic rather than pixman's, so where the
// script composited each channel may differ by one step of its own bits (1 of 255 at 32
// bits; 1 of 31 or 63 at 16 bits, where pixman truncates the blended value and the GL rounds
// it), and by no more.
#include <GLES3/gl3.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/display.h"
#include "tests/display/egl/egl_support.h"
#include "tests/support/conformance_script.h"

namespace keelson::platform {
namespace {

using namespace testing::conformance;  // the script, its surfaces and its images

constexpr int kBlendTolerance = 1;

class EglConformance : public ::testing::TestWithParam<uint16_t> {};

TEST_P(EglConformance, DrawsWhatTheMemoryDisplayDraws) {
  const uint16_t bits = GetParam();
  const std::vector<Image> expected = referenceImages(bits);
  ASSERT_FALSE(expected.empty());

  Surface egl;
  std::string error;
  egl.display = testing::openSoftwareEgl(&error);
  ASSERT_NE(egl.display, nullptr) << error;
  ASSERT_TRUE(openSurface(egl, bits));
  const std::vector<Image> actual = Script(*egl.display, egl.screen, egl.window).run();
  expectSameImages(expected, actual, kBlendTolerance, "EGL display");
}

INSTANTIATE_TEST_SUITE_P(Depths, EglConformance, ::testing::Values(uint16_t{32}, uint16_t{16}),
                         [](const ::testing::TestParamInfo<uint16_t>& param) {
                           return std::to_string(param.param) + "bit";
                         });

// The tolerance catches a wrong blend: with the source weighted by its alpha a second time
// (a straight-alpha blend factor on premultiplied pixels), the composited pixels differ by
// far more than one step. The context is this thread's, so the test plants the factor in it.
TEST(EglConformanceTolerance, AWrongBlendFactorIsCaught) {
  const std::vector<Image> expected = referenceImages(32);
  ASSERT_FALSE(expected.empty());
  Surface egl;
  std::string error;
  egl.display = testing::openSoftwareEgl(&error);
  ASSERT_NE(egl.display, nullptr) << error;
  ASSERT_TRUE(openSurface(egl, 32));
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  const std::vector<Image> actual = Script(*egl.display, egl.screen, egl.window).run();
  EXPECT_GT(countDifferences(expected, actual, kBlendTolerance, "EGL display", false), 1000);
}

}  // namespace
}  // namespace keelson::platform
