#pragma once
// Run-time randomizer group. Values are kept as read; limits apply where they are used.
#include <cstdint>
#include <vector>

#include "vl_core/enh/group.hpp"

namespace vl_core::game {
class Game;
}

namespace vl_core::enh::rando {

struct RandoOpts {
  uint64_t seed = 0;
  uint8_t start_attack = 0;
  uint8_t start_magic = 0;
  uint8_t start_life = 0;
  uint8_t start_spells = 0;
  uint16_t start_items = 0;
  uint8_t start_containers_heart = 0;
  uint8_t start_containers_magic = 0;
  int8_t enemy_hp_pct = 0;
  int8_t enemy_dmg_pct = 0;
  int8_t xp_pct = 0;
  int8_t level_cost_pct = 0;
  int8_t spell_cost_pct = 0;
  uint8_t palette_rando = 0;
  bool item_shuffle = false;

  template <class Self, class F>
  static void visit(Self& s, F&& f) {
    f("seed", s.seed);
    f("start_attack", s.start_attack);
    f("start_magic", s.start_magic);
    f("start_life", s.start_life);
    f("start_spells", s.start_spells);
    f("start_items", s.start_items);
    f("start_containers_heart", s.start_containers_heart);
    f("start_containers_magic", s.start_containers_magic);
    f("enemy_hp_pct", s.enemy_hp_pct);
    f("enemy_dmg_pct", s.enemy_dmg_pct);
    f("xp_pct", s.xp_pct);
    f("level_cost_pct", s.level_cost_pct);
    f("spell_cost_pct", s.spell_cost_pct);
    f("palette_rando", s.palette_rando);
    f("item_shuffle", s.item_shuffle);
  }
  // The seed alone activates nothing.
  bool active() const {
    RandoOpts unseeded = *this;
    unseeded.seed = 0;
    return group::active(unseeded);
  }
  void write_identity(std::vector<uint8_t>& out) const { group::write_identity(*this, out); }
  bool operator==(const RandoOpts&) const = default;
};

inline vl_base::json::Result read(const vl_base::json::Value& v, RandoOpts& g) { return group::read(v, "RandoOpts", g); }
inline void write(vl_base::json::Writer& w, const RandoOpts& g) { group::write(w, g); }

void install(game::Game& g, const RandoOpts& o);
void end_of_frame(game::Game& g, const RandoOpts& o);

}  // namespace vl_core::enh::rando
