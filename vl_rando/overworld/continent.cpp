/*
 * Loads a continent from the ROM into a Continent value, answers questions about its slots, and
 * carries slot changes back into the grid or the ROM. Continent::vanilla follows the map pointer
 * to the stream, decodes it, reads the slot table, and derives used, present, icon and cover from
 * the two. is_placed is the common gate: placed, single_tiles, slot_at and paint_icons skip a slot
 * that is unused, absent or off the map. paint_icons touches the grid and its change mark, while
 * write_table touches only the ROM's slot table.
 */
#include "vl_rando/overworld/continent.hpp"

#include <algorithm>

namespace vl_rando::overworld::continent {

namespace {

// East Realm's reveal bytes in the fixed bank: slot, row byte and revealed tile.
struct RevealAt {
  Reveal reveal;
  // CPU addresses read through bank 7; each names the byte that holds the value, not the value
  // itself.
  uint16_t slot, row_byte, tile;
};
constexpr RevealAt kReveals[] = {
    {Reveal::Flute, 0xDF66, 0xDF68, 0xDF64},
    {Reveal::Hammer, 0xDF67, 0xDF69, 0xDF65},
};

// A column past the grid counts as Water, because the cell index would otherwise run into another
// row. The row is not checked here: mark calls this only after on_map(), and the reveal loop after
// its own row test.
Terrain cell_or_water(const map::Grid& grid, const loc::Loc& l) {
  if (l.x >= map::kCols) return Terrain::Water;
  return grid[map::cell(size_t(l.row()), l.x)];
}

}  // namespace

Result<uint32_t> stream_offset(const rom::Rom& rom, Cont c, uint16_t pointer) {
  auto off = rom.cpu_offset(map::info(c).bank, pointer);
  if (!off) return std::unexpected(RandoError(off.error()));
  return *off;
}

std::span<const uint8_t> stream_at(const rom::Rom& rom, uint32_t offset) {
  const std::span<const uint8_t> prg(rom.prg);
  if (offset >= prg.size()) return {};
  return prg.subspan(offset, std::min(map::kMaxBytes, prg.size() - offset));
}

Result<Continent> Continent::vanilla(const rom::Rom& rom, Cont c) {
  const map::ContInfo& in = map::info(c);
  auto lo = rom.read_cpu(in.bank, in.map_pointer);
  if (!lo) return std::unexpected(RandoError(lo.error()));
  auto hi = rom.read_cpu(in.bank, uint16_t(in.map_pointer + 1));
  if (!hi) return std::unexpected(RandoError(hi.error()));
  // The pointer is stored low byte first: 0x34 followed by 0x12 gives 0x1234.
  const uint16_t pointer = uint16_t(*lo | *hi << 8);
  auto offset = stream_offset(rom, c, pointer);
  if (!offset) return std::unexpected(offset.error());
  auto decoded = map::decode(stream_at(rom, *offset), in.rows, in.fill);
  if (!decoded) return std::unexpected(decoded.error());
  auto table = loc::read_table(rom.prg, c);
  if (!table) return std::unexpected(table.error());

  Continent k;
  k.cont = c;
  k.grid = decoded->grid;
  k.rows = in.rows;
  k.cols = map::kCols;
  k.locs = *table;
  // Slots off the map keep Grass, since mark samples the grid only for slots that are on it.
  k.icon.fill(Terrain::Grass);
  k.cover.fill(Terrain::Grass);
  k.map_ptr = pointer;
  if (c == Cont::West) k.raft_dock = 0;
  if (c == Cont::East) k.raft_dock = 1;

  const auto mark = [&](uint8_t s, bool used) {
    const loc::Loc& l = k.locs[s];
    k.used[s] = used;
    k.present[s] = used && l.on_map();
    if (l.on_map()) k.icon[s] = k.cover[s] = cell_or_water(k.grid, l);
  };
  const auto connectors = loc::vanilla_connectors(c);
  for (const loc::LocDef& d : loc::loc_defs(c)) {
    if (d.kind == loc::LocKind::Palace) k.palace[d.slot] = d.palace;
    // A connector slot counts as used only when it is among the continent's vanilla connectors;
    // defined slots of other kinds are used in any case.
    mark(d.slot, d.kind != loc::LocKind::Connector || std::ranges::find(connectors, d.slot) != connectors.end());
  }
  // Written like the others, so it follows slot 28 in a shuffle and leaves the map with it.
  if (c == Cont::East) mark(loc::kEastShadow, true);

  if (c == Cont::East) {
    for (const RevealAt& r : kReveals) {
      auto slot = rom.read_cpu(7, r.slot);
      if (!slot) return std::unexpected(RandoError(slot.error()));
      auto row_byte = rom.read_cpu(7, r.row_byte);
      if (!row_byte) return std::unexpected(RandoError(row_byte.error()));
      auto tile = rom.read_cpu(7, r.tile);
      if (!tile) return std::unexpected(RandoError(tile.error()));
      const uint8_t s = *slot;
      // The low seven bits are the row with its bias, the top bit is the flag: 0xB0 gives y 0x30
      // and y_flag true.
      const uint8_t y = *row_byte & 0x7F;
      // The slot range is tested first because the arrays after it are indexed with s. An entry
      // that fails is skipped without an error, and the slot stays as mark left it.
      if (s >= kSlots || !k.used[s] || k.present[s] || y < loc::kRowBias || y - loc::kRowBias >= int(map::kRows))
        continue;
      loc::Loc& l = k.locs[s];
      l.y = y;
      l.y_flag = (*row_byte & 0x80) != 0;
      // From here on the slot takes part like a visible one, yet slot_bytes still clears its byte
      // 0 because reveal is set.
      k.present[s] = true;
      k.reveal[s] = r.reveal;
      // mark took no cover for this slot, which was off the map then, so it is sampled at the
      // place just assigned.
      k.cover[s] = cell_or_water(k.grid, l);
      k.icon[s] = static_cast<Terrain>(*tile & 0x0F);
    }
  }
  return k;
}

bool Continent::is_placed(uint8_t slot) const {
  return slot < kSlots && used[slot] && present[slot] && locs[slot].on_map();
}

std::vector<uint8_t> Continent::placed() const {
  std::vector<uint8_t> out;
  for (uint8_t s = 0; s < kSlots; ++s)
    if (is_placed(s)) out.push_back(s);
  return out;
}

// The slot must be below kSlots, as nothing here checks it. Slot 22 counts as hidden only while
// row and column both equal slot 28's; once the two are apart it shows again.
bool Continent::hidden(uint8_t slot) const {
  if (reveal[slot]) return true;
  // East Realm's slot 22 shares slot 28's place, and so its hiding; only slot 28 is ever revealed.
  if (cont != Cont::East || slot != loc::kEastShadow || !reveal[loc::kEastShadowed]) return false;
  const loc::Loc &l = locs[slot], &shared = locs[loc::kEastShadowed];
  return l.y == shared.y && l.x == shared.x;
}

uint32_t Continent::slot_bytes(uint8_t slot) const {
  uint32_t v = locs[slot].packed();
  // Byte 0 is the lowest byte: 0x12345678 becomes 0x12345600.
  if (!present[slot] || hidden(slot)) v &= 0xFFFFFF00u;
  return v;
}

// Compares with the table as the ROM holds it now, so repeating the call writes nothing new. A
// failed write returns at once and leaves the earlier slots written.
Result<void> Continent::write_table(rom::Rom& rom, bool clear_unused) const {
  auto current = loc::read_table(rom.prg, cont);
  if (!current) return std::unexpected(current.error());
  for (uint8_t s = 0; s < kSlots; ++s) {
    const loc::Loc& now = (*current)[s];
    if (used[s]) {
      const uint32_t v = slot_bytes(s);
      if (v == now.packed()) continue;
      if (auto w = loc::write_slot(rom, cont, s, v); !w) return w;
    } else if ((clear_unused || loc::def_of(cont, s)) && now.on_map()) {
      if (auto w = loc::write_slot(rom, cont, s, now.packed() & 0xFFFFFF00u); !w) return w;
    }
  }
  return {};
}

std::vector<SingleTile> Continent::single_tiles() const {
  std::vector<SingleTile> out;
  for (uint8_t s = 0; s < kSlots; ++s) {
    if (!is_placed(s)) continue;
    const loc::LocDef* d = loc::def_of(cont, s);
    // Tests reveal and not hidden(), so slot 22 adds no entry of its own for the cell that slot 28
    // already lists.
    if (reveal[s] || (d && d->kind == loc::LocKind::Palace))
      out.push_back({s, {uint32_t(locs[s].row()), locs[s].x}});
  }
  return out;
}

// When two placed slots share a cell the lower number wins, so East Realm's slot 22 is returned
// before slot 28.
std::optional<uint8_t> Continent::slot_at(uint32_t row, uint32_t col) const {
  for (uint8_t s = 0; s < kSlots; ++s)
    if (is_placed(s) && uint32_t(locs[s].row()) == row && locs[s].x == col) return s;
  return std::nullopt;
}

void Continent::paint_icons() {
  for (uint8_t s = 0; s < kSlots; ++s) {
    if (!is_placed(s)) continue;
    const Terrain tile = reveal[s] ? cover[s] : icon[s];
    const loc::Loc& l = locs[s];
    if (l.x < map::kCols) {
      Terrain& at = grid[map::cell(size_t(l.row()), l.x)];
      if (at != tile) {
        at = tile;
        map_changed = true;
      }
    } else if (tile != Terrain::Water) {
      // There is no grid cell to paint past the last column, so a tile other than Water is only
      // noted as a change.
      map_changed = true;
    }
  }
}

std::vector<map::Tile> tiles_of(const std::vector<SingleTile>& singles) {
  std::vector<map::Tile> out;
  out.reserve(singles.size());
  for (const SingleTile& t : singles) out.push_back(t.at);
  return out;
}

}  // namespace vl_rando::overworld::continent
