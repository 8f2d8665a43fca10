// Building a console and stepping it frame by frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "vl_core/cpu.hpp"
#include "vl_core/ram.hpp"
#include "vl_core/tests/machine_helpers.hpp"

namespace {

using machine_test::Cart;
using machine_test::cart_with;
using machine_test::Game;
using machine_test::load;
using machine_test::read_u64;
using machine_test::write_u64;
using vl_core::game::LoadError;

std::vector<uint8_t> header(uint8_t prg, uint8_t chr, uint8_t f6, uint8_t f7) {
  return {'N', 'E', 'S', 0x1A, prg, chr, f6, f7, 0, 0, 0, 0, 0, 0, 0, 0};
}

std::vector<uint8_t> with_payload(std::vector<uint8_t> h, size_t bytes) {
  h.resize(h.size() + bytes, 0);
  return h;
}

struct LoadCase {
  const char* name;
  std::vector<uint8_t> file;
  const char* message;  // nullptr: loads
};

const LoadCase kLoads[] = {
    {"empty", {}, "iNES file shorter than 16-byte header"},
    {"fifteen_bytes", {'N', 'E', 'S', 0x1A, 1, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0},
     "iNES file shorter than 16-byte header"},
    {"bad_magic", {'N', 'E', 'S', 0x1B, 1, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "missing NES\\x1A magic"},
    {"mapper_before_size", header(1, 0, 0x40, 0), "mapper 4 is not MMC1 (1)"},
    {"mapper_before_zero_banks", header(0, 0, 0x20, 0), "mapper 2 is not MMC1 (1)"},
    {"mapper_high_nibble", header(1, 0, 0x10, 0x10), "mapper 17 is not MMC1 (1)"},
    {"mapper_0", with_payload(header(1, 0, 0x00, 0), 16384), "mapper 0 is not MMC1 (1)"},
    {"zero_prg_banks", header(0, 0, 0x10, 0), "iNES header declares zero PRG banks"},
    {"no_payload", header(1, 0, 0x10, 0), "file ends before declared PRG/CHR payload"},
    {"chr_short_by_one", with_payload(header(1, 1, 0x10, 0), 16384 + 8191),
     "file ends before declared PRG/CHR payload"},
    {"trainer_counts", with_payload(header(1, 0, 0x14, 0), 16384), "file ends before declared PRG/CHR payload"},
    {"exact", with_payload(header(1, 1, 0x10, 0), 16384 + 8192), nullptr},
    {"longer_is_fine", with_payload(header(2, 0, 0x10, 0), 32768 + 5), nullptr},
    {"trainer", with_payload(header(1, 0, 0x14, 0), 512 + 16384), nullptr},
};

TEST(Load, FromInesChecksInOrder) {
  for (const auto& c : kLoads) {
    SCOPED_TRACE(c.name);
    auto g = Game::from_ines(c.file);
    if (c.message == nullptr) {
      EXPECT_TRUE(g.has_value()) << g.error().message();
    } else {
      ASSERT_FALSE(g.has_value());
      EXPECT_EQ(g.error().message(), c.message);
    }
  }
}

TEST(Load, PayloadAndMirroring) {
  struct {
    const char* name;
    bool trainer, vertical;
    uint8_t chr_banks;
    uint8_t control;
  } cases[] = {
      {"horizontal", false, false, 1, 0x0F},
      {"vertical", false, true, 1, 0x0E},
      {"trainer_skipped", true, false, 0, 0x0F},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Cart cart(2, c.chr_banks);
    cart.put(0, 0x8000, {0x12}).put(1, 0xFFFF, {0x34});
    if (c.chr_banks) cart.chr()[5] = 0x56;
    cart.trainer(c.trainer).vertical(c.vertical);
    auto file = cart.ines();
    if (c.trainer) std::fill(file.begin() + 16, file.begin() + 528, 0xAA);
    auto gt = Game::from_ines(file);
    ASSERT_TRUE(gt.has_value());
    EXPECT_EQ(gt->mmc1.control, c.control);
    ASSERT_EQ(gt->prg.size(), 32768u);
    EXPECT_EQ(gt->prg[0], 0x12);  // the trainer is not loaded
    EXPECT_EQ(gt->prg[32767], 0x34);
    ASSERT_EQ(gt->chr.size(), 8192u);
    if (c.chr_banks) {
      EXPECT_EQ(gt->chr[5], 0x56);
    } else {
      EXPECT_TRUE(std::all_of(gt->chr.begin(), gt->chr.end(), [](uint8_t b) { return b == 0; }));
    }
    EXPECT_EQ(gt->ppu.unit.mirroring, c.control & 3);
  }
}

TEST(Load, NewConsoleState) {
  auto g = std::make_unique<Game>();
  EXPECT_EQ(g->prg.size(), 32768u);
  EXPECT_EQ(g->chr.size(), 8192u);
  EXPECT_EQ(g->mmc1, (vl_core::cpu::Mmc1{0, 0, 0x0C, 0, 0, 0}));
  EXPECT_EQ(g->cpu, vl_core::cpu::Cpu{});
  EXPECT_EQ(g->cpu.s, 0xFD);
  EXPECT_EQ(g->cpu.p, 0x24);
  EXPECT_TRUE(std::all_of(g->ppu.unit.oam.begin(), g->ppu.unit.oam.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(g->ppu.prerender_len, 341);
  EXPECT_TRUE(g->traps.enabled);
  EXPECT_TRUE(g->traps.empty());
  EXPECT_EQ(g->fault_count, 0u);
  EXPECT_EQ(g->frame_counter, 0u);
  EXPECT_EQ(g->reference_dot, 0u);
  EXPECT_FALSE(g->last_fault.has_value());
  EXPECT_EQ(g->ports, vl_core::game::Ports{});
  EXPECT_FALSE(g->enhancements_active);
}

TEST(Load, RamImageMustBe2048Bytes) {
  for (size_t n : {0u, 2047u, 2049u}) {
    std::vector<uint8_t> bytes(n, 1);
    auto r = vl_core::ram::Ram::from_slice(bytes);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), (vl_core::ram::RamError{2048, n}));
  }
  EXPECT_EQ((vl_core::ram::RamError{2048, 2047}).message(), "RAM image must be 2048 bytes, got 2047");
  std::vector<uint8_t> ok(2048, 7);
  auto r = vl_core::ram::Ram::from_slice(ok);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->bytes[2047], 7);
}

TEST(Load, ResetReadsTheVectorThroughTheMapping) {
  auto g = load(cart_with({0x4C, 0x00, 0xC0}));
  g->cpu.cycles = 10;
  g->reset();
  EXPECT_EQ(g->cpu.pc, 0xC000);
  EXPECT_EQ(g->cpu.s, 0xFD);
  EXPECT_EQ(g->cpu.p, 0x24);
  EXPECT_EQ(g->cpu.cycles, 17u);
}

// --- frame timing --------------------------------------------------------------

TEST(Frames, FirstFrameEndsAtCycle27281) {
  auto g = load(cart_with({0x4C, 0x00, 0xC0}));
  g->reset();
  g->step(0);
  EXPECT_GE(g->cpu.cycles, 27281u);
  EXPECT_LT(g->cpu.cycles, 27281u + 3);
  EXPECT_EQ(g->reference_dot, 81843u);
  EXPECT_EQ(g->frame_counter, 1u);
  EXPECT_EQ(g->fault_count, 0u);
}

// NMI on, then: BIT $2002 / BPL back / INC $0301 / JMP back. NMI: INC $0300, RTI.
Cart vblank_counter_cart() {
  Cart c = cart_with({0xA9, 0x80, 0x8D, 0x00, 0x20,   // LDA #$80, STA $2000
                      0x2C, 0x02, 0x20,               // $C005 BIT $2002
                      0x10, 0xFB,                     // BPL $C005
                      0xEE, 0x01, 0x03,               // INC $0301
                      0x4C, 0x05, 0xC0});             // JMP $C005
  c.put_fixed(0xC100, {0xEE, 0x00, 0x03, 0x40});
  return c;
}

TEST(Frames, VblankAndNmiFromFrameTwoOn) {
  auto g = load(vblank_counter_cart());
  g->reset();
  struct {
    uint8_t nmis, flags;
  } want[] = {{0, 0}, {0, 0}, {1, 1}, {2, 2}, {3, 3}};
  for (const auto& w : want) {
    SCOPED_TRACE(g->frame_counter);
    g->step(0);
    EXPECT_EQ(g->ram[0x300], w.nmis);
    EXPECT_EQ(g->ram[0x301], w.flags);
  }
}

// Records the cycle counter in RAM at $0310 and the status flag at $0318.
void record_cycles(Game& g) {
  write_u64(g, 0x310, g.cpu.cycles);
  g.ram[0x318] = g.ppu.unit.status;
}

TEST(Frames, NmiLandsTwoCyclesAfterTheFlag) {
  // NOP sled: instruction boundaries every 2 cycles.
  Cart c = cart_with({0xA9, 0x80, 0x8D, 0x00, 0x20});
  std::vector<uint8_t> sled(0x0F00, 0xEA);
  c.put_fixed(0xC005, sled);
  c.put_fixed(0xCF05, {0x4C, 0x05, 0xC0});
  auto g = load(c);
  g->traps.register_with_cycles("record", 7, 0xC100, record_cycles, 0);
  g->reset();
  g->step(0);
  g->step(0);
  EXPECT_EQ(read_u64(*g, 0x310), 0u);
  const uint64_t r = g->reference_dot;
  g->step(0);
  const uint64_t flag = (r + 342) / 3;
  const uint64_t entry = read_u64(*g, 0x310) - 7;  // the NMI entry charges 7 before the handler
  EXPECT_GE(entry, flag + 2);
  EXPECT_LT(entry, flag + 2 + 3);
  EXPECT_EQ(g->ram[0x318] & 0x80, 0x80);
}

TEST(Frames, NmiOnlyWhenEnabledAtTheFlag) {
  // NMI enabled only after vblank began (a $2000 write in vblank raises it at
  // once instead); here: never enabled, so no NMI.
  auto g = load(cart_with({0x4C, 0x00, 0xC0}));
  g->traps.register_with_cycles("record", 7, 0xC100, record_cycles, 0);
  g->reset();
  for (int i = 0; i < 4; ++i) g->step(0);
  EXPECT_EQ(read_u64(*g, 0x310), 0u);
  EXPECT_FALSE(g->cpu.nmi_pending);
}

// The enable bit counts as it stands when the flag is set, not two cycles later: a $2000 write in
// between (the instruction that starts at the flag) does not take back the NMI; one that enables
// it raises the NMI itself, being a write in vertical blank.
TEST(Frames, NmiEnableIsSampledWhenTheFlagIsSet) {
  struct {
    const char* name;
    uint8_t ctrl_before, written;
  } cases[] = {{"disabled_after_the_flag", 0x80, 0x00}, {"enabled_after_the_flag", 0x00, 0x80}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // $C000 STA $2000 / JMP $C003
    auto g = load(cart_with({0x8D, 0x00, 0x20, 0x4C, 0x03, 0xC0}));
    g->traps.register_with_cycles("record", 7, 0xC100, record_cycles, 0);
    g->reset();
    g->step(0);
    g->step(0);
    const uint64_t flag = (g->reference_dot + 342) / 3;
    g->ppu.unit.ctrl = c.ctrl_before;
    g->cpu.a = c.written;
    g->cpu.pc = 0xC000;
    g->cpu.cycles = flag;  // the STA starts on the flag's cycle, inside the two-cycle delay
    g->step(0);
    EXPECT_EQ(g->ppu.unit.ctrl, c.written);
    const uint64_t entry = read_u64(*g, 0x310);
    EXPECT_NE(entry, 0u) << "no NMI";
    EXPECT_LT(entry, flag + 20);
  }
}

// The vertical blank ends only where one began: not on frame 1 (which sets no flag), nor after
// a run that failed.
TEST(Frames, NoVblankEndOnFrameOneNorAfterAFailedRun) {
  // $C000 JMP $C000; $C010 a jam.
  Cart cart = cart_with({0x4C, 0x00, 0xC0});
  cart.put_fixed(0xC010, {0x02});
  auto g = load(cart);
  g->reset();
  g->step(0);
  ASSERT_EQ(g->frame_counter, 1u);
  g->ppu.unit.status |= 0x60;  // sprite 0 and overflow, as a leftover
  g->step(0);
  EXPECT_EQ(g->ppu.unit.status & 0xE0, 0x60);
  g->step(0);
  EXPECT_EQ(g->ppu.unit.status & 0xE0, 0x00);

  g->cpu.pc = 0xC010;
  g->cpu.cycles = (g->reference_dot + 342) / 3;  // the jam right after the flag
  const uint64_t faults = g->fault_count;
  g->step(0);
  EXPECT_EQ(g->fault_count, faults + 1);
  EXPECT_EQ(g->ppu.unit.status & 0x80, 0x80);
}

TEST(Frames, OddFramesAreOneDotShorterWithRenderingOn) {
  for (uint8_t mask : {0x00, 0x08, 0x10, 0x18}) {
    SCOPED_TRACE(int(mask));
    auto g = load(cart_with({0xA9, mask, 0x8D, 0x01, 0x20, 0x4C, 0x05, 0xC0}));
    g->reset();
    g->step(0);
    for (int f = 1; f < 7; ++f) {
      const uint64_t n = g->frame_counter;
      const uint64_t r = g->reference_dot;
      g->step(0);
      const uint64_t len = (mask != 0 && (n & 1)) ? 89341 : 89342;
      EXPECT_EQ(g->reference_dot - r, len) << "frame " << n;
      EXPECT_EQ(g->ppu.prerender_len, len == 89341 ? 340 : 341);
      EXPECT_EQ(g->ppu.frame_start_dot, r + 7161);
      EXPECT_GE(g->cpu.cycles, g->reference_dot / 3);
    }
  }
}

TEST(Frames, FarAheadRunsOneFrameFromTheCycleCounter) {
  auto g = load(cart_with({0x4C, 0x00, 0xC0}));
  g->reset();
  g->step(0);
  g->step(0);
  const uint64_t start_dot = g->ppu.frame_start_dot;
  g->cpu.cycles = (g->reference_dot + 89342) / 3 + 100;  // a long trap ran past the frame
  const uint64_t from = g->cpu.cycles;
  g->step(0);
  EXPECT_EQ(g->reference_dot, 3 * (from + 29780));
  EXPECT_GE(g->cpu.cycles, from + 29780);
  EXPECT_EQ(g->ppu.frame_start_dot, start_dot);
  EXPECT_EQ(g->frame_counter, 3u);
}

TEST(Frames, FaultEndsTheFrameButTimeMovesOn) {
  // $C000: JMP $C000 for the first frame; $C010: $FF then NOP, JMP $C011.
  Cart c = cart_with({0x4C, 0x00, 0xC0});
  c.put_fixed(0xC010, {0xFF, 0xEA, 0x4C, 0x11, 0xC0});
  auto g = load(c);
  g->reset();
  g->step(0);
  g->step(0);
  std::fill(g->frame.begin(), g->frame.end(), 0x2A);
  g->cpu.pc = 0xC010;
  const uint64_t r = g->reference_dot;
  const uint64_t cycles = g->cpu.cycles;
  g->step(0);
  EXPECT_EQ(g->fault_count, 1u);
  ASSERT_TRUE(g->last_fault.has_value());
  EXPECT_EQ(g->last_fault->message(), "illegal 6502 opcode $FF at $C010");
  EXPECT_EQ(g->cpu.pc, 0xC011);
  EXPECT_EQ(g->cpu.cycles, cycles);
  EXPECT_EQ(g->frame_counter, 3u);
  EXPECT_EQ(g->reference_dot, r + 89342);
  EXPECT_EQ(g->ppu.frame_start_dot, r + 7161);
  EXPECT_TRUE(std::all_of(g->frame.begin(), g->frame.end(), [](uint8_t b) { return b == 0x2A; }));
  // The next frame goes on from one past the opcode.
  g->step(0);
  EXPECT_EQ(g->fault_count, 1u);
  EXPECT_EQ(g->frame_counter, 4u);
  EXPECT_FALSE(std::all_of(g->frame.begin(), g->frame.end(), [](uint8_t b) { return b == 0x2A; }));
}

TEST(Frames, FrameEndTakesSnapshots) {
  // Upload a palette byte and an OAM byte through the registers, then idle.
  auto g = load(cart_with({0xA9, 0x3F, 0x8D, 0x06, 0x20, 0xA9, 0x01, 0x8D, 0x06, 0x20,  // $2006 = $3F01
                           0xA9, 0x16, 0x8D, 0x07, 0x20,                                // $2007 = $16
                           0xA9, 0x04, 0x8D, 0x03, 0x20, 0xA9, 0x77, 0x8D, 0x04, 0x20,  // OAM[4] = $77
                           0x4C, 0x19, 0xC0}));
  g->reset();
  g->step(0);
  EXPECT_EQ(g->palette_snapshot[1], 0x16);
  EXPECT_EQ(g->sprite_snapshot[4], 0x77);
}

TEST(Frames, Step2StoresPlayerTwo) {
  for (uint8_t p2 : {0x11, 0x13, 0x00}) {
    auto g = load(cart_with({0x4C, 0x00, 0xC0}));
    g->reset();
    g->step2(0x08, p2);
    EXPECT_EQ(g->ports.pad2, p2);  // co-op off: stored unchanged
    EXPECT_EQ(g->ports.pad1, 0x08);
  }
}

TEST(Frames, RunBudgetReturnsAtOnceWhenDue) {
  auto g = load(cart_with({0x4C, 0x00, 0xC0}));
  g->reset();
  const uint64_t c = g->cpu.cycles;
  EXPECT_TRUE(g->run_budget(c));
  EXPECT_EQ(g->cpu.cycles, c);
  EXPECT_TRUE(g->run_budget(c + 1));
  EXPECT_EQ(g->cpu.cycles, c + 3);  // the instruction's overshoot
}

}  // namespace
