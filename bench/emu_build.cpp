// The game program's emulator construction on a synthetic body (every native family registered,
// the console reset, the sound unit made), and a feature application that changes nothing.
#include <benchmark/benchmark.h>

#include "vl_native/app/emu.hpp"
#include "vl_testkit/cart.hpp"

namespace {

namespace app = vl_native::app;

std::vector<uint8_t> synthetic_body() {
  vl_testkit::cart::Cart c(8, 16);
  // These bytes are JMP $C000, a jump to itself. With all three vectors at 0xC000, the program
  // stays on this one instruction however it is entered.
  c.put_fixed(0xC000, {0x4C, 0x00, 0xC0});
  c.vectors(0xC000, 0xC000, 0xC000);
  std::vector<uint8_t> body = c.prg();
  // The body is the PRG bytes with the CHR bytes directly after them, with no iNES header in
  // front.
  body.insert(body.end(), c.chr().begin(), c.chr().end());
  return body;
}

app::EmuFeatures typical_features() {
  app::EmuFeatures f;
  f.wide_gameplay = true;
  f.margin_tiles = 4;
  f.enhancements.qol.lives_from_dolls = true;
  return f;
}

void BM_EmuFromTrustedBody(benchmark::State& state) {
  const auto body = synthetic_body();
  const auto features = typical_features();
  for (auto _ : state) {
    // The result lives for one round only, so the time covers destroying the emulator as well as
    // building it. The body and features are made once, outside the timing.
    auto emu = app::emu_from_trusted_body_with(body, std::nullopt, std::nullopt, 48000, features);
    if (!emu) state.SkipWithError(emu.error().c_str());
    benchmark::DoNotOptimize(emu);
  }
}
BENCHMARK(BM_EmuFromTrustedBody)->Unit(benchmark::kMicrosecond);

void BM_ApplyUnchangedFeatures(benchmark::State& state) {
  const auto body = synthetic_body();
  const auto features = typical_features();
  // Built with the same features that the loop applies, which is what makes each application a
  // no-change one.
  auto emu = app::emu_from_trusted_body_with(body, std::nullopt, std::nullopt, 48000, features);
  if (!emu) {
    state.SkipWithError(emu.error().c_str());
    return;
  }
  for (auto _ : state) {
    // The first star opens the result, the second follows the pointer it holds.
    app::apply_features(**emu, features);
    benchmark::DoNotOptimize((*emu)->feature_id);
  }
}
BENCHMARK(BM_ApplyUnchangedFeatures)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
