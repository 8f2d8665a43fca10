/*
 * Decides which two continents each connector joins and carries that choice into the location
 * tables, the solver's world and the spoiler. An Assignment has one pair per connector kind, and
 * kind k belongs to slot kFirstConnector + k throughout, so its order must follow the slots.
 * assign picks the pairs, apply prepares the slots and clears their present marks, and sync
 * rebuilds the links; a slot counts as on the map there only once it has been marked present
 * again. swap_palaces and dock_clash work on the same continents without the assignment.
 */
#include "vl_rando/overworld/connect.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>
#include <vector>

namespace vl_rando::overworld::connect {

namespace {

using rng::Rng;
using terrain::Terrain;
using world::Requirement;
using world::Spot;
using world::SpotKind;

constexpr uint32_t kAnyTries = 200;
constexpr uint8_t kFirstConnector = loc::kBridge, kLastConnector = loc::kCave2;

bool is_connector(uint8_t slot) { return slot >= kFirstConnector && slot <= kLastConnector; }

bool has(const Pair& p, Cont c) { return p.first == c || p.second == c; }
bool same(const Pair& p, const Pair& q) { return (p == q) || (p.first == q.second && p.second == q.first); }

const Continent* find(std::span<const Continent> conts, Cont c) {
  const auto it = std::ranges::find(conts, c, &Continent::cont);
  return it == conts.end() ? nullptr : &*it;
}

// One entry of ANY_PAIRS whose continents are both generated; none leaves `into` as it is.
void pick(Pair& into, Rng& rng, const Plan& plan) {
  std::array<Pair, ANY_PAIRS.size()> open{};
  size_t n = 0;
  for (const Pair& p : ANY_PAIRS)
    if (plan.generated(p.first) && plan.generated(p.second)) open[n++] = p;
  // With no open pair nothing is drawn.
  if (n > 0) into = open[rng.index(n)];
}

}  // namespace

Assignment assign(ContinentConnections mode, Rng& rng, const Plan& plan) {
  switch (mode) {
    case ContinentConnections::Normal: return VANILLA_ASSIGNMENT;
    case ContinentConnections::TransportationShuffle: {
      std::vector<size_t> eligible;
      for (size_t k = 0; k < VANILLA_ASSIGNMENT.size(); ++k)
        if (plan.generated(VANILLA_ASSIGNMENT[k].first) && plan.generated(VANILLA_ASSIGNMENT[k].second))
          eligible.push_back(k);
      std::vector<size_t> dealt = eligible;
      rng.shuffle(dealt);
      Assignment a = VANILLA_ASSIGNMENT;
      // Permutes the vanilla pairs among the eligible kinds; the others keep theirs. With eligible
      // 0, 2, 3 dealt as 3, 0, 2, kind 3 gets the pair of kind 0, kind 0 that of kind 2, and kind
      // 2 that of kind 3.
      for (size_t i = 0; i < eligible.size(); ++i) a[dealt[i]] = VANILLA_ASSIGNMENT[eligible[i]];
      return a;
    }
    case ContinentConnections::AnythingGoes:
      // Draws whole assignments until one joins all continents, and falls back to the vanilla one
      // after 200 tries. Each try starts from vanilla, so a kind that is not redrawn keeps its
      // usual pair.
      for (uint32_t t = 0; t < kAnyTries; ++t) {
        Assignment a = VANILLA_ASSIGNMENT;
        if (plan.generated(Cont::Maze) && plan.generated(Cont::East)) pick(a[0], rng, plan);
        if (plan.generated(Cont::West)) {
          if (plan.generated(Cont::East)) pick(a[1], rng, plan);
          if (plan.generated(Cont::DeathMountain)) {
            pick(a[2], rng, plan);
            pick(a[3], rng, plan);
          }
        }
        if (joins_all(a)) return a;
      }
      return VANILLA_ASSIGNMENT;
  }
  return VANILLA_ASSIGNMENT;
}

// Asks for three direct links, in either direction, which form the chain Death Mountain, West,
// East, Maze. An assignment that joins the four by other pairs is turned down.
bool joins_all(const Assignment& a) {
  const auto joined = [&](Pair want) { return std::ranges::any_of(a, [&](const Pair& p) { return same(p, want); }); };
  return joined({Cont::West, Cont::DeathMountain}) && joined({Cont::West, Cont::East}) &&
         joined({Cont::East, Cont::Maze});
}

void apply(std::span<Continent> conts, const Assignment& a, const Plan& plan) {
  for (Continent& k : conts) {
    if (!plan.generated(k.cont)) continue;
    // Cleared first, so a continent that has lost the raft keeps no old dock.
    k.raft_dock.reset();
    for (size_t kind = 0; kind < a.size(); ++kind) {
      const auto [first, second] = a[kind];
      const uint8_t s = uint8_t(kFirstConnector + kind);
      k.used[s] = has(a[kind], k.cont);
      k.present[s] = false;
      if (!k.used[s]) continue;
      // The far end of the pair: for West and East, the slot on West leads to East and the one on
      // East to West.
      const Cont other = k.cont == first ? second : first;
      loc::Loc& l = k.locs[s];
      l.x_hi = 0;
      l.map = s;
      l.map_hi = 0;
      l.world = code(other);
      l.y_flag = true;
      l.flag5 = false;
      l.flag6 = kind == 0;
      l.flag7 = false;
      k.icon[s] = kind < 2 ? Terrain::Bridge : Terrain::Cave;
      k.locs_changed = true;
      // The dock number is the continent's place in the pair, 0 for the first and 1 for the
      // second.
      if (s == loc::kRaft) k.raft_dock = k.cont == first ? 0 : 1;
    }
  }
}

void sync(world::World& w, std::span<const Continent> conts, const Assignment& a) {
  if (!w.check_beatable) return;
  // Removes the old connector links before one per kind is added below, so a repeated call does
  // not pile them up. Links with just one end at a connector stay.
  std::erase_if(w.links, [&](const world::Passage& p) {
    return is_connector(w.spots[p.from].slot) && is_connector(w.spots[p.to].slot);
  });
  for (size_t kind = 0; kind < a.size(); ++kind) {
    const uint8_t s = uint8_t(kFirstConnector + kind);
    std::array<size_t, 2> ends{};
    // Handles both ends with the pair turned round for the second, so each spot stores the other
    // continent in sub.
    for (size_t e = 0; e < 2; ++e) {
      const Cont x = e == 0 ? a[kind].first : a[kind].second;
      const Cont y = e == 0 ? a[kind].second : a[kind].first;
      std::optional<size_t> at = w.find_spot(uint8_t(x), s);
      if (!at) {
        const loc::LocDef* d = loc::def_of(x, s);
        Spot spot;
        spot.name = fmt::format("{} {}", map::name(x), d ? d->name : std::string_view("connector"));
        spot.kind = SpotKind::Plain;
        spot.cont = uint8_t(x);
        spot.slot = s;
        w.spots.push_back(std::move(spot));
        at = w.spots.size() - 1;
      }
      // Taken only after the push_back above, which may move the vector and leave an earlier
      // reference dangling. ends keeps indices for the same reason.
      Spot& spot = w.spots[*at];
      spot.kind = SpotKind::Connector;
      spot.sub = uint8_t(y);
      if (const Continent* k = find(conts, x)) {
        const loc::Loc& l = k->locs[s];
        spot.on_map = k->used[s] && k->present[s] && l.on_map();
        if (spot.on_map) {
          spot.col = l.x;
          spot.row = uint8_t(l.row());
        }
        spot.raw = l.bytes();
      } else {
        spot.on_map = false;
      }
      ends[e] = *at;
    }
    // Crossing by raft needs the Raft item; the other connectors are open from the start.
    w.links.push_back({s == loc::kRaft ? Requirement::item(world::ItemId::Raft) : Requirement::always(), ends[0],
                       ends[1], false});
  }
  // A spot whose continent is not in its kind's pair, perhaps from an earlier assignment, must not
  // stay on the map.
  for (Spot& spot : w.spots)
    if (is_connector(spot.slot) && !has(a[spot.slot - kFirstConnector], Cont(spot.cont))) spot.on_map = false;
}

void spoil(Ctx& ctx, const Assignment& a) {
  if (a == VANILLA_ASSIGNMENT) return;
  for (size_t kind = 0; kind < a.size(); ++kind)
    ctx.spoiler.line("Overworld", fmt::format("Connection {}: {} - {}", kKindNames[kind], map::name(a[kind].first),
                                              map::name(a[kind].second)));
}

void swap_palaces(std::array<Continent, 4>& conts, const Plan& plan, Rng& rng) {
  if (!plan.palace_swap) return;
  struct Payload {
    uint8_t map, map_hi, world;
    std::optional<uint8_t> palace;
  };
  // Without great_palace_swap the last entry of PALACE_SLOTS is left out and keeps its place.
  const size_t n = plan.great_palace_swap ? PALACE_SLOTS.size() : PALACE_SLOTS.size() - 1;
  // All payloads are copied before the first write, because the loop below overwrites the slots
  // they come from.
  std::vector<Payload> payloads;
  for (size_t i = 0; i < n; ++i) {
    const auto [c, s] = PALACE_SLOTS[i];
    const Continent& k = conts[map::index(c)];
    // The low two bits of world name the continent and belong to the slot, so they are dropped
    // here and set anew from the target: 0x0E is kept as 0x0C and becomes 0x0D on a continent with
    // code 1.
    payloads.push_back({k.locs[s].map, k.locs[s].map_hi, uint8_t(k.locs[s].world & ~3u), k.palace[s]});
  }
  std::vector<size_t> perm(n);
  std::iota(perm.begin(), perm.end(), size_t{0});
  rng.shuffle(perm);
  for (size_t i = 0; i < n; ++i) {
    const auto [c, s] = PALACE_SLOTS[i];
    Continent& k = conts[map::index(c)];
    loc::Loc& l = k.locs[s];
    const Payload& p = payloads[perm[i]];
    // Compared before the fields are overwritten, so a palace that lands on its own slot marks no
    // change.
    if (l.map != p.map || l.map_hi != p.map_hi || (l.world & ~3u) != p.world) k.locs_changed = true;
    l.map = p.map;
    l.map_hi = p.map_hi;
    l.world = uint8_t(p.world + code(c));
    k.palace[s] = p.palace;
  }
}

// Checks every placed location against every raft dock by coordinates alone, whichever continents
// they are on. A dock at row 40, column 12 on one continent thus clashes with a cave at the same
// place on another, and so do two docks. Only a dock compared with itself is passed over. The
// first clash found is returned as text, and nullopt means there is none.
std::optional<std::string> dock_clash(std::span<const Continent> conts) {
  struct Dock {
    Cont cont;
    int row;
    uint8_t col;
  };
  std::vector<Dock> docks;
  for (const Continent& k : conts)
    if (k.is_placed(loc::kRaft)) docks.push_back({k.cont, k.locs[loc::kRaft].row(), k.locs[loc::kRaft].x});
  for (const Continent& k : conts)
    for (uint8_t s : k.placed())
      for (const Dock& d : docks)
        if (k.locs[s].row() == d.row && k.locs[s].x == d.col && (s != loc::kRaft || k.cont != d.cont))
          return fmt::format("{} slot {} sits on the coordinates of the {} raft dock", map::name(k.cont), s,
                             map::name(d.cont));
  return std::nullopt;
}

}  // namespace vl_rando::overworld::connect
