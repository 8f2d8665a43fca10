// Helpers shared by the overworld tests: the invented game body as a ROM under the "overworld"
// writer, its continents, and byte reads by CPU address.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <span>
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

// A row of `b` stream bytes (4 to 19): b - 4 single cells of alternating ground, then Mountain.
inline void fill_row(map::Grid& g, size_t row, size_t b) {
  using terrain::Terrain;
  for (size_t c = 0; c < map::kCols; ++c)
    g[map::cell(row, c)] = c < b - 4 ? (c % 2 ? Terrain::Forest : Terrain::Grass) : Terrain::Mountain;
}

// A grid of exactly `n` stream bytes (300 to 1425).
inline map::Grid grid_of_size(size_t n) {
  map::Grid g;
  const size_t per = n / map::kRows, extra = n % map::kRows;
  for (size_t r = 0; r < map::kRows; ++r) fill_row(g, r, per + (r < extra ? 1 : 0));
  return g;
}

// A written body read back: every grid as the continents hold it, and each used slot's four table
// bytes equal to its `slot_bytes`.
inline void expect_read_back(std::span<const uint8_t> body, std::span<const Continent> conts) {
  auto back = rom::Rom::from_body(body);
  ASSERT_TRUE(back) << back.error().message();
  for (const Continent& k : conts) {
    const Continent again = read(*back, k.cont);
    for (uint32_t row = 0; row < k.rows && row < map::kRows; ++row)
      for (uint32_t col = 0; col < map::kCols; ++col)
        ASSERT_EQ(again.grid[map::cell(row, col)], k.grid[map::cell(row, col)])
            << map::name(k.cont) << " row " << row << " column " << col;
    auto table = loc::read_table(back->prg, k.cont);
    ASSERT_TRUE(table);
    for (uint8_t s = 0; s < loc::kSlots; ++s)
      if (k.used[s]) {
        EXPECT_EQ((*table)[s].packed(), k.slot_bytes(s)) << map::name(k.cont) << " slot " << int(s);
      }
  }
}

}  // namespace vl_rando::overworld::testing
