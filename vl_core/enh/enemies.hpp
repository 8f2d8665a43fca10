#pragma once
// Enemy group.
#include <cstdint>
#include <vector>

#include "vl_core/enh/group.hpp"

namespace vl_core::game {
class Game;
}

namespace vl_core::enh::enemies {

struct EnemyOpts {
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

inline vl_base::json::Result read(const vl_base::json::Value& v, EnemyOpts& g) { return group::read(v, "EnemyOpts", g); }
inline void write(vl_base::json::Writer& w, const EnemyOpts& g) { group::write(w, g); }

void install(game::Game& g, const EnemyOpts& o);
void end_of_frame(game::Game& g, const EnemyOpts& o);

}  // namespace vl_core::enh::enemies
