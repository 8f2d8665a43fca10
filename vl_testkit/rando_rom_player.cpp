// The planters of the player's tables and the drop tables of the invented game body.
#include "vl_testkit/rando_rom.hpp"

namespace vl_testkit::rando_rom {

void plant_player_tables(cart::Cart& c, const Layout& l) {
  const PlayerTables& p = l.player;
  c.put(5, 0xBAE3, p.save_template);
  c.put_fixed(0xC359, {p.lives});
  c.put_fixed(0xE66D, p.attack);
  c.put_fixed(0xE2AF, p.life);
  c.put(0, 0x8D7B, p.magic);
  std::array<uint8_t, 48> exp;
  for (size_t i = 0; i < 24; ++i) {
    exp[i] = uint8_t(p.experience[i] >> 8);
    exp[24 + i] = uint8_t(p.experience[i]);
  }
  c.put(0, 0x9659, exp);
  c.put(0, 0x9F7A, p.level_check);
}

void plant_drop_tables(cart::Cart& c, const Layout& l) {
  c.put_fixed(0xE870, l.drops.tables);
  c.put_fixed(0xE89F, l.drops.frequency);
  c.put_fixed(0xE8AD, l.drops.counter_load);
}

}  // namespace vl_testkit::rando_rom
