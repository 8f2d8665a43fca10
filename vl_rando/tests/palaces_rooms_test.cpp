// The palace room pool on the invented palaces of vl_testkit (and variants of them), the link
// rules on their own, and the checks on the real game when VL_ROM names it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "vl_base/file.hpp"
#include "vl_rando/palaces/rooms.hpp"
#include "vl_rando/sideview.hpp"
#include "vl_testkit/rando_rom.hpp"

namespace vl_rando::palaces::rooms {
namespace {

namespace fx = vl_testkit::rando_rom;

rom::Rom rom_of(const vl_testkit::cart::Cart& c) {
  auto r = rom::Rom::from_body(fx::body(c));
  if (!r) ADD_FAILURE() << r.error().message();
  return *r;
}
rom::Rom rom_of(const fx::Layout& l) { return rom_of(fx::build(l)); }

// A failed read is reported and gives an empty pool, so the caller's own checks still run and fail
// in their turn.
VanillaPool pool_of(const rom::Rom& rom) {
  auto p = VanillaPool::read(rom);
  if (!p) ADD_FAILURE() << p.error().message();
  return p.value_or(VanillaPool{});
}
VanillaPool pool_of(const fx::Layout& l) { return pool_of(rom_of(l)); }

// A missing room is reported as a test failure and answered with a shared empty Room, so a caller
// can go on reading fields without a check of its own.
const Room& at(const VanillaPool& p, Group g, uint8_t room) {
  static const Room kNone{};
  auto it = p.rooms.find({g, room});
  if (it == p.rooms.end()) {
    ADD_FAILURE() << "no room " << name(g) << " " << int(room);
    return kNone;
  }
  return it->second;
}

// The keys come in the pool's own iteration order. The tests here expect at most one key, so they
// don't depend on that order.
std::vector<RoomKey> with_role(const VanillaPool& p, Role role) {
  std::vector<RoomKey> out;
  for (const auto& [k, r] : p.rooms)
    if (r.role == role) out.push_back(k);
  return out;
}

TEST(PalaceRoomPool, FixtureLooksVanilla) {
  const VanillaPool pool = pool_of(fx::default_layout());
  EXPECT_TRUE(pool.looks_vanilla());
  for (uint8_t p = 1; p <= 7; ++p) {
    const PalaceDef& d = palace_def(p);
    // Palaces count from 1 but by_palace from 0, so palace 7, the Great Palace, is at index 6.
    const auto& keys = pool.by_palace[p - 1];
    EXPECT_EQ(keys.size(), d.rooms) << int(p);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    for (const RoomKey& k : keys) {
      EXPECT_EQ(k.group, d.group);
      EXPECT_EQ(at(pool, k.group, k.room).palace, p);
    }
    EXPECT_EQ(at(pool, d.group, d.entrance).role, Role::Entrance) << int(p);
    EXPECT_EQ(at(pool, d.group, d.boss).role, Role::Boss) << int(p);
    // The item room is optional in a palace's definition, so it may only be dereferenced inside
    // this check.
    if (d.item) {
      const Room& item = at(pool, d.group, *d.item);
      EXPECT_EQ(item.role, Role::Item) << int(p);
      EXPECT_TRUE(item.has_item) << int(p);
      EXPECT_EQ(item.item, p - 1) << int(p);  // Candle, Glove, Raft, Boots, Flute, Cross
    }
  }
  EXPECT_EQ(with_role(pool, Role::Thunderbird), (std::vector<RoomKey>{{Group::Gp, 53}}));
  // Palaces 1, 2 and 5 share group A with 14 + 21 + 28 = 63 rooms, palaces 3, 4 and 6 share group
  // B with 15 + 21 + 27 = 63, and the Great Palace has 55 of its own.
  EXPECT_EQ(pool.rooms.size(), 63u + 63u + 55u);
  EXPECT_EQ(pool.links.size(), pool.rooms.size());
}

// Every room of the pool is the room the fixture describes.
TEST(PalaceRoomPool, FixtureMatchesItsDescription) {
  const fx::Layout l = fx::default_layout();
  const rom::Rom rom = rom_of(l);
  const VanillaPool pool = pool_of(rom);
  size_t described = 0;
  // A page count of 0 marks a room number the layout leaves unused, so only rooms with pages are
  // counted.
  for (size_t g = 0; g < 3; ++g)
    for (const fx::PalaceRoom& r : l.palace_rooms[g]) described += r.pages > 0;
  // The loop below only visits rooms that are in the pool. The equal count is what shows that no
  // described room was left out.
  EXPECT_EQ(described, pool.rooms.size());
  for (const auto& [key, r] : pool.rooms) {
    const fx::PalaceRoom& d = l.palace_rooms[size_t(key.group)][key.room];
    const std::string where = std::string(name(key.group)) + " " + std::to_string(key.room);
    EXPECT_EQ(r.key(), key);
    EXPECT_EQ(r.pages, d.pages) << where;
    EXPECT_EQ(r.exits, d.exits) << where;
    EXPECT_EQ(r.map_nibble, d.map_nibble) << where;
    EXPECT_EQ(r.elevator, d.elevator.has_value()) << where;
    if (d.elevator) {
      // The elevator byte carries its page in the high nibble: 0x17 would be page 1, column 7.
      EXPECT_EQ(r.elevator_page, *d.elevator >> 4) << where;
    }
    EXPECT_EQ(enemy_ids(rom, key.group, r.enemy_ptr), d.enemies) << where;
    // An object whose extra byte is 8 is a key; the pool must have counted as many as the layout
    // placed.
    EXPECT_EQ(r.keys, std::count_if(d.objects.begin(), d.objects.end(), [](const fx::PalaceObject& o) { return o.extra == 8; }))
        << where;
    auto scene = sideview::read_at(rom, tables(key.group).bank, r.sideview_ptr);
    // This has to be an ASSERT, as the lines after it dereference the scene.
    ASSERT_TRUE(scene) << where;
    EXPECT_EQ(scene->raw, fx::palace_scene(d, fx::Group(key.group))) << where;
    // A drop falls through a gap; a right exit is on the last of 4 pages.
    const auto grid = scene->scene.grid(key.group == Group::Gp ? 1 : 0, fx::kFloorTable);
    // This holds in both directions: a room marked as a drop has a gap in its bottom row, and a
    // room with a gap is marked as a drop. The next line ties the same flag to the pits of the
    // layout.
    EXPECT_EQ(r.drop, !grid.drop_pages().empty()) << where;
    EXPECT_EQ(r.drop, !d.pits.empty()) << where;
    if (r.right) {
      EXPECT_EQ(r.pages, 4) << where;
    }
  }
}

TEST(PalaceRoomPool, Links) {
  const VanillaPool pool = pool_of(fx::default_layout());
  using O = std::optional<uint8_t>;
  struct Case {
    Group g;
    uint8_t room;
    // The initialisers run left, right, up, down, drop, then a mask of the unpaired exit bytes.
    // Drop{1, 11, 1} with 0x02 reads: exit byte 1 leads to room 11, page 1, and bit 1 is set
    // because that byte found no partner.
    VanillaLinks links;
  };
  const Case cases[] = {
      {Group::A, 0, {O{}, O{1}, O{}, O{}, std::nullopt, 0}},                // the entrance's left leads outside
      {Group::A, 2, {O{1}, O{3}, O{}, O{9}, std::nullopt, 0}},              // an elevator down
      {Group::A, 9, {O{8}, O{10}, O{2}, O{}, std::nullopt, 0}},             // and back up
      {Group::A, 4, {O{3}, O{5}, O{}, O{}, Drop{1, 11, 1}, 0x02}},          // a hole onto page 1 of room 11
      {Group::A, 13, {O{7}, O{}, O{}, O{}, std::nullopt, 0}},               // the boss room's right leads outside
      {Group::B, 5, {O{6}, O{7}, O{2}, O{8}, std::nullopt, 0}},             // up and down on one elevator
      {Group::Gp, 28, {O{}, O{27}, O{}, O{}, Drop{1, 30, 1}, 0x02}},
  };
  for (const Case& c : cases) EXPECT_EQ(pool.links.at({c.g, c.room}), c.links) << name(c.g) << int(c.room);

  struct Flags {
    Group g;
    uint8_t room;
    // The order is left, right, up, down, drop, landing, landing page. One link shows in two
    // rooms: room 4 of group A has the drop, and room 11, where it ends on page 1, has the
    // landing.
    reach::Openings open;
    uint8_t drop_exit;
  };
  const Flags flags[] = {
      {Group::A, 0, {false, true, false, false, false, false, 0}, 0},
      {Group::A, 4, {true, true, false, false, true, false, 0}, 1},
      {Group::A, 11, {true, false, false, false, false, true, 1}, 0},  // entered from room 10, landed on
      {Group::A, 12, {false, false, false, true, false, false, 0}, 0},
      {Group::B, 5, {true, true, true, true, false, false, 0}, 0},
  };
  for (const Flags& f : flags) {
    EXPECT_EQ(at(pool, f.g, f.room).openings(), f.open) << name(f.g) << int(f.room);
    EXPECT_EQ(at(pool, f.g, f.room).drop_exit, f.drop_exit) << name(f.g) << int(f.room);
  }
}

TEST(PalaceRoomPool, VanillaLinksPairing) {
  using O = std::optional<uint8_t>;
  struct Case {
    const char* what;
    // Exit bytes run left, down, up, right, which is not the order of VanillaLinks. Each is the
    // room << 2 | page: 2 << 2 | 1 = 9 is page 1 of room 2, and 252-255 are the four pages of room
    // 63.
    ExitBytes room1, room2;
    bool elevator1;
    VanillaLinks want;  // of room 1
  };
  // In the first case byte 1 of room 1 is 8, room 2, and byte 2 of room 2 is 7, room 1 again; the
  // page is ignored and the two pair up as down. If the way back names room 3 instead, byte 1
  // turns into a drop. With bytes 1 and 2 both unpaired the mask is 0x02 | 0x04 = 0x06.
  const Case cases[] = {
      {"down pairs with the target's up", {0, 2 << 2, 0, 0}, {0, 0, 1 << 2 | 3, 0}, true, {O{}, O{}, O{}, O{2}, std::nullopt, 0}},
      {"up pairs with the target's down", {0, 0, 2 << 2 | 1, 0}, {0, 1 << 2, 0, 0}, true, {O{}, O{}, O{2}, O{}, std::nullopt, 0}},
      {"no elevator: a drop", {0, 2 << 2 | 2, 0, 0}, {0, 0, 1 << 2, 0}, false, {O{}, O{}, O{}, O{}, Drop{1, 2, 2}, 0x02}},
      {"no way back: a drop", {0, 2 << 2, 0, 0}, {0, 0, 3 << 2, 0}, true, {O{}, O{}, O{}, O{}, Drop{1, 2, 0}, 0x02}},
      {"both unpaired: the drop is byte 1", {0, 2 << 2 | 1, 3 << 2, 0}, {}, false, {O{}, O{}, O{}, O{}, Drop{1, 2, 1}, 0x06}},
      {"0 and 252-255 lead nowhere", {0xFC, 0, 0xFF, 0xFD}, {}, true, {}},
      {"left and right need no pairing", {2 << 2 | 3, 0, 0, 2 << 2}, {}, false, {O{2}, O{2}, O{}, O{}, std::nullopt, 0}},
  };
  for (const Case& c : cases) {
    std::array<ExitBytes, kRoomsPerGroup> exits{};
    std::array<bool, kRoomsPerGroup> elevators{};
    exits[1] = c.room1;
    exits[2] = c.room2;
    elevators[1] = c.elevator1;
    // Room 2 has an elevator in every case, so the elevator of room 1 alone decides whether a
    // matching pair of bytes counts as a ride.
    elevators[2] = true;
    EXPECT_EQ(vanilla_links(exits, elevators)[1], c.want) << c.what;
  }
}

TEST(PalaceRoomPool, Needs) {
  const VanillaPool pool = pool_of(fx::default_layout());
  using N = Needs;
  struct Case {
    const char* what;
    Group g;
    uint8_t room;
    uint16_t needs;
    bool breakable;
  };
  // Palace 2 shows the outcomes side by side: room 15 can be crossed as it is and needs nothing,
  // room 17 cannot and has nothing to break, so only Jump stays, and room 19 has a breakable wall
  // and keeps Glove too. Breakable is recorded apart from the needs: room 40 of group A has a
  // block to break and still needs nothing.
  const Case cases[] = {
      {"palace 2, too high a wall, no breakable: glove dropped", Group::A, 17, N::Jump, false},
      {"palace 2, a breakable wall keeps glove", Group::A, 19, N::Jump | N::Glove, true},
      {"palace 2, a gap too wide", Group::A, 27, N::Jump, false},
      {"palace 2, open rooms need nothing", Group::A, 15, 0, false},
      {"palace 3, a breakable wall", Group::B, 4, N::Glove | N::Downstab, true},
      {"palace 3, an open room", Group::B, 1, 0, false},
      {"palace 4, a gap too wide", Group::B, 19, N::Fairy, false},
      {"palace 4's boss keeps reflect", Group::B, 28, N::Reflect, false},
      {"palace 5, a low breakable block", Group::A, 40, 0, true},
      {"the Great Palace, too high a wall", Group::Gp, 5, N::Fairy | N::Downstab | N::Upstab, false},
      {"the Great Palace, a breakable wall", Group::Gp, 8, N::Fairy | N::Glove | N::Downstab | N::Upstab, true},
      {"the Great Palace, lava is jumped", Group::Gp, 40, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(at(pool, c.g, c.room).needs.mask, c.needs) << c.what;
    EXPECT_EQ(at(pool, c.g, c.room).breakable, c.breakable) << c.what;
  }

  // A room whose scene cannot be read keeps its defaults; its needs are never cleared.
  vl_testkit::cart::Cart c = fx::build(fx::default_layout());
  // This overwrites entry 1 of a table of two-byte pointers, low byte first, so 00 70 is $7000.
  // Room 1 of group B needs nothing in the table above, but without a scene there is no grid to
  // prove that, and its Downstab has to stay.
  c.put(4, 0xA000 + 2 * 1, {0x00, 0x70});
  const Room& unread = at(pool_of(rom_of(c)), Group::B, 1);
  EXPECT_EQ(unread.pages, 4);
  EXPECT_EQ(unread.needs.mask, N::Downstab);
  EXPECT_FALSE(unread.elevator);
  EXPECT_EQ(unread.role, Role::Normal);
}

TEST(PalaceRoomPool, NeedsNames) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(Needs{0}.names(), V{});
  // 0x45 has bits 0, 2 and 6 set; the names come out in bit order.
  EXPECT_EQ(Needs{0x45}.names(), (V{"key", "fairy", "reflect"}));
  EXPECT_EQ(Needs{0x7F}.names(), (V{"key", "jump", "fairy", "glove", "downstab", "upstab", "reflect"}));
  // Bits 7 and 8 have no name and are passed over without an error.
  EXPECT_EQ(Needs{0x180}.names(), V{});
}

TEST(PalaceRoomPool, Variants) {
  struct Case {
    const char* what;
    std::function<void(fx::Layout&)> change;
    std::function<void(const VanillaPool&)> check;
  };
  const Case cases[] = {
      {"one room fewer: palace 1 cut off from room 12",
       [](fx::Layout& l) {
         // Room 3 leads up to room 12 and room 12 back down, so both bytes are cleared. Room 12 is
         // still in the layout, but a palace holds only the rooms its links reach, which leaves 14
         // - 1 = 13.
         l.palace_rooms[fx::GroupA][3].exits[2] = 0;
         l.palace_rooms[fx::GroupA][12].exits[1] = 0;
       },
       [](const VanillaPool& p) {
         EXPECT_EQ(p.by_palace[0].size(), 13u);
         EXPECT_FALSE(p.rooms.contains({Group::A, 12}));
         EXPECT_FALSE(p.looks_vanilla());
       }},
      {"exits 1 and 2 both unpaired",
       [](fx::Layout& l) { l.palace_rooms[fx::GroupA][4].exits[2] = fx::exit_to(12, 0); },
       [](const VanillaPool& p) {
         EXPECT_EQ(p.links.at({Group::A, 4}).drop, (Drop{1, 11, 1}));
         // Byte 1 was unpaired already, for the hole onto room 11. The new byte 2 finds no way
         // back either, so the mask grows from 0x02 to 0x06 while the drop stays with byte 1.
         EXPECT_EQ(at(p, Group::A, 4).unpaired, 0x06);
         EXPECT_EQ(at(p, Group::A, 4).drop_exit, 1);
         EXPECT_TRUE(p.looks_vanilla());
       }},
      {"an open side entered from the other room",
       [](fx::Layout& l) { l.palace_rooms[fx::GroupA][11].exits[0] = 0; },
       [](const VanillaPool& p) {
         EXPECT_EQ(p.links.at({Group::A, 11}).left, std::nullopt);
         // The link and the open side are separate facts: room 11 no longer leads left, but room
         // 10 still leads into it, so that side has to count as open for the reach.
         EXPECT_TRUE(at(p, Group::A, 11).left);
       }},
      {"Great Palace rooms 61 and 62 never join",
       [](fx::Layout& l) {
         auto& gp = l.palace_rooms[fx::GroupGp];
         gp[61].pages = gp[62].pages = gp[60].pages = 4;
         gp[61].exits = {fx::exit_to(60, 3), 0, 0, fx::exit_to(48, 0)};
         gp[48].exits[0] = fx::exit_to(61, 3);
         gp[26].exits[1] = fx::exit_to(62, 0);
         // Exit byte 1 of room 26 now leads to room 62, and the pit gives the room the gap that a
         // drop falls through.
         gp[26].pits.push_back({8, 1});
       },
       [](const VanillaPool& p) {
         // Rooms 48 and 26 lead to 61 and 62, which are kept out all the same, and room 60 stays
         // out with them because only 61 leads to it. The two rooms of the palace still keep their
         // open side and their drop.
         EXPECT_EQ(p.by_palace[6].size(), 55u);
         for (uint8_t r : {60, 61, 62}) EXPECT_FALSE(p.rooms.contains({Group::Gp, r})) << int(r);
         EXPECT_TRUE(at(p, Group::Gp, 48).left);
         EXPECT_TRUE(at(p, Group::Gp, 26).drop);
         EXPECT_TRUE(p.looks_vanilla());
       }},
      {"one room more: room 60 joins the Great Palace",
       [](fx::Layout& l) {
         l.palace_rooms[fx::GroupGp][60].pages = 4;
         l.palace_rooms[fx::GroupGp][48].exits[0] = fx::exit_to(60, 3);
       },
       [](const VanillaPool& p) {
         // Unlike 61 and 62, room 60 is not barred: linked straight from room 48 it joins, and 56
         // rooms instead of 55 no longer look vanilla.
         EXPECT_EQ(p.by_palace[6].size(), 56u);
         EXPECT_FALSE(p.looks_vanilla());
       }},
      {"enemy 34 in the entrance and the boss room",
       [](fx::Layout& l) {
         // Enemy 34 gives a room the Thunderbird role, but Entrance and Boss take precedence. Room
         // 53, which has that role in the default layout, is emptied so that no room is left to
         // hold it.
         l.palace_rooms[fx::GroupGp][0].enemies = {3, 34};
         l.palace_rooms[fx::GroupGp][54].enemies = {34};
         l.palace_rooms[fx::GroupGp][53].enemies = {};
       },
       [](const VanillaPool& p) {
         EXPECT_EQ(at(p, Group::Gp, 0).role, Role::Entrance);
         EXPECT_EQ(at(p, Group::Gp, 54).role, Role::Boss);
         EXPECT_TRUE(with_role(p, Role::Thunderbird).empty());
       }},
      {"an item room holding only keys and other extra bytes",
       [](fx::Layout& l) {
         l.palace_item(1, 0x12);
         l.palace_rooms[fx::GroupA][8].objects.push_back({20, 9, 0x0F, 8});
       },
       [](const VanillaPool& p) {
         // Only extra bytes up to 7 are items. 0x12 is neither item nor key and 8 is a key, so the
         // room holds no item and one key, yet it keeps the Item role.
         EXPECT_FALSE(at(p, Group::A, 8).has_item);
         EXPECT_EQ(at(p, Group::A, 8).keys, 1);
         EXPECT_EQ(at(p, Group::A, 8).role, Role::Item);
       }},
      {"the first item byte of 7 or less counts",
       [](fx::Layout& l) {
         auto& objs = l.palace_rooms[fx::GroupB][44].objects;
         // The two objects go in front of those already there: 0x20 is too high and passed over,
         // then 7 is taken before the room's own item is reached.
         objs.insert(objs.begin(), {{4, 9, 0x0F, 0x20}, {5, 9, 0x0F, 7}});
       },
       [](const VanillaPool& p) { EXPECT_EQ(at(p, Group::B, 44).item, 7); }},
  };
  for (const Case& c : cases) {
    // The checks run inside lambdas that don't know their case, so the trace is what puts its name
    // into a failure message.
    SCOPED_TRACE(c.what);
    fx::Layout l = fx::default_layout();
    c.change(l);
    c.check(pool_of(l));
  }
}

TEST(PalaceRoomPool, EnemyIds) {
  // Lists planted over whatever lies there; pointer $7360 is $8C00.
  vl_testkit::cart::Cart c = fx::build(fx::default_layout());
  // The first byte is the length and counts itself: 5 means two pairs. The id is the low six bits
  // of a pair's second byte, so 0x43 gives 3 and 0xC5 gives 5.
  c.put(4, 0x8C00, {5, 0x80, 0x43, 0x81, 0xC5});
  // A length of 2 leaves one byte, not a whole pair, so the list is empty.
  c.put(4, 0x8C10, {2, 0x80});
  // One whole pair and a stray byte: 0x52 gives 0x12, and the lone 0x81 is dropped.
  c.put(4, 0x8C20, {4, 0x80, 0x52, 0x81});
  c.put(5, 0x8C00, {7, 0x80, 0x03, 0x81, 0x05, 0x82, 0x22});
  const rom::Rom rom = rom_of(c);
  using V = std::vector<uint8_t>;
  struct Case {
    Group g;
    uint16_t ptr;
    V want;
  };
  // Pointers are moved up by 0x18A0, so $7370 and $7380 reach the lists at $8C10 and $8C20. $6FFF
  // and $7400 lie just outside $7000-$73FF and give an empty list, as does a null pointer.
  const Case cases[] = {
      {Group::A, 0x7360, {3, 5}}, {Group::B, 0x7360, {3, 5}},  // A and B share bank 4
      {Group::A, 0x7370, {}},      {Group::A, 0x7380, {0x12}},
      {Group::Gp, 0x7360, {3, 5, 0x22}}, {Group::A, 0x6FFF, {}},
      {Group::A, 0x7400, {}},      {Group::A, 0x0000, {}},
  };
  for (const Case& k : cases) EXPECT_EQ(enemy_ids(rom, k.g, k.ptr), k.want) << name(k.g) << " " << k.ptr;

  // A missing bank gives nothing.
  rom::Rom cut = rom;
  // 0x14000 bytes are five banks of 0x4000, numbers 0 to 4, so bank 5 with the Great Palace's list
  // is gone.
  cut.prg.resize(0x14000);
  EXPECT_EQ(enemy_ids(cut, Group::Gp, 0x7360), V{});
}

TEST(PalaceRoomPool, ReadErrors) {
  const rom::Rom good = rom_of(fx::default_layout());
  struct Case {
    size_t prg_size;
    std::string message;
  };
  // Each size lets the read get one step further before it fails. Only whole banks count: 0x10530
  // is four banks and a part of bank 4, and 0x16000 is five and a half, reported as 5.
  const Case cases[] = {
      {0x700, "ROM: PRG offset 0x735 out of range"},                 // the floor table
      {0x10530, "ROM: bank 4 does not exist (PRG has 4 banks)"},     // group A's tables
      {0x16000, "ROM: bank 5 does not exist (PRG has 5 banks)"},     // the map nibbles of group A
  };
  for (const Case& c : cases) {
    rom::Rom rom = good;
    rom.prg.resize(c.prg_size);
    auto p = VanillaPool::read(rom);
    // The error may only be read when there is one, so a read that succeeds has to end the test
    // here.
    ASSERT_FALSE(p) << c.prg_size;
    EXPECT_EQ(p.error().message(), c.message);
    EXPECT_EQ(p.error().kind, RandoError::Kind::Rom);
  }
}

// The planter leaves the palace writer's free space as it finds it.
TEST(PalaceRoomPool, FixtureKeepsThePalaceFreeSpace) {
  const rom::Rom rom = rom_of(fx::default_layout());
  const auto ranges = rom::claimed_ranges(rom::Owner::reserved("palaces"));
  // The fixed count also keeps the loop below from passing on an empty list. A new claim for the
  // palace writer has to be counted here.
  EXPECT_EQ(ranges.size(), 19u);
  for (const rom::ClaimedRange& r : ranges)
    for (uint32_t a = r.start; a < r.end; ++a) EXPECT_EQ(rom.read_cpu(r.bank, uint16_t(a)), 0xFF) << int(r.bank) << " " << a;
}

// ---------------------------------------------------------------------------------------------
// The real game, when VL_ROM names it.

std::optional<rom::Rom> real_rom() {
  const char* path = std::getenv("VL_ROM");
  // Unset and empty both mean that there is no game to test, and the caller skips. The later
  // returns of nullopt come after a recorded failure, so a file that can't be used still fails the
  // test.
  if (!path || !*path) return std::nullopt;
  auto bytes = vl_base::file::read_file(path, 1 << 20);
  if (!bytes) {
    ADD_FAILURE() << bytes.error().message();
    return std::nullopt;
  }
  std::vector<uint8_t> body = std::move(*bytes);
  // 0x40010 is 0x40000 bytes of game and a 16-byte header in front, which is cut off. A file of
  // another size goes on unchanged for from_body to judge.
  if (body.size() == 0x40010) body.erase(body.begin(), body.begin() + 16);
  auto rom = rom::Rom::from_body(body);
  if (!rom) {
    ADD_FAILURE() << rom.error().message();
    return std::nullopt;
  }
  return std::move(*rom);
}

TEST(PalaceRoomPoolRealGame, LooksVanilla) {
  const auto rom = real_rom();
  if (!rom) GTEST_SKIP() << "VL_ROM not set";
  const VanillaPool pool = pool_of(*rom);
  EXPECT_TRUE(pool.looks_vanilla());
  std::vector<size_t> counts;
  for (const auto& keys : pool.by_palace) counts.push_back(keys.size());
  EXPECT_EQ(counts, (std::vector<size_t>{14, 21, 15, 21, 28, 27, 55}));
  EXPECT_EQ(with_role(pool, Role::Thunderbird).size(), 1u);
  for (uint8_t p = 1; p <= 6; ++p) {
    const PalaceDef& d = palace_def(p);
    // Palaces 1-6 all have an item room, so it is dereferenced without a check; the loop must not
    // be extended to palace 7.
    const Room& item = at(pool, d.group, *d.item);
    EXPECT_TRUE(item.has_item) << int(p);
    EXPECT_EQ(item.item, p - 1) << int(p);
  }
}

TEST(PalaceRoomPoolRealGame, ScenesRoundTripAndDropsHavePits) {
  const auto rom = real_rom();
  if (!rom) GTEST_SKIP() << "VL_ROM not set";
  const VanillaPool pool = pool_of(*rom);
  auto floors = sideview::read_floor_table(*rom);
  ASSERT_TRUE(floors);
  for (const auto& [key, r] : pool.rooms) {
    const std::string where = std::string(name(key.group)) + " " + std::to_string(key.room);
    // Addresses from $C000 up are read from bank 7, lower ones from the group's own bank.
    auto s = sideview::read_at(*rom, r.sideview_ptr >= 0xC000 ? 7 : tables(key.group).bank, r.sideview_ptr);
    ASSERT_TRUE(s) << where << ": " << s.error().message();
    auto bytes = s->scene.encode();
    ASSERT_TRUE(bytes) << where << ": " << bytes.error().message();
    auto back = sideview::Sideview::parse_with_offsets(*bytes);
    ASSERT_TRUE(back) << where;
    // The commands are compared, not the bytes, so a scene may be encoded differently from the
    // game's data as long as it parses back to the same commands.
    EXPECT_EQ(back->scene.commands, s->scene.commands) << where;
    // A drop with no gap would be a right exit kept by page (byte pages - 1) read as a drop.
    if (r.drop) {
      // Only one direction is checked on the real game: a drop needs a gap, but a gap without a
      // drop is let through, which the fixture test would not allow.
      EXPECT_FALSE(s->scene.grid(key.group == Group::Gp ? 1 : 0, *floors).drop_pages().empty())
          << where << " drops without a gap (pages " << int(r.pages) << ", exit " << int(r.drop_exit) << ")";
    }
  }
}

}  // namespace
}  // namespace vl_rando::palaces::rooms
