// The game's output log, vl-native.log and the crash-guard file as the launcher reads them: any
// bytes at all. Read in pieces (the first byte sets their size), the report's lines and the
// graphics hint are those of the whole text, lossily decoded.
#include <cstdint>
#include <string>
#include <string_view>

#include "vl_launcher/game.hpp"

namespace game = vl_launcher::game;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t chunk = 1 + data[0] % 16;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  game::LineSplitter splitter;
  game::LastLines ring(game::kReportLines);
  game::HintScan scan;
  auto on_line = [&](std::string_view line) {
    ring.push(line);
    scan.line(line);
  };
  for (size_t at = 0; at < text.size(); at += chunk) splitter.feed(text.substr(at, chunk), on_line);
  splitter.finish(on_line);
  std::string decoded = game::decode_lossy(text);
  if (ring.take() != game::last_lines(decoded, game::kReportLines)) __builtin_trap();
  if (scan.hint() != game::gpu_crash_hint(decoded)) __builtin_trap();
  (void)game::gpu_guard_notice(decoded);
  return 0;
}
