// Side-view, player and enemy routines: calls per second of Hero's tile
// checks ($E079), the enemy spawn ($D625), the sword test ($E677, a swing
// that overlaps the enemy again and one that kills it), the projectile test
// ($E558), the per-frame enemy dispatch into the walker ($D6CA, $DA0C), the
// overworld terrain lookup ($83CF) on a row of 64 one-cell runs and the game
// mode dispatch ($C2E6) chaining into a title routine,
// native against the 6502 reference code interpreted (the reference the trap
// benches check the native routines with).
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vl_core/cpu.hpp"
#include "vl_core/game.hpp"
#include "vl_core/ram_map.hpp"
#include "vl_core/routines/enemy_traps.hpp"
#include "vl_core/routines/player_traps.hpp"
#include "vl_core/routines/boot_traps.hpp"
#include "vl_core/routines/sideview_traps.hpp"
#include "vl_core/routines/title_traps.hpp"
#include "vl_core/tests/outer_reference.hpp"
#include "vl_core/tests/player_enemy_reference.hpp"
#include "vl_core/tests/sideview_reference.hpp"
#include "vl_testkit/trap_bench.hpp"

namespace ram_map = vl_core::ram_map;

namespace {

using vl_core::game::Game;
namespace ref = vl_core::tests::sideview_ref;

constexpr uint16_t kCaller = 0xC000;

// A machine with the family registered, the area bank mapped, and a JSR to
// `routine` at $C000.
std::unique_ptr<Game> machine(uint16_t routine) {
  const std::vector<vl_testkit::trap_bench::BankSource> banks{{ref::kAreaBank, ref::area_bank()}};
  const vl_testkit::trap_bench::Family families[] = {vl_core::sideview_traps::register_sideview_traps};
  auto bench = vl_testkit::trap_bench::Bench::make(
      ref::fixed_image() + fmt::format(".org ${:04X}\n  JSR ${:04X}\n  JMP ${:04X}\n", kCaller, routine, kCaller + 3),
      banks, families);
  if (!bench) return nullptr;
  auto g = std::make_unique<Game>(bench->machine());
  g->mmc1.prg = ref::kAreaBank;
  g->sync_prg_window();
  g->ram[ram_map::kSavedBank] = ref::kAreaBank;
  return g;
}

// One call from the JSR at $C000 until it is back.
bool call(Game& g) {
  g.cpu.pc = kCaller;
  g.cpu.s = 0xFD;
  for (int steps = 0; steps < 100000; ++steps) {
    if (vl_core::cpu::step_instruction(g)) return false;
    if (g.cpu.pc == kCaller + 3) return true;
  }
  return false;
}

// Hero over a map of one tile that is neither lava, water, block nor door:
// four probe runs, the map probe, the tile tests and the side probes.
std::unique_ptr<Game> lava_machine() {
  auto g = machine(0xE079);
  if (!g) return nullptr;
  for (uint16_t page : {0x6000, 0x6140, 0x62F8, 0x6410}) {
    for (int i = 0; i < 13 * 16; ++i) g->battery_ram[page - 0x6000 + i] = 0x65;
  }
  g->ram[ram_map::kHeroXPage] = 0;
  g->ram[ram_map::kHeroXLow] = 0x40;
  g->ram[ram_map::kHeroY] = 0x30;
  g->ram[ram_map::kFairyFlight] = 0;
  g->ram[ram_map::kObjectFacing] = 1;
  g->ram[ram_map::kHeroState] = 0;
  return g;
}

// A two-entry list whose second entry matches: one pass that fails on the
// page, the match, the slot set up and the hand-over to the init routine.
std::unique_ptr<Game> spawn_machine() {
  auto g = machine(0xD625);
  if (!g) return nullptr;
  g->cpu.x = 0;
  g->ram[ram_map::kSlotNumber] = 4;
  g->ram[ram_map::kHeroXPage] = 1;
  g->ram[ram_map::kHeroXLow] = 0x80;
  const uint8_t pos[] = {2, 2, 4, 4};
  std::copy(std::begin(pos), std::end(pos), g->ram.begin() + ram_map::kSpawnPageLeft);
  g->ram[ram_map::kEnemyList] = 0x00;
  g->ram[ram_map::kEnemyList + 1] = 0x03;
  const uint8_t list[] = {5, 0x24, 0x45, 0x04, 0x87};
  std::copy(std::begin(list), std::end(list), g->ram.begin() + 0x0300);
  g->battery_ram[0x0D45 + 2 * 7] = 0x40;  // init routine of type 7: the $DE40 stub
  g->battery_ram[0x0D46 + 2 * 7] = 0xDE;
  return g;
}

// Inputs a call changes, put back before each call.
void lava_inputs(Game& g) { g.cpu.x = 0; }
void spawn_inputs(Game& g) {
  g.cpu.x = 0;            // the left side
  g.ram[0x0303] = 0x04;   // the entry's spawned flag, so that every call spawns
}

// Both ways of making the call leave the same RAM and registers (the cycles
// may differ where the trap bench states why: the spawn path's facing routine
// and its pass over an entry of another page).
template <class Inputs>
bool agree(const Game& g, const Inputs& inputs) {
  Game native = g, rom = g;
  rom.traps.enabled = false;
  inputs(native);
  inputs(rom);
  if (!call(native) || !call(rom)) return false;
  return native.ram == rom.ram && native.cpu.a == rom.cpu.a && native.cpu.x == rom.cpu.x &&
         native.cpu.y == rom.cpu.y && native.cpu.p == rom.cpu.p;
}

void run(benchmark::State& st, std::unique_ptr<Game> g, bool native, void (*inputs)(Game&)) {
  if (!g) {
    st.SkipWithError("the reference code did not assemble");
    return;
  }
  if (!agree(*g, inputs)) {
    st.SkipWithError("native and reference code differ on this path");
    return;
  }
  g->traps.enabled = native;
  for (auto _ : st) {
    inputs(*g);
    if (!call(*g)) {
      st.SkipWithError("the call did not come back");
      return;
    }
    benchmark::DoNotOptimize(g->ram.data());
  }
  st.SetItemsProcessed(st.iterations());
}

void BM_LavaCheckNative(benchmark::State& st) { run(st, lava_machine(), true, lava_inputs); }
void BM_LavaCheckReference(benchmark::State& st) { run(st, lava_machine(), false, lava_inputs); }
void BM_EnemySpawnNative(benchmark::State& st) { run(st, spawn_machine(), true, spawn_inputs); }
void BM_EnemySpawnReference(benchmark::State& st) { run(st, spawn_machine(), false, spawn_inputs); }

// --- player and enemy routines ----------------------------------------------------------

namespace pe = vl_core::tests::player_enemy_ref;
using namespace vl_core::tests::bench_setup;

// A reference image with its families, a JSR to `routine` at $C000 and the
// entry state applied.
std::unique_ptr<Game> ref_machine(const std::string& image, std::span<const vl_testkit::trap_bench::BankSource> banks,
                                  std::span<const vl_testkit::trap_bench::Family> families, uint16_t routine,
                                  const Setup& entry) {
  auto bench = vl_testkit::trap_bench::Bench::make(
      image + fmt::format(".org ${:04X}\n  JSR ${:04X}\n  JMP ${:04X}\n", kCaller, routine, kCaller + 3), banks,
      families);
  if (!bench) return nullptr;
  auto g = std::make_unique<Game>(bench->machine());
  entry(*g);
  return g;
}

// The player and enemy reference image with the families in start-up order.
std::unique_ptr<Game> pe_machine(uint16_t routine, const Setup& entry) {
  const vl_testkit::trap_bench::Family families[] = {vl_core::sideview_traps::register_sideview_traps,
                                                     vl_core::player_traps::register_player_traps,
                                                     vl_core::enemy_traps::register_enemy_traps};
  return ref_machine(pe::fixed_image(), {}, families, routine, entry);
}

// Calls from one entry state: work RAM and the registers are put back before
// each call (the routines change nothing else on these paths).
void run_from(benchmark::State& st, std::unique_ptr<Game> g, bool native) {
  if (!g) {
    st.SkipWithError("the reference code did not assemble");
    return;
  }
  const auto ram = g->ram;
  const auto cpu = g->cpu;
  auto restore = [&](Game& m) {
    m.ram = ram;
    m.cpu = cpu;
  };
  if (!agree(*g, restore)) {
    st.SkipWithError("native and reference code differ on this path");
    return;
  }
  g->traps.enabled = native;
  for (auto _ : st) {
    restore(*g);
    if (!call(*g)) {
      st.SkipWithError("the call did not come back");
      return;
    }
    benchmark::DoNotOptimize(g->ram.data());
  }
  st.SetItemsProcessed(st.iterations());
}

// The sword against the enemy in slot 1 (type 3, box 0), overlapping.
Setup sword_entry(std::vector<Setup> more) {
  std::vector<Setup> s{regs(0x5A, 1, 0x6B, 0x24), at(ram_map::kEnemyType + 1, 3), at(ram_map::kSwordY, 0x7E), at(ram_map::kSwordX, 0x50), at(ram_map::kHeroScreenX, 0x70),
                       at(ram_map::kEnemyScreenX, 0x60), at(ram_map::kHeroAction, 0), at(ram_map::kEnemyY + 1, 0x80), at(ram_map::kHeroY, 0x70), at(ram_map::kEnemyExists + 1, 1),
                       at(ram_map::kEnemyFlags + 1, 0x0F), at(ram_map::kEnemyHp + 1, 0x10), at(ram_map::kEnemyStun + 1, 0), at(ram_map::kAttackLevel, 2), at(0x6E41 + 3, 0xAF),
                       at(0x6DD5 + 3, 0xCF), at(0x6E1D + 3, 0), at(0x6DF9 + 3, 0x02), at(ram_map::kSlotNumber, 1),
                       pe::sides(1, true)};
  s.insert(s.end(), more.begin(), more.end());
  return pe::state(std::move(s));
}
// The projectile in slot 2 misses the front box, hits the shield box; Hero
// is locked and knocked back.
Setup projectile_entry() {
  return pe::state({regs(0x44, 2, 0x55, 0x24), at(ram_map::kSlotNumber, 2), at(ram_map::kEnemyType + 2, 3), at(ram_map::kReflectOn, 0), at(ram_map::kProjectileSpriteOffset + 2, 0x10),
                    at(ram_map::kSpriteBuffer + 32, 0x93), at(ram_map::kSpriteBuffer + 35, 0x92), at(ram_map::kHeroScreenX, 0x80), at(ram_map::kHeroY, 0x90), at(ram_map::kCrouching, 0),
                    at(ram_map::kFacing, 1), at(ram_map::kHitLock, 2), at(ram_map::kEnemyCounter + 2, 2), at(ram_map::kCollision, 0), pe::sides(2, true), at(ram_map::kVelocityY, 0xFD)});
}
// The enemy in slot 1 is a walker (behaviour routine $DA0C) that jumps.
Setup walker_entry() {
  return pe::state({regs(0x10, 1, 0x20, 0x24), at(ram_map::kEnemyType + 1, 0x04), ram(0x6D8D + 8, {0x0C, 0xDA}), at(ram_map::kEnemyStun + 1, 0),
                    at(ram_map::kEnemyFlags + 1, 0x04), at(ram_map::kRandom + 1, 0x80), pe::sides(1, true)});
}

namespace outer = vl_core::tests::outer_ref;

// Column 63 of a row of 64 one-cell runs: the lookup decodes every byte. The
// native routine (called directly by its callers) stands at $83CF.
std::unique_ptr<Game> terrain_machine() {
  const vl_testkit::trap_bench::BankSource banks[] = {{outer::kOverworldBank, outer::overworld_bank()}};
  std::vector<uint8_t> singles;
  for (int i = 0; i < 64; ++i) singles.push_back(static_cast<uint8_t>(i & 0x0F));
  return ref_machine(outer::overworld_image(), banks, {}, 0x83CF,
                     outer::state({outer::overworld_mapped(), ram(ram_map::kScratch0, {63, 0x1E}), outer::map_rows(0x6100, {singles}),
                                   [](Game& g) {
                                     g.traps.register_with_cycles("bench", 7, 0x83CF,
                                                                  vl_core::sideview_traps::ow_l83cf_body, 0);
                                   }}));
}
// Game mode 9 (unchanged): the table entry is the trapped $CA6C.
std::unique_ptr<Game> dispatch_machine() {
  const vl_testkit::trap_bench::Family families[] = {vl_core::title_traps::register_title_traps,
                                                     vl_core::boot_traps::register_boot_traps};
  return ref_machine(outer::title_image(), {}, families, 0xC2E6,
                     outer::state({ram(ram_map::kGameMode, {9, 9}), [](Game& g) { g.traps.unregister(0xD266); }}));
}

void BM_SwordAgainNative(benchmark::State& st) { run_from(st, pe_machine(0xE677, sword_entry({at(ram_map::kEnemyFlags + 1, 0x20)})), true); }
void BM_SwordAgainReference(benchmark::State& st) {
  run_from(st, pe_machine(0xE677, sword_entry({at(ram_map::kEnemyFlags + 1, 0x20)})), false);
}
void BM_SwordKillNative(benchmark::State& st) { run_from(st, pe_machine(0xE677, sword_entry({at(ram_map::kEnemyHp + 1, 3)})), true); }
void BM_SwordKillReference(benchmark::State& st) {
  run_from(st, pe_machine(0xE677, sword_entry({at(ram_map::kEnemyHp + 1, 3)})), false);
}
void BM_ProjectileNative(benchmark::State& st) { run_from(st, pe_machine(0xE558, projectile_entry()), true); }
void BM_ProjectileReference(benchmark::State& st) { run_from(st, pe_machine(0xE558, projectile_entry()), false); }
void BM_EveryFrameWalkerNative(benchmark::State& st) { run_from(st, pe_machine(0xD6CA, walker_entry()), true); }
void BM_EveryFrameWalkerReference(benchmark::State& st) { run_from(st, pe_machine(0xD6CA, walker_entry()), false); }

void BM_TerrainNative(benchmark::State& st) { run_from(st, terrain_machine(), true); }
void BM_TerrainReference(benchmark::State& st) { run_from(st, terrain_machine(), false); }
void BM_ModeDispatchNative(benchmark::State& st) { run_from(st, dispatch_machine(), true); }
void BM_ModeDispatchReference(benchmark::State& st) { run_from(st, dispatch_machine(), false); }

BENCHMARK(BM_LavaCheckNative);
BENCHMARK(BM_LavaCheckReference);
BENCHMARK(BM_EnemySpawnNative);
BENCHMARK(BM_EnemySpawnReference);
BENCHMARK(BM_SwordAgainNative);
BENCHMARK(BM_SwordAgainReference);
BENCHMARK(BM_SwordKillNative);
BENCHMARK(BM_SwordKillReference);
BENCHMARK(BM_ProjectileNative);
BENCHMARK(BM_ProjectileReference);
BENCHMARK(BM_EveryFrameWalkerNative);
BENCHMARK(BM_EveryFrameWalkerReference);
BENCHMARK(BM_TerrainNative);
BENCHMARK(BM_TerrainReference);
BENCHMARK(BM_ModeDispatchNative);
BENCHMARK(BM_ModeDispatchReference);

}  // namespace

BENCHMARK_MAIN();
