/*
 * Encodes the continents' maps and writes them to the ROM together with the tables that depend on
 * them. `write_all` encodes and measures the maps first, picks the RAM base from their sizes, and
 * only then starts to write. The `MapOut` records tie the stages together: their bytes fill the
 * map slots, and their offset pairs give the stone tables their addresses. The first error stops
 * the run and is handed up to the caller.
 */
#include "vl_rando/overworld/write.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "vl_rando/overworld/hidden.hpp"

namespace vl_rando::overworld::write {

namespace {

using map::Cont;

constexpr uint16_t kRegionBytes = 0xCB32;  // fixed bank, + continent; Maze Island has none

// Stone table entries: continent, slot, bank, address bytes, index byte; West Realm and East
// Realm first, Maze Island last.
struct StoneAt {
  Cont cont;
  uint8_t slot;
  uint8_t bank;
  uint16_t address, index;
};
constexpr StoneAt kStones[] = {
    {Cont::West, 52, 1, 0x878F, 0x8797}, {Cont::West, 53, 1, 0x8791, 0x8798}, {Cont::West, 54, 1, 0x8793, 0x8799},
    {Cont::East, 52, 2, 0x878F, 0x8797}, {Cont::East, 53, 2, 0x8791, 0x8798}, {Cont::East, 54, 2, 0x8793, 0x8799},
    {Cont::Maze, 52, 2, 0x8795, 0x879A},
};
// The Great Palace's `ldx #` in bank 2: with a palace 1-6 on its slot the operand becomes 2.
constexpr uint16_t kGreatPalaceLdx = 0x87A4;
constexpr uint8_t kLdxImmediate = 0xA2;

// Raft dock: x at $8528 + k, y at $852A + k; bridge dock: y at $8554 + k, x at $8556 + k.
constexpr uint16_t kRaftX = 0x8528, kRaftY = 0x852A, kBridgeY = 0x8554, kBridgeX = 0x8556;

Result<void> put(rom::Rom& rom, uint8_t bank, uint16_t addr, std::span<const uint8_t> bytes) {
  if (auto w = rom.write_cpu(bank, addr, bytes); !w) return std::unexpected(RandoError(w.error()));
  return {};
}
Result<void> put_byte(rom::Rom& rom, uint8_t bank, uint16_t addr, uint8_t b) {
  return put(rom, bank, addr, std::span(&b, 1));
}

const Continent& of(const std::array<Continent, 4>& conts, Cont c) { return conts[map::index(c)]; }

}  // namespace

Result<MapOut> encode_cont(const rom::Rom& rom, const Continent& c) {
  const auto singles = c.single_tiles();
  MapOut out;
  // Moved locations force a new encoding even when the terrain is the same, because the encoder is
  // told which tiles need an offset of their own. Its offsets come back in the order of `singles`,
  // which is why both are indexed by k.
  if (c.map_changed || c.locs_changed) {
    const auto tiles = continent::tiles_of(singles);
    map::Encoded e = map::encode(c.grid, tiles);
    out.bytes = std::move(e.bytes);
    for (size_t k = 0; k < singles.size(); ++k) out.pairs.emplace_back(singles[k].slot, e.offsets[k]);
    out.changed = true;
    return out;
  }
  auto offset = continent::stream_offset(rom, c.cont, c.map_ptr);
  if (!offset) return std::unexpected(offset.error());
  const auto stream = continent::stream_at(rom, *offset);
  auto d = map::decode(stream, map::info(c.cont).rows, terrain::Terrain::Water);
  if (!d) return std::unexpected(d.error());
  // A column past the map's edge must not be used as a cell index, so it gets `kNone`, which
  // `stone_of` later turns into an empty entry.
  for (const continent::SingleTile& t : singles)
    out.pairs.emplace_back(t.slot, t.at.col < map::kCols ? d->byte_of[map::cell(t.at.row, t.at.col)] : map::kNone);
  out.bytes.assign(stream.begin(), stream.begin() + std::ptrdiff_t(d->used));
  return out;
}

// Palace 3 on a tile at stream offset 0x0120, with a base of 0x7000, gives address 0x7120 and
// index 2. Palace 7, an empty slot or an unplaced one gives the default entry.
Stone stone_of(const Continent& c, const MapOut& out, uint8_t slot, uint16_t base) {
  const auto& p = c.palace[slot];
  const bool palace = p && *p >= 1 && *p <= 6 && c.is_placed(slot);
  const auto pair = std::ranges::find(out.pairs, slot, &std::pair<uint8_t, uint16_t>::first);
  // A tile the stream does not hold has no RAM address to turn to stone.
  if (!palace || pair == out.pairs.end() || pair->second == map::kNone) return {};
  return {uint16_t(base + pair->second), uint8_t(*p - 1)};
}

Result<void> write_stone_tables(rom::Rom& rom, const std::array<Continent, 4>& conts,
                                const std::array<MapOut, 4>& outs, uint16_t base) {
  auto entry = [&](const StoneAt& s) { return stone_of(of(conts, s.cont), outs[map::index(s.cont)], s.slot, base); };
  auto put_entry = [&](const StoneAt& s) -> Result<void> {
    // Empty entries are written as well, so a slot that no longer holds a palace loses its old
    // address and index.
    const Stone st = entry(s);
    // Low byte first: 0x7120 goes out as 0x20, 0x71.
    const std::array<uint8_t, 2> addr = {uint8_t(st.address), uint8_t(st.address >> 8)};
    if (auto w = put(rom, s.bank, s.address, addr); !w) return w;
    return put_byte(rom, s.bank, s.index, st.index);
  };
  const std::span<const StoneAt> realms = std::span(kStones).first(6);
  for (const StoneAt& s : realms)
    if (auto w = put_entry(s); !w) return w;
  // The sixth realm entry is East Realm's slot 54. Its index differs from 0xFF only when a palace
  // 1-6 is placed there.
  if (entry(realms[5]).index != 0xFF) {
    auto op = rom.read_cpu(2, kGreatPalaceLdx);
    if (!op) return std::unexpected(RandoError(op.error()));
    // The operand is changed only if the expected opcode stands before it, so a ROM with other
    // code at this place keeps its byte.
    if (*op == kLdxImmediate)
      if (auto w = put_byte(rom, 2, kGreatPalaceLdx + 1, 0x02); !w) return w;
  }
  return put_entry(kStones[6]);
}

Result<void> write_dock_spots(rom::Rom& rom, const std::array<Continent, 4>& conts) {
  for (const Continent& c : conts) {
    auto docked = [&](uint8_t s) { return c.used[s] && c.present[s] && c.locs[s].on_map(); };
    // A raft spot needs both a placed location and a known dock number, since that number selects
    // the table entry.
    if (docked(loc::kRaft) && c.raft_dock) {
      const loc::Loc& l = c.locs[loc::kRaft];
      if (auto w = put_byte(rom, 0, uint16_t(kRaftX + *c.raft_dock), l.x); !w) return w;
      // The y goes out as the location holds it, with the row bias still in it, unlike the row
      // `sync` works out.
      if (auto w = put_byte(rom, 0, uint16_t(kRaftY + *c.raft_dock), l.y); !w) return w;
    }
    if (c.cont != Cont::West && docked(loc::kBridge)) {
      const loc::Loc& l = c.locs[loc::kBridge];
      // East Realm uses the second entry, y at 0x8555 and x at 0x8557; the other continents that
      // get this far use the first.
      const uint16_t k = c.cont == Cont::East ? 1 : 0;
      if (auto w = put_byte(rom, 0, uint16_t(kBridgeY + k), l.y); !w) return w;
      if (auto w = put_byte(rom, 0, uint16_t(kBridgeX + k), l.x); !w) return w;
    }
  }
  return {};
}

Result<void> write_all(rom::Rom& rom, const std::array<Continent, 4>& conts, bool hidden_legacy, bool east_changed) {
  std::array<MapOut, 4> outs;
  for (size_t i = 0; i < 4; ++i) {
    auto o = encode_cont(rom, conts[i]);
    if (!o) return std::unexpected(o.error());
    outs[i] = std::move(*o);
  }
  for (size_t i = 0; i < 4; ++i)
    if (outs[i].changed && outs[i].bytes.size() > map::kMaxBytes)
      return std::unexpected(RandoError::retry(
          fmt::format("{} map is {} bytes (max {})", map::name(conts[i].cont), outs[i].bytes.size(), map::kMaxBytes)));

  // The base is one value for all four continents, so a single changed map over the vanilla limit
  // moves it for every stone address. It has to be settled before the stone tables are written.
  uint16_t base = map::kVanillaBase;
  if (std::ranges::any_of(outs, [](const MapOut& o) { return o.changed && o.bytes.size() > map::kVanillaMax; })) {
    if (auto p = map::apply_size_patch(rom); !p) return p;
    base = map::kPatchedBase;
  }

  for (size_t i = 0; i < 4; ++i) {
    if (!outs[i].changed) continue;
    const map::ContInfo& in = map::info(conts[i].cont);
    std::vector<uint8_t> padded = outs[i].bytes;
    // Each map is filled up to its whole slot, so nothing of an earlier, longer stream stays
    // behind it. The slots meet exactly: 0xB470 plus 1408 (0x580) is 0xB9F0.
    padded.resize(map::kMaxBytes, kMapPad);
    const uint16_t at = kMapSlot[map::index(conts[i].cont)];
    if (auto w = put(rom, in.bank, at, padded); !w) return w;
    const std::array<uint8_t, 2> ptr = {uint8_t(at), uint8_t(at >> 8)};
    if (auto w = put(rom, in.bank, in.map_pointer, ptr); !w) return w;
  }

  for (const Continent& c : conts) {
    if (c.locs_changed || c.map_changed) {
      const bool clear_unused = c.cont == Cont::DeathMountain || c.cont == Cont::Maze;
      if (auto w = c.write_table(rom, clear_unused); !w) return w;
    }
    // The region byte depends on neither change flag; it is written whenever the continent carries
    // one.
    if (c.region_byte && c.cont != Cont::Maze)
      if (auto w = put_byte(rom, 7, uint16_t(kRegionBytes + map::index(c.cont)), *c.region_byte); !w) return w;
  }

  const bool any_map = std::ranges::any_of(outs, &MapOut::changed);
  const bool any_locs = std::ranges::any_of(conts, &Continent::locs_changed);
  // A stone address needs both the tile's offset and the slot's palace, so a change to either on
  // one continent rewrites the whole table. Unchanged continents still supply offsets from their
  // decoded streams.
  if (any_map || any_locs)
    if (auto w = write_stone_tables(rom, conts, outs, base); !w) return w;
  if (any_locs)
    if (auto w = write_dock_spots(rom, conts); !w) return w;
  if (east_changed) return hidden::write(rom, of(conts, Cont::East), hidden_legacy);
  return {};
}

}  // namespace vl_rando::overworld::write
