// Public CPU test ROMs run headless.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "vl_core/cpu.hpp"
#include "vl_core/game.hpp"

namespace {

using vl_core::game::Game;

// A file that cannot be opened leaves the stream failed, so both iterators compare equal and the
// result is empty. The tests take an empty vector as "ROM not present" and skip.
std::vector<uint8_t> read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::filesystem::path rom_path(const char* rel) { return std::filesystem::path(VL_TESTROMS) / rel; }

// Mapper-0 images load as mapper 1: the power-on MMC1 maps 16 or 32 KiB as NROM does.
void as_mapper1(std::vector<uint8_t>& img) {
  // The high nibble of byte 6 is the low half of the mapper number and the high nibble of byte 7
  // the upper half, so $01 becomes $11. The low nibbles keep their flags. The image must hold at
  // least eight bytes.
  img[6] = static_cast<uint8_t>((img[6] & 0x0F) | 0x10);
  img[7] &= 0x0F;
}

struct LogLine {
  uint16_t pc;
  uint8_t a, x, y, p, sp;
  int cyc, sl;
};

// The PC is the first field of the line. The registers are found by searching for "A:" because the
// disassembly between them varies. out is written once all fields have been read, so a false
// return leaves it untouched.
bool parse(const std::string& line, LogLine& out) {
  unsigned pc, a, x, y, p, sp;
  int cyc, sl;
  if (std::sscanf(line.c_str(), "%4x", &pc) != 1) return false;
  auto at = line.find("A:");
  if (at == std::string::npos) return false;
  if (std::sscanf(line.c_str() + at, "A:%2x X:%2x Y:%2x P:%2x SP:%2x CYC:%d SL:%d", &a, &x, &y, &p, &sp,
                  &cyc, &sl) != 7) {
    return false;
  }
  out = {static_cast<uint16_t>(pc), static_cast<uint8_t>(a), static_cast<uint8_t>(x), static_cast<uint8_t>(y),
         static_cast<uint8_t>(p), static_cast<uint8_t>(sp), cyc, sl};
  return true;
}

// The log's dot within its 262-line frame, counted from line 241 dot 0.
uint64_t log_dot(const LogLine& l) {
  // The pre-render line is logged as -1 and counts as 261: (261 - 241 + 262) % 262 = 20, so its
  // dot 0 is 20 * 341 = 6820.
  int line = l.sl < 0 ? 261 : l.sl;
  return static_cast<uint64_t>(((line - 241 + 262) % 262) * 341 + l.cyc);
}

TEST(TestRoms, NestestOfficialOpcodesMatchLog) {
  auto rom = read_all(rom_path("cpu/nestest/nestest.nes"));
  std::ifstream log(rom_path("cpu/nestest/nestest.log"));
  if (rom.empty() || !log) GTEST_SKIP() << "nestest not found under " << VL_TESTROMS;
  as_mapper1(rom);
  auto loaded = Game::from_ines(rom);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  Game& g = *loaded;
  // nestest's automated run starts at $C000 and needs neither picture nor input.
  g.cpu.pc = 0xC000;

  std::string text;
  int n = 0;
  while (std::getline(log, text) && n < 5003) {
    LogLine want{};
    ASSERT_TRUE(parse(text, want)) << text;
    ++n;
    SCOPED_TRACE(testing::Message() << "log line " << n << ": " << text);
    // Each log line holds the state before its instruction, so the comparison comes ahead of the
    // step.
    ASSERT_EQ(g.cpu.pc, want.pc);
    ASSERT_EQ(g.cpu.a, want.a);
    ASSERT_EQ(g.cpu.x, want.x);
    ASSERT_EQ(g.cpu.y, want.y);
    ASSERT_EQ(g.cpu.p, want.p);
    ASSERT_EQ(g.cpu.s, want.sp);
    // Three dots per CPU cycle, rendering off: cycle counts match the log.
    ASSERT_EQ((3 * g.cpu.cycles) % 89342, log_dot(want));
    auto fault = vl_core::cpu::step_instruction(g);
    ASSERT_FALSE(fault.has_value()) << fault->message();
  }
  // A log that ends early would leave the loop without a failure; this count catches it.
  ASSERT_EQ(n, 5003);
  auto fault = vl_core::cpu::step_instruction(g);
  ASSERT_TRUE(fault.has_value());
  EXPECT_EQ(fault->message(), "illegal 6502 opcode $04 at $C6BD");
  // The PC has moved past the opcode byte when the fault is reported.
  EXPECT_EQ(g.cpu.pc, 0xC6BE);
}

// Result in battery RAM: $6000 is $80 while running, then the code (0 = pass);
// $6001-$6003 hold DE B0 61 once valid; a text from $6004.
struct BlarggResult {
  bool done = false;
  uint8_t code = 0;
  std::string text;
};

// Returns with done false when the frames run out or a fault stops the run. The result is looked
// at before the fault count, so one written in the faulting frame still counts.
BlarggResult run_blargg(Game& g, int max_frames) {
  BlarggResult r;
  for (int f = 0; f < max_frames; ++f) {
    g.step(0);
    const auto& m = g.battery_ram;
    // Without the signature, whatever $6000 holds before the ROM has set it up could pass for a
    // result code.
    bool valid = m[1] == 0xDE && m[2] == 0xB0 && m[3] == 0x61;
    if (valid && m[0] != 0x80) {
      r.done = true;
      r.code = m[0];
      for (size_t i = 4; i < m.size() && m[i] != 0; ++i) r.text.push_back(static_cast<char>(m[i]));
      return r;
    }
    if (g.fault_count != 0) break;
  }
  return r;
}

TEST(TestRoms, InstrTestOfficialOnlyPasses) {
  auto rom = read_all(rom_path("cpu/instr_test-v5/official_only.nes"));
  if (rom.empty()) GTEST_SKIP() << "instr_test-v5 not found under " << VL_TESTROMS;
  auto loaded = Game::from_ines(rom);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  Game& g = *loaded;
  g.reset();
  BlarggResult r = run_blargg(g, 60 * 120);
  // Checked ahead of r.done so that a fault is shown by its own message and not as a missing
  // result.
  ASSERT_EQ(g.fault_count, 0u) << g.last_fault->message();
  ASSERT_TRUE(r.done) << "no result after 120 s; frame " << g.frame_counter;
  EXPECT_EQ(r.code, 0) << r.text;
  EXPECT_EQ(g.battery_ram[1], 0xDE);
  EXPECT_EQ(g.battery_ram[2], 0xB0);
  EXPECT_EQ(g.battery_ram[3], 0x61);
}

}  // namespace
