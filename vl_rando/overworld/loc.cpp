/*
 * Converts location slots between their four packed table bytes and Loc, and answers lookups in
 * the constant slot definitions. read_table() takes a raw PRG image and gathers each slot's bytes
 * from four parallel tables; write_slot() spreads a packed value back over the same layout in a
 * Rom. The definitions are compile-time arrays, so the spans and pointers handed out stay valid
 * for the whole run. A slot number means nothing without its continent, as the same numbers are
 * used again on each one.
 */
#include "vl_rando/overworld/loc.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "vl_base/text.hpp"

namespace vl_rando::overworld::loc {

namespace {

using K = LocKind;

// Every linked set is a run of consecutive slots.
constexpr auto kSeq = [] {
  // Entry i holds i, so a linked set can be a view into this one array and needs no list of its
  // own.
  std::array<uint8_t, kSlots> s{};
  for (size_t i = 0; i < kSlots; ++i) s[i] = uint8_t(i);
  return s;
}();
// grp(10, 2) is the view {10, 11}. A group includes the slot that carries it, so code walking a
// group to find the other ends must skip its own slot. first + n must not exceed 63.
constexpr std::span<const uint8_t> grp(size_t first, size_t n) { return std::span(kSeq).subspan(first, n); }
constexpr std::span<const uint8_t> kNoGroup{};

// Takes the fields in an order that reads well in the tables and rearranges them for LocDef, whose
// members are filled by position. Reordering LocDef's members means changing the return line too.
constexpr LocDef def(Cont c, uint8_t slot, std::string_view name, K kind, std::span<const uint8_t> group = kNoGroup,
                     uint8_t palace = 0) {
  return {name, group, kind, palace, slot, c};
}

constexpr Cont W = Cont::West, D = Cont::DeathMountain, E = Cont::East, M = Cont::Maze;

// Slot numbers rise but have gaps: 31, 33 to 39, 46 and everything above 54 have no entry, so a
// position in this array is not a slot number. Use def_of() to go from slot to definition.
constexpr LocDef kWest[] = {
    def(W, 0, "North Palace", K::Start),
    def(W, 1, "Trophy cave", K::Item),
    def(W, 2, "Forest by the start", K::Minor),
    def(W, 3, "Magic container cave", K::Item),
    def(W, 4, "Forest by Saria", K::Minor),
    def(W, 5, "Grass tile", K::Item),
    def(W, 6, "Bagu's woods 1", K::Minor),
    def(W, 7, "Mountain pass road", K::Road),
    def(W, 8, "Swamp 1", K::Minor),
    def(W, 9, "Graveyard tile", K::Minor),
    def(W, 10, "Parapa cave north", K::Cave, grp(10, 2)),
    def(W, 11, "Parapa cave south", K::Cave, grp(10, 2)),
    def(W, 12, "Jump cave north", K::Cave, grp(12, 2)),
    def(W, 13, "Jump cave south", K::Cave, grp(12, 2)),
    def(W, 14, "P-bag cave", K::Item),
    def(W, 15, "Medicine cave", K::Item),
    def(W, 16, "Heart container cave", K::Item),
    def(W, 17, "Fairy cave hole", K::Cave, grp(17, 2)),
    def(W, 18, "Fairy cave exit", K::Cave, grp(17, 2)),
    def(W, 19, "Bridge north of Saria", K::Road),
    def(W, 20, "Bridge east of Saria", K::Road),
    def(W, 21, "Long bridge west", K::Road),
    def(W, 22, "Long bridge east", K::Road),
    def(W, 23, "Forest by the jump cave", K::Minor),
    def(W, 24, "Swamp 2", K::Minor),
    def(W, 25, "Forest east of Saria", K::Minor),
    def(W, 26, "Bagu's woods 2", K::Minor),
    def(W, 27, "Bagu's woods 3", K::Minor),
    def(W, 28, "Bagu's woods 4", K::Minor),
    def(W, 29, "Bagu's woods 5", K::Minor),
    def(W, 30, "Road tile", K::Minor),
    def(W, 32, "Desert tile", K::Minor),
    def(W, 40, "West bridge", K::Connector),
    def(W, 41, "West raft", K::Connector),
    def(W, 42, "Death Mountain entrance", K::Connector),
    def(W, 43, "Death Mountain exit", K::Connector),
    def(W, 44, "King's tomb", K::Special),
    def(W, 45, "Rauru", K::Town),
    def(W, 47, "Ruto", K::Town),
    def(W, 48, "Saria (south)", K::Town, grp(48, 2)),
    def(W, 49, "Saria (north)", K::Town, grp(48, 2)),
    def(W, 50, "Bagu's house", K::Special),
    def(W, 51, "Mido", K::Town),
    def(W, 52, "Palace 1", K::Palace, kNoGroup, 1),
    def(W, 53, "Palace 2", K::Palace, kNoGroup, 2),
    def(W, 54, "Palace 3", K::Palace, kNoGroup, 3),
};

// Slots 0 to 27 form fourteen pairs that each start at an even slot. The single slot 28 shifts the
// two sets of four to 29 and 33, so a partner cannot be found by flipping the lowest bit there; go
// through group.
constexpr LocDef kDm[] = {
    def(D, 0, "Cave 1 A", K::Cave, grp(0, 2)),
    def(D, 1, "Cave 1 B", K::Cave, grp(0, 2)),
    def(D, 2, "Cave 2 A", K::Cave, grp(2, 2)),
    def(D, 3, "Cave 2 B", K::Cave, grp(2, 2)),
    def(D, 4, "Cave 3 A", K::Cave, grp(4, 2)),
    def(D, 5, "Cave 3 B", K::Cave, grp(4, 2)),
    def(D, 6, "Cave 4 A", K::Cave, grp(6, 2)),
    def(D, 7, "Cave 4 B", K::Cave, grp(6, 2)),
    def(D, 8, "Cave 5 A", K::Cave, grp(8, 2)),
    def(D, 9, "Cave 5 B", K::Cave, grp(8, 2)),
    def(D, 10, "Cave 6 A", K::Cave, grp(10, 2)),
    def(D, 11, "Cave 6 B", K::Cave, grp(10, 2)),
    def(D, 12, "Cave 7 A", K::Cave, grp(12, 2)),
    def(D, 13, "Cave 7 B", K::Cave, grp(12, 2)),
    def(D, 14, "Cave 8 A", K::Cave, grp(14, 2)),
    def(D, 15, "Cave 8 B", K::Cave, grp(14, 2)),
    def(D, 16, "Cave 9 A", K::Cave, grp(16, 2)),
    def(D, 17, "Cave 9 B", K::Cave, grp(16, 2)),
    def(D, 18, "Cave 10 A", K::Cave, grp(18, 2)),
    def(D, 19, "Cave 10 B", K::Cave, grp(18, 2)),
    def(D, 20, "Cave 11 A", K::Cave, grp(20, 2)),
    def(D, 21, "Cave 11 B", K::Cave, grp(20, 2)),
    def(D, 22, "Cave 12 A", K::Cave, grp(22, 2)),
    def(D, 23, "Cave 12 B", K::Cave, grp(22, 2)),
    def(D, 24, "Cave 13 A", K::Cave, grp(24, 2)),
    def(D, 25, "Cave 13 B", K::Cave, grp(24, 2)),
    def(D, 26, "Cave 14 A", K::Cave, grp(26, 2)),
    def(D, 27, "Cave 14 B", K::Cave, grp(26, 2)),
    def(D, 28, "Hammer cave", K::Item),
    def(D, 29, "Four-way cave 1 A", K::Cave, grp(29, 4)),
    def(D, 30, "Four-way cave 1 B", K::Cave, grp(29, 4)),
    def(D, 31, "Four-way cave 1 C", K::Cave, grp(29, 4)),
    def(D, 32, "Four-way cave 1 D", K::Cave, grp(29, 4)),
    def(D, 33, "Four-way cave 2 A", K::Cave, grp(33, 4)),
    def(D, 34, "Four-way cave 2 B", K::Cave, grp(33, 4)),
    def(D, 35, "Four-way cave 2 C", K::Cave, grp(33, 4)),
    def(D, 36, "Four-way cave 2 D", K::Cave, grp(33, 4)),
    def(D, 40, "Death Mountain bridge", K::Connector),
    def(D, 41, "Death Mountain raft", K::Connector),
    def(D, 42, "Death Mountain west exit", K::Connector),
    def(D, 43, "Death Mountain east exit", K::Connector),
    def(D, 56, "Spectacle rock", K::Item),
};

// Pairs here start at odd slots, such as 11 and 15. In the pair 19 and 20 the end comes before the
// start, so the order within a group says nothing about direction.
constexpr LocDef kEast[] = {
    def(E, 0, "Forest by Nabooru", K::Minor),
    def(E, 1, "Forest by palace 6", K::Minor),
    def(E, 2, "Trap road 1", K::Road),
    def(E, 3, "Trap road 2", K::Road),
    def(E, 4, "Trap road 3", K::Road),
    def(E, 5, "Trap road to the valley", K::Road),
    def(E, 6, "Bridge to palace 6", K::Road),
    def(E, 7, "Bridge to Kasuto", K::Road),
    def(E, 8, "Desert trap 1", K::Road),
    def(E, 9, "Desert trap 2", K::Road),
    def(E, 10, "Water tile", K::Item),
    def(E, 11, "Nabooru cave south", K::Cave, grp(11, 2)),
    def(E, 12, "Nabooru cave north", K::Cave, grp(11, 2)),
    def(E, 13, "P-bag cave 1", K::Item),
    def(E, 14, "P-bag cave 2", K::Item),
    def(E, 15, "Kasuto cave west", K::Cave, grp(15, 2)),
    def(E, 16, "Kasuto cave east", K::Cave, grp(15, 2)),
    def(E, 17, "Valley cave 2 start", K::Cave, grp(17, 2)),
    def(E, 18, "Valley cave 2 end", K::Cave, grp(17, 2)),
    def(E, 19, "Valley cave 1 end", K::Cave, grp(19, 2)),
    def(E, 20, "Valley cave 1 start", K::Cave, grp(19, 2)),
    def(E, 21, "Swamp tile", K::Minor),
    def(E, 23, "Desert tile 1", K::Minor),
    def(E, 24, "Desert tile 2", K::Minor),
    def(E, 25, "Desert tile 3", K::Minor),
    def(E, 26, "Desert tile", K::Item),
    def(E, 27, "Forest tile", K::Minor),
    def(E, 28, "Lava tile 1", K::Minor),
    def(E, 29, "Lava tile 2", K::Minor),
    def(E, 30, "Lava trap 1", K::Road),
    def(E, 31, "Lava trap 2", K::Road),
    def(E, 32, "Lava trap 3", K::Road),
    def(E, 40, "East bridge", K::Connector),
    def(E, 41, "East raft", K::Connector),
    def(E, 42, "East cave 1", K::Connector),
    def(E, 43, "East cave 2", K::Connector),
    def(E, 45, "Nabooru", K::Town),
    def(E, 47, "Darunia", K::Town),
    def(E, 49, "New Kasuto", K::Town),
    def(E, 51, "Old Kasuto", K::Town),
    def(E, 52, "Palace 5", K::Palace, kNoGroup, 5),
    def(E, 53, "Palace 6", K::Palace, kNoGroup, 6),
    def(E, 54, "Great Palace", K::Palace, kNoGroup, 7),
};

// The seven Road slots and the two Item slots are the same numbers as kTraps and kDrops in the
// maze generator, and palace slot 52 is its kPalace. Change both places together.
constexpr LocDef kMaze[] = {
    def(M, 37, "Maze trap 1", K::Road),
    def(M, 38, "Maze trap 2", K::Road),
    def(M, 39, "Magic container drop", K::Item),
    def(M, 40, "Maze Island bridge", K::Connector),
    def(M, 41, "Maze Island raft", K::Connector),
    def(M, 42, "Maze Island cave 1", K::Connector),
    def(M, 43, "Maze Island cave 2", K::Connector),
    def(M, 52, "Palace 4", K::Palace, kNoGroup, 4),
    def(M, 55, "Child drop", K::Item),
    def(M, 57, "Maze trap 3", K::Road),
    def(M, 58, "Maze trap 4", K::Road),
    def(M, 59, "Maze trap 5", K::Road),
    def(M, 60, "Maze trap 6", K::Road),
    def(M, 61, "Maze trap 7", K::Road),
};

// These lists are narrower than the Connector kind. West Realm, for example, defines slot 40 as a
// Connector but leaves it out here, so neither can stand in for the other.
constexpr uint8_t kWestConnectors[] = {41, 42, 43};
constexpr uint8_t kDmConnectors[] = {42, 43};
constexpr uint8_t kEastConnectors[] = {40, 41};
constexpr uint8_t kMazeConnectors[] = {40};

}  // namespace

// Splits every bit of the four bytes into a field, so bytes() can restore them exactly. b0 = 0xA3
// gives y_flag set and y = 35, which is map row 5; b3 = 0x61 gives world 1 with flag5 and flag6
// set.
Loc Loc::unpack(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  Loc l;
  l.y = b0 & 0x7F;
  l.y_flag = (b0 & 0x80) != 0;
  l.x = b1 & 0x3F;
  l.x_hi = b1 >> 6;
  l.map = b2 & 0x3F;
  l.map_hi = b2 >> 6;
  l.world = b3 & 0x1F;
  l.flag5 = (b3 & 0x20) != 0;
  l.flag6 = (b3 & 0x40) != 0;
  l.flag7 = (b3 & 0x80) != 0;
  return l;
}

// Masks y, x, map and world so that a value too large for its field cannot spill into the flag
// bits beside it. It is cut without an error: x = 70 is stored as 6.
std::array<uint8_t, 4> Loc::bytes() const {
  return {uint8_t(y_flag << 7 | (y & 0x7F)), uint8_t(x_hi << 6 | (x & 0x3F)), uint8_t(map_hi << 6 | (map & 0x3F)),
          uint8_t(flag7 << 7 | flag6 << 6 | flag5 << 5 | (world & 0x1F))};
}

uint32_t Loc::packed() const {
  const auto b = bytes();
  // Each byte is widened before the shift, since shifting an int by 24 would reach the sign bit
  // for bytes of 0x80 and up. Bytes 23 0A 05 61 (hex) give 0x61050A23, the form write_slot()
  // takes.
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

Result<std::array<Loc, kSlots>> read_table(std::span<const uint8_t> prg, Cont c) {
  const map::ContInfo& in = map::info(c);
  // Integer division ignores an incomplete bank at the end, so a table is only looked for in whole
  // banks.
  const size_t banks = prg.size() / rom::kBankSize;
  if (in.bank >= banks)
    return std::unexpected(RandoError::rom(fmt::format("bank {} does not exist (PRG has {} banks)", in.bank, banks)));
  // Table addresses are CPU addresses in the window at $8000; subtracting that leaves the offset
  // within the bank.
  const size_t base = in.bank * rom::kBankSize + (in.table - 0x8000);
  std::array<Loc, kSlots> out{};
  for (size_t i = 0; i < kSlots; ++i) {
    uint8_t b[4];
    for (size_t k = 0; k < 4; ++k) {
      // Byte 2 of slot 5 is at base + 2 * 63 + 5 = base + 131. The bank test above does not cover
      // a table running past the end of the data, so every offset is tested too.
      const size_t at = base + k * kSlots + i;
      if (at >= prg.size())
        return std::unexpected(
            RandoError::rom(fmt::format("PRG offset {} out of range", vl_base::text::hex0x(at))));
      b[k] = prg[at];
    }
    out[i] = Loc::unpack(b[0], b[1], b[2], b[3]);
  }
  return out;
}

// slot must be below 63: in the first table, 63 would already be slot 0 of the second. The value
// is not checked, and when a write fails, the bytes before it are not put back.
Result<void> write_slot(rom::Rom& rom, Cont c, uint8_t slot, uint32_t value) {
  const map::ContInfo& in = map::info(c);
  for (size_t k = 0; k < 4; ++k) {
    const uint8_t b = uint8_t(value >> (8 * k));
    // For slot 5 and k = 1 this writes bits 8 to 15 of the value to table + 68.
    if (auto w = rom.write_cpu(in.bank, uint16_t(in.table + k * kSlots + slot), std::span(&b, 1)); !w)
      return std::unexpected(RandoError(w.error()));
  }
  return {};
}

std::span<const LocDef> loc_defs(Cont c) {
  switch (c) {
    case Cont::West: return kWest;
    case Cont::DeathMountain: return kDm;
    case Cont::East: return kEast;
    case Cont::Maze: return kMaze;
  }
  // Reached only for a value outside the four continents; the empty span makes def_of() return
  // nullptr.
  return {};
}

// Searches by slot because the tables have gaps. Callers must test for nullptr, as many valid slot
// numbers have no definition.
const LocDef* def_of(Cont c, uint8_t slot) {
  const auto defs = loc_defs(c);
  const auto it = std::ranges::find(defs, slot, &LocDef::slot);
  return it == defs.end() ? nullptr : &*it;
}

std::span<const uint8_t> vanilla_connectors(Cont c) {
  switch (c) {
    case Cont::West: return kWestConnectors;
    case Cont::DeathMountain: return kDmConnectors;
    case Cont::East: return kEastConnectors;
    case Cont::Maze: return kMazeConnectors;
  }
  return {};
}

}  // namespace vl_rando::overworld::loc
