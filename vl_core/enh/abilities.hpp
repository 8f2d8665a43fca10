#pragma once
// Abilities group.
#include <cstdint>
#include <vector>

#include "vl_core/enh/group.hpp"

namespace vl_core::game {
class Game;
}

namespace vl_core::enh::abilities {

struct AbilityOpts {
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

inline vl_base::json::Result read(const vl_base::json::Value& v, AbilityOpts& g) { return group::read(v, "AbilityOpts", g); }
inline void write(vl_base::json::Writer& w, const AbilityOpts& g) { group::write(w, g); }

void install(game::Game& g, const AbilityOpts& o);
void end_of_frame(game::Game& g, const AbilityOpts& o);

}  // namespace vl_core::enh::abilities
