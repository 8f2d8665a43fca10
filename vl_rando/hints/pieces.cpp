/*
 * Turns input lists into result lists for the other hint code: wizard towns into spots, ROM
 * addresses into the words stored there, message numbers into texts; the functions share no state,
 * do not call each other and fill their results in input order.
 */
#include "vl_rando/hints/pieces.hpp"

#include <algorithm>

namespace vl_rando::hints {

std::vector<Spot> wizard_spots(std::span<const uint8_t> towns, std::span<const std::string_view> texts) {
  using overworld::map::Cont;
  std::vector<Spot> out;
  const size_t n = std::min(towns.size(), texts.size());
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t t = towns[i];
    const Cont c = t >= 4 && t <= 7 ? Cont::East : Cont::West;  // Nabooru to Old Kasuto lie east
    out.push_back({std::string(texts[i]), SpotKind::Wizard, t, true, c});
  }
  return out;
}

Result<std::vector<uint16_t>> jar_words(const rom::Rom& rom, uint8_t bank, std::span<const uint16_t> addresses) {
  std::vector<uint16_t> out;
  out.reserve(addresses.size());
  for (uint16_t a : addresses) {
    auto lo = rom.read_cpu(bank, a);
    if (!lo) return std::unexpected(RandoError(lo.error()));
    auto hi = rom.read_cpu(bank, uint16_t(a + 1));
    if (!hi) return std::unexpected(RandoError(hi.error()));
    // The low byte comes first: bytes 0x34, 0x12 give 0x1234.
    out.push_back(uint16_t(*lo | *hi << 8));
  }
  return out;
}

std::vector<TextPair> community_pairs(std::span<const uint16_t> slots, std::span<const std::string_view> texts,
                                      std::span<const uint16_t> fallback_slots, std::string_view fallback) {
  std::vector<TextPair> out;
  const size_t n = std::min(slots.size(), texts.size());
  out.reserve(n + fallback_slots.size());
  for (size_t i = 0; i < n; ++i) out.push_back({slots[i], std::string(texts[i])});
  // These follow the paired slots, so a caller writing the list in order would let a fallback win
  // over an earlier pair with the same slot.
  for (uint16_t s : fallback_slots) out.push_back({s, std::string(fallback)});
  return out;
}

}  // namespace vl_rando::hints
