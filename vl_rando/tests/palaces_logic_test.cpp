// Palace requirements in the logic model: ability sets through hand-made layouts, and the
// locations a written palace leaves in a hand-made world.
#include <gtest/gtest.h>

#include <algorithm>

#include "vl_rando/palaces/logic.hpp"
#include "vl_rando/tests/palaces_fixture.hpp"

namespace vl_rando::palaces {
namespace {

using fixture::room;
using flags::PalaceStyle;
using layout::Dir;
using rooms::Needs;
using world::ItemId;
using world::ItemLoc;
using world::LocKey;
using world::Requirement;
using I = world::ItemId;
using R = world::Requirement;

// Links both ways. The direction must have an opposite, as the result of back is dereferenced
// without a check, and any link already on either side is overwritten.
void join(Layout& l, size_t a, Dir d, size_t b) {
  l.rooms[a].link(d) = b;
  l.rooms[b].link(*layout::back(d)) = a;
}

// Rooms from (flags, needs) pairs, none linked.
Layout rooms_of(uint8_t palace, std::initializer_list<std::pair<std::string_view, uint16_t>> rs) {
  Layout l;
  l.palace = palace;
  // The mask is set after the room is built and replaces whatever needs the flag string gave it,
  // so the number in the pair is the whole truth about the room.
  for (const auto& [f, needs] : rs) {
    l.rooms.push_back({.room = room(f)});
    l.rooms.back().room.needs.mask = needs;
  }
  return l;
}

// Entrance 0 - glove/jump room 1 - target 2, and entrance - fairy room 3 - target 2 from above.
Layout two_ways(bool with_fairy_path) {
  // Room 2 has a left and an upper side, so both paths can end there without sharing a link. Room
  // 3 is always present, but without the fairy path it stays unlinked and must not affect the
  // result.
  Layout l = rooms_of(1, {{"entrance+RD", 0}, {"LR", Needs::Glove | Needs::Jump}, {"LU+item", 0}, {"UD", Needs::Fairy}});
  join(l, 0, Dir::Right, 1);
  join(l, 1, Dir::Right, 2);
  if (with_fairy_path) {
    join(l, 0, Dir::Down, 3);
    join(l, 3, Dir::Down, 2);
  }
  return l;
}

// No needs must give the requirement that always holds, and several bits give one requirement that
// asks for all their items together. The mask 0x7F has seven bits set and yields seven items.
TEST(PalaceLogic, NeedsRequirement) {
  EXPECT_EQ(needs_requirement(0), R::always());
  EXPECT_EQ(needs_requirement(Needs::Key | Needs::Jump | Needs::Reflect), R::all({I::Jump, I::Reflect, I::MagicKey}));
  EXPECT_EQ(needs_requirement(0x7F), R::all({I::Jump, I::Fairy, I::Glove, I::Downstab, I::Upstab, I::Reflect, I::MagicKey}));
}

// Covers a path without barriers, a single path, two alternative paths and no path at all. Needs
// met along one path add up, while separate paths become alternatives.
TEST(PalaceLogic, WaysTo) {
  Layout free = rooms_of(1, {{"entrance+R", 0}, {"LR", Needs::Reflect}, {"L+boss", 0}});
  join(free, 0, Dir::Right, 1);
  join(free, 1, Dir::Right, 2);
  EXPECT_EQ(ways_to(free, 2, 0), R::always()) << "reflect bars no room";
  EXPECT_EQ(ways_to(free, 2, Needs::Reflect), R::item(I::Reflect));
  EXPECT_EQ(ways_to(free, 0, 0), R::always()) << "the entrance is always entered";

  // The only path crosses room 1, so both of that room's needs are asked for.
  EXPECT_EQ(ways_to(two_ways(false), 2, 0), R::all({I::Jump, I::Glove}));
  // The outer list holds alternatives and each inner list the items needed together: Fairy alone,
  // or Jump with Glove.
  const R both{{{world::Token::item(I::Fairy)}, {world::Token::item(I::Jump), world::Token::item(I::Glove)}}};
  EXPECT_EQ(ways_to(two_ways(true), 2, 0), both);

  // With both sides of the link gone, room 2 has no way in. Index 9 lies past the four rooms and
  // must give the same answer instead of reading beyond the list.
  Layout cut = two_ways(false);
  cut.rooms[1].link(Dir::Right).reset();
  cut.rooms[2].link(Dir::Left).reset();
  EXPECT_EQ(ways_to(cut, 2, 0), R::never());
  EXPECT_EQ(ways_to(cut, 9, 0), R::never());
}

// Seven palace spots and the vanilla palace locations with requirements of their own.
world::World hand_world() {
  world::World w;
  // Appends a spot, so the order of the calls below fixes the indices that the locations refer to.
  const auto spot = [&](std::string name, world::SpotKind kind, uint8_t sub) {
    world::Spot s;
    s.name = std::move(name);
    s.kind = kind;
    s.sub = sub;
    w.spots.push_back(std::move(s));
  };
  // Palace p lands at index p - 1, which is the spot number its locations carry; palace 7 is
  // therefore spot 6. The town comes after them at index 7.
  for (uint8_t p = 1; p <= 7; ++p) spot(fmt::format("P{}", p), world::SpotKind::Palace, p);
  spot("town", world::SpotKind::Town, 1);
  for (uint8_t p = 1; p <= 6; ++p) {
    // Candle, Hammer, Flute and Cross appear in no room's needs in these tests. When one turns up
    // in a result it must have come from this world, so kept, replaced and combined requirements
    // can be told apart.
    w.locs.push_back({fmt::format("Palace {} Item Room", p), R::item(I::Candle), std::vector<uint32_t>{0x10}, p - 1u,
                      true, LocKey::palace_item(p), world::LocCategory::PalaceItem, I::Candle, I::Candle});
    w.locs.push_back({fmt::format("Palace {} Boss", p), R::item(I::Hammer), world::NoOffset{}, p - 1u, true,
                      LocKey::boss(p), world::LocCategory::Checkpoint, std::nullopt, std::nullopt});
  }
  w.locs.push_back({"Thunderbird", R::item(I::Flute), world::NoOffset{}, 6, true, LocKey::thunderbird(),
                    world::LocCategory::Checkpoint, std::nullopt, std::nullopt});
  w.locs.push_back({"Dark Hero", R::item(I::Cross), world::NoOffset{}, 6, true, LocKey::dark_hero(),
                    world::LocCategory::Checkpoint, std::nullopt, std::nullopt});
  return w;
}

// Gives one record for each room at the same index, with only the role filled in. Tests that need
// item bytes set the offsets afterwards.
std::vector<RoomInfo> records_of(const Layout& l) {
  std::vector<RoomInfo> out;
  for (const layout::Placed& p : l.rooms) {
    RoomInfo r;
    r.role = uint8_t(p.room.role);
    out.push_back(r);
  }
  return out;
}

// Returns pointers into the world's own list, in its order. They dangle once that list is changed,
// so call this after update_world and keep the world alive.
std::vector<const ItemLoc*> palace_locs(const world::World& w, uint8_t p) {
  std::vector<const ItemLoc*> out;
  for (const ItemLoc& l : w.locs)
    if (((l.key.kind == LocKey::kPalaceItem || l.key.kind == LocKey::kBoss) && l.key.a == p) ||
        (p == 7 && (l.key.kind == LocKey::kThunderbird || l.key.kind == LocKey::kDarkHero)))
      out.push_back(&l);
  return out;
}

// The two locations of palace 3 must give way to five: four item rooms and the boss. The rows
// trace where each item comes from and how needs build up along the row of rooms.
TEST(PalaceLogic, ItemRoomsReadTheirItems) {
  rom::Rom rom = fixture::rom_of();
  // Byte 3 reads as Boots, while 9 stands for no item, so the two rooms that read these bytes
  // differ only in what they find.
  ASSERT_TRUE(rom.write(0x100, std::vector<uint8_t>{3, 9}));
  // Entrance, then three item rooms in a row and the boss; the second's byte is no item, the
  // third's cannot be read, and the boss room comes before a fourth without an offset.
  Layout l = rooms_of(3, {{"entrance+R", 0}, {"LR+item", 0}, {"LR+item", 0}, {"LR+item", Needs::Glove}, {"LR+boss", 0},
                          {"L+item", 0}});
  // Links the rooms in one line, so whatever a room asks for also bars everything behind it.
  for (size_t i = 0; i + 1 < l.rooms.size(); ++i) join(l, i, Dir::Right, i + 1);
  std::vector<RoomInfo> records = records_of(l);
  records[1].item_offset = 0x100;
  records[2].item_offset = 0x101;
  // This offset lies outside the ROM, so the room keeps its offset but cannot learn its item. Room
  // 5 gets no offset at all.
  records[3].item_offset = 0xFFFFFF;
  world::World w = hand_world();
  const world::World before = w;
  update_world(l, records, PalaceStyle::Reconstructed, w, rom);

  const auto locs = palace_locs(w, 3);
  ASSERT_EQ(locs.size(), 5u);
  struct Want {
    std::string name;
    LocKey key;
    std::optional<ItemId> item;
    world::ItemOffsets offsets;
    R req;
  };
  // Item rooms come first and the boss last, though the boss is room 4 and the last item room is
  // 5. The first name has no number and the key counts from 0. A room whose item cannot be read or
  // has no offset gets OneUp, a byte that is no item leaves it empty. The Glove of room 3 carries
  // on to rooms 4 and 5.
  const Want want[] = {
      {"Palace 3 Item Room", LocKey::palace_item(3, 0), I::Boots, std::vector<uint32_t>{0x100}, R::always()},
      {"Palace 3 Item Room 2", LocKey::palace_item(3, 1), std::nullopt, std::vector<uint32_t>{0x101}, R::always()},
      {"Palace 3 Item Room 3", LocKey::palace_item(3, 2), I::OneUp, std::vector<uint32_t>{0xFFFFFF}, R::item(I::Glove)},
      {"Palace 3 Item Room 4", LocKey::palace_item(3, 3), I::OneUp, world::NoOffset{}, R::item(I::Glove)},
      {"Palace 3 Boss", LocKey::boss(3), std::nullopt, world::NoOffset{}, R::item(I::Glove)},
  };
  for (size_t k = 0; k < 5; ++k) {
    const ItemLoc& got = *locs[k];
    EXPECT_EQ(got.name, want[k].name);
    EXPECT_TRUE(got.key == want[k].key) << got.name;
    EXPECT_EQ(got.item, want[k].item) << got.name;
    EXPECT_EQ(got.vanilla_item, want[k].item) << got.name;
    EXPECT_EQ(got.offsets, want[k].offsets) << got.name;
    EXPECT_EQ(got.req, want[k].req) << got.name;
    EXPECT_EQ(got.spot, 2u);
    EXPECT_TRUE(got.required);
    EXPECT_EQ(got.category, k < 4 ? world::LocCategory::PalaceItem : world::LocCategory::Checkpoint);
  }
  // The other palaces keep theirs.
  for (uint8_t p : {1, 2, 4, 5, 6, 7}) {
    // The unchanged copy is taken from the same starting world, so equal counts and entries show
    // that only palace 3 was replaced.
    const auto a = palace_locs(w, p), b = palace_locs(before, p);
    ASSERT_EQ(a.size(), b.size());
    for (size_t k = 0; k < a.size(); ++k) EXPECT_EQ(*a[k], *b[k]);
  }

  // Without the palace's spot the world stays as it is.
  world::World no_spot = hand_world();
  // Index 2 is palace 3's spot. Changing its kind means no palace spot matches, and the location
  // list must then come back exactly as it was.
  no_spot.spots[2].kind = world::SpotKind::Plain;
  const world::World copy = no_spot;
  update_world(l, records, PalaceStyle::Reconstructed, no_spot, rom);
  EXPECT_EQ(no_spot.locs, copy.locs);
}

// The same layout goes through three styles, which shows where each requirement comes from: the
// layout, the world, or both joined.
TEST(PalaceLogic, BossRequirementsByStyle) {
  const rom::Rom rom = fixture::rom_of();
  // Entrance - glove room - item room, and the boss straight behind the entrance.
  Layout l = rooms_of(4, {{"entrance+RD", 0}, {"LR", Needs::Glove}, {"L+item", 0}, {"U+boss", 0}});
  // The item lies behind the Glove room, while the boss is one step below the entrance. Glove in
  // the boss's requirement would mean that needs leaked in from another path.
  join(l, 0, Dir::Right, 1);
  join(l, 1, Dir::Right, 2);
  join(l, 0, Dir::Down, 3);
  struct Case {
    PalaceStyle style;
    R item, boss;
  };
  const Case cases[] = {
      // Grown: what the layout asks; palace 4's boss adds Reflect.
      {PalaceStyle::Tower, R::item(I::Glove), R::item(I::Reflect)},
      // Vanilla: the world's own requirements.
      {PalaceStyle::Vanilla, R::item(I::Candle), R::item(I::Hammer)},
      // Shuffled: its rooms moved, so both.
      {PalaceStyle::Shuffled, R::all({I::Candle, I::Glove}), R::all({I::Hammer, I::Reflect})},
  };
  for (const Case& c : cases) {
    // A fresh world for each style, as update_world rewrites the locations that the next style
    // would otherwise start from.
    world::World w = hand_world();
    update_world(l, records_of(l), c.style, w, rom);
    const auto locs = palace_locs(w, 4);
    ASSERT_EQ(locs.size(), 2u);
    EXPECT_EQ(locs[0]->req, c.item) << int(c.style);
    EXPECT_EQ(locs[1]->req, c.boss) << int(c.style);
  }
  // Without vanilla locations a Vanilla palace falls back on the palace's needs less Reflect.
  world::World bare = hand_world();
  bare.locs.clear();
  Layout needy = l;
  // Together the rooms now need Glove, Key and Reflect. Less Reflect that leaves Glove and
  // MagicKey, and both locations get the same pair, although the way to the boss does not cross
  // the Glove room.
  needy.rooms[3].room.needs.mask = Needs::Reflect | Needs::Key;
  update_world(needy, records_of(needy), PalaceStyle::Vanilla, bare, rom);
  const auto locs = palace_locs(bare, 4);
  ASSERT_EQ(locs.size(), 2u);
  EXPECT_EQ(locs[0]->req, R::all({I::Glove, I::MagicKey}));
  EXPECT_EQ(locs[1]->req, R::all({I::Glove, I::MagicKey}));
}

TEST(PalaceLogic, GreatPalaceThunderbirdAndDarkHero) {
  const rom::Rom rom = fixture::rom_of();
  const R thunder = R::item(I::Thunder);
  // Entrance - Thunderbird - boss, and optionally a fairy room around the Thunderbird.
  const auto gp = [](bool around, bool with_tb) {
    Layout l = rooms_of(7, {{"entrance+RD", 0}, {with_tb ? "LR+tb" : "LR", 0}, {"LU+boss", 0}, {"UR", Needs::Fairy}});
    join(l, 0, Dir::Right, 1);
    join(l, 1, Dir::Right, 2);
    join(l, 0, Dir::Down, 3);
    if (around) {
      // A join would also set room 2's left link, which already names room 1, and so cut the way
      // back to the Thunderbird.
      l.rooms[3].link(Dir::Right) = 2;  // one way into the boss room
    }
    return l;
  };
  struct Case {
    const char* what;
    bool around, with_tb;
    PalaceStyle style;
    std::vector<std::string> names;
    R tb, dark_hero;
  };
  // Thunder is asked of the Dark Hero only while no path avoids the Thunderbird. With a way
  // around, the result is free of both Thunder and Fairy. Without a Thunderbird room its location
  // disappears from the world. Vanilla keeps the world's requirements, and Shuffled joins them
  // with the layout's.
  const Case cases[] = {
      {"every path through the Thunderbird", false, true, PalaceStyle::Reconstructed, {"Thunderbird", "Dark Hero"},
       thunder, thunder},
      {"a way around it", true, true, PalaceStyle::Reconstructed, {"Thunderbird", "Dark Hero"}, thunder, R::always()},
      {"no Thunderbird room", false, false, PalaceStyle::Reconstructed, {"Dark Hero"}, {}, R::always()},
      {"vanilla", true, true, PalaceStyle::Vanilla, {"Thunderbird", "Dark Hero"}, R::item(I::Flute), R::item(I::Cross)},
      {"shuffled", false, true, PalaceStyle::Shuffled, {"Thunderbird", "Dark Hero"}, R::all({I::Flute, I::Thunder}),
       R::all({I::Cross, I::Thunder})},
  };
  for (const Case& c : cases) {
    const Layout l = gp(c.around, c.with_tb);
    world::World w = hand_world();
    update_world(l, records_of(l), c.style, w, rom);
    const auto locs = palace_locs(w, 7);
    std::vector<std::string> names;
    for (const ItemLoc* loc : locs) names.push_back(loc->name);
    // This has to stop the test on a mismatch, because the checks below index the list on the
    // strength of these names.
    ASSERT_EQ(names, c.names) << c.what;
    // Without a Thunderbird room the first entry is already the Dark Hero, so the Thunderbird's
    // requirement must not be compared with it.
    if (c.with_tb) {
      EXPECT_EQ(locs[0]->req, c.tb) << c.what;
    }
    EXPECT_EQ(locs.back()->req, c.dark_hero) << c.what;
    EXPECT_TRUE(locs.back()->key == LocKey::dark_hero());
    EXPECT_EQ(locs.back()->spot, 6u);
  }
}

}  // namespace
}  // namespace vl_rando::palaces
