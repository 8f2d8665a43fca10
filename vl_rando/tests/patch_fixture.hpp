// Helpers shared by the tests of the dialog table and the patch passes: a run context around the
// invented game body, and byte reads by CPU address (those of the overworld tests).
#pragma once

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "vl_rando/ctx.hpp"
#include "vl_rando/tests/ow_fixture.hpp"
#include "vl_testkit/rando_rom.hpp"

namespace vl_rando::testing {

namespace fx = vl_testkit::rando_rom;

inline rom::Rom rom_of(const fx::Layout& l) {
  auto r = rom::Rom::from_body(fx::body(fx::build(l)));
  if (!r) {
    ADD_FAILURE() << r.error().message();
    return rom::Rom{};
  }
  return std::move(*r);
}

// A context as the driver makes it for the pass `writer`, with a generator of its own.
inline Ctx ctx_of(const fx::Layout& l, std::string_view writer, uint64_t seed = 1) {
  Ctx ctx;
  ctx.rom = rom_of(l);
  ctx.vanilla = ctx.rom;
  ctx.rng = rng::Rng::from_seed(seed).derive(writer);
  ctx.rom.set_writer(writer);
  return ctx;
}

using overworld::testing::bytes_at;

inline uint8_t byte_at(const rom::Rom& rom, uint8_t bank, uint16_t addr) {
  const auto b = bytes_at(rom, bank, addr, 1);
  return b.empty() ? 0 : b[0];
}

// Whether any byte of the PRG or CHR was written.
inline bool untouched(const rom::Rom& rom) { return rom.write_runs().empty(); }

}  // namespace vl_rando::testing
