// One headless launcher frame (no GL) on a busy tab: the Play tab with its three collapsible
// sections open (the command line worked out and the game program looked up every frame), and
// the Enhancements tab with all ten option groups held open. The display is tall enough that
// nothing is clipped away.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "vl_enh_ui/tests/headless.hpp"
#include "vl_launcher/ui/window.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vl_launcher;

struct Folder {
  Folder() {
    std::string templ = (fs::temp_directory_path() / "vl-bench-XXXXXX").string();
    path = ::mkdtemp(templ.data());
  }
  ~Folder() { fs::remove_all(path); }
  fs::path path;
};

void run_frames(benchmark::State& state, ui::Tab tab, bool open_play_sections) {
  Folder dir;
  vl_enh_ui::testing::Headless ui(ImVec2(520, 6000));
  settings::Settings s;
  s.multiplayer = settings::Multiplayer::Host;
  s.widescreen = settings::Widescreen::W16x9;
  ui::LauncherState launcher(s, dir.path);
  launcher.tab = tab;
  launcher.enh_groups_open = tab == ui::Tab::Enhancements;
  auto frame = [&] { benchmark::DoNotOptimize(ui::launcher_ui(launcher)); };
  if (open_play_sections)
    for (const char* header : {"Command line", "Controls", "Advanced"})
      if (!ui.click(header, frame, 0.5f, true)) state.SkipWithError("a section header was not drawn");
  for (auto _ : state) ui.root_frame(frame);
}

void BM_LauncherFramePlayOpen(benchmark::State& state) { run_frames(state, ui::Tab::Play, true); }
void BM_LauncherFrameEnhancementsOpen(benchmark::State& state) { run_frames(state, ui::Tab::Enhancements, false); }
BENCHMARK(BM_LauncherFramePlayOpen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LauncherFrameEnhancementsOpen)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
