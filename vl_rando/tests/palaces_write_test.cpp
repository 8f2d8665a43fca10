// The palace writer: exit bytes where the game reads each exit, clashes of two links on one
// byte, the free space and its log, slot assignment, a written group read back as the game reads
// it, and vanilla layouts written back unchanged (on the invented palaces and, with VL_ROM, on
// the real game).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "vl_rando/palaces/gen.hpp"
#include "vl_rando/palaces/write.hpp"
#include "vl_rando/sideview.hpp"
#include "vl_rando/tests/palaces_fixture.hpp"
#include "vl_rando/tests/palaces_real_rom.hpp"

namespace vl_rando::palaces::write {
namespace {

namespace fx = vl_testkit::rando_rom;
using fixture::room;
using layout::Dir;
using layout::Placed;
using rooms::ExitBytes;
using rooms::Role;
using rooms::Room;

// A failed read is reported as a test failure and then counts as 0, so the caller can go on.
uint8_t read(const rom::Rom& rom, uint8_t bank, uint32_t addr) {
  const auto v = rom.read_cpu(bank, uint16_t(addr));
  EXPECT_TRUE(v) << v.error().message();
  return v.value_or(0);
}
// Pointers are stored low byte first: $DC followed by $83 gives $83DC.
uint16_t read16(const rom::Rom& rom, uint8_t bank, uint32_t addr) {
  return uint16_t(read(rom, bank, addr) | read(rom, bank, addr + 1) << 8);
}
ExitBytes exits_at(const rom::Rom& rom, Group g, uint8_t slot) {
  const rooms::GroupTables& t = rooms::tables(g);
  ExitBytes out;
  // Each slot owns four consecutive bytes, so slot 5 is read from offsets 20 to 23 of the table.
  for (uint8_t k = 0; k < 4; ++k) out[k] = read(rom, t.bank, t.exits + 4u * slot + k);
  return out;
}
uint8_t nibble_at(const rom::Rom& rom, Group g, uint8_t slot) {
  // Two slots share a byte, the even one in the high half: slots 4 and 5 are the high and low
  // nibble of byte 2.
  const uint8_t b = read(rom, rooms::kMapNibbleBank, rooms::tables(g).map_nibbles + slot / 2u);
  return slot % 2 ? b & 0x0F : b >> 4;
}

// A target room for the connection tables.
struct Target {
  std::optional<uint8_t> map;
  uint8_t pages = 4;
  bool elevator = false;
  // Separate from the elevator flag, so a case can give a page without an elevator and check that
  // the page is ignored. landing_page works the same way with landing.
  uint8_t elevator_page = 0;
  bool landing = false;
  uint8_t landing_page = 0;
};

// Room 0 with the given pages, unpaired mask and vanilla bytes, linked to one target room each.
Layout source(uint8_t pages, uint8_t unpaired, std::initializer_list<std::pair<Dir, Target>> links,
              ExitBytes exits = {0x01, 0x02, 0x03, 0x04}) {
  // Room 0 is the one under test; the targets follow from index 1 in the order of the list. Links
  // go one way only, as the writer's byte functions look at the source room's links.
  Layout l;
  l.rooms.push_back({.room = room("LRUD+drop")});
  // This reference points into the vector, and push_back below may move the elements. It is used
  // only before the loop, which goes through l.rooms[0] afresh.
  Room& r = l.rooms[0].room;
  r.pages = pages;
  r.unpaired = unpaired;
  r.exits = exits;
  for (const auto& [d, t] : links) {
    Placed p{.room = room("")};
    p.map = t.map;
    p.room.pages = t.pages;
    p.room.elevator = t.elevator;
    p.room.elevator_page = t.elevator_page;
    p.room.landing = t.landing;
    p.room.landing_page = t.landing_page;
    // Set before the push, so the current size is the index the target is about to get.
    l.rooms[0].link(d) = l.rooms.size();
    l.rooms.push_back(p);
  }
  return l;
}

TEST(PalaceWriter, ConnectionBytes) {
  struct Case {
    const char* what;
    Layout l;
    ExitBytes bytes;
  };
  // Three pages, so entering from the right lands on page 2 and entering from the left on page 0.
  const Target t10{.map = 10, .pages = 3};
  // A byte holds the target's slot shifted left by two, plus the arrival page: slot 10, page 2
  // gives 42. Left uses byte 0, down byte 1 and up byte 2. Right uses the byte of the room's last
  // page, so 3 pages put it in byte 2, and a right link from fewer than four pages also sets byte
  // 3 to $FF. Bytes no link touches keep their old value.
  const Case cases[] = {
      {"nothing linked keeps the vanilla bytes", source(4, 0, {}), {0x01, 0x02, 0x03, 0x04}},
      {"left arrives on the target's last page", source(4, 0, {{Dir::Left, t10}}), {10 << 2 | 2, 0x02, 0x03, 0x04}},
      {"left into a 1-page room", source(4, 0, {{Dir::Left, {.map = 10, .pages = 1}}}), {10 << 2, 0x02, 0x03, 0x04}},
      {"left into a room of 0 pages", source(4, 0, {{Dir::Left, {.map = 10, .pages = 0}}}), {10 << 2, 0x02, 0x03, 0x04}},
      {"right from 4 pages", source(4, 0, {{Dir::Right, t10}}), {0x01, 0x02, 0x03, 10 << 2}},
      {"right from 3 pages", source(3, 0, {{Dir::Right, t10}}), {0x01, 0x02, 10 << 2, 0xFF}},
      {"right from 2 pages", source(2, 0, {{Dir::Right, t10}}), {0x01, 10 << 2, 0x03, 0xFF}},
      {"right from 1 page", source(1, 0, {{Dir::Right, t10}}), {10 << 2, 0x02, 0x03, 0xFF}},
      {"right from 0 pages, read as 1", source(0, 0, {{Dir::Right, t10}}), {10 << 2, 0x02, 0x03, 0xFF}},
      {"down onto an elevator", source(4, 0, {{Dir::Down, {.map = 7, .elevator = true, .elevator_page = 2}}}),
       {0x01, 7 << 2 | 2, 0x03, 0x04}},
      {"down, the page of no elevator", source(4, 0, {{Dir::Down, {.map = 7, .elevator_page = 2}}}),
       {0x01, 7 << 2, 0x03, 0x04}},
      {"up onto an elevator", source(4, 0, {{Dir::Up, {.map = 62, .elevator = true, .elevator_page = 3}}}),
       {0x01, 0x02, 62 << 2 | 3, 0x04}},
      {"a drop into each unpaired byte",
       source(4, 0x06, {{Dir::Drop, {.map = 9, .landing = true, .landing_page = 1}}}), {0x01, 9 << 2 | 1, 9 << 2 | 1, 0x04}},
      {"a drop, the page of no landing", source(4, 0x02, {{Dir::Drop, {.map = 9, .landing_page = 1}}}),
       {0x01, 9 << 2, 0x03, 0x04}},
      {"a target without a map has slot bits 0", source(4, 0, {{Dir::Left, {.map = std::nullopt, .pages = 3}}}), {0x02, 0x02, 0x03, 0x04}},
      {"down overwrites the right of a 2-page room",
       source(2, 0, {{Dir::Right, t10}, {Dir::Down, {.map = 5, .elevator = true, .elevator_page = 1}}}),
       {0x01, 5 << 2 | 1, 0x03, 0xFF}},
  };
  for (const Case& c : cases) EXPECT_EQ(connection_bytes(c.l, 0), c.bytes) << c.what;
}

TEST(PalaceWriter, ExitByteClash) {
  struct Case {
    const char* what;
    Layout l;
    std::optional<ExitClash> clash;
  };
  // Two different slots, so their bytes can never agree and any shared byte is a clash.
  const Target a{.map = 1}, b{.map = 2};
  // A clash names the room's index and the byte. With one page the right exit falls on byte 0
  // beside left, with two on byte 1 beside down, with three on byte 2 beside up. A drop joins in
  // only through the bits of the unpaired mask: $02 is byte 1, $04 is byte 2.
  std::vector<Case> cases = {
      {"a 1-page corridor linked on both sides", source(1, 0, {{Dir::Left, a}, {Dir::Right, b}}), ExitClash{0, 0}},
      {"a 2-page room with right and down", source(2, 0, {{Dir::Right, a}, {Dir::Down, b}}), ExitClash{0, 1}},
      {"a 3-page room with right and up", source(3, 0, {{Dir::Right, a}, {Dir::Up, b}}), ExitClash{0, 2}},
      {"a 2-page room with right and a byte-1 drop",
       source(2, 0x02, {{Dir::Right, a}, {Dir::Drop, {.map = 2, .landing = true}}}), ExitClash{0, 1}},
      {"a 2-page room with right and a byte-2 drop",
       source(2, 0x04, {{Dir::Right, a}, {Dir::Drop, {.map = 2, .landing = true}}}), std::nullopt},
      {"a 4-page room with every exit",
       source(4, 0, {{Dir::Left, a}, {Dir::Right, b}, {Dir::Up, {.map = 3}}, {Dir::Down, {.map = 4}}}), std::nullopt},
      {"a drop into two bytes", source(4, 0x06, {{Dir::Drop, {.map = 2, .landing = true}}}), std::nullopt},
  };
  {
    // Both sides of a 1-page room into one room: equal page bits share the byte, others do not.
    for (uint8_t pages : {1, 2}) {
      Layout l = source(1, 0, {{Dir::Left, {.map = 1, .pages = pages}}});
      // Points at the target that already exists instead of adding a second one.
      l.rooms[0].link(Dir::Right) = 1;
      cases.push_back({pages == 1 ? "left and right into one 1-page room" : "left and right into one 2-page room",
                       l, pages == 1 ? std::nullopt : std::optional(ExitClash{0, 0})});
    }
  }
  {
    // The clash is named by the room's index; maps play no part (none are assigned yet).
    Layout l = source(4, 0, {{Dir::Left, {.map = std::nullopt, .pages = 1}}, {Dir::Right, {.map = std::nullopt, .pages = 1}}});
    // Room 0 has four pages, so its left and right use bytes 0 and 3 and pass. Room 2, cut to one
    // page with both sides linked, is the first to clash.
    l.rooms[2].room.pages = 1;
    l.rooms[2].link(Dir::Left) = 0;
    l.rooms[2].link(Dir::Right) = 1;
    cases.push_back({"a later room, before maps", l, ExitClash{2, 0}});
  }
  for (const Case& c : cases) EXPECT_EQ(exit_byte_clash(c.l), c.clash) << c.what;
}

TEST(PalaceWriter, Space) {
  const auto rows = rom::claimed_ranges(rom::Owner::reserved("palaces"));
  const std::vector<Block> all = free_ranges(rows);
  ASSERT_EQ(all.size(), 19u);
  // A block is a bank, its first address and the address after its last: $83DC to $8409 is $2D
  // bytes.
  EXPECT_EQ(all.front(), (Block{4, 0x83DC, 0x8409}));
  EXPECT_EQ(all.back(), (Block{5, 0xBDA1, 0xBF00}));

  rom::Rom rom = fixture::rom_of();
  // In the invented ROM all the rows are still filled with $FF, so none is dropped.
  EXPECT_EQ(Space::from_rom(rom).ranges, all);
  // One byte other than $FF in a row drops the whole row.
  ASSERT_TRUE(rom.write_cpu(4, 0x8850, std::vector<uint8_t>{0xFE}));
  Space s = Space::from_rom(rom);
  std::vector<Block> expect = all;
  expect.erase(expect.begin() + 3);
  EXPECT_EQ(s.ranges, expect);
  EXPECT_TRUE(s.log.empty());

  // An allocation takes the first row of the bank that is long enough and cuts the bytes from its
  // front. A row used up completely disappears from the list.
  EXPECT_EQ(s.alloc(4, 0x2D), 0x83DC);  // the whole first row, which goes
  EXPECT_EQ(s.alloc(4, 20), 0x8EC3);    // past the rows of 16 and 13 bytes and the dropped one
  // The search starts over from the first row each time, so the 16-byte row skipped a moment ago
  // now fits exactly.
  EXPECT_EQ(s.alloc(4, 16), 0x84F0);
  EXPECT_EQ(s.alloc(5, 4), 0x84C2);
  EXPECT_EQ(s.alloc(4, 256), std::nullopt);  // no row of bank 4 holds that many
  EXPECT_EQ(s.alloc(6, 1), std::nullopt);
  // A size beyond what a 16-bit address can count must be refused like any other that does not
  // fit.
  EXPECT_EQ(s.alloc(4, 70000), std::nullopt);
  // Only successful requests are logged, in the order they were made and not by address. Each
  // entry covers exactly the bytes handed out: 20 from $8EC3 ends at $8ED7.
  EXPECT_EQ(s.log, (std::vector<Block>{{4, 0x83DC, 0x8409}, {4, 0x8EC3, 0x8ED7}, {4, 0x84F0, 0x8500}, {5, 0x84C2, 0x84C6}}));
  // The rows at $83DC and $84F0 are used up, so the untouched 13-byte row is now first, followed
  // by what is left of the row cut at $8EC3.
  EXPECT_EQ(s.ranges.front(), (Block{4, 0x870E, 0x871B}));
  EXPECT_EQ(s.ranges[1], (Block{4, 0x8ED7, 0x8FB7}));
}

// Layouts of rooms from flag strings with the given roles, for slot assignment.
Layout slots_layout(uint8_t palace, size_t normals, std::optional<uint8_t> entrance_map = {}) {
  // The layout has normals + 2 rooms, unlinked. Only the entrance can be given a slot in advance;
  // tests that need other presets set them afterwards.
  Layout l;
  l.palace = palace;
  l.rooms.push_back({.room = room("entrance+R"), .map = entrance_map});
  for (size_t i = 0; i < normals; ++i) l.rooms.push_back({.room = room("LR")});
  l.rooms.push_back({.room = room("boss+L")});
  return l;
}

std::vector<uint8_t> maps_of(const Layout& l) {
  std::vector<uint8_t> out;
  // 255 marks a room without a slot. It cannot be mistaken for a real one, as slots end at 62.
  for (const Placed& p : l.rooms) out.push_back(p.map.value_or(255));
  return out;
}

TEST(PalaceWriter, AssignMaps) {
  {
    // Entrance and boss go to slots fixed for each palace, such as 0 and 13 for palace 1. Normal
    // rooms then take the lowest free slots across all layouts of the group: palace 1 gets 1 and
    // 2, palace 2 gets 3, palace 5 gets 4.
    std::vector<Layout> a = {slots_layout(1, 2), slots_layout(2, 1), slots_layout(5, 1, 20)};
    ASSERT_TRUE(assign_maps(Group::A, a));
    EXPECT_EQ(maps_of(a[0]), (std::vector<uint8_t>{0, 1, 2, 13}));
    EXPECT_EQ(maps_of(a[1]), (std::vector<uint8_t>{14, 3, 34}));
    EXPECT_EQ(maps_of(a[2]), (std::vector<uint8_t>{20, 4, 41}));  // a preset entrance keeps its slot
  }
  {
    // Without Normal rooms only the fixed slots of the group's three palaces remain visible.
    std::vector<Layout> b = {slots_layout(3, 0), slots_layout(4, 0), slots_layout(6, 0)};
    ASSERT_TRUE(assign_maps(Group::B, b));
    EXPECT_EQ(maps_of(b[0]), (std::vector<uint8_t>{0, 14}));
    EXPECT_EQ(maps_of(b[1]), (std::vector<uint8_t>{15, 28}));
    EXPECT_EQ(maps_of(b[2]), (std::vector<uint8_t>{36, 58}));
  }
  struct Failure {
    const char* what;
    Group g;
    std::vector<Layout> layouts;
    std::string message;
  };
  std::vector<Failure> failures;
  {
    std::vector<Layout> twice = {slots_layout(1, 2)};
    // Both presets are on Normal rooms, so neither collides with the entrance or boss slot.
    twice[0].rooms[1].map = 3;
    twice[0].rooms[2].map = 3;
    failures.push_back({"a preset used twice", Group::A, twice, "retry: A map 3 used twice"});
  }
  failures.push_back({"two palaces on one fixed slot", Group::B, {slots_layout(3, 0), slots_layout(3, 0)},
                      "retry: B map 0 used twice"});
  {
    std::vector<Layout> high = {slots_layout(1, 1)};
    // 63 is one past the last slot and is refused with the same error as a slot already taken.
    high[0].rooms[1].map = 63;
    failures.push_back({"a preset above 62", Group::A, high, "retry: A map 63 used twice"});
  }
  failures.push_back({"a preset on a closed Gp slot", Group::Gp, {slots_layout(7, 0, 61)}, "retry: Gp map 61 used twice"});
  // 60 Normal rooms plus entrance and boss make 62, one more than fits in Gp, where slot 61 is
  // closed.
  failures.push_back({"62 Gp rooms", Group::Gp, {slots_layout(7, 60)}, "retry: Gp: more than 63 rooms"});
  // 62 Normal rooms plus entrance and boss make 64, one more than the 63 slots of the group.
  failures.push_back({"64 A rooms", Group::A, {slots_layout(1, 62)}, "retry: A: more than 63 rooms"});
  for (Failure& f : failures) {
    const auto r = assign_maps(f.g, f.layouts);
    ASSERT_FALSE(r) << f.what;
    // Retry is the kind of error that tells a caller to try another layout, so each of these
    // failures must carry it.
    EXPECT_EQ(r.error().kind, RandoError::Kind::Retry) << f.what;
    EXPECT_EQ(r.error().message(), f.message) << f.what;
  }
  // 61 Gp rooms fit: slots 0-60.
  std::vector<Layout> gp = {slots_layout(7, 59)};
  ASSERT_TRUE(assign_maps(Group::Gp, gp));
  EXPECT_EQ(*std::max_element(gp[0].rooms.begin(), gp[0].rooms.end(),
                              [](const Placed& x, const Placed& y) { return x.map < y.map; })
                 ->map,
            60);
}

// The byte each link of a room is read from and the value it must hold.
struct Read {
  uint8_t byte;
  uint8_t value;
};
// Works out the expected bytes apart from connection_bytes, so an error there is not copied into
// the expectation. Bytes without a link are left out. Each linked room must already have its map,
// since the value is built from it.
std::vector<Read> reads_of(const Layout& l, size_t i) {
  const Placed& p = l.rooms[i];
  std::vector<Read> out;
  // Slot in the upper six bits, arrival page in the lower two: slot 6, page 0 gives 24.
  const auto to = [&](Dir d, uint8_t page) { return uint8_t(*l.rooms[*p.link(d)].map << 2 | page); };
  if (p.link(Dir::Left)) out.push_back({0, to(Dir::Left, uint8_t(l.rooms[*p.link(Dir::Left)].room.pages - 1))});
  // The page count is held between 1 and 4 before it becomes a byte index, so 0 pages give byte 0
  // and 3 pages give byte 2.
  if (p.link(Dir::Right)) out.push_back({uint8_t(std::clamp<uint8_t>(p.room.pages, 1, 4) - 1), to(Dir::Right, 0)});
  // Up and down arrive on the target's elevator page, or on page 0 if it has no elevator.
  const auto lift = [&](Dir d) {
    const Room& t = l.rooms[*p.link(d)].room;
    return to(d, t.elevator ? t.elevator_page : 0);
  };
  if (p.link(Dir::Down)) out.push_back({1, lift(Dir::Down)});
  if (p.link(Dir::Up)) out.push_back({2, lift(Dir::Up)});
  if (p.link(Dir::Drop)) {
    const Room& t = l.rooms[*p.link(Dir::Drop)].room;
    // One drop can fill several bytes, one for each bit set in the mask: $06 gives bytes 1 and 2,
    // both with the same value.
    for (uint8_t k = 0; k < 4; ++k)
      if (p.room.unpaired >> k & 1) out.push_back({k, to(Dir::Drop, t.landing ? t.landing_page : 0)});
  }
  return out;
}

// A grown layout of the invented palace that validates and has no exit byte clash.
Layout grown(const rooms::VanillaPool& pool, uint8_t palace, gen::GrowStyle style, size_t length) {
  const gen::Parts parts = fixture::parts(pool, palace);
  // Not each seed gives a usable layout, so the first that passes is taken. The seeds are fixed,
  // which keeps the test repeatable.
  for (uint64_t seed = 1; seed < 500; ++seed) {
    rng::Rng rng = rng::Rng::from_seed(seed);
    // The clash check matters here because write_group refuses a layout with a clash, and the test
    // would then fail for a reason of no interest to it.
    auto l = gen::grow_why({.length = length, .palace = palace, .style = style}, parts, rng);
    if (l && layout::validate(*l, {0, 2, false}) && !exit_byte_clash(*l)) return *l;
  }
  // Records the failure without ending the test, so an empty layout is returned to the caller.
  ADD_FAILURE() << "no grown layout for palace " << int(palace);
  return {};
}

TEST(PalaceWriter, WrittenGroupReadsBack) {
  rom::Rom rom = fixture::rom_of();
  // Kept to compare the slots no room uses and to read the original item scene after the write.
  const rom::Rom before = rom;
  const rooms::VanillaPool pool = fixture::pool_of(rom);
  const rooms::GroupTables& t = rooms::tables(Group::A);

  // Palace 1 as in the game, but with two corridors of 2 and 3 pages (right exits in bytes 1
  // and 2), a Normal room turned into a second copy of the item room, and two Normal rooms with
  // one replacement scene; palaces 2 and 5 grown.
  std::vector<Layout> layouts = {gen::vanilla(pool, 1), grown(pool, 2, gen::GrowStyle::Reconstructed, 16),
                                 grown(pool, 5, gen::GrowStyle::RandomWalk, 18)};
  Layout& one = layouts[0];
  // Finds the index of a room of palace 1 by its room number; the two can differ, as the entrance
  // comes first.
  const auto by_room = [&](uint8_t n) {
    return size_t(std::find_if(one.rooms.begin(), one.rooms.end(), [&](const Placed& p) { return p.room.room == n; }) -
                  one.rooms.begin());
  };
  // Fewer pages move the right exit from byte 3 to byte 1 here and to byte 2 in the next line.
  one.rooms[by_room(5)].room.pages = 2;
  one.rooms[by_room(6)].room.pages = 3;
  const size_t item = by_room(8), twin = by_room(10);
  // Both rooms now name the same scene in the ROM. Each must still get a copy of its own, or
  // changing the item in one would change it in the other.
  one.rooms[twin].room.role = Role::Item;
  one.rooms[twin].room.sideview_ptr = one.rooms[item].room.sideview_ptr;
  one.rooms[twin].room.item = one.rooms[item].room.item;
  const std::vector<uint8_t> replacement = fx::scene();
  // Two rooms with equal replacement bytes, to show that the writer stores such a scene once and
  // points both slots at it.
  one.rooms[by_room(1)].scene = replacement;
  one.rooms[by_room(7)].scene = replacement;
  // Narrowing the two corridors could have put a right exit on a byte already used, which would
  // make write_group fail.
  ASSERT_FALSE(exit_byte_clash(one));

  // Slots must be settled first, because the writer needs them both as the place to write to and
  // as the target in the exit bytes. Palace 1's rooms bring their own slots along from
  // gen::vanilla.
  ASSERT_TRUE(assign_maps(Group::A, layouts));
  Space space = Space::from_rom(rom);
  const auto written = write_group(rom, Group::A, layouts, space);
  ASSERT_TRUE(written) << written.error().message();

  size_t count = 0, item_rooms = 0;
  std::set<uint8_t> slots;
  for (const Layout& l : layouts) {
    for (size_t i = 0; i < l.rooms.size(); ++i) {
      const Placed& p = l.rooms[i];
      const uint8_t m = *p.map;
      slots.insert(m);
      const std::string where = fmt::format("palace {} room {} slot {}", l.palace, i, m);
      const ExitBytes got = exits_at(rom, Group::A, m);
      for (const Read& r : reads_of(l, i)) EXPECT_EQ(got[r.byte], r.value) << where << " byte " << int(r.byte);
      EXPECT_EQ(read16(rom, t.bank, t.enemies + 2u * m), p.room.enemy_ptr) << where;
      EXPECT_EQ(nibble_at(rom, Group::A, m), p.room.map_nibble & 0x0F) << where;
      const uint16_t scene = read16(rom, t.bank, t.scenes + 2u * m);
      const auto s = sideview::read_at(rom, t.bank, scene);
      EXPECT_TRUE(s) << where;

      // The result lists the rooms layout by layout in index order, the same order as these loops,
      // so a running count finds the matching entry.
      const WrittenRoom& w = (*written)[count++];
      // The item offset is compared with itself and so left out of this check; for item rooms it
      // is tested below.
      EXPECT_EQ(w, (WrittenRoom{i, l.palace, m, scene, w.item_offset})) << where;
      if (p.room.role == Role::Item) {
        EXPECT_NE(scene, p.room.sideview_ptr) << where << ": an item room gets a copy";
        ASSERT_TRUE(w.item_offset) << where;
        // The offset counts from the start of the ROM data and is read without a bank, unlike the
        // pointers above.
        EXPECT_EQ(rom.read(uint32_t(*w.item_offset)), p.room.item) << where << ": the item's byte";
        ++item_rooms;
      } else if (!p.scene) {
        // A room with neither an item nor a replacement scene needs no copy and keeps its old
        // pointer.
        EXPECT_EQ(scene, p.room.sideview_ptr) << where;
      }
    }
  }
  EXPECT_EQ(count, written->size());
  // The rest of the group's slots, and the nibbles of their halves, are as they were.
  for (uint8_t m = 0; m < rooms::kRoomsPerGroup; ++m) {
    // An unused slot can share its nibble byte with a used one. Storing a whole byte for the used
    // slot would spoil the other half, which the check below would catch.
    if (slots.count(m)) continue;
    EXPECT_EQ(exits_at(rom, Group::A, m), exits_at(before, Group::A, m)) << int(m);
    EXPECT_EQ(nibble_at(rom, Group::A, m), nibble_at(before, Group::A, m)) << int(m);
  }

  // Two copies of the one item scene, one copy of the one replacement.
  const auto scene_of = [&](size_t room) { return read16(rom, t.bank, t.scenes + 2u * *one.rooms[room].map); };
  EXPECT_NE(scene_of(item), scene_of(twin));
  EXPECT_EQ(scene_of(by_room(1)), scene_of(by_room(7)));
  const auto original = sideview::read_at(before, t.bank, one.rooms[item].room.sideview_ptr);
  ASSERT_TRUE(original);
  // The pointers differ, so the copies are compared by their bytes with the scene as it was before
  // writing.
  for (size_t room : {item, twin}) EXPECT_EQ(sideview::read_at(rom, t.bank, scene_of(room))->raw, original->raw);
  EXPECT_EQ(sideview::read_at(rom, t.bank, scene_of(by_room(1)))->raw, replacement);
  EXPECT_EQ(item_rooms, 4u);
  // One allocation for each item room, plus a single one for the replacement scene that two rooms
  // share.
  EXPECT_EQ(space.log.size(), item_rooms + 1);
  // The right exits of the narrow corridors are where the game reads them.
  EXPECT_EQ(exits_at(rom, Group::A, 5)[1], 6 << 2);
  EXPECT_EQ(exits_at(rom, Group::A, 5)[3], 0xFF);
  EXPECT_EQ(exits_at(rom, Group::A, 6)[2], 7 << 2);
}

TEST(PalaceWriter, WriteGroupErrors) {
  const rom::Rom fresh = fixture::rom_of();
  const rooms::VanillaPool pool = fixture::pool_of(fresh);
  struct Case {
    const char* what;
    std::vector<Layout> layouts;
    bool empty_space;
    RandoError error;
    // Checked only when true. False means the case makes no claim about what the ROM holds after
    // the error.
    bool writes_nothing;
  };
  std::vector<Case> cases;
  {
    Layout l = gen::vanilla(pool, 3);
    // Vanilla layouts arrive with their maps set, so the test can skip assign_maps; taking one
    // away is enough for the error. It is a plain error, not a retry.
    l.rooms[1].map.reset();
    cases.push_back({"a room without a map", {l}, false, RandoError::plain("map not assigned"), false});
  }
  // With no free ranges the copy of the item scene is the first thing that fails. The expected
  // message takes its byte count from that scene's length in the ROM.
  cases.push_back({"no space for the item room's copy", {gen::vanilla(pool, 3)}, true,
                   RandoError::retry(fmt::format("no room for {} more bytes of palace layout in bank 4",
                                                 sideview::read_at(fresh, 4, pool.rooms.at({Group::B, 11}).sideview_ptr)
                                                     ->raw.size())),
                   false});
  {
    // The second layout's room 0 needs byte 0 for both sides; nothing is written at all.
    Layout clash = gen::vanilla(pool, 4);
    // With one page the right exit moves to byte 0, where the new left link needs to be too.
    clash.rooms[0].room.pages = 1;
    clash.rooms[0].link(Dir::Left) = 1;
    // The clash sits in the second layout, yet the first must not be written either: clashes in
    // all layouts have to be found before the first byte changes.
    cases.push_back({"an exit byte clash", {gen::vanilla(pool, 3), clash}, false,
                     RandoError::retry("palace 4: room 0 needs exit byte 0 twice"), true});
  }
  for (Case& c : cases) {
    rom::Rom rom = fresh;
    // Each case starts from a new copy of the ROM and its own space, so writes made before one
    // error do not reach the next case.
    Space space = c.empty_space ? Space{} : Space::from_rom(rom);
    const auto r = write_group(rom, Group::B, c.layouts, space);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
    if (c.writes_nothing) {
      EXPECT_EQ(rom.prg, fresh.prg) << c.what;
    }
  }
}

TEST(PalaceWriter, FirstItemOffset) {
  rom::Rom rom = fixture::rom_of();
  // In the free space of bank 4: a scene with a floor change carrying $0F, then an item; one
  // without an item; one too short.
  const std::vector<uint8_t> with = {9, 0, 0, 0, 0xD0, 0x0F, 0x92, 0x0F, 0x05};
  // One object of two bytes and no item: the result is a success holding nullopt, not an error.
  const std::vector<uint8_t> without = {6, 0, 0, 0, 0x15, 0x20};
  ASSERT_TRUE(rom.write_cpu(4, 0x9EE0, with));
  ASSERT_TRUE(rom.write_cpu(4, 0x9F00, without));
  // The first byte is the scene's length. 3 is less than the four bytes of the header, so reading
  // it must fail.
  ASSERT_TRUE(rom.write_cpu(4, 0x9F10, std::vector<uint8_t>{3, 0, 0}));
  const uint32_t at = *rom.cpu_offset(4, 0x9EE0);
  EXPECT_EQ(first_item_offset(rom, 4, 0x9EE0).value(), std::optional<uint64_t>(at + 8));
  EXPECT_EQ(rom.read(at + 8), 0x05);
  EXPECT_EQ(first_item_offset(rom, 4, 0x9F00).value(), std::nullopt);
  struct Bad {
    uint8_t bank;
    uint16_t addr;
    const char* message;
  };
  const Bad bad[] = {{4, 0x9F10, "ROM: bad sideview length: 3 < header"},
                     {4, 0x7FFF, "ROM: $7FFF is not a PRG address"},
                     {9, 0x8000, "ROM: bank 9 does not exist (PRG has 8 banks)"}};
  // Bad length, bad address and bad bank must each come back as an error with its own message,
  // apart from the valid answer that there is no item.
  for (const Bad& b : bad) {
    const auto r = first_item_offset(rom, b.bank, b.addr);
    ASSERT_FALSE(r) << b.message;
    EXPECT_EQ(r.error().message(), b.message);
  }
}

// The seven vanilla layouts written back over the ROM they were read from change no exit byte,
// enemy pointer, map nibble or scene pointer, but for the item rooms' copies (which hold the same
// bytes). The open exits of the layouts are returned.
std::vector<std::string> write_back_unchanged(const rom::Rom& vanilla) {
  const auto pool = rooms::VanillaPool::read(vanilla);
  if (!pool) {
    ADD_FAILURE() << pool.error().message();
    return {};
  }
  rom::Rom rom = vanilla;
  // One space serves all three groups, so a later group takes its copies from what the earlier
  // ones left.
  Space space = Space::from_rom(rom);
  std::vector<std::string> open;
  for (const auto& [g, palaces] : {std::pair{Group::A, std::vector<uint8_t>{1, 2, 5}},
                                   std::pair{Group::B, std::vector<uint8_t>{3, 4, 6}},
                                   std::pair{Group::Gp, std::vector<uint8_t>{7}}}) {
    std::vector<Layout> layouts;
    for (uint8_t p : palaces) layouts.push_back(gen::vanilla(*pool, p));
    // Exits are named by room number rather than by index, so they can be looked up in the game.
    for (const Layout& l : layouts)
      for (const layout::Exit& e : l.open_exits())
        open.push_back(fmt::format("palace {} room {} {}", l.palace, l.rooms[e.room].room.room, layout::name(e.dir)));
    // Each room already has its vanilla slot as a preset, so this also shows that assign_maps
    // accepts the game's own numbering.
    const auto maps = assign_maps(g, layouts);
    EXPECT_TRUE(maps) << maps.error().message();
    for (const Layout& l : layouts)
      if (const auto c = exit_byte_clash(l))
        ADD_FAILURE() << "palace " << int(l.palace) << " room " << int(l.rooms[c->room].room.room)
                      << " needs exit byte " << int(c->byte) << " twice";
    const auto written = write_group(rom, g, layouts, space);
    // The next group can still be checked, so a failure ends only this one.
    if (!written) {
      ADD_FAILURE() << written.error().message();
      continue;
    }
    const rooms::GroupTables& t = rooms::tables(g);
    for (const Layout& l : layouts)
      for (const Placed& p : l.rooms) {
        const uint8_t m = *p.map;
        const std::string where = fmt::format("palace {} room {}", l.palace, m);
        // All four bytes are compared, linked or not: an open exit has to keep its old value as
        // well.
        EXPECT_EQ(exits_at(rom, g, m), exits_at(vanilla, g, m)) << where;
        EXPECT_EQ(read16(rom, t.bank, t.enemies + 2u * m), read16(vanilla, t.bank, t.enemies + 2u * m)) << where;
        EXPECT_EQ(nibble_at(rom, g, m), nibble_at(vanilla, g, m)) << where;
        const uint16_t was = read16(vanilla, t.bank, t.scenes + 2u * m), now = read16(rom, t.bank, t.scenes + 2u * m);
        if (p.room.role != Role::Item) {
          EXPECT_EQ(now, was) << where;
        } else {
          // An item room's pointer may differ because its scene was copied. Both pointers are
          // followed and the bytes compared instead, and a read that fails on either side counts
          // as a failure.
          const auto a = sideview::read_at(vanilla, t.bank, was), b = sideview::read_at(rom, t.bank, now);
          EXPECT_TRUE(a && b && a->raw == b->raw) << where;
        }
      }
  }
  return open;
}

TEST(PalaceWriter, VanillaLayoutsWriteBackUnchanged) {
  EXPECT_TRUE(write_back_unchanged(fixture::rom_of()).empty());
  // A drop of palace 2 into palace 1 is no link of either layout, so its old byte stays.
  fx::Layout fl = fx::default_layout();
  // The same change as in the vanilla palace tests: room 33 drops into room 5 of another palace.
  // It must be returned as open while its byte in the ROM stays the same.
  fl.palace_rooms[fx::GroupA][33].exits[2] = fx::exit_to(5, 0);
  EXPECT_EQ(write_back_unchanged(fixture::rom_of(fl)), (std::vector<std::string>{"palace 2 room 33 Drop"}));
}

TEST(PalaceWriterRealGame, VanillaLayoutsWriteBackUnchanged) {
  const auto rom = fixture::real_rom();
  if (!rom) GTEST_SKIP() << "VL_ROM not set";
  // The open exits of the real game are only printed, not checked against a list; the checks
  // proper run inside write_back_unchanged.
  for (const std::string& e : write_back_unchanged(*rom)) std::printf("open exit: %s\n", e.c_str());
}

}  // namespace
}  // namespace vl_rando::palaces::write
