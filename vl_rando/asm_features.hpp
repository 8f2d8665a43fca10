#pragma once
// The pass "asm_features": new 6502 code for Fire replaced by Dash (casting it doubles Hero's
// running speed), Dash always on, and chaotic knockback (each enemy, per area, throws Hero back
// its own distance). All three rest on the speed hooks, which replace three table lookups of the
// movement code by calls into the dash routine.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "vl_rando/asm.hpp"
#include "vl_rando/ctx.hpp"

namespace vl_rando::asm_features {

// Per area bank (rows 0-6) and enemy id (0-35): index 36 * row + id.
inline constexpr size_t kKnockbackEntries = 252;

struct Knockback {
  std::array<uint8_t, kKnockbackEntries> x{};  // sideways speed, 1-63
  std::array<int16_t, kKnockbackEntries> y{};  // upward speed, -1791 to -80 (high byte to $057D)
};

// The pass body.
Result<void> apply(Ctx& ctx);

// Assembles `source` (no predefined symbols) and writes its chunks into the bank.
Result<asm_::Assembled> put(Ctx& ctx, uint8_t bank, std::string_view source);

// The dash routine at `org`: labels speed_cmp_1, speed_cmp_2 and anim_lookup. With
// `fire_check` the dash caps apply while the Fire bit is set; without it never.
std::string dash_source(uint16_t org, bool fire_check);
// The knockback routine at `org` (label recoil), without its tables kb_x, kb_ylo and kb_yhi.
std::string recoil_source(uint16_t org);
// "label:" and one ".byte" line per 16 bytes.
std::string byte_rows(std::string_view label, std::span<const uint8_t> bytes);

// 252 times: x from 1 to 63, then y from -80 to -1791.
Knockback roll_knockback(rng::Rng& rng);

}  // namespace vl_rando::asm_features
