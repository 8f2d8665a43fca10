// Machine-state snapshots: save_state_into + load_state pairs per second (rollback
// does up to ten a frame), and the byte image netplay hashes.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "vl_base/hash.hpp"
#include "vl_core/game.hpp"
#include "vl_core/state.hpp"
#include "vl_testkit/picture_cart.hpp"

namespace {

using vl_core::game::Game;
using vl_core::state::GameState;

// Runs 30 frames with no pad pressed before handing the game over, so the snapshots are of a
// machine in mid-run and not one fresh from reset. Returns null when the cartridge does not load,
// which both benchmarks check.
std::unique_ptr<Game> running_game() {
  auto g = Game::from_ines(vl_testkit::picture_cart::split_scroll_rom());
  if (!g) return nullptr;
  auto out = std::make_unique<Game>(std::move(*g));
  out->set_record(true);
  out->reset();
  for (int i = 0; i < 30; ++i) out->step(0);
  return out;
}

void BM_SaveLoadPair(benchmark::State& st) {
  auto g = running_game();
  if (!g) {
    st.SkipWithError("cartridge did not load");
    return;
  }
  auto s = std::make_unique<GameState>();
  for (auto _ : st) {
    // Loading back the state just saved leaves the machine where it was, so each pair starts from
    // the same point; no frame is stepped in between.
    g->save_state_into(*s);
    g->load_state(*s);
    benchmark::DoNotOptimize(g->ram.data());
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_SaveLoadPair);

void BM_ImageHash(benchmark::State& st) {
  auto g = running_game();
  if (!g) {
    st.SkipWithError("cartridge did not load");
    return;
  }
  auto s = std::make_unique<GameState>();
  // The snapshot is taken once before timing, so the loop measures only the serialisation and the
  // hash.
  g->save_state_into(*s);
  std::vector<uint8_t> image;
  for (auto _ : st) {
    s->write_bytes(image);
    benchmark::DoNotOptimize(vl_base::hash::fnv1a64(image));
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_ImageHash);

}  // namespace

BENCHMARK_MAIN();
