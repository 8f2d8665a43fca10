// Set-up steps shared by the routine benches and the routine benchmarks.
#pragma once

#include <algorithm>
#include <cstdint>

#include "vl_core/game.hpp"
#include "vl_testkit/trap_bench.hpp"

namespace vl_core::tests::bench_setup {

using vl_core::game::Game;
using vl_testkit::trap_bench::Setup;
using vl_testkit::trap_bench::all;
using vl_testkit::trap_bench::ram;
using vl_testkit::trap_bench::regs;

inline Setup at(uint16_t address, uint8_t value) { return ram(address, {value}); }

// Work RAM and battery RAM in patterns; the stub records ($0600 + 8k) clear.
inline Setup pattern_state(uint16_t records, unsigned stubs) {
  return [=](Game& g) {
    vl_testkit::trap_bench::pattern_ram(g);
    for (size_t i = 0; i < g.battery_ram.size(); ++i) g.battery_ram[i] = static_cast<uint8_t>(i * 13 + 5);
    std::fill(g.ram.begin() + records, g.ram.begin() + records + 8 * stubs, 0);
  };
}

// The work-RAM byte pattern_state leaves where nothing else was set.
inline uint8_t pattern(uint16_t address) { return static_cast<uint8_t>((address * 7 + 3) | 1); }

// A byte of the fixed bank's code or tables changed in every PRG bank (as a
// patched ROM would have it, whatever the mapping).
inline Setup patch(uint16_t address, uint8_t value) {
  return [=](Game& g) {
    for (size_t bank = 0; bank * 0x4000 < g.prg.size(); ++bank) g.prg[bank * 0x4000 + (address & 0x3FFF)] = value;
  };
}

}  // namespace vl_core::tests::bench_setup
