#pragma once
// A continent's location slots: 63 slots kept as four parallel 63-byte tables (byte k of slot i at
// table + 63k + i), and the definitions of the vanilla slots.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "vl_rando/error.hpp"
#include "vl_rando/overworld/map.hpp"
#include "vl_rando/rom.hpp"

namespace vl_rando::overworld::loc {

using map::Cont;

inline constexpr size_t kSlots = 63;
// Slots 40-43 of every continent: the bridge, the raft and the two connection caves.
inline constexpr uint8_t kBridge = 40, kRaft = 41, kCave1 = 42, kCave2 = 43;
// A location's y is its map row + 30.
inline constexpr uint8_t kRowBias = 30;
// East Realm's slot 22 has no definition but is one of its locations: it shares the place of
// slot 28 ("Lava tile 1").
inline constexpr uint8_t kEastShadow = 22, kEastShadowed = 28;

struct Loc {
  uint8_t y = 0;  // 7 bits: map row + 30
  bool y_flag = false;
  uint8_t x = 0;     // 6 bits: map column
  uint8_t x_hi = 0;  // 2 bits
  uint8_t map = 0;   // 6 bits: the side-view area it leads to
  uint8_t map_hi = 0;
  uint8_t world = 0;  // 5 bits
  bool flag5 = false, flag6 = false, flag7 = false;

  static Loc unpack(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3);
  // The four table bytes; byte 0 always carries the row.
  std::array<uint8_t, 4> bytes() const;
  // Byte 0 in bits 0-7 up to byte 3 in bits 24-31.
  uint32_t packed() const;

  // Rows 0-74 lie on the map.
  bool on_map() const { return y >= kRowBias && y - kRowBias < int(map::kRows); }
  int row() const { return int(y) - kRowBias; }
  bool operator==(const Loc&) const = default;
};

// The 63 slots of a continent from the PRG.
Result<std::array<Loc, kSlots>> read_table(std::span<const uint8_t> prg, Cont c);
// Byte k of `value` (bits 8k to 8k+7) into table k of the slot, one claimed byte at a time.
Result<void> write_slot(rom::Rom& rom, Cont c, uint8_t slot, uint32_t value);

enum class LocKind : uint8_t {
  Start = 0,
  Palace = 1,
  Town = 2,
  Item = 3,
  Cave = 4,
  Minor = 6,
  Road = 7,
  Connector = 8,
  Special = 9,
};

struct LocDef {
  std::string_view name;
  std::span<const uint8_t> group;  // the slots of a linked set; empty for a single location
  LocKind kind;
  uint8_t palace;  // 1-7 for Palace, else 0
  uint8_t slot;
  Cont cont;
};

// The vanilla slots of a continent, in table order (46, 42, 43 and 14 of them).
std::span<const LocDef> loc_defs(Cont c);
// The first definition of a slot, or nullptr.
const LocDef* def_of(Cont c, uint8_t slot);
// The connector slots the vanilla game uses.
std::span<const uint8_t> vanilla_connectors(Cont c);

}  // namespace vl_rando::overworld::loc
