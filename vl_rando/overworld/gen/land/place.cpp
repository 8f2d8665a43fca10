// Placing the locations while the map is still mostly empty: free spots, the pads of open
// locations and caves, the linked pairs, the remaining locations, and the minor tiles blended
// into the finished terrain.
#include <algorithm>

#include "vl_rando/overworld/gen/land.hpp"

namespace vl_rando::overworld::gen::land {

namespace {

using loc::LocKind;
using T = Terrain;

// Bounds on random draws: when one runs out the caller gives up on that step instead of looping,
// and mostly returns a retry error.
constexpr uint32_t kSpotTries = 5000;
constexpr uint32_t kPairTries = 400;
constexpr uint32_t kPairSpotTries = 50;
constexpr uint32_t kMinorTries = 2000;
constexpr uint8_t kFairyHole = 17, kFairyExit = 18, kSariaSouth = 48, kSariaNorth = 49;

Pos plus(Pos a, Pos d, int32_t k = 1) { return {a.row + k * d.row, a.col + k * d.col}; }

std::optional<LocKind> kind_of(Cont c, uint8_t slot) {
  const loc::LocDef* d = loc::def_of(c, slot);
  return d ? std::optional(d->kind) : std::nullopt;
}

}  // namespace

// Draws random centres until the 3 x 3 block around one is free. Rows run from margin to rows() -
// margin - 1, so with 75 columns and margin 2 the centre lies in 2 to 72 and its block in 1 to 73.
// Nothing is reserved: the caller has to pad the spot before asking for another.
std::optional<Pos> Builder::free_spot(int32_t margin, uint32_t tries) {
  for (uint32_t t = 0; t < tries; ++t) {
    Pos p;
    p.row = margin + below(rows() - 2 * margin);
    p.col = margin + below(cols() - 2 * margin);
    if (free_block(p)) return p;
  }
  return std::nullopt;
}

// Passes the icon as excluded when picking the surround, so the location stands out from the
// ground around it; Grass is the fallback when no ground can be picked. All nine cells are masked
// afterwards, which keeps later steps from building over them.
void Builder::pad_open(uint8_t slot, Pos at, Terrain icon) {
  const std::array<Terrain, 1> excluded = {icon};
  const Terrain surround = climate.pick_ground(rng, excluded).value_or(T::Grass);
  for (int32_t dr = -1; dr <= 1; ++dr)
    for (int32_t dc = -1; dc <= 1; ++dc) {
      const Pos p{at.row + dr, at.col + dc};
      if (!masked(p)) set(p, dr == 0 && dc == 0 ? icon : surround);
      mask(p);
    }
  place(slot, at);
}

// Builds a mountain block with the cave in its centre and one whole side open. For dir {0, 1} the
// right column becomes three mouth cells and the other five cells around the cave are mountain;
// for dir {1, 0} it is the bottom row. dir must be a unit step along one axis.
void Builder::pad_cave(uint8_t slot, Pos at, Pos dir) {
  const Terrain mouth = biome == Biome::Vanillalike ? T::Road : climate.pick_ground(rng, {}).value_or(T::Grass);
  for (int32_t i = -1; i <= 1; ++i) {
    const int32_t r = at.row + i;
    if (r < 0 || r >= rows()) continue;
    const Terrain other = dir.row != 0 && dir.row == i ? mouth : T::Mountain;
    const Terrain cells[3] = {dir.col == -1 ? mouth : other, i == 0 ? T::Cave : other, dir.col == 1 ? mouth : other};
    for (int32_t k = 0; k < 3; ++k) {
      const Pos p{r, at.col - 1 + k};
      if (!masked(p)) set(p, cells[k]);
      mask(p);
    }
  }
  // Carries the mouth terrain one step further, three cells wide at distance 2 from the cave, but
  // only over free cells so that neighbouring pads and finished terrain survive.
  for (int32_t k = -1; k <= 1; ++k) {
    const Pos p = dir.row != 0 ? Pos{at.row + 2 * dir.row, at.col + k} : Pos{at.row + k, at.col + 2 * dir.col};
    if (free(p)) paint(p, mouth);
  }
  // Records the mouth cell next to the cave, not the cave itself.
  entrances.push_back({slot, plus(at, dir)});
  place(slot, at);
}

Result<void> Builder::place_cave(uint8_t slot) {
  const auto spot = free_spot(2, kSpotTries);
  if (!spot) return std::unexpected(RandoError::retry("no room for a cave"));
  pad_cave(slot, *spot, core::kDirs[core::direction(rng)]);
  return {};
}

// Places the locations that belong together. A pair either becomes two independent caves or is set
// on both sides of a painted barrier; both ways record it in pairs. One pair without room fails
// the whole step with a retry error.
Result<void> Builder::linked_pairs() {
  std::vector<std::span<const uint8_t>> groups;
  for (const loc::LocDef& d : loc::loc_defs(cont.cont)) {
    if (d.group.empty()) continue;
    // Several definitions can carry the same group, so groups are compared by content and kept
    // once. A group with any unused slot is dropped.
    const bool known = std::ranges::any_of(groups, [&](std::span<const uint8_t> g) { return std::ranges::equal(g, d.group); });
    const bool all_used = std::ranges::all_of(d.group, [&](uint8_t s) { return s < loc::kSlots && cont.used[s]; });
    if (!known && all_used) groups.push_back(d.group);
  }
  rng.shuffle(groups);

  const bool west = cont.cont == Cont::West;
  const bool wide = biome == Biome::Islands || biome == Biome::Mountainous;
  const int64_t low = wide ? 8 : 5, high = wide ? 16 : 14;
  for (std::span<const uint8_t> g : groups) {
    if (g.size() < 2) continue;
    const uint8_t a = g[0], b = g[1];
    // Covers pairs put down by an earlier step, which must not be placed twice.
    if (placed[a] || placed[b]) continue;
    const bool fairy = west && a == kFairyHole && b == kFairyExit;
    const bool saria = west && a == kSariaSouth && b == kSariaNorth;
    // Without the restriction an ordinary pair needs no common geography: each cave goes wherever
    // there is room. The two special West pairs take the barrier route below regardless of the
    // plan.
    if (!fairy && !saria && !plan.restrict_connection_caves) {
      if (auto r = place_cave(a); !r) return r;
      if (auto r = place_cave(b); !r) return r;
      pairs.push_back({a, b});
      continue;
    }
    const Terrain barrier = saria ? water : T::Mountain;
    bool done = false;
    for (uint32_t t = 0; t < kPairTries && !done; ++t) {
      const auto A = free_spot(4, kPairSpotTries);
      if (!A) continue;
      const size_t k = core::direction(rng);
      const Pos d = core::kDirs[k];
      // Depends on the order of kDirs: the first two entries must be the horizontal directions.
      const bool vertical = k >= 2;
      const int32_t dist = int32_t(rng.range(low, high));
      const int32_t j = below(7) - 3;
      // B lies dist cells along d from A, shifted sideways by -3 to 3. With A at {10, 10}, d {0,
      // 1}, dist 8 and j 2, B is {12, 18}.
      const Pos B = vertical ? Pos{A->row + dist * d.row, A->col + j} : Pos{A->row + j, A->col + dist * d.col};
      if (B.row < 3 || B.row >= rows() - 3 || B.col < 3 || B.col >= cols() - 3 || !free_block(B)) continue;
      // The pads reach one cell from their centres, so the barrier line starts and ends two cells
      // away, just outside them. For A in column 10 and B in column 18 it runs from column 12 to
      // 16.
      const Pos from = plus(*A, d, 2), to = plus(B, d, -2);
      const Points line = core::thick_line(from.row, from.col, to.row, to.col);
      // Checked before anything is written, so a rejected attempt leaves the map as it was.
      if (std::ranges::any_of(line, [&](Pos p) { return !work.inside(p) || masked(p); })) continue;
      const Pos back{-d.row, -d.col};
      if (saria) {
        pad_open(kSariaSouth, *A, T::Town);
        pad_open(kSariaNorth, B, T::Town);
      } else if (fairy) {
        pad_open(kFairyHole, *A, cont.icon[kFairyHole]);
        pad_cave(kFairyExit, B, d);
      } else {
        // Both mouths face away from the barrier, so the caves lead through it from one side to
        // the other.
        pad_cave(a, *A, back);
        pad_cave(b, B, d);
      }
      for (const Pos& p : line)
        if (free(p)) paint(p, barrier);
      pairs.push_back({a, b});
      done = true;
    }
    if (!done) return std::unexpected(RandoError::retry("no room for a linked pair"));
  }
  return {};
}

// Collects the used slots that still lack a place, shuffles them and gives each a pad. Minor
// locations join only when the plan isolates them; otherwise they are left for blend_minor. Of the
// connectors only two slots are handled here.
Result<void> Builder::remaining_locations() {
  std::vector<uint8_t> list;
  for (uint8_t s = 0; s < loc::kSlots; ++s) {
    const auto kind = kind_of(cont.cont, s);
    if (!cont.used[s] || placed[s] || !kind || s == kHiddenBridge) continue;
    switch (*kind) {
      case LocKind::Start:
      case LocKind::Palace:
      case LocKind::Town:
      case LocKind::Item:
      case LocKind::Special: list.push_back(s); break;
      case LocKind::Minor:
        if (plan.less_important == LessImportantLocations::Isolate) list.push_back(s);
        break;
      case LocKind::Connector:
        if (s == loc::kCave1 || s == loc::kCave2) list.push_back(s);
        break;
      case LocKind::Cave:
      case LocKind::Road: break;
    }
  }
  rng.shuffle(list);
  for (uint8_t s : list) {
    // The icon decides the shape, not the kind: anything shown as a cave needs a mountain block
    // with a mouth.
    if (cont.icon[s] == T::Cave) {
      if (auto r = place_cave(s); !r) return r;
      continue;
    }
    const auto spot = free_spot(2, kSpotTries);
    if (!spot) return std::unexpected(RandoError::retry("no room for a location"));
    pad_open(s, *spot, cont.icon[s]);
  }
  return {};
}

// The order goes from the most demanding to the least: the hidden flute spot needs a free 7 x 7
// area, a barrier pair needs a clear line, the rest only 3 x 3 blocks. Each step marks its slots
// as placed, and the later ones skip those.
Result<void> Builder::place_locations() {
  if (east())
    if (auto r = hidden_places(); !r) return r;
  if (auto r = linked_pairs(); !r) return r;
  return remaining_locations();
}

// Needs finished terrain, because it looks for a cell that already has the icon's terrain and
// changes no terrain itself. A location that finds no such cell is marked as not present instead
// of failing the build.
void Builder::blend_minor() {
  for (uint8_t s = 0; s < loc::kSlots; ++s) {
    if (!cont.used[s] || placed[s] || kind_of(cont.cont, s) != LocKind::Minor || s == kHiddenBridge) continue;
    const uint8_t want = terrain::code(cont.icon[s]);
    bool done = false;
    for (uint32_t t = 0; t < kMinorTries && !done; ++t) {
      Pos p;
      p.row = 1 + below(rows() - 2);
      p.col = 1 + below(cols() - 2);
      // near_placed keeps two locations from sharing a cell or an edge; diagonal neighbours are
      // allowed.
      if (work.get(p) != want || masked(p) || near_placed(p)) continue;
      mask(p);
      place(s, p);
      done = true;
    }
    if (!done) cont.present[s] = false;
  }
}

}  // namespace vl_rando::overworld::gen::land
