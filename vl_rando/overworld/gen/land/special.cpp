// The places that are small landscapes: the Great Palace in its mountain ring with the lava road
// and its traps, the crater of a Caldera with its palace and the passage through the wall, Bagu's
// woods, and East Realm's flute and hammer spots.
#include <algorithm>
#include <cstdlib>

#include "vl_rando/overworld/gen/land.hpp"

namespace vl_rando::overworld::gen::land {

namespace {

using loc::LocKind;
using T = Terrain;

constexpr uint32_t kPalaceTries = 2000;
constexpr uint32_t kCraterPalaceTries = 500;
constexpr uint32_t kCraterWallTries = 300;
constexpr int32_t kCraterWallSteps = 18;
constexpr uint32_t kHouseTries = 3000;
constexpr uint32_t kWoodTries = 60;
constexpr uint32_t kHiddenTries = 3000;
constexpr uint32_t kHammerSpotTries = 20;
// The lava road: length range, and its traps go on steps 4, 7, 10, ...
constexpr int64_t kRoadMin = 8, kRoadMax = 16;
// A crater pair: its first slot inside, its second outside.
constexpr std::array<std::pair<uint8_t, uint8_t>, 2> kCraterPairs = {{{10, 11}, {12, 13}}};

Pos plus(Pos a, Pos d, int32_t k = 1) { return {a.row + k * d.row, a.col + k * d.col}; }

// Towns, palaces, items and minor locations may be hidden; caves, connectors and the other kinds
// may not.
bool hideable(Cont c, uint8_t slot) {
  const loc::LocDef* d = loc::def_of(c, slot);
  if (!d) return false;
  return d->kind == LocKind::Palace || d->kind == LocKind::Town || d->kind == LocKind::Item ||
         d->kind == LocKind::Minor;
}

}  // namespace

// Finds a 9 x 9 area for the palace, builds its lava field and ring, then lets a lava road wander
// out through the ring and sets the traps along it. Only the search for the area can fail; a road
// that ends early is accepted.
Result<void> Builder::great_palace() {
  const bool volcano = biome == Biome::Volcano;
  const int32_t R = rows(), C = cols();
  std::optional<Pos> centre;
  for (uint32_t t = 0; t < kPalaceTries && !centre; ++t) {
    Pos p;
    if (volcano) {
      // In a Volcano the centre is drawn within 6 cells of the middle of the map, where skeleton
      // put the mountain.
      p.row = int32_t(rng.index(13)) + R / 2 - 6;
      p.col = int32_t(rng.index(13)) + C / 2 - 6;
    } else {
      p.row = 6 + below(R - 12);
      p.col = 6 + below(C - 12);
    }
    if (p.row < 6 || p.row >= R - 6 || p.col < 6 || p.col >= C - 6) continue;
    bool fits = true;
    for (int32_t dr = -4; dr <= 4 && fits; ++dr)
      for (int32_t dc = -4; dc <= 4 && fits; ++dc) {
        const Pos q{p.row + dr, p.col + dc};
        // A Volcano needs solid mountain under the whole area. Elsewhere unset cells will do as
        // well.
        fits = work.inside(q) && !masked(q) && (is(q, T::Mountain) || (!volcano && work.get(q) == core::UNSET));
      }
    if (fits) centre = p;
  }
  if (!centre) return std::unexpected(RandoError::retry("no room for the Great Palace"));

  // A 7 x 7 lava field with mountain corners inside a mountain ring.
  for (int32_t dr = -4; dr <= 4; ++dr)
    for (int32_t dc = -4; dc <= 4; ++dc) {
      const bool ring = std::abs(dr) == 4 || std::abs(dc) == 4 || (std::abs(dr) == 3 && std::abs(dc) == 3);
      const Pos q{centre->row + dr, centre->col + dc};
      paint(q, ring ? T::Mountain : T::Lava);
      mask(q);
    }
  put(*centre, T::Palace);
  place(kGreatPalace, *centre);

  Pos d = core::kDirs[core::direction(rng)];
  const int64_t length = rng.range(kRoadMin, kRoadMax);
  // Only used traps take part, and they are handed out in the order of kLavaTraps.
  std::vector<uint8_t> traps;
  for (uint8_t s : kLavaTraps)
    if (cont.used[s]) traps.push_back(s);
  size_t next_trap = 0;
  // Four cells from the centre is the ring itself, so the first road cell opens the way out of the
  // lava field.
  Pos p = plus(*centre, d, 4);
  // The palace's own cell counts as visited: a road that turns back stops before it.
  std::vector<Pos> visited{*centre};
  for (int64_t i = 0; i < length; ++i) {
    // The road stops rather than come within two cells of the map's edge.
    if (p.row < 2 || p.row > R - 3 || p.col < 2 || p.col > C - 3) break;
    if (std::ranges::find(visited, p) != visited.end()) break;
    visited.push_back(p);
    put(p, T::Lava);
    mask(p);
    // Swapping row and column gives the cells on both sides of the road: for d {0, 1} those below
    // and above. They become mountain walls, but outside a Volcano only where nothing has been
    // painted yet.
    for (const Pos side : {Pos{p.row + d.col, p.col + d.row}, Pos{p.row - d.col, p.col - d.row}})
      if (work.inside(side) && !masked(side) && (volcano || work.get(side) == core::UNSET)) paint(side, T::Mountain);
    // Gives steps 4, 7, 10 and 13 on the longest road, so at most four traps find a place.
    if (i > 1 && i % 3 == 1 && next_trap < traps.size()) {
      const uint8_t t = traps[next_trap++];
      place(t, p);
      cont.locs[t].flag6 = true;
    }
    // From step 3 on there is one chance in four of a right-angle turn. d {0, 1} becomes {1, 0} or
    // {-1, 0}; it never reverses.
    if (i >= 3 && rng.chance(1, 4)) d = (rng.next_u64() >> 63) != 0 ? Pos{d.col, d.row} : Pos{-d.col, -d.row};
    p = plus(p, d);
    // In a Volcano the road has done its work once it comes out of the mountain.
    if (volcano && i >= 5 && !is(p, T::Mountain)) break;
  }
  // One more lava cell where the road stopped, unless that cell is masked, as it is when the road
  // ran into itself.
  if (work.inside(p) && !masked(p)) paint(p, T::Lava);
  // Traps the road was too short for are taken off the map.
  for (size_t k = next_trap; k < traps.size(); ++k) cont.present[traps[k]] = false;
  return {};
}

// Hollows out the mountain that skeleton painted for a Caldera, so it must run after it. The radii
// are at least 9, which makes L either 6 or 7 and leaves a wall of at least 3 cells along the
// axes.
Result<void> Builder::crater() {
  int32_t ry = turned ? rows() / 6 : rows() / 4, rx = turned ? cols() / 4 : cols() / 6;
  if (ry < 10) ry = 9;
  if (rx < 10) rx = 9;
  const int32_t L = std::min(std::min(ry, rx) - 3, 7);
  const int32_t cy = rows() / 2, cx = cols() / 2;
  for (int32_t r = cy - L; r <= cy + L; ++r)
    for (int32_t c = cx - L; c <= cx + L; ++c) {
      const int32_t e = (r - cy) * (r - cy) + (c - cx) * (c - cx);
      // Clears a disc of radius L, then paints a lake of radius 2 in its middle. The clearing must
      // come first for the lake to remain.
      if (e <= L * L) clear({r, c});
      if (e <= 4) paint({r, c}, water);
    }
  return caldera_contents(L);
}

// Places the palace inside the crater and then a cave pair leading through the wall. L is the
// radius crater() cleared, and all distances here are measured from the same centre.
Result<void> Builder::caldera_contents(int32_t L) {
  const Pos centre{rows() / 2, cols() / 2};
  std::optional<Pos> palace;
  for (uint32_t t = 0; t < kCraterPalaceTries && !palace; ++t) {
    const int32_t dy = int32_t(rng.range(-(L - 1), L - 1));
    const int32_t dx = int32_t(rng.range(-(L - 1), L - 1));
    const int32_t e = dy * dy + dx * dx;
    const Pos p{centre.row + dy, centre.col + dx};
    // Keeps the palace pad between the lake and the wall. With L = 7 the squared distance must be
    // 16 to 36, so the centre is 4 to 6 cells from the middle.
    if (e > 15 && e <= (L - 1) * (L - 1) && free_block(p)) palace = p;
  }
  if (!palace) return std::unexpected(RandoError::retry("no room for the crater palace"));
  pad_open(kGreatPalace, *palace, T::Palace);

  std::vector<std::pair<uint8_t, uint8_t>> candidates;
  for (const auto& c : kCraterPairs)
    if (cont.used[c.first] && cont.used[c.second] && !placed[c.first]) candidates.push_back(c);
  // The max keeps the argument of the draw above zero for an empty list, which the next line then
  // rejects.
  const size_t k = size_t(rng.index(std::max<size_t>(candidates.size(), 1)));
  if (candidates.empty()) return std::unexpected(RandoError::retry("no cave pair for the crater"));
  const auto [a, b] = candidates[k];

  for (uint32_t t = 0; t < kCraterWallTries; ++t) {
    const Pos d = core::kDirs[core::direction(rng)];
    const Pos inner = plus(centre, d, L - 2);
    for (int32_t dr = -1; dr <= 1; ++dr)
      for (int32_t dc = -1; dc <= 1; ++dc)
        if (is({inner.row + dr, inner.col + dc}, T::Mountain)) clear({inner.row + dr, inner.col + dc});
    // Fails when the palace pad is in the way; another direction is then drawn.
    if (!free_block(inner)) continue;

    std::optional<Pos> outer;
    bool off = false;
    for (int32_t s = 0; s < kCraterWallSteps && !outer && !off; ++s) {
      // Walks outwards through the wall. The outer cave goes to the first cell whose second
      // neighbour along d is no longer mountain. If the wall ends 10 cells from the centre, that
      // is distance 9, with the pad covering 8 to 10 and its mouth opening outwards.
      const Pos p = plus(centre, d, L + 2 + s);
      if (p.row < 2 || p.row > rows() - 3 || p.col < 2 || p.col > cols() - 3) {
        off = true;
        continue;
      }
      if (!is(plus(p, d, 2), T::Mountain)) outer = p;
    }
    if (!outer) continue;
    // The spot lies in the wall, so its block has to be cleared before it can count as free.
    // Masked cells still make the check below fail.
    for (int32_t dr = -1; dr <= 1; ++dr)
      for (int32_t dc = -1; dc <= 1; ++dc) clear({outer->row + dr, outer->col + dc});
    if (!free_block(*outer)) continue;

    // The inner mouth faces the centre and the outer one faces away from it. Recording the pair
    // here and marking both slots as placed makes linked_pairs skip it.
    pad_cave(a, inner, {-d.row, -d.col});
    pad_cave(b, *outer, d);
    pairs.push_back({a, b});
    return {};
  }
  return std::unexpected(RandoError::retry("no way through the crater wall"));
}

// Puts the house on a forest tile, scatters the wood tiles close around it and then fills the
// surroundings with forest. A single wood tile may fail to find a cell, but fewer than three
// placed in total is a retry error.
Result<void> Builder::bagu_woods() {
  std::vector<uint8_t> woods;
  for (uint8_t s : kBaguWoods)
    if (cont.used[s]) woods.push_back(s);
  const auto house = free_spot(6, kHouseTries);
  if (!house) return std::unexpected(RandoError::retry("no room for Bagu's woods"));
  pad_open(kBaguHouse, *house, T::Forest);
  uint32_t count = 0;
  for (uint8_t s : woods)
    for (uint32_t t = 0; t < kWoodTries; ++t) {
      Pos p;
      // Up to 3 cells from the house in each direction. The house's own 3 x 3 pad is already
      // masked, which leaves at most 40 of the 49 cells.
      p.row = house->row + int32_t(rng.index(7)) - 3;
      p.col = house->col + int32_t(rng.index(7)) - 3;
      if (p.row < 1 || p.row >= rows() - 1 || p.col < 1 || p.col >= cols() - 1 || !free(p)) continue;
      set(p, T::Forest);
      mask(p);
      place(s, p);
      ++count;
      break;
    }
  if (count < 3) return std::unexpected(RandoError::retry("Bagu's woods too crowded"));
  // Forest goes on about two thirds of the unset cells in the 9 x 9 area. Terrain that is already
  // there, the pad included, is kept.
  for (int32_t dr = -4; dr <= 4; ++dr)
    for (int32_t dc = -4; dc <= 4; ++dc) {
      const Pos p{house->row + dr, house->col + dc};
      if (!work.inside(p) || work.get(p) != core::UNSET) continue;
      if (rng.chance(2, 3) && !masked(p)) paint(p, T::Forest);
    }
  return {};
}

// Chooses which locations are hidden and builds their spots, the flute spot first because it needs
// more room. Without shuffling the fixed slots kFlute and kHammer are used; they are also the
// fallback when no candidate is left.
Result<void> Builder::hidden_places() {
  std::vector<uint8_t> candidates;
  for (uint8_t s = 0; s < loc::kSlots; ++s)
    if (cont.used[s] && !placed[s] && hideable(cont.cont, s) && s != kHiddenBridge && s != kGreatPalace)
      candidates.push_back(s);
  std::optional<uint8_t> flute, hammer;
  if (plan.hide_palace)
    flute = plan.shuffle_hidden && !candidates.empty() ? candidates[rng.index(candidates.size())] : kFlute;
  if (plan.hide_kasuto) {
    std::vector<uint8_t> rest = candidates;
    // Keeps one location from being drawn for both spots.
    if (flute) std::erase(rest, *flute);
    hammer = plan.shuffle_hidden && !rest.empty() ? rest[rng.index(rest.size())] : kHammer;
  }

  if (flute) {
    // Forest is excluded because it is the cover of the hammer spot.
    const std::array<Terrain, 1> no_forest = {T::Forest};
    const Terrain cover = climate.pick_ground(rng, no_forest).value_or(T::Grass);
    std::optional<Pos> corner;
    for (uint32_t t = 0; t < kHiddenTries && !corner; ++t) {
      Pos p;
      // The corner goes up to rows() - 9, so the last of the seven rows is at most rows() - 3 and
      // two cells stay free at the edge. The columns work the same way.
      p.row = 2 + below(rows() - 10);
      p.col = 2 + below(cols() - 10);
      bool open = true;
      for (int32_t dr = 0; dr < 7 && open; ++dr)
        for (int32_t dc = 0; dc < 7 && open; ++dc) open = free({p.row + dr, p.col + dc});
      if (open) corner = p;
    }
    if (!corner) return std::unexpected(RandoError::retry("no room for the flute spot"));
    for (int32_t dr = 0; dr < 7; ++dr)
      for (int32_t dc = 0; dc < 7; ++dc) {
        const Pos p{corner->row + dr, corner->col + dc};
        if (!masked(p)) set(p, cover);
        mask(p);
      }
    // Three mountains mark the spot. Together with the location at {5, 3} they form a diamond
    // around {3, 3}. The location's own cell keeps the cover terrain, so nothing on the map shows
    // it.
    for (const Pos m : {Pos{1, 3}, Pos{3, 1}, Pos{3, 5}}) put(plus(*corner, m), T::Mountain);
    place(*flute, plus(*corner, {5, 3}));
    cont.reveal[*flute] = continent::Reveal::Flute;
    cont.cover[*flute] = cover;
  }

  // The fallback kHammer can be the slot already drawn for the flute. That location is then hidden
  // once, by the flute alone.
  if (hammer && hammer != flute) {
    std::optional<Pos> spot;
    for (uint32_t t = 0; t < kHiddenTries && !spot; ++t) {
      const auto p = free_spot(2, kHammerSpotTries);
      // The two hidden locations must not share a column.
      if (p && (!flute || p->col != int32_t(cont.locs[*flute].x))) spot = p;
    }
    if (!spot) return std::unexpected(RandoError::retry("no room for the hammer spot"));
    pad_open(*hammer, *spot, T::Forest);
    cont.reveal[*hammer] = continent::Reveal::Hammer;
    cont.cover[*hammer] = T::Forest;
  }
  return {};
}

}  // namespace vl_rando::overworld::gen::land
