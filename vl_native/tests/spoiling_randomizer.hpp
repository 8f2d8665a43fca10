#pragma once
// Randomizers for tests: one that changes nothing and writes a spoiler log (what a spoiler path
// would get), one that changes a single fixed-bank byte, and the co-op cases built on it.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "vl_native/rando.hpp"
#include "vl_rando/driver.hpp"
#include "vl_rando/flags.hpp"

namespace vl_native::spoiling {

inline vl_rando::Result<vl_rando::Output> spoiling_randomizer(std::span<const uint8_t> body, std::string_view,
                                                              const vl_rando::flags::Flags&,
                                                              std::optional<std::span<const uint8_t>>) {
  vl_rando::Output out;
  out.rom.assign(body.begin(), body.end());
  out.hash = "ABC123";
  out.spoiler = "spoiler";
  return out;
}

// Changes one fixed-bank byte of the body (8 PRG banks).
template <uint16_t A>
vl_rando::Result<vl_rando::Output> changing_at(std::span<const uint8_t> body, std::string_view,
                                               const vl_rando::flags::Flags&, std::optional<std::span<const uint8_t>>) {
  vl_rando::Output out;
  out.rom.assign(body.begin(), body.end());
  out.rom[7 * 16384 + (A & 0x3FFF)] ^= 0x9F;
  out.hash = "CHG000";
  return out;
}

// A body changed under a co-op routine ($D5A7), so co-op is off, and one changed elsewhere ($C2CA).
struct CoopCase {
  const char* name;
  vl_native::rando::RandomizeFn fn;
  bool coop;
};
inline constexpr CoopCase kCoopCases[] = {{"changed under coop_code21", changing_at<0xD5A7>, false},
                                          {"changed elsewhere", changing_at<0xC2CA>, true}};

}  // namespace vl_native::spoiling
