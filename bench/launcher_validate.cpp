// The launcher's per-frame checks and command line: `validate` and `build_args` with the
// randomizer on (one flag-string round trip and a normalisation) and an HD pack set (a ROM
// opened for a 4-byte read, a pack folder and its pack.json looked up).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "vl_launcher/command.hpp"
#include "vl_launcher/validate.hpp"
#include "vl_rando/presets.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vl_launcher::settings;

struct Folder {
  Folder() {
    std::string templ = (fs::temp_directory_path() / "vl-bench-XXXXXX").string();
    path = ::mkdtemp(templ.data());
  }
  ~Folder() { fs::remove_all(path); }
  fs::path path;
};

void BM_ValidateAndBuildArgs(benchmark::State& state) {
  Folder dir;
  std::ofstream(dir.path / "game.nes", std::ios::binary) << std::string("NES\x1A", 4) << std::string(12, '\0');
  fs::create_directories(dir.path / "pack");
  std::ofstream(dir.path / "pack" / "pack.json") << "{}";
  Settings s;
  s.rom_path = (dir.path / "game.nes").string();
  s.hd_pack = (dir.path / "pack").string();
  s.multiplayer = Multiplayer::Host;
  s.room = "evening_race";
  s.rando.enabled = true;
  s.rando.seed = "benchmark seed";
  s.rando.flags = vl_rando::presets::preset_flags(vl_rando::presets::Preset::MaxRando);
  s.rando.spoiler_path = (dir.path / "spoiler.txt").string();
  s.enhancements.text.dialogue_speed = 2;
  if (!validate(s).empty()) state.SkipWithError("the settings have problems");
  for (auto _ : state) {
    benchmark::DoNotOptimize(validate(s));
    benchmark::DoNotOptimize(build_args(s, dir.path, dir.path));
  }
}
BENCHMARK(BM_ValidateAndBuildArgs)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
