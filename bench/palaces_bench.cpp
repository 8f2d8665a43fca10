// Grown palace layouts: `grow_why` attempts per second for each style on the parts of the invented
// palaces 1, 5 and 7 at their full (vanilla) room counts, each attempt validated as the palaces
// pass does; the counters give the share of attempts that grew a layout and that validated.
// The whole palaces pass on the invented game body per preset: time per pass, the layout attempts
// it used and the share of runs that ended in a retry.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "vl_rando/ctx.hpp"
#include "vl_rando/palaces/gen.hpp"
#include "vl_rando/palaces/generate.hpp"
#include "vl_rando/palaces/layout.hpp"
#include "vl_rando/palaces/plan.hpp"
#include "vl_rando/passes.hpp"
#include "vl_rando/tests/palaces_fixture.hpp"

namespace {

namespace fixture = vl_rando::palaces::fixture;
namespace gen = vl_rando::palaces::gen;
namespace layout = vl_rando::palaces::layout;

const vl_rando::palaces::rooms::VanillaPool& pool() {
  static const auto p = fixture::pool();
  return p;
}

void grow(benchmark::State& state, uint8_t palace, gen::GrowStyle style) {
  const gen::Parts parts = fixture::parts(pool(), palace);
  // The plan's defaults: the boss room leads out, the Thunderbird gates the Great Palace's boss,
  // a drop must lead back to the entrance or the boss.
  const gen::GrowParams params{.length = vl_rando::palaces::rooms::palace_def(palace).rooms,
                               .palace = palace,
                               .style = style,
                               .thunderbird_gates_boss = palace == 7};
  const layout::LayoutRules rules{0, 1, palace == 7};
  vl_rando::rng::Rng rng = vl_rando::rng::Rng::from_seed(palace);
  gen::Builder builder(parts, rng);
  size_t attempts = 0, grown = 0, valid = 0;
  for (auto _ : state) {
    auto l = gen::grow_why(builder, params);
    ++attempts;
    if (l) {
      ++grown;
      valid += layout::validate(*l, rules) && (style != gen::GrowStyle::Chaos || gen::strongly_connected(*l));
    }
    benchmark::DoNotOptimize(l);
  }
  state.counters["attempts"] = benchmark::Counter(double(attempts), benchmark::Counter::kIsRate);
  state.counters["grown"] = double(grown) / double(attempts);
  state.counters["valid"] = double(valid) / double(attempts);
}

using vl_rando::flags::PalaceLength;
using vl_rando::flags::PalaceStyle;

struct Preset {
  const char* name;
  void (*set)(vl_rando::flags::PalaceFlags&);
};
const Preset kPresets[] = {
    {"Shuffled Full", [](vl_rando::flags::PalaceFlags& f) { f.normal_style = f.gp_style = PalaceStyle::Shuffled; }},
    {"Reconstructed Full",
     [](vl_rando::flags::PalaceFlags& f) { f.normal_style = f.gp_style = PalaceStyle::Reconstructed; }},
    {"RandomPerPalace, Chaos Great Palace",
     [](vl_rando::flags::PalaceFlags& f) {
       f.normal_style = PalaceStyle::RandomPerPalace;
       f.gp_style = PalaceStyle::Chaos;
     }},
    {"Tower Medium",
     [](vl_rando::flags::PalaceFlags& f) {
       f.normal_style = f.gp_style = PalaceStyle::Tower;
       f.normal_length = f.gp_length = PalaceLength::Medium;
     }},
    {"Mirror Medium",
     [](vl_rando::flags::PalaceFlags& f) {
       f.normal_style = f.gp_style = PalaceStyle::Mirror;
       f.normal_length = f.gp_length = PalaceLength::Medium;
     }},
};

// The context the driver hands the pass: both copies of the invented body, the vanilla world.
const vl_rando::Ctx& base_ctx() {
  static const vl_rando::Ctx ctx = [] {
    vl_rando::Ctx c;
    c.rom = fixture::rom_of();
    c.vanilla = c.rom;
    auto w = vl_rando::world::World::vanilla(c.vanilla);
    if (!w) fixture::fail(w.error().message());
    c.state.world = std::move(*w);
    return c;
  }();
  return ctx;
}

void pass(benchmark::State& state, const Preset& preset) {
  namespace palaces = vl_rando::palaces;
  vl_rando::Ctx ctx = base_ctx();
  preset.set(ctx.flags.palaces);
  const palaces::rooms::VanillaPool pool = fixture::pool();
  uint64_t seed = 0;
  size_t runs = 0, attempts = 0, retries = 0;
  for (auto _ : state) {
    state.PauseTiming();
    vl_rando::Ctx c = ctx;
    c.rng = vl_rando::rng::Rng::from_seed(++seed).derive("palaces");
    // The attempts of the same draws: without crystals and colours the plan comes first.
    vl_rando::rng::Rng probe = c.rng;
    const palaces::Plan plan = palaces::Plan::resolve(c.flags, probe);
    std::vector<std::string> log;
    size_t used = 0;
    (void)palaces::generate_all({plan, pool, c.vanilla}, probe, log, &used);
    attempts += used;
    state.ResumeTiming();
    auto r = palaces::apply(c);
    ++runs;
    retries += !r;
    benchmark::DoNotOptimize(r);
  }
  state.counters["attempts"] = double(attempts) / double(runs);
  state.counters["retries"] = double(retries) / double(runs);
}

}  // namespace

int main(int argc, char** argv) {
  for (const Preset& p : kPresets)
    benchmark::RegisterBenchmark(fmt::format("palaces pass/{}", p.name).c_str(),
                                 [&p](benchmark::State& st) { pass(st, p); })
        ->Unit(benchmark::kMillisecond);
  for (uint8_t palace : {1, 5, 7})
    for (gen::GrowStyle s : gen::kGrowStyles)
      benchmark::RegisterBenchmark(fmt::format("grow_why/palace {}/{}", palace, gen::label(s)).c_str(),
                                   [palace, s](benchmark::State& st) { grow(st, palace, s); })
          ->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
