// One frame of the launcher window drawn headless (ImGui with the launcher's fonts and style, no
// GL): the play bar with a failed game's report (20 log lines), the tab bar and the Play tab; and
// the randomizer tab with all twelve flag sections open, every page drawn. Includes the per-frame
// settings checks. Microseconds per frame.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "vl_launcher/app.hpp"
#include "vl_launcher/ui/window.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vl_launcher;

// A headless context with the launcher's style drawing `launcher`'s window.
struct Frames {
  explicit Frames(ui::LauncherState& launcher) : launcher(launcher) {
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(520, 640);
    io.DeltaTime = 1.0f / 60;
    app::apply_style(io, ImGui::GetStyle());
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    for (int i = 0; i < 3; ++i) frame();  // windows appear and fit
  }
  ~Frames() { ImGui::DestroyContext(context); }
  void frame() {
    ImGui::NewFrame();
    ui::ActionSlot action = ui::launcher_ui(launcher);
    benchmark::DoNotOptimize(action);
    ImGui::Render();
  }
  ImGuiContext* context = ImGui::CreateContext();
  ui::LauncherState& launcher;
};

fs::path scratch() {
  std::string templ = (fs::temp_directory_path() / "vl-bench-XXXXXX").string();
  return ::mkdtemp(templ.data());
}

void BM_LauncherFrame(benchmark::State& state) {
  fs::path dir = scratch();
  std::ofstream(dir / "game.nes", std::ios::binary) << std::string("NES\x1A", 4) << std::string(12, '\0');
  settings::Settings s;
  s.rom_path = (dir / "game.nes").string();
  ui::LauncherState launcher(s, dir / "data");
  std::vector<std::string> lines;
  for (int i = 1; i <= 20; ++i) lines.push_back("[vl] 12.345 gpu: a line of the game's output number " + std::to_string(i));
  launcher.last_exit = game::GameExit{"exit code 101", lines, std::nullopt,
                                      game::panic_note(dir / "data/crash-reports/1/vl-native.log"), false};
  {
    Frames frames(launcher);
    for (auto _ : state) frames.frame();
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_LauncherFrame)->Unit(benchmark::kMicrosecond);

void BM_LauncherFrameRandomizerAllOpen(benchmark::State& state) {
  fs::path dir = scratch();
  ui::LauncherState launcher(settings::Settings{}, dir / "data");
  launcher.tab = ui::Tab::Randomizer;
  launcher.rando_sections_open = true;
  {
    Frames frames(launcher);
    for (auto _ : state) frames.frame();
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_LauncherFrameRandomizerAllOpen)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
