// Text group: faster dialogue and "PROTECT" for the Shield spell's name.
#include "vl_core/enh/text.hpp"

#include <algorithm>
#include <array>

#include "vl_core/enh/enh_hooks.hpp"
#include "vl_core/game.hpp"

namespace vl_core::enh::text {

namespace {

// The dialogue code's timing bytes in bank 3 ($B615, $B657, $B65D, $B74E) with
// the ROM's values; s = 5 - speed gives the new value base + floor(span * s / 5),
// so s = 5 gives back the ROM's value.
constexpr uint8_t kTextBank = 3;
constexpr size_t kBankBytes = 0x4000;
struct TimingByte {
  uint16_t address;
  std::array<uint8_t, 1> guard;
  uint8_t base;
  uint8_t span;
};
constexpr std::array<TimingByte, 4> kTiming{{
    {0xB615, {0x2A}, 10, 32},
    {0xB657, {0x0B}, 2, 9},
    {0xB65D, {0x2D}, 8, 37},
    {0xB74E, {0x05}, 0, 5},  // frames between two letters
}};

// The spell name in bank 0 ($9C2A), in the game's text tiles (A-Z = $DA-$F3).
constexpr size_t kShieldName = 0x1C2A;
constexpr std::array<uint8_t, 7> kShield{0xEC, 0xE1, 0xE2, 0xDE, 0xE5, 0xDD, 0xCF};  // "SHIELD" + $CF
constexpr std::array<uint8_t, 7> kProtect{0xE9, 0xEB, 0xE8, 0xED, 0xDE, 0xDC, 0xED};

// Each timing byte is patched on its own; the option is whole only with all four.
constexpr PatchCheck kTimingChecks[] = {{kTextBank, kTiming[0].address, kTiming[0].guard},
                                        {kTextBank, kTiming[1].address, kTiming[1].guard},
                                        {kTextBank, kTiming[2].address, kTiming[2].guard},
                                        {kTextBank, kTiming[3].address, kTiming[3].guard}};
constexpr PatchCheck kShieldChecks[] = {{0, 0x9C2A, kShield}};
constexpr std::string_view kTimingOptions[] = {"dialogue_speed"};
constexpr std::string_view kShieldOptions[] = {"protect_spell_name"};
constexpr GuardedPatch kPatches[] = {{kTimingChecks, kTimingOptions}, {kShieldChecks, kShieldOptions}};

}  // namespace

std::span<const GuardedPatch> guarded_patches() { return kPatches; }

void install(game::Game& g, const TextHudOpts& o) {
  if (o.dialogue_speed != 0) {
    const unsigned s = 5 - std::min<unsigned>(o.dialogue_speed, 5);
    for (const TimingByte& t : kTiming) {
      const std::array<uint8_t, 1> value{static_cast<uint8_t>(t.base + t.span * s / 5)};
      patch_guarded(g, kTextBank * kBankBytes + (t.address & 0x3FFF), t.guard, value);
    }
  }
  if (o.protect_spell_name) patch_guarded(g, kShieldName, kShield, kProtect);
}

}  // namespace vl_core::enh::text
