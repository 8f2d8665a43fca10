#include "vl_testkit/rando_rom.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "vl_base/file.hpp"

namespace vl_testkit::rando_rom {

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "rando_rom: %s\n", what);
  std::abort();
}

struct SlotRange {
  uint8_t first, last;
};
// The slots that hold the game's places.
constexpr SlotRange kWestSlots[] = {{0, 30}, {32, 32}, {41, 45}, {47, 54}};
constexpr SlotRange kDmSlots[] = {{0, 36}, {42, 43}, {56, 56}};
constexpr SlotRange kEastSlots[] = {{0, 32}, {40, 41}, {45, 45}, {47, 47}, {49, 49}, {51, 54}};
constexpr SlotRange kMazeSlots[] = {{37, 40}, {52, 52}, {55, 55}, {57, 61}};

struct Ref {
  uint8_t cont, slot;
};
constexpr Ref kPalaces[] = {{kWest, 52}, {kWest, 53}, {kWest, 54}, {kMaze, 52},
                            {kEast, 52}, {kEast, 53}, {kEast, 54}};
constexpr Ref kTowns[] = {{kWest, 45}, {kWest, 47}, {kWest, 48}, {kWest, 49}, {kWest, 50}, {kWest, 51},
                          {kEast, 45}, {kEast, 47}, {kEast, 49}, {kEast, 51}};

// The second end of a cave passage and how many slots back its first end lies.
struct CaveEnd {
  uint8_t cont, slot, back;
};
constexpr CaveEnd kCaveEnds[] = {
    {kWest, 11, 1}, {kWest, 13, 1}, {kWest, 18, 1}, {kWest, 49, 1},  // Saria's north half
    {kEast, 12, 1}, {kEast, 16, 1}, {kEast, 18, 1}, {kEast, 20, 1},
    {kDm, 30, 1},   {kDm, 31, 2},   {kDm, 32, 3},   {kDm, 34, 1},   {kDm, 35, 2}, {kDm, 36, 3},
};

// Invented item bytes: enough magic containers for every wizard and the quest items the
// wizards ask for.
constexpr OverworldItem kItems[] = {
    {kWest, 1, 0x4DEA, 20},  {kWest, 3, 0x502A, 14},  {kWest, 5, 0x4DD7, 15},  {kWest, 14, 0x4FE2, 10},
    {kWest, 15, 0x5069, 21}, {kWest, 16, 0x4FF5, 15}, {kDm, 28, 0x6512, 6},    {kDm, 56, 0x65C3, 14},
    {kEast, 10, 0x8FAA, 15}, {kEast, 13, 0x8ECC, 11}, {kEast, 14, 0x8FB3, 12}, {kEast, 26, 0x9011, 15},
    {kMaze, 39, 0xA5A8, 14}, {kMaze, 55, 0xA58B, 19},
};

// Pointer table (bank, CPU address) and where the group's scenes go, with their limit.
struct GroupWhere {
  uint8_t bank;
  uint16_t table, scenes, scenes_end;
  uint16_t enemies, exits, nibbles;  // enemy-list pointers, exit bytes, map nibbles (bank 5)
};
// Group B's scenes start past the hidden-jar draw word at $AA6F (plant_hint_sites).
constexpr GroupWhere kGroups[3] = {
    {4, 0x8523, 0x8A00, 0x8EC3, 0x85A1, 0x871B, 0xBB95},
    {4, 0xA000, 0xAA80, 0xAE00, 0xA07E, 0xA1F8, 0xBBB5},
    {5, 0x8523, 0x8B50, 0x93AE, 0x85A1, 0x871B, 0xBBD5},
};

bool contains(std::span<const Ref> refs, uint8_t cont, uint8_t slot) {
  return std::any_of(refs.begin(), refs.end(), [&](const Ref& r) { return r.cont == cont && r.slot == slot; });
}

std::span<const SlotRange> used_slots(uint8_t cont) {
  switch (cont) {
    case kWest: return kWestSlots;
    case kDm: return kDmSlots;
    case kEast: return kEastSlots;
    default: return kMazeSlots;
  }
}

// Run-length rows: runs of up to 16 equal cells within a row; a single tile is a run of its own.
std::vector<uint8_t> encode(const Continent& c, size_t rows, const std::vector<std::pair<int, int>>& single) {
  auto is_single = [&](int col, int row) {
    return std::find(single.begin(), single.end(), std::pair{col, row}) != single.end();
  };
  std::vector<uint8_t> out;
  for (int r = 0; r < int(rows); ++r) {
    for (int col = 0; col < int(kCols);) {
      const uint8_t t = c.grid[size_t(col) + kCols * size_t(r)] & 15;
      int n = 1;
      if (!is_single(col, r)) {
        while (col + n < int(kCols) && n < 16 && c.grid[size_t(col + n) + kCols * size_t(r)] == t &&
               !is_single(col + n, r))
          ++n;
      }
      out.push_back(uint8_t((n - 1) << 4 | t));
      col += n;
    }
  }
  return out;
}

// Draws the rooms of one palace group: rooms first, then their links.
class Drawer {
 public:
  Drawer(Layout& l, Group g) : rooms_(l.palace_rooms[g]) {}

  PalaceRoom& room(uint8_t j, uint8_t pages = 4) {
    PalaceRoom& r = rooms_.at(j);
    r.pages = pages;
    r.map_nibble = j & 0x0F;
    // Enemies that every palace group knows: none, a small one, a small and a large one, a
    // small one and a flyer.
    switch (j % 4) {
      case 1: r.enemies = {3}; break;
      case 2: r.enemies = {3, 24}; break;
      case 3: r.enemies = {4, 6}; break;
      default: r.enemies.clear();
    }
    return r;
  }
  // The entrance is entered from outside on its left.
  void entrance(uint8_t j) {
    room(j).exits[0] = kOutside;
    rooms_[j].enemies.clear();
  }
  // The boss room leaves the palace on its right, behind an object (id 9) at its right end.
  void boss(uint8_t j) {
    room(j).exits[3] = kOutside;
    rooms_[j].objects.push_back({60, 4, 9, std::nullopt});
  }
  void item(uint8_t j, uint8_t pages, uint8_t byte) {
    room(j, pages).objects.push_back({uint8_t(pages * 8), 9, 0x0F, byte});
  }
  // Rooms side by side, left to right; a room with a right exit is 4 pages wide.
  void row(std::initializer_list<uint8_t> js) {
    for (auto it = js.begin(); it + 1 < js.end(); ++it) {
      const uint8_t a = it[0], b = it[1];
      if (rooms_[a].pages != 4) fail("a room with a right exit must be 4 pages wide");
      rooms_[a].exits[3] = to(b, 0);
      rooms_[b].exits[0] = to(a, uint8_t(rooms_[a].pages - 1));
    }
  }
  // An elevator between a room and the one above it.
  void lift(uint8_t lower, uint8_t upper) {
    rooms_[lower].exits[2] = to(upper, elevator_page(upper));
    rooms_[upper].exits[1] = to(lower, elevator_page(lower));
  }
  // A hole in `from` (in its second page when it has one) that lands in `to`.
  void drop(uint8_t from, uint8_t to_room, uint8_t width = 1) {
    PalaceRoom& r = rooms_[from];
    r.pits.push_back({uint8_t(r.pages > 1 ? 24 : 8), width});
    r.exits[1] = to(to_room, rooms_[to_room].pages > 1 ? 1 : 0);
  }
  void wall(uint8_t j, uint8_t height, bool breakable) { rooms_[j].walls.push_back({30, height, breakable}); }

 private:
  uint8_t elevator_page(uint8_t j) {
    PalaceRoom& r = rooms_[j];
    if (!r.elevator) r.elevator = uint8_t(std::min(39, 16 * (r.pages - 1) + 7));
    return uint8_t(*r.elevator >> 4);
  }
  static uint8_t to(uint8_t room, uint8_t page) {
    const uint8_t v = exit_to(room, page);
    if (v == 0) fail("exit byte 0 leads nowhere");
    return v;
  }

  std::array<PalaceRoom, kScenes>& rooms_;
};

// Palaces 1, 2 and 5 fill the 63 rooms of group A.
void draw_group_a(Layout& l) {
  Drawer d(l, GroupA);
  // Palace 1: rooms 0-13.
  d.entrance(0);
  for (uint8_t j : {1, 2, 3, 4, 5, 6, 7, 9, 10}) d.room(j);
  d.boss(13);
  d.item(8, 4, 0);  // Candle
  d.room(11, 2);
  d.room(12, 1);
  d.row({0, 1, 2, 3, 4, 5, 6, 7, 13});
  d.row({8, 9, 10, 11});
  d.lift(9, 2);
  d.lift(3, 12);
  d.drop(4, 11);
  l.palace_rooms[GroupA][10].objects.push_back({20, 9, 0x0F, 8});  // a key

  // Palace 2: rooms 14-34.
  d.entrance(14);
  for (uint8_t j : {15, 16, 17, 18, 19, 32, 33, 22, 23, 24, 26, 25, 27, 29, 30}) d.room(j);
  d.boss(34);
  d.item(20, 2, 1);  // Glove
  d.room(21, 1);
  d.room(28, 3);
  d.room(31, 2);
  d.row({14, 15, 16, 17, 18, 19, 32, 33, 34});
  d.lift(16, 21);
  d.lift(21, 22);
  d.row({22, 23, 20});
  d.lift(24, 18);
  d.row({26, 24, 25, 27, 28});
  d.drop(27, 29, 2);  // too wide to jump
  d.row({29, 30, 31});
  d.lift(31, 25);
  d.wall(17, 4, false);  // too high to jump
  d.wall(19, 3, true);

  // Palace 5: rooms 35-62.
  d.entrance(35);
  for (uint8_t j : {36, 37, 38, 39, 40, 43, 44, 45, 46, 49, 50, 51, 52, 53, 54, 59, 60, 62}) d.room(j);
  d.boss(41);
  d.item(61, 2, 4);  // Flute
  for (uint8_t j : {42, 48, 55, 57, 58}) d.room(j, 2);
  for (uint8_t j : {47, 56}) d.room(j, 1);
  d.row({35, 36, 37, 38, 39, 40, 41});
  d.lift(42, 37);
  d.lift(43, 42);
  d.row({43, 44, 45, 46, 61});
  d.lift(38, 47);
  d.lift(47, 48);
  d.row({49, 48});
  d.drop(39, 50);
  d.row({51, 50, 52, 57});
  d.drop(51, 53);
  d.row({53, 54, 55});
  d.lift(55, 56);
  d.lift(58, 57);
  d.row({62, 60, 59, 58});
  d.wall(40, 1, true);  // low enough to climb
  l.palace_rooms[GroupA][40].objects.push_back({20, 9, 5, std::nullopt});   // a small object
  l.palace_rooms[GroupA][54].objects.push_back({32, 13, 2, std::nullopt});  // no ceiling from here
}

// Palaces 3, 4 and 6 fill the 63 rooms of group B.
void draw_group_b(Layout& l) {
  Drawer d(l, GroupB);
  // Palace 3: rooms 0-14.
  d.entrance(0);
  for (uint8_t j : {1, 2, 3, 4, 5, 6, 7, 9, 10, 12}) d.room(j);
  d.boss(14);
  d.item(11, 1, 2);  // Raft
  d.room(8, 1);
  d.room(13, 2);
  d.row({0, 1, 2, 3, 4, 14});
  d.lift(5, 2);
  d.row({6, 5, 7, 11});
  d.lift(8, 5);
  d.drop(3, 9);
  d.row({9, 10, 12, 13});
  d.wall(4, 3, true);
  l.palace_rooms[GroupB][13].objects.push_back({8, 9, 0x0F, 8});  // a key

  // Palace 4: rooms 15-35.
  d.entrance(15);
  for (uint8_t j : {16, 17, 18, 19, 20, 23, 24, 27, 25, 29, 32, 33, 26}) d.room(j);
  d.boss(28);
  d.item(31, 4, 3);  // Boots
  for (uint8_t j : {21, 22, 30, 35}) d.room(j, 2);
  d.room(34, 1);
  d.row({15, 16, 17, 18, 19, 20, 28});
  d.lift(17, 21);
  d.lift(21, 22);
  d.row({31, 23, 22});
  d.lift(24, 18);
  d.row({27, 24, 25, 29, 30});
  d.drop(27, 35);
  d.lift(32, 30);
  d.row({32, 33, 34});
  d.drop(19, 26, 2);  // too wide to jump
  d.row({26, 35});

  // Palace 6: rooms 36-62.
  d.entrance(36);
  for (uint8_t j : {37, 38, 39, 40, 41, 42, 43, 45, 59, 55, 60, 49, 56, 50, 51, 52, 53}) d.room(j);
  d.boss(58);
  d.item(44, 4, 5);  // Cross
  for (uint8_t j : {46, 62, 54}) d.room(j, 2);
  for (uint8_t j : {47, 48, 57, 61}) d.room(j, 1);
  d.row({36, 37, 38, 39, 40, 41, 42, 58});
  d.lift(43, 38);
  d.row({44, 43, 45, 46});
  d.lift(59, 46);
  d.row({55, 59, 60, 62});
  d.lift(39, 47);
  d.lift(47, 48);
  d.lift(48, 49);
  d.row({56, 49, 57});
  d.lift(56, 61);
  d.drop(41, 50);
  d.row({51, 50, 52, 53, 54});
  d.drop(54, 55);
  d.wall(40, 2, true);  // low enough to climb
}

// The Great Palace: rooms 0-54 of group Gp, its Thunderbird (enemy 34) in front of the boss.
void draw_group_gp(Layout& l) {
  Drawer d(l, GroupGp);
  d.entrance(0);
  for (uint8_t j : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 52, 53}) d.room(j);
  d.boss(54);
  for (uint8_t j : {14, 17, 15, 16, 18, 22, 25, 23, 24, 27, 28, 29, 30, 31, 36, 37, 38, 39, 40, 41, 42, 44, 45,
                    48, 46})
    d.room(j);
  for (uint8_t j : {26, 32, 43, 47, 49}) d.room(j, 2);
  for (uint8_t j : {13, 19, 20, 21, 33, 34, 35, 50, 51}) d.room(j, 1);
  l.palace_rooms[GroupGp][53].enemies = {kThunderbirdEnemy};

  d.row({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 52, 53, 54});
  d.lift(13, 3);
  d.lift(14, 13);
  d.row({17, 15, 14, 16, 18, 19});
  d.lift(6, 20);
  d.lift(20, 21);
  d.lift(21, 22);
  d.row({25, 23, 22, 24, 26});
  d.drop(9, 27);
  d.row({28, 27, 29, 34});
  d.drop(28, 30);
  d.row({30, 31, 32});
  d.lift(33, 32);
  d.lift(35, 11);
  d.lift(36, 35);
  d.row({36, 37, 38, 39, 40, 41, 42, 43});
  d.lift(44, 43);
  d.row({45, 44, 46, 49});
  d.drop(45, 47);
  d.row({48, 47});
  d.lift(49, 50);
  d.lift(50, 51);
  d.wall(5, 4, false);  // too high to jump
  d.wall(8, 3, true);
  l.palace_rooms[GroupGp][40].objects.push_back({30, 15, 0x20, std::nullopt});  // lava, one column
  l.palace_rooms[GroupGp][19].objects.push_back({8, 9, 0x0F, 8});             // a key
}

void draw_palaces(Layout& l) {
  draw_group_a(l);
  draw_group_b(l);
  draw_group_gp(l);
}

}  // namespace

Layout& Layout::cell(uint8_t cont, int col, int row, uint8_t code) {
  if (cont > 3 || col < 0 || row < 0 || col >= int(kCols) || row >= int(kRows)) fail("cell off the grid");
  conts[cont].grid[size_t(col) + kCols * size_t(row)] = code;
  return *this;
}

Layout& Layout::rect(uint8_t cont, int col0, int row0, int col1, int row1, uint8_t code) {
  for (int r = row0; r <= row1; ++r)
    for (int c = col0; c <= col1; ++c) cell(cont, c, r, code);
  return *this;
}

Layout& Layout::wall_around(uint8_t cont, uint8_t s, uint8_t code) {
  const auto at = cell_of(cont, s);
  if (!at) fail("wall around a slot off the map");
  for (int dr = -1; dr <= 1; ++dr)
    for (int dc = -1; dc <= 1; ++dc) {
      const int c = at->first + dc, r = at->second + dr;
      if ((dr || dc) && c >= 0 && r >= 0 && c < int(kCols) && r < int(kRows)) cell(cont, c, r, code);
    }
  return *this;
}

Layout& Layout::place(uint8_t cont, uint8_t s, int col, int row) {
  if (col < 0 || col >= int(kCols) || row < 0 || row >= int(kRows)) fail("place off the grid");
  Slot& sl = slot(cont, s);
  sl.y = uint8_t((sl.y & 0x80) | (row + 30));
  sl.x = uint8_t((sl.x & 0xC0) | col);
  return *this;
}

Layout& Layout::hide(uint8_t cont, uint8_t s) {
  slot(cont, s).y = 0;
  return *this;
}

std::optional<std::pair<int, int>> Layout::cell_of(uint8_t cont, uint8_t s) const {
  const Slot& sl = conts[cont].slots[s];
  const int row = (sl.y & 0x7F) - 30;
  if (row < 0 || row >= int(kRows)) return std::nullopt;
  return std::pair{sl.x & 0x3F, row};
}

Layout& Layout::overworld_item(uint8_t cont, uint8_t s, uint8_t byte) {
  for (OverworldItem& it : overworld_items)
    if (it.cont == cont && it.slot == s) {
      it.byte = byte;
      return *this;
    }
  fail("no overworld item at that slot");
}

std::pair<Group, size_t> palace_item_scene(uint8_t palace) {
  switch (palace) {
    case 1: return {GroupA, 8};
    case 2: return {GroupA, 20};
    case 5: return {GroupA, 61};
    case 3: return {GroupB, 11};
    case 4: return {GroupB, 31};
    case 6: return {GroupB, 44};
    default: fail("palace without an item");
  }
}

Layout& Layout::palace_item(uint8_t palace, uint8_t byte) {
  const auto [g, k] = palace_item_scene(palace);
  for (PalaceObject& o : palace_rooms[g][k].objects)
    if (o.extra) {
      o.extra = byte;
      return *this;
    }
  fail("the item room holds no item object");
}

std::vector<uint8_t> scene(std::optional<uint8_t> item) {
  // Header (length, four pages, floor pattern 1), a floor change that carries id $0F but no
  // extra byte, an object on row 5, a page entry, an object on row 9.
  std::vector<uint8_t> s = {0, 0x60, 0x01, 0x00, 0xD4, 0x0F, 0x52, 0x07, 0xE1, 0x00, 0x93, 0x10};
  if (item) {
    s.push_back(0xA5);  // row 10, four columns on
    s.push_back(0x0F);
    s.push_back(*item);
  }
  s[0] = uint8_t(s.size());
  return s;
}

Layout default_layout() {
  Layout l;
  for (uint8_t cont = 0; cont < 4; ++cont) {
    for (const SlotRange& r : used_slots(cont)) {
      for (unsigned s = r.first; s <= r.last; ++s) {
        Slot& sl = l.slot(cont, uint8_t(s));
        sl.map = uint8_t(s);
        l.place(cont, uint8_t(s), int(1 + (s % 21) * 3), int(2 + (s / 21) * 4));
        const uint8_t icon = contains(kPalaces, cont, uint8_t(s)) ? terrain::Palace
                             : contains(kTowns, cont, uint8_t(s)) ? terrain::Town
                                                                  : terrain::Cave;
        const auto at = l.cell_of(cont, uint8_t(s));
        l.cell(cont, at->first, at->second, icon);
      }
    }
  }
  // East Realm's raft dock on a row of its own: the grid above would put it on West Realm's
  // dock cell (column 61, row 6), which the raft dock check refuses.
  l.cell(kEast, 61, 6, terrain::Grass).place(kEast, 41, 61, 14).cell(kEast, 61, 14, terrain::Cave);
  for (const CaveEnd& e : kCaveEnds) l.slot(e.cont, e.slot).x |= uint8_t(e.back << 6);
  for (uint8_t s = 1; s <= 27; s += 2) l.slot(kDm, s).x |= 0x40;  // the two-ended caves
  // The desert and the swamp that need Jump and Fairy.
  l.slot(kEast, 21).world = 0x40;
  l.slot(kEast, 23).world = 0x40;
  // The hidden palace and town: off the map until the flute and the hammer show them.
  l.cell(kEast, l.slot(kEast, 53).x & 0x3F, l.slot(kEast, 53).y - 30, terrain::Grass);
  l.cell(kEast, l.slot(kEast, 49).x & 0x3F, l.slot(kEast, 49).y - 30, terrain::Grass);
  l.slot(kEast, 53) = {0, 45, 53, 0};
  l.slot(kEast, 49) = {0, 61, 49, 0};
  l.reveals = {Reveal{terrain::Palace, 53, 72 + 30}, Reveal{terrain::Town, 49, 51 + 30}};

  l.overworld_items.assign(std::begin(kItems), std::end(kItems));
  l.spell_tower = 18;  // 1-Up
  l.basement = 14;     // Magic Container
  for (size_t t = 0; t < 16; ++t) {
    for (size_t k = 0; k < 4; ++k) l.ow.metatiles[4 * t + k] = uint8_t(0x40 + 4 * t + k);
    l.ow.palettes[t] = uint8_t(0x40 + 0x11 * t);  // palette t mod 4 under other bits
  }
  for (size_t i = 0; i < 14; ++i) {
    l.ow.scenes[0][i] = uint8_t((0x10 + i) | (i % 4) << 6);
    l.ow.scenes[1][i] = uint8_t((0x20 + i) | (3 - i % 4) << 6);
  }
  draw_palaces(l);
  l.dialog = default_dialog();
  l.towns = default_towns();
  l.area_scenes = default_area_scenes();
  return l;
}

Dialog default_dialog() {
  constexpr uint8_t kA = 0xDA, kSpace = 0xF4, kBreak = 0xFD, kEnd = 0xFF;
  Dialog d;
  for (size_t n = 0; n < 98; ++n) {
    std::vector<uint8_t> m;
    const size_t len = 4 + n % 23;
    for (size_t i = 0; i < len; ++i) m.push_back(i % 6 == 5 ? kSpace : uint8_t(kA + (n * 7 + i * 3) % 26));
    m.push_back(kEnd);
    d.messages.push_back(std::move(m));
  }
  // "SHOW ME", a line break, "7 JARS".
  d.messages[90] = {0xEC, 0xE1, 0xE8, 0xF0, kSpace, 0xE6, 0xDE, kBreak, 0xD7, kSpace, 0xE3, 0xDA, 0xEB, 0xEC, kEnd};
  d.messages[97] = d.messages[0];
  d.messages[96].assign(d.messages[1].end() - 3, d.messages[1].end());
  return d;
}

TownTables default_towns() {
  TownTables t;
  for (uint8_t k = 0; k < 11; ++k) {
    const uint8_t wizard = uint8_t(36 + k), hall = uint8_t(51 + k), target = uint8_t(2 + 2 * k);
    t.a[wizard] = {uint8_t(hall * 4), 0, 0, 0};
    t.a[hall] = {0, uint8_t(wizard * 4 + 1), 0, 0};
    std::array<uint8_t, 4> row{};
    row[k % 4] = uint8_t(hall * 4 + 2);
    t.b[target] = row;
  }
  return t;
}

namespace {

// The continent's stream as plant_maps writes it (without the bytes planted after it): palaces
// and revealed cells are runs of their own.
std::vector<uint8_t> stream_of(const Layout& l, uint8_t cont) {
  std::vector<std::pair<int, int>> single;
  for (const Ref& p : kPalaces)
    if (p.cont == cont)
      if (auto at = l.cell_of(cont, p.slot)) single.push_back(*at);
  if (cont == kEast)
    for (const Reveal& r : l.reveals)
      if (r.slot < kSlots && (r.row_byte & 0x7F) >= 30 && (r.row_byte & 0x7F) - 30 < int(kRows))
        single.emplace_back(l.conts[cont].slots[r.slot].x & 0x3F, (r.row_byte & 0x7F) - 30);
  return encode(l.conts[cont], kStreamRows[cont], single);
}

// Index of the stream byte whose run covers (col, row).
std::optional<size_t> byte_at(const std::vector<uint8_t>& stream, int col, int row) {
  int r = 0, c = 0;
  for (size_t i = 0; i < stream.size(); ++i) {
    const int run = (stream[i] >> 4) + 1;
    if (r == row && col >= c && col < c + run) return i;
    c += run;
    if (c >= int(kCols)) {
      c = 0;
      ++r;
    }
  }
  return std::nullopt;
}

}  // namespace

void plant_maps(cart::Cart& c, const Layout& l) {
  for (uint8_t cont = 0; cont < 4; ++cont) {
    const Where& w = kWhere[cont];
    std::vector<uint8_t> stream = stream_of(l, cont);
    stream.insert(stream.end(), l.conts[cont].after_map.begin(), l.conts[cont].after_map.end());
    if (w.map + stream.size() > 0xC000) fail("map stream leaves its bank");
    c.put(w.bank, w.map_pointer, {uint8_t(w.map), uint8_t(w.map >> 8)});
    c.put(w.bank, w.map, stream);
  }
}

void plant_locations(cart::Cart& c, const Layout& l) {
  for (uint8_t cont = 0; cont < 4; ++cont) {
    const Where& w = kWhere[cont];
    for (size_t s = 0; s < kSlots; ++s) {
      const Slot& sl = l.conts[cont].slots[s];
      const uint8_t bytes[4] = {sl.y, sl.x, sl.map, sl.world};
      for (size_t k = 0; k < 4; ++k) c.put(w.bank, uint16_t(w.table + k * kSlots + s), {bytes[k]});
    }
  }
}

void plant_overworld_items(cart::Cart& c, const Layout& l) {
  for (const OverworldItem& it : l.overworld_items) c.prg().at(it.file_offset - 16) = it.byte;
}

void plant_town_items(cart::Cart& c, const Layout& l) {
  c.prg().at(0xDB85) = l.spell_tower;
  c.prg().at(0xDB7C) = l.basement;
}

void plant_palace_scenes(cart::Cart& c, const Layout& l) {
  for (size_t g = 0; g < 3; ++g) {
    const GroupWhere& w = kGroups[g];
    std::vector<uint8_t> table;
    uint32_t at = w.scenes;
    for (size_t j = 0; j < kScenes; ++j) {
      const std::vector<uint8_t> s = l.scenes[g][j].empty() ? palace_scene(l.palace_rooms[g][j], Group(g)) : l.scenes[g][j];
      const uint16_t ptr = s.empty() ? 0 : uint16_t(at);
      table.push_back(uint8_t(ptr));
      table.push_back(uint8_t(ptr >> 8));
      if (s.empty()) continue;
      if (at + s.size() > w.scenes_end) fail("palace scenes overflow their area");
      c.put(w.bank, uint16_t(at), s);
      at += uint32_t(s.size());
    }
    c.put(w.bank, w.table, table);
  }
}

std::vector<uint8_t> palace_scene(const PalaceRoom& r, Group g) {
  if (r.pages == 0) return {};
  if (r.pages > 4) fail("a palace room has 1 to 4 pages");
  std::vector<PalaceObject> objs;
  for (const PalaceWall& w : r.walls)
    for (uint8_t h = 0; h < w.height; ++h)  // one-row blocks: solid (hi 1) or breakable (hi 2)
      objs.push_back({w.x, uint8_t(10 - h), uint8_t(w.breakable ? 0x20 : 0x10), std::nullopt});
  for (const auto& [x, width] : r.pits) {
    if (width == 0 || width > 16) fail("a pit is 1 to 16 columns wide");
    if (g == GroupGp) {  // the Great Palace clears a column with small object 6
      for (uint8_t c = 0; c < width; ++c) objs.push_back({uint8_t(x + c), 0, 0x06, std::nullopt});
    } else {  // bottom-row object hi 1
      objs.push_back({x, 15, uint8_t(0x10 | (width - 1)), std::nullopt});
    }
  }
  if (r.elevator) objs.push_back({*r.elevator, 15, 0x50, std::nullopt});
  objs.insert(objs.end(), r.objects.begin(), r.objects.end());
  std::stable_sort(objs.begin(), objs.end(), [](const PalaceObject& a, const PalaceObject& b) { return a.x < b.x; });

  // Header: length, pages in bits 5-6 of byte 1, the floor pattern.
  std::vector<uint8_t> s = {0, uint8_t((r.pages - 1) << 5), r.floor, 0x00};
  unsigned prev = 0;
  for (const PalaceObject& o : objs) {
    if (o.x >= 64) fail("a palace object past column 63");
    if (o.x < prev || o.x - prev > 15) {  // page entry
      s.push_back(uint8_t(0xE0 | (o.x >> 4)));
      s.push_back(0x00);
      prev = o.x & 0x30u;
    }
    s.push_back(uint8_t(o.y << 4 | (o.x - prev)));
    s.push_back(o.id);
    if (o.extra) s.push_back(*o.extra);
    prev = o.x;
  }
  if (s.size() > 255) fail("a palace scene longer than 255 bytes");
  s[0] = uint8_t(s.size());
  return s;
}

void plant_palace_rooms(cart::Cart& c, const Layout& l) {
  // Enemy lists: groups A and B share bank 4's area, each identical list is kept once.
  struct ListArea {
    uint8_t bank;
    uint16_t at, end;
    std::map<std::vector<uint8_t>, uint16_t> lists;
  };
  ListArea areas[2] = {{4, 0x88A0, 0x8A00, {}}, {5, 0x88A0, 0x8B31, {}}};
  for (size_t g = 0; g < 3; ++g) {
    const GroupWhere& w = kGroups[g];
    ListArea& area = areas[g == GroupGp ? 1 : 0];
    std::vector<uint8_t> enemy_ptrs, exits, nibbles(32, 0);
    for (size_t j = 0; j < kScenes; ++j) {
      const PalaceRoom& r = l.palace_rooms[g][j];
      uint16_t ptr = 0;
      if (r.pages) {
        // Length byte, then per enemy (row nibble << 4 | column & 15) and (column >> 4 << 6 | id);
        // row 10 has the nibble 8.
        std::vector<uint8_t> list = {uint8_t(1 + 2 * r.enemies.size())};
        for (size_t k = 0; k < r.enemies.size(); ++k) {
          const uint8_t col = uint8_t((8 + 12 * k) % (16u * r.pages));
          list.push_back(uint8_t(8 << 4 | (col & 0x0F)));
          list.push_back(uint8_t((col >> 4) << 6 | (r.enemies[k] & 0x3F)));
        }
        auto [it, fresh] = area.lists.emplace(list, area.at);
        if (fresh) {
          if (area.at + list.size() > area.end) fail("palace enemy lists overflow their area");
          c.put(area.bank, area.at, list);
          area.at = uint16_t(area.at + list.size());
        }
        ptr = uint16_t(it->second - 0x18A0);
      }
      enemy_ptrs.push_back(uint8_t(ptr));
      enemy_ptrs.push_back(uint8_t(ptr >> 8));
      exits.insert(exits.end(), r.exits.begin(), r.exits.end());
      nibbles[j / 2] |= uint8_t((r.map_nibble & 0x0F) << (j % 2 ? 0 : 4));
    }
    c.put(w.bank, w.enemies, enemy_ptrs);
    c.put(w.bank, w.exits, exits);
    c.put(5, w.nibbles, nibbles);
  }
  c.put_fixed(0xC735, std::span<const uint8_t>(kFloorTable));
}

void plant_reveals(cart::Cart& c, const Layout& l) {
  const Reveal& p = l.reveals[0];
  const Reveal& t = l.reveals[1];
  c.put_fixed(0xDF64, {p.tile, t.tile, p.slot, t.slot, p.row_byte, t.row_byte});
}

void plant_stones(cart::Cart& c, const Layout& l) {
  // Bank, address bytes and index byte of each palace's entry, palaces 1-7 in kPalaces order.
  struct StoneAt {
    uint8_t bank;
    uint16_t address, index;
  };
  constexpr StoneAt kStoneAt[] = {{1, 0x878F, 0x8797}, {1, 0x8791, 0x8798}, {1, 0x8793, 0x8799}, {2, 0x8795, 0x879A},
                                  {2, 0x878F, 0x8797}, {2, 0x8791, 0x8798}, {2, 0x8793, 0x8799}};
  for (uint8_t p = 1; p <= 7; ++p) {
    const Ref& ref = kPalaces[p - 1];
    const StoneAt& at = kStoneAt[p - 1];
    uint16_t address = 0;
    uint8_t index = 0xFF;
    std::optional<std::pair<int, int>> cell = l.cell_of(ref.cont, ref.slot);
    if (ref.cont == kEast)
      for (const Reveal& r : l.reveals)
        if (r.slot == ref.slot) cell = std::pair{l.conts[kEast].slots[r.slot].x & 0x3F, (r.row_byte & 0x7F) - 30};
    if (p <= 6 && cell) {
      if (auto i = byte_at(stream_of(l, ref.cont), cell->first, cell->second)) {
        address = uint16_t(0x7C00 + *i);
        index = uint8_t(p - 1);
      }
    }
    c.put(at.bank, at.address, {uint8_t(address), uint8_t(address >> 8)});
    c.put(at.bank, at.index, {index});
  }
}

void plant_docks(cart::Cart& c, const Layout& l) {
  // Raft: x at $8528 + k, y at $852A + k (West Realm 0, East Realm 1). Bridge: y at $8554 + k,
  // x at $8556 + k (Maze Island 0, East Realm 1).
  const Slot& west_raft = l.conts[kWest].slots[41];
  const Slot& east_raft = l.conts[kEast].slots[41];
  const Slot& maze_bridge = l.conts[kMaze].slots[40];
  const Slot& east_bridge = l.conts[kEast].slots[40];
  c.put(0, 0x8528, {uint8_t(west_raft.x & 0x3F), uint8_t(east_raft.x & 0x3F), west_raft.y, east_raft.y});
  c.put(0, 0x8554, {maze_bridge.y, east_bridge.y, uint8_t(maze_bridge.x & 0x3F), uint8_t(east_bridge.x & 0x3F)});
}

void plant_overworld_tables(cart::Cart& c, const Layout& l) {
  c.put(0, 0x87A3, l.ow.metatiles);
  c.put(0, 0x87E3, l.ow.palettes);
  c.put(0, 0x87F7, {l.ow.row_pointer_op, 0x7C});
  c.put(2, 0x87A4, {l.ow.great_palace_ldx, 0x05});
  c.put_fixed(0xCB32, l.ow.region_bytes);
}

void plant_encounters(cart::Cart& c, const Layout& l) {
  c.put(0, 0x8240, l.ow.encounter_timers);
  c.put(0, 0x8284, l.ow.spawn_routine);
  c.put(0, 0x82B4, l.ow.timer_load);
  c.put(1, 0x8409, l.ow.scenes[0]);
  c.put(2, 0x8409, l.ow.scenes[1]);
}

void plant_dialog(cart::Cart& c, const Layout& l) {
  constexpr uint8_t kBank = 3;
  constexpr uint16_t kBlock = 0xA380, kPointers = 0xAFBE;
  uint32_t at = kBlock;
  std::vector<uint8_t> pointers;
  for (const std::vector<uint8_t>& m : l.dialog.messages) {
    if (at + m.size() > kPointers) fail("dialog messages overflow the text block");
    c.put(kBank, uint16_t(at), m);
    pointers.push_back(uint8_t(at));
    pointers.push_back(uint8_t(at >> 8));
    at += uint32_t(m.size());
  }
  c.put(kBank, kPointers, pointers);
}

void plant_towns(cart::Cart& c, const Layout& l) {
  constexpr uint8_t kBank = 3;
  for (const auto& [room, exits] : l.towns.a) c.put(kBank, uint16_t(0x871B + 4 * room), exits);
  for (const auto& [room, exits] : l.towns.b) c.put(kBank, uint16_t(0x8817 + 4 * room), exits);
  c.put_fixed(0xE7D8, {l.towns.kasuto_threshold});
}

void plant_qol_sites(cart::Cart& c, const Layout& l) {
  c.put(3, 0xB614, {0xA9, 0x2A});  // dialog delays
  c.put(3, 0xB74D, {0xA9, 0x05});
  c.put(3, 0xB656, {0xA0, 0x0B});
  c.put(0, 0x8E05, {0x8C, 0x4A, 0x07});  // STY $074A
  c.put_fixed(0xD4D4, {0xC9, 0x20});     // low-health beep compare
  c.put(6, 0x93B1, {0xA9, 0x30});        // beep rate
  c.put_fixed(0xC9EA, l.sites.death_flash);
  c.put_fixed(0xCA08, {0xA9, 0x0F});
  c.put(0, 0xA9F0, l.sites.game_over_flash);
  c.put_fixed(0xDDCC, {0x2D});
  c.put(4, 0xBEB1, {0xA2, 0x05});
  c.put(0, 0xA19F, {0xA5, 0xF8, 0xC9, 0x88, 0xD0, 0x37});  // pause-pane tests
  c.put(0, 0xA1DD, {0xA5, 0xF8, 0xC9, 0x88, 0xF0, 0xC2});
  c.put(0, 0x9272, {0xAD, 0x4B, 0x07});  // LDA $074B
}

void plant_cosmetic_sites(cart::Cart& c, const Layout& l) {
  struct Entry {
    uint8_t bank;
    uint16_t address;
  };
  constexpr Entry kEntries[] = {
      {0, 0xA84A}, {1, 0x809F}, {1, 0x80AF}, {1, 0x80BF}, {1, 0x80CF}, {2, 0x809F}, {2, 0x80AF},
      {2, 0x80BF}, {2, 0x80CF}, {3, 0x809F}, {3, 0x80AF}, {3, 0x80BF}, {3, 0x80CF}, {3, 0x80DF},
      {4, 0x809F}, {4, 0x80AF}, {4, 0x80BF}, {4, 0x80CF}, {5, 0x809F}, {5, 0x80AF}, {5, 0x80BF},
      {5, 0x80CF}, {5, 0xBC09}, {7, 0xC454}, {7, 0xC46C}};
  for (const Entry& e : kEntries) {
    c.put(e.bank, e.address, l.sites.hero);
    if (e.bank >= 1 && e.bank <= 5 && e.address < 0x8100) {
      c.put(e.bank, uint16_t(e.address + 8), l.sites.enemy);
      c.put(e.bank, uint16_t(e.address + 12), l.sites.enemy);
    }
  }
  c.put(0, 0x90DA, {l.sites.tunic});
  c.put(0, 0x8E8E, {l.sites.shield_tunic});
  c.put(0, 0x98EA, {0xA9, 0x32, 0x99, 0x01, 0x02, 0xA5, 0x12, 0x29, 0x03, 0x19, 0x02, 0x02, 0x29, 0x7F});
  // Tile pairs: the beam's $84/$85 on every sprite page, and each beam source.
  const auto pair = [&](size_t bank, size_t tile, uint8_t seed) {
    for (size_t i = 0; i < 32; ++i) c.chr().at(bank * 0x2000 + tile * 16 + i) = uint8_t(seed + 5 * i);
  };
  for (uint8_t bank = 0; bank < 13; ++bank) {
    const bool other = std::find(l.sites.other_beam_pages.begin(), l.sites.other_beam_pages.end(), bank) !=
                       l.sites.other_beam_pages.end();
    pair(bank, 0x84, other ? uint8_t(0x80 + bank) : 0x01);
  }
  constexpr std::pair<uint8_t, uint8_t> kSources[] = {{2, 0xAA}, {2, 0xAE}, {2, 0xCE}, {2, 0x86}, {1, 0xFA},
                                                      {5, 0xEE}, {9, 0xEE}, {4, 0xEC}, {1, 0xF6}};
  for (const auto& [bank, tile] : kSources) pair(bank, tile, uint8_t(bank * 16 + (tile & 0x0F)));
  // Music engine: the blocks at $8017 (high nibble 9 or 5) and $9135 (9), five bytes of high
  // nibble 1, and the loads whose operands the silencer rewrites.
  std::vector<uint8_t> notes;
  for (size_t i = 0; i < 70; ++i) notes.push_back(uint8_t((i % 2 ? 0x50 : 0x90) | (1 + i % 15)));
  c.put(6, 0x8017, notes);
  for (uint16_t a : {0x805F, 0x8063, 0x8067, 0x806B, 0x806F}) c.put(6, a, {uint8_t(0x10 | (a & 0x0F))});
  std::vector<uint8_t> notes2;
  for (size_t i = 0; i < 24; ++i) notes2.push_back(uint8_t(0x90 | (i % 16)));
  c.put(6, 0x9135, notes2);
  c.put(6, 0x8486, {0xA9, 0x3F});
  c.put(6, 0x9DA2, {0xA9, 0x1F});
  c.put(6, 0x9D5D, {0xA0, 0x08});
  c.put(6, 0x9D61, {0xA0, 0x08});
}

cart::Cart build(const Layout& l) {
  cart::Cart c(l.prg_banks, 16);
  plant_maps(c, l);
  plant_locations(c, l);
  plant_area_scenes(c, l);
  plant_overworld_items(c, l);
  plant_town_items(c, l);
  plant_palace_scenes(c, l);
  plant_palace_rooms(c, l);
  plant_reveals(c, l);
  plant_stones(c, l);
  plant_docks(c, l);
  plant_overworld_tables(c, l);
  plant_encounters(c, l);
  plant_player_tables(c, l);
  plant_drop_tables(c, l);
  plant_enemies(c, l);
  plant_dialog(c, l);
  plant_towns(c, l);
  plant_qol_sites(c, l);
  plant_cosmetic_sites(c, l);
  plant_spell_sites(c, l);
  plant_hint_sites(c, l);
  return c;
}

std::vector<uint8_t> body(const cart::Cart& c) {
  std::vector<uint8_t> b = c.ines();
  b.erase(b.begin(), b.begin() + 16);
  return b;
}

std::optional<std::expected<std::vector<uint8_t>, std::string>> vl_rom_body() {
  const char* path = std::getenv("VL_ROM");
  if (!path || !*path) return std::nullopt;
  auto bytes = vl_base::file::read_file(path, 0x40010);
  if (!bytes) return std::unexpected(bytes.error().message());
  std::vector<uint8_t> b = std::move(*bytes);
  if (b.size() == 0x40010) b.erase(b.begin(), b.begin() + 16);
  return b;
}

}  // namespace vl_testkit::rando_rom
