// Assembler throughput on patch-sized sources.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "vl_rando/asm.hpp"

namespace {

using vl_rando::asm_::Assembler;

// A routine of the size the randomizer's patches have: hooks, a table walk, data.
std::string patch_source(int copies) {
  // The text uses HOOK without defining it, so the caller has to define it in the assembler first.
  std::string s = "PLAYER_X = $4E\nSPEED = $70\n";
  for (int i = 0; i < copies; ++i) {
    // The copy number in the labels keeps the copies from clashing, and each copy starts on its
    // own 256-byte page: copy 3 is at $8300. From 128 copies on, the origin would pass $FFFF. The
    // uses of @slow, table and len come before their definitions, so forward references are part
    // of the measured work.
    s += fmt::format(
        ".org ${1:04X}\n"
        "speed{0}:\n"
        "  PHA            ; keep A\n"
        "  LDA SPEED\n"
        "  CMP #$10\n"
        "  BCC @slow{0}\n"
        "  LDY #0\n"
        "@loop{0}: LDA table{0},Y\n"
        "  BEQ @done{0}\n"
        "  STA $0700,Y\n"
        "  INY\n"
        "  CPY #len{0}\n"
        "  BNE @loop{0}\n"
        "@slow{0}: LDA (PLAYER_X),Y\n"
        "  ADC #<table{0}\n"
        "  STA a:PLAYER_X\n"
        "  LDX hook{0}+1,Y\n"
        "  JSR HOOK\n"
        "@done{0}: PLA\n"
        "  JMP (vector{0})\n"
        "hook{0}: .word speed{0}, @loop{0}\n"
        "vector{0}: .addr HOOK\n"
        "table{0}: .byte \"SPEED\", 1, 2, 3, $FF, %1010, 'A'\n"
        "len{0} = * - table{0}\n"
        "  .res 8, $EA\n",
        i, 0x8000 + i * 0x100);
  }
  return s;
}

void BM_AssemblePatch(benchmark::State& state) {
  std::string source = patch_source(int(state.range(0)));
  Assembler as;
  as.define("HOOK", 0xC123);
  size_t bytes = 0;
  for (auto _ : state) {
    auto r = as.assemble(source);
    if (!r) {
      state.SkipWithError(r.error().text().c_str());
      return;
    }
    // Overwritten each round rather than summed, so the counter shows the size of one assembly.
    bytes = r->bytes().size();
    benchmark::DoNotOptimize(r);
  }
  // Two lines of constants plus 25 per copy: 27, 102 and 402 lines for the three arguments.
  state.counters["lines"] = double(std::count(source.begin(), source.end(), '\n'));
  state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_AssemblePatch)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
