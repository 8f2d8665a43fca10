/*
 * Looks up one line's sprites in the shared list and clears the record for reuse.
 */
#include "vl_ppu/record.hpp"

#include <algorithm>

namespace vl_ppu::record {

FrameRecord::FrameRecord() { sprites.reserve(512); }

std::span<const SpriteRef> FrameRecord::sprites_on(int line) const {
  if (line < 0 || line >= kLines || !lines[line].valid) return {};
  const LineRecord& l = lines[line];
  // Clamping both values keeps subspan within the list.
  size_t first = std::min<size_t>(l.sprite_first, sprites.size());
  size_t count = std::min<size_t>(l.sprite_count, sprites.size() - first);
  return std::span<const SpriteRef>(sprites).subspan(first, count);
}

void FrameRecord::blank() {
  // Other line fields keep stale values, which valid marks as meaningless.
  for (LineRecord& l : lines) l.valid = false;
  sprites.clear();
  lines_drawn = 0;
}

}  // namespace vl_ppu::record
