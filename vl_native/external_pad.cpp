/*
 * Takes each request by swapping its cell with 0 in one atomic step, so a request is handed over
 * once and none written in between is lost.
 */
#include "vl_native/external_pad.hpp"

namespace vl_native::external_pad {

namespace {
std::optional<std::uint8_t> take_slot(std::atomic<std::uint16_t>& cell) {
  std::uint16_t v = cell.exchange(0);
  // 1 gives slot 0 and 256 gives slot 255; checking first keeps 0 from wrapping round to a slot.
  if (v == 0 || v > 256) return std::nullopt;
  return std::uint8_t(v - 1);
}
}  // namespace

std::optional<bool> take_pause_request() {
  switch (PAUSE_REQUEST.exchange(0)) {
    case 1: return true;
    case 2: return false;
    default: return std::nullopt;
  }
}

std::optional<std::uint8_t> take_save_request() { return take_slot(SAVE_REQUEST); }
std::optional<std::uint8_t> take_load_request() { return take_slot(LOAD_REQUEST); }

void clear_masks() {
  HW_MASK[0].store(0);
  HW_MASK[1].store(0);
  TOUCH_MASK.store(0);
}

}  // namespace vl_native::external_pad
