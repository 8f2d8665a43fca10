/*
 * Reads both controllers and turns the raw reads into newly pressed and held buttons. Captures are
 * made in pairs until player 1 agrees, and the result is then compared with the buttons held since
 * the previous call. The optional feed runs before each capture and may alter the pads.
 */
#include "vl_core/bank7/bank7_input.hpp"

#include "vl_core/bank7/bank7_common.hpp"
#include "vl_core/cpu.hpp"
#include "vl_core/game.hpp"
#include "vl_core/ram_map.hpp"

namespace vl_core::bank7_input {

namespace {

using cpu::kFlagC;
using cpu::kFlagN;
using cpu::kFlagZ;

constexpr uint16_t kPort1 = 0x4016;

// The first bit read ends up highest, as with eight left rotations: 0x01 becomes 0x80.
uint8_t reverse_bits(uint8_t v) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) {
    r = static_cast<uint8_t>((r << 1) | (v & 1));
    v = static_cast<uint8_t>(v >> 1);
  }
  return r;
}

void set_nz(cpu::Cpu& c, uint8_t v) {
  c.p = static_cast<uint8_t>((c.p & ~(kFlagN | kFlagZ)) | (v & kFlagN) | (v == 0 ? kFlagZ : 0));
}

void capture_in_frame(game::Game& g, uint16_t) { capture_controller(g); }

}  // namespace

void capture_controller(game::Game& g) {
  cpu::Cpu& c = g.cpu;
  c.x = 1;
  cpu::bus_write(g, kPort1, 1);
  c.x = 0;
  cpu::bus_write(g, kPort1, 0);  // the falling strobe loads both shift registers
  // Eight reads of each port, bit 0 first, rotated into $F5 and $F6.
  const uint8_t old_f6 = g.ram[ram_map::kNewButtons2];
  g.ram[ram_map::kNewButtons] = reverse_bits(g.ports.shift1);
  g.ram[ram_map::kNewButtons2] = reverse_bits(g.ports.shift2);
  // After eight reads the registers hold only the ones shifted in behind the data.
  g.ports.shift1 = 0xFF;
  g.ports.shift2 = 0xFF;
  c.a = 0;
  c.p = static_cast<uint8_t>((c.p & ~(kFlagN | kFlagZ | kFlagC)) | kFlagZ | (old_f6 & 1));
}

void read_controllers_fed(game::Game& g, PadFeed feed, void* context) {
  cpu::Cpu& c = g.cpu;
  uint64_t extra = 0;
  unsigned capture = 0;
  for (;;) {
    if (feed != nullptr) feed(g, capture, context);
    ++capture;
    bank7_common::inner_jsr_frame(g, 0xD346, capture_in_frame);
    cpu::bus_write(g, ram_map::kScratch0, g.ram[ram_map::kNewButtons]);
    if (feed != nullptr) feed(g, capture, context);
    ++capture;
    bank7_common::inner_jsr_frame(g, 0xD34D, capture_in_frame);
    c.a = g.ram[ram_map::kNewButtons];
    // Only player 1 is compared; player 2's byte comes from the last capture.
    if (c.a == g.ram[ram_map::kScratch0]) break;
    extra += kRepeatedReadCycles;
  }
  // Player 2, then player 1: newly pressed = read AND NOT held; held = read.
  const uint8_t read2 = g.ram[ram_map::kNewButtons2];
  // Uses the old held byte, so this must come before the next write: read 0x81 with 0x80 held
  // gives 0x01 as new.
  cpu::bus_write(g, ram_map::kNewButtons2, static_cast<uint8_t>(read2 & ~g.ram[ram_map::kHeldButtons2]));
  cpu::bus_write(g, ram_map::kHeldButtons2, read2);
  const uint8_t read1 = g.ram[ram_map::kNewButtons];
  c.y = read1;
  c.a = static_cast<uint8_t>(read1 & ~g.ram[ram_map::kHeldButtons]);
  cpu::bus_write(g, ram_map::kNewButtons, c.a);
  cpu::bus_write(g, ram_map::kHeldButtons, read1);
  c.x = 0xFF;
  set_nz(c, 0xFF);
  c.p |= kFlagC;
  c.cycles += extra;
}

void read_controllers(game::Game& g) { read_controllers_fed(g, nullptr, nullptr); }

}  // namespace vl_core::bank7_input
