// The JSON kit on objects of many keys: 120,000 distinct keys read as a record (all of them
// unknown but two), the same keys inside one skipped value, and inside a value kept whole
// (checked for repeated keys at every depth, then its text kept). Parse and read are timed together,
// as a file is read; the parse alone follows. Then the worst shapes at the largest file cap the
// readers take (6 MiB, pack.json): an array of zeros skipped and kept, and tiny distinct keys in a
// record that refuses any key twice; each reports the process's peak resident memory while it ran.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <fstream>
#include <string>

#include "vl_base/json.hpp"

namespace {

namespace json = vl_base::json;

constexpr size_t kKeys = 120000;
constexpr size_t kCap = 6u << 20;

struct Record {
  uint32_t scale = 0;
  bool fullscreen = false;
  std::optional<json::RawValue> kept;
};

json::Result read(const json::Value& v, Record& out) {
  return json::read_record(v, "Record",
                           [&](json::Fields& f) { f("scale", out.scale)("fullscreen", out.fullscreen)("kept", out.kept); });
}

// As the manifest's records are: any key twice refused.
struct Strict {
  uint32_t scale = 0;
};

json::Result read(const json::Value& v, Strict& out) {
  return json::read_record(v, "Strict", [&](json::Fields& f) { f.repeats(json::Repeats::Any)("scale", out.scale); });
}

// {"k0000000": 0, ..., "scale": 3, "fullscreen": true} with the two known keys last.
std::string many_keys() {
  std::string s = "{";
  for (size_t i = 0; i < kKeys; ++i) s += fmt::format("\"k{:07}\": {}, ", i, i % 10);
  return s + "\"scale\": 3, \"fullscreen\": true}";
}

// `head`, then `unit` joined by commas as often as fits in kCap bytes with `tail`.
std::string at_cap(std::string_view head, std::string_view tail, auto unit) {
  std::string s(head);
  for (size_t i = 0;; ++i) {
    const std::string u = unit(i);
    if (s.size() + u.size() + 1 + tail.size() > kCap) break;
    if (i) s += ',';
    s += u;
  }
  return s += tail;
}

std::string zero(size_t) { return "0"; }

// Distinct keys of upper-case letters and digits, shortest first: "A", ..., "9", "AA", ...
std::string tiny_key(size_t i) {
  static constexpr std::string_view kChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string k;
  size_t n = 1, span = kChars.size();
  while (i >= span) i -= span, ++n, span *= kChars.size();
  for (size_t d = 0; d < n; ++d, i /= kChars.size()) k += kChars[i % kChars.size()];
  return fmt::format("\"{}\":0", k);
}

// Resets the peak resident size (where the kernel allows it); the peak since, in MiB.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }
double peak_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024;
  return 0;
}

template <class T>
void run(benchmark::State& state, const std::string& text) {
  reset_peak();
  for (auto _ : state) {
    auto r = json::from_text<T>(text);
    if (!r) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.counters["bytes"] = double(text.size());
  state.counters["peak_MiB"] = peak_mib();
}

void BM_DistinctKeys(benchmark::State& state) { run<Record>(state, many_keys()); }
BENCHMARK(BM_DistinctKeys)->Unit(benchmark::kMillisecond);

void BM_KeysInSkippedValue(benchmark::State& state) {
  run<Record>(state, "{\"note\": " + many_keys() + ", \"scale\": 3}");
}
BENCHMARK(BM_KeysInSkippedValue)->Unit(benchmark::kMillisecond);

void BM_KeysInKeptValue(benchmark::State& state) {
  run<Record>(state, "{\"kept\": " + many_keys() + ", \"scale\": 3}");
}
BENCHMARK(BM_KeysInKeptValue)->Unit(benchmark::kMillisecond);

// The parse alone, for comparison: the tree of 120,000 members without any reading.
void BM_ParseOnly(benchmark::State& state) {
  const std::string text = many_keys();
  for (auto _ : state) benchmark::DoNotOptimize(json::parse(text));
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond);

void BM_ZerosAtCap(benchmark::State& state) { run<Record>(state, at_cap("{\"note\":[", "],\"scale\":3}", zero)); }
BENCHMARK(BM_ZerosAtCap)->Unit(benchmark::kMillisecond);

void BM_ZerosKeptAtCap(benchmark::State& state) { run<Record>(state, at_cap("{\"kept\":[", "],\"scale\":3}", zero)); }
BENCHMARK(BM_ZerosKeptAtCap)->Unit(benchmark::kMillisecond);

void BM_TinyKeysAtCap(benchmark::State& state) { run<Strict>(state, at_cap("{", "}", tiny_key)); }
BENCHMARK(BM_TinyKeysAtCap)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
