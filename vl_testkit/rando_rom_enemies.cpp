// The planter of the enemy side of the invented game body: overworld side-view rooms with their
// enemy lists, the enemy banks' tables, the boss bytes and the guarded code bytes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "vl_testkit/rando_rom.hpp"

namespace vl_testkit::rando_rom {

namespace {

// Aborts the whole process, so a layout that breaks a limit stops here instead of yielding a
// half-planted cartridge.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "rando_rom: %s\n", what);
  std::abort();
}

struct AreaWhere {
  uint8_t bank;
  uint16_t scenes, lists;  // pointer tables
};
constexpr std::array<AreaWhere, 4> kAreas = {{{1, 0x8523, 0x85A1}, {1, 0xA000, 0xA07E}, {2, 0x8523, 0x85A1}, {2, 0xA000, 0xA07E}}};
// List pointers are stored $18A0 below the address where the list is planted: a list at $88A0 is
// pointed to as $7000. Both end addresses are exclusive.
constexpr uint16_t kListsAt = 0x88A0, kListsEnd = 0x8CA0, kListOffset = 0x18A0;
constexpr uint16_t kScenesAt = 0x9600, kScenesEnd = 0x9800;  // the area scenes follow from $9800

std::vector<uint8_t> flat(uint8_t pages, std::vector<PalaceObject> objects = {}) {
  PalaceRoom r;
  r.pages = pages;
  r.floor = 1;  // floor on rows 10-11: enemies stand on row 9
  r.objects = std::move(objects);
  return palace_scene(r, GroupA);
}

// Where each area's first list goes: areas sharing a bank follow one another.
uint16_t first_list(const EnemyTables& t, uint8_t area) {
  // Sums the list sizes of the earlier areas in the same bank. The default West Realm lists take
  // 36 bytes, so Death Mountain's start at $88C4, while East Realm, first in bank 2, starts at
  // $88A0 again.
  uint16_t at = kListsAt;
  for (uint8_t a = 0; a < area; ++a)
    if (kAreas[a].bank == kAreas[area].bank)
      for (const auto& list : t.areas[a].lists) at = uint16_t(at + list.size());
  return at;
}

}  // namespace

std::vector<uint8_t> enemy_list(std::initializer_list<ListEnemy> enemies) {
  // The length counts its own byte: three enemies give 7, an empty list 1.
  std::vector<uint8_t> out = {uint8_t(1 + 2 * enemies.size())};
  for (const ListEnemy& e : enemies) {
    // Rows 3-17 map to 1-15; rows 0-2 all become 0, and anything above 17 is held at 15 so it
    // cannot spill out of the nibble.
    const uint8_t nibble = e.row <= 2 ? 0 : uint8_t(std::min(e.row - 2, 15));
    // Enemy {40, 9, 4} becomes $78 $84: row nibble 7 with column 8, then page 2 with id 4. Only
    // two page bits fit, so column 64 would wrap to 0.
    out.push_back(uint8_t(nibble << 4 | (e.x & 0x0F)));
    out.push_back(uint8_t((e.x >> 4) << 6 | (e.id & 0x3F)));
  }
  return out;
}

std::array<EnemyArea, 4> default_enemy_areas() {
  std::array<EnemyArea, 4> a;
  // Rooms name these lists by position, so inserting or reordering one shifts the `list` indices
  // below and the addresses of all later lists in the bank.
  a[kWest].lists = {
      enemy_list({{8, 9, 3}, {40, 9, 4}, {12, 8, 24}}),
      enemy_list({{22, 9, 3}, {10, 9, 17}}),
      enemy_list({{26, 8, 24}, {44, 8, 20}}),
      {0x04, 0x7A, 0x03, 0x00},
      {0x01},
      enemy_list({{10, 9, 33}, {20, 9, 11}, {30, 9, 12}, {36, 5, 6}, {44, 9, 29}}),
      enemy_list({{8, 9, 3}}),
  };
  a[kWest].rooms = {
      {0, flat(4), 0},
      {1, flat(4, {{32, 13, 0x04, std::nullopt}}), 0},
      {29, flat(4), 1},
      {2, flat(2), 3},
      {3, flat(2), 4},
      {4, flat(4), 5},
      {5, {0x02, 0x00}, 6},
  };
  a[kDm].lists = {enemy_list({{20, 9, 3}, {30, 8, 22}})};
  a[kDm].rooms = {{0, flat(3), 0}};
  a[kEast].lists = {
      enemy_list({{12, 9, 3}, {20, 9, 22}, {28, 5, 6}, {34, 9, 11}}),
      enemy_list({{23, 9, 5}}),
      enemy_list({{27, 9, 18}}),
  };
  a[kEast].rooms = {{0, flat(3), 0}, {59, flat(4), 1}};
  a[kMaze].lists = {enemy_list({{16, 9, 4}, {24, 8, 24}})};
  a[kMaze].rooms = {{0, flat(2), 0}};
  return a;
}

std::vector<uint16_t> enemy_list_addresses(const EnemyTables& t, uint8_t area) {
  std::vector<uint16_t> out;
  uint16_t at = first_list(t, area);
  for (const auto& list : t.areas[area].lists) {
    out.push_back(at);
    at = uint16_t(at + list.size());
  }
  return out;
}

void plant_enemies(cart::Cart& c, const Layout& l) {
  const EnemyTables& t = l.enemies;
  // Next free scene address per bank, kept across areas so that the second area of a bank
  // continues after the first. Index 0 is a filler, as no area lies in bank 0.
  uint16_t scenes[3] = {0, kScenesAt, kScenesAt};  // by bank
  for (uint8_t area = 0; area < 4; ++area) {
    const AreaWhere& w = kAreas[area];
    const EnemyArea& ea = t.areas[area];
    const std::vector<uint16_t> lists = enemy_list_addresses(t, area);
    for (size_t k = 0; k < ea.lists.size(); ++k) {
      if (lists[k] + ea.lists[k].size() > kListsEnd) fail("enemy lists overflow their area");
      c.put(w.bank, lists[k], ea.lists[k]);
    }
    // The scene pointer table is the area's one of `kAreaTables`: plant_area_scenes writes it
    // whole, the rooms take its free slots.
    const size_t table = size_t(std::ranges::find(kAreaTables, std::pair(w.bank, w.scenes)) - kAreaTables.begin());
    // Rooms without an entry keep the pointer $0000.
    std::array<uint8_t, 2 * kScenes> list_ptrs{};
    for (const AreaRoom& r : ea.rooms) {
      if (r.room >= kScenes || r.list >= ea.lists.size()) fail("an area room out of range");
      if (table == kAreaTables.size() || !l.area_scenes[table][r.room].bytes.empty())
        fail("an area room's slot holds an area scene");
      // A reference, so the advance at the end of the loop moves the bank's shared cursor.
      uint16_t& at = scenes[w.bank];
      if (at + r.scene.size() > kScenesEnd) fail("area scenes overflow their area");
      c.put(w.bank, at, r.scene);
      const uint16_t list = uint16_t(lists[r.list] - kListOffset);
      c.put(w.bank, uint16_t(w.scenes + 2 * r.room), {uint8_t(at), uint8_t(at >> 8)});
      // Only the first list gets a pointer. Room 29's is at $88A7 with length 5, so its second
      // follows directly at $88AC.
      list_ptrs[2 * r.room] = uint8_t(list), list_ptrs[2 * r.room + 1] = uint8_t(list >> 8);
      at = uint16_t(at + r.scene.size());
    }
    c.put(w.bank, w.lists, list_ptrs);
  }

  for (size_t g = 0; g < 5; ++g) {
    // Groups 2 and 3 share bank 4, hence the second base. The two attribute tables lie $24 apart,
    // exactly `kEnemyIds` bytes, so a longer table would run into its neighbour.
    const uint16_t base = g == 3 ? 0xA921 : 0x9421;  // attribute tables at + $B4 and + $D8
    c.put(kEnemyBanks[g], base, t.hp[g]);
    c.put(kEnemyBanks[g], uint16_t(base + 0xB4), t.attr_a[g]);
    c.put(kEnemyBanks[g], uint16_t(base + 0xD8), t.attr_b[g]);
  }
  c.put(4, 0xB031, {t.unhorsed_hp});
  c.put(4, 0xBC76, t.helmet_gooma);
  constexpr uint16_t kDivisors[8] = {0xBB70, 0xBAD2, 0xAFC2, 0xB24C, 0xAE82, 0xBAD9, 0xB4BF, 0xB126};
  // The addresses are those of the operands; the opcode goes one byte before.
  for (size_t k = 0; k < 8; ++k) c.put(4, uint16_t(kDivisors[k] - 1), {t.divisor_ops[k], t.divisor});
  c.put(4, 0x9912, t.dripper_hp_code);
  c.put(4, 0x9916, {t.dripper_op, t.dripper_id});
  c.put_fixed(0xE2FD, {t.stolen_small_op, t.stolen_small});
  c.put_fixed(0xE303, {t.stolen_big_op, t.stolen_big});
  c.put(5, 0xA0A7, {t.bubble_op, t.bubble_threshold});
}

}  // namespace vl_testkit::rando_rom
