/*
 * Clears ranges of RAM and hides sprites with bus writes, then sets the registers and flags the
 * routines end with. The full reset clears the upper pages first and hands over to the narrower
 * clear for the rest.
 */
#include "vl_core/bank7/bank7_mem.hpp"

#include "vl_core/cpu.hpp"
#include "vl_core/game.hpp"
#include "vl_core/ram_map.hpp"

namespace vl_core::bank7_mem {

namespace {

using cpu::kFlagC;
using cpu::kFlagN;
using cpu::kFlagZ;

void set_nz(cpu::Cpu& c, uint8_t v) {
  c.p = static_cast<uint8_t>((c.p & ~(kFlagN | kFlagZ)) | (v & kFlagN) | (v == 0 ? kFlagZ : 0));
}

// Byte 0 of the page, then $FF down to $01.
void zero_page_of(game::Game& g, uint8_t page) {
  const uint16_t base = static_cast<uint16_t>(page << 8);
  cpu::bus_write(g, base, 0);
  for (unsigned i = 0xFF; i >= 1; --i) cpu::bus_write(g, static_cast<uint16_t>(base | i), 0);
}

void fill_sprite_y(game::Game& g, unsigned first) {
  cpu::Cpu& c = g.cpu;
  c.a = 0xF8;
  // A sprite takes four bytes with Y first, hence the step of 4; starting at 4 leaves sprite 0
  // alone.
  for (unsigned y = first; y < 0x100; y += 4)
    cpu::bus_write(g, static_cast<uint16_t>(ram_map::kSpriteBuffer + y), 0xF8);
  c.y = 0;
  set_nz(c, 0);
}

}  // namespace

void reset_memory_ranges(game::Game& g) {
  for (uint8_t page : {uint8_t{0x07}, uint8_t{0x06}, uint8_t{0x05}}) zero_page_of(g, page);
  clear_0300_04ff_and_zeropage(g);
}

void clear_0300_04ff_and_zeropage(game::Game& g) {
  cpu::Cpu& c = g.cpu;
  zero_page_of(g, 0x04);
  zero_page_of(g, 0x03);
  // Stops at $DF, so $E0 to $FF keep their values.
  for (int i = 0xDF; i >= 0; --i) cpu::bus_write(g, static_cast<uint16_t>(i), 0);
  c.x = 0xFF;
  // These lie in page 3, so they must be written after it is zeroed.
  cpu::bus_write(g, ram_map::kPpuQueue, 0xFF);
  cpu::bus_write(g, ram_map::kPpuQueue2, 0xFF);
  c.a = 0;
  set_nz(c, 0);
  c.p |= kFlagC;
}

void remove_all_sprites(game::Game& g) { fill_sprite_y(g, 0); }

void remove_sprites_keep_sprite0(game::Game& g) { fill_sprite_y(g, 4); }

}  // namespace vl_core::bank7_mem
