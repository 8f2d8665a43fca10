// Grown palace layouts: `grow_why` attempts per second for each style on the parts of the invented
// palaces 1, 5 and 7 at their full (vanilla) room counts, each attempt validated as the palaces
// pass does; the counters give the share of attempts that grew a layout and that validated.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "vl_rando/palaces/gen.hpp"
#include "vl_rando/palaces/layout.hpp"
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

}  // namespace

int main(int argc, char** argv) {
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
