// Actor clips: a JSON list of clip entries is checked and its frames decoded; every frame file
// reads as one small picture, except names starting with "x", which are missing.
#include <cstdint>
#include <string_view>
#include <vector>

#include "vl_base/json.hpp"
#include "vl_render/actors.hpp"

namespace {

std::vector<uint8_t> frame_png() {
  std::vector<uint8_t> rgba(3 * 2 * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 37);
  return *vl_render::png_io::encode_png_rgba(3, 2, rgba);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<uint8_t> png = frame_png();
  if (size < 1) return 0;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto entries = vl_base::json::from_text<std::vector<vl_render::actors::ActorClipEntry>>(text);
  if (!entries) return 0;
  auto reader = [](const std::string& rel) -> std::expected<std::vector<uint8_t>, std::string> {
    if (rel.starts_with("x")) return std::unexpected("no such file");
    return png;
  };
  auto clips = vl_render::actors::load_clips(*entries, data[0], reader);
  if (!clips) {
    if (clips.error().empty()) __builtin_trap();
    return 0;
  }
  if (clips->size() != entries->size()) __builtin_trap();
  for (const auto& c : *clips)
    for (const auto& f : c.frames)
      if (f.image.rgba.size() != size_t(f.image.width) * f.image.height * 4) __builtin_trap();
  return 0;
}
