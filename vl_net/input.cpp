/*
 * Holds pads in a deque that starts at base, with empty slots for frames not yet received.
 */
#include "vl_net/input.hpp"

#include <algorithm>

namespace vl_net::input {

Insert InputLog::insert(uint32_t frame, uint8_t pad) {
  if (frame < base) return Insert::Stale;
  uint32_t offset = frame - base;
  if (offset > kMaxAhead) return Insert::TooFar;
  if (entries.size() < size_t{offset} + 1) entries.resize(size_t{offset} + 1);
  auto& e = entries[offset];
  if (e) return *e == pad ? Insert::Same : Insert::Conflict;
  e = pad;
  // Filling a gap can move frontier by several frames: with 0 and 2 held, inserting 1 takes it
  // from 1 to 3.
  if (frontier >= base) {
    while (frontier - base < entries.size() && entries[frontier - base]) ++frontier;
  }
  return Insert::New;
}

void InputLog::prune_below(uint32_t frame) {
  uint32_t end = std::min(frame, frontier);
  while (base < end && !entries.empty()) {
    entries.pop_front();
    ++base;
  }
}

// A gap inside the deque also gives nullopt.
std::optional<uint8_t> InputLog::get(uint32_t frame) const {
  if (frame < base || frame - base >= entries.size()) return std::nullopt;
  return entries[frame - base];
}

}  // namespace vl_net::input
