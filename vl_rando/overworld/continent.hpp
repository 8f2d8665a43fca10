#pragma once
// One continent as the overworld pass holds it: the grid, the 63 location slots and what each
// slot shows. A plain value (fixed arrays): the pass copies all four for every attempt.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "vl_rando/error.hpp"
#include "vl_rando/overworld/loc.hpp"
#include "vl_rando/overworld/map.hpp"
#include "vl_rando/rom.hpp"

namespace vl_rando::overworld::continent {

using loc::kSlots;
using map::Cont;
using terrain::Terrain;

// How a hidden location shows: the flute shows the hidden palace, the hammer the hidden town.
enum class Reveal : uint8_t { Flute, Hammer };

struct SingleTile {
  uint8_t slot = 0;
  map::Tile at;
  bool operator==(const SingleTile&) const = default;
};

struct Continent {
  Cont cont = Cont::West;
  map::Grid grid{};
  uint32_t rows = 75, cols = 64;  // the map's real size
  std::array<loc::Loc, kSlots> locs{};
  std::array<bool, kSlots> used{};     // one of this continent's locations
  std::array<bool, kSlots> present{};  // shows on the map
  std::array<std::optional<Reveal>, kSlots> reveal{};
  std::array<Terrain, kSlots> icon{};   // the tile it shows (hidden: once revealed)
  std::array<Terrain, kSlots> cover{};  // the tile under it as read; shown while hidden
  std::array<std::optional<uint8_t>, kSlots> palace{};
  uint16_t map_ptr = 0;
  bool map_changed = false;
  bool locs_changed = false;
  std::optional<uint8_t> raft_dock;    // the raft dock entry, 0 or 1
  std::optional<uint8_t> region_byte;  // for the fixed-bank table at $CB32

  // Reads the map, the slots and (East Realm) the two reveals from the unchanged ROM.
  static Result<Continent> vanilla(const rom::Rom& rom, Cont c);

  // Used, present and on the map.
  bool is_placed(uint8_t slot) const;
  std::vector<uint8_t> placed() const;
  // Off the map until revealed: a slot with a reveal, and East Realm's slot 22 at the place of a
  // hidden slot 28.
  bool hidden(uint8_t slot) const;
  // The table bytes; byte 0 is 0 for a location that is absent or hidden.
  uint32_t slot_bytes(uint8_t slot) const;
  // Rewrites the slots that differ from the ROM; unused slots leave the map when they have a
  // definition or `clear_unused` is set.
  Result<void> write_table(rom::Rom& rom, bool clear_unused) const;
  // Placed palaces and hidden locations, in slot order: they stay one-byte runs.
  std::vector<SingleTile> single_tiles() const;
  std::optional<uint8_t> slot_at(uint32_t row, uint32_t col) const;
  // Paints each placed location's tile (its cover while hidden) into the grid.
  void paint_icons();
};

// The (row, column) pairs of single tiles, as the encoder takes them.
std::vector<map::Tile> tiles_of(const std::vector<SingleTile>& singles);

// The map stream's PRG offset for a map pointer of continent `c`.
Result<uint32_t> stream_offset(const rom::Rom& rom, Cont c, uint16_t pointer);
// The stream at that offset: at most 1408 bytes, never past the PRG's end.
std::span<const uint8_t> stream_at(const rom::Rom& rom, uint32_t offset);

}  // namespace vl_rando::overworld::continent
