/*
 * Tests the sample channel and the sources it fetches bytes from, first alone and then inside the
 * sound unit. A source answers read_byte for a CPU address; the channel fetches through it into a
 * one-byte buffer and plays the bits one at a time, each moving the output level by 2. Constant
 * sources make the level predictable, and a recorded address list shows what was fetched and in
 * which order. Tests that call step go bit by bit, while those that call clock go through the rate
 * timer as well.
 */
#include "vl_apu/dmc.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "vl_apu/apu.hpp"

namespace {

using vl_apu::apu::Apu;
using vl_apu::dmc::Dmc;
using vl_apu::dmc::DmcSource;
using vl_apu::dmc::PrgSource;
using vl_apu::dmc::SilentSource;

// A fake PRG: every read gives `fill` and is recorded.
class RecordingSource final : public DmcSource {
 public:
  // The list is borrowed and must outlive the source; null turns recording off. Keeping it outside
  // lets a test go on reading it after the source has been handed over or destroyed.
  explicit RecordingSource(std::uint8_t fill, std::vector<std::uint16_t>* reads = nullptr)
      : fill_(fill), reads_(reads) {}
  std::uint8_t read_byte(std::uint16_t addr) override {
    if (reads_ != nullptr) reads_->push_back(addr);
    return fill_;
  }

 private:
  std::uint8_t fill_;
  std::vector<std::uint16_t>* reads_;
};

// The high part of the offset is mixed in so that equal positions in different banks differ:
// offset 0 holds 0 and offset 0x1C000 holds 0xC0. A wrong bank therefore shows up as a wrong byte.
std::vector<std::uint8_t> numbered_prg(std::size_t size) {
  std::vector<std::uint8_t> prg(size);
  for (std::size_t i = 0; i < size; ++i) prg[i] = static_cast<std::uint8_t>((i >> 8) ^ (i * 7));
  return prg;
}

TEST(PrgSource, MapsTheFirstAndLast16KiB) {
  struct Case {
    std::size_t prg_size;
    std::uint16_t addr;
    long offset;  // -1: reads 0
  };
  // $8000 maps to offset 0 and $C000 to the size minus 0x4000, so 0x6000 bytes put $C000 at
  // 0x2000. Below 16 KiB both windows start at offset 0, and addresses past the end read 0.
  const Case cases[] = {
      {0x20000, 0x0000, -1},   {0x20000, 0x7FFF, -1},   {0x20000, 0x8000, 0},
      {0x20000, 0xBFFF, 0x3FFF}, {0x20000, 0xC000, 0x1C000}, {0x20000, 0xFFFF, 0x1FFFF},
      {0x40000, 0xA123, 0x2123}, {0x40000, 0xC000, 0x3C000}, {0x40000, 0xFFFF, 0x3FFFF},
      {0x6000, 0x9000, 0x1000}, {0x6000, 0xC000, 0x2000},   {0x6000, 0xFFFF, 0x5FFF},
      {0x2000, 0x8000, 0},      {0x2000, 0x9FFF, 0x1FFF},   {0x2000, 0xA000, -1},
      {0x2000, 0xC000, 0},      {0x2000, 0xDFFF, 0x1FFF},   {0x2000, 0xE000, -1},
      {0, 0x8000, -1},          {0, 0xC000, -1},
  };
  for (const Case& c : cases) {
    const auto prg = numbered_prg(c.prg_size);
    PrgSource src(prg);
    const std::uint8_t expected = c.offset < 0 ? 0 : prg[static_cast<std::size_t>(c.offset)];
    EXPECT_EQ(src.read_byte(c.addr), expected) << "PRG " << c.prg_size << " addr " << c.addr;
  }
}

TEST(PrgSource, KeepsItsOwnCopy) {
  auto prg = numbered_prg(0x8000);
  PrgSource src(prg);
  const std::uint8_t before = src.read_byte(0x8001);
  // Offset 1 is the byte behind $8001, so a source that only referred to the caller's vector would
  // now read a different value.
  prg[1] ^= 0xFF;
  EXPECT_EQ(src.read_byte(0x8001), before);
}

TEST(SilentSource, ReadsZero) {
  SilentSource src;
  for (std::uint16_t addr : {0x0000, 0x8000, 0xC000, 0xFFFF}) EXPECT_EQ(src.read_byte(addr), 0);
}

// Start $FFC0, 65 bytes: the 65th is fetched from $8000.
TEST(Dmc, AddressWrapsFromFFFFTo8000) {
  for (bool loop : {false, true}) {
    std::vector<std::uint16_t> reads;
    RecordingSource src(0x55, &reads);
    Dmc dmc;
    dmc.write_control(static_cast<std::uint8_t>(0x80 | (loop ? 0x40 : 0) | 0x0F));
    // 0xC000 + 0xFF x 64 = 0xFFC0; the length below is 4 x 16 + 1 = 65.
    dmc.write_start(0xFF);
    dmc.write_length(0x04);
    dmc.set_enabled(true);
    ASSERT_EQ(dmc.current_address, 0xFFC0);
    ASSERT_EQ(dmc.bytes_remaining, 65);
    // At the fastest rate a bit takes 55 clocks, so this is the time of 70 bytes: enough for all
    // 65 and, when looping, for the restart.
    for (int i = 0; i < 70 * 8 * 55; ++i) dmc.clock(src);
    ASSERT_GE(reads.size(), 65u);
    for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ(reads[i], 0xFFC0 + i) << i;
    EXPECT_EQ(reads[64], 0x8000);
    if (loop) {
      ASSERT_GT(reads.size(), 65u);
      EXPECT_EQ(reads[65], 0xFFC0) << "the loop restarts at the start address";
      EXPECT_FALSE(dmc.irq_flag);
    } else {
      EXPECT_EQ(reads.size(), 65u);
      EXPECT_EQ(dmc.current_address, 0x8001);
      EXPECT_TRUE(dmc.irq_flag);
    }
  }
}

// The published NTSC rates, measured as the clocks between output-level steps minus one.
TEST(Dmc, RateTableIsTheNtscOne) {
  const std::array<int, 16> published = {428, 380, 340, 320, 286, 254, 226, 214,
                                         190, 160, 142, 128, 106, 84,  72,  54};
  for (std::uint8_t index = 0; index < 16; ++index) {
    RecordingSource src(0xFF);
    Dmc dmc;
    dmc.write_control(index);
    dmc.write_length(0x10);
    dmc.set_enabled(true);
    dmc.clock(src);  // fetch and the first bit
    // Every bit of 0xFF raises the level by 2, so each bit is visible as a change. The 257-byte
    // sample cannot run out while the second bit is awaited.
    ASSERT_EQ(dmc.output_level, 2);
    int clocks = 0;
    while (dmc.output_level == 2) {
      dmc.clock(src);
      ++clocks;
    }
    EXPECT_EQ(clocks - 1, published[index]) << "index " << int(index);
  }
}

TEST(Dmc, OutputLevelStaysWithinRange) {
  for (std::uint8_t fill : {0x00, 0xFF}) {
    RecordingSource src(fill);
    Dmc dmc;
    dmc.write_control(0x4F);  // loop, fastest rate
    dmc.write_level(fill == 0 ? 3 : 124);
    dmc.set_enabled(true);
    for (int i = 0; i < 55 * 40; ++i) dmc.clock(src);
    // A step that would leave 0 to 127 is skipped, not clamped: 3 goes to 1 and stays there, and
    // 124 goes to 126 and stays there.
    EXPECT_EQ(dmc.output_level, fill == 0 ? 1 : 126) << int(fill);
  }
}

// An output cycle that starts with an empty buffer only counts down; the one after
// it plays the byte fetched meanwhile.
TEST(Dmc, EmptyBufferCycleIsSilent) {
  RecordingSource src(0xFF);
  Dmc dmc;
  dmc.write_level(64);
  dmc.step(src);  // nothing to fetch: a silent cycle of 8 bits starts
  EXPECT_TRUE(dmc.silence);
  EXPECT_EQ(dmc.bits_remaining, 8);
  dmc.set_enabled(true);
  for (int i = 0; i < 8; ++i) {
    dmc.step(src);
    EXPECT_EQ(dmc.output_level, 64) << i;
  }
  // The fetched byte waits in the buffer until the silent cycle has used up its 8 bits. The next
  // step starts a new cycle and plays its first bit at once, so the level goes to 66 and 7 bits
  // are left.
  EXPECT_TRUE(dmc.buffer_full);
  EXPECT_EQ(dmc.bits_remaining, 0);
  dmc.step(src);
  EXPECT_FALSE(dmc.silence);
  EXPECT_EQ(dmc.output_level, 66);
  EXPECT_EQ(dmc.bits_remaining, 7);
}

// An idle channel (nothing to fetch or play) only counts bits; k steps at once
// must leave what k single steps leave.
TEST(Dmc, IdleStepsEqualSingleSteps) {
  SilentSource src;
  for (std::uint8_t bits = 0; bits <= 8; ++bits) {
    // Up to 40 steps cover several whole 8-bit cycles from every starting count, including zero
    // steps, which must change nothing.
    for (std::uint32_t k = 0; k <= 40; ++k) {
      Dmc stepped;
      stepped.bits_remaining = bits;
      stepped.output_level = 33;
      ASSERT_TRUE(stepped.idle());
      // Copied before any step is made, so both channels start from the same state.
      Dmc jumped = stepped;
      for (std::uint32_t i = 0; i < k; ++i) stepped.step(src);
      jumped.idle_steps(k);
      EXPECT_EQ(jumped, stepped) << "bits " << int(bits) << ", " << k << " steps";
      EXPECT_TRUE(stepped.idle());
    }
  }
}

TEST(Dmc, RegisterWrites) {
  Dmc dmc;
  EXPECT_EQ(dmc.sample_start, 0xC000);
  EXPECT_EQ(dmc.sample_length, 1);
  dmc.write_start(0x01);
  dmc.write_length(0xFF);
  EXPECT_EQ(dmc.sample_start, 0xC040);
  EXPECT_EQ(dmc.sample_length, 4081);
  dmc.write_level(0xFF);
  // The level has seven bits, so the top bit of the write is dropped.
  EXPECT_EQ(dmc.output_level, 0x7F);
  dmc.irq_flag = true;
  dmc.write_control(0x80);
  // A control write clears the flag only when it turns the interrupt off, as the next write does.
  EXPECT_TRUE(dmc.irq_flag);
  dmc.write_control(0x00);
  EXPECT_FALSE(dmc.irq_flag);
  dmc.set_enabled(true);
  EXPECT_EQ(dmc.bytes_remaining, 4081);
  // 5 differs from the full length of 4081, so a restart would be noticed.
  dmc.bytes_remaining = 5;
  dmc.set_enabled(true);
  EXPECT_EQ(dmc.bytes_remaining, 5) << "a running sample does not restart";
  dmc.irq_flag = true;
  dmc.set_enabled(false);
  EXPECT_EQ(dmc.bytes_remaining, 0);
  EXPECT_FALSE(dmc.irq_flag);
}

// Through the sound unit: the installed source feeds the channel, and $4015 restarts it.
TEST(ApuDmc, InstalledSourceFeedsTheChannel) {
  std::vector<std::uint16_t> reads;
  Apu apu(44100);
  apu.install_dmc_source(std::make_unique<RecordingSource>(0xFF, &reads));
  apu.write_reg(0x4010, 0x0F);
  apu.write_reg(0x4012, 0x10);
  apu.write_reg(0x4013, 0x01);
  apu.write_reg(0x4015, 0x10);
  // 1 x 16 + 1 = 17 bytes, starting at 0xC000 + 0x10 x 64 = 0xC400, so the last read is at 0xC410.
  EXPECT_EQ(apu.dmc.bytes_remaining, 17);
  std::vector<std::int16_t> out;
  apu.audio(out);
  ASSERT_EQ(reads.size(), 17u);
  EXPECT_EQ(reads.front(), 0xC400);
  EXPECT_EQ(reads.back(), 0xC410);
  // 63 one bits lift the level from 0 to 126; the rest of the 136 bits would pass 127 and are
  // skipped.
  EXPECT_EQ(apu.dmc.output_level, 126);
  EXPECT_EQ(apu.dmc.bytes_remaining, 0);

  apu.install_dmc_source(nullptr);
  // Starting from 64, 32 zero bits bring the level down to 0, well within the 17 bytes that the
  // next write restarts.
  apu.write_reg(0x4011, 0x40);
  apu.write_reg(0x4015, 0x10);
  apu.audio(out);
  EXPECT_EQ(reads.size(), 17u) << "the old source is gone";
  EXPECT_EQ(apu.dmc.output_level, 0) << "a null source reads silence";
}

TEST(ApuDmc, PrgSourceOverACartridge) {
  std::vector<std::uint8_t> prg(0x20000, 0x00);
  // Just the 17 bytes the sample covers are ones. Fetching from any other bank would give zeros
  // and leave the level at 0.
  for (std::size_t i = 0x1C000; i < 0x1C011; ++i) prg[i] = 0xFF;  // last bank, $C000
  Apu apu(44100);
  apu.install_dmc_source(std::make_unique<PrgSource>(prg));
  // $4012 is not written, so the sample starts at the default 0xC000.
  apu.write_reg(0x4010, 0x0F);
  apu.write_reg(0x4013, 0x01);
  apu.write_reg(0x4015, 0x10);
  std::vector<std::int16_t> out;
  apu.audio(out);
  EXPECT_EQ(apu.dmc.output_level, 126);
}

}  // namespace
