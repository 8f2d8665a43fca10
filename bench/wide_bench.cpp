// Widescreen on the game side: margin tiles per frame (overworld and side
// view, 20 columns), side-view frames per second with margin sprites off and
// on, and calls per second of the encounter routine with margins.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "vl_core/game.hpp"
#include "vl_core/ram_map.hpp"
#include "vl_core/routines/wide_gameplay.hpp"
#include "vl_core/routines/wide_margins.hpp"
#include "vl_core/tests/wide_reference.hpp"
#include "vl_core/tests/wide_sprite_cart.hpp"
#include "vl_rando/asm.hpp"
#include "vl_testkit/call_routine.hpp"
#include "vl_testkit/cart.hpp"
#include "vl_testkit/trap_bench.hpp"

namespace {

using vl_core::game::Game;
namespace ram_map = vl_core::ram_map;
namespace sc = vl_core::tests::wide_sprite_cart;

// --- margin tiles --------------------------------------------------------------------

struct MarginInput {
  std::array<uint8_t, 2048> ram{};
  std::array<uint8_t, 8192> prg_ram{};
  // Eight 16 KiB banks of filler; the side view writes its pointers into bank 2.
  std::vector<uint8_t> prg = std::vector<uint8_t>(8 * 0x4000, 0x11);
  std::unique_ptr<vl_ppu::record::FrameRecord> record = std::make_unique<vl_ppu::record::FrameRecord>();
};

std::unique_ptr<MarginInput> margin_input(bool overworld) {
  auto in = std::make_unique<MarginInput>();
  for (int l = 0; l < 240; ++l) {
    auto& line = in->record->lines[l];
    line.valid = true;
    line.mask = 0x1E;
    line.chr_bank = {0, 1};
    line.v_start = static_cast<uint16_t>(((l & 7) << 12) | ((l / 8) << 5) | 3);
    line.finex_start = 5;
  }
  auto& r = in->ram;
  if (overworld) {
    r[ram_map::kGameMode] = ram_map::mode::kOverworld;
    r[ram_map::kOverworldY] = 60;
    r[ram_map::kOverworldX] = 30;
    // The $7C00 scan (a row table entry outside $7000): runs of 1-4 columns.
    r[ram_map::kRegion] = 0;
    // PRG RAM starts at $6000, so offset $1C00 is $7C00 and the 0x400 bytes fill it to $7FFF. The
    // high nibble holds the run length less one: byte 6 is $26, a run of three columns with low
    // nibble 6.
    for (size_t i = 0; i < 0x400; ++i) in->prg_ram[0x1C00 + i] = static_cast<uint8_t>(((i % 4) << 4) | (i % 16));
  } else {
    r[ram_map::kGameMode] = ram_map::mode::kSideView;
    r[ram_map::kSavedBank] = 2;
    r[ram_map::kCameraPage] = 1;
    r[ram_map::kCameraX] = 0x18;
    // 37 is odd, so 256 bytes in a row all differ and the map has no flat stretches; byte 7 is
    // 259, stored as 3.
    for (size_t i = 0; i < 4 * 208; ++i) in->prg_ram[i] = static_cast<uint8_t>(i * 37);
    // Little-endian addresses $8600, $D000, $8700 and $9000. They go to offset $500 of bank 2, the
    // bank named in kSavedBank above, so the two must change together.
    const uint8_t pointers[] = {0x00, 0x86, 0x00, 0xD0, 0x00, 0x87, 0x00, 0x90};
    std::copy(std::begin(pointers), std::end(pointers), in->prg.begin() + 2 * 0x4000 + 0x500);
  }
  return in;
}

void BM_BuildMargins(benchmark::State& state) {
  const bool overworld = state.range(0) == 1;
  auto in = margin_input(overworld);
  // The width given here has to match the column count passed to build_margins; the same object is
  // refilled on every pass.
  auto out = std::make_unique<vl_ppu::wide::Margins>(20);
  for (auto _ : state) {
    vl_core::wide_margins::build_margins(in->ram, in->prg_ram, in->prg, *in->record, 20, *out);
    benchmark::DoNotOptimize(out->rows[100].entries[0]);
  }
  state.SetLabel(overworld ? "overworld, 20 columns" : "side view, 20 columns");
}
BENCHMARK(BM_BuildMargins)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// --- side-view frames ------------------------------------------------------------------

// Reset enables NMI and rendering and idles; the NMI handler draws six
// enemies through $EF11 (four sprites each) and does the OAM DMA.
constexpr const char* kFrameCode = R"(
.org $E000
reset:
  SEI
  LDX #$FF
  TXS
  LDA #$80
  STA $2000
  LDA #$1E
  STA $2001
idle:
  JMP idle
nmi:
  LDA #$05
  STA $10
nmi_loop:
  LDX $10
  JSR $EF11
  DEC $10
  BPL nmi_loop
  LDA #$02
  STA $4014
  RTI
)";

std::unique_ptr<Game> sideview_game(bool margin_sprites) {
  vl_testkit::cart::Cart c(8, 1);
  for (const char* src : {sc::kDrawRoutine, kFrameCode}) {
    auto code = vl_rando::asm_::assemble(src);
    if (!code) return nullptr;
    for (const auto& chunk : code->chunks) c.put_fixed(chunk.start, chunk.bytes);
  }
  // The NMI vector is the address of the nmi label worked out by hand: the code from reset up to
  // the idle jump takes 17 bytes, $E000 to $E010. An instruction added or removed before nmi means
  // changing $E011 too.
  c.vectors(0xE011, 0xE000, 0xE000);
  auto loaded = Game::from_ines(c.ines());
  if (!loaded) return nullptr;
  auto g = std::make_unique<Game>(std::move(*loaded));
  g->set_margin_sprites(margin_sprites);
  g->reset();
  // The reset code writes no RAM, so what is set here is still there when the first NMI reads it.
  sc::set_draw(*g, 0x20, {{0x40, 0, 0x70}, {0x40, 0, 0x78}, {0x50, 0, 0x70}, {0x50, 0, 0x78}});
  // Six slots, matching the NMI loop that counts $10 down from 5 to 0.
  for (uint8_t slot = 0; slot < 6; ++slot) sc::set_enemy(*g, slot, 400 + 40 * slot, 256);
  return g;
}

void BM_SideviewFrames(benchmark::State& state) {
  const bool on = state.range(0) == 1;
  auto g = sideview_game(on);
  if (!g) {
    state.SkipWithError("cartridge did not build");
    return;
  }
  // Ten untimed frames get the start-up code out of the way before measuring.
  for (int i = 0; i < 10; ++i) g->step(0);
  for (auto _ : state) g->step(0);
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetLabel(on ? fmt::format("margin sprites on, {} latched", g->margin_sprite_state.latched.size())
                    : "margin sprites off");
}
BENCHMARK(BM_SideviewFrames)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// --- the encounter routine -------------------------------------------------------------

void BM_WideBlobs(benchmark::State& state) {
  const bool native = state.range(0) == 1;
  const std::vector<vl_testkit::trap_bench::BankSource> banks{{0, vl_core::tests::wide_ref::kBank0}};
  auto bench = vl_testkit::trap_bench::Bench::make(vl_core::tests::wide_ref::kCaller, banks);
  if (!bench) {
    state.SkipWithError(bench.error().c_str());
    return;
  }
  Game g = bench->machine();
  g.set_wide_gameplay(true, 10);
  // Drops the native version at this address, so the same call below interprets the 6502 code
  // instead.
  if (!native) g.set_untrapped(vl_core::wide_gameplay::kBlobsAddress, true);
  auto& r = g.ram;
  r[ram_map::kFrameCounter] = 0x40;  // a chase frame
  r[ram_map::kScrollX] = 0x30;
  r[ram_map::kSpriteYOffset] = 0x10;
  r[ram_map::kHeroSpriteX] = 0x80;
  r[vl_core::tests::wide_ref::kContactC] = 1;
  for (int i = 0; i < 8; ++i) {
    r[ram_map::kEncounterKind + i] = static_cast<uint8_t>(1 + i % 3);
    // Stored as a byte, so the last one wraps: slot 7 gives 264, kept as 8. Taking off the scroll
    // of $30 modulo 256 still yields 20 + 28 * 7 = 216, so the eight are evenly spaced across the
    // screen.
    r[ram_map::kEnemyXLow + i] = static_cast<uint8_t>(0x30 + 20 + 28 * i);
    r[ram_map::kEnemyY + i] = static_cast<uint8_t>(0x40 + 9 * i);
    r[ram_map::kEncounterLife + i] = 1;
    // Truncated to a byte this runs $00, $84, $08, $8C and so on, so the top bit is set in every
    // odd slot and clear in every even one.
    r[ram_map::kRandom + i] = static_cast<uint8_t>(0x84 * i);
  }
  // Copied after all the set-up and put back before each call; otherwise a call would start from
  // what the previous one left behind. The copying is inside the timed loop for the native and
  // reference runs alike.
  const auto ram = g.ram;
  const auto wide = g.wide_state;
  uint64_t cycles = 0;
  for (auto _ : state) {
    g.ram = ram;
    g.wide_state = wide;
    auto spent = vl_testkit::call::call_routine(g, vl_core::wide_gameplay::kBlobsAddress, 1'000'000);
    if (!spent) {
      state.SkipWithError(spent.error().c_str());
      return;
    }
    // Overwritten on each pass, so the label shows the cycles of the last call.
    cycles = *spent;
  }
  state.counters["calls/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetLabel(fmt::format("{}, 8 encounters, 10 tiles, {} cycles", native ? "native" : "reference code", cycles));
}
BENCHMARK(BM_WideBlobs)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
