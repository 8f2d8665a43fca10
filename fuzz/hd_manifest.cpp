// HD pack manifests: an accepted manifest writes a text that reads back and writes the same.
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
  std::string written = vl_render::pack::write_manifest(*m);
  auto again = vl_render::pack::parse_manifest(written);
  if (!again || vl_render::pack::write_manifest(*again) != written) __builtin_trap();
  return 0;
}
