#pragma once
// One layout per palace, palace 1 first: made from the game's own layout (Vanilla, Shuffled) or
// grown from parts (every other style), within the room budget of its group and the attempt
// limits, validated as the writer will write it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "vl_rando/error.hpp"
#include "vl_rando/palaces/gen.hpp"
#include "vl_rando/palaces/layout.hpp"
#include "vl_rando/palaces/plan.hpp"
#include "vl_rando/palaces/rooms.hpp"
#include "vl_rando/rng.hpp"
#include "vl_rando/rom.hpp"

namespace vl_rando::palaces {

using layout::Layout;

// Vanilla-based attempts, and the grown attempts: the switch to Reconstructed, the give-up, and
// the too-long results after which the wanted length drops by one.
inline constexpr size_t kVanillaAttempts = 100;
inline constexpr size_t kGrowSwitch = 600, kGrowAttempts = 900, kTooLongLimit = 40;

// What the generation reads besides the plan.
struct GenInput {
  const Plan& plan;
  const rooms::VanillaPool& pool;
  const rom::Rom& vanilla;     // scenes come from here
  bool shuffle_items = false;  // `shuffle_palace_items` is On
  bool random_item_count = false;  // item rooms per palace Random or RandomIncludeZero
  // What other draws of the plan could give; without it the plan is taken as the only draw.
  const Leeway* leeway = nullptr;
};

// The needs (`rooms::Needs` bits) a normal room of a grown palace may have.
uint16_t allowed_needs(uint8_t palace, bool blocking_rooms, bool shuffle_items);

// Palace p's room budget: its group's cap less the rooms of the group's layouts already built and
// the planned counts of the group's later palaces; never below 0.
size_t room_budget(uint8_t palace, const Plan& plan, std::span<const Layout> built);

// A grown palace's parts: its entrance, boss, Thunderbird (7, when kept), the pool's normal rooms
// of its group kind whose needs it allows (each scene and enemy list once), and its item rooms
// (drawn from the item-room sources).
Result<gen::Parts> grown_parts(const GenInput& in, uint8_t palace, rng::Rng& rng);

// One palace's layout within `budget` rooms. Retry errors "palace {}: no valid vanilla-based
// layout" and "palace {}: {} found no valid layout"; plain "palace {}: no entrance room" and
// "palace {}: no boss". When the room pool cannot branch enough for the palace's special rooms,
// before any attempt: a retry when another draw of the plan could, else a flags error naming the
// options that would help (a plain one when none would). The one notice (the switch to
// Reconstructed) goes to `log`.
// `attempts`, when given, receives the attempts used.
Result<Layout> generate_palace(const GenInput& in, uint8_t palace, size_t budget, rng::Rng& rng,
                               std::vector<std::string>& log, size_t* attempts = nullptr);

// The seven layouts in palace order.
// `attempts`, when given, receives the sum of the attempts used.
Result<std::vector<Layout>> generate_all(const GenInput& in, rng::Rng& rng, std::vector<std::string>& log,
                                         size_t* attempts = nullptr);

}  // namespace vl_rando::palaces
