#pragma once
// The enemy list shuffle: every enemy list of the side-view areas, read with the scenes of all
// rooms that use it, gets replacement enemies of the allowed class that stand, fly or appear on
// every one of those rooms' solidity grids; the lists are written back in place.
//
// List format (in the area's bank): a length byte L (itself included; read only when odd and at
// least 3), then two bytes per enemy: A = row nibble << 4 | column & 15, B = (column >> 4) << 6 |
// id. Row nibble 0 is row 1, any other is nibble + 2.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vl_rando/ctx.hpp"
#include "vl_rando/error.hpp"
#include "vl_rando/rom.hpp"
#include "vl_rando/sideview.hpp"

namespace vl_rando::enemies::shuffle {

// One list entry: column and row of the solidity grid, enemy id.
struct Enemy {
  uint8_t x = 0, y = 0, id = 0;
  bool operator==(const Enemy&) const = default;
};
// The two bytes of an entry; rows 0 to 2 take the nibble 0, others min(row - 2, 15).
std::array<uint8_t, 2> encode(const Enemy& e);

// The enemy classes of one area kind; the order inside a list is the order of the draws.
struct EnemySets {
  std::span<const uint8_t> small, large, flying, generators;

  std::vector<uint8_t> ground() const;  // small, then large
  std::vector<uint8_t> all() const;     // small, large, flying, generators
};
inline constexpr uint8_t kSmall = 0, kLarge = 1, kFlying = 2, kGenerator = 3, kNoClass = 255;

// Kinds 0 West Realm and Death Mountain, 1 East Realm and Maze Island, 2 palaces 1/2/5,
// 3 palaces 3/4/6, 4 the Great Palace.
const EnemySets& sets_of(uint8_t kind);
// The first of small, large, flying, generators that holds the id; kNoClass for none.
uint8_t kind_in(const EnemySets& sets, uint8_t id);
// The grid object set of a kind's scenes.
uint8_t object_set_of(uint8_t kind);

struct Area {
  std::string_view name;
  std::span<const uint8_t> two_list_rooms;  // rooms whose second list follows the first
  uint16_t scenes, enemies;                 // 63 little-endian pointers each
  uint8_t bank;
  uint8_t kind;
};
std::span<const Area> overworld_areas();  // West Realm, Death Mountain, East Realm, Maze Island
std::span<const Area> palace_areas();     // Palaces 1/2/5, Palaces 3/4/6, Great Palace

// One list with the grids of the rooms that use it, in discovery order.
struct ListSite {
  uint8_t bank = 0;
  uint16_t address = 0;  // the length byte
  bool two_list = false;
  uint8_t kind = 0;  // of the area that met it first
  std::vector<sideview::Grid> grids;
};

// The option word of `shuffle_areas`.
inline constexpr uint32_t kMixLargeAndSmall = 1u << 0, kGeneratorsMatch = 1u << 8, kPalaceSet = 1u << 16;

// The pass step: the two shuffle switches, then the overworld set and the palace set (with the
// pass, in enemies.cpp).
Result<void> apply(Ctx& ctx);
// Shuffles every list of the areas and adds "{name}: {} enemies changed in {} lists".
Result<void> shuffle_areas(Ctx& ctx, std::span<const Area> areas, uint32_t options, std::string_view name);
// The lists of the areas' rooms in (bank, address) order. A room whose scene cannot be read is
// dropped from its list's users.
Result<std::vector<ListSite>> collect_lists(const rom::Rom& rom, std::span<const Area> areas);
// Empty for a length byte that is even or below 3.
Result<std::vector<Enemy>> read_list(const rom::Rom& rom, uint8_t bank, uint16_t address);

// True when every cell of columns x0-x1 and rows y0-y1 lies in the grid and does not block;
// an empty range is true.
bool open_box(const sideview::Grid& g, int x0, int x1, int y0, int y1);

struct Snap {
  int top = 0, bottom = 0;
  bool operator==(const Snap&) const = default;
};
// A standable row r of column x (rows 0-11) with room for `height` rows above it: the nearest
// at or below y + height - 1, else the nearest above it.
std::optional<Snap> floor_snap(const sideview::Grid& g, int x, int y, int height);

// The row a new ground enemy takes in place of `old`: every grid of the site must give the same
// one, and it must be 1 or 3 to 17 (at most 9 outside the palaces). None when it does not fit.
std::optional<uint8_t> place_ground(const ListSite& site, const Enemy& old, uint8_t new_id, bool large);

// Whether a Great Palace flyer fits at (x, y) of one grid.
bool place_gp_flyer(const sideview::Grid& g, uint8_t id, int x, int y);

}  // namespace vl_rando::enemies::shuffle
