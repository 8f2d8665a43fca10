#include "vl_testkit/busy_game.hpp"

#include "vl_core/ram_map.hpp"
#include "vl_testkit/cart.hpp"

namespace vl_testkit::busy {

namespace ram_map = vl_core::ram_map;

std::unique_ptr<vl_core::game::Game> busy_game(bool rendering) {
  vl_testkit::cart::Cart c(8, 1);
  c.put_fixed(0xC000, {
      0x78, 0xD8, 0xA2, 0xFF, 0x9A,                    // SEI, CLD, LDX #$FF, TXS
      0xA9, static_cast<uint8_t>(rendering ? 0x1E : 0x00),
      0x8D, 0x01, 0x20,                                // STA $2001
      0xA9, 0x80, 0x8D, 0x00, 0x20,                    // NMI on
      0xA2, 0x00,                                      // $C00F: LDX #0
      0xBD, 0x00, 0x03, 0x69, 0x01, 0x9D, 0x00, 0x03,  // $C011: LDA $0300,X / ADC #1 / STA $0300,X
      0xE6, 0x10,                                      // INC $10
      0xBD, 0x00, 0x04, 0x45, 0x10, 0x9D, 0x00, 0x05,  // LDA $0400,X / EOR $10 / STA $0500,X
      0x20, 0x40, 0xC0,                                // JSR $C040
      0xE8, 0xD0, 0xE8,                                // INX / BNE $C011
      0x4C, 0x0F, 0xC0,                                // JMP $C00F
  });
  c.put_fixed(kHotRoutine, {0xA5, 0x10, 0x0A, 0x85, 0x12, 0x60});  // LDA $10 / ASL / STA $12 / RTS
  c.put_fixed(0xC100, {
      0x48, 0x8A, 0x48,                                // PHA, TXA, PHA
      0xA9, 0x02, 0x8D, 0x14, 0x40,                    // OAM DMA from $0200
      0xAD, 0x02, 0x20,                                // LDA $2002
      0xA9, 0x00, 0x8D, 0x05, 0x20, 0x8D, 0x05, 0x20,  // scroll 0, 0
      0xE6, 0x11, 0xA5, 0x11, 0x8D, 0x00, 0x40,        // INC $11 / LDA $11 / STA $4000
      0x8D, 0x00, 0xE0, 0x4A, 0x8D, 0x00, 0xE0, 0x4A,  // PRG bank from $11, five serial writes
      0x8D, 0x00, 0xE0, 0x4A, 0x8D, 0x00, 0xE0, 0x4A,
      0x8D, 0x00, 0xE0,
      0x68, 0xAA, 0x68, 0x40,                          // PLA, TAX, PLA, RTI
  });
  c.vectors(0xC100, 0xC000, 0xC100);
  for (size_t i = 0; i < c.chr().size(); ++i) c.chr()[i] = static_cast<uint8_t>(i * 37 + (i >> 4));
  auto g = vl_core::game::Game::from_ines(c.ines());
  if (!g) return nullptr;
  auto out = std::make_unique<vl_core::game::Game>(std::move(*g));
  // Sprites spread over the screen, a non-trivial palette.
  for (int i = 0; i < 64; ++i) {
    uint8_t* entry = &out->ram[ram_map::kSpriteBuffer + 4 * i];  // y, tile, attributes, x
    entry[0] = static_cast<uint8_t>(i * 29 % 232);
    entry[1] = static_cast<uint8_t>(i * 7);
    entry[2] = static_cast<uint8_t>(i & 0x23);
    entry[3] = static_cast<uint8_t>(i * 53);
  }
  for (int i = 0; i < 32; ++i) out->ppu.unit.palette[i] = static_cast<uint8_t>((i * 11) & 0x3F);
  out->reset();
  return out;
}

}  // namespace vl_testkit::busy
