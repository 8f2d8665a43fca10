// The case table and the comparison of the routine benches: each case is one
// entry state and a routine; the native run (the trap table as registered) is
// compared with the reference code run as ROM (table off, and the one routine
// untrapped), and its cycles with the figure the description gives.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vl_core/game.hpp"
#include "vl_core/traps.hpp"
#include "vl_rando/asm.hpp"
#include "vl_core/tests/bench_setup.hpp"
#include "vl_testkit/trap_bench.hpp"

namespace vl_core::tests::routine_bench {

using vl_core::game::Game;
using vl_testkit::trap_bench::BankSource;
using vl_testkit::trap_bench::Bench;
using vl_testkit::trap_bench::Call;
using vl_testkit::trap_bench::Family;
using vl_testkit::trap_bench::Outcome;
using vl_testkit::trap_bench::Path;
using vl_testkit::trap_bench::Setup;
using namespace bench_setup;

inline constexpr uint64_t kJsr = 6;

struct Case {
  std::string name;
  uint16_t routine = 0;
  // Cycles from the calling JSR until the call is back, by the description's
  // figures (callees and stubs included).
  uint64_t cost = 0;
  // What the reference code spends beyond `cost`, and why.
  int64_t rom_extra = 0;
  // The part of rom_extra spent in routines the reference reaches by JSR
  // (trapped on the untrapped path, where only the called routine is ROM code).
  int64_t nested_extra = 0;
  std::string why;
  Setup setup;
  // A native function without a registration of its own, registered at the
  // reference code's address for the native run.
  vl_core::traps::TrapHandler unregistered = nullptr;
  // The call is made from a subroutine (JSR $C010 at $C000, JSR routine at
  // $C010, RTS): a routine that drops its caller's return address comes back
  // to $C003 as well.
  bool nested = false;
  // Flag bits of the final P the reference code cannot give (reason in `why`).
  uint8_t p_ignore = 0;
  // Stated outcome, checked on the native run.
  std::function<void(const Game&)> check;
};

inline void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

struct Cases {
  std::vector<Case> v;
  Case& add(std::string name, uint16_t routine, uint64_t cost, Setup setup) {
    v.push_back({});
    Case& c = v.back();
    c.name = std::move(name);
    c.routine = routine;
    c.cost = cost;
    c.setup = std::move(setup);
    return c;
  }
};

// The machine of a bench: the reference image, the switchable-bank sources
// and the families in start-up order.
struct Rig {
  std::string image;
  std::vector<BankSource> banks;
  std::vector<Family> families;
};

// A gap the reference spends beyond the described figure, with its reason;
// `nested`: spent in a routine the reference reaches by JSR.
inline Case& gap(Case& k, int64_t cycles, bool nested, const std::string& why) {
  k.rom_extra += cycles;
  if (nested) k.nested_extra += cycles;
  if (k.why.find(why) == std::string::npos) k.why += (k.why.empty() ? "" : "; ") + why;
  return k;
}

// The call from the subroutine at $C010 adds its JSR (6), and its RTS (6)
// unless the routine drops that return address.
inline constexpr uint64_t kOuterJsr = 6;

inline std::string caller_stub(uint16_t routine, bool nested) {
  if (!nested) return fmt::format(".org $C000\n  JSR ${:04X}\n  JMP $C003\n", routine);
  return fmt::format(".org $C000\n  JSR $C010\n  JMP $C003\n.org $C010\n  JSR ${:04X}\n  RTS\n", routine);
}

inline const Bench& bench_for(const Rig& rig, const std::string& image) {
  static std::map<std::string, std::unique_ptr<Bench>> benches;
  auto& slot = benches[image];
  if (!slot) {
    auto made = Bench::make(image, rig.banks, rig.families);
    if (!made) {
      ADD_FAILURE() << made.error();
      made = Bench::make(caller_stub(0xC000, false));
    }
    slot = std::make_unique<Bench>(std::move(*made));
  }
  return *slot;
}

inline Outcome run_case(const Rig& rig, const Case& c, Path path) {
  const Bench& bench = bench_for(rig, rig.image + caller_stub(c.routine, c.nested));
  Call call;
  call.routine = c.routine;
  call.setup = [&](Game& g) {
    if (c.setup) c.setup(g);
    if (c.unregistered && path == Path::Trapped) g.traps.register_with_cycles("bench", 7, c.routine, c.unregistered, 0);
  };
  return bench.run(call, path);
}

// The native run against the described figure and against the reference
// code run both ways; the reference against the described figure.
inline void check_case(const Rig& rig, const Case& c) {
  const Outcome native = run_case(rig, c, Path::Trapped);
  EXPECT_EQ(native.cycles, c.cost) << "native cycles against the described figure";
  if (c.check && native.game) {
    SCOPED_TRACE("stated outcome");
    c.check(*native.game);
  }
  for (Path path : {Path::TableOff, Path::Untrapped}) {
    SCOPED_TRACE(path == Path::TableOff ? "table off" : "routine untrapped");
    Outcome rom = run_case(rig, c, path);
    if (c.p_ignore && native.game && rom.game) {
      rom.game->cpu.p = static_cast<uint8_t>((rom.game->cpu.p & ~c.p_ignore) | (native.game->cpu.p & c.p_ignore));
    }
    EXPECT_GT(rom.steps, native.steps) << "the reference code was not interpreted";
    const auto diffs = vl_testkit::trap_bench::differences(native, rom);
    EXPECT_TRUE(diffs.empty()) << vl_testkit::trap_bench::joined(diffs);
    const int64_t gap = path == Path::TableOff ? c.rom_extra : c.rom_extra - c.nested_extra;
    EXPECT_EQ(static_cast<int64_t>(rom.cycles) - static_cast<int64_t>(native.cycles), gap)
        << "reference code " << rom.cycles << " cycles, native " << native.cycles
        << (c.why.empty() ? "" : "; expected gap: " + c.why);
    if (path == Path::TableOff) {
      EXPECT_EQ(static_cast<int64_t>(rom.cycles) - static_cast<int64_t>(c.cost), c.rom_extra)
          << "reference code " << rom.cycles << " cycles, described " << c.cost << (c.why.empty() ? "" : "; " + c.why);
    }
  }
}

inline std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  return vl_testkit::trap_bench::case_test_name(info.index, info.param.name);
}

// Reference code layout: no two chunks overlap, every listed routine's label
// sits at its address, and each listed return address follows a JSR.
struct Named {
  std::string_view name;
  uint16_t address;
};
inline void check_layout(const std::string& image, std::span<const Named> routines,
                         std::span<const uint16_t> pushed_returns) {
  auto fixed = vl_rando::asm_::assemble(image);
  ASSERT_TRUE(fixed) << fixed.error().text();
  std::map<uint16_t, size_t> ends;
  for (const auto& chunk : fixed->chunks) {
    if (!chunk.bytes.empty()) ends[chunk.start] = chunk.start + chunk.bytes.size();
  }
  size_t last_end = 0;
  uint16_t last_start = 0;
  for (const auto& [start, end] : ends) {
    EXPECT_GE(start, last_end) << fmt::format("chunk at ${:04X} overlaps the one at ${:04X}", start, last_start);
    last_end = end;
    last_start = start;
  }
  for (const Named& r : routines) {
    auto at = fixed->symbol(r.name);
    ASSERT_TRUE(at) << r.name;
    EXPECT_EQ(*at, r.address) << r.name;
  }
  for (uint16_t pushed : pushed_returns) {
    const uint16_t jsr = pushed - 2;
    bool found = false;
    for (const auto& chunk : fixed->chunks) {
      if (jsr >= chunk.start && jsr < chunk.start + chunk.bytes.size()) found = chunk.bytes[jsr - chunk.start] == 0x20;
    }
    EXPECT_TRUE(found) << fmt::format("no JSR at ${:04X}", jsr);
  }
}

}  // namespace vl_core::tests::routine_bench
