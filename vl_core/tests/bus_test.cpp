// The cartridge bus: memory map, controller ports, OAM DMA, MMC1.
#include <gtest/gtest.h>

#include <vector>

#include "vl_core/cpu.hpp"
#include "vl_core/tests/machine_helpers.hpp"

namespace {

using machine_test::Cart;
using machine_test::Game;
using machine_test::load;
using vl_core::cpu::bus_read;
using vl_core::cpu::bus_read16;
using vl_core::cpu::bus_write;
using vl_core::cpu::Mmc1;
using vl_core::game::SoundWrite;

// One address translation to check: the two mapper registers, a CPU address and a PRG size counted
// in 16 KiB banks, with the byte offset into PRG they must give.
struct MapCase {
  uint8_t control, bank;
  uint16_t address;
  size_t banks;
  size_t offset;
};

constexpr size_t K16 = 16384;

// Bits 2 and 3 of control pick the mode, so 0x0C is mode 3 and 0x08 mode 2. With eight banks, bank
// 9 wraps to 1 and gives offset 1 * K16. In the three-bank row, bank 2 puts bank 3 in the high
// half, and 3 * K16 modulo the length of 3 * K16 is 0.
constexpr MapCase kMaps[] = {
    // mode 3: switchable low half, last bank fixed high
    {0x0C, 1, 0x8000, 8, 1 * K16},
    {0x0C, 9, 0x8000, 8, 1 * K16},  // bank register modulo the bank count
    {0x0C, 0, 0xC000, 8, 7 * K16},
    {0x0C, 5, 0xFFFF, 8, 8 * K16 - 1},
    {0x0C, 3, 0x8000, 1, 0},
    {0x0C, 3, 0xC123, 1, 0x0123},
    {0x0C, 0x1F, 0x8000, 16, 15 * K16},
    {0x0C, 0x1F, 0xFFFA, 16, 16 * K16 - 6},
    // mode 2: first bank fixed low, switchable high
    {0x08, 5, 0x8000, 8, 0},
    {0x08, 5, 0xC010, 8, 5 * K16 + 0x10},
    {0x08, 13, 0xC000, 8, 5 * K16},
    // modes 0 and 1: 32 KiB, low bit of the bank ignored
    {0x00, 3, 0x8000, 8, 2 * K16},
    {0x00, 3, 0xC000, 8, 3 * K16},
    {0x04, 7, 0xBFFF, 8, 7 * K16 - 1},
    {0x04, 7, 0xC000, 8, 7 * K16},
    {0x00, 2, 0xC000, 3, 0},     // beyond the PRG: reduced modulo its length
    {0x00, 0, 0xC000, 1, 0},
    {0x00, 0, 0xFFFF, 1, K16 - 1},
};

TEST(Bus, MapPrgTable) {
  for (const MapCase& c : kMaps) {
    EXPECT_EQ(Mmc1::map_prg(c.control, c.bank, c.address, c.banks * K16), c.offset)
        << "control " << int(c.control) << " bank " << int(c.bank) << " address " << std::hex << c.address
        << " banks " << std::dec << c.banks;
  }
}

// A run of writes to one address, starting from the given control value. The fields of after are
// in the order shift, count, control, chr0, chr1, prg.
struct SerialCase {
  const char* name;
  uint8_t control_in;
  uint16_t address;
  std::vector<uint8_t> writes;
  Mmc1 after;
};

// Bits arrive lowest first and the fifth write stores the value in the register its address
// selects: {0, 1, 0, 1, 1} is 2 + 8 + 16 = 0x1A. A value with bit 7 set throws away the bits
// gathered so far. Each new bit enters shift at bit 4 and moves down, so after 1, 1, 0, 1 it goes
// 0x10, 0x18, 0x0C, 0x16 with count 4.
const SerialCase kSerial[] = {
    {"prg_bank_1", 0x0C, 0xE000, {1, 0, 0, 0, 0}, {0, 0, 0x0C, 0, 0, 1}},
    {"only_bit_0_counts", 0x0C, 0xFFFF, {0x7F, 0x7E, 0x7F, 0x7E, 0x7F}, {0, 0, 0x0C, 0, 0, 0x15}},
    {"reset_restarts_and_sets_mode_3", 0x00, 0xE000, {1, 0, 0x80, 1, 0, 0, 0, 0}, {0, 0, 0x0C, 0, 0, 1}},
    {"control", 0x0C, 0x8000, {0, 1, 0, 1, 1}, {0, 0, 0x1A, 0, 0, 0}},
    {"chr0", 0x0C, 0xA000, {1, 1, 0, 0, 0}, {0, 0, 0x0C, 3, 0, 0}},
    {"chr1", 0x0C, 0xDFFF, {0, 0, 0, 0, 1}, {0, 0, 0x0C, 0, 0x10, 0}},
    {"four_writes_only_shift", 0x0C, 0xE000, {1, 1, 0, 1}, {0x16, 4, 0x0C, 0, 0, 0}},
};

TEST(Bus, Mmc1SerialPort) {
  for (const auto& c : kSerial) {
    SCOPED_TRACE(c.name);
    Mmc1 m;
    m.control = c.control_in;
    for (uint8_t v : c.writes) m.write(c.address, v);
    // The whole mapper state is compared, so a write that also disturbed another register would
    // fail.
    EXPECT_EQ(m, c.after) << int(m.shift) << " " << int(m.count) << " " << int(m.control) << " " << int(m.chr0)
                          << " " << int(m.chr1) << " " << int(m.prg);
  }
}

// Each bank starts with its own mark, so one read at 0x8000 tells which bank is mapped there. The
// fixed byte has to go in after the loop, because bank 7 is also the fixed bank and would
// otherwise start with 0xB7.
Cart banked_cart() {
  Cart c;
  for (uint8_t b = 0; b < 8; ++b) c.put(b, 0x8000, {static_cast<uint8_t>(0xB0 + b)});
  c.put_fixed(0xC000, {0xEE});
  return c;
}

TEST(Bus, PrgWritesSwitchTheWindowAtOnce) {
  auto g = load(banked_cart());
  EXPECT_EQ(bus_read(*g, 0x8000), 0xB0);
  EXPECT_EQ(bus_read(*g, 0xC000), 0xEE);
  const uint8_t bank9[] = {1, 0, 0, 1, 0};  // 9: bank 1 of eight
  for (uint8_t v : bank9) bus_write(*g, 0xE000, v);
  // The register keeps the full 9; the reduction to bank 1 happens only when an address is mapped.
  EXPECT_EQ(g->mmc1.prg, 9);
  EXPECT_EQ(bus_read(*g, 0x8000), 0xB1);
  EXPECT_EQ(g->prg_byte(0x8000), 0xB1);
  EXPECT_EQ(bus_read(*g, 0xC000), 0xEE);
}

TEST(Bus, MemoryMap) {
  auto g = load(banked_cart());
  // 0x0801 lies one 2 KiB mirror up, so it lands on ram[1]; 0x1801 below is the same byte three
  // mirrors up.
  bus_write(*g, 0x0801, 0x11);  // RAM mirrored to $1FFF
  EXPECT_EQ(g->ram[1], 0x11);
  EXPECT_EQ(bus_read(*g, 0x1801), 0x11);
  bus_write(*g, 0x6000, 0x22);
  bus_write(*g, 0x7FFF, 0x33);
  EXPECT_EQ(g->battery_ram[0], 0x22);
  EXPECT_EQ(g->battery_ram[8191], 0x33);
  EXPECT_EQ(bus_read(*g, 0x7FFF), 0x33);
  // The write to 0x5000 must leave nothing behind: the loop reads that address back as 0.
  bus_write(*g, 0x5000, 0x44);
  for (uint16_t a : {0x4000, 0x4013, 0x4014, 0x4015, 0x4018, 0x5000, 0x5FFF}) {
    EXPECT_EQ(bus_read(*g, a), 0) << std::hex << a;
  }
  // Low byte first: 0x0800 mirrors ram[0], still 0, and 0x0801 mirrors ram[1], which holds 0x11.
  EXPECT_EQ(bus_read16(*g, 0x0800), 0x1100);
  // Picture-unit registers repeat every 8 bytes.
  bus_write(*g, 0x3FFE, 0x21);
  // The low three bits of 0x3FFE are 6, hence 0x2006. This has to be an ASSERT, since the next
  // line dereferences the optional.
  ASSERT_TRUE(g->ppu.last_write.has_value());
  EXPECT_EQ(g->ppu.last_write->addr, 0x2006);
  EXPECT_EQ(g->ppu.writes, 1u);
  // 800 bytes on is a whole number of 8-byte repeats, so this still reaches register 2.
  bus_read(*g, 0x2002 + 8 * 100);
  EXPECT_EQ(g->ppu.reads, 1u);
}

TEST(Bus, SoundRegisterWritesAreLogged) {
  auto g = load(banked_cart());
  const uint16_t addrs[] = {0x4000, 0x4013, 0x4014, 0x4015, 0x4016, 0x4017, 0x4018, 0x3FFF};
  uint8_t v = 1;
  // The value goes up with every address, logged or not, so the gaps at 3 and 5 in the expected
  // log show that 0x4014 and 0x4016 were left out.
  for (uint16_t a : addrs) bus_write(*g, a, v++);
  std::vector<SoundWrite> want = {{0x4000, 1}, {0x4013, 2}, {0x4015, 4}, {0x4017, 6}};
  EXPECT_EQ(g->sound_log, want);
  // Starts with a stale entry to prove that taking the log replaces the caller's contents instead
  // of appending to them.
  std::vector<SoundWrite> taken = {{1, 1}};
  g->take_sound_log(taken);
  EXPECT_EQ(taken, want);
  EXPECT_TRUE(g->sound_log.empty());
}

TEST(Bus, ControllerPorts) {
  auto g = load(banked_cart());
  // Shifted out from bit 0 upwards, this reads 1, 0, 1, 0, 0, 1, 0, 1; the ninth read finds the
  // register empty and gives 1.
  g->ports.pad1 = 0b1010'0101;
  g->ports.pad2 = 0b0000'0010;
  bus_write(*g, 0x4016, 1);
  // While the strobe is set, both ports read bit 0 of the pad and do not shift.
  EXPECT_EQ(bus_read(*g, 0x4016), 1);
  EXPECT_EQ(bus_read(*g, 0x4016), 1);
  EXPECT_EQ(bus_read(*g, 0x4017), 0);
  bus_write(*g, 0x4016, 0);
  std::vector<uint8_t> p1, p2;
  for (int i = 0; i < 9; ++i) p1.push_back(bus_read(*g, 0x4016));
  for (int i = 0; i < 9; ++i) p2.push_back(bus_read(*g, 0x4017));
  EXPECT_EQ(p1, (std::vector<uint8_t>{1, 0, 1, 0, 0, 1, 0, 1, 1}));  // A first, then 1s
  EXPECT_EQ(p2, (std::vector<uint8_t>{0, 1, 0, 0, 0, 0, 0, 0, 1}));
  // A falling strobe reloads; writing 0 again does not.
  g->ports.pad1 = 0x00;
  // The pad is now all zeros, so a reload here would make the next read 0 instead of 1.
  bus_write(*g, 0x4016, 0);
  EXPECT_EQ(bus_read(*g, 0x4016), 1);  // still the shifted-in 1s
  bus_write(*g, 0x4016, 1);
  bus_write(*g, 0x4016, 0);
  EXPECT_EQ(bus_read(*g, 0x4016), 0);
}

TEST(Bus, OamDmaCopiesThePageAndCosts513Or514) {
  // One even and one odd starting cycle: the copy takes 513 cycles, plus one more when it begins
  // on an odd cycle.
  for (uint64_t start : {1000ull, 1001ull}) {
    auto g = load(banked_cart());
    for (int i = 0; i < 256; ++i) g->ram[0x200 + i] = static_cast<uint8_t>(i ^ 0x5A);
    g->cpu.cycles = start;
    g->ppu.unit.oam_addr = 0x40;
    // The value written is the high byte of the source address, so 0x02 copies from 0x0200, where
    // the pattern was put.
    bus_write(*g, 0x4014, 0x02);
    EXPECT_EQ(g->cpu.cycles - start, start % 2 ? 514u : 513u);
    for (int i = 0; i < 256; ++i) {
      ASSERT_EQ(g->sprite_snapshot[i], i ^ 0x5A);
      ASSERT_EQ(g->ppu.unit.oam[i], i ^ 0x5A);  // from position 0, whatever oam_addr holds
    }
  }
}

// The widescreen gameplay latch: queued margin sprites become the frame's at OAM DMA, only while
// widescreen gameplay is on.
TEST(Bus, OamDmaLatchesTheQueuedMarginSpritesWhileWideGameplayIsOn) {
  for (bool on : {true, false}) {
    SCOPED_TRACE(on);
    auto g = load(banked_cart());
    auto& w = g->wide_state;
    w.enabled = on;
    w.frame_len = 1;
    // Differs from the queued sprites, so a latch that did nothing, or ran while switched off,
    // would be noticed.
    w.frame_sprites[0] = {7, 7, 7, 7};
    w.pending_len = 2;
    // -12 here and 300 below do not fit in an unsigned byte, so narrowing them during the copy
    // would fail the comparison.
    w.pending[0] = {-12, 40, 0x31, 0x41};
    w.pending[1] = {300, 90, 0x32, 0x02};
    auto before = w;
    bus_write(*g, 0x4014, 0x02);
    if (!on) {
      EXPECT_EQ(w, before);
      continue;
    }
    EXPECT_EQ(w.frame_len, 2);
    EXPECT_EQ(w.frame_sprites, w.pending);
    EXPECT_EQ(w.pending_len, 2);  // a copy: the queue is the collector's to clear
  }
}

// NMI is raised when bit 7 of the control register goes from 0 to 1 while the vblank flag is set.
// Each case breaks one of these conditions except the first; 0x7F sets every bit but bit 7.
TEST(Bus, NmiEnableDuringVblankRaisesNmiOnce) {
  struct {
    const char* name;
    bool vblank;
    uint8_t ctrl_before;
    uint8_t value;
    bool raised;
  } cases[] = {
      {"enable_in_vblank", true, 0x00, 0x80, true},
      {"already_enabled", true, 0x80, 0x80, false},
      {"outside_vblank", false, 0x00, 0x80, false},
      {"not_enabling", true, 0x00, 0x7F, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = load(banked_cart());
    // Set directly rather than through the bus, so that the earlier value cannot itself raise an
    // NMI.
    g->ppu.unit.ctrl = c.ctrl_before;
    if (c.vblank) g->ppu.unit.set_vblank();
    bus_write(*g, 0x2000, c.value);
    EXPECT_EQ(g->cpu.nmi_pending, c.raised);
  }
  auto g = load(banked_cart());
  g->ppu.unit.set_vblank();
  bus_write(*g, 0x2000, 0x80);
  EXPECT_TRUE(g->cpu.nmi_pending);
  // Clears the request by hand; with bit 7 still on and vblank still set, writing 0x80 again is no
  // new edge and must not raise another.
  g->cpu.nmi_pending = false;
  bus_write(*g, 0x2000, 0x80);
  EXPECT_FALSE(g->cpu.nmi_pending);
}

TEST(Bus, MapperWritesReloadTheChrWindow) {
  Cart c(8, 4);  // 32 KiB CHR: eight 4 KiB banks
  // Marks the first byte of each 4 KiB bank with its number, so byte 0 of a window identifies the
  // bank loaded there.
  for (size_t b = 0; b < 8; ++b) c.chr()[b * 4096] = static_cast<uint8_t>(0xC0 + b);
  auto g = load(c);
  EXPECT_EQ(g->ppu.unit.chr[0][0], 0xC0);
  EXPECT_EQ(g->ppu.unit.chr[1][0], 0xC1);
  const uint8_t chr0_2[] = {0, 1, 0, 0, 0};  // 8 KiB mode: banks 2 and 3
  for (uint8_t v : chr0_2) bus_write(*g, 0xA000, v);
  // The windows must already hold the new banks after the fifth write, with no other call in
  // between.
  EXPECT_EQ(g->ppu.unit.chr[0][0], 0xC2);
  EXPECT_EQ(g->ppu.unit.chr[1][0], 0xC3);
}

}  // namespace
