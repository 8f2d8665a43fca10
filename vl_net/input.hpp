#pragma once
// Pad bytes of one player by frame number.
#include <cstdint>
#include <deque>
#include <optional>

namespace vl_net::input {

enum class Insert : uint8_t { New, Same, Conflict, Stale, TooFar };

inline constexpr uint32_t kMaxAhead = 1023;  // frames beyond base a log accepts

struct InputLog {
  std::deque<std::optional<uint8_t>> entries;  // entries[i] is the pad of frame base + i
  uint32_t base = 0;      // every frame below was pruned
  uint32_t frontier = 0;  // every frame in [base, frontier) has a pad

  Insert insert(uint32_t frame, uint8_t pad);
  // Drops entries below min(frame, frontier): frames still missing are never pruned.
  void prune_below(uint32_t frame);
  // The pad of a frame, when it is held.
  std::optional<uint8_t> get(uint32_t frame) const;
};

}  // namespace vl_net::input
