// The randomizer driver per seed, the trap policy on a randomized body, and one pack of the dialog
// table.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "vl_rando/driver.hpp"
#include "vl_rando/items.hpp"
#include "vl_rando/items/pieces.hpp"
#include "vl_rando/rng.hpp"
#include "vl_rando/text.hpp"
#include "vl_rando/trap_policy.hpp"
#include "vl_testkit/coverage_audit.hpp"
#include "vl_testkit/rando_options.hpp"
#include "vl_testkit/rando_rom.hpp"

namespace {

// A plain body until a synthetic game body exists: every pass sees $FF.
std::vector<uint8_t> plain_body() { return std::vector<uint8_t>(0x40000, 0xFF); }

void BM_RandomizeDefaultFlags(benchmark::State& state) {
  const auto body = plain_body();
  const vl_rando::flags::Flags flags;
  int seed = 0;
  for (auto _ : state) {
    auto out = vl_rando::randomize_unverified(body, std::to_string(seed++), flags, std::nullopt);
    if (!out) state.SkipWithError(out.error().message().c_str());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_RandomizeDefaultFlags)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Every option of every pass away from its default, on the invented game body: the shared record
// of the built passes with the enemy and overworld generation options added.
vl_rando::flags::Flags every_option() {
  vl_rando::flags::Flags f = vl_testkit::rando_options::every_landed_option();
  auto& e = f.enemies;
  e.shuffle_overworld_enemies = e.shuffle_palace_enemies = e.mix_large_and_small = vl_rando::flags::Tri::On;
  e.generators_always_match = true;
  e.dripper_enemy = vl_rando::flags::DripperEnemy::EasierGroundEnemiesFullHp;
  e.enemy_hp = e.boss_hp = vl_rando::flags::EnemyLife::Wide;
  e.sword_immunity = vl_rando::flags::SwordImmunity::Shuffle;
  e.shuffle_xp_stealers = e.shuffle_xp_stolen_amount = true;
  e.xp_drops = vl_rando::flags::XpEffectiveness::Random;
  f.palaces.aggressive_thunderbird = true;
  auto& o = f.overworld;
  o.west_biome = o.dm_biome = vl_rando::flags::Biome::Vanillalike;
  o.east_biome = vl_rando::flags::Biome::Canyon;
  o.maze_biome = vl_rando::flags::Biome::VanillaShuffle;
  o.continent_connections = vl_rando::flags::ContinentConnections::TransportationShuffle;
  o.palaces_swap_continents = o.shuffle_encounters = vl_rando::flags::Tri::On;
  o.hide_kasuto = vl_rando::flags::Tri::Off;
  o.encounter_rate = vl_rando::flags::EncounterRate::Half;
  return f;
}

void BM_RandomizeEveryOption(benchmark::State& state) {
  const auto body = vl_testkit::rando_rom::body(vl_testkit::rando_rom::build());
  const vl_rando::flags::Flags flags = every_option();
  int seed = 0;
  uint64_t attempts = 0, runs = 0;
  for (auto _ : state) {
    auto out = vl_rando::randomize_unverified(body, std::to_string(seed++), flags, std::nullopt);
    if (!out) {
      state.SkipWithError(out.error().message().c_str());
      break;
    }
    attempts += out->attempts;
    ++runs;
    benchmark::DoNotOptimize(out);
  }
  state.counters["attempts"] = runs ? double(attempts) / double(runs) : 0.0;
}
BENCHMARK(BM_RandomizeEveryOption)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// 300 routines of a random call graph, all trapped; `changes` bytes of the fixed bank changed.
void BM_UntrapList(benchmark::State& state) {
  const auto graph = vl_testkit::coverage_audit::random_call_graph(7, 300);
  std::vector<uint8_t> input(0x40000, 0);
  std::copy(graph.bank.begin(), graph.bank.end(), input.begin() + 0x1C000);
  auto randomized = input;
  auto rng = vl_rando::rng::Rng::from_seed(1);
  for (int64_t i = 0; i < state.range(0); ++i) randomized[0x1C000 + rng.index(0x4000)] ^= 0x55;
  size_t untrapped = 0;
  for (auto _ : state) {
    auto list = vl_rando::trap_policy::untrap_list(graph.routines, input, randomized);
    untrapped = list.size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["traps"] = double(graph.routines.size());
  state.counters["untrapped"] = double(untrapped);
}
BENCHMARK(BM_UntrapList)->Arg(8)->Arg(256)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The 98 invented messages of the synthetic game body (about 1.6 KiB, a copy and a shared ending
// among them); the hints pass packs about 25 times a run.
void BM_PackDialog(benchmark::State& state) {
  vl_rando::text::TextTable table;
  const auto dialog = vl_testkit::rando_rom::default_dialog();
  for (size_t n = 0; n < vl_rando::text::kMessages; ++n) table.messages[n] = dialog.messages[n];
  size_t bytes = 0;
  for (auto _ : state) {
    auto packed = table.pack();
    bytes = packed.block.size();
    benchmark::DoNotOptimize(packed);
  }
  state.counters["block_bytes"] = double(bytes);
}
BENCHMARK(BM_PackDialog)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The item pass on the invented game body's world: the palace and overworld items shuffled (the
// solver runs once per major item), first one assumed fill alone, then the whole pass with the
// side-view small items and the P-bag steps.
vl_rando::Ctx items_ctx() {
  vl_rando::Ctx ctx;
  auto rom = vl_rando::rom::Rom::from_body(vl_testkit::rando_rom::body(vl_testkit::rando_rom::build()));
  if (!rom) return ctx;
  ctx.rom = *rom;
  ctx.vanilla = std::move(*rom);
  ctx.rom.set_writer("items");
  if (auto w = vl_rando::world::World::vanilla(ctx.vanilla)) ctx.state.world = std::move(*w);
  auto& f = ctx.flags.items;
  f.shuffle_palace_items = f.shuffle_overworld_items = f.include_pbag_caves = vl_rando::flags::Tri::On;
  f.shuffle_pbag_amounts = vl_rando::flags::Tri::On;
  f.shuffle_small_items = f.prevent_spell_item_chains = true;
  return ctx;
}

void BM_ItemsAssumedFill(benchmark::State& state) {
  using vl_rando::world::LocCategory;
  const vl_rando::Ctx ctx = items_ctx();
  const auto& w = ctx.state.world;
  vl_rando::items::Groups groups = {vl_rando::items::with_offsets(w.locs_in(LocCategory::PalaceItem), w),
                                    vl_rando::items::with_offsets(w.locs_in(LocCategory::Plain), w)};
  size_t majors = 0;
  for (const auto& g : groups)
    for (size_t i : g)
      if (vl_rando::items::is_important(vl_rando::world::item_byte(w.locs[i].item))) ++majors;
  auto rng = vl_rando::rng::Rng::from_seed(1);
  for (auto _ : state) {
    vl_rando::world::World copy = w;
    benchmark::DoNotOptimize(vl_rando::items::assumed_fill(copy, rng, groups));
  }
  state.counters["majors"] = double(majors);
  state.counters["locations"] = double(w.locs.size());
}
BENCHMARK(BM_ItemsAssumedFill)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ItemsPass(benchmark::State& state) {
  const vl_rando::Ctx base = items_ctx();
  uint64_t seed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    vl_rando::Ctx ctx = base;
    ctx.rng = vl_rando::rng::Rng::from_seed(++seed);
    state.ResumeTiming();
    auto r = vl_rando::items::apply(ctx);
    if (!r) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(ctx.rom.prg.data());
  }
}
BENCHMARK(BM_ItemsPass)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
