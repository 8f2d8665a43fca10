// Shared set-up for the machine tests: consoles built from synthetic cartridges.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "vl_core/game.hpp"
#include "vl_testkit/cart.hpp"

namespace machine_test {

using vl_core::game::Game;
using vl_testkit::cart::Cart;

inline std::unique_ptr<Game> load(const Cart& cart) {
  auto g = Game::from_ines(cart.ines());
  if (!g) {
    ADD_FAILURE() << g.error().message();
    return std::make_unique<Game>();
  }
  return std::make_unique<Game>(std::move(*g));
}

// A cartridge whose reset code is `code` at $C000; NMI and IRQ go to $C100
// and $C180, which hold RTI unless the test puts something else there.
inline Cart cart_with(std::initializer_list<uint8_t> code) {
  Cart c;
  c.put_fixed(0xC000, code);
  c.put_fixed(0xC100, {0x40});
  c.put_fixed(0xC180, {0x40});
  c.vectors(0xC100, 0xC000, 0xC180);
  return c;
}

inline uint64_t read_u64(const Game& g, uint16_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | g.ram[at + i];
  return v;
}

inline void write_u64(Game& g, uint16_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) g.ram[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace machine_test
