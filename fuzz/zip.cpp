// ZIP reader: list, extract every entry, and read the archive as a BizHawk movie.
#include <cstdint>
#include <span>

#include "vl_verify/movie_bk2.hpp"

using namespace vl_verify::movie_bk2;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> zip(data, size);
  if (auto entries = parse_central(zip)) {
    size_t n = 0;
    for (const auto& e : *entries) {
      if (++n > 16) break;
      auto bytes = extract(zip, e);
      if (bytes && bytes->size() != e.uncompressed_size) __builtin_trap();
    }
  }
  if (auto movie = parse_bk2_zip(zip)) {
    (void)movie->warnings();
    if (movie->pad1_track().size() != movie->input.frames.size()) __builtin_trap();
  }
  return 0;
}
