#pragma once
// The real game for palace tests, when VL_ROM names it.
#include <gtest/gtest.h>

#include <optional>

#include "vl_rando/rom.hpp"
#include "vl_testkit/rando_rom.hpp"

namespace vl_rando::palaces::fixture {

// The real game when VL_ROM names it (writer "palaces"); a file that cannot be used fails the test.
inline std::optional<rom::Rom> real_rom() {
  auto body = vl_testkit::rando_rom::vl_rom_body();
  if (!body) return std::nullopt;
  if (!*body) {
    ADD_FAILURE() << body->error();
    return std::nullopt;
  }
  auto rom = rom::Rom::from_body(**body);
  if (!rom) {
    ADD_FAILURE() << rom.error().message();
    return std::nullopt;
  }
  rom->set_writer("palaces");
  return std::move(*rom);
}

}  // namespace vl_rando::palaces::fixture
