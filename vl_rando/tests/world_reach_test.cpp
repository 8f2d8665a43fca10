// Map decoding, the terrain flood, links, the solver and the whole-world updates.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "vl_rando/overworld/terrain.hpp"
#include "vl_rando/world.hpp"

namespace vl_rando::world {
namespace {

using I = ItemId;
using R = Requirement;

// A grid written as rows of dump glyphs ("TCP=d.fsgrLMWwRD").
OverworldMap grid(std::vector<std::string_view> rows) {
  // The position of a glyph in kGlyphs is its terrain code, so '.' becomes 5 and 'M' 11. Rows must
  // be equally long, because the width is taken from the first, and each character must occur in
  // kGlyphs.
  OverworldMap m;
  m.rows = rows.size();
  m.cols = rows.empty() ? 0 : rows[0].size();
  for (std::string_view r : rows)
    for (char g : r) m.cells.push_back(uint8_t(overworld::terrain::kGlyphs.find(g)));
  return m;
}

// The inverse of grid, with rows joined by '/'. at() takes the column before the row.
std::string glyphs(const OverworldMap& m) {
  std::string s;
  for (size_t r = 0; r < m.rows; ++r) {
    if (r) s += '/';
    for (size_t c = 0; c < m.cols; ++c) s += overworld::terrain::kGlyphs[m.at(c, r)];
  }
  return s;
}

// Returns the index of the new spot, which links and locations refer to. The first spot added has
// index 0 and serves as the start unless a test sets start_spot.
size_t spot(World& w, uint8_t cont, int col, int row, R req = {}) {
  Spot s;
  s.name = "spot " + std::to_string(w.spots.size());
  s.req = std::move(req);
  s.on_map = true;
  s.cont = cont;
  s.col = uint8_t(col);
  s.row = uint8_t(row);
  w.spots.push_back(std::move(s));
  return w.spots.size() - 1;
}

// Leaves the map fields at their defaults, so the terrain flood does not find this spot; it is
// reached as the start, through a link or from an earlier list.
size_t off_map(World& w, R req = {}) {
  Spot s;
  s.name = "spot " + std::to_string(w.spots.size());
  s.req = std::move(req);
  w.spots.push_back(std::move(s));
  return w.spots.size() - 1;
}

// The spot index is not checked, and several tests pass one that does not exist to see it ignored.
// required is set so that the location counts for unbeatable_reason.
ItemLoc loc(size_t at, std::optional<ItemId> item, R req = {}, LocKey key = {}) {
  ItemLoc l;
  l.name = "loc " + std::to_string(at) + (item ? std::string(" ") + std::string(item->name()) : "");
  l.spot = at;
  l.item = l.vanilla_item = item;
  l.req = std::move(req);
  l.key = key;
  l.required = true;
  return l;
}

std::vector<bool> bools(std::initializer_list<int> v) { return std::vector<bool>(v.begin(), v.end()); }

TEST(OverworldMapDecode, Cases) {
  struct Case {
    const char* what;
    std::vector<uint8_t> prg;
    size_t offset, rows, cols;
    std::string want;
  };
  const std::string g16(16, '.'), g64(64, '.');
  // The high digit of a byte is the run length less one and the low digit the terrain: 0xF5 is 16
  // cells of code 5. In the second case 48 + 6 cells of 'f' leave room for 10 of the next 16, and
  // the rest of that run is lost. Once the bytes run out, the remaining cells are 'M', which
  // nothing crosses.
  const Case cases[] = {
      {"four runs of 16 fill a row; the fifth byte starts the next",
       {0xF5, 0xF5, 0xF5, 0xF5, 0xF6, 0xF6, 0xF6, 0xF6}, 0, 2, 64, g64 + "/" + std::string(64, 'f')},
      {"a run past the row end is cut, not spilled",
       {0xF6, 0xF6, 0xF6, 0x56, 0xF5, 0x07}, 0, 2, 64,
       std::string(54, 'f') + std::string(10, '.') + "/s" + std::string(63, 'M')},
      {"short rows", {0x25, 0x1C, 0x60, 0x0D}, 1, 2, 3, "WWT/w" + std::string(2, 'M')},
      {"offset at the end of the PRG", {0xF5}, 1, 2, 2, "MM/MM"},
      {"offset past the end of the PRG", {0xF5}, 9, 1, 3, "MMM"},
      {"bytes end inside a row", {0x45, 0x16}, 0, 2, 8, ".....ffM/MMMMMMMM"},
      {"no rows", {0xF5}, 0, 0, 64, ""},
  };
  for (const Case& c : cases) {
    const OverworldMap m = OverworldMap::decode(c.prg, c.offset, c.rows, c.cols);
    EXPECT_EQ(m.cells.size(), c.rows * c.cols) << c.what;
    EXPECT_EQ(glyphs(m), c.want) << c.what;
  }
}

TEST(Reach, TerrainNeedsItsItem) {
  struct Case {
    char terrain;
    ItemSet items;
    bool reached;
  };
  const ItemSet all = ~ItemSet{0};
  // Each obstacle gives way to one item: Boots for 'w', Hammer for 'R', Flute for 'D'. Holding
  // everything but Boots still does not open 'w', and no item opens 'M' or 'W'.
  const Case cases[] = {
      {'w', 0, false}, {'w', item_bit(I::Boots), true},  {'w', all & ~item_bit(I::Boots), false},
      {'R', 0, false}, {'R', item_bit(I::Hammer), true}, {'D', 0, false},
      {'D', item_bit(I::Flute), true}, {'M', all, false}, {'W', all, false},
      {'L', 0, true},  {'T', 0, true},  {'=', 0, true},  {'d', 0, true},
  };
  for (const Case& c : cases) {
    World w;
    // A single row, so the middle cell is the one way to the target. The temporary string lives
    // until the end of this statement, by which time grid has copied its cells.
    w.maps.push_back(grid({std::string{'.', c.terrain, '.'}}));
    spot(w, 0, 0, 0);
    const size_t target = spot(w, 0, 2, 0);
    EXPECT_EQ(w.reach_spots(c.items, 0)[target], c.reached) << c.terrain << " " << c.items;
  }
}

TEST(Reach, SpotsOnCells) {
  // A closed spot blocks its cell; a second, open spot on it does not; the flood goes around.
  struct Case {
    const char* what;
    std::vector<std::string_view> rows;
    bool second_open_spot;
    std::vector<bool> want;  // start, palace, (second), beyond
  };
  // In the third case the open spot lets the flood through the shared cell, but the closed palace
  // on it stays unreached: passing a cell and reaching a spot are decided separately.
  const Case cases[] = {
      {"closed palace blocks", {".....", "MMMMM"}, false, bools({1, 0, 0})},
      {"the flood goes around", {".....", "....."}, false, bools({1, 0, 1})},
      {"an open spot on the cell opens it", {".....", "MMMMM"}, true, bools({1, 0, 1, 1})},
  };
  for (const Case& c : cases) {
    World w;
    w.maps.push_back(grid(c.rows));
    spot(w, 0, 0, 0);
    spot(w, 0, 2, 0, R::item(I::Fairy));
    if (c.second_open_spot) spot(w, 0, 2, 0);
    spot(w, 0, 4, 0);
    EXPECT_EQ(w.reach_spots(0, 0), c.want) << c.what;
    // With Fairy and its 4 containers the palace holds, so each spot is reached in all three
    // layouts.
    EXPECT_EQ(w.reach_spots(item_bit(I::Fairy), 4), std::vector<bool>(c.want.size(), true)) << c.what;
  }
}

TEST(Reach, Links) {
  struct L {
    size_t from, to;
    bool one_way;
    R req;
  };
  struct Case {
    const char* what;
    std::vector<R> spot_reqs;  // spot 0 is the start
    std::vector<L> links;
    std::vector<bool> want;
  };
  // A link marks its far end even when that spot is closed, but a closed spot does not feed the
  // links that leave it; the start is exempt from that. With the links ordered 1 to 2 and then 0
  // to 1, the first sweep marks spot 1 too late for the link before it, so spot 2 needs a second
  // sweep.
  const Case cases[] = {
      {"one way forth", {{}, {}, {}}, {{0, 1, true, {}}}, bools({1, 1, 0})},
      {"one way, not back", {{}, {}, {}}, {{1, 0, true, {}}}, bools({1, 0, 0})},
      {"two way, back", {{}, {}, {}}, {{1, 0, false, {}}}, bools({1, 1, 0})},
      {"closed link", {{}, {}, {}}, {{0, 1, false, R::never()}}, bools({1, 0, 0})},
      {"a link needs its item", {{}, {}, {}}, {{0, 1, false, R::item(I::Raft)}}, bools({1, 0, 0})},
      {"a later link's mark needs another sweep", {{}, {}, {}}, {{1, 2, true, {}}, {0, 1, true, {}}},
       bools({1, 1, 1})},
      {"a mark is seen by the links after it", {{}, {}, {}}, {{0, 1, true, {}}, {1, 2, true, {}}}, bools({1, 1, 1})},
      {"a closed spot passes nothing on", {{}, R::never(), {}}, {{0, 1, true, {}}, {1, 2, true, {}}},
       bools({1, 1, 0})},
      {"the start passes on even when closed", {R::never(), {}, {}}, {{0, 1, true, {}}}, bools({1, 1, 0})},
  };
  for (const Case& c : cases) {
    World w;
    for (const R& r : c.spot_reqs) off_map(w, r);
    // Passage takes the requirement first, whereas the table above lists it last.
    for (const L& l : c.links) w.links.push_back({l.req, l.from, l.to, l.one_way});
    EXPECT_EQ(w.reach_spots(0, 0), c.want) << c.what;
  }
}

TEST(Reach, SeedsFromEarlierReachAndLinks) {
  // start | mountain | A B ; A is reached only by the earlier list or by a link, and the
  // flood goes on from its cell even when A's own requirement fails.
  auto world = [] {
    World w;
    w.maps.push_back(grid({"..M...", "..M..."}));
    spot(w, 0, 0, 0);
    spot(w, 0, 4, 0, R::never());
    spot(w, 0, 5, 1);
    return w;
  };
  World w = world();
  EXPECT_EQ(w.reach_spots(0, 0), bools({1, 0, 0}));
  // A list shorter than the spots is filled up with false. Spot 1 is closed, yet the flood starts
  // from its cell and finds spot 2.
  EXPECT_EQ(w.reach_spots(0, 0, bools({0, 1})), bools({1, 1, 1}));
  // Entries beyond the number of spots are dropped, so the two marks here have no effect.
  EXPECT_EQ(w.reach_spots(0, 0, bools({0, 0, 0, 1, 1})), bools({1, 0, 0}));
  w.links.push_back({{}, 0, 1, true});
  // The link marks spot 1 only after the flood, so spot 2 is found when the next sweep floods from
  // there.
  EXPECT_EQ(w.reach_spots(0, 0), bools({1, 1, 1}));

  // Spots off the grid or on a missing continent are reached through links alone.
  World x = world();
  x.spots[1].req = {};
  // Column 6 is one past the last, and continent 1 has no map. The link still marks spot 1, but no
  // flood can start from it; spot 2 has no link and stays unreached.
  x.spots[1].col = 6;
  x.spots[2].cont = 1;
  x.links.push_back({{}, 0, 1, true});
  EXPECT_EQ(x.reach_spots(0, 0), bools({1, 1, 0}));
  // With no valid start, no earlier marks and nothing to flood from, even the link from spot 0
  // stays unused.
  x.start_spot = 7;  // none
  EXPECT_EQ(x.reach_spots(0, 0), bools({0, 0, 0}));
}

TEST(Solve, Spheres) {
  World w;
  w.maps.push_back(grid({"..w.."}));
  spot(w, 0, 0, 0);
  const size_t far = spot(w, 0, 4, 0);
  w.locs = {loc(far, I::Candle), loc(0, I::Boots, R::item(I::Glove)), loc(0, I::Glove), loc(0, std::nullopt),
            loc(9, I::Raft)};
  const Reach r = w.solve_from({item_bit(I::Hammer), 4, 2});
  // Sphere by sphere: Glove and the empty location are open at once, Glove opens Boots, and Boots
  // open the 'w' cell on the way to Candle. An empty location still counts as taken, while
  // location 4, on a spot that does not exist, never does. The hearts and magic of the starting
  // inventory are carried through.
  EXPECT_EQ(r.spheres, (std::vector<std::vector<size_t>>{{2, 3}, {1}, {0}}));
  EXPECT_EQ(r.taken, bools({1, 1, 1, 1, 0}));
  EXPECT_EQ(r.reached, bools({1, 1}));
  EXPECT_EQ(r.inventory, (Inventory{item_set({I::Hammer, I::Glove, I::Boots, I::Candle}), 4, 2}));

  w.locs.clear();
  const Reach none = w.solve_from({item_bit(I::Boots), 1, 1});
  // Without locations there are no spheres, but the flood still runs with the starting items.
  EXPECT_EQ(none.reached, bools({1, 1}));
  EXPECT_TRUE(none.taken.empty() && none.spheres.empty());
  EXPECT_EQ(none.inventory, (Inventory{item_bit(I::Boots), 1, 1}));
}

TEST(Solve, ContainersCountUpToTheirLimit) {
  World w;
  off_map(w);
  // The third location needs 255 magic containers. Starting from 254, the first one opens it, and
  // taking it leaves the count at 255.
  w.locs = {loc(0, I::MagicContainer), loc(0, I::HeartContainer), loc(0, I::MagicContainer, R::containers(255))};
  EXPECT_EQ(w.solve_from({0, 255, 255}).inventory, (Inventory{0, 255, 255}));
  EXPECT_EQ(w.solve_from({0, 3, 254}).inventory, (Inventory{0, 4, 255}));
  // A spell learnt before its magic containers counts once they arrive.
  w.locs = {loc(0, I::Fairy), loc(0, I::MagicContainer, R::item(I::Fairy)), loc(0, I::Candle, R::item(I::Fairy))};
  const Reach r = w.solve_from({0, 0, 3});
  // Fairy is picked up at 3 containers but needs 4, so both locations behind it stay closed,
  // including the one holding the container that would help.
  EXPECT_EQ(r.spheres, (std::vector<std::vector<size_t>>{{0}}));
  w.locs.push_back(loc(0, I::MagicContainer));
  EXPECT_EQ(w.solve_from({0, 0, 3}).spheres, (std::vector<std::vector<size_t>>{{0, 3}, {1, 2}}));
}

TEST(Solve, ReachableFollowsTheLocationRule) {
  World w;
  off_map(w);
  off_map(w);
  w.locs = {loc(0, I::Candle), loc(1, I::Candle), loc(0, I::Candle, R::item(I::Fairy)), loc(5, I::Candle)};
  // Fairy at 3 containers does not satisfy location 2; at 4 it does. A spot index beyond the
  // reached list counts as unreached, which closes location 3 in both calls and location 1 in the
  // second.
  EXPECT_EQ(w.reachable(bools({1, 0}), {item_bit(I::Fairy), 0, 3}), bools({1, 0, 0, 0}));
  EXPECT_EQ(w.reachable(bools({1}), {item_bit(I::Fairy), 0, 4}), bools({1, 0, 1, 0}));
}

TEST(Solve, UnbeatableReasonAndRelaxation) {
  auto world = [] {
    World w;
    w.check_beatable = true;
    w.maps.push_back(grid({".M."}));
    spot(w, 0, 0, 0);
    const size_t behind = spot(w, 0, 2, 0);
    w.spots[behind].required = true;
    w.spots[behind].name = "Behind";
    const size_t gone = off_map(w);
    w.spots[gone].required = true;
    w.spots[gone].name = "Nowhere";
    // First can never be taken, and Third lies behind the mountain. Glove is reachable and acts as
    // the control for the relaxation below.
    w.locs = {loc(0, I::Candle, R::never()), loc(0, I::Glove), loc(behind, std::nullopt)};
    w.locs[0].name = "First";
    w.locs[2].name = "Third";
    return w;
  };
  World w = world();
  // Required locations are reported first. Unreached spots are named only once no such location is
  // left, which is why Behind does not show up here.
  EXPECT_EQ(w.unbeatable_reason(), "unreachable: First, Third");
  w.locs[0].required = w.locs[2].required = false;
  // Only required spots on the map count as unreached.
  EXPECT_EQ(w.unbeatable_reason(), "unreached: Behind");
  w.spots[1].required = false;
  EXPECT_EQ(w.unbeatable_reason(), std::nullopt);
  w = world();
  // With the check switched off the same unsolvable world gives no reason.
  w.check_beatable = false;
  EXPECT_EQ(w.unbeatable_reason(), std::nullopt);

  w = world();
  // Relaxing goes further than the reason does: it lists the spot off the map as well. Locations
  // come before spots.
  EXPECT_EQ(w.relax_to_solvable(), (std::vector<std::string>{"First", "Third", "Behind", "Nowhere"}));
  // A second call finds nothing left to relax.
  EXPECT_TRUE(w.relax_to_solvable().empty());
  w.check_beatable = true;
  EXPECT_EQ(w.unbeatable_reason(), std::nullopt);
  // The reachable Glove location keeps its flag; only what cannot be met is relaxed.
  EXPECT_TRUE(w.locs[1].required);
}

TEST(World, LocationLookupByKey) {
  World w;
  off_map(w);
  w.locs = {loc(0, I::Candle, {}, LocKey::overworld(3, 1)), loc(0, I::Glove, {}, LocKey::town(14)),
            loc(0, I::Raft, {}, LocKey::palace_item(2, 1)), loc(0, I::Boots, {}, LocKey::boss(4)),
            loc(0, std::nullopt, {}, LocKey::thunderbird()), loc(0, std::nullopt, {}, LocKey::dark_hero()),
            loc(0, I::Flute, {}, LocKey::town(14))};
  struct Case {
    LocKey key;
    int want;  // index, or -1
  };
  // How much of the key counts depends on its kind: both numbers for overworld spots and palace
  // items, the first alone for towns and bosses, neither for thunderbird and dark hero. So
  // LocKey{1, 14, 99} still finds town 14, whereas palace_item(2, 0) misses palace_item(2, 1). Of
  // the two entries for town 14 the first is returned, and an unknown kind finds none.
  const Case cases[] = {
      {LocKey{1, 14, 99}, 1},        {LocKey::overworld(3, 1), 0}, {LocKey{0, 3, 2}, -1},
      {LocKey::palace_item(2, 1), 2}, {LocKey::palace_item(2, 0), -1}, {LocKey{3, 4, 7}, 3},
      {LocKey{4, 9, 9}, 4},          {LocKey{5, 1, 2}, 5},         {LocKey::town(15), -1},
      {LocKey{9, 0, 0}, -1},
  };
  for (const Case& c : cases) {
    // loc() points into w.locs, so subtracting the base gives the index.
    const ItemLoc* l = w.loc(c.key);
    EXPECT_EQ(l ? int(l - w.locs.data()) : -1, c.want) << int(c.key.kind) << "," << int(c.key.a) << "," << int(c.key.b);
  }
  // The write must land in the world itself, not in a copy.
  w.loc_mut(LocKey::town(14))->item = I::Hammer;
  EXPECT_EQ(w.locs[1].item, I::Hammer);
  // Items come in location order, with the two empty locations skipped.
  EXPECT_EQ(w.placed_items(), (std::vector<ItemId>{I::Candle, I::Hammer, I::Raft, I::Boots, I::Flute}));
  w.locs[2].category = LocCategory::PalaceItem;
  w.locs[6].category = LocCategory::PalaceItem;
  EXPECT_EQ(w.locs_in(LocCategory::PalaceItem), (std::vector<size_t>{2, 6}));
  EXPECT_TRUE(w.locs_in(LocCategory::Trainer).empty());
}

TEST(World, SetPalaceLocations) {
  auto world = [] {
    World w;
    // Palace 3 has two spots, 0 and 2, so the test shows which of them receives the new locations.
    for (uint8_t p : {3, 7, 3}) {
      const size_t s = off_map(w);
      w.spots[s].kind = SpotKind::Palace;
      w.spots[s].sub = p;
    }
    w.locs = {loc(0, I::Raft, {}, LocKey::palace_item(3, 0)), loc(1, std::nullopt, {}, LocKey::thunderbird()),
              loc(0, std::nullopt, {}, LocKey::boss(3)),      loc(1, std::nullopt, {}, LocKey::dark_hero()),
              loc(2, I::Candle, {}, LocKey::town(3)),         loc(1, std::nullopt, {}, LocKey::boss(7))};
    return w;
  };
  auto keys = [](const World& w) {
    std::vector<std::pair<uint8_t, uint8_t>> k;
    for (const ItemLoc& l : w.locs) k.emplace_back(l.key.kind, l.key.a);
    return k;
  };
  // Spot 9 does not exist: set_palace_locations has to replace it with the spot of the palace. The
  // second entry keeps the default key, seen below as {0, 0}.
  const std::vector<ItemLoc> fresh = {loc(9, I::Cross, {}, LocKey::palace_item(0, 1)), loc(9, std::nullopt)};

  World w = world();
  w.set_palace_locations(3, fresh);
  // The item and the boss of palace 3 go, the others keep their order, and the new ones follow at
  // the end. Town 3 shares the number but not the kind, so it stays. The new entries sit on spot
  // 0, the first spot of the palace.
  EXPECT_EQ(keys(w), (std::vector<std::pair<uint8_t, uint8_t>>{{4, 0}, {5, 0}, {1, 3}, {3, 7}, {2, 0}, {0, 0}}));
  EXPECT_EQ(w.locs[4].spot, 0u);
  EXPECT_EQ(w.locs[5].spot, 0u);

  w = world();
  w.set_palace_locations(7, fresh);
  // For palace 7 the thunderbird and dark hero locations are removed too, although their keys
  // carry no palace number.
  EXPECT_EQ(keys(w), (std::vector<std::pair<uint8_t, uint8_t>>{{2, 3}, {3, 3}, {1, 3}, {2, 0}, {0, 0}}));
  EXPECT_EQ(w.locs[3].spot, 1u);

  w = world();
  w.set_palace_locations(5, fresh);
  // No spot belongs to palace 5, so nothing is removed and the new locations are not added.
  EXPECT_EQ(w.locs, world().locs);
}

TEST(World, WizardMagicRequirements) {
  World w;
  off_map(w);
  // The requirements start as never, so a correct result proves that they were replaced and not
  // added to.
  for (uint8_t t : {0, 1, 5, 6, 7}) w.locs.push_back(loc(0, kSpells[t], R::never(), LocKey::town(t)));
  w.locs.push_back(loc(0, I::Mirror, R::never(), LocKey::town(9)));
  w.set_wizard_magic_requirements(true);
  // The container count comes on top of the item a town asks for: town 1 needs Trophy and 2
  // containers. Town 9 keeps its never, so it is outside the rule.
  const std::vector<R> with = {R::containers(1), R{{{Token::item(I::Trophy), Token::containers(2)}}},
                               R{{{Token::item(I::Child), Token::containers(6)}}}, R::containers(7),
                               R::containers(8), R::never()};
  for (size_t i = 0; i < with.size(); ++i) EXPECT_EQ(w.locs[i].req, with[i]) << i;
  w.set_wizard_magic_requirements(false);
  // Calling again with false removes the container counts from the previous call but keeps Trophy
  // and Child.
  const std::vector<R> without = {R{}, R::item(I::Trophy), R::item(I::Child), R{}, R{}, R::never()};
  for (size_t i = 0; i < without.size(); ++i) EXPECT_EQ(w.locs[i].req, without[i]) << i;
}

// ---------------------------------------------------------------------------------------------
// The solver against a plain reading of its rules that keeps nothing: every sweep floods afresh
// and each cell looks its spots up among all spots.

bool open_terrain(uint8_t code, ItemSet items) {
  // Codes up to 10 are open to anyone. 11 and 12, 'M' and 'W', fall through to false whatever the
  // items.
  if (code <= 10) return true;
  if (code == 13) return has_item(items, I::Boots);
  if (code == 14) return has_item(items, I::Hammer);
  if (code == 15) return has_item(items, I::Flute);
  return false;
}

std::vector<bool> naive_reach(const World& w, ItemSet items, uint8_t magic, std::vector<bool> reached) {
  // Fits the earlier marks to the number of spots, as reach_spots does: short lists are filled
  // with false and long ones cut.
  reached.resize(w.spots.size(), false);
  auto holds = [&](const R& r) { return r.holds(items, magic, w.spell_containers); };
  auto stands = [&](const Spot& s, size_t m, size_t c, size_t r) {
    return s.on_map && s.cont == m && s.col == c && s.row == r;
  };
  const bool start_ok = w.start_spot < w.spots.size();
  if (start_ok) reached[w.start_spot] = true;
  // Marks are set but never cleared, so the count can only grow up to the number of spots. An
  // unchanged count therefore means that another sweep would find nothing, and the loop must end.
  for (;;) {
    const auto before = std::count(reached.begin(), reached.end(), true);
    std::vector<std::vector<bool>> visited;
    for (const OverworldMap& m : w.maps) visited.emplace_back(m.cells.size(), false);
    std::vector<std::array<size_t, 3>> stack;
    // A reached spot seeds the flood whether or not its own requirement holds. Spots off the grid
    // or on a continent without a map are passed over, which also keeps the indexing below in
    // range.
    for (size_t i = 0; i < w.spots.size(); ++i) {
      const Spot& s = w.spots[i];
      if (reached[i] && s.on_map && s.cont < w.maps.size() && s.col < w.maps[s.cont].cols &&
          s.row < w.maps[s.cont].rows)
        stack.push_back({s.cont, s.col, s.row});
    }
    while (!stack.empty()) {
      const auto [m, c, r] = stack.back();
      stack.pop_back();
      const OverworldMap& map = w.maps[m];
      // Cells are marked when popped, not when pushed, so one cell can be on the stack several
      // times; the later copies are discarded here.
      if (visited[m][c + map.cols * r]) continue;
      visited[m][c + map.cols * r] = true;
      for (size_t i = 0; i < w.spots.size(); ++i)
        if (stands(w.spots[i], m, c, r) && holds(w.spots[i].req)) reached[i] = true;
      const std::array<std::pair<long, long>, 4> steps = {{{-1, 0}, {1, 0}, {0, -1}, {0, 1}}};
      for (auto [dc, dr] : steps) {
        // Signed arithmetic turns a step left of column 0 into -1, which the next line rejects.
        // Unsigned, it would wrap to a huge index.
        const long nc = long(c) + dc, nr = long(r) + dr;
        if (nc < 0 || nr < 0 || nc >= long(map.cols) || nr >= long(map.rows)) continue;
        if (visited[m][nc + map.cols * nr] || !open_terrain(map.at(nc, nr), items)) continue;
        bool any = false, open = false;
        for (const Spot& s : w.spots)
          if (stands(s, m, nc, nr)) {
            any = true;
            open = open || holds(s.req);
          }
        // A cell without spots needs passable terrain alone. A cell with spots also needs at least
        // one whose requirement holds.
        if (!any || open) stack.push_back({m, size_t(nc), size_t(nr)});
      }
    }
    // Being reached is not enough to use a link: the spot must be open too, except for the start.
    // start_ok keeps an invalid start from being compared.
    auto usable = [&](size_t i) { return reached[i] && ((start_ok && i == w.start_spot) || holds(w.spots[i].req)); };
    for (const Passage& p : w.links) {
      if (!holds(p.req)) continue;
      const bool forth = usable(p.from);
      const bool back = !p.one_way && usable(p.to);
      if (forth) reached[p.to] = true;
      if (back) reached[p.from] = true;
    }
    if (std::count(reached.begin(), reached.end(), true) == before) return reached;
  }
}

Reach naive_solve(const World& w, Inventory inv) {
  Reach out;
  out.taken.assign(w.locs.size(), false);
  std::vector<bool> reached;
  for (;;) {
    // Carries the marks over from the previous sphere. Items and containers only grow, so a spot
    // once reached stays valid.
    reached = naive_reach(w, inv.items, inv.magic, reached);
    std::vector<size_t> sphere;
    for (size_t i = 0; i < w.locs.size(); ++i) {
      const ItemLoc& l = w.locs[i];
      if (!out.taken[i] && l.spot < reached.size() && reached[l.spot] && l.req.holds(inv, w.spell_containers))
        sphere.push_back(i);
    }
    // Each further round takes at least one location, so the loop ends after at most as many
    // spheres as there are locations.
    if (sphere.empty()) break;
    // Items are collected after the whole sphere is known. Collecting during the search would let
    // one location open another within the same sphere and merge two steps into one.
    for (size_t i : sphere) {
      out.taken[i] = true;
      inv.collect(w.locs[i].item);
    }
    out.spheres.push_back(sphere);
  }
  out.reached = reached;
  out.inventory = inv;
  return out;
}

struct RandomWorlds {
  // The seed is constant and the draws use the engine with a plain remainder. The standard fixes
  // the output of mt19937_64 but not that of its distributions, so world n is the same on each
  // platform and a failing number can be replayed.
  std::mt19937_64 rng{20240611};

  // Zero choices give 0 without a draw, which also avoids a division by zero when a world has no
  // maps or spots.
  size_t below(size_t n) { return n ? size_t(rng() % n) : 0; }
  bool chance(int percent) { return below(100) < size_t(percent); }

  ItemId item() {
    // Contains the three items that open terrain and two spells that need containers, so a pickup
    // often changes what can be reached.
    constexpr ItemId kPool[] = {I::Boots, I::Hammer, I::Flute, I::Fairy, I::Jump, I::Glove, I::Raft, I::Candle};
    return kPool[below(std::size(kPool))];
  }
  R req() {
    // No alternatives means always open. Without this share most worlds would be stuck at the
    // start.
    if (chance(35)) return {};
    R r;
    const size_t alts = 1 + below(2);
    for (size_t a = 0; a < alts; ++a) {
      R::Alt alt;
      const size_t n = 1 + below(2);
      for (size_t t = 0; t < n; ++t) {
        const size_t k = below(20);
        // Of 20 values, 0 gives a Never, 1 to 3 a container count between 4 and 7, and the other
        // 16 an item.
        alt.push_back(k == 0 ? Token::never() : k < 4 ? Token::containers(uint8_t(4 + below(4))) : Token::item(item()));
      }
      r.alts.push_back(alt);
    }
    return r;
  }

  World world() {
    // Repeated glyphs act as weights: 10 of 18 cells are open to anyone, 6 need an item and 2 stay
    // closed.
    constexpr std::string_view kTerrain = "......TCP=MWwwRRDD";
    World w;
    const size_t maps = chance(5) ? 0 : 1 + below(3);
    for (size_t m = 0; m < maps; ++m) {
      OverworldMap map;
      map.cols = 1 + below(12);
      map.rows = 1 + below(10);
      for (size_t i = 0; i < map.cols * map.rows; ++i)
        map.cells.push_back(uint8_t(overworld::terrain::kGlyphs.find(kTerrain[below(kTerrain.size())])));
      w.maps.push_back(map);
    }
    const size_t spots = chance(5) ? 0 : 1 + below(25);
    for (size_t i = 0; i < spots; ++i) {
      Spot s;
      s.req = req();
      s.on_map = chance(85);
      // Now and then the index equals the number of maps, which puts the spot on a continent that
      // does not exist. The column and row below can likewise fall one past the edge.
      s.cont = uint8_t(below(maps + (chance(5) ? 1 : 0)));
      const OverworldMap* m = s.cont < maps ? &w.maps[s.cont] : nullptr;
      s.col = uint8_t(below((m ? m->cols : 3) + (chance(5) ? 1 : 0)));
      s.row = uint8_t(below((m ? m->rows : 3) + (chance(5) ? 1 : 0)));
      w.spots.push_back(s);
    }
    // Equals the number of spots now and then, so worlds without a valid start are tested too.
    w.start_spot = below(spots + (chance(5) ? 1 : 0));
    // Link ends index the spots directly and are not checked, so a world without spots gets no
    // links.
    const size_t links = spots ? below(12) : 0;
    // A braced list is evaluated from left to right, so the draws happen in a set order, unlike
    // function arguments.
    for (size_t i = 0; i < links; ++i) w.links.push_back({req(), below(spots), below(spots), chance(50)});
    const size_t locs = chance(5) ? 0 : 1 + below(24);
    for (size_t i = 0; i < locs; ++i) {
      ItemLoc l;
      l.spot = below(spots + (chance(5) ? 1 : 0));
      l.req = req();
      // Of 12 values, one leaves the location empty, three give a magic container and eight an
      // item from the pool.
      const size_t k = below(12);
      if (k == 0) l.item = std::nullopt;
      else if (k < 4) l.item = I::MagicContainer;
      else l.item = item();
      w.locs.push_back(l);
    }
    return w;
  }

  Inventory start() {
    Inventory inv;
    for (int i = 0; i < 3; ++i)
      if (chance(30)) inv.items |= item_bit(item());
    // 3 to 5 containers lie on both sides of the 4 that Fairy needs and below most of the drawn
    // counts, so containers found on the way matter.
    inv.magic = uint8_t(3 + below(3));
    return inv;
  }
};

TEST(SolverReference, RandomToyWorlds) {
  RandomWorlds gen;
  size_t deep = 0, grown = 0;
  for (int n = 0; n < 4000; ++n) {
    const World w = gen.world();
    const Inventory inv = gen.start();
    std::vector<bool> earlier;
    // Between 0 and spots + 1 entries, so the earlier list may be shorter than, equal to or longer
    // than the spots.
    for (size_t i = gen.below(w.spots.size() + 2); i > 0; --i) earlier.push_back(gen.chance(20));
    const std::vector<bool> first = w.reach_spots(inv.items, inv.magic, earlier);
    // Tested apart from the solver, since only a direct call can pass arbitrary earlier marks,
    // including spots that nothing leads to.
    ASSERT_EQ(first, naive_reach(w, inv.items, inv.magic, earlier)) << n;
    const Reach got = w.solve_from(inv);
    const Reach want = naive_solve(w, inv);
    ASSERT_EQ(got.reached, want.reached) << n;
    ASSERT_EQ(got.taken, want.taken) << n;
    ASSERT_EQ(got.spheres, want.spheres) << n;
    ASSERT_EQ(got.inventory, want.inventory) << n;
    deep += got.spheres.size() >= 3;
    // Compares the final reach with what the starting inventory reaches by itself; a difference
    // means that the items found opened something.
    grown += got.reached != w.reach_spots(inv.items, inv.magic);
  }
  // The worlds are not trivial: many take several steps, and in many the items found open
  // terrain, spots or links that were closed at the start.
  EXPECT_GT(deep, 300u);
  EXPECT_GT(grown, 300u);
  RecordProperty("deep", int(deep));
  RecordProperty("grown", int(grown));
}

}  // namespace
}  // namespace vl_rando::world
