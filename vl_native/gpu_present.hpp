#pragma once
// The game window's GPU presentation: backend attempts under the crash guard, the pixel-buffer
// presenter `Pixels` (an OpenGL 3.3 core context on the window, the frame texture and the CPU
// buffer uploaded into it at every render) and the viewport pipeline that draws that texture
// into the surface with sharp bilinear filtering and optional scanlines.
#include <SDL2/SDL_video.h>

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vl_native/gl.hpp"
#include "vl_native/viewport.hpp"

namespace vl_native::gpu_present {

// ---- backends and attempts ----

enum class Backend : uint8_t { Vulkan = 1, GL = 2, DX12 = 4, Metal = 8 };

// A set of graphics APIs. Only GL is built; a set without it fails in an orderly way.
struct BackendSet {
  uint8_t bits = 0;

  static constexpr BackendSet all() { return {0x0f}; }
  static constexpr BackendSet of(Backend b) { return {uint8_t(b)}; }
  bool has(Backend b) const { return (bits & uint8_t(b)) != 0; }
  bool operator==(const BackendSet&) const = default;
  // "Vulkan | GL | DX12 | Metal" for the members, "none" for the empty set.
  std::string text() const;
};

// The environment variable that overrides the configured backend: comma-separated backend names.
inline constexpr const char* kOverrideVariable = "VL_GPU_BACKEND";

struct Attempt {
  std::string label;  // shown in messages and written to the guard file
  BackendSet backends;
  bool operator==(const Attempt&) const = default;
};

// "vk"/"vulkan", "gl"/"gles"/"opengl", "dx12"/"d3d12"/"directx", "metal" (trimmed, ASCII letters
// in any case) name one backend; any other text, "auto" and the empty text included, none.
std::optional<Attempt> named_backend(std::string_view text);

// The override variable's value: the union of its comma-separated names, unknown ones ignored.
BackendSet parse_backend_list(std::string_view text);

// The override variable's set when the variable is set.
std::optional<BackendSet> override_from_env();

// One attempt: the override when set (labelled with the variable's name), else the configured
// backend, else "auto" with every backend. There is no fallback to a second backend.
std::vector<Attempt> backend_attempts(std::string_view configured, std::optional<BackendSet> override_set);

// ---- the presenter ----

// Sets the GL attributes of the window to come; call before SDL_CreateWindow, which must get
// SDL_WINDOW_OPENGL. Should no visual match, call again with srgb_capable false and retry.
void set_gl_window_attributes(bool srgb_capable = true);

struct AdapterInfo {
  std::string name;         // GL_RENDERER
  std::string backend;      // the backend actually used: "GL"
  std::string driver;       // GL_VENDOR
  std::string driver_info;  // GL_VERSION
  std::string device_type;  // "Cpu" for a software renderer, else "Other"
  uint32_t vendor = 0;      // PCI ids from GLX_MESA_query_renderer, 0 when unknown
  uint32_t device = 0;
  std::string surface_format;  // "Rgba8UnormSrgb" or "Rgba8Unorm"
};

// Where a render draws: the window's back buffer (framebuffer 0) with the context current.
struct RenderTarget {
  const gl::Functions& gl;
  GLuint framebuffer = 0;
  uint32_t width = 0, height = 0;
};

class Pixels {
 public:
  // A context on `window` limited to `backends`, a texture_w x texture_h frame texture and an
  // opaque black buffer of the same size. Texture and framebuffer are both sRGB or both plain,
  // so the texels inside each texel's integer-scaled core read back unchanged.
  static std::expected<std::unique_ptr<Pixels>, std::string> create(SDL_Window* window, uint32_t texture_w,
                                                                    uint32_t texture_h, uint32_t surface_w,
                                                                    uint32_t surface_h, BackendSet backends);
  ~Pixels();
  Pixels(const Pixels&) = delete;
  Pixels& operator=(const Pixels&) = delete;

  const gl::Functions& gl() const { return gl_; }
  SDL_Window* window() const { return window_; }
  const AdapterInfo& adapter() const { return adapter_; }
  bool srgb() const { return srgb_; }
  std::string_view surface_format() const { return adapter_.surface_format; }
  GLuint texture() const { return texture_; }
  uint32_t texture_width() const { return texture_w_; }
  uint32_t texture_height() const { return texture_h_; }
  uint32_t surface_width() const { return surface_w_; }
  uint32_t surface_height() const { return surface_h_; }

  // The RGBA buffer (texture_w x texture_h x 4 bytes) uploaded into the texture at each render.
  std::span<uint8_t> frame() { return buffer_; }
  std::span<const uint8_t> frame() const { return buffer_; }

  // A new buffer and a new texture of that size (renderers must `rebind`).
  std::expected<void, std::string> resize_buffer(uint32_t w, uint32_t h);
  // The window's drawable follows the window; this records the size renders draw at.
  std::expected<void, std::string> resize_surface(uint32_t w, uint32_t h);

  // One frame: makes the context current (once more after a failure), uploads the buffer,
  // clears the surface to opaque black, runs `draw` on it, checks for GL errors and swaps.
  template <class F>
  std::expected<void, std::string> render(F&& draw) {
    if (auto r = begin_frame(); !r) return r;
    if (auto r = std::forward<F>(draw)(target()); !r) return r;
    return end_frame();
  }

  // The steps of `render`, for callers that time them apart.
  std::expected<void, std::string> make_current();
  void upload();
  std::expected<void, std::string> begin_frame();
  std::expected<void, std::string> end_frame(bool swap = true);
  RenderTarget target() const { return RenderTarget{gl_, 0, surface_w_, surface_h_}; }

 private:
  Pixels() = default;
  std::expected<void, std::string> make_texture(uint32_t w, uint32_t h);

  SDL_Window* window_ = nullptr;
  SDL_GLContext context_ = nullptr;
  gl::Functions gl_;
  AdapterInfo adapter_;
  bool srgb_ = false;
  GLuint texture_ = 0;
  uint32_t texture_w_ = 0, texture_h_ = 0, surface_w_ = 0, surface_h_ = 0;
  std::vector<uint8_t> buffer_;
};

// The presenter's construction for one attempt; fills `out` on success.
using BuildFn = std::function<std::expected<AdapterInfo, std::string>(const Attempt&)>;

// The attempt loop of `create_pixels` with the construction as a parameter: the crash-guard
// breadcrumbs, the attempting mark around each attempt, "gpu: " breadcrumbs, and the
// "no usable graphics backend (…)" text when every attempt failed. Returns the index of the
// attempt that worked; its mark stays until `gpu_guard::confirm` (or `gpu_guard::run_ended`).
std::expected<size_t, std::string> run_attempts(std::span<const Attempt> attempts, uint32_t texture_w,
                                                uint32_t texture_h, uint32_t surface_w, uint32_t surface_h,
                                                const BuildFn& build);

// The presenter for `window` through the attempt list of `configured` (the configuration's
// "gpu_backend") and the override variable. All sizes at least 1.
std::expected<std::unique_ptr<Pixels>, std::string> create_pixels(uint32_t texture_w, uint32_t texture_h,
                                                                  uint32_t surface_w, uint32_t surface_h,
                                                                  SDL_Window* window, std::string_view configured);

// ---- the viewport pipeline ----

// The 64-byte uniform block: dest (x, y, w, h in surface pixels), src (x, y, w, h in texels),
// tex (texture w, h, 0, 0), fx (scanline strength 0..1, game lines 240, 0, 0).
struct Locals {
  std::array<float, 16> v{};

  static Locals make(const viewport::Viewport& vp, uint32_t texture_w, uint32_t texture_h, float scanlines);
  std::array<uint8_t, 64> bytes() const;  // little-endian
};

// What the shader reads: the frame texture at unit 0 with the sampler, the uniform block.
struct BindGroup {
  GLuint texture = 0;
  GLuint sampler = 0;
  GLuint uniforms = 0;
};

class ViewportRenderer {
 public:
  // Shader, sampler, uniform buffer and the binding of the presenter's texture. Drop it before
  // the presenter: its GL objects live in the presenter's context.
  static std::expected<ViewportRenderer, std::string> create(const Pixels& pixels);
  static BindGroup bind(GLuint texture, GLuint sampler, GLuint uniforms);
  // After `Pixels::resize_buffer`: the texture is a new one.
  void rebind(const Pixels& pixels);
  // Clears the target to opaque black and draws the frame into the viewport's rectangle.
  std::expected<void, std::string> render(const RenderTarget& target, const viewport::Viewport& vp,
                                          uint32_t texture_w, uint32_t texture_h);

  float scanline_strength = 0;  // set by the redraw before every render

  ViewportRenderer(ViewportRenderer&& o) noexcept;
  ViewportRenderer& operator=(ViewportRenderer&& o) noexcept;
  ~ViewportRenderer();

 private:
  ViewportRenderer() = default;
  void release();

  const gl::Functions* gl_ = nullptr;
  GLuint program_ = 0, vao_ = 0, sampler_ = 0, uniforms_ = 0;
  BindGroup group_;
};

}  // namespace vl_native::gpu_present
