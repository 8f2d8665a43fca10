#pragma once
// The pass "qol": small guarded patches of the game code for presentation and comfort (fast text,
// the low-health beep, flashing, two bug fixes) and two small routines in bank 0.
#include <cstdint>
#include <span>
#include <string_view>

#include "vl_rando/ctx.hpp"

namespace vl_rando::qol {

Result<void> apply(Ctx& ctx);

// Replaces `expected` at (bank, address) by `replacement` and claims it. When other bytes are
// there, it logs a skip line and returns false; range errors are ROM errors.
Result<bool> patch(Ctx& ctx, std::string_view name, uint8_t bank, uint16_t address, std::span<const uint8_t> expected,
                   std::span<const uint8_t> replacement);

// The routines, as assembly text.
extern const std::string_view kUpACheck;  // Z set when Up+A on pad 2 or Up+Select on pad 1
extern const std::string_view kTbFlash;   // A = 0 instead of the flash value in the Thunderbird's room

}  // namespace vl_rando::qol
