/*
 * Turns the run-time state into one byte sequence that feeds both the appended image and the hash,
 * so the two cover the same bytes.
 */
#include "vl_core/enh/enh_state.hpp"

#include "vl_base/hash.hpp"

namespace vl_core::enh {

namespace {

// Feeds the image bytes of s to put, in order.
template <class Put>
void emit(const EnhState& s, Put&& put) {
  for (int i = 0; i < 8; ++i) put(static_cast<uint8_t>(s.frame >> (8 * i)));
  for (uint8_t b : s.spot) put(b);
  put(s.spot_set);
  for (uint16_t c : s.counters) {
    // Low byte first: 0x1234 gives 0x34, then 0x12.
    put(static_cast<uint8_t>(c));
    put(static_cast<uint8_t>(c >> 8));
  }
  for (uint8_t b : s.status) put(b);
  // Ends the image at 8 + 4 + 1 + 16 + 4 + 16 = 49 bytes, which kImageBytes must match.
  for (uint8_t b : s.scratch) put(b);
}

}  // namespace

void EnhState::write(std::vector<uint8_t>& out) const {
  emit(*this, [&](uint8_t b) { out.push_back(b); });
}

uint64_t EnhState::hash() const {
  vl_base::hash::Fnv1a64 h;
  emit(*this, [&](uint8_t b) { h.byte(b); });
  return h.value;
}

}  // namespace vl_core::enh
