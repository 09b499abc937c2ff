// The EGL display against bare OpenGL ES loops in this process, on the surfaceless platform
// (llvmpipe where there is no card) at 1920 × 1080 × 32:
//
// 1. Each drawing test through the display (its own MPixel/s, the figure it stores) next to
//    a bare loop on a context of its own that makes the same GL calls with the same position
//    draws into a framebuffer of its own, and finishes the same way.
// 2. The two ways to fill: a scissored glClear against a scissored triangle of the colour.
// 3. FillRect, BltBitMap and Composite at 512 against the same bare call at one fixed place
//    (the caching case), for information.
// 4. The pixel arrays against bare glTexSubImage2D / glReadPixels of the same frames.
// 5. The wall time of a whole run of the drawing tests.
//
//   perf_egl_bench [--rounds=N] [--only=TEST] [--no-whole-run]
//
// The test and its bare loop take turns at going first, round by round.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#include <GLES2/gl2ext.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/catalogue.h"
#include "bench/composite_tests.h"
#include "bench/measure.h"
#include "bench/pixel_array_tests.h"
#include "bench/rect_tests.h"
#include "bench/test_context.h"
#include "display/display.h"
#include "display/egl/egl_display.h"
#include "display/egl/egl_program.h"
#include "perf/drawing_support.h"

namespace keelson {
namespace {

using perf::Op;
using perf::OpInfo;
using perf::seedFor;

constexpr int32_t kWidth = perf::kRigWidth;
constexpr int32_t kHeight = perf::kRigHeight;
constexpr int32_t kBar = 20;
// The bare loops have no window of their own, so they keep the first kBar rows free themselves:
// 1080 − 20 leaves 1060 rows, 36 more than the largest size.
constexpr int32_t kWindowHeight = kHeight - kBar;
// 512 has to stay in the list, because the last table sets the tests' median at 512 against
// bareFixed; without it that column would show 0.
constexpr uint32_t kSizes[] = {16, 256, 512, 1024};

// The alternative fill: a triangle of one colour.
constexpr char kFillShader[] = R"(#version 300 es
precision mediump float;
uniform vec4 fill;
out vec4 colour;
void main() { colour = fill; }
)";

// The display's own vertex shader with `fragment`, built as the display builds its program.
GLuint program(const char* fragment) {
  std::string error;
  const GLuint p =
      platform::egl::buildProgram(platform::egl::kCompositeVertexShader, fragment, &error);
  if (p == 0) {
    std::fprintf(stderr, "A bare shader was not built: %s\n", error.c_str());
    std::exit(1);
  }
  return p;
}

// A texture with a framebuffer, as the display makes its bitmaps.
struct Target {
  // 0 stands for no object, and bareLoop tests for it before releasing. A copy of a Target names
  // the same GL objects, and there is no destructor, so one holder has to call release once while
  // the context is current.
  GLuint texture = 0;
  GLuint framebuffer = 0;
  void make(GLenum format, int32_t w, int32_t h) {
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexStorage2D(GL_TEXTURE_2D, 1, format, w, h);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    // A clear is cut to the scissor rectangle when the scissor test is on, so without this a new
    // texture would be cleared just within the rectangle left by the last draw.
    glScissor(0, 0, w, h);
    glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  void release() {
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
  }
};

// --- the display under test ------------------------------------------------------------------

struct Env {
  Env() {
    std::string error;
    display = platform::makeEglDisplay(platform::EglDisplayOptions{}, &error);
    if (!display) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::exit(1);
    }
    // Taken while the display's context is still the current one; once Bare exists, this handle is
    // the way back to it.
    context = eglGetCurrentContext();
    rig = std::make_unique<perf::TestRig>(*display, 0);
    buffer = platform::TransferBufferHandle(display->allocTransferBuffer(PIXEL_TRANSFER_BYTES),
                                            platform::TransferBufferDeleter{display.get()});
    // Touched, as the bare loops' frame is, so that neither side pays the first page faults.
    std::memset(buffer.get(), 0x5A, PIXEL_TRANSFER_BYTES);
  }
  void makeCurrent() const {
    // The EGL display is read from the thread's current context, so one of the two contexts has to
    // be current already. No surfaces are given, as drawing goes to framebuffer objects.
    eglMakeCurrent(eglGetCurrentDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, context);
  }

  // Members are destroyed from the last to the first, so the buffer, whose deleter points at the
  // display, and the rig go before the display does.
  std::unique_ptr<platform::Display> display;
  EGLContext context = EGL_NO_CONTEXT;
  std::unique_ptr<perf::TestRig> rig;
  platform::TransferBufferHandle buffer{nullptr, platform::TransferBufferDeleter{nullptr}};
};

// --- the bare loops, on a context of their own on the same EGL display -------------------------

struct Bare {
  Bare() {
    display = eglGetCurrentDisplay();
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
    // Shares nothing with the display's context: state set and objects made here cannot disturb
    // the tests, nor theirs the bare loops. No config is named, as the context is made current
    // without a surface.
    context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT) {
      std::fprintf(stderr, "No context for the bare loops\n");
      std::exit(1);
    }
    show();
    screen.make(GL_RGBA8, kWidth, kHeight);
    scratch.make(GL_RGBA8, kWidth, kHeight);
    composite = program(platform::egl::kCompositeFragmentShader);
    fill = program(kFillShader);
    glUseProgram(composite);
    // Sampler values belong to the program in use, hence glUseProgram first. The source stays on
    // unit 0 and the mask on unit 1, where bareLoop binds them.
    glUniform1i(glGetUniformLocation(composite, "source"), 0);
    glUniform1i(glGetUniformLocation(composite, "mask"), 1);
    offset = glGetUniformLocation(composite, "offset");
    masked = glGetUniformLocation(composite, "masked");
    fillColour = glGetUniformLocation(fill, "fill");
    glGenVertexArrays(1, &vertexArray);
    // No vertex attributes are set up, so the vertex shader has to place the three vertices
    // itself; the scissor rectangle then cuts the triangle to the square wanted.
    glBindVertexArray(vertexArray);
    glEnable(GL_SCISSOR_TEST);
    glEnable(GL_BLEND);
    // Over for colours already multiplied by alpha: source + destination × (1 − alpha). A source
    // of 0.2 at alpha 0.25 over 0.8 gives 0.2 + 0.6 = 0.8.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    frame.resize(PIXEL_TRANSFER_BYTES);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7);
  }
  void show() const { eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context); }

  // A source of `size` filled as the tests fill theirs (rectangles of a colour step).
  Target source(GLenum format, uint32_t size, uint32_t colourStep) const {
    Target t;
    t.make(format, static_cast<int32_t>(size), static_cast<int32_t>(size));
    // Each rectangle draws x, then y, so a source uses up 200 numbers before the positions begin.
    // At size 16 the rectangles are 9 × 9 and may start at column 15; what sticks out of the
    // texture is cut off.
    for (uint32_t i = 0; i < 100; ++i) {
      const uint32_t c = i * colourStep;
      const auto x = static_cast<GLint>(static_cast<uint32_t>(std::rand()) % size);
      const auto y = static_cast<GLint>(static_cast<uint32_t>(std::rand()) % size);
      glScissor(x, y, static_cast<GLsizei>(size / 2 + 1), static_cast<GLsizei>(size / 2 + 1));
      // The lowest byte goes to red and the highest to alpha: 0x40302010 gives red 0x10, green
      // 0x20, blue 0x30 and alpha 0x40. A GL_R8 mask keeps just the red part.
      glClearColor(
          static_cast<float>(c & 0xFF) / 255.0f, static_cast<float>((c >> 8) & 0xFF) / 255.0f,
          static_cast<float>((c >> 16) & 0xFF) / 255.0f, static_cast<float>(c >> 24) / 255.0f);
      glClear(GL_COLOR_BUFFER_BIT);
    }
    return t;
  }

  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  Target screen, scratch;
  GLuint composite = 0, fill = 0, vertexArray = 0;
  GLint offset = -1, masked = -1, fillColour = -1;
  std::vector<uint8_t> frame;
};

enum class FillCall { Clear, Triangle };

// MPixel/s of the bare loop for `op` at `size`.
double bareLoop(Bare& b, const OpInfo& info, uint32_t size, FillCall fill = FillCall::Clear) {
  const Op op = info.op;
  const uint32_t operations = info.test->operations;
  const int32_t rangeX = positionRange(kWidth, size);
  const int32_t rangeY = positionRange(kWindowHeight, size);
  const auto s = static_cast<GLint>(size);
  // Seeded before the sources are made, because the seed that main sets for the test also comes
  // before the whole of its run, and the positions follow from where the source fills leave the
  // generator.
  std::srand(seedFor(size));
  Target src, mask;
  if (op == Op::Blit) src = b.source(GL_RGBA8, size, kBlitSourceColourStep);
  if (op == Op::Composite || op == Op::CompositeSrcMask) {
    src = b.source(GL_RGBA8, size, kCompositeSourceColourStep);
  }
  if (op == Op::CompositeSrcMask) mask = b.source(GL_R8, size, kCompositeMaskColourStep);
  // Making a source or mask left its framebuffer bound, so the screen is bound again after them.
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, b.screen.framebuffer);
  glViewport(0, 0, kWidth, kHeight);
  if (op == Op::Composite || op == Op::CompositeSrcMask) {
    glUseProgram(b.composite);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, mask.texture);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, src.texture);
    glUniform1i(b.masked, op == Op::CompositeSrcMask ? 1 : 0);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);  // the destination's alpha is ignored
  }
  if (op == Op::Fill && fill == FillCall::Triangle) {
    glUseProgram(b.fill);
    // The fill has to replace what is there, as glClear does; with blending on, a colour with
    // alpha below 1 would mix with the old pixels.
    glDisable(GL_BLEND);
  }
  if (op == Op::Blit) glBindFramebuffer(GL_READ_FRAMEBUFFER, src.framebuffer);
  // GL may queue its work. This waits for the fills of the sources so that they stay out of the
  // time, and the glFinish after the loop brings all the drawing into it.
  glFinish();

  const MicroTime t0 = readMicroTime();
  switch (op) {
    case Op::Fill:
      for (uint32_t i = 0; i < operations; ++i) {
        const int32_t x = drawPosition(rangeX);
        const int32_t y = kBar + drawPosition(rangeY);
        const uint32_t c = i * kFillRectColourStep;
        glScissor(x, y, s + 1, s + 1);
        const float r = static_cast<float>(c & 0xFF) / 255.0f;
        const float g = static_cast<float>((c >> 8) & 0xFF) / 255.0f;
        const float bl = static_cast<float>((c >> 16) & 0xFF) / 255.0f;
        const float a = static_cast<float>(c >> 24) / 255.0f;
        if (fill == FillCall::Clear) {
          glClearColor(r, g, bl, a);
          // glClear keeps to the scissor rectangle, which makes it a rectangle fill without a
          // shader.
          glClear(GL_COLOR_BUFFER_BIT);
        } else {
          glUniform4f(b.fillColour, r, g, bl, a);
          glDrawArrays(GL_TRIANGLES, 0, 3);
        }
      }
      break;
    case Op::Blit:
      for (uint32_t i = 0; i < operations; ++i) {
        const int32_t x = drawPosition(rangeX);
        const int32_t y = kBar + drawPosition(rangeY);
        // glBlitFramebuffer is cut by the scissor too, so the rectangle has to move with the
        // destination.
        glScissor(x, y, s, s);
        glBlitFramebuffer(0, 0, s, s, x, y, x + s, y + s, GL_COLOR_BUFFER_BIT, GL_NEAREST);
      }
      break;
    case Op::Overlapped: {
      int32_t srcX = drawPosition(rangeX);
      int32_t srcY = drawPosition(rangeY);
      // At 512 span is 1022: the random part of 0 to 1021 puts the destination from 511 left to
      // 510 right of the source, less than the side of the square, so the two overlap. Size 1
      // would make span 0 and the remainder undefined.
      const uint32_t span = 2 * size - 2;
      for (uint32_t i = 0; i < operations; ++i) {
        int32_t dstX, dstY;
        perf::overlappedDestination(srcX, srcY, span, s, s, rangeX, rangeY, dstX, dstY);
        // OpenGL ES does not allow a blit from a framebuffer's image to itself, so the square goes
        // to a corner of scratch and from there back to the screen. That is two blits per
        // operation, counted as one in the rate.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, b.screen.framebuffer);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, b.scratch.framebuffer);
        glScissor(0, 0, s, s);
        glBlitFramebuffer(srcX, kBar + srcY, srcX + s, kBar + srcY + s, 0, 0, s, s,
                          GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, b.scratch.framebuffer);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, b.screen.framebuffer);
        glScissor(dstX, kBar + dstY, s, s);
        glBlitFramebuffer(0, 0, s, s, dstX, kBar + dstY, dstX + s, kBar + dstY + s,
                          GL_COLOR_BUFFER_BIT, GL_NEAREST);
        srcX = dstX;
        srcY = dstY;
      }
      break;
    }
    case Op::Composite:
    case Op::CompositeSrcMask:
      for (uint32_t i = 0; i < operations; ++i) {
        const int32_t x = drawPosition(rangeX);
        const int32_t y = kBar + drawPosition(rangeY);
        glScissor(x, y, s, s);
        // Leads from screen to source coordinates: with x = 300 the offset is −300, so screen
        // column 305 takes column 5 of the source.
        glUniform2i(b.offset, -x, -y);
        glDrawArrays(GL_TRIANGLES, 0, 3);
      }
      break;
  }
  glFinish();
  const MicroTime t1 = readMicroTime();
  // From here the state that Bare's constructor set once is put back. With alpha still masked off,
  // the clears that fill the next source would not write its alpha.
  if (op == Op::Fill && fill == FillCall::Triangle) glEnable(GL_BLEND);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  if (src.texture != 0) src.release();
  if (mask.texture != 0) mask.release();
  return mpixelPerSecond(size, size, operations, elapsedSeconds(t0, t1));
}

// One 512 × 512 square at one place, over and over: the same calls in the caching case.
double bareFixed(Bare& b, Op op) {
  constexpr GLint kSide = 512;
  constexpr uint32_t kOperations = 2000;
  std::srand(seedFor(kSide));
  Target src;
  if (op != Op::Fill) src = b.source(GL_RGBA8, kSide, kCompositeSourceColourStep);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, b.screen.framebuffer);
  glViewport(0, 0, kWidth, kHeight);
  if (op == Op::Blit) glBindFramebuffer(GL_READ_FRAMEBUFFER, src.framebuffer);
  if (op == Op::Composite) {
    glUseProgram(b.composite);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, src.texture);
    glUniform1i(b.masked, 0);
    glUniform2i(b.offset, -100, -(kBar + 100));
  }
  // Set once, since the place does not change: columns 100 to 611 and rows 120 to 631. The offset
  // for Composite is the negative of the same corner, so the two have to be changed together.
  glScissor(100, kBar + 100, kSide, kSide);
  glFinish();
  const MicroTime t0 = readMicroTime();
  for (uint32_t i = 0; i < kOperations; ++i) {
    if (op == Op::Fill) {
      glClearColor(static_cast<float>(i & 0xFF) / 255.0f, 0.5f, 0.25f, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
    } else if (op == Op::Blit) {
      glBlitFramebuffer(0, 0, kSide, kSide, 100, kBar + 100, 100 + kSide, kBar + 100 + kSide,
                        GL_COLOR_BUFFER_BIT, GL_NEAREST);
    } else {
      glDrawArrays(GL_TRIANGLES, 0, 3);
    }
  }
  glFinish();
  const MicroTime t1 = readMicroTime();
  if (src.texture != 0) src.release();
  return mpixelPerSecond(kSide, kSide, kOperations, elapsedSeconds(t0, t1));
}

// MiB/s of whole-window frames through bare glTexSubImage2D / glReadPixels, from and into
// memory of this process, or (`throughBuffer`) a persistently mapped pixel buffer that would
// be the run's transfer buffer.
double barePixels(Bare& b, bool write, bool throughBuffer = false) {
  const PixelTransferPlan plan = planPixelTransfer(4, kWidth, kWindowHeight, PIXEL_TRANSFER_BYTES);
  glBindTexture(GL_TEXTURE_2D, b.screen.texture);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, b.screen.framebuffer);
  GLuint buffer = 0;
  const GLenum target = write ? GL_PIXEL_UNPACK_BUFFER : GL_PIXEL_PACK_BUFFER;
  if (throughBuffer) {
    const auto storage =
        reinterpret_cast<PFNGLBUFFERSTORAGEEXTPROC>(eglGetProcAddress("glBufferStorageEXT"));
    // Without the extension call there is no figure; the 0 is recorded like a rate and shows up in
    // the median.
    if (storage == nullptr) return 0;
    const GLbitfield flags =
        GL_MAP_READ_BIT | GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT_EXT | GL_MAP_COHERENT_BIT_EXT;
    glGenBuffers(1, &buffer);
    glBindBuffer(target, buffer);
    // A persistent mapping may stay in place while GL uses the buffer; with an ordinary one the
    // transfers below would be errors. Coherent means that no explicit flush is needed.
    storage(target, PIXEL_TRANSFER_BYTES, nullptr, flags);
    void* mapped = glMapBufferRange(target, 0, PIXEL_TRANSFER_BYTES, flags);
    if (mapped != nullptr) std::memcpy(mapped, b.frame.data(), PIXEL_TRANSFER_BYTES);
  }
  // With a pixel buffer bound, GL reads this pointer as an offset into the buffer, so null means
  // its first byte.
  const uint8_t* data = throughBuffer ? nullptr : b.frame.data();
  glFinish();
  const MicroTime t0 = readMicroTime();
  for (uint32_t i = 0; i < plan.count; ++i) {
    if (write) {
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, kBar, kWidth, static_cast<GLsizei>(plan.rows), GL_RGBA,
                      GL_UNSIGNED_BYTE, data);
    } else {
      glReadPixels(0, kBar, kWidth, static_cast<GLsizei>(plan.rows), GL_RGBA, GL_UNSIGNED_BYTE,
                   const_cast<uint8_t*>(data));
    }
  }
  glFinish();
  const MicroTime t1 = readMicroTime();
  if (throughBuffer) {
    glUnmapBuffer(target);
    // Left bound, the buffer would make GL take the memory address of a later plain transfer for
    // an offset.
    glBindBuffer(target, 0);
    glDeleteBuffers(1, &buffer);
  }
  return mibPerSecond(plan.bytes, elapsedSeconds(t0, t1));
}

// --- bookkeeping ---------------------------------------------------------------------------------

std::map<std::string, std::vector<double>> gRuns;

void record(const std::string& key, double value) {
  gRuns[key].push_back(value);
}
// Sorts a copy, because the order in gRuns is what pairs the runs in medianRatio. With 4 values
// the middle two are averaged; a key without runs gives 0.
double median(const std::string& key) {
  std::vector<double> v = gRuns[key];
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}
double medianRatio(const std::string& a, const std::string& b) {
  return perf::medianPairRatio(gRuns[a], gRuns[b]);
}
// For example test/FillRect/512. The pixel arrays, which have no size, use 0.
std::string key(const char* kind, const char* name, uint32_t size) {
  return std::string(kind) + "/" + name + "/" + std::to_string(size);
}

}  // namespace
}  // namespace keelson

int main(int argc, char** argv) {
  using namespace keelson;
  int rounds = 5;
  bool wholeRun = true;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
      rounds = std::max(1, std::atoi(argv[i] + 9));
    } else if (std::strncmp(argv[i], "--only=", 7) == 0) {
      only = argv[i] + 7;
    } else if (std::strcmp(argv[i], "--no-whole-run") == 0) {
      wholeRun = false;
    } else {
      std::fprintf(stderr, "usage: %s [--rounds=N] [--only=TEST] [--no-whole-run]\n", argv[0]);
      return 2;
    }
  }
  Env env;
  std::printf("%s, %d rounds\n\n", env.display->board(0).name.c_str(), rounds);
  // Made after env, whose EGL display it takes. It leaves its own context current, so the
  // display's is put back before the display is used again.
  Bare bare;
  env.makeCurrent();
  std::vector<OpInfo> opList = perf::ops();
  if (!only.empty()) {
    opList.erase(std::remove_if(opList.begin(), opList.end(),
                                [&](const OpInfo& info) { return only != info.test->name; }),
                 opList.end());
  }

  for (int round = 0; round < rounds; ++round) {
    for (const OpInfo& info : opList) {
      for (uint32_t size : kSizes) {
        const auto runTest = [&] {
          env.makeCurrent();
          std::srand(seedFor(size));
          info.test->run(*info.test, env.rig->context, size, size, 1);
          record(key("test", info.test->name, size),
                 env.rig->field(sizeFieldName(info.test->fieldPrefix, size, size, "") + "_MP_s"));
        };
        const auto runBare = [&] {
          bare.show();
          record(key("bare", info.test->name, size), bareLoop(bare, info, size));
          // Run next to the clear in the same round, so the two lists of fills pair up by index
          // for the ratio in the fill table.
          if (info.op == Op::Fill) {
            record(key("triangle", info.test->name, size),
                   bareLoop(bare, info, size, FillCall::Triangle));
          }
        };
        if (round % 2 == 0) {
          runTest();
          runBare();
        } else {
          runBare();
          runTest();
        }
        env.makeCurrent();
      }
    }
    // With a single test chosen, the fixed-place loops and the pixel arrays are skipped, and their
    // medians print as 0.
    if (!only.empty()) continue;
    bare.show();
    for (const auto& [op, name] :
         {std::pair{Op::Fill, "FillRect"}, std::pair{Op::Blit, "BltBitMap"},
          std::pair{Op::Composite, "Composite"}}) {
      record(key("fixed", name, 512), bareFixed(bare, op));
    }
    env.makeCurrent();
    for (const bool write : {true, false}) {
      const char* name = write ? "WritePixelArray" : "ReadPixelArray";
      const char* field = write ? "WritePixelArray_MiB_s" : "ReadPixelArray_MiB_s";
      auto test = write ? runWritePixelArrayTest : runReadPixelArrayTest;
      test(env.rig->context, env.buffer.get(), PIXEL_TRANSFER_BYTES, 1);
      record(key("test", name, 0), env.rig->field(field));
      bare.show();
      record(key("bare", name, 0), barePixels(bare, write));
      record(key("buffer", name, 0), barePixels(bare, write, true));
      // The next direction, the next round, and the whole run after the last round count on the
      // display's context being current.
      env.makeCurrent();
    }
  }

  std::printf(
      "Each test through the EGL display against a bare GLES loop (MPixel/s, median of %d; "
      "median of the side-by-side ratios)\n",
      rounds);
  std::printf("%-20s %6s %12s %12s %8s\n", "Test", "Size", "Display", "Bare GLES", "Ratio");
  for (const OpInfo& info : opList) {
    for (uint32_t size : kSizes) {
      const char* name = info.test->name;
      std::printf("%-20s %6u %12.1f %12.1f %7.1f%%\n", name, size, median(key("test", name, size)),
                  median(key("bare", name, size)),
                  100 * medianRatio(key("test", name, size), key("bare", name, size)));
    }
  }
  for (const char* name : {"WritePixelArray", "ReadPixelArray"}) {
    std::printf("%-20s %6s %8.1f MiB %8.1f MiB %7.1f%%   (bare through a mapped buffer: %.1f)\n",
                name, "frame", median(key("test", name, 0)), median(key("bare", name, 0)),
                100 * medianRatio(key("test", name, 0), key("bare", name, 0)),
                median(key("buffer", name, 0)));
  }
  std::printf(
      "\nFills, bare loops (MPixel/s, median of %d): scissored glClear, scissored triangle\n",
      rounds);
  for (uint32_t size : kSizes) {
    // The ratio is the clear's rate against the triangle's: above 100% the clear is faster.
    std::printf(
        "%6u %12.1f %12.1f %7.1f%%\n", size, median(key("bare", "FillRect", size)),
        median(key("triangle", "FillRect", size)),
        100 * medianRatio(key("bare", "FillRect", size), key("triangle", "FillRect", size)));
  }
  std::printf("\nAt 512, the test against the same call at one fixed place (MPixel/s)\n");
  for (const char* name : {"FillRect", "BltBitMap", "Composite"}) {
    std::printf("%-20s %12.1f %12.1f\n", name, median(key("test", name, 512)),
                median(key("fixed", name, 512)));
  }
  std::printf("\n");
  if (wholeRun) {
    perf::timeWholeRun(env.rig->screen(), env.rig->window(), env.rig->results, env.buffer.get(),
                       "1920x1080x32");
  }
  return 0;
}
