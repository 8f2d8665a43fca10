// The vanilla world builder on the invented game body of vl_testkit, side-view item scans, and
// the same checks on the real game when VL_ROM names it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "vl_base/file.hpp"
#include "vl_rando/world.hpp"
#include "vl_testkit/rando_rom.hpp"

namespace vl_rando::world {
namespace {

namespace fx = vl_testkit::rando_rom;
using I = ItemId;
using R = Requirement;

rom::Rom rom_of(const vl_testkit::cart::Cart& c) {
  auto r = rom::Rom::from_body(fx::body(c));
  if (!r) ADD_FAILURE() << r.error().message();
  return *r;
}
rom::Rom rom_of(const fx::Layout& l) { return rom_of(fx::build(l)); }

// A build error is recorded as a non-fatal failure and an empty World is returned, so the caller
// runs on; tests that index into the lists need their own ASSERT first.
World world_of(const rom::Rom& rom) {
  auto w = World::vanilla(rom);
  if (!w) {
    ADD_FAILURE() << w.error().message();
    return {};
  }
  return *w;
}
World world_of(const fx::Layout& l) { return world_of(rom_of(l)); }

// Returns the index into w.spots of a continent's slot. A missing slot marks the test failed and
// yields 0, so the expression that uses the index still has a number to work with.
size_t at(const World& w, uint8_t cont, uint8_t slot) {
  const auto i = w.find_spot(cont, slot);
  if (!i) ADD_FAILURE() << "no spot " << int(cont) << "/" << int(slot);
  return i.value_or(0);
}

// Matches a passage in either direction and returns the first one found, so callers need not know
// which end is `from`. The pointer goes into w.links and holds only while that World and its list
// stay unchanged.
const Passage* link_between(const World& w, size_t a, size_t b) {
  for (const Passage& p : w.links)
    if ((p.from == a && p.to == b) || (p.from == b && p.to == a)) return &p;
  return nullptr;
}

// Keeps the order of w.locs, so comparing the result with a list checks order as well as content.
std::vector<std::string> loc_names(const World& w) {
  std::vector<std::string> n;
  for (const ItemLoc& l : w.locs) n.push_back(l.name);
  return n;
}

TEST(VanillaWorld, FixtureShape) {
  const fx::Layout layout = fx::default_layout();
  const World w = world_of(layout);
  // 138 is 45 + 40 + 42 + 11, the per-continent counts checked below. It is an ASSERT because the
  // lines after it index into the list.
  ASSERT_EQ(w.spots.size(), 138u);
  size_t per[4] = {};
  for (const Spot& s : w.spots) ++per[s.cont];
  EXPECT_EQ(std::vector<size_t>(per, per + 4), (std::vector<size_t>{45, 40, 42, 11}));
  EXPECT_EQ(w.start_spot, 0u);
  EXPECT_EQ(w.spots[0].name, "North Palace");
  EXPECT_EQ(w.spots[at(w, fx::kDm, 5)].name, "DM Cave (slot 5)");
  EXPECT_EQ(w.spots[at(w, fx::kMaze, 61)].name, "Maze Trap 7");
  EXPECT_TRUE(w.check_beatable);
  EXPECT_EQ(w.start_inventory, (Inventory{0, 4, 4}));
  EXPECT_EQ(w.spell_containers, (SpellContainers{0, 2, 0, 4, 0, 4, 4, 0}));
  EXPECT_EQ(w.heart_cap, 8);
  EXPECT_EQ(w.magic_cap, 8);

  ASSERT_EQ(w.maps.size(), 4u);
  for (uint8_t c = 0; c < 4; ++c) {
    const OverworldMap& m = w.maps[c];
    ASSERT_EQ(m.cols * m.rows, 75u * 64u);
    for (size_t r = 0; r < 75; ++r)
      for (size_t col = 0; col < 64; ++col) {
        // Each map is held as 75 rows of 64 cells even when the continent's stream has fewer. Rows
        // within kStreamRows must match the layout; the rows below them must be filled with tile
        // 11.
        const uint8_t want = r < fx::kStreamRows[c] ? layout.at(c, int(col), int(r)) : 11;
        // ASSERT stops at the first wrong cell; with EXPECT one shifted row could report thousands
        // of the 4800 cells.
        ASSERT_EQ(m.at(col, r), want) << int(c) << " " << col << "," << r;
      }
  }

  const Spot& mido = w.spots[at(w, fx::kWest, 51)];
  // raw keeps the slot's own bytes, beginning with y and then x; for this slot the last two are 51
  // and 0.
  EXPECT_EQ(mido.raw, (std::array<uint8_t, 4>{layout.conts[0].slots[51].y, layout.conts[0].slots[51].x, 51, 0}));
  EXPECT_EQ(mido.kind, SpotKind::Town);
  EXPECT_EQ(mido.sub, 3);
  EXPECT_TRUE(mido.required && mido.on_map);
  const auto cell = layout.cell_of(fx::kWest, 51);
  EXPECT_EQ(std::pair(int(mido.col), int(mido.row)), *cell);
  int palaces = 0, towns = 0, connectors = 0, required = 0;
  for (const Spot& s : w.spots) {
    palaces += s.kind == SpotKind::Palace;
    towns += s.kind == SpotKind::Town;
    connectors += s.kind == SpotKind::Connector;
    required += s.required;
  }
  // The 17 required spots equal the 7 palaces plus the 10 towns, and 8 connectors fits two ends
  // for each of the four crossings between continents.
  EXPECT_EQ(std::vector<int>({palaces, towns, connectors, required}), std::vector<int>({7, 10, 8, 17}));

  // The order is part of the check: 14 overworld places, then 15 in towns, then an item room and a
  // boss for palaces 1 to 6, then the two of the last palace, 43 in all.
  const std::vector<std::string> names = {
      "Trophy Cave", "Magic Container Cave", "Grass Tile", "West P-Bag Cave", "Medicine Cave",
      "Heart Container Cave", "Hammer Cave", "Spectacle Rock", "Water Tile", "Sunken P-Bag Cave",
      "Risen P-Bag Cave", "Desert Tile", "Magic Container Drop", "Child Drop",
      "Rauru Wizard", "Ruto Wizard", "Saria Wizard", "Mido Wizard", "Nabooru Wizard", "Darunia Wizard",
      "New Kasuto Wizard", "Old Kasuto Wizard", "Saria Table", "Nabooru Fountain", "Bagu",
      "Mido Downstab Trainer", "Darunia Upstab Trainer", "New Kasuto Spell Tower",
      "New Kasuto Granny's Basement",
      "Palace 1 Item Room", "Palace 1 Boss", "Palace 2 Item Room", "Palace 2 Boss", "Palace 3 Item Room",
      "Palace 3 Boss", "Palace 4 Item Room", "Palace 4 Boss", "Palace 5 Item Room", "Palace 5 Boss",
      "Palace 6 Item Room", "Palace 6 Boss", "Thunderbird", "Dark Hero"};
  EXPECT_EQ(loc_names(w), names);
}

TEST(VanillaWorld, FixtureIsBeatable) {
  World w = world_of(fx::default_layout());
  EXPECT_EQ(w.unbeatable_reason(), std::nullopt);
  const Reach r = w.solve_from(w.start_inventory);
  // Every location must be taken, not just enough of them to finish. Magic starts at 4 and must
  // end at 8, which is also the cap.
  EXPECT_EQ(std::count(r.taken.begin(), r.taken.end(), true), std::ptrdiff_t(w.locs.size()));
  EXPECT_EQ(r.inventory.magic, 8);
  // An empty list means that no requirement had to be loosened. This call comes last because it
  // may change the World, which is why w is not const.
  EXPECT_TRUE(w.relax_to_solvable().empty());
}

TEST(VanillaWorld, PlacesAndPassages) {
  const World w = world_of(fx::default_layout());
  const R fairy_or_key = R::any({I::Fairy, I::MagicKey});
  struct Case {
    uint8_t cont, slot;
    R req;
  };
  // A Requirement is a list of alternatives, each a list of tokens needed together. East slot 53
  // is hidden, so its "Fairy or MagicKey" is joined with the Flute and spelled out as Flute+Fairy
  // or Flute+MagicKey.
  const Case reqs[] = {
      {fx::kWest, 52, fairy_or_key},
      {fx::kEast, 53, R{{{Token::item(I::Flute), Token::item(I::Fairy)}, {Token::item(I::Flute), Token::item(I::MagicKey)}}}},
      {fx::kEast, 49, R::item(I::Hammer)},
      {fx::kWest, 17, R::item(I::Fairy)},
      {fx::kWest, 12, R::any({I::Jump, I::Fairy})},
      {fx::kEast, 10, R::item(I::Boots)},
      {fx::kEast, 23, R::item(I::Jump)},
      {fx::kEast, 21, R::item(I::Fairy)},
      {fx::kWest, 41, {}},
  };
  for (const Case& c : reqs) EXPECT_EQ(w.spots[at(w, c.cont, c.slot)].req, c.req) << int(c.cont) << "/" << int(c.slot);
  const Spot& hidden = w.spots[at(w, fx::kEast, 53)];
  // Hidden and on_map hold together here: a hidden place still has a cell, such as column 45, row
  // 72, unlike a spot that is simply off the map.
  EXPECT_TRUE(hidden.hidden && hidden.on_map);
  EXPECT_EQ(std::pair(hidden.col, hidden.row), std::pair(uint8_t(45), uint8_t(72)));
  const Spot& kasuto = w.spots[at(w, fx::kEast, 49)];
  EXPECT_TRUE(kasuto.hidden && kasuto.kind == SpotKind::Town && kasuto.sub == 6);
  EXPECT_EQ(std::pair(kasuto.col, kasuto.row), std::pair(uint8_t(61), uint8_t(51)));

  struct Join {
    uint8_t cont_a, slot_a, cont_b, slot_b;
    R req;
  };
  // The first four rows join continents, and of these only West to East asks for an item, the
  // Raft. The others join two spots of one continent, with saria_moat() guarding the way between
  // Saria's halves.
  const Join joins[] = {
      {fx::kWest, 41, fx::kEast, 41, R::item(I::Raft)}, {fx::kWest, 42, fx::kDm, 42, {}},
      {fx::kWest, 43, fx::kDm, 43, {}},                 {fx::kEast, 40, fx::kMaze, 40, {}},
      {fx::kWest, 48, fx::kWest, 49, saria_moat()},     {fx::kWest, 10, fx::kWest, 11, {}},
      {fx::kDm, 29, fx::kDm, 32, {}},                   {fx::kEast, 19, fx::kEast, 20, {}},
  };
  for (const Join& j : joins) {
    const Passage* p = link_between(w, at(w, j.cont_a, j.slot_a), at(w, j.cont_b, j.slot_b));
    ASSERT_TRUE(p) << int(j.cont_a) << "/" << int(j.slot_a);
    EXPECT_EQ(p->req, j.req);
    EXPECT_FALSE(p->one_way);
  }
  // 28 cave passages from the x bytes (the fixed pairs and Saria's halves find theirs made), 4 crossings.
  EXPECT_EQ(w.links.size(), 32u);
}

TEST(VanillaWorld, CavePassagesFromTheXByte) {
  struct Case {
    const char* what;
    uint8_t slot, back;
    std::optional<R> link;  // between slot and slot - back
  };
  // The distance back runs from 1 to 3, since it is held in two bits. A town at either end blocks
  // the passage, except between slots 48 and 49; Bagu's House and the King's Tomb are blocked as
  // well.
  const Case cases[] = {
      {"a plain spot", 32, 3, R{}},
      {"Saria's half", 49, 1, saria_moat()},
      {"from another town", 51, 2, std::nullopt},
      {"to another town", 48, 1, std::nullopt},
      {"to Bagu's House", 52, 2, std::nullopt},
      {"from the King's Tomb", 44, 2, std::nullopt},
      {"slot below the distance", 0, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    fx::Layout l = fx::default_layout();
    // Clears the distance that slot 49 carries by default, so each case starts from the same
    // state; the "Saria's half" case sets it again on the next line.
    l.slot(fx::kWest, 49).x &= 0x3F;
    // The low six bits of x stay as they were and the top two take the distance. For slot 32 and
    // back 3 that is x | 0xC0, which must give a passage to slot 29.
    l.slot(fx::kWest, c.slot).x = uint8_t((l.slot(fx::kWest, c.slot).x & 0x3F) | c.back << 6);
    const World w = world_of(l);
    // For slot 0 and back 1 the subtraction wraps to 255. No such slot is found, so p stays null,
    // as the case expects.
    const auto other = w.find_spot(fx::kWest, uint8_t(c.slot - c.back));
    const Passage* p = other ? link_between(w, at(w, fx::kWest, c.slot), *other) : nullptr;
    EXPECT_EQ(p != nullptr, c.link.has_value()) << c.what;
    if (p && c.link) {
      EXPECT_EQ(p->req, *c.link) << c.what;
    }
  }
  // Without the x bytes, the fixed cave pairs and Saria are joined afterwards.
  fx::Layout l = fx::default_layout();
  for (uint8_t s : {11, 49}) l.slot(fx::kWest, s).x &= 0x3F;
  const World w = world_of(l);
  const Passage* saria = link_between(w, at(w, fx::kWest, 48), at(w, fx::kWest, 49));
  ASSERT_TRUE(saria);
  // link_between accepts both directions, so the stored one is checked here: the passage runs from
  // slot 48 to slot 49.
  EXPECT_EQ(std::pair(saria->from, saria->to), std::pair(at(w, fx::kWest, 48), at(w, fx::kWest, 49)));
  ASSERT_TRUE(link_between(w, at(w, fx::kWest, 10), at(w, fx::kWest, 11)));
  // The count is the same as with the x bytes in place, so the later joining fills in the two
  // missing passages and adds no duplicates.
  EXPECT_EQ(w.links.size(), 32u);
}

TEST(VanillaWorld, DesertAndSwampNeedTheirWorldBit) {
  fx::Layout l = fx::default_layout();
  l.slot(fx::kEast, 21).world = 0;
  // 0x3F sets the low six bits and still leaves no requirement, so the bit that counts is one of
  // the top two. With the default world bytes slot 21 needs the Fairy and slot 23 needs Jump.
  l.slot(fx::kEast, 23).world = 0x3F;
  const World w = world_of(l);
  EXPECT_EQ(w.spots[at(w, fx::kEast, 21)].req, R{});
  EXPECT_EQ(w.spots[at(w, fx::kEast, 23)].req, R{});
}

TEST(VanillaWorld, HiddenPlacesShownWhereTheirRowSays) {
  fx::Layout l = fx::default_layout();
  // Moves slot 53 from row 72 to column 20, row 40. There it counts as shown, so the Flute drops
  // out of its requirement and only "Fairy or MagicKey" is left.
  l.place(fx::kEast, 53, 20, 40);
  const World w = world_of(l);
  const Spot& p6 = w.spots[at(w, fx::kEast, 53)];
  EXPECT_FALSE(p6.hidden);
  EXPECT_EQ(std::pair(p6.col, p6.row), std::pair(uint8_t(20), uint8_t(40)));
  EXPECT_EQ(p6.req, R::any({I::Fairy, I::MagicKey}));
  // An off-map spot elsewhere is just off the map.
  l.hide(fx::kEast, 0);
  const World hidden = world_of(l);
  const Spot& forest = hidden.spots[at(hidden, fx::kEast, 0)];
  EXPECT_FALSE(forest.on_map || forest.hidden);
  EXPECT_EQ(forest.row, 0);
}

TEST(VanillaWorld, ItemLocations) {
  fx::Layout l = fx::default_layout();
  // The three bytes cover the ways an item byte is read: 0xFF and 22 both give no item, while 36
  // gives Dash. The place with 22 still keeps its PbagCave category.
  l.overworld_item(fx::kWest, 5, 0xFF).overworld_item(fx::kEast, 13, 22).overworld_item(fx::kMaze, 55, 36);
  l.spell_tower = 9;
  const rom::Rom rom = rom_of(l);
  const World w = world_of(rom);

  const ItemLoc* grass = w.loc(LocKey::overworld(5, fx::kWest));
  ASSERT_TRUE(grass);
  EXPECT_EQ(grass->name, "Grass Tile");
  // Offsets count from the start of PRG, so the 16 bytes of the file header are taken off: 0x4DD7
  // becomes 0x4DC7.
  EXPECT_EQ(grass->offsets, ItemOffsets(std::vector<uint32_t>{0x4DD7 - 16}));
  EXPECT_FALSE(grass->required || grass->item || grass->vanilla_item);
  EXPECT_FALSE(w.loc(LocKey::overworld(13, fx::kEast))->item);
  EXPECT_EQ(w.loc(LocKey::overworld(13, fx::kEast))->category, LocCategory::PbagCave);
  EXPECT_EQ(w.loc(LocKey::overworld(55, fx::kMaze))->item, I::Dash);
  EXPECT_EQ(w.loc(LocKey::overworld(1, fx::kWest))->item, I::Trophy);
  EXPECT_EQ(w.loc(LocKey::overworld(1, fx::kWest))->spot, at(w, fx::kWest, 1));

  struct TownCase {
    uint8_t n;
    uint8_t town;
    std::optional<ItemId> item;
    R req;
    LocCategory category;
    ItemOffsets offsets;
  };
  // n is the location's number and town the `sub` of its spot. They agree for the wizards, 0 to 7,
  // and part after that: location 10 lies in town 4. In these rows only 14 and 15 have a PRG
  // offset; the others carry Elsewhere.
  const TownCase towns[] = {
      {0, 0, I::Shield, R::containers(1), LocCategory::Spell, Elsewhere{}},
      {3, 3, I::Fairy, R{{{Token::containers(4), Token::item(I::Medicine)}}}, LocCategory::Spell, Elsewhere{}},
      {5, 5, I::Reflect, R{{{Token::containers(6), Token::item(I::Child)}}}, LocCategory::Spell, Elsewhere{}},
      {7, 7, I::Thunder, R::containers(8), LocCategory::Spell, Elsewhere{}},
      {10, 4, I::Water, R{}, LocCategory::QuestPerson, Elsewhere{}},
      {11, 8, I::BagusNote, R{}, LocCategory::QuestPerson, Elsewhere{}},
      {12, 3, I::Downstab, R::any({I::Jump, I::Fairy}), LocCategory::Trainer, Elsewhere{}},
      {14, 6, std::nullopt, R::item(I::Spell), LocCategory::Plain, std::vector<uint32_t>{0xDB85}},
      {15, 6, I::MagicContainer, R::containers(7), LocCategory::Plain, std::vector<uint32_t>{0xDB7C}},
  };
  for (const TownCase& c : towns) {
    const ItemLoc* t = w.loc(LocKey::town(c.n));
    ASSERT_TRUE(t) << int(c.n);
    EXPECT_EQ(w.spots[t->spot].kind, SpotKind::Town);
    EXPECT_EQ(w.spots[t->spot].sub, c.town) << int(c.n);
    EXPECT_EQ(t->item, c.item) << int(c.n);
    EXPECT_EQ(t->vanilla_item, c.item);
    // A location is required just when it holds an item. Location 14 shows the other side, since
    // spell_tower = 9 leaves it with none.
    EXPECT_EQ(t->required, c.item.has_value());
    EXPECT_EQ(t->req, c.req) << int(c.n);
    EXPECT_EQ(t->category, c.category);
    EXPECT_EQ(t->offsets, c.offsets) << int(c.n);
  }
  // Number 8 is a gap: the wizards end at 7 and the other town locations begin at 9.
  EXPECT_FALSE(w.loc(LocKey::town(8)));
}

TEST(VanillaWorld, SariaLocationsTakeTheHalfInside) {
  struct Case {
    uint8_t south_map, south_world, north_map, north_world;
    uint8_t want;
  };
  // A half counts as inside when its map byte has a top bit (0x40 or 0x80) or its world byte has
  // 0x20. Slot 48 is asked first, so it wins when both qualify, as in the last row; if neither
  // does, slot 49 is taken. In the fourth row 0x3F and 0xDF set all the bits that don't count, so
  // 48 is passed over.
  const Case cases[] = {
      {0x00, 0x00, 0x00, 0x00, 49}, {0x40, 0x00, 0x00, 0x00, 48}, {0x3F, 0x20, 0x00, 0x00, 48},
      {0x3F, 0xDF, 0x40, 0x00, 49}, {0x00, 0x00, 0x00, 0x20, 49}, {0x80, 0x00, 0x40, 0x00, 48},
  };
  for (const Case& c : cases) {
    fx::Layout l = fx::default_layout();
    l.slot(fx::kWest, 48).map = c.south_map;
    l.slot(fx::kWest, 48).world = c.south_world;
    l.slot(fx::kWest, 49).map = c.north_map;
    l.slot(fx::kWest, 49).world = c.north_world;
    const World w = world_of(l);
    // Both town locations of Saria, the wizard (2) and the table (9), must move to the same half.
    for (uint8_t n : {2, 9}) EXPECT_EQ(w.spots[w.loc(LocKey::town(n))->spot].slot, c.want) << int(c.south_map);
  }
}

TEST(VanillaWorld, PalaceLocations) {
  const rom::Rom rom = rom_of(fx::default_layout());
  const World w = world_of(rom);
  const R glove_fairy = R::all({I::Glove, I::Fairy});
  const R downstab_or_upstab = R{{{Token::item(I::Glove), Token::item(I::Downstab)}, {Token::item(I::Glove), Token::item(I::Upstab)}}};
  struct Case {
    uint8_t palace;
    ItemId item;
    R room, boss;
  };
  // The boss may need more than the item room. In palace 2 the Glove is added to each alternative,
  // so "Jump or Fairy" becomes Jump+Glove or Fairy+Glove; in palace 4 Reflect joins the Fairy.
  const Case cases[] = {
      {1, I::Candle, R{}, R{}},
      {2, I::Glove, R::any({I::Jump, I::Fairy}), R{{{Token::item(I::Jump), Token::item(I::Glove)}, {Token::item(I::Fairy), Token::item(I::Glove)}}}},
      {3, I::Raft, downstab_or_upstab, downstab_or_upstab},
      {4, I::Boots, R::item(I::Fairy), R::all({I::Fairy, I::Reflect})},
      {5, I::Flute, R::item(I::Fairy), R::item(I::Fairy)},
      {6, I::Cross, glove_fairy, glove_fairy},
  };
  for (const Case& c : cases) {
    const ItemLoc* room = w.loc(LocKey::palace_item(c.palace, 0));
    const ItemLoc* boss = w.loc(LocKey::boss(c.palace));
    ASSERT_TRUE(room && boss) << int(c.palace);
    const size_t spot = *w.palace_spot(c.palace);
    EXPECT_EQ(room->spot, spot);
    EXPECT_EQ(boss->spot, spot);
    EXPECT_EQ(room->req, c.room) << int(c.palace);
    EXPECT_EQ(boss->req, c.boss) << int(c.palace);
    EXPECT_EQ(room->item, c.item);
    EXPECT_EQ(room->category, LocCategory::PalaceItem);
    EXPECT_EQ(boss->category, LocCategory::Checkpoint);
    EXPECT_TRUE(room->required && boss->required);
    EXPECT_FALSE(boss->item);
    EXPECT_EQ(boss->offsets, ItemOffsets(NoOffset{}));
    // The item room's byte is the scene's item byte.
    const auto* offsets = std::get_if<std::vector<uint32_t>>(&room->offsets);
    ASSERT_TRUE(offsets && offsets->size() == 1) << int(c.palace);
    // Reading the byte back from PRG proves that the offset points at the item itself and not at
    // the object bytes before it. All six must lie in bank 4.
    EXPECT_EQ(rom.prg[offsets->front()], c.item.value);
    EXPECT_EQ(offsets->front() / rom::kBankSize, 4u);
  }
  const R great = R::all({I::Glove, I::Fairy, I::Downstab, I::Upstab, I::Thunder});
  for (LocKey key : {LocKey::thunderbird(), LocKey::dark_hero()}) {
    const ItemLoc* l = w.loc(key);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->req, great);
    EXPECT_EQ(l->spot, *w.palace_spot(7));
    EXPECT_EQ(l->offsets, ItemOffsets(NoOffset{}));
    EXPECT_EQ(l->category, LocCategory::Checkpoint);
  }
}

TEST(VanillaWorld, PalaceItemSearch) {
  // A Candle in a short scene is not found; the next scene of the group holding one is.
  fx::Layout l = fx::default_layout();
  // The scene says it is 6 bytes long, so it covers indexes 0 to 5, and the item byte at index 6
  // falls outside.
  l.scenes[fx::GroupA][fx::palace_item_scene(1).second] = {6, 0x60, 0x01, 0x00, 0x30, 0x0F, 0};
  EXPECT_EQ(world_of(l).loc(LocKey::palace_item(1))->offsets, ItemOffsets(NoOffset{}));
  l.scenes[fx::GroupA][40] = fx::scene(0);
  const World w = world_of(l);
  EXPECT_NE(w.loc(LocKey::palace_item(1))->offsets, ItemOffsets(NoOffset{}));

  // Pointers below $8000 are skipped; those from $C000 read the last bank.
  vl_testkit::cart::Cart c = fx::build(fx::default_layout());
  // The pointers are two bytes, low byte first, from $8523 on: scene 0 now points to $7F00 and is
  // skipped, and scene 1 points to $C100, where the Candle scene is put below.
  c.put(4, 0x8523, {0x00, 0x7F});  // scene 0 of group A
  c.put(4, 0x8525, {0x00, 0xC1});  // scene 1
  c.put_fixed(0xC100, std::span<const uint8_t>(fx::scene(0)));
  const rom::Rom rom = rom_of(c);
  // Keeps the two kinds of miss apart: a read error fails the test, while an item that isn't there
  // comes back as nullopt.
  auto search = [&](uint8_t palace, ItemId item) {
    auto found = find_palace_item_offset(rom, palace, item);
    EXPECT_TRUE(found) << found.error().message();
    return found.value_or(std::nullopt);
  };
  // $C100 lies 0x100 into the last bank, which starts at PRG offset 0x1C000, and the item byte is
  // at index 14 of the scene.
  EXPECT_EQ(search(1, I::Candle), 0x1C100u + 14);
  // Palace 7 and the numbers 0 and 8, outside the palaces, have nothing to search and give
  // nullopt, not an error.
  EXPECT_EQ(search(7, I::Candle), std::nullopt);
  EXPECT_EQ(search(0, I::Candle), std::nullopt);
  EXPECT_EQ(search(8, I::Candle), std::nullopt);
  EXPECT_TRUE(search(4, I::Cross));
  // Palaces 4 and 6 find the same Cross, yet palace 4 finds no Candle: a search covers the scenes
  // of the palace's own group, not those of all palaces.
  EXPECT_EQ(search(4, I::Cross), search(6, I::Cross));
  EXPECT_EQ(search(4, I::Candle), std::nullopt);
}

TEST(VanillaWorld, SideviewItems) {
  struct Case {
    const char* what;
    std::vector<uint8_t> prg;
    uint32_t offset;
    std::vector<SceneItem> want;
  };
  // Byte 0 is the length and objects start at index 4, two bytes each. A second byte of 0x0F adds
  // a third, the item, unless the first byte's high digit is D or E. In the "other ids" row 0x25
  // 0x0E is passed over, 0xCF 0x0F gives item 4 at index 8, and the last pair is dropped because
  // its item would sit at index 11, past the length. Results are pairs of PRG offset and item
  // byte.
  const Case cases[] = {
      {"length 5 or less", {5, 0, 0, 0, 0x30, 0x0F, 7}, 0, {}},
      {"an item beyond a length-6 scene", {6, 0, 0, 0, 0x30, 0x0F, 7}, 0, {}},
      {"length 7", {7, 0, 0, 0, 0x30, 0x0F, 7}, 0, {{6, 7}}},
      {"at an offset", {0xEE, 7, 0, 0, 0, 0x30, 0x0F, 7}, 1, {{7, 7}}},
      {"floor changes and page entries are two bytes", {12, 0, 0, 0, 0xD0, 0x0F, 0xE1, 0x0F, 0x25, 0x0F, 3, 0}, 0, {{10, 3}}},
      {"objects of other ids", {11, 0, 0, 0, 0x25, 0x0E, 0xCF, 0x0F, 4, 0x0F, 0x0F}, 0, {{8, 4}}},
      {"scene cut by the PRG end", {20, 0, 0, 0, 0x30, 0x0F, 1, 0x30, 0x0F}, 0, {{6, 1}}},
      {"offset outside", {7, 0, 0, 0, 0x30, 0x0F, 7}, 7, {}},
  };
  for (const Case& c : cases) {
    rom::Rom rom;
    rom.prg = c.prg;
    EXPECT_EQ(sideview_items(rom, c.offset), c.want) << c.what;
  }
}

TEST(VanillaWorld, AWallAroundPalaceOne) {
  fx::Layout l = fx::default_layout();
  l.wall_around(fx::kWest, 52);
  World w = world_of(l);
  EXPECT_EQ(w.unbeatable_reason(), "unreachable: Palace 1 Item Room, Palace 1 Boss");
  // The call changes w, so the order of these checks matters: before it Palace 1 is unreachable,
  // after it nothing is. Besides the two locations it lists the palace's site, which the wall had
  // closed off.
  EXPECT_EQ(w.relax_to_solvable(), (std::vector<std::string>{"Palace 1 Item Room", "Palace 1 Boss", "Palace 1 site"}));
  EXPECT_EQ(w.unbeatable_reason(), std::nullopt);
}

TEST(VanillaWorld, DeathMountainHoldsSixtyRows) {
  // A wall down to row 59 parts two Death Mountain spots; grass follows the stream, so reading
  // 75 rows would walk round the wall's foot.
  fx::Layout l = fx::default_layout();
  for (auto& s : l.conts[fx::kDm].slots) s.x &= 0x3F;  // no cave passages
  // The wall fills column 32 from row 0 to row 59, the last of sixty, and the two spots stand on
  // that bottom row on either side of it, at columns 30 and 34.
  l.rect(fx::kDm, 32, 0, 32, 59, 11).place(fx::kDm, 28, 30, 59).place(fx::kDm, 56, 34, 59);
  l.conts[fx::kDm].after_map.assign(200, 0xF5);
  const rom::Rom rom = rom_of(l);
  World w = world_of(rom);
  // All item bits are set, so a missing item can't be what parts the two spots.
  const ItemSet all = ~ItemSet{0};
  const size_t hammer = at(w, fx::kDm, 28), rock = at(w, fx::kDm, 56);
  std::vector<bool> reached = w.reach_spots(all, 255);
  EXPECT_TRUE(reached[hammer]);
  EXPECT_FALSE(reached[rock]);
  for (size_t r = 60; r < 75; ++r) EXPECT_EQ(w.maps[fx::kDm].at(0, r), 11) << r;

  // Decodes the same stream again as 75 rows, running on into the after_map bytes. Now the second
  // spot is reached, which shows that the row limit, and not some other barrier, kept them apart
  // above.
  w.maps[fx::kDm] = OverworldMap::decode(rom.prg, 0x664C, 75, 64);
  EXPECT_TRUE(w.reach_spots(all, 255)[rock]);
}

TEST(VanillaWorld, ReadErrors) {
  struct Case {
    size_t prg_size;
    std::string message;
  };
  // Each size cuts PRG off before a byte the builder needs, and the message names that byte's
  // offset, not the size. With 0x10530, the scene pointers that start at 0x10523 break off in the
  // middle of scene 6, whose second byte would be at 0x10530.
  const Case cases[] = {
      {0x4620, "ROM: PRG offset 0x465E out of range"},
      {0xDB85, "ROM: PRG offset 0xDB85 out of range"},
      {0x10530, "ROM: PRG offset 0x10530 out of range"},
  };
  const rom::Rom good = rom_of(fx::default_layout());
  for (const Case& c : cases) {
    rom::Rom rom = good;
    rom.prg.resize(c.prg_size);
    auto w = World::vanilla(rom);
    ASSERT_FALSE(w) << c.prg_size;
    EXPECT_EQ(w.error().message(), c.message);
  }
  // The town locations before New Kasuto's two items stay when those fail.
  World w = world_of(good);
  w.locs.clear();
  rom::Rom short_rom = good;
  short_rom.prg.resize(0xDB85);
  EXPECT_FALSE(w.add_town_locations(short_rom));
  // 13 is the 15 town locations less those two. The tower's byte at 0xDB85 is the first one past
  // the end, so the basement is missing too, although its byte at 0xDB7C could still be read.
  EXPECT_EQ(w.locs.size(), 13u);
}

// ---------------------------------------------------------------------------------------------
// The real game, when VL_ROM names it.

std::optional<rom::Rom> real_rom() {
  // An unset or empty VL_ROM gives nullopt and the test is skipped. A file that can't be read or
  // used also gives nullopt, but with a failure recorded, so a wrong path doesn't pass for a plain
  // skip.
  const char* path = std::getenv("VL_ROM");
  if (!path || !*path) return std::nullopt;
  auto bytes = vl_base::file::read_file(path, 1 << 20);
  if (!bytes) {
    ADD_FAILURE() << bytes.error().message();
    return std::nullopt;
  }
  std::vector<uint8_t> body = std::move(*bytes);
  // 0x40010 is a body of 0x40000 bytes behind a 16-byte header, which is cut off here. A file of
  // another size goes to from_body as it is, which decides whether to accept it.
  if (body.size() == 0x40010) body.erase(body.begin(), body.begin() + 16);
  auto rom = rom::Rom::from_body(body);
  if (!rom) {
    ADD_FAILURE() << rom.error().message();
    return std::nullopt;
  }
  return std::move(*rom);
}

TEST(VanillaWorldRealGame, Checks) {
  const auto rom = real_rom();
  if (!rom) GTEST_SKIP() << "VL_ROM not set";
  World w = world_of(*rom);
  size_t per[4] = {};
  for (const Spot& s : w.spots) ++per[s.cont];
  EXPECT_EQ(std::vector<size_t>(per, per + 4), (std::vector<size_t>{45, 40, 42, 11}));
  EXPECT_EQ(w.start_spot, 0u);
  EXPECT_EQ(w.spots.at(0).cont, 0);
  EXPECT_EQ(w.spots.at(0).slot, 0);
  EXPECT_EQ(w.unbeatable_reason(), std::nullopt);
  for (uint8_t p = 1; p <= 6; ++p) {
    const ItemLoc* room = w.loc(LocKey::palace_item(p));
    ASSERT_TRUE(room);
    // On the fixture an item that isn't found leaves NoOffset; here each of the six item rooms
    // must have been found in the game's scenes.
    EXPECT_TRUE(std::holds_alternative<std::vector<uint32_t>>(room->offsets)) << int(p);
  }
  // Reading Death Mountain and Maze Island as 60 rows loses nothing the 75-row reading reaches.
  World wide = w;
  wide.maps[1] = OverworldMap::decode(rom->prg, 0x664C, 75, 64);
  wide.maps[3] = OverworldMap::decode(rom->prg, 0xA64C, 75, 64);
  const ItemSet all = ~ItemSet{0};
  // Compares spot by spot with all item bits set, so a difference can only come from the extra
  // rows.
  EXPECT_EQ(w.reach_spots(all, 255), wide.reach_spots(all, 255));
  EXPECT_TRUE(w.relax_to_solvable().empty());
}

}  // namespace
}  // namespace vl_rando::world
