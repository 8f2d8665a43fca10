// The land generator's steps in their order, and what of the continent they change.
#include "vl_rando/overworld/gen/land.hpp"

namespace vl_rando::overworld::gen::land {

namespace {

using loc::LocKind;

// A slot without a definition on this continent is of no kind.
bool is_kind(Cont c, uint8_t slot, LocKind kind) {
  const loc::LocDef* d = loc::def_of(c, slot);
  return d && d->kind == kind;
}

// East Realm's lava traps belong to the Great Palace road, not to the crossings.
bool lava_trap(Cont c, uint8_t slot) { return c == Cont::East && slot >= kLavaTraps.front() && slot <= kLavaTraps.back(); }

}  // namespace

// The continent copy keeps its old grid and locations until `run` replaces them; only presence and
// reveals are reset here, and `place` marks slots present again one by one.
Builder::Builder(const Continent& in, const Plan& plan, rng::Rng& rng, core::ClimateDef climate, uint32_t rows,
                 uint32_t cols)
    : work(rows, cols), cont(in), climate(std::move(climate)), rng(rng), plan(plan) {
  cont.present.fill(false);
  cont.reveal.fill(std::nullopt);
  biome = plan.biome(cont.cont);
  // Both canyon biomes are turned whatever the plan says.
  turned = (cont.cont == Cont::East ? plan.east_turned : plan.west_turned) || biome == Biome::Canyon ||
           biome == Biome::DryCanyon;
  water = plan.good_boots ? Terrain::WalkableWater : Terrain::Water;
  for (uint8_t s = 0; s < loc::kSlots; ++s)
    if (cont.used[s] && is_kind(cont.cont, s, LocKind::Road) && !lava_trap(cont.cont, s)) road_tiles.push_back(s);
}

Result<Continent> Builder::run() {
  skeleton();
  coastal_strips();
  if (east())
    if (auto r = great_palace(); !r) return std::unexpected(r.error());
  if (biome == Biome::Caldera)
    if (auto r = crater(); !r) return std::unexpected(r.error());
  if (cont.cont == Cont::West && plan.bagu_woods)
    if (auto r = bagu_woods(); !r) return std::unexpected(r.error());
  // Has to come before the growth, which fills every cell still unset and would leave no free
  // ground for pads.
  if (auto r = place_locations(); !r) return std::unexpected(r.error());

  core::place_seeds(work, climate, rng, climate.seed_count, {});
  core::grow(work, climate, rng);

  // The connectors need the grown terrain, because they look for a run of water that ends at land.
  // They come before `connect`, which then counts them among the locations to join.
  if (cont.used[loc::kRaft])
    if (auto r = coast_connector(loc::kRaft, raft_side(), false); !r) return std::unexpected(r.error());
  if (cont.used[loc::kBridge])
    if (auto r = coast_connector(loc::kBridge, bridge_side(), true); !r) return std::unexpected(r.error());
  if (auto r = connect(); !r) return std::unexpected(r.error());
  if (auto r = blockers(); !r) return std::unexpected(r.error());
  if (plan.less_important == LessImportantLocations::BlendIn) blend_minor();
  // `connect` takes each road tile it uses off this list, so what remains found no crossing and is
  // absent from the map.
  for (uint8_t s : road_tiles) cont.present[s] = false;

  simplify();
  cont.grid = grid();
  // Middle row of the work grid in location coordinates.
  cont.region_byte = uint8_t(work.rows / 2 + loc::kRowBias);
  cont.map_changed = true;
  cont.locs_changed = true;
  // Only road tiles and lava traps keep the flag6 their placement gave them.
  for (uint8_t s = 0; s < loc::kSlots; ++s)
    if (cont.used[s] && cont.present[s] && !is_kind(cont.cont, s, LocKind::Road) && !lava_trap(cont.cont, s))
      cont.locs[s].flag6 = false;
  if (east()) cont.present[kHiddenBridge] = false;
  // Moves the member out, so the builder cannot be used again.
  return std::move(cont);
}

Result<Continent> generate(const Continent& in, const Plan& plan, rng::Rng& rng, core::ClimateDef climate,
                           uint32_t rows, uint32_t cols) {
  // The builder lives for this call only, as it holds references to `rng` and `plan`. There is no
  // retry here; the caller gets the error.
  Builder b(in, plan, rng, std::move(climate), rows, cols);
  return b.run();
}

}  // namespace vl_rando::overworld::gen::land
