/*
 * Copies a slot's header and then its block out of a battery image, checking each range against
 * the image size first; the valid mark is not looked at, so an unused slot copies too.
 */
#include "vl_core/save_format.hpp"

#include <algorithm>

namespace vl_core::save_format {

bool load_slot(std::span<const uint8_t> image, uint8_t index, std::span<uint8_t, kHeaderSize> header,
               std::span<uint8_t, kBlockSize> block) {
  if (index >= kSlotCount) return false;
  size_t h = kHeaderOffsets[index];
  if (image.size() < h + kHeaderSize) return false;
  std::copy_n(image.begin() + h, kHeaderSize, header.begin());
  size_t b = kBlockOffsets[index];
  if (image.size() < b + kBlockSize) return false;
  std::copy_n(image.begin() + b, kBlockSize, block.begin());
  return true;
}

}  // namespace vl_core::save_format
