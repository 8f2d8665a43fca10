#pragma once
// The game's palace rooms, read from the ROM into a pool: the three room groups with their raw
// tables, one record per room (how it is entered and left, what it holds, what crossing it needs,
// its role), the rooms' links as the ROM gives them, and the rooms of each of the seven palaces.
#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vl_rando/error.hpp"
#include "vl_rando/palaces/reach.hpp"
#include "vl_rando/rom.hpp"

namespace vl_rando::palaces::rooms {

// A (palaces 1, 2, 5), B (3, 4, 6), Gp (the Great Palace, 7); 63 room slots each.
enum class Group : uint8_t { A = 0, B = 1, Gp = 2 };
std::string_view name(Group g);  // "A", "B", "Gp"

inline constexpr size_t kRoomsPerGroup = 63;

struct RoomKey {
  Group group = Group::A;
  uint8_t room = 0;
  auto operator<=>(const RoomKey&) const = default;
};

enum class Role : uint8_t { Entrance = 0, Boss = 1, Item = 2, Thunderbird = 3, Normal = 4 };
std::string_view name(Role r);  // "Entrance", "Boss", "Item", "Thunderbird", "Normal"

struct Needs {
  static constexpr uint16_t Key = 0x01, Jump = 0x02, Fairy = 0x04, Glove = 0x08, Downstab = 0x10,
                            Upstab = 0x20, Reflect = 0x40;
  uint16_t mask = 0;

  // "key", "jump", "fairy", "glove", "downstab", "upstab", "reflect" for the set bits, in bit order.
  std::vector<std::string_view> names() const;
  bool operator==(const Needs&) const = default;
};

// The ROM tables of a group: bank of the tables, scenes and enemy lists; the CPU addresses of the
// 63 scene pointers, 63 enemy-list pointers and 63 x 4 exit bytes; the 32 map-nibble bytes (bank 5).
struct GroupTables {
  uint8_t bank;
  uint16_t scenes, enemies, exits, map_nibbles;
};
inline constexpr uint8_t kMapNibbleBank = 5;
inline constexpr std::array<GroupTables, 3> kTables = {{
    {4, 0x8523, 0x85A1, 0x871B, 0xBB95},
    {4, 0xA000, 0xA07E, 0xA1F8, 0xBBB5},
    {5, 0x8523, 0x85A1, 0x871B, 0xBBD5},
}};
constexpr const GroupTables& tables(Group g) { return kTables[size_t(g)]; }

// An enemy list lies at its pointer + $18A0 in the group's bank; only pointers in $7000-$73FF count.
inline constexpr uint16_t kEnemyPtrFirst = 0x7000, kEnemyPtrLast = 0x73FF, kEnemyListOffset = 0x18A0;
inline constexpr uint8_t kThunderbirdEnemy = 34;

// The per-palace constants, palace 1 first.
struct PalaceDef {
  Group group;
  uint8_t entrance, boss;
  std::optional<uint8_t> item;  // none in the Great Palace
  uint16_t needs;               // the rooms' default needs
  size_t rooms;                 // vanilla room count
};
inline constexpr std::array<PalaceDef, 7> kPalaces = {{
    {Group::A, 0, 13, 8, 0, 14},
    {Group::A, 14, 34, 20, Needs::Jump | Needs::Glove, 21},
    {Group::B, 0, 14, 11, Needs::Glove | Needs::Downstab, 15},
    {Group::B, 15, 28, 31, Needs::Fairy, 21},
    {Group::A, 35, 41, 61, Needs::Fairy, 28},
    {Group::B, 36, 58, 44, Needs::Fairy | Needs::Glove, 27},
    {Group::Gp, 0, 54, std::nullopt, Needs::Fairy | Needs::Glove | Needs::Downstab | Needs::Upstab, 55},
}};
// Palace 1-7; another number is a broken invariant.
const PalaceDef& palace_def(uint8_t palace);

// Exit bytes, in the order left, down, up, right: 0 and 252-255 are no exit, else target room
// (value >> 2) and arrival page (value & 3).
using ExitBytes = std::array<uint8_t, 4>;
constexpr bool exit_present(uint8_t v) { return v != 0 && v < 252; }

struct GroupData {
  Group group = Group::A;
  std::array<ExitBytes, kRoomsPerGroup> exits{};
  std::array<uint16_t, kRoomsPerGroup> sideview_ptrs{};
  std::array<uint16_t, kRoomsPerGroup> enemy_ptrs{};
  std::array<uint8_t, kRoomsPerGroup> map_nibbles{};

  // Room by room: scene pointer, enemy pointer, exit bytes, map nibble; the first failed read
  // ends the read.
  static Result<GroupData> read(const rom::Rom& rom, Group g);
  bool operator==(const GroupData&) const = default;
};

struct Drop {
  uint8_t exit = 0;  // exit byte index, 1 or 2
  uint8_t room = 0;
  uint8_t page = 0;
  bool operator==(const Drop&) const = default;
};

struct VanillaLinks {
  std::optional<uint8_t> left, right, up, down;
  std::optional<Drop> drop;  // the first of exit bytes 1 and 2 that is no elevator pair
  uint8_t unpaired = 0;      // bit k for each exit byte k that went to `drop`
  bool operator==(const VanillaLinks&) const = default;
};

// Exit bytes 1 (down) and 2 (up) pair only when the room has an elevator and the target's
// opposite byte leads back; any other present byte of the two is a drop.
std::array<VanillaLinks, kRoomsPerGroup> vanilla_links(std::span<const ExitBytes, kRoomsPerGroup> exits,
                                                       std::span<const bool, kRoomsPerGroup> elevators);

struct Room {
  bool elevator = false;
  uint8_t elevator_page = 0;
  bool left = false, right = false, up = false, down = false, drop = false;
  uint8_t drop_exit = 0;  // 1 or 2; 0 without a drop
  bool landing = false;
  uint8_t landing_page = 0;
  bool has_item = false;
  uint8_t item = 0;  // meaningful only with has_item
  Group group = Group::A;
  uint8_t room = 0;
  uint16_t sideview_ptr = 0, enemy_ptr = 0;
  ExitBytes exits{};
  Needs needs;
  bool breakable = false;
  Role role = Role::Normal;
  uint8_t palace = 0;  // 1-7
  uint8_t map_nibble = 0;
  uint8_t unpaired = 0;
  uint8_t pages = 4;
  uint8_t keys = 0;
  uint8_t small_objects = 0;

  RoomKey key() const { return {group, room}; }
  reach::Openings openings() const { return {left, right, up, down, drop, landing, landing_page}; }
  bool operator==(const Room&) const = default;
};

struct VanillaPool {
  std::array<GroupData, 3> groups;              // A, B, Gp
  std::array<std::vector<RoomKey>, 7> by_palace;  // palace 1 first, ascending rooms
  std::map<RoomKey, Room> rooms;
  std::map<RoomKey, VanillaLinks> links;

  // Floor table and group-table read errors are returned; a room whose scene cannot be read
  // keeps the scene-less defaults.
  static Result<VanillaPool> read(const rom::Rom& rom);
  // Every palace has its vanilla room count, an entrance, a boss and (palaces 1-6) an item room.
  bool looks_vanilla() const;
};

// The enemy ids of a list (the low 6 bits of each entry's second byte); never fails: anything
// unreadable makes the list shorter or empty.
std::vector<uint8_t> enemy_ids(const rom::Rom& rom, Group g, uint16_t enemy_ptr);

}  // namespace vl_rando::palaces::rooms
