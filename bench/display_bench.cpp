// Display::present of a frame the picture cartridge recorded: (a) default options, no pack,
// scale 1; (b) every display effect and overlay at scale 3 with 16:9 margins (1296 x 720), beside
// (c) the same picture at scale 3 with 16:9 margins and default options, so that (b) - (c) is what
// the effects add. Targets: (a) 0.5 ms; (b) - (c) 4 ms, a quarter of the 16.6 ms frame.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "vl_core/game.hpp"
#include "vl_core/ram_map.hpp"
#include "vl_native/app/display.hpp"
#include "vl_testkit/picture_cart.hpp"

namespace ram_map = vl_core::ram_map;

namespace {

using vl_core::game::Game;
using vl_native::app::Display;
using vl_native::app::DisplaySettings;

constexpr uint8_t kMarginTiles = 11;  // 16:9

Game recorded_game() {
  auto g = Game::from_ines(vl_testkit::picture_cart::split_scroll_rom());
  if (!g) std::abort();
  g->set_record(true);
  g->reset();
  for (int i = 0; i < 8; ++i) g->step(0);
  // In play, in a side-view scene with live enemy slots, so that every overlay has its boxes.
  g->ram[ram_map::kLives] = 1;
  g->ram[ram_map::kGameMode] = ram_map::mode::kSideView;
  for (int k = 0; k < 6; ++k) g->ram[ram_map::kEnemyExists + k] = 1, g->ram[ram_map::kEnemyXLow + k] = uint8_t(30 * k), g->ram[ram_map::kEnemyY + k] = 90;
  g->ram[ram_map::kHeroScreenX] = 120, g->ram[ram_map::kHeroY] = 100;
  return std::move(*g);
}

void run(benchmark::State& state, DisplaySettings s) {
  Game g = recorded_game();
  auto d = Display::create(std::move(s));
  if (!d) {
    state.SkipWithError(d.error().message().c_str());
    return;
  }
  // The first frame sizes the buffers; the frame loop allocates nothing after it.
  if (!d->present(g)) std::abort();
  for (auto _ : state) {
    auto out = d->present(g);
    if (!out) {
      state.SkipWithError(out.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(out->data());
  }
  state.counters["width"] = d->width();
  state.counters["height"] = d->height();
}

DisplaySettings settings(uint32_t scale, uint8_t columns) {
  DisplaySettings s;
  s.hd_scale = scale;
  s.margin_columns = columns;
  s.fill_left_clip = s.fill_right_clip = s.margin_sprites = true;
  return s;
}

void BM_PresentDefaultScale1(benchmark::State& state) { run(state, settings(1, 0)); }

void BM_PresentDefaultScale3Wide(benchmark::State& state) { run(state, settings(3, kMarginTiles)); }

void BM_PresentEveryEffectScale3Wide(benchmark::State& state) {
  DisplaySettings s = settings(3, kMarginTiles);
  auto& o = s.display_enh;
  o.screen_shake = true;
  o.flash_color = vl_core::enh::display::FlashColor::Red;
  o.effects_enabled = true;
  o.brightness = 0.1f, o.saturation = 0.3f, o.bloom = 0.5f, o.blur = 0.5f, o.scanlines = 0.5f;
  o.quest_timer = o.dev_hitboxes = o.dev_xy = o.dev_hp = o.dev_framecount = true;
  run(state, s);
}

BENCHMARK(BM_PresentDefaultScale1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PresentDefaultScale3Wide)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PresentEveryEffectScale3Wide)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
