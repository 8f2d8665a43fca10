#pragma once
// List computations the hints pass builds on. None draws or changes anything but its result.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vl_rando/error.hpp"
#include "vl_rando/hints/spot.hpp"
#include "vl_rando/rom.hpp"

namespace vl_rando::hints {

// One learned wizard spot per (town, text) pair, as many as the shorter list holds; towns 4-7
// lie in the East Realm, the others in the West Realm.
std::vector<Spot> wizard_spots(std::span<const uint8_t> towns, std::span<const std::string_view> texts);

// The little-endian word at each address of the bank, in order; the first failing read ends the
// whole list with its error.
Result<std::vector<uint16_t>> jar_words(const rom::Rom& rom, uint8_t bank, std::span<const uint16_t> addresses);

// A dialog message and the text it is given.
struct TextPair {
  uint16_t slot = 0;
  std::string text;
  bool operator==(const TextPair&) const = default;
};

// `slots` paired in order with `texts` (the rest of the longer list dropped), then each of
// `fallback_slots` with `fallback`.
std::vector<TextPair> community_pairs(std::span<const uint16_t> slots, std::span<const std::string_view> texts,
                                      std::span<const uint16_t> fallback_slots, std::string_view fallback);

}  // namespace vl_rando::hints
