// The second player's block inside the console (a plain record).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vl_core::coop {

inline constexpr size_t kSwapSlots = 46;  // RAM bytes of the Hero's state

// saved_sprite_flag value when nothing is saved.
inline constexpr uint8_t kNoSavedFlag = 2;

// Diagnostic counters, not hashed.
enum Stat : uint8_t {
  kStatFrameCycles = 0,  // cycles of player 2's runs this frame
  kStatTotalCycles,
  kStatUpdates,
  kStatDisplays,
  kStatInnerDisplays,  // displays run inside player 2's update
  kStatScores,         // contacts and hits scored by player 2
  kStatCount,
};

struct CoopState {
  uint8_t enabled = 0;
  uint8_t p2_active = 0;
  uint8_t p2_in_ram = 0;
  uint8_t display_busy = 0;
  std::array<uint8_t, kSwapSlots> swap{};
  std::array<uint8_t, 6> contact{};  // bit 0 player 1, bit 1 player 2 touched enemy slot i
  uint8_t saved_hp = 0;
  uint16_t respawn_frames = 0;
  uint32_t p2_deaths = 0;
  uint8_t spawn_dx = 32;
  uint8_t palette_xor = 1;
  uint8_t sprite_option = 1;
  uint16_t respawn_delay = 60;
  uint8_t mask_up = 1;
  uint8_t p2_interacts = 1;
  uint8_t saved_sprite_flag = kNoSavedFlag;  // the picture unit's flag before co-op forced it
  std::array<uint64_t, kStatCount> stats{};

  friend bool operator==(const CoopState&, const CoopState&) = default;
};

static_assert(std::is_trivially_copyable_v<CoopState>);

// What Game::coop_status reads out while co-op is on.
struct CoopStatus {
  bool active = false;    // player 2 spawned in this side-view stay
  bool p2_alive = false;  // active and not waiting to respawn
  uint8_t p2_hp = 0;
  uint8_t hp_max = 0;  // the game's full life: $0784 x 32 - 1, 8-bit
  uint16_t respawn_frames = 0;
  uint32_t p2_deaths = 0;
  uint8_t p2_page = 0;
  uint8_t p2_x = 0;
  uint8_t p2_y = 0;
  uint8_t p2_screen_x = 0;

  friend bool operator==(const CoopStatus&, const CoopStatus&) = default;
};

}  // namespace vl_core::coop
