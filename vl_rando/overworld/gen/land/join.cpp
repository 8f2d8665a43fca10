// After growth: the raft dock and the bridge reach land from the map edge, every land mass that
// holds a location is joined to the others by bridges, fords and mountain passes, and East
// Realm's river devil and the rocks are set.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "vl_rando/overworld/gen/land.hpp"

namespace vl_rando::overworld::gen::land {

namespace {

using loc::LocKind;
using T = Terrain;

constexpr uint32_t kCoastTries = 300;
constexpr size_t kCoastWaterMin = 2, kCoastWaterMax = 12, kCoastPassMax = 10;
constexpr uint8_t kValleyFirst = 17, kValleyLast = 20;
// Siege: the towns in the order they are tried.
constexpr std::array<uint8_t, 4> kSiegeTowns = {45, 47, 51, 49};

// The terrains a crossing may span, and those that must flank it.
bool barrier(uint8_t v) {
  return v == terrain::code(T::Mountain) || v == terrain::code(T::Water) || v == terrain::code(T::WalkableWater);
}
bool water_cell(uint8_t v) { return v == terrain::code(T::Water) || v == terrain::code(T::WalkableWater); }
Pos plus(Pos a, Pos d) { return {a.row + d.row, a.col + d.col}; }

// A possible straight crossing: `from` and `to` are region labels at its two ends, `barrier` the
// terrain code it cuts through, and a lower `key` is tried earlier.
struct Candidate {
  uint64_t key;
  Points path;
  uint32_t from, to;
  uint8_t barrier;
};

// Crossing icons a road tile takes over from the crossing under it.
bool crossing_icon(Terrain t) {
  return t == T::Bridge || t == T::Road || t == T::Mountain || t == T::Water || t == T::WalkableWater ||
         t == T::Rock || t == T::RiverDevil;
}

bool valley(uint8_t slot) { return slot >= kValleyFirst && slot <= kValleyLast; }

}  // namespace

bool rock_filter_a(const Builder& b, uint8_t slot) {
  if (slot == loc::kCave1 || slot == loc::kCave2) return b.plan.allow_caves_blocked;
  const loc::LocDef* d = loc::def_of(b.cont.cont, slot);
  if (d && d->kind == LocKind::Cave) return b.plan.allow_caves_blocked;
  return true;
}

bool rock_filter_b(const Builder& b, uint8_t slot) { return !valley(slot) && rock_filter_a(b, slot); }

bool not_valley(const Builder&, uint8_t slot) { return !valley(slot); }

// Walks inward from a random edge cell through water, then through mountain if there is any, to
// walkable land. With water in columns 0 to 3, mountain in 4 and 5 and grass in 6, the location
// goes to column 3 and columns 4 and 5 become road.
Result<void> Builder::coast_connector(uint8_t slot, int side, bool bridge) {
  const auto inner = [&](Pos p) { return p.row >= 1 && p.row <= rows() - 2 && p.col >= 1 && p.col <= cols() - 2; };
  for (uint32_t t = 0; t < kCoastTries; ++t) {
    Pos start, step;
    // Side -1 starts at the left edge and 1 at the right, both stepping inward; any other value
    // starts at the top and goes down.
    if (side == -1 || side == 1) {
      start = {2 + below(rows() - 4), side == -1 ? 0 : cols() - 1};
      step = {0, -side};
    } else {
      start = {0, 2 + below(cols() - 4)};
      step = {1, 0};
    }
    Points sea;
    Pos p = start;
    while (work.inside(p) && water_cell(work.get(p)) && !masked(p)) {
      sea.push_back(p);
      p = plus(p, step);
    }
    // The minimum also rules out an empty run, which `sea.back()` below relies on.
    if (sea.size() < kCoastWaterMin || sea.size() > kCoastWaterMax) continue;
    const Pos w = sea.back();
    Points pass;
    Pos q = p;
    // If land follows the water directly, `pass` stays empty and `q` is already the landing cell.
    if (inner(p) && is(p, T::Mountain) && !masked(p)) {
      while (pass.size() < kCoastPassMax && inner(q) && is(q, T::Mountain) && !masked(q)) {
        pass.push_back(q);
        q = plus(q, step);
      }
    }
    if (!work.inside(q) || !core::walkable(work.get(q)) || masked(q)) continue;
    for (const Pos& m : pass) set(m, T::Road);
    if (near_placed(w)) continue;
    set(w, T::Bridge);
    // Masking follows the write, since `set` leaves masked cells alone.
    mask(w);
    if (bridge)
      for (const Pos& s : sea) {
        set(s, T::Bridge);
        mask(s);
      }
    place(slot, w);
    cont.icon[slot] = T::Bridge;
    return {};
  }
  return std::unexpected(RandoError::retry("no coast for a connector"));
}

Result<void> Builder::connect() {
  // Labels are taken once, before any crossing exists. Later joins are recorded only in `dsu`, so
  // the labels go on meaning the original land masses.
  const core::Regions regions = core::regions(work);
  core::Dsu dsu(regions.count);
  const auto label_of = [&](uint8_t s) -> std::optional<uint32_t> {
    const auto at = cell_of(s);
    if (!at || !work.inside(*at)) return std::nullopt;
    const int32_t l = regions.label[work.at(at->row, at->col)];
    if (l == core::Regions::kNone) return std::nullopt;
    return uint32_t(l);
  };
  // Locations linked underground already connect their land masses, so no crossing is needed
  // between them.
  for (const auto& [a, b] : pairs) {
    const auto la = label_of(a), lb = label_of(b);
    if (la && lb) dsu.unite(*la, *lb);
  }
  // Only masses holding a location have to be joined; empty ones may stay cut off.
  std::vector<uint32_t> important;
  for (uint8_t s = 0; s < loc::kSlots; ++s)
    if (placed[s])
      if (const auto l = label_of(s)) important.push_back(*l);
  const auto joined = [&] {
    std::set<uint32_t> roots;
    for (uint32_t l : important) roots.insert(dsu.find(l));
    return roots.size() <= 1;
  };
  if (joined()) return {};

  const bool mountainous = biome == Biome::Mountainous;
  // 15 cells for Mountainous and 10 otherwise; without good boots 22 and 15.
  const size_t max_len = (mountainous ? 15 : 10) + (plan.good_boots ? 0 : mountainous ? 7 : 5);
  const auto inner = [&](Pos p) { return p.row >= 1 && p.row <= rows() - 2 && p.col >= 1 && p.col <= cols() - 2; };
  const auto label_at = [&](Pos p) { return regions.label[work.at(p.row, p.col)]; };

  std::vector<Candidate> candidates;
  for (int32_t r = 1; r <= rows() - 2; ++r)
    for (int32_t c = 1; c <= cols() - 2; ++c) {
      const int32_t l0 = label_at({r, c});
      if (l0 == core::Regions::kNone) continue;
      // Looking only right and down finds each crossing once, from its left or top end.
      for (const Pos d : {Pos{0, 1}, Pos{1, 0}}) {
        const Pos first = plus({r, c}, d);
        const uint8_t t = work.get(first);
        if (!barrier(t)) continue;
        Points path;
        std::optional<Pos> landing;
        bool dead = false;
        for (Pos p = first; !dead && !landing;) {
          if (!inner(p)) {
            dead = true;
          } else if (work.get(p) == t && !masked(p)) {
            // A path of exactly `max_len` cells still counts if the next cell is land.
            if (path.size() >= max_len) {
              dead = true;
            } else {
              path.push_back(p);
              p = plus(p, d);
            }
          } else if (core::walkable(work.get(p))) {
            landing = p;
          } else {
            dead = true;
          }
        }
        if (dead || path.size() < 2) continue;
        const int32_t l1 = label_at(*landing);
        if (l1 == core::Regions::kNone || l1 == l0) continue;
        const Pos across{d.col, d.row};
        // Both flanks must be barrier along the whole path, so the crossing meets land at its ends
        // only and opens no unrecorded join.
        const bool walled = std::ranges::all_of(path, [&](Pos p) {
          for (const Pos s : {plus(p, across), Pos{p.row - across.row, p.col - across.col}})
            if (work.inside(s) && !barrier(work.get(s))) return false;
          return !near_placed(p);
        });
        if (!walled) continue;
        // Shorter paths tend to win, but the draw can make up for three cells: length 5 spans 5000
        // to 8999, length 8 starts at 8000. The key is computed before `path` is moved away.
        const uint64_t key = uint64_t(path.size()) * 1000 + rng.index(4000);
        candidates.push_back({key, std::move(path), uint32_t(l0), uint32_t(l1), t});
      }
    }
  // Stable, so equal keys keep scan order and the same draws give the same map.
  std::ranges::stable_sort(candidates, {}, &Candidate::key);

  std::vector<uint8_t> occupied(work.cells.size(), 0);
  const auto touches = [&](Pos p) {
    if (occupied[work.at(p.row, p.col)]) return true;
    for (const Pos d : core::kDirs) {
      const Pos q = plus(p, d);
      if (work.inside(q) && occupied[work.at(q.row, q.col)]) return true;
    }
    return false;
  };
  uint32_t built = 0;
  bool done = false;
  for (const Candidate& k : candidates) {
    if (done) break;
    // Skips masses joined meanwhile, so every crossing built merges two groups.
    if (dsu.find(k.from) == dsu.find(k.to)) continue;
    // The flanks were checked before anything was built; keeping clear of earlier crossings and
    // their neighbours keeps that check true.
    if (std::ranges::any_of(k.path, touches)) continue;
    dsu.unite(k.from, k.to);
    const bool pass = k.barrier == terrain::code(T::Mountain);
    const Terrain crossing = pass ? T::Road : T::Bridge;
    // The third, sixth and so on crossing becomes a ford if it spans water, is long enough and the
    // boots are not given. A pass in that turn uses it up.
    const bool ford = !pass && !plan.good_boots && built % 3 == 2 && k.path.size() >= 3;
    for (size_t i = 0; i < k.path.size(); ++i) {
      Terrain cell = crossing;
      // Four cells become road, walkable water, walkable water, road.
      if (ford) cell = i == 0 || i + 1 == k.path.size() ? T::Road : T::WalkableWater;
      set(k.path[i], cell);
      occupied[work.at(k.path[i].row, k.path[i].col)] = 1;
    }
    // A random road tile without a place goes on the middle cell, index 2 for a length of 4 or 5.
    if (!road_tiles.empty() && !ford && k.path.size() >= 3) {
      const Pos m = k.path[k.path.size() / 2];
      const size_t at = size_t(rng.index(road_tiles.size()));
      const uint8_t s = road_tiles[at];
      road_tiles.erase(road_tiles.begin() + ptrdiff_t(at));
      const Terrain icon = crossing_icon(cont.icon[s]) ? crossing : cont.icon[s];
      set(m, icon);
      place(s, m);
      cont.locs[s].flag6 = true;
      cont.icon[s] = icon;
    }
    // Masked last, because the road tile's icon above is still written with `set`.
    for (const Pos& p : k.path) mask(p);
    ++built;
    done = joined();
  }
  if (done) return {};

  // With OW_DEBUG set, each failed joining prints the groups still apart, with their slots, and
  // the grid to stderr.
  if (std::getenv("OW_DEBUG") != nullptr) {
    std::map<uint32_t, std::vector<uint8_t>> masses;
    for (uint8_t s = 0; s < loc::kSlots; ++s)
      if (placed[s])
        if (const auto l = label_of(s)) masses[dsu.find(*l)].push_back(s);
    std::string text = "{";
    for (const auto& [root, slots] : masses) {
      if (text.size() > 1) text += ", ";
      text += fmt::format("{}: [{}]", root, fmt::join(slots, ", "));
    }
    text += "}\n";
    std::fputs(text.c_str(), stderr);
    std::fputs((work.dump() + "\n").c_str(), stderr);
  }
  return std::unexpected(RandoError::retry("could not join the land masses"));
}

// A river devil without a spot fails the attempt, while rocks are optional and their results are
// dropped.
Result<void> Builder::blockers() {
  if (east()) {
    switch (plan.river_devil) {
      case RiverDevilBlocker::Path:
        if (auto r = devil_on_path(T::RiverDevil); !r) return r;
        break;
      case RiverDevilBlocker::Cave:
        if (!block_cave(T::RiverDevil, not_valley))
          return std::unexpected(RandoError::retry("no cave for the river devil"));
        break;
      case RiverDevilBlocker::Siege:
        if (auto r = siege(); !r) return r;
        break;
      case RiverDevilBlocker::Random: break;  // the plan never leaves it unresolved
    }
    if (plan.east_rocks) {
      if (plan.rocks_on_path)
        (void)devil_on_path(T::Rock);
      else
        (void)block_cave(T::Rock, rock_filter_b);
    }
  } else {
    // Zero to two rocks; `block_cave` forgets the entrance it used, so the second takes another
    // cave.
    const uint64_t n = rng.index(3);
    for (uint64_t i = 0; i < n; ++i) (void)block_cave(T::Rock, rock_filter_a);
  }
  return {};
}

// Picks a road or bridge cell shut in by barrier on two opposite sides, so it can't be passed at
// the side. Cells at or next to a location are left out.
Result<void> Builder::devil_on_path(Terrain t) {
  Points candidates;
  const auto bar = [&](Pos p) { return work.inside(p) && barrier(work.get(p)); };
  for (int32_t r = 1; r <= rows() - 2; ++r)
    for (int32_t c = 1; c <= cols() - 2; ++c) {
      const Pos p{r, c};
      if (!is(p, T::Road) && !is(p, T::Bridge)) continue;
      if (cont.slot_at(uint32_t(r), uint32_t(c)) || near_placed(p)) continue;
      if ((bar({r - 1, c}) && bar({r + 1, c})) || (bar({r, c - 1}) && bar({r, c + 1}))) candidates.push_back(p);
    }
  if (candidates.empty()) return std::unexpected(RandoError::retry("no crossing for a blocker"));
  // `put` is needed because `connect` has masked its crossings and `set` would change nothing
  // there.
  put(candidates[rng.index(candidates.size())], t);
  return {};
}

// Covers the cell outside a random cave mouth that the filter accepts; returns false, with nothing
// drawn or written, when there is none.
bool Builder::block_cave(Terrain t, CaveFilter filter) {
  std::vector<std::pair<uint8_t, Pos>> candidates;
  for (const auto& e : entrances)
    if (filter(*this, e.first)) candidates.push_back(e);
  if (candidates.empty()) return false;
  // A copy, so `slot` stays valid while the list is being erased from.
  const auto [slot, cell] = candidates[rng.index(candidates.size())];
  put(cell, t);
  std::erase_if(entrances, [&](const auto& e) { return e.first == slot; });
  return true;
}

// Takes the first town in the fixed order that is placed, has no reveal and has four walkable
// neighbours. All four are tested before any is written, so a rejected town keeps its
// surroundings.
Result<void> Builder::siege() {
  for (uint8_t s : kSiegeTowns) {
    if (!placed[s] || cont.reveal[s]) continue;
    const auto at = cell_of(s);
    if (!at) continue;
    const std::array<Pos, 4> around = {{{at->row, at->col + 1}, {at->row, at->col - 1}, {at->row + 1, at->col},
                                        {at->row - 1, at->col}}};
    if (!std::ranges::all_of(around, [&](Pos p) { return work.inside(p) && core::walkable(work.get(p)); })) continue;
    for (const Pos& p : around) put(p, T::RiverDevil);
    return {};
  }
  return std::unexpected(RandoError::retry("no town to besiege"));
}

}  // namespace vl_rando::overworld::gen::land
