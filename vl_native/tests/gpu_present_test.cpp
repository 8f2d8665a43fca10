// The presenter and the viewport pipeline on a real GL context: a window on a private X server
// with Mesa's software renderer, the back buffer read before the swap.
#include "vl_native/gpu_present.hpp"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "vl_native/tests/gl_window.hpp"

namespace gp = vl_native::gpu_present;
using vl_native::viewport::compute_viewport;
using vl_native::viewport::Viewport;

namespace {

constexpr uint32_t kSurfaceW = 1280, kSurfaceH = 720;

// A 1280 x 720 window with its presenter and viewport renderer, made once per test process.
struct Session {
  // Non-empty when setup stopped early. The members below may then be unset, so each test checks
  // this before using them.
  std::string skip;
  SDL_Window* window = nullptr;
  std::unique_ptr<gp::Pixels> pixels;
  // Declared after pixels so that it is destroyed first, before the presenter it was created from.
  std::optional<gp::ViewportRenderer> renderer;
};

Session& session() {
  // The outcome is kept, good or bad, so a failed setup is not tried again and its failure is
  // recorded only in the test that came first.
  static Session s = [] {
    Session s;
    auto window = vl_native::gl_window::open("vl gpu test", kSurfaceW, kSurfaceH);
    // A missing window is a matter of the machine and only skips the tests. Once there is a
    // window, a presenter or renderer that cannot be made counts as a failure as well.
    if (!window) {
      s.skip = window.error();
      return s;
    }
    s.window = *window;
    auto pixels = gp::create_pixels(256, 240, kSurfaceW, kSurfaceH, s.window, "auto");
    if (!pixels) {
      ADD_FAILURE() << pixels.error();
      s.skip = pixels.error();
      return s;
    }
    s.pixels = std::move(*pixels);
    auto renderer = gp::ViewportRenderer::create(*s.pixels);
    if (!renderer) {
      ADD_FAILURE() << renderer.error();
      s.skip = renderer.error();
      return s;
    }
    s.renderer.emplace(std::move(*renderer));
    return s;
  }();
  return s;
}

// A distinct colour per texel, neighbours far apart (an odd multiplier permutes 24-bit values).
void fill_distinct(gp::Pixels& p) {
  auto buf = p.frame();
  for (uint32_t i = 0; i < p.texture_width() * p.texture_height(); ++i) {
    // Multiplying by an odd number modulo 2^24 maps no two indices to the same value, and the
    // largest texture here has only 120,000 texels. Index 1 gives 0x3779B1, stored as red 177,
    // green 121, blue 55.
    uint32_t c = (i * 0x9E3779B1u) & 0xFFFFFF;
    buf[i * 4 + 0] = uint8_t(c);
    buf[i * 4 + 1] = uint8_t(c >> 8);
    buf[i * 4 + 2] = uint8_t(c >> 16);
    buf[i * 4 + 3] = 255;
  }
}

// One render through the renderer; the surface as RGBA rows from the top, read before the swap.
std::vector<uint8_t> draw(Session& s, const Viewport& vp, float scanlines) {
  std::vector<uint8_t> shot(size_t(kSurfaceW) * kSurfaceH * 4);
  // The renderer is shared by the tests and keeps its strength, so every draw sets it afresh.
  s.renderer->scanline_strength = scanlines;
  auto r = s.pixels->render([&](const gp::RenderTarget& t) -> std::expected<void, std::string> {
    auto drawn = s.renderer->render(t, vp, s.pixels->texture_width(), s.pixels->texture_height());
    if (!drawn) return drawn;
    std::vector<uint8_t> rows(shot.size());
    t.gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    // OpenGL returns the bottom row first. The loop below reverses the rows, so that row 0 of the
    // result comes from row 719 of the read.
    t.gl.ReadPixels(0, 0, GLsizei(t.width), GLsizei(t.height), GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    for (uint32_t y = 0; y < t.height; ++y)
      std::memcpy(&shot[size_t(y) * t.width * 4], &rows[size_t(t.height - 1 - y) * t.width * 4], size_t(t.width) * 4);
    return {};
  });
  EXPECT_TRUE(r) << r.error();
  return shot;
}

// The standard sRGB curve, with its straight part near black. A stored 0.5 is about 0.214 in
// linear light, so mixing stored values directly would give a visibly different result.
double srgb_to_linear(double c) { return c < 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double linear_to_srgb(double l) {
  return l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
}

// The shader's formula on the CPU: sharp bilinear over a clamp-to-edge linear sampler, blended
// in linear light when texture and framebuffer are sRGB, then the scanline fade.
std::array<double, 3> reference(const gp::Pixels& p, std::span<const uint8_t> tex, const Viewport& vp, uint32_t x,
                                uint32_t y, float scanlines) {
  // The slots used below hold the rectangle's origin (0, 1) and size (2, 3), the source's start
  // (4, 5) and extent (6, 7), the texture size (8, 9), the scanline strength (12) and the line
  // count (13).
  gp::Locals l = gp::Locals::make(vp, p.texture_width(), p.texture_height(), scanlines);
  const auto& v = l.v;
  double px = x + 0.5 - v[0], py = y + 0.5 - v[1];
  if (px < 0 || py < 0 || px >= v[2] || py >= v[3]) return {0, 0, 0};
  double uv[2];
  double texel_y = 0;
  for (int a = 0; a < 2; ++a) {
    double t = v[6 + a] / v[2 + a];
    double texel = v[4 + a] + (a == 0 ? px : py) * t;
    if (a == 1) texel_y = texel;
    // Whole pixels per texel, at least 1: a scale of 2.4 gives 2. The small addend keeps a 3 that
    // came out as 2.99999 from dropping to 2.
    double prescale = std::max(std::floor(v[2 + a] / v[6 + a] + 0.0001), 1.0);
    double base = std::floor(texel);
    double d = texel - base - 0.5;
    // Half the width of the flat zone around a texel's centre. A prescale of 3 gives 1/3, and 1
    // gives 0, which is plain bilinear.
    double region = 0.5 - 0.5 / prescale;
    // At 3x the pixel centres lie at d = -1/3, 0 and 1/3, all in the flat zone, so f is 0.5 and
    // the texel comes out unmixed. At 2.4x the zone ends at 0.25, and d = 0.4 gives 0.15 * 2 + 0.5
    // = 0.8, a blend with the next texel.
    double f = (d - std::clamp(d, -region, region)) * prescale + 0.5;
    uv[a] = (base + f) / v[8 + a];
  }
  int tw = int(p.texture_width()), th = int(p.texture_height());
  double fx = uv[0] * tw - 0.5, fy = uv[1] * th - 0.5;
  int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
  double ax = fx - x0, ay = fy - y0;
  auto texel_at = [&](int tx, int ty, int c) {
    tx = std::clamp(tx, 0, tw - 1);
    ty = std::clamp(ty, 0, th - 1);
    double u = tex[(size_t(ty) * tw + tx) * 4 + c] / 255.0;
    return p.srgb() ? srgb_to_linear(u) : u;
  };
  std::array<double, 3> out;
  double dark = 0;
  if (v[12] > 0) {
    double line = texel_y * v[13] / v[9];
    double ppl = v[3] / v[7] * v[9] / v[13];
    // Scanlines vanish at 1.5 pixels per line or fewer and reach full strength at 2.5. A 720 pixel
    // high picture of 240 lines has 3, so it gets them in full.
    double fade = std::clamp(ppl - 1.5, 0.0, 1.0);
    double fr = line - std::floor(line);
    // Darkening starts at 0.45 of a line and is complete at 0.85. At 3x the three rows of a line
    // sit at 1/6, 1/2 and 5/6, and lose nothing, about 3% and about 60% at strength 1.
    double s = std::clamp((fr - 0.45) / 0.4, 0.0, 1.0);
    dark = s * s * (3 - 2 * s) * v[12] * 0.6 * fade;
  }
  for (int c = 0; c < 3; ++c) {
    double s = (1 - ay) * ((1 - ax) * texel_at(x0, y0, c) + ax * texel_at(x0 + 1, y0, c)) +
               ay * ((1 - ax) * texel_at(x0, y0 + 1, c) + ax * texel_at(x0 + 1, y0 + 1, c));
    s *= 1 - dark;
    out[c] = 255 * (p.srgb() ? linear_to_srgb(s) : s);
  }
  return out;
}

// Black outside the rectangle; inside, each texel exactly (exact) or the CPU formula within 2.
void check(const gp::Pixels& p, const std::vector<uint8_t>& shot, const Viewport& vp, float scanlines, bool exact) {
  std::span<const uint8_t> tex = p.frame();
  // Stops the scan after a handful of mismatches, since one wrong offset would otherwise report
  // nearly every pixel.
  int bad = 0;
  for (uint32_t y = 0; y < kSurfaceH && bad < 5; ++y)
    for (uint32_t x = 0; x < kSurfaceW && bad < 5; ++x) {
      const uint8_t* got = &shot[(size_t(y) * kSurfaceW + x) * 4];
      bool inside = x >= vp.x && x < vp.x + vp.w && y >= vp.y && y < vp.y + vp.h;
      if (!inside) {
        if (got[0] || got[1] || got[2]) ++bad, ADD_FAILURE() << "not black outside at " << x << "," << y;
        continue;
      }
      if (exact) {
        // The texel under the pixel's centre: at 3x, offset 4 gives 4.5 / 3 = 1.5, so texel 1.
        // Only the column has a source offset, as cropping takes nothing from the rows.
        uint32_t tx = uint32_t(std::floor(vp.src_x + (x - vp.x + 0.5) / vp.scale));
        uint32_t ty = uint32_t(std::floor((y - vp.y + 0.5) / vp.scale));
        const uint8_t* want = &tex[(size_t(ty) * p.texture_width() + tx) * 4];
        if (std::memcmp(got, want, 3) != 0)
          ++bad, ADD_FAILURE() << "pixel " << x << "," << y << " is not texel " << tx << "," << ty;
        continue;
      }
      auto want = reference(p, tex, vp, x, y, scanlines);
      for (int c = 0; c < 3; ++c)
        if (std::abs(got[c] - want[c]) > 2.0)
          ++bad, ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << ": " << int(got[c]) << " vs "
                               << want[c];
    }
}

}  // namespace

TEST(GpuPresent, SoftwareAdapter) {
  Session& gl_session = session();
  if (!gl_session.skip.empty()) GTEST_SKIP() << gl_session.skip;
  const gp::AdapterInfo& a = gl_session.pixels->adapter();
  EXPECT_EQ(a.backend, "GL");
  EXPECT_EQ(a.device_type, "Cpu") << a.name;
  EXPECT_NE(a.driver_info.find("Core Profile"), std::string::npos) << a.driver_info;
  EXPECT_EQ(a.surface_format, gl_session.pixels->srgb() ? "Rgba8UnormSrgb" : "Rgba8Unorm");
  // A zero width must be refused and leave the surface usable, because the later tests draw on the
  // same session.
  EXPECT_FALSE(gl_session.pixels->resize_surface(0, kSurfaceH));
  EXPECT_TRUE(gl_session.pixels->resize_surface(kSurfaceW, kSurfaceH));
}

TEST(GpuPresent, ViewportsOnTheSurface) {
  Session& gl_session = session();
  if (!gl_session.skip.empty()) GTEST_SKIP() << gl_session.skip;
  gp::Pixels& p = *gl_session.pixels;
  struct Case {
    const char* what;
    uint32_t tw, th;
    bool integer;
    uint32_t crop;
    float scanlines;
    // Set only for whole-number scales of the full picture without scanlines, where no pixel
    // blends two texels.
    bool exact;
  } cases[] = {
      {"fit, 3x", 256, 240, false, 0, 0, true},
      {"scanlines at 3x", 256, 240, false, 0, 1, false},
      {"fit, 2.4x, after resize_buffer", 400, 300, false, 0, 0, false},
      {"integer, 2x", 400, 300, true, 0, 0, true},
      {"widescreen crop, 3x from column 2.67", 432, 240, false, 8, 0, false},
      {"back to 3x", 256, 240, true, 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cases run in order on one presenter, so the texture is resized only when its size changes.
    // The renderer is rebound after the resize and before the next draw.
    if (p.texture_width() != c.tw || p.texture_height() != c.th) {
      ASSERT_TRUE(p.resize_buffer(c.tw, c.th));
      gl_session.renderer->rebind(p);
    }
    fill_distinct(p);
    Viewport vp = compute_viewport(kSurfaceW, kSurfaceH, c.tw, c.th, c.integer, c.crop);
    check(p, draw(gl_session, vp, c.scanlines), vp, c.scanlines, c.exact);
  }
}

TEST(GpuPresent, ScanlineStrengthZeroIsNoScanlines) {
  Session& gl_session = session();
  if (!gl_session.skip.empty()) GTEST_SKIP() << gl_session.skip;
  gp::Pixels& p = *gl_session.pixels;
  fill_distinct(p);
  Viewport vp = compute_viewport(kSurfaceW, kSurfaceH, p.texture_width(), p.texture_height(), false, 0);
  auto none = draw(gl_session, vp, 0);
  EXPECT_EQ(draw(gl_session, vp, -1), none);
  auto full = draw(gl_session, vp, 1);
  // Shows that scanlines are visible at this scale; otherwise the comparison below could pass with
  // no scanlines at all.
  EXPECT_NE(full, none);
  EXPECT_EQ(draw(gl_session, vp, 7), full);  // above 1 acts as 1
}

TEST(Locals, Layout) {
  Viewport vp{2.5, 346.5, 3, 7, 9, 0, 720};
  gp::Locals l = gp::Locals::make(vp, 352, 240, 1.5f);
  // The zero width is raised to 1 and the strength of 1.5 is cut to 1. The source starts at column
  // 2.5 and spans 346.5 of the 352 columns.
  EXPECT_EQ(l.v, (std::array<float, 16>{7, 9, 1, 720, 2.5f, 0, 346.5f, 240, 352, 240, 0, 0, 1, 240, 0, 0}));
  l = gp::Locals::make(Viewport{0, 0, 1, 0, 0, 0, 0}, 0, 0, -2);
  // Zero sizes are replaced by small positive values because the scaling formula divides by them.
  // The negative strength becomes 0.
  EXPECT_EQ(l.v, (std::array<float, 16>{0, 0, 1, 1, 0, 0, 0.001f, 1, 1, 1, 0, 0, 0, 240, 0, 0}));
  auto b = gp::Locals::make(vp, 352, 240, 1).bytes();
  EXPECT_EQ(b.size(), 64u);
  EXPECT_EQ((std::array<uint8_t, 4>{b[0], b[1], b[2], b[3]}), (std::array<uint8_t, 4>{0, 0, 0xe0, 0x40}));  // 7.0f
  // Slot 13 starts at byte 13 * 4 = 52, and 240.0f is 0x43700000 with its lowest byte first.
  EXPECT_EQ((std::array<uint8_t, 4>{b[52], b[53], b[54], b[55]}), (std::array<uint8_t, 4>{0, 0, 0x70, 0x43}));  // 240.0f
}
