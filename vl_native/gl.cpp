/*
 * Fills the table of OpenGL pointers and builds shader programs with it. `load` comes first, with
 * a context current, and its result is passed to `build_program`, which compiles both stages
 * through `compile` and links them. Failures come back as text instead of being thrown, and each
 * failing path after a shader or program was made deletes it, so the caller owns only the program
 * id of a success.
 */
#include "vl_native/gl.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <type_traits>
#include <vector>

namespace vl_native::gl {

// Goes through the whole table even after a miss, but keeps the first missing name: with both
// glFinish and glFlush absent, the error names glFinish. A field added to Functions needs its line
// here too, else it stays null while `load` still succeeds.
std::expected<Functions, std::string> load(void* (*get)(const char* name)) {
  Functions f;
  const char* missing = nullptr;
  auto get_one = [&](auto& slot, const char* name) {
    // The cast takes its target type from the field, so the compiler cannot tell whether the name
    // beside it is the right one; a mismatched pair would call a function through the wrong
    // signature.
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(get(name));
    if (!slot && !missing) missing = name;
  };
  get_one(f.GetError, "glGetError");
  get_one(f.GetString, "glGetString");
  get_one(f.GetIntegerv, "glGetIntegerv");
  get_one(f.Enable, "glEnable");
  get_one(f.Disable, "glDisable");
  get_one(f.Viewport, "glViewport");
  get_one(f.Scissor, "glScissor");
  get_one(f.ClearColor, "glClearColor");
  get_one(f.Clear, "glClear");
  get_one(f.ColorMask, "glColorMask");
  get_one(f.BlendFuncSeparate, "glBlendFuncSeparate");
  get_one(f.Finish, "glFinish");
  get_one(f.Flush, "glFlush");
  get_one(f.PixelStorei, "glPixelStorei");
  get_one(f.ReadPixels, "glReadPixels");
  get_one(f.BindFramebuffer, "glBindFramebuffer");
  get_one(f.GetFramebufferAttachmentParameteriv, "glGetFramebufferAttachmentParameteriv");
  get_one(f.GenTextures, "glGenTextures");
  get_one(f.DeleteTextures, "glDeleteTextures");
  get_one(f.BindTexture, "glBindTexture");
  get_one(f.ActiveTexture, "glActiveTexture");
  get_one(f.TexImage2D, "glTexImage2D");
  get_one(f.TexSubImage2D, "glTexSubImage2D");
  get_one(f.TexParameteri, "glTexParameteri");
  get_one(f.GenSamplers, "glGenSamplers");
  get_one(f.DeleteSamplers, "glDeleteSamplers");
  get_one(f.BindSampler, "glBindSampler");
  get_one(f.SamplerParameteri, "glSamplerParameteri");
  get_one(f.SamplerParameterf, "glSamplerParameterf");
  get_one(f.GenBuffers, "glGenBuffers");
  get_one(f.DeleteBuffers, "glDeleteBuffers");
  get_one(f.BindBuffer, "glBindBuffer");
  get_one(f.BufferData, "glBufferData");
  get_one(f.BufferSubData, "glBufferSubData");
  get_one(f.BindBufferBase, "glBindBufferBase");
  get_one(f.CreateShader, "glCreateShader");
  get_one(f.ShaderSource, "glShaderSource");
  get_one(f.CompileShader, "glCompileShader");
  get_one(f.GetShaderiv, "glGetShaderiv");
  get_one(f.GetShaderInfoLog, "glGetShaderInfoLog");
  get_one(f.DeleteShader, "glDeleteShader");
  get_one(f.CreateProgram, "glCreateProgram");
  get_one(f.AttachShader, "glAttachShader");
  get_one(f.LinkProgram, "glLinkProgram");
  get_one(f.GetProgramiv, "glGetProgramiv");
  get_one(f.GetProgramInfoLog, "glGetProgramInfoLog");
  get_one(f.DeleteProgram, "glDeleteProgram");
  get_one(f.UseProgram, "glUseProgram");
  get_one(f.GetUniformBlockIndex, "glGetUniformBlockIndex");
  get_one(f.UniformBlockBinding, "glUniformBlockBinding");
  get_one(f.GetUniformLocation, "glGetUniformLocation");
  get_one(f.Uniform1i, "glUniform1i");
  get_one(f.GenVertexArrays, "glGenVertexArrays");
  get_one(f.DeleteVertexArrays, "glDeleteVertexArrays");
  get_one(f.BindVertexArray, "glBindVertexArray");
  get_one(f.VertexAttribPointer, "glVertexAttribPointer");
  get_one(f.EnableVertexAttribArray, "glEnableVertexAttribArray");
  get_one(f.DrawArrays, "glDrawArrays");
  get_one(f.DrawElementsBaseVertex, "glDrawElementsBaseVertex");
  if (missing) return std::unexpected(fmt::format("OpenGL function {} is missing", missing));
  return f;
}

namespace {

// Returns a compiled shader the caller must delete, or an error made of the label, the stage and
// the driver's log. `label` only serves that message.
std::expected<GLuint, std::string> compile(const Functions& gl, GLenum kind, const char* label, const char* src) {
  GLuint shader = gl.CreateShader(kind);
  // The null length array tells GL that the source ends at its terminating zero.
  gl.ShaderSource(shader, 1, &src, nullptr);
  gl.CompileShader(shader);
  GLint ok = GL_FALSE;
  gl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok == GL_TRUE) return shader;
  GLint len = 0;
  gl.GetShaderiv(shader, GL_INFO_LOG_LENGTH, &len);
  // The reported length counts the terminating zero and is 0 when there is no log. At least one
  // zeroed byte keeps `log.data()` a valid, then empty, C string for the message.
  std::vector<char> log(size_t(std::max(len, 1)), '\0');
  gl.GetShaderInfoLog(shader, GLsizei(log.size()), nullptr, log.data());
  gl.DeleteShader(shader);
  return std::unexpected(fmt::format("{} {} shader: {}", label, kind == GL_VERTEX_SHADER ? "vertex" : "fragment",
                                     log.data()));
}

}  // namespace

std::expected<GLuint, std::string> build_program(const Functions& gl, const char* label, const char* vertex_src,
                                                 const char* fragment_src) {
  auto vs = compile(gl, GL_VERTEX_SHADER, label, vertex_src);
  if (!vs) return std::unexpected(vs.error());
  auto fs = compile(gl, GL_FRAGMENT_SHADER, label, fragment_src);
  if (!fs) {
    // The vertex shader compiled already and would otherwise be left behind in the context.
    gl.DeleteShader(*vs);
    return std::unexpected(fs.error());
  }
  GLuint program = gl.CreateProgram();
  gl.AttachShader(program, *vs);
  gl.AttachShader(program, *fs);
  gl.LinkProgram(program);
  // Deleting an attached shader only marks it: it lives on until the program goes. Done before the
  // status check, this covers both outcomes, and deleting the program later frees the shaders as
  // well.
  gl.DeleteShader(*vs);
  gl.DeleteShader(*fs);
  GLint ok = GL_FALSE;
  gl.GetProgramiv(program, GL_LINK_STATUS, &ok);
  if (ok == GL_TRUE) return program;
  GLint len = 0;
  gl.GetProgramiv(program, GL_INFO_LOG_LENGTH, &len);
  // Sized as in `compile`; the log has to be read before DeleteProgram, which takes it away.
  std::vector<char> log(size_t(std::max(len, 1)), '\0');
  gl.GetProgramInfoLog(program, GLsizei(log.size()), nullptr, log.data());
  gl.DeleteProgram(program);
  return std::unexpected(fmt::format("{} program: {}", label, log.data()));
}

}  // namespace vl_native::gl
