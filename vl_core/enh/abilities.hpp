#pragma once
// Abilities group.
#include <cstdint>
#include <span>
#include <vector>

#include "vl_core/enh/group.hpp"

namespace vl_core::game {
class Game;
}

namespace vl_core::enh {
struct FixedBankHook;
struct GuardedPatch;
}

namespace vl_core::enh::abilities {

struct AbilityOpts {
  static constexpr std::string_view kJsonName = "AbilityOpts";
  bool double_jump = false;
  bool stab_frenzy = false;
  uint8_t sword_reach_px = 0;        // grows the hit box by min(value, 3)
  uint8_t damage_reduction_pct = 0;  // above 100 acts as 100
  bool mp_regen = false;
  bool reflect_more = false;
  bool dash_speed = false;
  bool rescue_fairy = false;
  bool flute_warp = false;

  template <class Self, class F>
  static void visit(Self& s, F&& f) {
    f("double_jump", s.double_jump);
    f("stab_frenzy", s.stab_frenzy);
    f("sword_reach_px", s.sword_reach_px);
    f("damage_reduction_pct", s.damage_reduction_pct);
    f("mp_regen", s.mp_regen);
    f("reflect_more", s.reflect_more);
    f("dash_speed", s.dash_speed);
    f("rescue_fairy", s.rescue_fairy);
    f("flute_warp", s.flute_warp);
  }
  bool active() const { return group::active(*this); }
  void write_identity(std::vector<uint8_t>& out) const { group::write_identity(*this, out); }
  bool operator==(const AbilityOpts&) const = default;
};

inline vl_base::json::Result read(const vl_base::json::Value& v, AbilityOpts& g) { return group::read(v, g); }
inline void write(vl_base::json::Writer& w, const AbilityOpts& g) { group::write(w, g); }

// The hook over a routine of the fixed bank ($E3B9) and its option.
std::span<const FixedBankHook> fixed_bank_hooks();
// The guarded patches (the sword box, the damage table, the dash's speed
// limits) and their options.
std::span<const GuardedPatch> guarded_patches();
// The set options' hooks ($94C5, $959C, $93BC, $8558 of bank 0; $E3B9),
// then the sword reach and the damage table, patches of the fixed bank found
// back from the end of the PRG and left out where their guards differ.
void install(game::Game& g, const AbilityOpts& o);
// The stab pause, the magic regeneration, the rescue fairy and the visited
// towns, for the options set.
void end_of_frame(game::Game& g, const AbilityOpts& o);

// Whether PRG bank 0 is mapped at $8000 (a PRG of whole 16 KiB banks). The
// bank-0 hooks only run what they replaced without it.
bool bank0_mapped(const game::Game& g);

// The hooks; each runs what it replaced, around or instead of its own work.
void double_jump_hook(game::Game& g);  // $94C5: a second jump with A in mid-air
void frenzy_hook(game::Game& g);       // $959C: B held stabs again
void dash_hook(game::Game& g);         // $93BC: the speed limit 39 while B is held
void flute_hook(game::Game& g);        // $8558: Select + B warps to a visited town
void reflect_hook(game::Game& g);      // $E3B9: more shots bounce while Reflect is on

// Damage e cut by pct percent (above 100 as 100), rounded to nearest; a
// non-zero damage stays at least 1.
uint8_t reduced_damage(uint8_t e, uint8_t pct);

}  // namespace vl_core::enh::abilities
