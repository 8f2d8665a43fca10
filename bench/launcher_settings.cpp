// The launcher's settings file: one load and one save of a launcher.json with every field and
// every randomizer flag group changed (the file is read, checked and parsed strictly, then written
// whole through a temporary file and a rename), and the two halves alone.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "vl_launcher/settings.hpp"
#include "vl_rando/presets.hpp"

namespace {

namespace fs = std::filesystem;
using vl_launcher::settings::Settings;

Settings every_group_changed() {
  Settings s;
  s.rom_path = "/home/player/roms/game.nes";
  s.scale = 4;
  s.widescreen = vl_launcher::settings::Widescreen::W16x9;
  s.multiplayer = vl_launcher::settings::Multiplayer::Host;
  s.p2_pad = 1;
  s.room = "evening_race";
  s.ice = "stun:stun.example.org";
  s.rando.enabled = true;
  s.rando.seed = "benchmark seed";
  s.rando.flags = vl_rando::presets::preset_flags(vl_rando::presets::Preset::MaxRando);
  s.rando.flags.drops.small_pool.key = true;
  s.rando.flags.drops.large_pool.one_up = true;
  s.rando.flags.qol.updated_hud = true;
  s.rando.flags.cosmetic.tunic = vl_rando::flags::NesColor::color(22);
  s.rando.preset = std::nullopt;
  s.enhancements.text.dialogue_speed = 2;
  s.enhancements.qol.lives_from_dolls = true;
  s.enhancements.fixes.xp_drain_fix = true;
  s.enhancements.enemies.barba_aim = true;
  s.enhancements.abilities.dash_speed = true;
  s.enhancements.rando.enemy_hp_pct = -20;
  s.enhancements.cheats.infinite_lives = true;
  s.display_enh.screen_shake = true;
  s.display_enh.bloom = 0.25f;
  return s;
}

struct Folder {
  Folder() {
    std::string templ = (fs::temp_directory_path() / "vl-bench-XXXXXX").string();
    path = ::mkdtemp(templ.data());
  }
  ~Folder() { fs::remove_all(path); }
  fs::path path;
};

void BM_LoadAndSave(benchmark::State& state) {
  Folder dir;
  const fs::path file = dir.path / "launcher.json";
  const Settings want = every_group_changed();
  if (!want.save(file)) state.SkipWithError("save failed");
  for (auto _ : state) {
    Settings s = Settings::load(file);
    if (!s.save(file)) state.SkipWithError("save failed");
    benchmark::DoNotOptimize(s);
  }
  if (Settings::load(file) != want) state.SkipWithError("the file changed across load and save");
  state.counters["bytes"] = double(want.to_text().size());
}
BENCHMARK(BM_LoadAndSave)->Unit(benchmark::kMicrosecond);

// The text halves without the file system: parse and read, then write.
void BM_FromText(benchmark::State& state) {
  const std::string text = every_group_changed().to_text();
  for (auto _ : state) benchmark::DoNotOptimize(Settings::from_text(text));
}
BENCHMARK(BM_FromText)->Unit(benchmark::kMicrosecond);

void BM_ToText(benchmark::State& state) {
  const Settings s = every_group_changed();
  for (auto _ : state) benchmark::DoNotOptimize(s.to_text());
}
BENCHMARK(BM_ToText)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
