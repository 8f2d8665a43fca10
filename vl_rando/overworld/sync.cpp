/*
 * Copies the continents' current state into the world's maps and spots, changing the world in
 * place, and does nothing unless the world is checked for beatability. Spots are updated continent
 * by continent, matched by continent code and slot. The palace step comes last and gathers the
 * palace slots of every continent before it swaps anything, so a palace may trade places across
 * continents.
 */
#include "vl_rando/overworld/sync.hpp"

#include <optional>
#include <utility>
#include <vector>

namespace vl_rando::overworld::sync {

namespace {

using continent::Continent;
using map::Cont;
using continent::Reveal;
using world::ItemId;
using world::Requirement;
using world::SpotKind;
using world::Token;

// East Realm's slots whose flag-6 bit asks for Jump or Fairy.
constexpr uint8_t kEastJumpSlots[] = {21, 23};

std::optional<size_t> first_spot(const world::World& w, Cont c, uint8_t slot) {
  return w.find_spot(uint8_t(c), slot);
}

void sync_maps(world::World& w, std::span<const Continent> conts) {
  while (w.maps.size() < map::kConts.size()) w.maps.emplace_back();
  for (const Continent& k : conts) {
    world::OverworldMap& m = w.maps[map::index(k.cont)];
    m.cells.resize(map::kCells);
    for (size_t i = 0; i < map::kCells; ++i) m.cells[i] = uint8_t(k.grid[i]);
    m.cols = map::kCols;
    m.rows = map::kRows;
  }
}

void sync_spot(world::Spot& spot, const Continent& k) {
  const uint8_t s = spot.slot;
  const loc::Loc& l = k.locs[s];
  // A y below the bias wraps round to a high byte value, so this one comparison turns away rows on
  // both sides of the map. Off the map, the spot keeps its former column and row.
  spot.on_map = k.used[s] && k.present[s] && uint8_t(l.y - loc::kRowBias) < map::kRows;
  if (spot.on_map) {
    spot.col = l.x;
    spot.row = uint8_t(l.y - loc::kRowBias);
  }
  spot.raw = l.bytes();
  // This tests the flag left by the previous sync, so it must run before the flag is refreshed.
  // Taking the old reveal item out first keeps repeated syncs from piling up requirements.
  if (spot.hidden) spot.req = spot.req.without({ItemId::Flute, ItemId::Hammer});
  spot.hidden = k.reveal[s].has_value();
  if (k.reveal[s] == Reveal::Flute) spot.req = spot.req.with_hard(Token::kItem, ItemId::Flute.value);
  if (k.reveal[s] == Reveal::Hammer) spot.req = spot.req.with_hard(Token::kItem, ItemId::Hammer.value);
}

void sync_palaces(world::World& w, std::span<const Continent> conts) {
  std::vector<std::pair<size_t, uint8_t>> pairs;
  for (const Continent& k : conts)
    for (uint8_t j = 0; j < loc::kSlots; ++j)
      if (k.palace[j])
        if (auto e = first_spot(w, k.cont, j)) pairs.emplace_back(*e, *k.palace[j]);
  // Each swap settles at least slot e. With palaces 1, 2, 3 on slots that should hold 2, 3, 1, the
  // first swap gives 2, 1, 3, the second 2, 3, 1, and the third pair is already right and skipped.
  for (const auto& [e, p] : pairs) {
    if (w.spots[e].kind == SpotKind::Palace && w.spots[e].sub == p) continue;
    const std::optional<size_t> f = w.palace_spot(p);
    if (!f) continue;
    std::swap(w.spots[e].kind, w.spots[*f].kind);
    std::swap(w.spots[e].sub, w.spots[*f].sub);
    // Item locations follow their palace. Both directions are handled in one pass, with the else
    // keeping a location just moved to f from being moved back.
    for (world::ItemLoc& l : w.locs) {
      if (l.spot == e) {
        l.spot = *f;
      } else if (l.spot == *f) {
        l.spot = e;
      }
    }
  }
}

}  // namespace

void sync(world::World& w, std::span<const Continent> conts) {
  if (!w.check_beatable) return;
  sync_maps(w, conts);
  for (const Continent& k : conts) {
    for (world::Spot& spot : w.spots)
      if (spot.cont == uint8_t(k.cont) && spot.slot < loc::kSlots) sync_spot(spot, k);
    if (k.cont != Cont::East) continue;
    for (uint8_t s : kEastJumpSlots) {
      const std::optional<size_t> at = first_spot(w, Cont::East, s);
      if (!at) continue;
      Requirement& req = w.spots[*at].req;
      // Dropped before the bit is looked at, so a cleared bit leaves no old requirement behind.
      req = req.without({ItemId::Jump, ItemId::Fairy});
      if (k.locs[s].flag6) req = Requirement::and_(req, Requirement::any({ItemId::Jump, ItemId::Fairy}));
    }
  }
  sync_palaces(w, conts);
}

}  // namespace vl_rando::overworld::sync
