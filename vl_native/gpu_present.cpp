/*
 * Picks a graphics backend under the crash guard and then shows a CPU pixel buffer in the window
 * through an OpenGL 3.3 context. `create_pixels` turns the configured name and the override
 * variable into attempts; `run_attempts` marks each one in the guard file and calls back into
 * `Pixels::create` until one succeeds. For a frame, `begin_frame` uploads the buffer into the
 * texture and clears the surface, `ViewportRenderer::render` draws that texture with one triangle,
 * and `end_frame` checks for errors and swaps. The renderer keeps the texture's GL name and a
 * pointer to the presenter's function table, so it must be rebound after `resize_buffer` and must
 * not outlive the `Pixels` it was created from.
 */
#include "vl_native/gpu_present.hpp"

#include <SDL2/SDL.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <tuple>

#include <fmt/format.h>

#include "vl_base/fatal.hpp"
#include "vl_base/text.hpp"
#include "vl_native/diag.hpp"
#include "vl_native/gpu_guard.hpp"

namespace vl_native::gpu_present {

// ---- backends and attempts ----

std::string BackendSet::text() const {
  static constexpr std::pair<Backend, const char*> kNames[] = {
      {Backend::Vulkan, "Vulkan"}, {Backend::GL, "GL"}, {Backend::DX12, "DX12"}, {Backend::Metal, "Metal"}};
  std::string out;
  // The table's order decides the order of the text: bits 0x03 give "Vulkan | GL". Bits outside
  // the four known ones add nothing.
  for (auto [b, name] : kNames) {
    if (!has(b)) continue;
    if (!out.empty()) out += " | ";
    out += name;
  }
  return out.empty() ? "none" : out;
}

// Matches the whole trimmed, lower-cased word, so the aliases of one backend share a label: "
// D3D12 " gives label "DX12" with bits 4. That shared label is what goes into the guard file, so a
// crash is recognised again even when the configuration later uses another alias.
std::optional<Attempt> named_backend(std::string_view text) {
  std::string word(vl_base::text::trim(text));
  // The explicit A to Z test keeps the result independent of the C locale.
  for (char& c : word)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  struct Name {
    std::string_view word, label;
    Backend backend;
  };
  static constexpr Name kNames[] = {
      {"vk", "Vulkan", Backend::Vulkan},  {"vulkan", "Vulkan", Backend::Vulkan}, {"gl", "GL", Backend::GL},
      {"gles", "GL", Backend::GL},        {"opengl", "GL", Backend::GL},         {"dx12", "DX12", Backend::DX12},
      {"d3d12", "DX12", Backend::DX12},   {"directx", "DX12", Backend::DX12},    {"metal", "Metal", Backend::Metal},
  };
  for (const auto& n : kNames)
    if (word == n.word) return Attempt{std::string(n.label), BackendSet::of(n.backend)};
  return std::nullopt;
}

// For "gl, foo,vulkan" the pieces add 2, nothing and 1, giving bits 3. Text without a known name
// gives the empty set, and that includes "auto", which has no special meaning here.
BackendSet parse_backend_list(std::string_view text) {
  BackendSet set;
  while (true) {
    size_t comma = text.find(',');
    if (auto a = named_backend(text.substr(0, comma))) set.bits |= a->backends.bits;
    // The last piece must leave the loop before `remove_prefix`: npos + 1 wraps to 0, which would
    // remove nothing and repeat the same piece forever.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return set;
}

// A variable that is set but empty or unknown still returns a value, the empty set. It therefore
// replaces the configured backend, and `Pixels::create` then refuses it for lack of GL.
std::optional<BackendSet> override_from_env() {
  const char* v = std::getenv(kOverrideVariable);
  if (!v) return std::nullopt;
  return parse_backend_list(v);
}

std::vector<Attempt> backend_attempts(std::string_view configured, std::optional<BackendSet> override_set) {
  if (override_set) return {Attempt{kOverrideVariable, *override_set}};
  // A configured name is tried alone: "dx12" gives one attempt whose set lacks GL, so it ends in
  // an error and not in a switch to GL. An unrecognised name falls through to "auto".
  if (auto named = named_backend(configured)) return {*named};
  return {Attempt{"auto", BackendSet::all()}};
}

std::expected<size_t, std::string> run_attempts(std::span<const Attempt> attempts, uint32_t texture_w,
                                                uint32_t texture_h, uint32_t surface_w, uint32_t surface_h,
                                                const BuildFn& build) {
  // `opened_now` limits the report to the operation that opened the guard, so a later call in the
  // same process does not announce the same crash again. The label is returned by value because
  // the guard may be touched only under the lock.
  std::optional<std::string> found_crash = gpu_guard::with_guard([](gpu_guard::Guard& g, bool opened_now) {
    return opened_now ? g.last_crash : std::nullopt;
  });
  if (found_crash) {
    // The label as the guard file holds it.
    const std::string shown = vl_base::text::quote_bounded(*found_crash, "");
    diag::breadcrumb("gpu: the last run died while starting graphics backend {} (a crash inside the graphics driver)",
                     shown);
    // This affects the log alone; a backend that crashed before is still attempted. The comparison
    // uses the raw label, not the quoted form in `shown`.
    if (std::ranges::any_of(attempts, [&](const Attempt& a) { return a.label == *found_crash; }))
      diag::breadcrumb(
          "gpu: trying {} again although it crashed last time (chosen explicitly, or every backend has crashed "
          "before)",
          shown);
  }
  // For attempts the process survived: the mark goes, while crashed lines from earlier runs stay.
  auto clear_mark = [] { gpu_guard::with_guard([](gpu_guard::Guard& g) { g.drop_attempt(); }); };
  std::vector<std::string> failures;
  for (size_t i = 0; i < attempts.size(); ++i) {
    const Attempt& a = attempts[i];
    diag::breadcrumb("gpu: trying backend {} ({}), surface {}x{}, texture {}x{}", a.label, a.backends.text(),
                     surface_w, surface_h, texture_w, texture_h);
    // The mark has to be written before `build` runs, because a crash in the driver leaves no
    // later chance to record it. The lock is released again before `build`, and a failed write
    // does not stop the attempt.
    gpu_guard::with_guard([&](gpu_guard::Guard& g) {
      g.state.attempting = a.label;
      g.write();
    });
    // An exception escaping the GPU stack stands for an internal fatal error: reported in the log
    // as the fatal-error hook would, and the attempt counts as failed.
    std::optional<std::string> panic;
    // A default-constructed `expected` holds a value, so if `build` throws, `built` still looks
    // like a success. That is why `panic` must be tested before `built`.
    std::expected<AdapterInfo, std::string> built;
    try {
      built = build(a);
    } catch (const std::exception& e) {
      panic = e.what();
    } catch (...) {
      panic = "unknown exception";
    }
    if (panic) {
      diag::write_line(fmt::format("PANIC on thread '{}': {}\nbacktrace:\n{}", vl_base::thread_name(), *panic,
                                   vl_base::backtrace_text()),
                       true);
      clear_mark();
      diag::breadcrumb("gpu: backend {} panicked (see above)", a.label);
      failures.push_back(fmt::format("{}: panicked", a.label));
      continue;
    }
    if (built) {
      const AdapterInfo& ai = *built;
      diag::breadcrumb(
          "gpu: using '{}' via {} (driver '{} {}', type {}, vendor 0x{:04x} device 0x{:04x}), surface format {}",
          ai.name, ai.backend, ai.driver, ai.driver_info, ai.device_type, ai.vendor, ai.device, ai.surface_format);
      // The first success ends the loop; failures of earlier attempts then remain only as
      // breadcrumbs.
      return i;
    }
    clear_mark();
    diag::breadcrumb("gpu: backend {} failed: {}", a.label, built.error());
    failures.push_back(fmt::format("{}: {}", a.label, built.error()));
  }
  std::string joined;
  // Two failures read "Vulkan: x; GL: y" inside the parentheses of the final message.
  for (const auto& f : failures) joined += (joined.empty() ? "" : "; ") + f;
  return std::unexpected(fmt::format(
      "no usable graphics backend ({}); try setting \"gpu_backend\" in vl-native.json or {}=dx12|vulkan|gl", joined,
      kOverrideVariable));
}

std::expected<std::unique_ptr<Pixels>, std::string> create_pixels(uint32_t texture_w, uint32_t texture_h,
                                                                  uint32_t surface_w, uint32_t surface_h,
                                                                  SDL_Window* window, std::string_view configured) {
  std::vector<Attempt> attempts = backend_attempts(configured, override_from_env());
  // `run_attempts` hands back just an index, so the callback stores the finished presenter here.
  // It is non-null whenever `built` holds a value.
  std::unique_ptr<Pixels> pixels;
  auto built = run_attempts(attempts, texture_w, texture_h, surface_w, surface_h,
                            [&](const Attempt& a) -> std::expected<AdapterInfo, std::string> {
                              auto p = Pixels::create(window, texture_w, texture_h, surface_w, surface_h, a.backends);
                              if (!p) return std::unexpected(p.error());
                              pixels = std::move(*p);
                              return pixels->adapter();
                            });
  if (!built) return std::unexpected(built.error());
  return pixels;
}

// ---- the presenter ----

void set_gl_window_attributes(bool srgb_capable) {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  // The viewport pass draws a single triangle without depth or stencil tests, so neither buffer is
  // requested.
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
  // This is a request, not a guarantee; `Pixels::create` asks the framebuffer which encoding it
  // really has.
  SDL_GL_SetAttribute(SDL_GL_FRAMEBUFFER_SRGB_CAPABLE, srgb_capable ? 1 : 0);
}

namespace {

// `glGetString` returns null on an error; an empty string keeps that out of the `std::string`
// constructor.
std::string gl_string(const gl::Functions& gl, GLenum name) {
  const GLubyte* s = gl.GetString(name);
  return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
}

// GL keeps an error until it is read, so `what` names the checkpoint and the failing call may be
// any since the previous check. The first code is reported and the rest are drained, so that they
// are not blamed on the next step.
std::expected<void, std::string> gl_error(const gl::Functions& gl, std::string_view what) {
  GLenum e = gl.GetError();
  if (e == GL_NO_ERROR) return {};
  // The limit of 16 prevents an endless loop should the driver keep answering with errors.
  for (int i = 0; i < 16 && gl.GetError() != GL_NO_ERROR; ++i) {
  }
  return std::unexpected(fmt::format("{}: GL error 0x{:04x}", what, e));
}

// PCI ids of the current GLX context's renderer (GLX_MESA_query_renderer); 0 when not known.
std::pair<uint32_t, uint32_t> pci_ids() {
  const char* driver = SDL_GetCurrentVideoDriver();
  // The GLX functions below apply to X11 alone; under other video drivers the ids stay 0.
  if (!driver || std::string_view(driver) != "x11") return {0, 0};
  using CurrentContext = void* (*)();
  using QueryInteger = int (*)(int attribute, unsigned int* value);
  auto current = reinterpret_cast<CurrentContext>(SDL_GL_GetProcAddress("glXGetCurrentContext"));
  auto query = reinterpret_cast<QueryInteger>(SDL_GL_GetProcAddress("glXQueryCurrentRendererIntegerMESA"));
  // The query works on the current GLX context, so there has to be one besides both entry points.
  if (!current || !query || !current()) return {0, 0};
  constexpr int kVendorId = 0x8183, kDeviceId = 0x8184;  // GLX_RENDERER_{VENDOR,DEVICE}_ID_MESA
  unsigned int vendor = 0, device = 0;
  if (!query(kVendorId, &vendor)) vendor = 0;
  if (!query(kDeviceId, &device)) device = 0;
  // Software renderers answer with all ones: no PCI device.
  if (vendor == 0xffffffffu) vendor = 0;
  if (device == 0xffffffffu) device = 0;
  return {vendor, device};
}

// A case-sensitive substring search, since the renderer string usually carries more than the name:
// "llvmpipe (LLVM ...)" matches. A software renderer not listed here is reported as "Other".
bool software_renderer(std::string_view renderer) {
  for (std::string_view w : {"llvmpipe", "softpipe", "swrast", "SWR"})
    if (renderer.find(w) != std::string_view::npos) return true;
  return false;
}

}  // namespace

// The steps depend on each other: context, function table, version check, framebuffer encoding,
// then texture. On an early return the destructor of `p` frees what exists so far; before the
// table is loaded `texture_` is still 0, so no unloaded function is called.
std::expected<std::unique_ptr<Pixels>, std::string> Pixels::create(SDL_Window* window, uint32_t texture_w,
                                                                   uint32_t texture_h, uint32_t surface_w,
                                                                   uint32_t surface_h, BackendSet backends) {
  if (!backends.has(Backend::GL))
    return std::unexpected(
        fmt::format("no graphics adapter for backends {}: this build presents through GL only", backends.text()));
  if (!window) return std::unexpected(std::string("no window to present to"));
  std::unique_ptr<Pixels> p(new Pixels);
  p->window_ = window;
  // A zero size is raised to 1 here, whereas `resize_surface` rejects it.
  p->surface_w_ = std::max(surface_w, 1u);
  p->surface_h_ = std::max(surface_h, 1u);
  p->context_ = SDL_GL_CreateContext(window);
  if (!p->context_) return std::unexpected(fmt::format("OpenGL 3.3 core context: {}", SDL_GetError()));
  if (SDL_GL_MakeCurrent(window, p->context_) != 0)
    return std::unexpected(fmt::format("OpenGL context: {}", SDL_GetError()));
  auto fns = gl::load(SDL_GL_GetProcAddress);
  if (!fns) return std::unexpected(fns.error());
  p->gl_ = *fns;
  const gl::Functions& gl = p->gl_;
  GLint major = 0, minor = 0;
  gl.GetIntegerv(GL_MAJOR_VERSION, &major);
  gl.GetIntegerv(GL_MINOR_VERSION, &minor);
  // Version 3.3 becomes 33 and 4.1 becomes 41, which pass; 3.2 becomes 32 and is refused.
  if (major * 10 + minor < 33)
    return std::unexpected(fmt::format("OpenGL 3.3 core is needed, the driver offers '{}'", gl_string(gl, GL_VERSION)));

  // The starting value stands when the query fails, which selects the plain format.
  GLint encoding = GL_LINEAR;
  gl.GetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING,
                                         &encoding);
  // Left unread, this error would surface in the "frame texture" check of `make_texture` and make
  // creation fail.
  gl.GetError();  // a context without a back buffer answers with an error: plain
  p->srgb_ = encoding == GL_SRGB;

  AdapterInfo& ai = p->adapter_;
  ai.name = gl_string(gl, GL_RENDERER);
  ai.backend = "GL";
  ai.driver = gl_string(gl, GL_VENDOR);
  ai.driver_info = gl_string(gl, GL_VERSION);
  ai.device_type = software_renderer(ai.name) ? "Cpu" : "Other";
  std::tie(ai.vendor, ai.device) = pci_ids();
  ai.surface_format = p->srgb_ ? "Rgba8UnormSrgb" : "Rgba8Unorm";

  // Vertical sync: adaptive where the driver has it, else plain.
  if (SDL_GL_SetSwapInterval(-1) != 0) SDL_GL_SetSwapInterval(1);
  // Must follow the assignment of `srgb_`, from which `make_texture` chooses the texture's format.
  if (auto r = p->resize_buffer(texture_w, texture_h); !r) return std::unexpected(r.error());
  if (auto r = gl_error(gl, "presenter set-up"); !r) return std::unexpected(r.error());
  return p;
}

// Deleting the texture needs its own context current, and the context is detached before it is
// deleted. The window is not destroyed here; it belongs to the caller.
Pixels::~Pixels() {
  if (!context_) return;
  SDL_GL_MakeCurrent(window_, context_);
  if (texture_) gl_.DeleteTextures(1, &texture_);
  SDL_GL_MakeCurrent(window_, nullptr);
  SDL_GL_DeleteContext(context_);
}

// The new texture is finished and checked before the old one is deleted, so after a failure
// `texture_` still names a usable texture.
std::expected<void, std::string> Pixels::make_texture(uint32_t w, uint32_t h) {
  GLint limit = 0;
  gl_.GetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
  if (w == 0 || h == 0 || w > uint32_t(limit) || h > uint32_t(limit))
    return std::unexpected(fmt::format("texture {}x{} outside 1..{}", w, h, limit));
  GLuint tex = 0;
  gl_.GenTextures(1, &tex);
  gl_.BindTexture(GL_TEXTURE_2D, tex);
  gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
  // Limits the texture to one mip level. The renderer's sampler uses a mipmap filter, and with the
  // default maximum level a texture lacking the smaller levels would be incomplete and not sample
  // its contents.
  gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  // The format follows the framebuffer's encoding, so the sRGB decoding on sampling is undone by
  // the encoding on writing. The null pointer allocates storage without contents; `upload` fills
  // it.
  gl_.TexImage2D(GL_TEXTURE_2D, 0, srgb_ ? GL_SRGB8_ALPHA8 : GL_RGBA8, GLsizei(w), GLsizei(h), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, nullptr);
  if (auto r = gl_error(gl_, "frame texture"); !r) {
    gl_.DeleteTextures(1, &tex);
    return r;
  }
  if (texture_) gl_.DeleteTextures(1, &texture_);
  texture_ = tex;
  return {};
}

// Sizes and buffer change only after the texture was made, so a failure leaves the old set
// consistent. Earlier pixels are not carried over.
std::expected<void, std::string> Pixels::resize_buffer(uint32_t w, uint32_t h) {
  if (auto r = make_current(); !r) return r;
  if (auto r = make_texture(w, h); !r) return r;
  texture_w_ = w;
  texture_h_ = h;
  // The `size_t` cast comes first so that the product is not computed in 32 bits.
  buffer_.assign(size_t(w) * h * 4, 0);
  // Sets the alpha bytes 3, 7, 11 and so on; a 2x1 buffer has 8 bytes, of which 3 and 7 become
  // 255.
  for (size_t i = 3; i < buffer_.size(); i += 4) buffer_[i] = 255;
  return {};
}

// Makes no GL call: the new size takes effect through `target` and the viewport of the next
// `begin_frame`. An empty size leaves the old one in place.
std::expected<void, std::string> Pixels::resize_surface(uint32_t w, uint32_t h) {
  if (w == 0 || h == 0) return std::unexpected(fmt::format("surface {}x{} is empty", w, h));
  surface_w_ = w;
  surface_h_ = h;
  return {};
}

std::expected<void, std::string> Pixels::make_current() {
  if (SDL_GL_GetCurrentContext() == context_) return {};
  if (SDL_GL_MakeCurrent(window_, context_) == 0 || SDL_GL_MakeCurrent(window_, context_) == 0) return {};
  return std::unexpected(fmt::format("surface: {}", SDL_GetError()));
}

// Needs the context current, which `begin_frame` ensures. `resize_buffer` keeps the buffer at
// exactly the size read here.
void Pixels::upload() {
  gl_.BindTexture(GL_TEXTURE_2D, texture_);
  // Unpack settings persist in the context; a row length left by other code would skew the image.
  // Rows of 4-byte pixels always meet an alignment of 4.
  gl_.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
  gl_.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  gl_.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(texture_w_), GLsizei(texture_h_), GL_RGBA, GL_UNSIGNED_BYTE,
                    buffer_.data());
}

std::expected<void, std::string> Pixels::begin_frame() {
  if (auto r = make_current(); !r) return r;
  upload();
  gl_.BindFramebuffer(GL_FRAMEBUFFER, 0);
  // Set either way in every frame, because the switch persists in the context and
  // `ViewportRenderer::render` relies on it without setting it.
  if (srgb_)
    gl_.Enable(GL_FRAMEBUFFER_SRGB);
  else
    gl_.Disable(GL_FRAMEBUFFER_SRGB);
  // Scissor and colour mask also restrict `glClear`, so they are reset before it.
  gl_.Disable(GL_SCISSOR_TEST);
  gl_.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  gl_.Viewport(0, 0, GLsizei(surface_w_), GLsizei(surface_h_));
  gl_.ClearColor(0, 0, 0, 1);
  gl_.Clear(GL_COLOR_BUFFER_BIT);
  return {};
}

// An error returns before the swap, so the faulty frame is not presented. With `swap` false the
// frame stays in the back buffer.
std::expected<void, std::string> Pixels::end_frame(bool swap) {
  if (auto r = gl_error(gl_, "render"); !r) return r;
  if (swap) SDL_GL_SwapWindow(window_);
  return {};
}

// ---- the viewport pipeline ----

namespace {

// The corners come from the vertex number alone, so no vertex buffer is needed: number 1 gives x =
// 2 * 2 - 1 = 3 and y = 0 * 2 - 1 = -1.
constexpr const char* kVertexShader = R"(#version 330 core
// One triangle, (-1,-1) (3,-1) (-1,3), that covers the whole surface.
void main() {
  int i = gl_VertexID;
  gl_Position = vec4(float(((i << 1) & 2) * 2 - 1), float((i & 2) * 2 - 1), 0.0, 1.0);
}
)";

// At scale 3, `prescale` is 3 and `region` 1/3; pixel centre 0.5 maps to texel 0.167, d = -0.333,
// f = 0.5, the texel's exact centre. At scale 2.5, `prescale` is 2 and `region` 0.25; pixel centre
// 2.5 maps to texel 1.0, d = -0.5, f = 0, an even blend of texels 0 and 1. For scanlines over 240
// lines, a height of 720 gives 3 pixels per line and full fade, 480 gives 0.5, and 360 gives none.
constexpr const char* kFragmentShader = R"(#version 330 core
// Surface pixels counted from the top-left corner, centres at +0.5.
layout(origin_upper_left) in vec4 gl_FragCoord;
layout(std140) uniform Locals {
  vec4 dest;  // drawn rectangle: x, y, w, h in surface pixels
  vec4 src;   // visible texture window: x, y, w, h in texels
  vec4 tex;   // texture width and height in texels
  vec4 fx;    // x: scanline strength 0..1, y: game lines in the texture
};
uniform sampler2D frame;
out vec4 colour;

void main() {
  vec2 p = gl_FragCoord.xy - dest.xy;
  if (p.x < 0.0 || p.y < 0.0 || p.x >= dest.z || p.y >= dest.w) {
    colour = vec4(0.0, 0.0, 0.0, 1.0);
    return;
  }
  vec2 t = src.zw / dest.zw;  // texels per pixel
  vec2 texel = src.xy + p * t;
  // Sharp bilinear: each texel's integer-scaled core keeps its own colour, only the outermost
  // pixel towards a neighbour blends. The prescale is taken from pixels per texel directly, with
  // a little slack, so that an exact integer scale is never floored one below.
  vec2 prescale = max(floor(dest.zw / src.zw + 0.0001), vec2(1.0));
  vec2 base = floor(texel);
  vec2 d = texel - base - 0.5;
  vec2 region = 0.5 - 0.5 / prescale;
  vec2 f = (d - clamp(d, -region, region)) * prescale + 0.5;
  vec4 s = textureLod(frame, (base + f) / tex.xy, 0.0);
  if (fx.x <= 0.0) {
    colour = s;
    return;
  }
  // Scanlines: the lower part of each game line darkens by up to 60 %, fully where a line covers
  // 2.5 or more pixels, not at all at 1.5 or fewer.
  float line = texel.y * fx.y / tex.y;
  float pixels_per_line = dest.w / src.w * tex.y / fx.y;
  float fade = clamp(pixels_per_line - 1.5, 0.0, 1.0);
  float dark = smoothstep(0.45, 0.85, fract(line)) * fx.x * 0.6 * fade;
  colour = vec4(s.rgb * (1.0 - dark), s.a);
}
)";

}  // namespace

// The order must match the shader's `Locals` block. The lower limits keep the shader from dividing
// by zero. The source window takes x and width from the viewport but spans the full texture
// height. With 240 game lines, a 480-texel-high texture has two texel rows per line.
Locals Locals::make(const viewport::Viewport& vp, uint32_t texture_w, uint32_t texture_h, float scanlines) {
  float tw = float(std::max(texture_w, 1u)), th = float(std::max(texture_h, 1u));
  Locals l;
  l.v = {float(vp.x),     float(vp.y), float(std::max(vp.w, 1u)), float(std::max(vp.h, 1u)),
         float(vp.src_x), 0.0f,        float(std::max(vp.src_w, 0.001)), float(std::max(texture_h, 1u)),
         tw,              th,          0.0f,                       0.0f,
         std::clamp(scanlines, 0.0f, 1.0f), 240.0f, 0.0f, 0.0f};
  return l;
}

std::array<uint8_t, 64> Locals::bytes() const {
  std::array<uint8_t, 64> out{};
  for (size_t i = 0; i < v.size(); ++i) {
    uint32_t bits = std::bit_cast<uint32_t>(v[i]);
    // Shifting makes the byte order independent of the host: 1.0f has the bits 0x3f800000 and
    // becomes 00 00 80 3f.
    for (int k = 0; k < 4; ++k) out[i * 4 + k] = uint8_t(bits >> (8 * k));
  }
  return out;
}

// Makes no GL call; it records the names that `render` binds later.
BindGroup ViewportRenderer::bind(GLuint texture, GLuint sampler, GLuint uniforms) {
  return BindGroup{texture, sampler, uniforms};
}

// Expects the presenter's context to be current and does not make it so. On an early return the
// destructor of `r` deletes whatever was created up to then.
std::expected<ViewportRenderer, std::string> ViewportRenderer::create(const Pixels& pixels) {
  const gl::Functions& gl = pixels.gl();
  ViewportRenderer r;
  r.gl_ = &gl;
  auto program = gl::build_program(gl, "vl_viewport_shader", kVertexShader, kFragmentShader);
  if (!program) return std::unexpected(program.error());
  r.program_ = *program;

  gl.GenSamplers(1, &r.sampler_);
  gl.SamplerParameteri(r.sampler_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl.SamplerParameteri(r.sampler_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  gl.SamplerParameteri(r.sampler_, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  gl.SamplerParameteri(r.sampler_, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  gl.SamplerParameteri(r.sampler_, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
  gl.SamplerParameterf(r.sampler_, GL_TEXTURE_MIN_LOD, 0.0f);
  gl.SamplerParameterf(r.sampler_, GL_TEXTURE_MAX_LOD, 32.0f);

  gl.GenBuffers(1, &r.uniforms_);
  gl.BindBuffer(GL_UNIFORM_BUFFER, r.uniforms_);
  // The 64 bytes are the shader's four vec4 under std140, which adds no padding, and equal the
  // size of `Locals::bytes`. `render` fills them before each draw.
  gl.BufferData(GL_UNIFORM_BUFFER, 64, nullptr, GL_DYNAMIC_DRAW);
  gl.BindBuffer(GL_UNIFORM_BUFFER, 0);

  GLuint block = gl.GetUniformBlockIndex(r.program_, "Locals");
  if (block == GL_INVALID_INDEX) return std::unexpected(std::string("vl_viewport_shader: no Locals block"));
  // GLSL 3.30 cannot state the binding in the shader, so it is set here. Point 0 and texture unit
  // 0 below must agree with what `render` binds.
  gl.UniformBlockBinding(r.program_, block, 0);
  gl.UseProgram(r.program_);
  gl.Uniform1i(gl.GetUniformLocation(r.program_, "frame"), 0);
  gl.UseProgram(0);

  // Core profile draws need a vertex array object, even one without attributes.
  gl.GenVertexArrays(1, &r.vao_);
  r.group_ = bind(pixels.texture(), r.sampler_, r.uniforms_);
  if (auto e = gl_error(gl, "vl_viewport_pipeline"); !e) return std::unexpected(e.error());
  return r;
}

// `make_texture` deleted the old texture, so the name held in `group_` would be stale without
// this.
void ViewportRenderer::rebind(const Pixels& pixels) { group_ = bind(pixels.texture(), sampler_, uniforms_); }

// Sets most of the state it needs itself, so other drawing may happen in between, but the context
// must be current. `texture_w` and `texture_h` must describe the bound texture, since the shader
// divides by them.
std::expected<void, std::string> ViewportRenderer::render(const RenderTarget& target, const viewport::Viewport& vp,
                                                          uint32_t texture_w, uint32_t texture_h) {
  const gl::Functions& gl = *gl_;
  std::array<uint8_t, 64> locals = Locals::make(vp, texture_w, texture_h, scanline_strength).bytes();
  gl.BindBuffer(GL_UNIFORM_BUFFER, group_.uniforms);
  gl.BufferSubData(GL_UNIFORM_BUFFER, 0, GLsizeiptr(locals.size()), locals.data());
  gl.BindBuffer(GL_UNIFORM_BUFFER, 0);

  gl.BindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
  gl.Viewport(0, 0, GLsizei(target.width), GLsizei(target.height));
  gl.Disable(GL_SCISSOR_TEST);
  gl.Disable(GL_BLEND);  // the result replaces the target, alpha included
  gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  gl.ClearColor(0, 0, 0, 1);
  // Repeats the clear of `begin_frame` so that a target with another framebuffer starts out black
  // as well.
  gl.Clear(GL_COLOR_BUFFER_BIT);

  gl.UseProgram(program_);
  gl.BindVertexArray(vao_);
  gl.ActiveTexture(GL_TEXTURE0);
  gl.BindTexture(GL_TEXTURE_2D, group_.texture);
  gl.BindSampler(0, group_.sampler);
  gl.BindBufferBase(GL_UNIFORM_BUFFER, 0, group_.uniforms);
  gl.DrawArrays(GL_TRIANGLES, 0, 3);
  gl.BindVertexArray(0);
  // A bound sampler object overrides the texture's own parameters, so it is removed from unit 0
  // for later users.
  gl.BindSampler(0, 0);
  gl.UseProgram(0);
  return gl_error(gl, "vl_viewport_pass");
}

// A null `gl_` means nothing is owned, as after a move or an earlier release, which makes repeated
// calls harmless. Otherwise the presenter must still exist with its context current, because the
// deletions go through its function table.
void ViewportRenderer::release() {
  if (!gl_) return;
  if (program_) gl_->DeleteProgram(program_);
  if (vao_) gl_->DeleteVertexArrays(1, &vao_);
  if (sampler_) gl_->DeleteSamplers(1, &sampler_);
  if (uniforms_) gl_->DeleteBuffers(1, &uniforms_);
  gl_ = nullptr;
  program_ = vao_ = sampler_ = uniforms_ = 0;
  group_ = {};
}

// The source is left with a null `gl_` and zero names, so its destructor does not delete objects
// that now belong here.
ViewportRenderer::ViewportRenderer(ViewportRenderer&& o) noexcept
    : scanline_strength(o.scanline_strength),
      gl_(std::exchange(o.gl_, nullptr)),
      program_(std::exchange(o.program_, 0)),
      vao_(std::exchange(o.vao_, 0)),
      sampler_(std::exchange(o.sampler_, 0)),
      uniforms_(std::exchange(o.uniforms_, 0)),
      group_(std::exchange(o.group_, {})) {}

ViewportRenderer& ViewportRenderer::operator=(ViewportRenderer&& o) noexcept {
  if (this != &o) {
    // Frees the objects held so far, whose names are overwritten next. Without the self-check
    // above, a self-assignment would destroy its own pipeline.
    release();
    scanline_strength = o.scanline_strength;
    gl_ = std::exchange(o.gl_, nullptr);
    program_ = std::exchange(o.program_, 0);
    vao_ = std::exchange(o.vao_, 0);
    sampler_ = std::exchange(o.sampler_, 0);
    uniforms_ = std::exchange(o.uniforms_, 0);
    group_ = std::exchange(o.group_, {});
  }
  return *this;
}

ViewportRenderer::~ViewportRenderer() { release(); }

}  // namespace vl_native::gpu_present
