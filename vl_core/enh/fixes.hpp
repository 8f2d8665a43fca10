#pragma once
// Fixes group: corrections of ROM behaviour.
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

namespace vl_core::enh::fixes {

struct FixesOpts {
  static constexpr std::string_view kJsonName = "FixesOpts";
  bool levelup_softlocks = false;
  bool iframe_update_skip = false;
  bool jump_direction_balance = false;
  bool shield_hitbox_symmetry = false;
  bool crumble_both_feet = false;
  bool xp_drain_fix = false;

  template <class Self, class F>
  static void visit(Self& s, F&& f) {
    f("levelup_softlocks", s.levelup_softlocks);
    f("iframe_update_skip", s.iframe_update_skip);
    f("jump_direction_balance", s.jump_direction_balance);
    f("shield_hitbox_symmetry", s.shield_hitbox_symmetry);
    f("crumble_both_feet", s.crumble_both_feet);
    f("xp_drain_fix", s.xp_drain_fix);
  }
  bool active() const { return group::active(*this); }
  void write_identity(std::vector<uint8_t>& out) const { group::write_identity(*this, out); }
  bool operator==(const FixesOpts&) const = default;
};

inline vl_base::json::Result read(const vl_base::json::Value& v, FixesOpts& g) { return group::read(v, g); }
inline void write(vl_base::json::Writer& w, const FixesOpts& g) { group::write(w, g); }

// The hooks over routines of the fixed bank ($E9D8, $E079) and their options.
std::span<const FixedBankHook> fixed_bank_hooks();
// The guarded patches (the level-up gate, the skipped-update branch, the jump
// rule, the experience drain) and their options.
std::span<const GuardedPatch> guarded_patches();
// The set flags' hooks and patches, in flag order. The guarded ones read the
// fixed bank (its last 16 KiB) and bank 0 and are left out where the bytes
// differ: the level-up gate (hook $D3BB, bank 0 $969C), the skipped-update
// branch ($D52C), the jump rule (hook $D3BE, bank 0 $950D), the experience
// compare ($D446). The hooks at $E9D8 and $E079 go in without a check.
void install(game::Game& g, const FixesOpts& o);
// The level-up withdrawal and the emptied drain counter, while their flags
// are set (guard or not).
void end_of_frame(game::Game& g, const FixesOpts& o);

// The hooks (bank 7).
void levelup_gate(game::Game& g);  // $D3BB: A = 1, $074C = 1 unless already set
void jump_rule(game::Game& g);     // $D3BE: A = $0070 + $13 whatever the carry
void shield_box(game::Game& g);    // $E9D8: the box, 2 px further in facing right
void crumble_feet(game::Game& g);  // $E079: crumbling blocks under either foot, then the routine

}  // namespace vl_core::enh::fixes
