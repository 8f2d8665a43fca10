#pragma once
// The player-1 pad bytes of a movie, one per frame.
#include <cstdint>
#include <vector>

namespace vl_verify {

using MovieTrack = std::vector<uint8_t>;

}  // namespace vl_verify
