#pragma once
// The program's window surface: the GL pixel presenter on the SDL window, the viewport pipeline
// and the options overlay's painter.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "vl_native/app/handler.hpp"

namespace vl_native::app {

// Through the backend attempts and the crash guard (gpu_present::create_pixels).
std::expected<std::unique_ptr<Surface>, std::string> make_gl_surface(window_layer::Window& window, uint32_t buffer_w,
                                                                     uint32_t buffer_h, uint32_t surface_w,
                                                                     uint32_t surface_h, std::string_view backend);

}  // namespace vl_native::app
