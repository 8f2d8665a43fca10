/*
 * Finds the East Realm slots marked for the flute and the hammer and writes their data into fixed
 * places in the ROM. write() handles the palace first and then the town, and each half either
 * writes the full set of bytes or, when no slot qualifies, a single 0xFF. Tile numbers and
 * palettes are read back from the same ROM through metatile() and attribute(), so changes to those
 * tables must be made before write() runs.
 */
#include "vl_rando/overworld/hidden.hpp"

#include <initializer_list>
#include <optional>

namespace vl_rando::overworld::hidden {

namespace {

using continent::Continent;
using continent::Reveal;

// The first table holds four bytes per terrain code and the second one byte per code. They are
// 0x40 bytes apart, room for sixteen codes.
constexpr uint16_t kMetatiles = 0x87A3, kPalettes = 0x87E3;
constexpr uint8_t kFixed = 7, kBank2 = 2;

// One byte where the game keeps it.
struct Put {
  uint8_t bank;
  uint16_t addr;
  uint8_t byte;
};

// Stops at the first write that fails and does not undo the ones before it.
Result<void> put_all(rom::Rom& rom, std::initializer_list<Put> puts) {
  for (const Put& p : puts)
    if (auto w = rom.write_cpu(p.bank, p.addr, std::span(&p.byte, 1)); !w) return std::unexpected(RandoError(w.error()));
  return {};
}

// Returns the lowest matching slot; further slots with the same mark are ignored. A slot that is
// unused, absent or off the map counts as not hidden.
std::optional<uint8_t> find(const Continent& e, Reveal r) {
  for (uint8_t s = 0; s < continent::kSlots; ++s)
    if (e.reveal[s] == r && e.used[s] && e.present[s] && e.locs[s].on_map()) return s;
  return std::nullopt;
}

Result<void> write_palace(rom::Rom& rom, const Continent& e, bool legacy) {
  const auto slot = find(e, Reveal::Flute);
  // 0xFF stands in the row byte for no palace. A real one cannot collide with it: y is 30 to 104
  // on the map, so y - 2 is at most 102.
  if (!slot) return put_all(rom, {{kBank2, 0x8372, 0xFF}});
  const uint8_t s = *slot;
  const loc::Loc& l = e.locs[s];
  const Terrain tile = legacy ? Terrain::Palace : e.icon[s];
  // The same row goes out in three forms: y - 2, byte 0 with y_flag in bit 7, and plain y.
  auto w = put_all(rom, {{kBank2, 0x8372, uint8_t(l.y - 2)},
                         {kBank2, 0x8378, l.x},
                         {kFixed, 0xDF60, terrain::code(e.cover[s])},
                         {kFixed, 0xDF64, terrain::code(tile)},
                         {kFixed, 0xDF66, s},
                         {kFixed, 0xDF68, l.bytes()[0]},
                         {kFixed, 0xCCB0, l.y}});
  if (!w) return w;
  auto mt = metatile(rom, tile);
  if (!mt) return std::unexpected(mt.error());
  // Works on a copy of the grid so that the palette is computed with the revealed tile in place,
  // while the continent itself stays unchanged.
  map::Grid view = e.grid;
  const uint32_t r = uint32_t(l.row());
  if (l.x < map::kCols) view[map::cell(r, l.x)] = tile;
  auto attr = attribute(rom, l.y, l.x, view);
  if (!attr) return std::unexpected(attr.error());
  // The name-table address of the cell's upper tile row; the lower row is one tile row on.
  const uint16_t a = uint16_t(0x2000 + (r % 15) * 64 + (r % 30 > 14 ? 0x800 : 0) + (l.x % 16) * 2);
  // For row 20, column 5: 0x2000 + 5 * 64 + 0x800 + 10 gives a = 0x294A and b = 0x296A.
  const uint16_t b = uint16_t(a + 0x20);
  // Three records of address high, address low, count and data, closed by 0xFF. The metatile is
  // stored column by column, so the upper tile row takes entries 0 and 2 and the lower one entries
  // 1 and 3.
  const std::array<uint8_t, 15> update = {uint8_t(a >> 8), uint8_t(a), 2, (*mt)[0], (*mt)[2],
                                          uint8_t(b >> 8), uint8_t(b), 2, (*mt)[1], (*mt)[3],
                                          uint8_t(attr->address >> 8), uint8_t(attr->address), 1, attr->value, 0xFF};
  if (auto u = rom.write_cpu(kFixed, 0xDF6A, update); !u) return std::unexpected(RandoError(u.error()));
  return {};
}

Result<void> write_town(rom::Rom& rom, const Continent& e, bool legacy) {
  const auto slot = find(e, Reveal::Hammer);
  if (!slot) return put_all(rom, {{kFixed, 0xDF9C, 0xFF}});
  const uint8_t s = *slot;
  const loc::Loc& l = e.locs[s];
  const Terrain tile = legacy ? Terrain::Town : e.icon[s];
  // Unlike the palace, the town stores its plain map row and x + 1. The row is at most 74, so it
  // cannot be mistaken for the 0xFF that marks no town.
  auto w = put_all(rom, {{kFixed, 0xDF61, terrain::code(e.cover[s])},
                         {kFixed, 0xDF65, terrain::code(tile)},
                         {kFixed, 0xDF67, s},
                         {kFixed, 0xDF69, l.bytes()[0]},
                         {kFixed, 0xDF9C, uint8_t(l.row())},
                         {kFixed, 0xDFA2, uint8_t(l.x + 1)}});
  if (!w) return w;
  auto mt = metatile(rom, tile);
  if (!mt) return std::unexpected(mt.error());
  return put_all(rom, {{kFixed, 0xDFA6, (*mt)[0]},
                       {kFixed, 0xDFAB, (*mt)[1]},
                       {kFixed, 0xDFB0, (*mt)[2]},
                       {kFixed, 0xDFB5, (*mt)[3]},
                       {kFixed, 0xCCC4, l.bytes()[1]},
                       {kFixed, 0xCCCB, l.y}});
}

}  // namespace

Result<std::array<uint8_t, 4>> metatile(const rom::Rom& rom, Terrain t) {
  std::array<uint8_t, 4> out{};
  for (size_t k = 0; k < 4; ++k) {
    auto b = rom.read_cpu(0, uint16_t(kMetatiles + 4 * terrain::code(t) + k));
    if (!b) return std::unexpected(RandoError(b.error()));
    out[k] = *b;
  }
  return out;
}

Result<Attribute> attribute(const rom::Rom& rom, uint8_t y, uint8_t x, const map::Grid& view) {
  const int r = int(y) - 30;
  // In C++ the remainder of a negative number is negative, so 15 is added for a y below 30. Row -1
  // gives band 14, not -1.
  const int band = ((r % 15) + 15) % 15;
  const int in_band = band & 14;
  const int top = r - band + in_band;  // (r div 15) * 15 + ((r mod 15) AND 14)
  const int left = x & 62;
  auto palette = [&](int row, int col) -> Result<uint8_t> {
    Terrain t = Terrain::Water;
    // A block can reach past the map edge; cells out there take the palette of Water.
    if (row >= 0 && row < int(map::kRows) && col >= 0 && col < int(map::kCols))
      t = view[map::cell(size_t(row), size_t(col))];
    auto b = rom.read_cpu(0, uint16_t(kPalettes + terrain::code(t)));
    if (!b) return std::unexpected(RandoError(b.error()));
    return uint8_t(*b & 3);
  };
  // A band has 15 rows, so its last row has no partner: only two cells count and the upper four
  // bits stay 0.
  const int cells = in_band == 14 ? 2 : 4;
  uint8_t value = 0;
  for (int k = 0; k < cells; ++k) {
    auto p = palette(top + k / 2, left + k % 2);
    if (!p) return std::unexpected(p.error());
    // Each cell fills two bits, in the order top left, top right, bottom left, bottom right.
    // Palettes 1, 2, 3, 0 give 0x39.
    value = uint8_t(value | *p << (2 * k));
  }
  const int mod30 = ((r % 30) + 30) % 30;
  // For y = 50, x = 5 the row is 20 and in_band 4, so the address is 0x23C0 + 0x800 + 16 + 2 =
  // 0x2BD2.
  const uint16_t address = uint16_t(0x23C0 + (mod30 > 14 ? 0x800 : 0) + in_band * 4 + ((x / 2) & 7));
  return Attribute{address, value};
}

Result<void> write(rom::Rom& rom, const continent::Continent& east, bool legacy) {
  if (auto p = write_palace(rom, east, legacy); !p) return p;
  return write_town(rom, east, legacy);
}

}  // namespace vl_rando::overworld::hidden
