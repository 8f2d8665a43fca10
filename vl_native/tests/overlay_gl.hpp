#pragma once
// A GL context on a private X server (Mesa's software renderer) for the overlay's tests, and an
// offscreen target holding a known picture that reads back as rows from the top.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vl_native/gpu_present.hpp"
#include "vl_native/tests/gl_window.hpp"

namespace vl_native::overlay_gl {

namespace gp = vl_native::gpu_present;
namespace gl = vl_native::gl;

inline constexpr uint32_t kW = 96, kH = 64;

// The framebuffer-object entry points the presenter does not need.
struct FboFunctions {
  PFNGLGENFRAMEBUFFERSPROC GenFramebuffers = nullptr;
  PFNGLDELETEFRAMEBUFFERSPROC DeleteFramebuffers = nullptr;
  PFNGLFRAMEBUFFERTEXTURE2DPROC FramebufferTexture2D = nullptr;
  PFNGLCHECKFRAMEBUFFERSTATUSPROC CheckFramebufferStatus = nullptr;
};

struct Session {
  std::string skip;
  SDL_Window* window = nullptr;
  std::unique_ptr<gp::Pixels> pixels;
  FboFunctions fbo;
};

inline Session& session() {
  static Session s = [] {
    Session s;
    auto window = vl_native::gl_window::open("vl overlay test", 800, 1000);
    if (!window) {
      s.skip = window.error();
      return s;
    }
    s.window = *window;
    auto pixels = gp::Pixels::create(s.window, 16, 16, 800, 1000, gp::BackendSet::of(gp::Backend::GL));
    if (!pixels) {
      ADD_FAILURE() << pixels.error();
      s.skip = pixels.error();
      return s;
    }
    s.pixels = std::move(*pixels);
    s.fbo.GenFramebuffers = reinterpret_cast<PFNGLGENFRAMEBUFFERSPROC>(SDL_GL_GetProcAddress("glGenFramebuffers"));
    s.fbo.DeleteFramebuffers =
        reinterpret_cast<PFNGLDELETEFRAMEBUFFERSPROC>(SDL_GL_GetProcAddress("glDeleteFramebuffers"));
    s.fbo.FramebufferTexture2D =
        reinterpret_cast<PFNGLFRAMEBUFFERTEXTURE2DPROC>(SDL_GL_GetProcAddress("glFramebufferTexture2D"));
    s.fbo.CheckFramebufferStatus =
        reinterpret_cast<PFNGLCHECKFRAMEBUFFERSTATUSPROC>(SDL_GL_GetProcAddress("glCheckFramebufferStatus"));
    return s;
  }();
  return s;
}

// Skips without an X server; else makes the session context current as `gl`.
#define NEED_GL()                                                       \
  vl_native::overlay_gl::Session& s = vl_native::overlay_gl::session(); \
  if (!s.skip.empty()) GTEST_SKIP() << s.skip;                          \
  ASSERT_TRUE(s.pixels->make_current());                                \
  const vl_native::gl::Functions& gl = s.pixels->gl()

using Rgba = std::array<uint8_t, 4>;

// The known picture: every pixel different enough to show a misplaced draw.
inline Rgba picture(uint32_t x, uint32_t y) {
  return {uint8_t(x * 2 + 20), uint8_t(y * 3 + 10), uint8_t((x + y) * 5), 255};
}

// An offscreen kW x kH target holding the picture, plain or sRGB-encoded.
struct Target {
  Session& s;
  GLuint texture = 0, framebuffer = 0;
  bool srgb;

  Target(Session& session, bool srgb_target) : s(session), srgb(srgb_target) {
    const auto& gl = s.pixels->gl();
    std::vector<uint8_t> rgba(size_t(kW) * kH * 4);
    for (uint32_t y = 0; y < kH; ++y)
      for (uint32_t x = 0; x < kW; ++x) std::memcpy(&rgba[(size_t(y) * kW + x) * 4], picture(x, y).data(), 4);
    gl.GenTextures(1, &texture);
    gl.BindTexture(GL_TEXTURE_2D, texture);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl.TexImage2D(GL_TEXTURE_2D, 0, srgb ? GL_SRGB8_ALPHA8 : GL_RGBA8, kW, kH, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                  nullptr);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    s.fbo.GenFramebuffers(1, &framebuffer);
    gl.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    s.fbo.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    EXPECT_EQ(s.fbo.CheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    // Rows from the top in the picture are rows from the bottom in GL.
    gl.BindTexture(GL_TEXTURE_2D, texture);
    std::vector<uint8_t> flipped(rgba.size());
    for (uint32_t y = 0; y < kH; ++y)
      std::memcpy(&flipped[size_t(kH - 1 - y) * kW * 4], &rgba[size_t(y) * kW * 4], kW * 4);
    gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, flipped.data());
    gl.BindTexture(GL_TEXTURE_2D, 0);
    if (srgb)
      gl.Enable(GL_FRAMEBUFFER_SRGB);
    else
      gl.Disable(GL_FRAMEBUFFER_SRGB);
  }
  ~Target() {
    const auto& gl = s.pixels->gl();
    gl.Disable(GL_FRAMEBUFFER_SRGB);
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    s.fbo.DeleteFramebuffers(1, &framebuffer);
    gl.DeleteTextures(1, &texture);
  }
  gp::RenderTarget render_target() const { return gp::RenderTarget{s.pixels->gl(), framebuffer, kW, kH}; }

  // The target as rows from the top.
  std::vector<Rgba> read() const {
    const auto& gl = s.pixels->gl();
    gl.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    std::vector<uint8_t> rows(size_t(kW) * kH * 4);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.ReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    std::vector<Rgba> out(size_t(kW) * kH);
    for (uint32_t y = 0; y < kH; ++y)
      for (uint32_t x = 0; x < kW; ++x) std::memcpy(out[size_t(y) * kW + x].data(), &rows[(size_t(kH - 1 - y) * kW + x) * 4], 4);
    return out;
  }
};

inline void expect_near(Rgba got, Rgba want, uint32_t x, uint32_t y, const char* what) {
  for (int i = 0; i < 4; ++i)
    ASSERT_LE(std::abs(int(got[i]) - int(want[i])), 1)
        << what << " at " << x << "," << y << " channel " << i << ": " << int(got[i]) << " vs " << int(want[i]);
}

}  // namespace vl_native::overlay_gl
