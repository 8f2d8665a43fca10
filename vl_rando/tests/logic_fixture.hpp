// Helpers shared by the tests of the start, stats and drops passes: a pass context over the
// invented game body, byte reads by CPU address and the written runs of one writer.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

#include "vl_rando/ctx.hpp"
#include "vl_testkit/rando_rom.hpp"

namespace vl_rando::logic_testing {

namespace fx = vl_testkit::rando_rom;

// The context a pass of this name gets in the driver over a game body: both ROM copies of it,
// the pass's writer current (none for an empty name), a generator seeded from `seed`. A body that
// cannot be used fails the test.
inline std::optional<Ctx> body_ctx(std::span<const uint8_t> body, std::string_view pass, uint64_t seed) {
  auto r = rom::Rom::from_body(body);
  if (!r) {
    ADD_FAILURE() << r.error().message();
    return std::nullopt;
  }
  Ctx ctx;
  ctx.rom = *r;
  ctx.vanilla = std::move(*r);
  if (!pass.empty()) ctx.rom.set_writer(pass);
  ctx.rng = rng::Rng::from_seed(seed);
  return ctx;
}

// The same over the invented game body.
inline Ctx pass_ctx(std::string_view pass, const fx::Layout& l = fx::default_layout(), uint64_t seed = 1) {
  return body_ctx(fx::body(fx::build(l)), pass, seed).value_or(Ctx{});
}

// The same over the real game when VL_ROM names it; none without VL_ROM.
inline std::optional<Ctx> real_game_ctx(std::string_view pass = {}, uint64_t seed = 1) {
  auto body = fx::vl_rom_body();
  if (!body) return std::nullopt;
  if (!*body) {
    ADD_FAILURE() << body->error();
    return std::nullopt;
  }
  return body_ctx(**body, pass, seed);
}

inline std::vector<uint8_t> bytes_at(const rom::Rom& rom, uint8_t bank, uint16_t addr, size_t n) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < n; ++i) {
    auto b = rom.read_cpu(bank, uint16_t(addr + i));
    if (!b) {
      ADD_FAILURE() << b.error().message();
      return out;
    }
    out.push_back(*b);
  }
  return out;
}

// (PRG offset, length) of every run the ROM's writers claimed.
struct Claimed {
  uint32_t offset;
  uint32_t len;
  bool operator==(const Claimed&) const = default;
  friend std::ostream& operator<<(std::ostream& o, const Claimed& c) {
    return o << std::hex << "0x" << c.offset << "+" << std::dec << c.len;
  }
};
inline std::vector<Claimed> runs(const rom::Rom& rom) {
  std::vector<Claimed> out;
  for (const rom::WriteRun& w : rom.write_runs())
    if (!w.chr) out.push_back({w.offset, w.len});
  return out;
}

inline uint32_t fixed(const rom::Rom& rom, uint16_t addr) { return uint32_t(rom.last_bank_start() + addr - 0xC000); }

// The lines of a spoiler section; empty when it does not exist.
inline std::vector<std::string> section(const Ctx& ctx, std::string_view name) {
  for (const auto& s : ctx.spoiler.sections())
    if (s.name == name) return s.lines;
  return {};
}

}  // namespace vl_rando::logic_testing
