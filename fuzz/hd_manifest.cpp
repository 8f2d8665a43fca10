// HD pack manifests: an accepted manifest writes a text that reads back and writes the same, and
// the files it names are plain relative paths.
#include <cstdint>
#include <string_view>

#include "vl_render/pack.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto m = vl_render::pack::parse_manifest(text);
  if (!m) {
    if (m.error().empty()) __builtin_trap();
    return 0;
  }
  // The files it names are plain paths inside the pack folder.
  for (const auto& f : vl_render::pack::named_files(*m))
    if (vl_render::pack::normalize_rel_path(f.path) != f.path) __builtin_trap();
  std::string written = vl_render::pack::write_manifest(*m);
  auto again = vl_render::pack::parse_manifest(written);
  if (!again || vl_render::pack::write_manifest(*again) != written) __builtin_trap();
  return 0;
}
