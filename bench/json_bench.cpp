// The JSON kit on objects of many keys: 120,000 distinct keys read as a record (all of them
// unknown but two), the same keys inside one skipped value, and inside a value kept whole
// (checked for repeated keys at every depth, then copied). Parse and read are timed together, as a
// file is read; the parse alone is the last case.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "vl_base/json.hpp"

namespace {

namespace json = vl_base::json;

constexpr size_t kKeys = 120000;

struct Record {
  uint32_t scale = 0;
  bool fullscreen = false;
  std::optional<json::Value> kept;
};

json::Result read(const json::Value& v, Record& out) {
  return json::read_record(v, "Record", [&](json::Fields& f) {
    f("scale", out.scale)("fullscreen", out.fullscreen);
    f.custom("kept", false, [&out](const json::Value& k) -> json::Result {
      if (auto r = json::check_unique_keys(k); !r) return r;
      out.kept = k;
      return {};
    });
  });
}

// {"k0000000": 0, ..., "scale": 3, "fullscreen": true} with the two known keys last.
std::string many_keys() {
  std::string s = "{";
  for (size_t i = 0; i < kKeys; ++i) s += fmt::format("\"k{:07}\": {}, ", i, i % 10);
  return s + "\"scale\": 3, \"fullscreen\": true}";
}

void run(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto r = json::from_text<Record>(text);
    if (!r) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.counters["bytes"] = double(text.size());
}

void BM_DistinctKeys(benchmark::State& state) { run(state, many_keys()); }
BENCHMARK(BM_DistinctKeys)->Unit(benchmark::kMillisecond);

void BM_KeysInSkippedValue(benchmark::State& state) { run(state, "{\"note\": " + many_keys() + ", \"scale\": 3}"); }
BENCHMARK(BM_KeysInSkippedValue)->Unit(benchmark::kMillisecond);

void BM_KeysInKeptValue(benchmark::State& state) { run(state, "{\"kept\": " + many_keys() + ", \"scale\": 3}"); }
BENCHMARK(BM_KeysInKeptValue)->Unit(benchmark::kMillisecond);

// The parse alone, for comparison: the tree of 120,000 members without any reading.
void BM_ParseOnly(benchmark::State& state) {
  const std::string text = many_keys();
  for (auto _ : state) benchmark::DoNotOptimize(json::parse(text));
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
