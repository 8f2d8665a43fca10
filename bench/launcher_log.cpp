// The launcher's end-of-run scan: a 64 MiB game output log (with a small vl-native.log beside it)
// read in pieces into the report's last 20 lines and the graphics hint. Bytes per second of the
// output log; the files sit in the page cache after the first pass.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "vl_launcher/game.hpp"

namespace {

namespace fs = std::filesystem;
namespace game = vl_launcher::game;

struct LogFolder {
  fs::path dir;
  uint64_t bytes = 0;

  LogFolder() {
    std::string tmpl = (fs::temp_directory_path() / "vl-launcher-log-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    std::string block;
    for (int i = 0; i < 1000; ++i) {
      block += "[vl] " + std::to_string(i * 16) + ".639 ms frame " + std::to_string(i) +
               ": audio queue 3 frames, 0 underruns\n";
      if (i % 50 == 0) block += "\n   \r\n";
      if (i % 200 == 0) block += "[vl] gpu: trying backend GL (GL), surface 768x720, texture 256x240\r\n";
      if (i % 333 == 0) block += "Mesa warning: fatal: nothing to see here\n";
    }
    std::ofstream out(dir / "last-game.log", std::ios::binary);
    while (bytes < (64ull << 20)) {
      out << block;
      bytes += block.size();
    }
    std::ofstream(dir / "vl-native.log", std::ios::binary)
        << "0.001 gpu: trying backend GL (GL), surface 768x720, texture 256x240\n0.2 gpu: first frame presented (GL)\n";
  }
  ~LogFolder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void BM_EndOfRunScan(benchmark::State& state) {
  static LogFolder folder;
  for (auto _ : state) {
    game::LogReport r = game::read_logs(folder.dir / "last-game.log", true);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(folder.bytes));
}
BENCHMARK(BM_EndOfRunScan)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
