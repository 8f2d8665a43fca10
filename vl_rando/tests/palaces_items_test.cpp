// Room caps per group, the palaces' item rooms (own special rooms, copied item rooms, the clouds
// that count them), and the records and spoiler lines of written palaces.
#include <gtest/gtest.h>

#include <algorithm>

#include "vl_rando/palaces.hpp"
#include "vl_rando/palaces/gen.hpp"
#include "vl_rando/sideview.hpp"
#include "vl_rando/tests/palaces_fixture.hpp"
#include "vl_rando/tests/palaces_real_rom.hpp"

namespace vl_rando::palaces {
namespace {

namespace fx = vl_testkit::rando_rom;
using flags::PalaceStyle;
using fixture::room;
using layout::Dir;
using layout::Placed;
using rooms::Group;
using rooms::RoomKey;

// Each grown palace takes 3 off the cap before it is shared out: three of them leave 63 - 9 = 54,
// or 18 each, and at cap 61 they leave 52, which is 17, 17 and 18. Vanilla and Shuffled palaces
// take nothing off, so 14 + 21 + 28 = 63 fits as it is.
TEST(PalaceCaps, CapGroup) {
  constexpr PalaceStyle V = PalaceStyle::Vanilla, S = PalaceStyle::Shuffled, T = PalaceStyle::Tower;
  struct Case {
    const char* what;
    std::array<size_t, 7> counts;
    std::array<PalaceStyle, 7> styles;
    // These are indices from 0, so {0, 1, 4} means palaces 1, 2 and 5. Counts outside the list
    // must come back unchanged, as the 9s in the first case do.
    std::vector<size_t> palaces;
    size_t cap;
    std::array<size_t, 7> expect;
  };
  // Grown palaces give way first and stop at 8 rooms; in the fourth case the grown one drops from
  // 15 to 12 while the larger 21 and 27 stay. Vanilla-based ones have minimums of their own, here
  // 11, 16 and 23, and keep them even when their sum of 50 is above the cap of 40.
  const Case cases[] = {
      {"three grown palaces share the budget 54", {30, 30, 9, 9, 30, 9, 9}, {T, T, T, T, T, T, T}, {0, 1, 4}, 63,
       {18, 18, 9, 9, 18, 9, 9}},
      {"at equal counts the lower palace goes first", {30, 30, 0, 0, 30, 0, 0}, {T, T, T, T, T, T, T}, {0, 1, 4}, 61,
       {17, 17, 0, 0, 18, 0, 0}},
      {"a vanilla palace at its minimum stays, the grown ones shrink", {30, 16, 0, 0, 30, 0, 0},
       {T, V, V, V, T, V, V}, {0, 1, 4}, 63, {20, 16, 0, 0, 21, 0, 0}},
      {"the grown palace shrinks before a larger vanilla one", {0, 0, 15, 21, 0, 27, 0}, {V, V, T, S, V, V, V},
       {2, 3, 5}, 63, {0, 0, 12, 21, 0, 27, 0}},
      {"vanilla palaces stop at their minimums above the budget", {14, 21, 0, 0, 28, 0, 0}, {V, S, V, V, V, V, V},
       {0, 1, 4}, 40, {11, 16, 0, 0, 23, 0, 0}},
      {"a budget below 0 counts as 0: grown palaces stop at 8", {20, 20, 0, 0, 20, 0, 0}, {T, T, V, V, T, V, V},
       {0, 1, 4}, 5, {8, 8, 0, 0, 8, 0, 0}},
      {"the Great Palace at cap 61", {0, 0, 0, 0, 0, 0, 63}, {V, V, V, V, V, V, T}, {6}, 61, {0, 0, 0, 0, 0, 0, 58}},
      {"within the budget nothing changes", {14, 21, 0, 0, 28, 0, 0}, {V, V, V, V, V, V, V}, {0, 1, 4}, 63,
       {14, 21, 0, 0, 28, 0, 0}},
  };
  for (const Case& c : cases) {
    // cap_group changes the counts in place, so it works on a copy and the case stays as written.
    std::array<size_t, 7> counts = c.counts;
    cap_group(counts, c.styles, c.palaces, c.cap);
    EXPECT_EQ(counts, c.expect) << c.what;
  }
}

TEST(PalaceItemRooms, OwnRoomsAndSources) {
  const rooms::VanillaPool pool = fixture::pool();
  struct Case {
    uint8_t palace;
    Role role;
    std::optional<RoomKey> key;
  };
  // A palace without a room of the asked role gives an empty result and no error: the Great Palace
  // has no item room, and palace 4 has no Thunderbird.
  const Case cases[] = {{1, Role::Entrance, RoomKey{Group::A, 0}}, {2, Role::Boss, RoomKey{Group::A, 34}},
                        {6, Role::Item, RoomKey{Group::B, 44}},    {7, Role::Thunderbird, RoomKey{Group::Gp, 53}},
                        {7, Role::Item, std::nullopt},             {4, Role::Thunderbird, std::nullopt}};
  for (const Case& c : cases) {
    const auto r = build_grown(pool, c.palace, c.role);
    EXPECT_EQ(r ? std::optional(r->key()) : std::nullopt, c.key) << int(c.palace) << " " << rooms::name(c.role);
    if (r) {
      // The whole room is compared and not just its key, so nothing in it is altered on the way
      // out of the pool.
      EXPECT_EQ(*r, pool.rooms.at(*c.key));
    }
  }

  // The sources come in palace order and not in group order: palace 5's (A, 61) stands between
  // palace 4's and palace 6's rooms of group B.
  std::vector<RoomKey> keys;
  for (const Room& r : item_room_sources(pool)) keys.push_back(r.key());
  EXPECT_EQ(keys, (std::vector<RoomKey>{{Group::A, 8}, {Group::A, 20}, {Group::B, 11}, {Group::B, 31}, {Group::A, 61},
                                        {Group::B, 44}}));
}

// The copy of each source differs from the scene only in the item byte, which becomes 18.
void expect_item_copies(const rom::Rom& rom, const rooms::VanillaPool& pool) {
  for (const Room& s : item_room_sources(pool)) {
    // The bank follows the room's group, because the pointer alone does not say which bank it
    // belongs to.
    const auto raw = sideview::read_at(rom, rooms::tables(s.group).bank, s.sideview_ptr);
    ASSERT_TRUE(raw);
    const auto copy = item_room_bytes(rom, s.group, s.sideview_ptr);
    ASSERT_TRUE(copy) << copy.error().message();
    ASSERT_EQ(copy->size(), raw->raw.size());
    // Collecting the changed positions, instead of looking for the 18, also catches any other byte
    // that was touched. The sizes have to be equal first, or the loop could not compare byte by
    // byte.
    std::vector<size_t> changed;
    for (size_t k = 0; k < copy->size(); ++k)
      if ((*copy)[k] != raw->raw[k]) changed.push_back(k);
    ASSERT_EQ(changed.size(), 1u) << int(s.palace);
    EXPECT_EQ((*copy)[changed[0]], 18);
    EXPECT_TRUE(s.has_item) << int(s.palace);
    EXPECT_LE(raw->raw[changed[0]], 7) << int(s.palace);
    // The byte replaced must be the very item that the pool read for this room, which ties the
    // pool's item field to the same place in the scene.
    EXPECT_EQ(raw->raw[changed[0]], s.item) << int(s.palace);
  }
}

TEST(PalaceItemRooms, ItemRoomBytes) {
  const rom::Rom rom = fixture::rom_of();
  const rooms::VanillaPool pool = fixture::pool_of(rom);
  expect_item_copies(rom, pool);
  // A scene without an extra-byte command comes back as read.
  const Room& plain = pool.rooms.at({Group::B, 1});
  // Without an item there is nothing to replace, and that is no error: the bytes come back
  // unchanged.
  const auto raw = sideview::read_at(rom, 4, plain.sideview_ptr);
  EXPECT_EQ(item_room_bytes(rom, Group::B, plain.sideview_ptr).value(), raw->raw);
  const auto bad = item_room_bytes(rom, Group::Gp, 0x0000);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "ROM: $0000 is not a PRG address");
}

TEST(PalaceItemRoomsRealGame, SourcesHoldTheirItems) {
  const auto rom = fixture::real_rom();
  if (!rom) GTEST_SKIP() << "VL_ROM not set";
  const auto pool = rooms::VanillaPool::read(*rom);
  ASSERT_TRUE(pool) << pool.error().message();
  // The same checks as on the invented ROM, so what the invented scenes assume about item rooms is
  // tested against the game itself.
  expect_item_copies(*rom, *pool);
}

// A landing counts as an opening too, so a room that is fallen into and left by one side has two
// and is no dead end.
size_t openings(const Room& r) { return size_t(r.left) + r.right + r.up + r.down + r.drop + r.landing; }

TEST(PalaceItemRooms, AdjustToMore) {
  const rom::Rom rom = fixture::rom_of();
  const rooms::VanillaPool pool = fixture::pool_of(rom);
  const std::vector<Room> sources = item_room_sources(pool);
  // Palace 3 has two Normal dead ends, room 6 open to the right and room 13 to the left.
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    for (size_t planned : {2u, 3u, 4u}) {
      layout::Layout l = gen::vanilla(pool, 3);
      const layout::Layout before = l;
      rng::Rng rng = rng::Rng::from_seed(seed);
      ASSERT_TRUE(adjust_item_rooms(l, planned, sources, pool, rng, rom));
      // The palace's own item room and the two candidates make three. Planning 2 gives 2 and
      // planning 3 gives 3, but planning 4 still gives 3, and the call succeeds all the same.
      EXPECT_EQ(l.all(Role::Item).size(), std::min<size_t>(planned, 3)) << "two candidates at most";
      for (size_t i = 0; i < l.rooms.size(); ++i) {
        const Placed &a = before.rooms[i], &b = l.rooms[i];
        if (b.room == a.room) continue;
        ASSERT_TRUE(a.room.room == 6 || a.room.room == 13) << i;
        EXPECT_EQ(b.room.role, Role::Item);
        EXPECT_EQ(openings(b.room), 1u);
        EXPECT_EQ(b.room.left, a.room.left);
        EXPECT_EQ(b.room.right, a.room.right);
        // The new item room takes over the old room's place, so it keeps the exits, links and map
        // slot. Its neighbours still point to this index, and changing any of these would break
        // the way back.
        EXPECT_EQ(b.room.exits, a.room.exits);
        EXPECT_EQ(b.links, a.links);
        EXPECT_EQ(b.map, a.map);
        // Everything else is a source's that opens on the same side.
        const auto src = std::find_if(sources.begin(), sources.end(), [&](const Room& s) { return s.key() == b.room.key(); });
        ASSERT_NE(src, sources.end());
        EXPECT_EQ(src->left, a.room.left);
        // The expected room is the source with only its exits replaced, so a field taken from the
        // wrong one of the two rooms shows up here.
        Room expect = *src;
        expect.exits = a.room.exits;
        EXPECT_EQ(b.room, expect);
        EXPECT_EQ(b.scene, item_room_bytes(rom, src->group, src->sideview_ptr).value());
      }
      EXPECT_TRUE(layout::validate(l, {0, 2, false}));
    }
  }
  // Enough item rooms already, or none asked for with none there: nothing changes, nothing drawn.
  for (size_t planned : {1u, 0u}) {
    layout::Layout l = gen::vanilla(pool, 3);
    // The palace has an item room of its own, so for the case with none it is first turned into a
    // normal room.
    if (planned == 0) l.rooms[l.all(Role::Item)[0]].room.role = Role::Normal;
    const layout::Layout before = l;
    rng::Rng rng = rng::Rng::from_seed(9);
    // Comparing the generator's state shows that not even one number was drawn. A needless draw
    // would shift everything that is generated later from the same seed.
    const rng::Rng was = rng;
    ASSERT_TRUE(adjust_item_rooms(l, planned, sources, pool, rng, rom));
    EXPECT_EQ(l, before);
    EXPECT_EQ(rng, was);
  }
  // No dead end to turn: fewer item rooms than planned, no error.
  layout::Layout chain;
  // The entrance and the boss each have one opening as well, but only normal rooms can be turned,
  // and the one in the middle has two. So there is no candidate, and the layout ends with no item
  // room.
  for (const char* f : {"entrance+R", "LR", "boss+L"}) chain.rooms.push_back({.room = room(f)});
  rng::Rng rng = rng::Rng::from_seed(2);
  ASSERT_TRUE(adjust_item_rooms(chain, 2, sources, pool, rng, rom));
  EXPECT_TRUE(chain.all(Role::Item).empty());
}

TEST(PalaceItemRooms, AdjustToNone) {
  const rom::Rom rom = fixture::rom_of();
  const rooms::VanillaPool pool = fixture::pool_of(rom);
  const std::vector<Room> sources = item_room_sources(pool);
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    layout::Layout l = gen::vanilla(pool, 3);
    const size_t item = l.all(Role::Item)[0];
    l.rooms[item].scene = std::vector<uint8_t>{4, 0, 0, 0};
    const Placed before = l.rooms[item];
    rng::Rng rng = rng::Rng::from_seed(seed);
    ASSERT_TRUE(adjust_item_rooms(l, 0, sources, pool, rng, rom));
    const Room& now = l.rooms[item].room;
    EXPECT_EQ(now.role, Role::Normal);
    // The replacement comes from groups A and B, since a Great Palace room would belong to another
    // bank.
    EXPECT_NE(now.group, Group::Gp);
    EXPECT_EQ(now.exits, before.room.exits);
    // All six openings must match, not just their number, because the neighbours' links already
    // lead through these sides.
    EXPECT_EQ(std::tuple(now.left, now.right, now.up, now.down, now.drop, now.landing),
              std::tuple(before.room.left, before.room.right, before.room.up, before.room.down, before.room.drop,
                         before.room.landing));
    Room expect = pool.rooms.at(now.key());
    expect.exits = before.room.exits;
    EXPECT_EQ(now, expect);
    EXPECT_EQ(l.rooms[item].scene, before.scene);
  }
  // Openings no Normal room has: the item room stays.
  layout::Layout l = gen::vanilla(pool, 3);
  Room& odd = l.rooms[l.all(Role::Item)[0]].room;
  // With these four set no normal room matches, so no replacement can be found. The call still
  // succeeds and leaves the item room in place, even though none was planned.
  odd.up = odd.down = odd.drop = odd.landing = true;
  const layout::Layout before = l;
  rng::Rng rng = rng::Rng::from_seed(1);
  ASSERT_TRUE(adjust_item_rooms(l, 0, sources, pool, rng, rom));
  EXPECT_EQ(l, before);
}

TEST(PalaceItemRooms, ItemCountClouds) {
  // Palace 1's entrance with decorations, an object and then a floor change at column 3, a floor
  // change and a bottom-row object of a decoration's id, and other objects.
  fx::Layout fl = fx::default_layout();
  auto& objects = fl.palace_rooms[fx::GroupA][0].objects;
  // The same id can mean a decoration or something else, depending on the row: id 8 in rows 13 and
  // 15 has to stay. Those that go are id 7 in row 3, id 14 in row 12 and id 10 in row 1.
  objects = {{3, 4, 9, std::nullopt},     {3, 13, 0x02, std::nullopt}, {5, 3, 7, std::nullopt},  {10, 12, 14, std::nullopt},
             {20, 13, 8, std::nullopt},   {22, 15, 8, std::nullopt}, {30, 4, 9, std::nullopt},
             {33, 5, 0x0F, 3},            {40, 1, 10, std::nullopt}};
  const rom::Rom rom = fixture::rom_of(fl);
  const rooms::VanillaPool pool = fixture::pool_of(rom);
  using sideview::Command;
  // At column 3 the floor change is expected before the object, although the fixture lists them
  // the other way round.
  const Command floor3{false, 0, 3, 13, 0x02}, at3{false, 0, 3, 4, 9};
  const std::vector<Command> kept = {{false, 0, 20, 13, 8}, {false, 0, 22, 15, 8}, {false, 0, 30, 4, 9},
                                     {true, 3, 33, 5, 0x0F}};
  const auto cloud = [](uint8_t x) { return Command{false, 0, x, 2, 8}; };
  struct Case {
    size_t items;
    std::vector<Command> front;  // then `kept`
  };
  // Clouds stand three columns apart from column 3 on, one for each item room, and stop at four:
  // six item rooms still give 3, 6, 9 and 12. With no item room the decorations go all the same,
  // so the count is never mixed up with them.
  const Case cases[] = {
      {0, {floor3, at3}},
      {1, {floor3, at3, cloud(3)}},
      {3, {floor3, at3, cloud(3), cloud(6), cloud(9)}},
      {6, {floor3, at3, cloud(3), cloud(6), cloud(9), cloud(12)}},
  };
  for (const Case& c : cases) {
    layout::Layout l = gen::vanilla(pool, 1);
    // Item rooms besides the palace's own one.
    for (size_t i = 1, made = 1; made < c.items; ++i)
      if (l.rooms[i].room.role == Role::Normal) {
        // Changing the role is enough, because the clouds are counted by role; the rooms need no
        // item or scene. `made` starts at 1 for the palace's own item room.
        l.rooms[i].room.role = Role::Item;
        ++made;
      }
    if (c.items == 0) l.rooms[l.all(Role::Item)[0]].room.role = Role::Normal;
    ASSERT_EQ(l.all(Role::Item).size(), c.items);
    ASSERT_TRUE(item_count_clouds(l, rom));
    ASSERT_TRUE(l.rooms[0].scene) << c.items;
    const auto parsed = sideview::Sideview::parse_with_offsets(*l.rooms[0].scene);
    ASSERT_TRUE(parsed);
    std::vector<Command> expect = c.front;
    expect.insert(expect.end(), kept.begin(), kept.end());
    EXPECT_EQ(parsed->scene.commands, expect) << c.items;
    // The header byte must survive the rewrite, so it is compared with the scene as the ROM still
    // has it.
    EXPECT_EQ(parsed->scene.header[1], sideview::read_at(rom, 4, l.rooms[0].room.sideview_ptr)->scene.header[1]);
  }
}

// Three rooms of palace 1: the entrance (slot 0) to an item room (slot 7) to the boss (slot 13).
layout::Layout small_layout() {
  layout::Layout l;
  l.name = "Vanilla";
  l.palace = 1;
  // The item room sits in map slot 7 but comes from room 8, so a test can tell when the two
  // numbers are swapped. Each room also has a need of its own.
  const struct {
    const char* flags;
    uint8_t map, from;
    uint16_t scene, enemies, needs;
  } rooms[] = {{"entrance+R", 0, 0, 0x8A00, 0x7000, rooms::Needs::Key},
               {"item+LR", 7, 8, 0x8A40, 0x7010, rooms::Needs::Fairy},
               {"boss+L", 13, 13, 0x8A80, 0x7020, rooms::Needs::Reflect}};
  for (const auto& r : rooms) {
    Placed p{.room = room(r.flags, r.scene, r.enemies), .map = r.map};
    p.room.palace = 1;
    p.room.room = r.from;
    p.room.needs = rooms::Needs{r.needs};
    l.rooms.push_back(p);
  }
  // Links hold indices into `rooms`, not map slots, and each one is set in both directions.
  l.rooms[0].link(Dir::Right) = 1;
  l.rooms[1].link(Dir::Left) = 0;
  l.rooms[1].link(Dir::Right) = 2;
  l.rooms[2].link(Dir::Left) = 1;
  return l;
}

TEST(PalaceRecords, RoomRecords) {
  layout::Layout l = small_layout();
  // A room without a map slot must still get a record; its slot is given as 0.
  l.rooms[2].map.reset();
  // A written room is matched by its index and its palace. Room 1 takes the new address $8EC3 and
  // its item offset, while the last entry has index 2 but belongs to palace 3, so the boss keeps
  // $8A80.
  const std::vector<write::WrittenRoom> written = {
      {0, 1, 0, 0x8A00, std::nullopt},
      {1, 1, 7, 0x8EC3, 0x10ECB},
      {2, 3, 13, 0x9000, 0x123},  // another palace's room 2
  };
  const std::vector<RoomInfo> records = room_records(l, 1, written);
  EXPECT_EQ(records, (std::vector<RoomInfo>{
                         {std::nullopt, 0x8A00, 0x7000, 1, 0, uint8_t(Role::Entrance), 4, 0},
                         {0x10ECB, 0x8EC3, 0x7010, 1, 8, uint8_t(Role::Item), 4, 7},
                         {std::nullopt, 0x8A80, 0x7020, 1, 13, uint8_t(Role::Boss), 4, 0},
                     }));
  // Only item rooms carry an offset; the bank follows the room's group.
  l.rooms[0].room.group = Group::Gp;
  // The entrance is given an offset here on purpose, to show that it is dropped for a room that is
  // no item room.
  const std::vector<write::WrittenRoom> with_offset = {{0, 1, 0, 0x8A00, 0x99}};
  const auto gp = room_records(l, 1, with_offset);
  EXPECT_EQ(gp[0].item_offset, std::nullopt);
  EXPECT_EQ(gp[0].bank, 5);
}

TEST(PalaceRecords, SpoilerLines) {
  layout::Layout l = small_layout();
  // A one-way drop from the boss back to the entrance: it shows on the boss's line only, and the
  // entrance gets no link in return.
  l.rooms[2].link(Dir::Drop) = 0;
  spoiler::Spoiler s;
  spoil(s, l, room_records(l, 1, {}), 1);
  // Links are printed as map slots and not as indices: the item room's right link is index 2 and
  // appears as 13. Role names are padded to nine characters so the columns line up.
  EXPECT_EQ(s.section("Palaces"), (std::vector<std::string>{
                                      "Palace 1: 3 rooms, style Vanilla, item rooms: map 7",
                                      "  P1 map  0 Entrance  from P1 map  0  L - R 7 U - D - drop -",
                                      "  P1 map  7 Item      from P1 map  8  L 0 R 13 U - D - drop -",
                                      "  P1 map 13 Boss      from P1 map 13  L 7 R - U - D - drop 0",
                                  }));

  // No item room, a boss that continues, two item rooms.
  spoiler::Spoiler none;
  // With the only item room turned into something else the heading has to say none. This role's
  // name is longer than the padded column, so it is printed in full and pushes the rest of its
  // line to the right.
  l.rooms[1].room.role = Role::Thunderbird;
  l.boss_exits_into_palace = true;
  l.name = "Tower";
  // The layout still says palace 1, so the 4 in the lines can only come from the number passed in.
  spoil(none, l, room_records(l, 4, {}), 4);
  EXPECT_EQ(none.section("Palaces")[0], "Palace 4: 3 rooms, style Tower, boss room continues, item rooms: none");
  EXPECT_EQ(none.section("Palaces")[2], "  P4 map  7 Thunderbird from P1 map  8  L 0 R 13 U - D - drop -");
  spoiler::Spoiler two;
  l.rooms[1].room.role = l.rooms[2].room.role = Role::Item;
  spoil(two, l, room_records(l, 4, {}), 4);
  EXPECT_EQ(two.section("Palaces")[0], "Palace 4: 3 rooms, style Tower, boss room continues, item rooms: map 7, map 13");
}

TEST(PalaceRecords, PalaceInfo) {
  layout::Layout l = small_layout();
  l.boss_exits_into_palace = true;
  const std::vector<RoomInfo> records = room_records(l, 1, {});
  const PalaceInfo info = palace_info(l, records, 1);
  // The needs come out as names, one from each of the three rooms, so the record tells what the
  // palace as a whole asks of the player.
  EXPECT_EQ(info, (PalaceInfo{"Vanilla", records, {"key", "fairy", "reflect"}, 1, true}));
}

}  // namespace
}  // namespace vl_rando::palaces
