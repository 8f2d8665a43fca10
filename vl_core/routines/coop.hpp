// The second Hero in side-view areas, played with controller 2. Player 2's
// copy of the 46 RAM bytes of Hero's state lives in CoopState::swap and is
// exchanged with RAM around the moments the game's own code should act for
// player 2: once a frame his side-view update, and a second run of the
// contact test, the hit, sword and projectile tests and the Hero display.
// Between those moments RAM holds player 1's bytes.
//
// Player 2's runs are free: the cycle counter is put back after each (the
// cycles go to `stats`), and the picture unit is not carried forward by
// them, so player 1's frame timing is the same with or without player 2.
// The co-op routines keep RomCode::Reproduced (their ROM bytes are player
// 1's routine): interpreted near a frame's end, a call only skips player 2.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vl_core/coop_state.hpp"
#include "vl_core/game.hpp"

namespace vl_core::coop {

using game::Game;

// RAM addresses of Hero's state in slot order: position and velocity
// (object 0 of the side-view object tables), action, facing and form,
// screen x ($CC), sword position, death counter ($0494), timers and life
// ($0774).
inline constexpr std::array<uint16_t, kSwapSlots> SWAP_ADDRS = {
    0x0013, 0x0014, 0x0015, 0x0017, 0x0019, 0x0029, 0x003B, 0x004D, 0x005F,  //
    0x0070, 0x0080, 0x009F, 0x00A7, 0x00AE, 0x00B5, 0x00C8, 0x00CC, 0x03D6,  //
    0x03E6, 0x0400, 0x044A, 0x0479, 0x047E, 0x0480, 0x0494, 0x0495, 0x0497,  //
    0x049C, 0x049D, 0x0501, 0x0502, 0x0503, 0x050A, 0x050C, 0x0518, 0x057D,  //
    0x0741, 0x0742, 0x0743, 0x0752, 0x0753, 0x0754, 0x05E7, 0x070E, 0x0774, 0x075B,
};

// The slot of a RAM address in SWAP_ADDRS; any other address ends the
// program with "address not in SWAP_ADDRS".
uint8_t idx(uint16_t address);

// Slots the routines name.
inline constexpr uint8_t kSlotY = 5;         // $0029
inline constexpr uint8_t kSlotPage = 6;      // $003B
inline constexpr uint8_t kSlotX = 7;         // $004D
inline constexpr uint8_t kSlotVelocity = 9;  // $0070
inline constexpr uint8_t kSlotAction = 10;   // $0080
inline constexpr uint8_t kSlotState = 14;    // $00B5
inline constexpr uint8_t kSlotScreenX = 16;  // $00CC
inline constexpr uint8_t kSlotInAir = 21;    // $0479
inline constexpr uint8_t kSlotDeath = 24;    // $0494
inline constexpr uint8_t kSlotCrouch = 26;   // $0497
inline constexpr uint8_t kSlotTimer3 = 31;   // $0503
inline constexpr uint8_t kSlotHurt = 33;     // $050C, invincibility after a hit
inline constexpr uint8_t kSlotHitLock = 34;  // $0518
inline constexpr uint8_t kSlotLife = 44;     // $0774

// Exchanges RAM at every SWAP_ADDRS address with its `swap` slot.
void swap(Game& g);

// FNV-1a 64 over the hashed fields in protocol order: enabled, p2_active,
// p2_in_ram, display_busy, swap, contact, saved_hp, respawn_frames (low byte
// first), p2_deaths (4 bytes, low first), spawn_dx, palette_xor,
// sprite_option, respawn_delay (low first), mask_up, p2_interacts.
// `stats` and `saved_sprite_flag` stay out.
uint64_t hash(const CoopState& c);

// The status as pretty JSON (two-space indent), keys in field order.
std::string to_json(const CoopStatus& s);

// Registers the co-op routines (bank 7): $D5A7, $EBF0 and $E4D9, then the
// wrappers at $D6C1, $E677 and $E558, each only over a trap already there,
// taking its charge. Nothing when "coop_code21" is already at $D5A7.
void register_coop_traps(Game& g);

// A co-op routine over fixed-bank code: its name string and address.
struct CoopRoutine {
  std::string_view name;
  uint16_t address = 0;
  bool operator==(const CoopRoutine&) const = default;
};
// The routines register_coop_traps registers on this game, in its order.
std::vector<CoopRoutine> fixed_bank_routines(const Game& g);

// Removes player 2 until the next side-view stay: a present player 2's life
// goes to saved_hp; p2_active, p2_in_ram, display_busy, the contact marks
// and respawn_frames are cleared. `enabled` and saved_sprite_flag stay.
void deactivate_player2(Game& g);

// The side-view exit rule at each frame's end: with co-op on, an active
// player 2 and the game out of side view ($0736 not 11), deactivate_player2.
void frame_end(Game& g);

// --- the co-op routines ----------------------------------------------------------

// $D5A7, the side-view Hero update: player 2's spawn, respawn and update
// (timers, controller 2, the ROM's $FFC5, $903A and $FFC9 as free runs,
// keep on screen, death), then the ROM routine for player 1.
void coop_code21(Game& g);
// $EBF0: the ROM's Hero display for player 1, then for player 2 into
// sprite entries 56-61, 18 and 19 with the palette_xor attribute.
void coop_heroes_display(Game& g);
// $E4D9, X = the enemy slot: the ROM's contact test for player 1, then for
// player 2, with the contact marks.
void coop_le4d9(Game& g);
// $D6C1, X = the enemy slot: Hero hit by a touching enemy, for whichever
// player touched it.
void coop_hero_collision(Game& g);
// $E677 and $E558, X = the enemy or projectile slot: pl_sword_hit and
// pl_code39 for player 1, then for player 2.
void coop_sword_hit(Game& g);
void coop_code39(Game& g);

}  // namespace vl_core::coop
