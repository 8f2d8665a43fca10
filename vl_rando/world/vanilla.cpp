// The logic model of the unchanged game: continent grids, the places of the four location tables,
// cave passages and continent crossings, and the overworld, town and palace item locations.
#include <fmt/format.h>

#include "vl_base/text.hpp"
#include "vl_rando/world.hpp"

namespace vl_rando::world {

namespace {

using I = ItemId;

// The position of an entry in `kConts` is the continent number used throughout: as `Spot::cont`,
// as the index into `kSlots` and as the index into `World::maps`.
struct ContDef {
  std::string_view name;
  uint32_t map;    // PRG offset of the map stream
  uint32_t table;  // PRG offset of the location table: y, x, map and world bytes, 63 each
  size_t rows;     // rows the stream holds; the grid always has 75
};
// Death Mountain and Maze Island hold 60 rows: what follows their streams is other data.
constexpr ContDef kConts[4] = {
    {"West Realm", 0x505C, 0x461F, 75},
    {"Death Mountain", 0x664C, 0x60FC, 60},
    {"East Realm", 0x9046, 0x861F, 75},
    {"Maze Island", 0xA64C, 0xA0FC, 60},
};
// Shorter streams are padded to this height, so the four grids share one size of 75 by 64, or 4800
// cells.
constexpr size_t kGridRows = 75, kGridCols = 64;
// Code 11 is terrain the flood never enters with any inventory, so rows padded with it stay
// closed.
constexpr uint8_t kMountain = 11;
// These numbers must keep the order of `kConts` and `kSlots`, because they index both.
constexpr uint8_t kWest = 0, kDm = 1, kEast = 2, kMaze = 3;

// Both ends are inclusive, so {32, 32} is a single slot.
struct SlotRange {
  uint8_t first, last;
};
// A slot outside these ranges gets no spot. In the West Realm that leaves out 31, 33 to 40 and 46.
constexpr SlotRange kWestSlots[] = {{0, 30}, {32, 32}, {41, 45}, {47, 54}};
constexpr SlotRange kDmSlots[] = {{0, 36}, {42, 43}, {56, 56}};
constexpr SlotRange kEastSlots[] = {{0, 32}, {40, 41}, {45, 45}, {47, 47}, {49, 49}, {51, 54}};
constexpr SlotRange kMazeSlots[] = {{37, 40}, {52, 52}, {55, 55}, {57, 61}};
// Indexed by continent number; `World::vanilla` walks it to create the spots.
constexpr std::span<const SlotRange> kSlots[4] = {kWestSlots, kDmSlots, kEastSlots, kMazeSlots};

// A display name for one slot. A slot without an entry falls back to a name made up in
// `spot_name`.
struct Named {
  uint8_t cont, slot;
  std::string_view name;
};
// Death Mountain lists just four slots here, since its numbered caves get generated names.
constexpr Named kSpotNames[] = {
    {kWest, 0, "North Palace"}, {kWest, 1, "Trophy Cave"}, {kWest, 2, "Forest near the start"},
    {kWest, 3, "Magic Container Cave"}, {kWest, 4, "Forest by Saria"}, {kWest, 5, "Grass Tile"},
    {kWest, 6, "Bagu's Woods 1"}, {kWest, 7, "Trap Road"}, {kWest, 8, "Swamp 1"},
    {kWest, 9, "Graveyard 1"}, {kWest, 10, "Parapa Cave North"}, {kWest, 11, "Parapa Cave South"},
    {kWest, 12, "Jump Cave North"}, {kWest, 13, "Jump Cave South"}, {kWest, 14, "West P-Bag Cave"},
    {kWest, 15, "Medicine Cave"}, {kWest, 16, "Heart Container Cave"}, {kWest, 17, "Fairy Cave Drop"},
    {kWest, 18, "Fairy Cave Exit"}, {kWest, 19, "Bridge north of Saria"}, {kWest, 20, "Bridge east of Saria"},
    {kWest, 21, "Bridge after DM (west)"}, {kWest, 22, "Bridge after DM (east)"},
    {kWest, 23, "Forest by the Jump Cave"}, {kWest, 24, "Swamp 2"}, {kWest, 25, "Forest east of Saria"},
    {kWest, 26, "Bagu's Woods 2"}, {kWest, 27, "Bagu's Woods 3"}, {kWest, 28, "Bagu's Woods 4"},
    {kWest, 29, "Bagu's Woods 5"}, {kWest, 30, "Road"}, {kWest, 32, "Desert"},
    {kWest, 41, "Raft Dock (West)"}, {kWest, 42, "Death Mountain Entrance"},
    {kWest, 43, "Death Mountain Exit"}, {kWest, 44, "King's Tomb"}, {kWest, 45, "Rauru"},
    {kWest, 47, "Ruto"}, {kWest, 48, "Saria (south)"}, {kWest, 49, "Saria (north)"},
    {kWest, 50, "Bagu's House"}, {kWest, 51, "Mido"}, {kWest, 52, "Palace 1 site"},
    {kWest, 53, "Palace 2 site"}, {kWest, 54, "Palace 3 site"},
    {kDm, 28, "Hammer Cave"}, {kDm, 42, "DM Connector 1"}, {kDm, 43, "DM Connector 2"},
    {kDm, 56, "Spectacle Rock"},
    {kEast, 0, "Forest by Nabooru"}, {kEast, 1, "Forest by Palace 6"}, {kEast, 2, "Trap Road 1"},
    {kEast, 3, "Trap Road 2"}, {kEast, 4, "Trap Road 3"}, {kEast, 5, "Trap Road to the Valley"},
    {kEast, 6, "Bridge to Palace 6"}, {kEast, 7, "Bridge to Kasuto"}, {kEast, 8, "Desert Trap 1"},
    {kEast, 9, "Desert Trap 2"}, {kEast, 10, "Water Tile"}, {kEast, 11, "Nabooru Passthrough South"},
    {kEast, 12, "Nabooru Passthrough North"}, {kEast, 13, "Sunken P-Bag Cave"},
    {kEast, 14, "Risen P-Bag Cave"}, {kEast, 15, "New Kasuto Passthrough West"},
    {kEast, 16, "New Kasuto Passthrough East"}, {kEast, 17, "Valley Passthrough 2 Start"},
    {kEast, 18, "Valley Passthrough 2 End"}, {kEast, 19, "Valley Passthrough 1 End"},
    {kEast, 20, "Valley Passthrough 1 Start"}, {kEast, 21, "Swamp"}, {kEast, 22, "Lava (unused)"},
    {kEast, 23, "Desert 1"}, {kEast, 24, "Desert 2"}, {kEast, 25, "Desert 3"}, {kEast, 26, "Desert Tile"},
    {kEast, 27, "Forest 2"}, {kEast, 28, "Lava 1"}, {kEast, 29, "Lava 2"}, {kEast, 30, "Lava Trap 1"},
    {kEast, 31, "Lava Trap 2"}, {kEast, 32, "Lava Trap 3"}, {kEast, 40, "Bridge to Maze Island"},
    {kEast, 41, "Raft Dock (East)"}, {kEast, 45, "Nabooru"}, {kEast, 47, "Darunia"},
    {kEast, 49, "New Kasuto"}, {kEast, 51, "Old Kasuto"}, {kEast, 52, "Palace 5 site"},
    {kEast, 53, "Palace 6 site"}, {kEast, 54, "Great Palace site"},
    {kMaze, 37, "Maze Trap 1"}, {kMaze, 38, "Maze Trap 2"}, {kMaze, 39, "Magic Container Drop"},
    {kMaze, 40, "Bridge to East"}, {kMaze, 52, "Palace 4 site"}, {kMaze, 55, "Child Drop"},
    {kMaze, 57, "Maze Trap 3"}, {kMaze, 58, "Maze Trap 4"}, {kMaze, 59, "Maze Trap 5"},
    {kMaze, 60, "Maze Trap 6"}, {kMaze, 61, "Maze Trap 7"},
};

// The meaning of `sub` depends on `kind`: the palace number for a palace, the town number for a
// town, and the destination continent for a connector.
struct KindDef {
  uint8_t cont, slot;
  SpotKind kind;
  uint8_t sub;
};
// Saria's halves, slots 48 and 49, share town number 2, and Bagu's House is 8, past the end of
// `kTownNames`. The two ends of a crossing use the same slot number: West 42 names continent 1,
// and Death Mountain 42 names continent 0 in return.
constexpr KindDef kKinds[] = {
    {kWest, 52, SpotKind::Palace, 1}, {kWest, 53, SpotKind::Palace, 2}, {kWest, 54, SpotKind::Palace, 3},
    {kMaze, 52, SpotKind::Palace, 4}, {kEast, 52, SpotKind::Palace, 5}, {kEast, 53, SpotKind::Palace, 6},
    {kEast, 54, SpotKind::Palace, 7},
    {kWest, 45, SpotKind::Town, 0}, {kWest, 47, SpotKind::Town, 1}, {kWest, 48, SpotKind::Town, 2},
    {kWest, 49, SpotKind::Town, 2}, {kWest, 50, SpotKind::Town, 8}, {kWest, 51, SpotKind::Town, 3},
    {kEast, 45, SpotKind::Town, 4}, {kEast, 47, SpotKind::Town, 5}, {kEast, 49, SpotKind::Town, 6},
    {kEast, 51, SpotKind::Town, 7},
    {kWest, 41, SpotKind::Connector, 2}, {kWest, 42, SpotKind::Connector, 1},
    {kWest, 43, SpotKind::Connector, 1}, {kDm, 42, SpotKind::Connector, 0},
    {kDm, 43, SpotKind::Connector, 0}, {kEast, 40, SpotKind::Connector, 3},
    {kEast, 41, SpotKind::Connector, 0}, {kMaze, 40, SpotKind::Connector, 2},
};

// East Realm's hidden palace and hidden town: shown at a fixed cell once revealed.
struct HiddenDef {
  // Grid coordinates counted from 0, not the table's y, which is 30 higher: row 72 corresponds to
  // y = 102.
  uint8_t slot, col, row;
  ItemId reveal;
};
// Slot 53 is the site of Palace 6 and slot 49 is New Kasuto, so reaching either needs its reveal
// item first.
constexpr HiddenDef kHidden[] = {{53, 45, 72, I::Flute}, {49, 61, 51, I::Hammer}};

// The item's name and access rule come from its spot, so an entry needs only the byte's position,
// the slot and a category.
struct OverworldItemDef {
  uint32_t file_offset;  // in the vanilla iNES image
  uint8_t cont, slot;
  LocCategory category;
};
// These offsets count the iNES header and have to pass through `prg_from_ines` before they index
// PRG data.
constexpr OverworldItemDef kOverworldItems[] = {
    {0x4DEA, kWest, 1, LocCategory::Plain},    {0x502A, kWest, 3, LocCategory::Plain},
    {0x4DD7, kWest, 5, LocCategory::Plain},    {0x4FE2, kWest, 14, LocCategory::PbagCave},
    {0x5069, kWest, 15, LocCategory::Plain},   {0x4FF5, kWest, 16, LocCategory::Plain},
    {0x6512, kDm, 28, LocCategory::Plain},     {0x65C3, kDm, 56, LocCategory::Plain},
    {0x8FAA, kEast, 10, LocCategory::Plain},   {0x8ECC, kEast, 13, LocCategory::PbagCave},
    {0x8FB3, kEast, 14, LocCategory::PbagCave}, {0x9011, kEast, 26, LocCategory::Plain},
    {0xA5A8, kMaze, 39, LocCategory::Plain},   {0xA58B, kMaze, 55, LocCategory::Plain},
};

// Indexed by town number, the `sub` of a town in `kKinds`.
constexpr std::string_view kTownNames[8] = {"Rauru",   "Ruto",    "Saria",      "Mido",
                                            "Nabooru", "Darunia", "New Kasuto", "Old Kasuto"};
// The quest item each wizard of towns 1-5 asks for.
constexpr std::optional<ItemId> kWizardQuest[8] = {std::nullopt, I::Trophy, I::Mirror, I::Medicine,
                                                   I::Water,     I::Child,  std::nullopt, std::nullopt};
// These two are PRG offsets already, unlike the file offsets of `kOverworldItems`. The tower's is
// the higher, which the single range check in `add_town_locations` relies on.
constexpr uint32_t kSpellTower = 0xDB85, kBasement = 0xDB7C;

// Side-view pointer tables (iNES file offset, bank of pointers below $C000) by palace group.
struct SceneTable {
  // Converted to a PRG offset before use, whereas `bank` is used as it stands to turn a pointer
  // into an offset.
  uint32_t file_offset;
  uint8_t bank;
};
// Group A serves palaces 1, 2 and 5, group B serves 3, 4 and 6, and the last is for the Great
// Palace.
constexpr SceneTable kGroupA{0x10533, 4}, kGroupB{0x12010, 4}, kGroupGp{0x14533, 5};
// Two bytes per pointer, so a table covers 126 bytes.
constexpr size_t kScenesPerTable = 63;

// `room` guards the item room and `boss` the boss checkpoint. Both come on top of the requirement
// for entering the palace, which sits on its spot.
struct PalaceDef {
  std::optional<ItemId> item;  // the Great Palace holds none
  Requirement room, boss;
};

// Any number outside 1 to 6 gets the Great Palace's rules and no item, so a caller must not
// dereference `item` for palace 7.
PalaceDef palace_def(uint8_t p) {
  using R = Requirement;
  const R glove_fairy = R::all({I::Glove, I::Fairy});
  switch (p) {
    case 1: return {I::Candle, R::always(), R::always()};
    // The boss needs the Glove that this room holds in the unchanged game. With Jump alone the
    // solver takes the item room in one sphere and the boss in a later one, once the Glove has
    // been collected.
    case 2: return {I::Glove, R::any({I::Jump, I::Fairy}), R::and_(R::any({I::Jump, I::Fairy}), R::item(I::Glove))};
    case 3: {
      // The Glove is mandatory here, while either of the two sword techniques will do.
      const R r = R::and_(R::item(I::Glove), R::any({I::Downstab, I::Upstab}));
      return {I::Raft, r, r};
    }
    // Fairy is enough for the item room; the boss needs Reflect as well.
    case 4: return {I::Boots, R::item(I::Fairy), R::all({I::Fairy, I::Reflect})};
    case 5: return {I::Flute, R::item(I::Fairy), R::item(I::Fairy)};
    case 6: return {I::Cross, glove_fairy, glove_fairy};
    default: {
      // Both techniques are needed here, unlike Palace 3. `add_vanilla_palaces` adds Thunder to
      // this for the two final checkpoints.
      const R r = R::all({I::Glove, I::Fairy, I::Downstab, I::Upstab});
      return {std::nullopt, r, r};
    }
  }
}

// Turns a ROM access error into the error type that this file's `Result` functions return, keeping
// its message.
RandoError rom_error(const rom::Error& e) { return RandoError::rom(e.message()); }

// A failed read becomes an error for the caller to pass on, so a ROM that is too short stops the
// build of the world instead of yielding a made-up byte.
Result<uint8_t> read(const rom::Rom& rom, uint32_t offset) {
  auto b = rom.read(offset);
  if (!b) return std::unexpected(rom_error(b.error()));
  return *b;
}

// Needed for the offsets given as positions in the iNES image; `rom.read` and `rom.prg` work with
// PRG offsets.
Result<uint32_t> prg_from_ines(const rom::Rom& rom, uint32_t file_offset) {
  auto p = rom.prg_from_ines(file_offset);
  if (!p) return std::unexpected(rom_error(p.error()));
  return *p;
}

// The table is searched first so that Death Mountain slot 28 is called Hammer Cave, while slot 5,
// which has no entry, becomes "DM Cave (slot 5)".
std::string spot_name(uint8_t cont, uint8_t slot) {
  for (const Named& n : kSpotNames)
    if (n.cont == cont && n.slot == slot) return std::string(n.name);
  if (cont == kDm && slot < 37) return fmt::format("DM Cave (slot {})", slot);
  return fmt::format("{} slot {}", kConts[cont].name, slot);
}

// Saria (2) is exempt because its two halves may be joined by a passage. Bagu's House (8) counts
// as another town.
bool is_other_town(const Spot& s) { return s.kind == SpotKind::Town && s.sub != 2; }
// Like the other towns, the tomb is kept out of the passages decoded from x bytes.
bool is_kings_tomb(const Spot& s) { return s.cont == kWest && s.slot == 44; }

// The grid of a stream holding `rows` rows; the rows below it are Mountain.
OverworldMap read_map(const rom::Rom& rom, const ContDef& c) {
  // Only the rows the stream really holds are decoded; reading 75 rows for a 60-row continent
  // would turn unrelated data into terrain.
  OverworldMap m = OverworldMap::decode(rom.prg, c.map, c.rows, kGridCols);
  // For 60 rows this grows the grid from 3840 to 4800 cells, the new 960 being Mountain. `rows`
  // must be raised to match, since the flood takes the grid's height from it.
  m.cells.resize(kGridRows * kGridCols, kMountain);
  m.rows = kGridRows;
  return m;
}

// Builds one spot from its four table bytes, then applies the hidden places and the kinds. The raw
// bytes are kept because `World::vanilla` and `add_town_locations` test bits that are not decoded
// here.
Result<Spot> read_spot(const rom::Rom& rom, uint8_t cont, uint8_t slot) {
  Spot s;
  for (size_t k = 0; k < 4; ++k) {
    // The table is four runs of 63 bytes, one run per field. The x byte of West slot 1 is at
    // 0x461F + 0x3F + 1 = 0x465F.
    auto b = read(rom, uint32_t(kConts[cont].table + k * 0x3F + slot));
    if (!b) return std::unexpected(b.error());
    s.raw[k] = *b;
  }
  s.name = spot_name(cont, slot);
  s.cont = cont;
  s.slot = slot;
  // The top bit of y is not part of the position. The two top bits of x are masked off below as
  // well; they hold the passage distance.
  const int y = s.raw[0] & 0x7F;
  s.col = s.raw[1] & 0x3F;
  // Rows start at y = 30, so y = 30 is row 0 and y = 102 is row 72. A smaller y means the spot is
  // not shown on the map, and its row is clamped to 0.
  s.on_map = y >= 30;
  s.row = uint8_t(std::max(y - 30, 0));
  // A table y of 30 or more means the ROM already shows the place, so its own position stands and
  // no reveal item is asked for.
  if (cont == kEast && y <= 29) {
    for (const HiddenDef& h : kHidden) {
      if (h.slot != slot) continue;
      s.col = h.col;
      s.row = h.row;
      s.on_map = s.hidden = true;
      // This must be set before the kinds are applied, because the palace rule below is joined to
      // it.
      s.req = Requirement::item(h.reveal);
    }
  }
  for (const KindDef& k : kKinds) {
    if (k.cont != cont || k.slot != slot) continue;
    s.kind = k.kind;
    s.sub = k.sub;
    // Joined rather than assigned, so that a hidden palace keeps its reveal item: Palace 6 needs
    // the Flute and also Fairy or the Magic Key.
    if (k.kind == SpotKind::Palace) s.req = Requirement::and_(s.req, Requirement::any({I::Fairy, I::MagicKey}));
    // Required spots are what `unbeatable_reason` reports when the solver cannot reach them.
    // Connectors and ordinary spots are not.
    s.required = k.kind == SpotKind::Palace || k.kind == SpotKind::Town;
  }
  return s;
}

}  // namespace

// Walks the object list of one side-view scene and returns its items with the offset of the id
// byte itself, not of the entry's start. An offset past the end of the ROM gives an empty list.
std::vector<SceneItem> sideview_items(const rom::Rom& rom, uint32_t offset) {
  std::vector<SceneItem> out;
  const std::vector<uint8_t>& prg = rom.prg;
  const size_t p = offset;
  if (p >= prg.size()) return out;
  const size_t len = prg[p];
  // The first byte is the scene's length and the first four bytes are header, so a length of 6 is
  // the least that can hold one two-byte entry.
  if (len <= 5) return out;
  // Entries are two bytes; an item object (id $0F on a playfield row) carries a third.
  for (size_t i = 4; i + 1 < len;) {
    // The length comes from the ROM and may point past its end, so the bounds are tested again for
    // each entry.
    if (p + i + 1 >= prg.size()) break;
    // Both tests are needed: $0F in the second byte with a first byte of $D0 or more is an
    // ordinary two-byte entry.
    if (prg[p + i + 1] == 0x0F && prg[p + i] < 0xD0) {
      // If the length ends before the third byte, no item is recorded.
      if (i + 2 < len) {
        if (p + i + 2 >= prg.size()) break;
        out.push_back({uint32_t(p + i + 2), prg[p + i + 2]});
      }
      // Stepping by two here would read the item's id as the start of the next entry and misalign
      // the rest of the list.
      i += 3;
    } else {
      i += 2;
    }
  }
  return out;
}

// Searches the scenes of the palace's group and returns the first byte equal to `item`. An empty
// optional means the palace number is out of range or no scene holds the item; an error means the
// table itself could not be read.
Result<std::optional<uint32_t>> find_palace_item_offset(const rom::Rom& rom, uint8_t palace, ItemId item) {
  if (palace < 1 || palace > 7) return std::nullopt;
  const SceneTable t = palace == 7 ? kGroupGp : (palace == 3 || palace == 4 || palace == 6) ? kGroupB : kGroupA;
  auto table = prg_from_ines(rom, t.file_offset);
  if (!table) return std::unexpected(table.error());
  for (size_t k = 0; k < kScenesPerTable; ++k) {
    auto lo = read(rom, uint32_t(*table + 2 * k));
    if (!lo) return std::unexpected(lo.error());
    auto hi = read(rom, uint32_t(*table + 2 * k + 1));
    if (!hi) return std::unexpected(hi.error());
    // The pointer is little-endian. Bytes $34 and $92 give $9234, which in bank 4 is offset $1234
    // from the start of that bank.
    const uint16_t ptr = uint16_t(*lo | *hi << 8);
    // Addresses below $8000 are not in cartridge PRG space, so the entry is skipped.
    if (ptr < 0x8000) continue;
    size_t scene;
    // $C000 and up maps to the last bank whatever bank the group uses.
    if (ptr >= 0xC000) {
      scene = rom.last_bank_start() + (ptr - 0xC000);
    } else {
      // A ROM with fewer banks cannot hold this scene, and the offset would fall outside its data.
      if (t.bank >= rom.banks()) continue;
      scene = t.bank * rom::kBankSize + (ptr - 0x8000);
    }
    for (const SceneItem& s : sideview_items(rom, uint32_t(scene)))
      if (s.byte == item.value) return s.offset;
  }
  return std::nullopt;
}

// Builds the model in dependent steps: spots first, then requirements and links that look spots up
// by slot, then the item locations that store spot indices. The first read that fails ends the
// build with its error.
Result<World> World::vanilla(const rom::Rom& rom) {
  World w;
  w.check_beatable = true;
  w.start_inventory = {0, 4, 4};
  w.spell_containers = kVanillaSpellContainers;
  w.heart_cap = w.magic_cap = 8;

  for (const ContDef& c : kConts) w.maps.push_back(read_map(rom, c));
  for (uint8_t cont = 0; cont < 4; ++cont) {
    for (const SlotRange& r : kSlots[cont]) {
      for (unsigned slot = r.first; slot <= r.last; ++slot) {
        auto s = read_spot(rom, cont, uint8_t(slot));
        if (!s) return std::unexpected(s.error());
        // Spots are appended by continent and then by ascending slot. Links and locations refer to
        // them by index, so nothing may be inserted or removed before those indices once they are
        // taken.
        w.spots.push_back(std::move(*s));
      }
    }
  }
  w.start_spot = w.find_spot(kWest, 0).value_or(0);

  // Extra entry requirements.
  auto conjoin = [&](uint8_t cont, uint8_t slot, const Requirement& req) {
    // Adds to the spot's requirement instead of replacing it, and does nothing when the slot has
    // no spot.
    if (auto i = w.find_spot(cont, slot)) w.spots[*i].req = Requirement::and_(w.spots[*i].req, req);
  };
  // Applies to East Realm slots, and only where bit 6 of the world byte is set, so the rule
  // follows the ROM's own data.
  auto hard_if_bit6 = [&](uint8_t slot, ItemId id) {
    if (auto i = w.find_spot(kEast, slot); i && (w.spots[*i].raw[3] & 0x40))
      w.spots[*i].req = w.spots[*i].req.with_hard(Token::kItem, id.value);
  };
  // A spot's requirement guards walking onto it and using its links from that end. Someone who
  // comes out at slot 17 through a two-way link does not need Fairy, but entering there does.
  conjoin(kWest, 17, Requirement::item(I::Fairy));
  conjoin(kWest, 12, Requirement::any({I::Jump, I::Fairy}));
  conjoin(kEast, 10, Requirement::item(I::Boots));
  hard_if_bit6(23, I::Jump);
  hard_if_bit6(21, I::Fairy);

  // Cave passages: the top two bits of the x byte give how many slots back the other end lies.
  for (size_t i = 0; i < w.spots.size(); ++i) {
    const Spot& s = w.spots[i];
    // A distance of 0 means no passage. An x byte of $5A has top bits 01, so slot 11 would be
    // joined to slot 10.
    const uint8_t d = s.raw[1] >> 6;
    // The test of `s.slot` against `d` keeps the subtraction below from wrapping round to a high
    // slot number.
    if (d == 0 || s.slot < d || is_other_town(s) || is_kings_tomb(s)) continue;
    const auto j = w.find_spot(s.cont, uint8_t(s.slot - d));
    if (!j || is_other_town(w.spots[*j]) || is_kings_tomb(w.spots[*j])) continue;
    // A town that gets this far can only be Saria, whose halves are separated by the moat; other
    // passages are open. The link is two-way, from the lower slot to the higher.
    w.links.push_back({s.kind == SpotKind::Town ? saria_moat() : Requirement::always(), *j, i, false});
  }
  // Saria's two halves lie on either side of its river.
  if (auto south = w.find_spot(kWest, 48), north = w.find_spot(kWest, 49); south && north && !w.linked(*south, *north))
    w.links.push_back({saria_moat(), *south, *north, false});
  // These pairs are given by slot number, independently of the distance bits in the x bytes.
  constexpr std::pair<uint8_t, uint8_t> kWestCaves[] = {{10, 11}, {12, 13}, {17, 18}};
  constexpr std::pair<uint8_t, uint8_t> kEastCaves[] = {{11, 12}, {15, 16}, {17, 18}, {19, 20}};
  for (auto [a, b] : kWestCaves) w.link_slots(kWest, a, b, Requirement::always());
  for (auto [a, b] : kEastCaves) w.link_slots(kEast, a, b, Requirement::always());

  // Continent crossings, each added once from its lower-numbered end.
  std::vector<Passage> crossings;
  for (size_t i = 0; i < w.spots.size(); ++i) {
    const Spot& s = w.spots[i];
    if (s.kind != SpotKind::Connector) continue;
    // The far end has the same slot number on the continent named by `sub`.
    const auto j = w.find_spot(s.sub, s.slot);
    // West 42 finds Death Mountain 42 at a higher index and adds the link; seen from the other
    // side the index is lower and nothing is added. Slot 41, the docks, needs the Raft.
    if (j && *j > i)
      crossings.push_back({s.slot == 41 ? Requirement::item(I::Raft) : Requirement::always(), i, *j, false});
  }
  w.links.insert(w.links.end(), crossings.begin(), crossings.end());

  for (const OverworldItemDef& d : kOverworldItems) {
    const auto spot = w.find_spot(d.cont, d.slot);
    if (!spot) continue;
    auto prg = prg_from_ines(rom, d.file_offset);
    if (!prg) return std::unexpected(prg.error());
    auto byte = read(rom, *prg);
    if (!byte) return std::unexpected(byte.error());
    // A byte that is no known item leaves `id` empty, and the location is then kept but not
    // required.
    const auto id = ItemId::from_byte(*byte);
    // The location has no requirement of its own because the spot's requirement already decides
    // whether it is reached.
    w.locs.push_back({w.spots[*spot].name, Requirement::always(), std::vector<uint32_t>{*prg}, *spot,
                      id.has_value(), LocKey::overworld(d.slot, d.cont), d.category, id, id});
  }

  // Both calls look towns and palaces up among the spots, so they must come after the loop that
  // creates them.
  if (auto r = w.add_town_locations(rom); !r) return std::unexpected(r.error());
  if (auto r = w.add_vanilla_palaces(rom); !r) return std::unexpected(r.error());
  return w;
}

// Covers town keys 0 to 15: wizards 0 to 7, quest people 9 to 11, trainers 12 and 13, and the two
// New Kasuto places 14 and 15.
Result<void> World::add_town_locations(const rom::Rom& rom) {
  using R = Requirement;
  for (uint8_t n = 0; n < 16; ++n) {
    // Key 8 has no location, and letting it through would index `kPeople` at -1.
    if (n == 8) continue;
    std::string name;
    uint8_t town = 0;
    std::optional<ItemId> item;
    R req;
    LocCategory category = LocCategory::Plain;
    std::optional<uint32_t> byte_at;  // else another pass writes the item
    if (n < 8) {
      town = n;
      name = fmt::format("{} Wizard", kTownNames[n]);
      item = kSpells[n];
      // Town n asks for `containers(n + 1)`. Ruto, n = 1, gets `containers(2)` joined with the
      // Trophy, while Rauru has no quest item and needs just `containers(1)`.
      req = R::containers(uint8_t(n + 1));
      if (kWizardQuest[n]) req = R::and_(req, R::item(*kWizardQuest[n]));
      category = LocCategory::Spell;
    } else if (n <= 11) {
      // The middle value is the town number used below to find the spot, so Bagu's 8 leads to
      // Bagu's House.
      constexpr std::tuple<std::string_view, uint8_t, ItemId> kPeople[] = {
          {"Saria Table", 2, I::Mirror}, {"Nabooru Fountain", 4, I::Water}, {"Bagu", 8, I::BagusNote}};
      const auto& [person, t, gift] = kPeople[n - 9];
      name = person;
      town = t;
      item = gift;
      category = LocCategory::QuestPerson;
    } else if (n <= 13) {
      name = n == 12 ? "Mido Downstab Trainer" : "Darunia Upstab Trainer";
      town = n == 12 ? 3 : 5;
      item = n == 12 ? I::Downstab : I::Upstab;
      req = R::any({I::Jump, I::Fairy});
      category = LocCategory::Trainer;
    } else {
      // Checking the higher offset covers the basement as well, so the plain index into `rom.prg`
      // further down stays in range.
      if (rom.prg.size() <= kSpellTower)
        return std::unexpected(RandoError::rom(fmt::format("PRG offset {} out of range", vl_base::text::hex0x(kSpellTower))));
      byte_at = n == 14 ? kSpellTower : kBasement;
      name = n == 14 ? "New Kasuto Spell Tower" : "New Kasuto Granny's Basement";
      town = 6;
      item = ItemId::from_byte(rom.prg[*byte_at]);
      // The basement asks for the same containers as New Kasuto's own wizard, whose n is 6.
      req = n == 14 ? R::item(I::Spell) : R::containers(7);
    }
    // The town's spot: the first whose map byte is at least $40 or whose world byte has bit 5,
    // else the last.
    std::optional<size_t> inside, last;
    // Saria is the town with two spots: slot 48 is tried first, and if neither slot passes the
    // test, 49 is used.
    for (size_t i = 0; i < spots.size(); ++i) {
      const Spot& s = spots[i];
      if (s.kind != SpotKind::Town || s.sub != town) continue;
      last = i;
      if (!inside && (s.raw[2] >= 0x40 || (s.raw[3] & 0x20))) inside = i;
    }
    const auto spot = inside ? inside : last;
    // A town with no spot loses its locations without an error.
    if (!spot) continue;
    locs.push_back({std::move(name), std::move(req),
                    byte_at ? ItemOffsets(std::vector<uint32_t>{*byte_at}) : ItemOffsets(Elsewhere{}), *spot,
                    item.has_value(), LocKey::town(n), category, item, item});
  }
  return {};
}

// Palaces 1 to 6 get an item room and a boss, the Great Palace two final checkpoints. A palace
// without a spot is left out.
Result<void> World::add_vanilla_palaces(const rom::Rom& rom) {
  for (uint8_t p = 1; p <= 7; ++p) {
    const auto spot = palace_spot(p);
    if (!spot) continue;
    PalaceDef def = palace_def(p);
    if (p < 7) {
      // Dereferencing `def.item` relies on `palace_def` giving an item for 1 to 6.
      auto off = find_palace_item_offset(rom, p, *def.item);
      if (!off) return std::unexpected(off.error());
      // When no scene holds the expected item, the location still exists in the logic but has no
      // byte to point at.
      ItemOffsets offsets = NoOffset{};
      if (*off) offsets = std::vector<uint32_t>{**off};
      locs.push_back({fmt::format("Palace {} Item Room", p), std::move(def.room), std::move(offsets), *spot, true,
                      LocKey::palace_item(p, 0), LocCategory::PalaceItem, def.item, def.item});
      // A checkpoint holds no item. It is marked required, so an unreachable boss makes
      // `unbeatable_reason` report the world.
      locs.push_back({fmt::format("Palace {} Boss", p), std::move(def.boss), NoOffset{}, *spot, true, LocKey::boss(p),
                      LocCategory::Checkpoint, std::nullopt, std::nullopt});
    } else {
      // Thunder is joined to both checkpoints, on top of the four items from `palace_def`.
      const Requirement thunder = Requirement::item(I::Thunder);
      locs.push_back({"Thunderbird", Requirement::and_(def.room, thunder), NoOffset{}, *spot, true,
                      LocKey::thunderbird(), LocCategory::Checkpoint, std::nullopt, std::nullopt});
      locs.push_back({"Dark Hero", Requirement::and_(def.boss, thunder), NoOffset{}, *spot, true,
                      LocKey::dark_hero(), LocCategory::Checkpoint, std::nullopt, std::nullopt});
    }
  }
  return {};
}

}  // namespace vl_rando::world
