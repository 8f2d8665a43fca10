// The planter of the spell tables and of the code bytes the spells pass and the assembled patch
// features guard, in the invented game body.
#include "vl_testkit/rando_rom.hpp"

namespace vl_testkit::rando_rom {

void plant_spell_sites(cart::Cart& c, const Layout& l) {
  const SpellTables& s = l.spells;
  c.put(0, 0x8DBB, s.slot_bytes);
  std::array<uint8_t, 16> words;
  for (size_t i = 0; i < 8; ++i) {
    words[2 * i] = uint8_t(s.words[i]);
    words[2 * i + 1] = uint8_t(s.words[i] >> 8);
  }
  c.put(0, 0x8E48, words);
  c.put(0, 0x9C2A, s.names);
  c.put(0, 0x9470, s.jump);
  c.put(0, 0x93B3, s.walk_caps);
  c.put(0, 0x93B7, s.walk_timers);

  // The spells pass: Life's refill, the Spell spell's enemy, the wizards' container test, the
  // sword teachers' technique tests, the beam's health test, the cast flash and lookup.
  c.put(0, 0x8E69, {0x69, 0x20});  // ADC #$20
  c.put(0, 0x91DE, {0xA9, 0x0A});  // LDA #enemy
  c.put(3, 0xB52B, {0x90, 0x06});  // BCC
  c.put(3, 0xB4C2, {0x29, 0x10});  // AND #$10
  c.put(3, 0xB4CE, {0x09, 0x10});  // ORA #$10
  c.put(3, 0xB4DA, {0x29, 0x04});
  c.put(3, 0xB4E6, {0x09, 0x04});
  c.put(0, 0x985C, {0xD0, 0x04});        // BNE
  c.put(0, 0x8DFB, {0xB9, 0xBB, 0x8D});  // LDA $8DBB,Y
  c.put(0, 0x8E10, {0xA9, 0x20});        // LDA #flash
  c.put(0, 0x8E18, {0x8D, 0x00, 0x07});  // STA

  // The speed hooks' lookups, the sword's Fire test, the hurt pushes.
  c.put(0, 0x93FD, {0xA5, 0x70, 0xD9, 0xB3, 0x93});  // LDA $70 / CMP $93B3,Y
  c.put(0, 0x940E, {0xD9, 0xB3, 0x93});
  c.put(0, 0x9458, {0xB9, 0xB7, 0x93});  // LDA $93B7,Y
  c.put(0, 0x984A, {0x29, 0x10});
  c.put_fixed(0xE361, {0xA9, 0xFE, 0x8D, 0x7D, 0x05});
  c.put_fixed(0xE3B3, {0xB9, 0x6C, 0xE3, 0x85, 0x70});
  c.put_fixed(0xE590, {0x0E, 0x7D, 0x05});
  const std::array<uint8_t, 13> filler = [] {
    std::array<uint8_t, 13> f;
    f.fill(0xFF);
    return f;
  }();
  for (uint8_t b = 0; b <= 6; ++b) c.put(b, 0xBFEC, std::span<const uint8_t>(filler).first(b == 0 ? 13 : 6));
}

}  // namespace vl_testkit::rando_rom
