#pragma once
// The palaces pass's helpers and records: how many rooms each palace of a group may have, which
// rooms hold items (the palace's own special rooms, item rooms copied from other palaces, the
// clouds in the entrance that count them), and what stays of each written palace for later passes
// and the spoiler.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vl_rando/error.hpp"
#include "vl_rando/flags_types.hpp"
#include "vl_rando/palaces/layout.hpp"
#include "vl_rando/palaces/rooms.hpp"
#include "vl_rando/palaces/write.hpp"
#include "vl_rando/rng.hpp"
#include "vl_rando/rom.hpp"
#include "vl_rando/spoiler.hpp"

namespace vl_rando::palaces {

using layout::Layout;
using rooms::Role;
using rooms::Room;

// ---------------------------------------------------------------------------------------------
// Room caps and item rooms. Scenes are read from the vanilla ROM: bank 5 for the Great Palace's
// group, bank 4 otherwise.

// The smallest count a palace of a group shrinks to: 8 when grown, else its vanilla minimum.
size_t min_count(uint8_t palace, bool grown);

// Lowers the planned counts (palace 1 first) of the palaces at the given indices (0-6) one room at
// a time, the largest (grown, count, lower palace) first, until they fit the cap less 3 rooms per
// grown palace or none may shrink further.
void cap_group(std::array<size_t, 7>& counts, const std::array<flags::PalaceStyle, 7>& styles,
               std::span<const size_t> palaces, size_t cap);

// The first room of the palace's vanilla list with the role.
std::optional<Room> build_grown(const rooms::VanillaPool& pool, uint8_t palace, Role role);

// The Item rooms of palaces 1-6, palace by palace in list order.
std::vector<Room> item_room_sources(const rooms::VanillaPool& pool);

// The scene at the address with the extra byte of its first extra-byte command set to 18 (the
// bytes as read when it has none).
Result<std::vector<uint8_t>> item_room_bytes(const rom::Rom& vanilla, rooms::Group g, uint16_t addr);

// Brings a vanilla-based layout of palace 1-6 to `planned` item rooms: with more wanted, left or
// right dead-end Normal rooms become copies of matching sources; with none wanted, item rooms
// become matching Normal pool rooms; with fewer wanted, nothing changes.
Result<void> adjust_item_rooms(Layout& l, size_t planned, std::span<const Room> sources,
                               const rooms::VanillaPool& pool, rng::Rng& rng, const rom::Rom& vanilla);

// Rewrites the entrance's scene to show one cloud per item room (at most 4) in place of its
// decorative objects. For palaces 1-6 whose item-room count was drawn at random.
Result<void> item_count_clouds(Layout& l, const rom::Rom& vanilla);

// ---------------------------------------------------------------------------------------------
// What stays of the written palaces

inline constexpr std::string_view kSpoilerSection = "Palaces";

struct RoomInfo {
  std::optional<uint64_t> item_offset;  // Item rooms: the PRG offset of the scene's item byte
  uint16_t scene_addr = 0;
  uint16_t enemy_addr = 0;
  uint8_t from_palace = 0;  // the room's palace and number in the vanilla game
  uint8_t from_room = 0;
  uint8_t role = 0;  // `Role` code
  uint8_t bank = 4;
  uint8_t map = 0;  // its slot in the group
  bool operator==(const RoomInfo&) const = default;
};

struct PalaceInfo {
  std::string style_label;
  std::vector<RoomInfo> rooms;
  std::vector<std::string> needs;  // `Needs::names` of all rooms' needs together
  uint8_t palace = 1;
  bool boss_exits = false;
  bool operator==(const PalaceInfo&) const = default;
};

struct PalaceState {
  std::vector<PalaceInfo> infos;     // palace 1 first
  std::vector<write::Block> ranges;  // the writer's allocations, in order
  std::optional<uint8_t> crystals;   // only when not 6
  bool written = false;
  bool operator==(const PalaceState&) const = default;
};

// One record per placed room: the written room of the palace with its index, else the room's own
// scene and no item offset.
std::vector<RoomInfo> room_records(const Layout& l, uint8_t palace, std::span<const write::WrittenRoom> written);

// The palace's summary line and one line per room, appended to "Palaces".
void spoil(spoiler::Spoiler& s, const Layout& l, std::span<const RoomInfo> records, uint8_t palace);

PalaceInfo palace_info(const Layout& l, std::vector<RoomInfo> records, uint8_t palace);

}  // namespace vl_rando::palaces
