#pragma once
// Fixes group: corrections of ROM behaviour.
#include <cstdint>
#include <vector>

#include "vl_core/enh/group.hpp"

namespace vl_core::game {
class Game;
}

namespace vl_core::enh::fixes {

struct FixesOpts {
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

inline vl_base::json::Result read(const vl_base::json::Value& v, FixesOpts& g) { return group::read(v, "FixesOpts", g); }
inline void write(vl_base::json::Writer& w, const FixesOpts& g) { group::write(w, g); }

void install(game::Game& g, const FixesOpts& o);
void end_of_frame(game::Game& g, const FixesOpts& o);

}  // namespace vl_core::enh::fixes
