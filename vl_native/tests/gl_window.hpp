#pragma once
// A window with GL attributes on the shared private X server (Mesa's software renderer), for the
// tests of the GL paths. The error says why none could be made; the caller skips with it.
#include <SDL2/SDL.h>

#include <cstdlib>
#include <expected>
#include <string>

#include <fmt/format.h>

#include "vl_native/gpu_present.hpp"
#include "vl_testkit/xvfb.hpp"

namespace vl_native::gl_window {

inline std::expected<SDL_Window*, std::string> open(const char* title, int w, int h) {
  auto display = vl_testkit::shared_xvfb();
  if (!display) return std::unexpected(display.error());
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return std::unexpected(fmt::format("SDL_Init: {}", SDL_GetError()));
  gpu_present::set_gl_window_attributes();
  SDL_Window* window = SDL_CreateWindow(title, 0, 0, w, h, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
  if (!window) return std::unexpected(fmt::format("SDL_CreateWindow: {}", SDL_GetError()));
  return window;
}

}  // namespace vl_native::gl_window
