// Side-view routines: calls per second of Hero's tile checks ($E079) and the
// enemy spawn ($D625), native against the 6502 reference code interpreted
// (the reference the trap bench checks the native routines with).
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <vector>

#include "vl_core/cpu.hpp"
#include "vl_core/game.hpp"
#include "vl_core/routines/sideview_traps.hpp"
#include "vl_core/tests/sideview_reference.hpp"
#include "vl_testkit/trap_bench.hpp"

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
  g->ram[0x0769] = ref::kAreaBank;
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
  g->ram[0x3B] = 0;
  g->ram[0x4D] = 0x40;
  g->ram[0x29] = 0x30;
  g->ram[0x13] = 0;
  g->ram[0x5F] = 1;
  g->ram[0xB5] = 0;
  return g;
}

// A two-entry list whose second entry matches: one pass that fails on the
// page, the match, the slot set up and the hand-over to the init routine.
std::unique_ptr<Game> spawn_machine() {
  auto g = machine(0xD625);
  if (!g) return nullptr;
  g->cpu.x = 0;
  g->ram[0x10] = 4;
  g->ram[0x3B] = 1;
  g->ram[0x4D] = 0x80;
  const uint8_t pos[] = {2, 2, 4, 4};
  std::copy(std::begin(pos), std::end(pos), g->ram.begin() + 0x0732);
  g->ram[0xD6] = 0x00;
  g->ram[0xD7] = 0x03;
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
bool agree(const Game& g, void (*inputs)(Game&)) {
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

BENCHMARK(BM_LavaCheckNative);
BENCHMARK(BM_LavaCheckReference);
BENCHMARK(BM_EnemySpawnNative);
BENCHMARK(BM_EnemySpawnReference);

}  // namespace

BENCHMARK_MAIN();
