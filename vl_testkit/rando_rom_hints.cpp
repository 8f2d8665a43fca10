// The planter of what the hints pass reads in the palace banks of the invented game body.
#include "vl_testkit/rando_rom.hpp"

namespace vl_testkit::rando_rom {

void plant_hint_sites(cart::Cart& c, const Layout& l) {
  const HintSites& h = l.hints;
  c.put(5, 0xBC19, h.heading);
  c.put(5, 0xBC1C, h.heading_tiles);
  c.put(4, 0x818D, h.wall4);
  c.put(5, 0x81A3, h.wall5);
  struct Jar {
    uint8_t bank;
    uint16_t hook;
  };
  constexpr Jar kJars[] = {{4, 0x9497}, {4, 0xA997}, {5, 0x9497}};
  for (size_t i = 0; i < std::size(kJars); ++i) {
    const Jar& j = kJars[i];
    c.put(j.bank, j.hook, {uint8_t(h.jar_hooks[i]), uint8_t(h.jar_hooks[i] >> 8)});
    c.put(j.bank, uint16_t(j.hook + 0xD8), {uint8_t(h.jar_draw), uint8_t(h.jar_draw >> 8)});
    c.put(j.bank, uint16_t(j.hook + 0x43), {h.jar_flag});
  }
}

}  // namespace vl_testkit::rando_rom
