#pragma once
// Enemy group.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "vl_core/enh/group.hpp"

namespace vl_core::game {
class Game;
}

namespace vl_core::enh {
struct GuardedPatch;
}

namespace vl_core::enh::enemies {

struct EnemyOpts {
  static constexpr std::string_view kJsonName = "EnemyOpts";
  bool ironknuckle_aggro = false;
  bool ra_hp_reduced = false;
  bool stalfos_upthrust_fix = false;
  bool wizard_teleport_wide = false;
  bool mago_balance = false;
  bool boss_first_attack_delay = false;
  bool helmethead_fix = false;
  bool carock_longer_vuln = false;
  bool barba_aim = false;
  bool p5_horsehead = false;  // counted and identified, changes nothing in the running game

  template <class Self, class F>
  static void visit(Self& s, F&& f) {
    f("ironknuckle_aggro", s.ironknuckle_aggro);
    f("ra_hp_reduced", s.ra_hp_reduced);
    f("stalfos_upthrust_fix", s.stalfos_upthrust_fix);
    f("wizard_teleport_wide", s.wizard_teleport_wide);
    f("mago_balance", s.mago_balance);
    f("boss_first_attack_delay", s.boss_first_attack_delay);
    f("helmethead_fix", s.helmethead_fix);
    f("carock_longer_vuln", s.carock_longer_vuln);
    f("barba_aim", s.barba_aim);
    f("p5_horsehead", s.p5_horsehead);
  }
  bool active() const { return group::active(*this); }
  void write_identity(std::vector<uint8_t>& out) const { group::write_identity(*this, out); }
  bool operator==(const EnemyOpts&) const = default;
};

inline vl_base::json::Result read(const vl_base::json::Value& v, EnemyOpts& g) { return group::read(v, g); }
inline void write(vl_base::json::Writer& w, const EnemyOpts& g) { group::write(w, g); }

// The group's patches and hooks of bank 4, in order: the Iron Knuckle test
// ($9D38 patch, hook $9D40) behind its guard, Ra's hit points, hooks $965A,
// $AE4F, the Mago table bytes behind their guard and hook $B7C5, hooks
// $BB5F, $BAC3, Carock's compares behind their guard, hooks $AE7B, $B11F.
void install(game::Game& g, const EnemyOpts& o);

// The guarded patches (Iron Knuckle's test, Mago's table, Carock's window)
// and their options.
std::span<const GuardedPatch> guarded_patches();
// The boss delay timer (counters[3]) while a boss of the palace is present.
void end_of_frame(game::Game& g, const EnemyOpts& o);

// The hooks. Each runs what it replaced unless bank 4 is mapped at $8000
// and the palace kind ($0707) and its switch match.
void ik_aggro(game::Game& g);      // $9D40: the Iron Knuckle's attack test, carry only
void stalfos(game::Game& g);       // $965A: keeps $0480 from being wiped to $F8
void wizard(game::Game& g);        // $AE4F: a teleport lands anywhere in the room
void mago(game::Game& g);          // $B7C5: a lone Mago appears near Hero
void horsehead(game::Game& g);     // $BB5F: boss delay with the slot state
void helmet_gooma(game::Game& g);  // $BAC3: $0480 held at $F8; boss delay
void carock(game::Game& g);        // $AE7B: boss delay without the slot state
void barba(game::Game& g);         // $B11F: new fire aimed at Hero

// Runs the routine at `address`; with the delay on, a fight arms the timer
// ($8078) when $0728 is set after the call, and while it runs no new fire
// (and, with `slot_state`, no change of $0081+k from 0) survives the call.
void boss_with_delay(game::Game& g, uint16_t address, bool slot_state);

// Ra's hit points halved: 1 to 3 give 1, 0 and 255 stay.
uint8_t ra_halved(uint8_t hp);

// What the Iron Knuckle's attack test reads.
struct IronKnuckleView {
  uint16_t enemy_x = 0;
  uint8_t enemy_y = 0;
  uint16_t hero_x = 0;
  uint8_t hero_y = 0;
  uint8_t type = 0;    // $00A1 + k
  uint8_t facing = 0;  // 1 right, 2 left
  uint8_t c9 = 0;      // $00C9
  uint16_t camera_x = 0;
  bool wide = false;  // widescreen gameplay on
  uint8_t margin_px = 0;
};
// The carry the test leaves (set: no attack), the game's own test or, with
// `aggro`, the longer reach that attacks whenever it faces Hero in the wide view.
bool ik_carry(const IronKnuckleView& v, bool aggro);

// The position hash of the Wizard and Mago: the low 32 bits of the frame
// count, the slot k, the game's frame counter ($0012), the slot's $051B + k
// and a salt.
uint32_t position_hash(uint32_t frame, uint8_t slot, uint8_t frame_counter, uint8_t slot_byte, uint32_t salt);

// Mago's new x: 40 to 103 pixels to one side of Hero (bit 8 of the hash
// picks which), kept in [camera + 8, camera + 232], the other side when the
// first lands within 20 pixels of Hero.
uint16_t mago_x(uint16_t hero_x, uint16_t camera_x, uint32_t hash);

// Integer square root rounded down (Newton steps while they decrease).
uint64_t isqrt(uint64_t n);
// A velocity of the same speed turned toward a target, each component
// rounded to nearest and kept in -127..127; unchanged at zero speed or on
// the target.
std::pair<int8_t, int8_t> aim_velocity(int8_t vx, int8_t vy, int64_t source_x, int64_t source_y, int64_t target_x,
                                       int64_t target_y);

}  // namespace vl_core::enh::enemies
