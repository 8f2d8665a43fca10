// Presenting one composed frame through the GL presenter on Mesa's software renderer, timed per
// part: the copy into the presenter's buffer, the upload into the frame texture and the viewport
// draw, each ended by glFinish, then all of them with the buffer swap.
//   (a) 256 x 240 into 768 x 720 (scale 3, no margins);
//   (b) 1296 x 720 into 1280 x 720 (scale 3 from a pack with a cell per tile, 16:9 margins,
//       8 texels cropped on each side).
// Targets: (a) at most 2 ms, (b) at most 8 ms (half a 60 Hz frame), composing included.
// The options overlay open on the Gameplay tab, in each case: one GUI pass, its paint over the
// drawn frame, and both; target: pass and paint add at most 2 ms.
// Without DISPLAY the bench starts its own Xvfb.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vl_native/gpu_present.hpp"
#include "vl_native/overlay.hpp"
#include "vl_native/viewport.hpp"
#include "vl_testkit/xvfb.hpp"

namespace {

namespace gp = vl_native::gpu_present;
namespace vp = vl_native::viewport;
namespace ov = vl_native::overlay;

struct Case {
  const char* name;
  uint32_t texture_w, texture_h, surface_w, surface_h, crop;
};
constexpr Case kCases[] = {
    {"a_256x240_into_768x720", 256, 240, 768, 720, 0},
    {"b_1296x720_into_1280x720", 1296, 720, 1280, 720, 24},
};

struct Setup {
  SDL_Window* window = nullptr;
  std::unique_ptr<gp::Pixels> pixels;
  std::optional<gp::ViewportRenderer> renderer;
  vp::Viewport viewport;
  std::vector<uint8_t> frame;  // the synthetic composed frame
  std::unique_ptr<ov::Overlay> overlay;
  ov::OverlayOptions options;
};

// Seam for the display front's compose step: once it exists, this runs Display::present on a
// busy game and returns its picture, and BM_Compose times it. Until then the frame is synthetic.
const std::vector<uint8_t>& compose_step(Setup& s) { return s.frame; }

std::string g_skip;

Setup* setup(const Case& c) {
  static std::map<std::string, Setup> setups;
  if (!g_skip.empty()) return nullptr;
  auto it = setups.find(c.name);
  if (it != setups.end()) return &it->second;
  Setup& s = setups[c.name];
  s.window = SDL_CreateWindow(c.name, 0, 0, int(c.surface_w), int(c.surface_h), SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
  if (!s.window) {
    g_skip = std::string("SDL_CreateWindow: ") + SDL_GetError();
    return nullptr;
  }
  auto pixels = gp::create_pixels(c.texture_w, c.texture_h, c.surface_w, c.surface_h, s.window, "gl");
  if (!pixels) {
    g_skip = pixels.error();
    return nullptr;
  }
  s.pixels = std::move(*pixels);
  SDL_GL_SetSwapInterval(0);  // time the work, not the display's refresh
  auto renderer = gp::ViewportRenderer::create(*s.pixels);
  if (!renderer) {
    g_skip = renderer.error();
    return nullptr;
  }
  s.renderer.emplace(std::move(*renderer));
  s.viewport = vp::compute_viewport(c.surface_w, c.surface_h, c.texture_w, c.texture_h, false, c.crop);
  s.frame.resize(size_t(c.texture_w) * c.texture_h * 4);
  for (size_t i = 0; i < s.frame.size(); ++i) s.frame[i] = (i & 3) == 3 ? 255 : uint8_t(i * 2654435761u >> 13);
  return &s;
}

void copy(Setup& s) {
  const auto& f = compose_step(s);
  std::memcpy(s.pixels->frame().data(), f.data(), std::min(f.size(), s.pixels->frame().size()));
}

void draw(Setup& s) {
  auto r = s.renderer->render(s.pixels->target(), s.viewport, s.pixels->texture_width(), s.pixels->texture_height());
  if (!r) std::fprintf(stderr, "draw: %s\n", r.error().c_str());
}

void finish(Setup& s) { s.pixels->gl().Finish(); }

enum class Part { Copy, Upload, Draw, Frame, FrameSwap };

void BM_Present(benchmark::State& state, const Case& c, Part part) {
  Setup* s = setup(c);
  if (!s) {
    state.SkipWithError(g_skip.c_str());
    return;
  }
  if (auto r = s->pixels->make_current(); !r) {
    state.SkipWithError(r.error().c_str());
    return;
  }
  copy(*s);
  s->pixels->upload();
  finish(*s);
  for (auto _ : state) {
    switch (part) {
      case Part::Copy: copy(*s); break;
      case Part::Upload: s->pixels->upload(); finish(*s); break;
      case Part::Draw: draw(*s); finish(*s); break;
      case Part::Frame: copy(*s); s->pixels->upload(); draw(*s); finish(*s); break;
      case Part::FrameSwap:
        copy(*s);
        (void)s->pixels->render([&](const gp::RenderTarget&) -> std::expected<void, std::string> {
          draw(*s);
          finish(*s);
          return {};
        });
        break;
    }
    benchmark::ClobberMemory();
  }
}

enum class OverlayPart { Pass, Paint, PassPaint };

void BM_Overlay(benchmark::State& state, const Case& c, OverlayPart part) {
  Setup* s = setup(c);
  if (!s) {
    state.SkipWithError(g_skip.c_str());
    return;
  }
  if (auto r = s->pixels->make_current(); !r) {
    state.SkipWithError(r.error().c_str());
    return;
  }
  if (!s->overlay) {
    s->overlay = std::make_unique<ov::Overlay>();
    if (auto r = s->overlay->attach(s->window, s->pixels->gl(), s->pixels->srgb()); !r) {
      g_skip = r.error();
      state.SkipWithError(g_skip.c_str());
      return;
    }
    s->overlay->set_open(true);
    s->overlay->set_tab(ov::Tab::Gameplay);
  }
  ov::Overlay& overlay = *s->overlay;
  const gp::RenderTarget target = s->pixels->target();
  auto paint = [&] {
    if (auto r = overlay.paint(target); !r) std::fprintf(stderr, "paint: %s\n", r.error().c_str());
  };
  copy(*s);
  s->pixels->upload();
  overlay.run(s->options, "vorlen - playing");
  paint();  // the font atlas is uploaded here, once
  finish(*s);
  for (auto _ : state) {
    switch (part) {
      case OverlayPart::Pass: overlay.run(s->options, "vorlen - playing"); break;
      case OverlayPart::Paint: draw(*s); paint(); finish(*s); break;
      case OverlayPart::PassPaint:
        overlay.run(s->options, "vorlen - playing");
        draw(*s);
        paint();
        finish(*s);
        break;
    }
    benchmark::ClobberMemory();
  }
  state.counters["meshes"] = double(overlay.primitives().meshes.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    auto d = vl_testkit::shared_xvfb();
    if (!d) g_skip = d.error();
  }
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
  if (g_skip.empty() && SDL_Init(SDL_INIT_VIDEO) != 0) g_skip = std::string("SDL_Init: ") + SDL_GetError();
  if (g_skip.empty()) gp::set_gl_window_attributes();
  const std::pair<Part, const char*> parts[] = {{Part::Copy, "copy"},
                                                {Part::Upload, "upload"},
                                                {Part::Draw, "draw"},
                                                {Part::Frame, "copy_upload_draw"},
                                                {Part::FrameSwap, "copy_upload_draw_swap"}};
  for (const Case& c : kCases)
    for (auto [part, name] : parts)
      benchmark::RegisterBenchmark((std::string("BM_Present/") + c.name + "/" + name).c_str(), BM_Present, c, part)
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime();
  const std::pair<OverlayPart, const char*> overlay_parts[] = {
      {OverlayPart::Pass, "pass"}, {OverlayPart::Paint, "draw_paint"}, {OverlayPart::PassPaint, "pass_draw_paint"}};
  for (const Case& c : kCases)
    for (auto [part, name] : overlay_parts)
      benchmark::RegisterBenchmark((std::string("BM_Overlay/") + c.name + "/" + name).c_str(), BM_Overlay, c, part)
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
