#pragma once
// The palaces pass's options resolved into one plan: every palace's style, room count, item-room
// count, boss exit and drop rule, drawn in a fixed order from the pass generator.
#include <array>
#include <cstddef>
#include <cstdint>

#include "vl_rando/flags.hpp"
#include "vl_rando/rng.hpp"

namespace vl_rando::palaces {

// The game's own room counts, palace 1 first (the Great Palace last).
inline constexpr std::array<size_t, 7> kVanillaCounts = {14, 21, 15, 21, 28, 27, 55};
// Room slots per group for the layouts: A and B 63, the Great Palace's 61.
inline constexpr size_t kGroupCap = 63, kGpCap = 61;

// Vanilla and Shuffled palaces are made from the game's own layout; every other style is grown.
constexpr bool vanilla_based(flags::PalaceStyle s) {
  return s == flags::PalaceStyle::Vanilla || s == flags::PalaceStyle::Shuffled;
}

// Palace p's (1-7) drawn room count for the length, clamped for its style: the game's own count
// without a draw for a vanilla-based palace at Full.
size_t room_count(uint8_t palace, flags::PalaceLength length, flags::PalaceStyle style, rng::Rng& rng);

struct Plan {
  std::array<size_t, 7> counts{};      // planned rooms, palace 1 first
  std::array<size_t, 6> item_rooms{};  // palaces 1-6
  size_t dark_hero_distance = 0;       // the Great Palace's minimum boss distance; 0: none
  std::array<flags::PalaceStyle, 7> styles{};  // only Vanilla to Chaos
  std::array<uint8_t, 7> drops{};      // validation drop rule: 0 Entrance, 1 AnyExit, 2 anything
  std::array<bool, 6> boss_exits{};    // the boss room leads on into the palace
  bool remove_thunderbird = false;
  bool thunderbird_required = false;
  bool blocking_rooms = false;
  bool no_dup_layout = false;
  bool no_dup_enemies = false;

  // Draws in order: Great Palace style, the shared style, per-palace styles, seven counts, item
  // rooms, the item-room top-up, boss exits, the Thunderbird switch, drop rules.
  static Plan resolve(const flags::Flags& f, rng::Rng& rng);

  // All seven palaces Vanilla at their own counts with one item room each and the Thunderbird kept.
  bool is_vanilla_game() const;

  bool operator==(const Plan&) const = default;
};

// What the options let any draw of the plan give a grown palace, to tell a draw that the room pool
// cannot grow from options that no draw could meet.
struct Leeway {
  std::array<bool, 7> may_be_vanilla_based{};
  size_t fewest_item_rooms = 0;  // palaces 1-6
  std::array<bool, 6> boss_may_lead_on{}, boss_may_lead_out{};
  std::array<bool, 6> boss_exit_counts{};  // a grown style other than Tower is possible
  // The Great Palace's Thunderbird: required (it gates the boss), not required and kept, removed.
  bool thunderbird_may_gate = false, thunderbird_may_stand = false, thunderbird_may_go = false;

  static Leeway of(const flags::Flags& f);
};

}  // namespace vl_rando::palaces
