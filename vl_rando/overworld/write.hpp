#pragma once
// Puts the four continents back into the ROM: map streams and pointers, location tables, region
// bytes, the palace stone tables, the raft and bridge dock spots and the hidden places. Only what
// changed is written.
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "vl_rando/error.hpp"
#include "vl_rando/overworld/continent.hpp"
#include "vl_rando/rom.hpp"

namespace vl_rando::overworld::write {

using continent::Continent;

struct MapOut {
  std::vector<uint8_t> bytes;
  std::vector<std::pair<uint8_t, uint16_t>> pairs;  // (slot, stream offset) of each single tile
  bool changed = false;
};

// The written map slots: 1408 bytes each, in the free rows reserved for the overworld.
inline constexpr std::array<uint16_t, 4> kMapSlot = {0xB470, 0xB9F0, 0xB470, 0xB9F0};
inline constexpr uint8_t kMapPad = 0x0B;  // a one-cell Mountain run

// A changed continent is encoded; an unchanged one keeps the ROM's stream (decoded again only for
// its single tiles' offsets).
Result<MapOut> encode_cont(const rom::Rom& rom, const Continent& c);

struct Stone {
  uint16_t address = 0;
  uint8_t index = 0xFF;
  bool operator==(const Stone&) const = default;
};
// The stone entry of a palace slot: base + its tile's offset and the palace index, or (0, 255).
Stone stone_of(const Continent& c, const MapOut& out, uint8_t slot, uint16_t base);
Result<void> write_stone_tables(rom::Rom& rom, const std::array<Continent, 4>& conts,
                                const std::array<MapOut, 4>& outs, uint16_t base);
Result<void> write_dock_spots(rom::Rom& rom, const std::array<Continent, 4>& conts);

// Everything above in order. A changed map over 1408 bytes is a retry error before any write.
Result<void> write_all(rom::Rom& rom, const std::array<Continent, 4>& conts, bool hidden_legacy, bool east_changed);

}  // namespace vl_rando::overworld::write
