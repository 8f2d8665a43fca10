/*
 * Declares a table of OpenGL entry points and the two functions that fill it and build shader
 * programs from it. Drawing code calls GL through a Functions value, so `load` has to succeed
 * first, and the context it was loaded from has to be current on the calling thread.
 */
#pragma once
// The OpenGL 3.3 core functions the game program draws with, loaded from the current context
// (through SDL_GL_GetProcAddress) rather than linked, so no GL library is needed at build time.
#include <GL/glcorearb.h>

#include <expected>
#include <string>

namespace vl_native::gl {

// Plain pointers that own nothing, so copies are cheap and equal. All start null, and a
// default-made table must not be called through; one returned by `load` has each field set. Fields
// bear the GL name without its "gl" prefix.
struct Functions {
  PFNGLGETERRORPROC GetError = nullptr;
  PFNGLGETSTRINGPROC GetString = nullptr;
  PFNGLGETINTEGERVPROC GetIntegerv = nullptr;
  PFNGLENABLEPROC Enable = nullptr;
  PFNGLDISABLEPROC Disable = nullptr;
  PFNGLVIEWPORTPROC Viewport = nullptr;
  PFNGLSCISSORPROC Scissor = nullptr;
  PFNGLCLEARCOLORPROC ClearColor = nullptr;
  PFNGLCLEARPROC Clear = nullptr;
  PFNGLCOLORMASKPROC ColorMask = nullptr;
  PFNGLBLENDFUNCSEPARATEPROC BlendFuncSeparate = nullptr;
  PFNGLFINISHPROC Finish = nullptr;
  PFNGLFLUSHPROC Flush = nullptr;
  // These settings belong to the context and stay in force for later pixel reads and texture
  // uploads until changed.
  PFNGLPIXELSTOREIPROC PixelStorei = nullptr;
  PFNGLREADPIXELSPROC ReadPixels = nullptr;
  PFNGLBINDFRAMEBUFFERPROC BindFramebuffer = nullptr;
  PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC GetFramebufferAttachmentParameteriv = nullptr;

  PFNGLGENTEXTURESPROC GenTextures = nullptr;
  PFNGLDELETETEXTURESPROC DeleteTextures = nullptr;
  PFNGLBINDTEXTUREPROC BindTexture = nullptr;
  PFNGLACTIVETEXTUREPROC ActiveTexture = nullptr;
  PFNGLTEXIMAGE2DPROC TexImage2D = nullptr;
  PFNGLTEXSUBIMAGE2DPROC TexSubImage2D = nullptr;
  PFNGLTEXPARAMETERIPROC TexParameteri = nullptr;

  // A sampler bound to a texture unit overrides the filter and wrap settings of the texture there;
  // binding 0 brings the texture's own back.
  PFNGLGENSAMPLERSPROC GenSamplers = nullptr;
  PFNGLDELETESAMPLERSPROC DeleteSamplers = nullptr;
  PFNGLBINDSAMPLERPROC BindSampler = nullptr;
  PFNGLSAMPLERPARAMETERIPROC SamplerParameteri = nullptr;
  PFNGLSAMPLERPARAMETERFPROC SamplerParameterf = nullptr;

  PFNGLGENBUFFERSPROC GenBuffers = nullptr;
  PFNGLDELETEBUFFERSPROC DeleteBuffers = nullptr;
  PFNGLBINDBUFFERPROC BindBuffer = nullptr;
  PFNGLBUFFERDATAPROC BufferData = nullptr;
  PFNGLBUFFERSUBDATAPROC BufferSubData = nullptr;
  // Attaches a buffer to a numbered binding point. A shader's uniform block sees it only if
  // UniformBlockBinding gave the block the same number.
  PFNGLBINDBUFFERBASEPROC BindBufferBase = nullptr;

  PFNGLCREATESHADERPROC CreateShader = nullptr;
  PFNGLSHADERSOURCEPROC ShaderSource = nullptr;
  PFNGLCOMPILESHADERPROC CompileShader = nullptr;
  PFNGLGETSHADERIVPROC GetShaderiv = nullptr;
  PFNGLGETSHADERINFOLOGPROC GetShaderInfoLog = nullptr;
  PFNGLDELETESHADERPROC DeleteShader = nullptr;
  PFNGLCREATEPROGRAMPROC CreateProgram = nullptr;
  PFNGLATTACHSHADERPROC AttachShader = nullptr;
  PFNGLLINKPROGRAMPROC LinkProgram = nullptr;
  PFNGLGETPROGRAMIVPROC GetProgramiv = nullptr;
  PFNGLGETPROGRAMINFOLOGPROC GetProgramInfoLog = nullptr;
  PFNGLDELETEPROGRAMPROC DeleteProgram = nullptr;
  PFNGLUSEPROGRAMPROC UseProgram = nullptr;
  PFNGLGETUNIFORMBLOCKINDEXPROC GetUniformBlockIndex = nullptr;
  PFNGLUNIFORMBLOCKBINDINGPROC UniformBlockBinding = nullptr;
  PFNGLGETUNIFORMLOCATIONPROC GetUniformLocation = nullptr;
  PFNGLUNIFORM1IPROC Uniform1i = nullptr;

  // The core profile draws only with a vertex array bound, and attribute settings are recorded in
  // the one bound at the time, so the binding comes first.
  PFNGLGENVERTEXARRAYSPROC GenVertexArrays = nullptr;
  PFNGLDELETEVERTEXARRAYSPROC DeleteVertexArrays = nullptr;
  PFNGLBINDVERTEXARRAYPROC BindVertexArray = nullptr;
  PFNGLVERTEXATTRIBPOINTERPROC VertexAttribPointer = nullptr;
  PFNGLENABLEVERTEXATTRIBARRAYPROC EnableVertexAttribArray = nullptr;
  PFNGLDRAWARRAYSPROC DrawArrays = nullptr;
  // Adds a base to each index before the vertex is fetched: index 2 with base 100 reads vertex
  // 102, so several meshes can share one vertex buffer.
  PFNGLDRAWELEMENTSBASEVERTEXPROC DrawElementsBaseVertex = nullptr;
};

// Loads every entry point through `get` (a GetProcAddress of the current context); the error
// names the first missing one.
std::expected<Functions, std::string> load(void* (*get)(const char* name));

// Compiles and links a vertex and a fragment shader; the error holds the driver's log.
std::expected<GLuint, std::string> build_program(const Functions& gl, const char* label, const char* vertex_src,
                                                 const char* fragment_src);

}  // namespace vl_native::gl
