/*
 * Puts the picture on a window through a GL pixel presenter: callers fill the span from frame, and
 * render hands the presenter a callback that runs the viewport renderer, when one is built, and
 * then paints the options overlay on top. The presenter must exist before the renderer, which is
 * created from it and draws its textures, so make_gl_surface creates the presenter and
 * build_viewport is a separate later step. Until that step succeeds the callback paints the
 * overlay alone.
 */
#include "vl_native/app/gl_surface.hpp"

#include <optional>

#include "vl_native/gpu_present.hpp"

namespace vl_native::app {

namespace {

namespace gp = gpu_present;

class GlSurface final : public Surface {
 public:
  explicit GlSurface(std::unique_ptr<gp::Pixels> p) : pixels_(std::move(p)) {}
  ~GlSurface() override { renderer_.reset(); }  // its GL objects live in the presenter's context

  std::span<uint8_t> frame() override { return pixels_->frame(); }
  std::expected<void, std::string> resize_buffer(uint32_t w, uint32_t h) override { return pixels_->resize_buffer(w, h); }
  std::expected<void, std::string> resize_surface(uint32_t w, uint32_t h) override {
    return pixels_->resize_surface(w, h);
  }
  // A failed create returns before the emplace, so a renderer built earlier stays in use. On
  // success the emplace destroys the old renderer first.
  std::expected<void, std::string> build_viewport() override {
    auto r = gp::ViewportRenderer::create(*pixels_);
    if (!r) return std::unexpected(r.error());
    renderer_.emplace(std::move(*r));
    return {};
  }
  bool has_viewport() const override { return renderer_.has_value(); }
  void rebind_viewport() override {
    if (renderer_) renderer_->rebind(*pixels_);
  }
  std::expected<void, std::string> attach_overlay(overlay::Overlay& overlay) override {
    return overlay.attach(pixels_->window(), pixels_->gl(), pixels_->srgb());
  }
  std::expected<void, std::string> render(const viewport::Viewport& vp, float scanlines,
                                          overlay::Overlay& overlay) override {
    // The overlay comes second because it lies over the picture; a viewport error ends the
    // callback before it is painted.
    return pixels_->render([&](const gp::RenderTarget& target) -> std::expected<void, std::string> {
      if (renderer_) {
        renderer_->scanline_strength = scanlines;
        if (auto r = renderer_->render(target, vp, pixels_->texture_width(), pixels_->texture_height()); !r) return r;
      }
      return overlay.paint(target);
    });
  }

 private:
  std::unique_ptr<gp::Pixels> pixels_;
  // Empty until build_viewport succeeds. Declared after pixels_, so member destruction would also
  // take it down before the presenter.
  std::optional<gp::ViewportRenderer> renderer_;
};

}  // namespace

std::expected<std::unique_ptr<Surface>, std::string> make_gl_surface(window_layer::Window& window, uint32_t buffer_w,
                                                                     uint32_t buffer_h, uint32_t surface_w,
                                                                     uint32_t surface_h, std::string_view backend) {
  if (window.sdl_window() == nullptr) return std::unexpected(std::string("the window has no GL surface"));
  auto pixels = gp::create_pixels(buffer_w, buffer_h, surface_w, surface_h, window.sdl_window(), backend);
  if (!pixels) return std::unexpected(pixels.error());
  return std::make_unique<GlSurface>(std::move(*pixels));
}

}  // namespace vl_native::app
