// FCEUX movie files.
#include <cstdint>
#include <span>

#include "vl_verify/movie_fm2.hpp"

using namespace vl_verify::movie_fm2;

// Reads the bytes as a movie and traps on a frame with no pads or more than max_pads, a pad1 track
// of another length, or an error without text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto movie = parse_fm2_bytes(std::span<const uint8_t>(data, size));
  if (movie) {
    for (const auto& f : movie->frames) {
      if (f.pads.empty() || f.pads.size() > movie->max_pads) __builtin_trap();
    }
    if (movie->pad1_track().size() != movie->frames.size()) __builtin_trap();
  } else if (movie.error().text.empty()) {
    __builtin_trap();
  }
  return 0;
}
