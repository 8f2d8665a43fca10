// Helpers shared by the overworld tests: the invented game body as a ROM under the "overworld"
// writer, its continents, and byte reads by CPU address.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "vl_rando/overworld/continent.hpp"
#include "vl_testkit/rando_rom.hpp"

namespace vl_rando::overworld::testing {

namespace fx = vl_testkit::rando_rom;
using continent::Continent;
using map::Cont;

inline rom::Rom fixture_rom(const fx::Layout& l = fx::default_layout()) {
  auto r = rom::Rom::from_body(fx::body(fx::build(l)));
  if (!r) {
    ADD_FAILURE() << r.error().message();
    return rom::Rom{};
  }
  r->set_writer("overworld");
  return std::move(*r);
}

inline Continent read(const rom::Rom& rom, Cont c) {
  auto k = Continent::vanilla(rom, c);
  if (!k) {
    ADD_FAILURE() << k.error().message();
    return Continent{};
  }
  return *k;
}

inline std::array<Continent, 4> read_all(const rom::Rom& rom) {
  return {read(rom, Cont::West), read(rom, Cont::DeathMountain), read(rom, Cont::East), read(rom, Cont::Maze)};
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

}  // namespace vl_rando::overworld::testing
