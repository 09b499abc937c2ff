// The program the EGL display composites with: its two shaders, and how a program is built of
// two shaders. perf/egl_bench.cpp times its bare loops with the same program.
#pragma once

#include <GLES3/gl32.h>

#include <string>

namespace keelson::platform::egl {

// One triangle that covers the whole viewport; the scissor cuts it to the rectangle drawn.
inline constexpr char kCompositeVertexShader[] = R"(#version 300 es
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// The source taken as premultiplied (as pixman takes a8r8g8b8), multiplied by the mask with
// pixman's rounding of an 8-bit product, so that only the blend's own rounding may differ.
inline constexpr char kCompositeFragmentShader[] = R"(#version 300 es
precision highp float;
precision highp int;
uniform highp sampler2D source;
uniform highp sampler2D mask;
uniform ivec2 offset;
uniform int masked;
out vec4 colour;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy) + offset;
  vec4 s = texelFetch(source, p, 0);
  if (masked != 0) {
    uvec4 s8 = uvec4(s * 255.0 + 0.5);
    uint m8 = uint(texelFetch(mask, p, 0).r * 255.0 + 0.5);
    uvec4 t = s8 * m8 + 128u;
    s = vec4((t + (t >> 8u)) >> 8u) / 255.0;
  }
  colour = s;
}
)";

// Compiles the two shaders and links them into a program of the current context; the
// program, or 0 with `error` set to the reason ("The OpenGL ES driver did not compile the
// compositing shader: " and the driver's log, or "... did not link ...").
GLuint buildProgram(const char* vertexSource, const char* fragmentSource, std::string* error);

}  // namespace keelson::platform::egl
