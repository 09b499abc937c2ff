/*
 * Builds a program in two stages, compiling each shader and then linking the pair, and on a
 * failure at either stage deletes the GL objects made so far before it returns 0.
 */
#include "display/egl/egl_program.h"

namespace keelson::platform::egl {

namespace {

// The shader, or 0 with `error` set to the driver's log.
GLuint compile(GLenum kind, const char* source, std::string* error) {
  const GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok != GL_TRUE) {
    char log[512] = {};
    // A longer log is cut to 510 characters and a terminator; the zeroed buffer reads as an empty
    // string if the driver writes nothing.
    glGetShaderInfoLog(shader, sizeof log - 1, nullptr, log);
    *error = std::string("The OpenGL ES driver did not compile the compositing shader: ") + log;
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

}  // namespace

GLuint buildProgram(const char* vertexSource, const char* fragmentSource, std::string* error) {
  const GLuint vertex = compile(GL_VERTEX_SHADER, vertexSource, error);
  if (vertex == 0) return 0;
  const GLuint fragment = compile(GL_FRAGMENT_SHADER, fragmentSource, error);
  if (fragment == 0) {
    glDeleteShader(vertex);
    return 0;
  }
  const GLuint program = glCreateProgram();
  glAttachShader(program, vertex);
  glAttachShader(program, fragment);
  glLinkProgram(program);
  // Attached shaders are only marked for deletion here and go when the program does, so the link
  // failure below has just the program to delete.
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  GLint ok = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (ok != GL_TRUE) {
    *error = "The OpenGL ES driver did not link the compositing shader.";
    glDeleteProgram(program);
    return 0;
  }
  return program;
}

}  // namespace keelson::platform::egl
