// The overworld modules on the real game, when VL_ROM names it: the four maps decode and encode
// back, the stone tables and dock spots match the continents, rewriting the hidden places of the
// unchanged East Realm changes no byte, the patch guards hold, and the code after the encounter
// timer load does not read X before writing it (the timer hook leaves the region in X).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "vl_rando/asm.hpp"
#include "vl_rando/overworld/hidden.hpp"
#include "vl_rando/overworld/write.hpp"
#include "vl_rando/tests/ow_fixture.hpp"

namespace vl_rando::overworld {
namespace {

using namespace testing;

std::optional<rom::Rom> real_rom() {
  auto body = fx::vl_rom_body();
  if (!body) return std::nullopt;
  if (!*body) {
    ADD_FAILURE() << body->error();
    return std::nullopt;
  }
  auto rom = rom::Rom::from_body(**body);
  if (!rom) {
    ADD_FAILURE() << rom.error().message();
    return std::nullopt;
  }
  rom->set_writer("overworld");
  return std::move(*rom);
}

TEST(OverworldRealGame, MapsDecodeAndEncodeBack) {
  const auto rom = real_rom();
  if (!rom) GTEST_SKIP() << "VL_ROM not set";
  for (const Continent& c : read_all(*rom)) {
    const auto tiles = continent::tiles_of(c.single_tiles());
    const map::Encoded e = map::encode(c.grid, tiles);
    auto d = map::decode(e.bytes, c.rows, map::info(c.cont).fill);
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(d->grid, c.grid) << map::name(c.cont);
    auto out = write::encode_cont(*rom, c);
    ASSERT_TRUE(out) << out.error().message();
    std::printf("%s: %zu bytes in the ROM, %zu encoded (75 rows)\n", std::string(map::name(c.cont)).c_str(),
                out->bytes.size(), e.bytes.size());
  }
}

TEST(OverworldRealGame, StoneTablesAndDockSpots) {
  const auto rom = real_rom();
  if (!rom) GTEST_SKIP() << "VL_ROM not set";
  const auto conts = read_all(*rom);
  struct StoneAt {
    Cont cont;
    uint8_t slot, bank;
    uint16_t address, index;
  };
  const StoneAt stones[] = {{Cont::West, 52, 1, 0x878F, 0x8797}, {Cont::West, 53, 1, 0x8791, 0x8798},
                            {Cont::West, 54, 1, 0x8793, 0x8799}, {Cont::East, 52, 2, 0x878F, 0x8797},
                            {Cont::East, 53, 2, 0x8791, 0x8798}, {Cont::Maze, 52, 2, 0x8795, 0x879A}};
  for (const StoneAt& s : stones) {
    const Continent& c = conts[map::index(s.cont)];
    SCOPED_TRACE(fmt::format("{} slot {}", map::name(s.cont), s.slot));
    auto out = write::encode_cont(*rom, c);
    ASSERT_TRUE(out);
    const write::Stone want = write::stone_of(c, *out, s.slot, map::kVanillaBase);
    ASSERT_NE(want.index, 0xFF);
    const auto addr = bytes_at(*rom, s.bank, s.address, 2);
    EXPECT_EQ(uint16_t(addr[0] | addr[1] << 8), want.address);
    EXPECT_EQ(bytes_at(*rom, s.bank, s.index, 1)[0], want.index);
  }
  const loc::Loc& west_raft = conts[0].locs[41];
  const loc::Loc& east_raft = conts[2].locs[41];
  const loc::Loc& east_bridge = conts[2].locs[40];
  const loc::Loc& maze_bridge = conts[3].locs[40];
  EXPECT_EQ(bytes_at(*rom, 0, 0x8528, 4), (std::vector<uint8_t>{west_raft.x, east_raft.x, west_raft.y, east_raft.y}));
  EXPECT_EQ(bytes_at(*rom, 0, 0x8554, 4),
            (std::vector<uint8_t>{maze_bridge.y, east_bridge.y, maze_bridge.x, east_bridge.x}));
}

TEST(OverworldRealGame, HiddenPlacesOfTheUnchangedEastRealm) {
  const auto rom = real_rom();
  if (!rom) GTEST_SKIP() << "VL_ROM not set";
  rom::Rom out = rom->clone();
  ASSERT_TRUE(hidden::write(out, read(*rom, Cont::East), false));
  std::string differ;
  for (size_t i = 0; i < out.prg.size(); ++i)
    if (out.prg[i] != rom->prg[i]) differ += fmt::format(" {:#07x}: {:02X} -> {:02X}", i, rom->prg[i], out.prg[i]);
  EXPECT_EQ(differ, "");
}

TEST(OverworldRealGame, RoundTripOfAllFourContinents) {
  const auto rom = real_rom();
  if (!rom) GTEST_SKIP() << "VL_ROM not set";
  auto conts = read_all(*rom);
  for (Continent& c : conts) c.map_changed = c.locs_changed = true;
  rom::Rom out = rom->clone();
  ASSERT_TRUE(write::write_all(out, conts, false, true));
  const auto back = read_all(out);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(map::name(conts[i].cont));
    EXPECT_EQ(back[i].grid, conts[i].grid);
    EXPECT_EQ(back[i].present, conts[i].present);
    EXPECT_EQ(back[i].reveal, conts[i].reveal);
    EXPECT_EQ(back[i].icon, conts[i].icon);
  }
}

TEST(OverworldRealGame, PatchGuards) {
  const auto rom = real_rom();
  if (!rom) GTEST_SKIP() << "VL_ROM not set";
  EXPECT_EQ(bytes_at(*rom, 0, 0x8284, 3), (std::vector<uint8_t>{0xAD, 0x06, 0x07}));
  EXPECT_EQ(bytes_at(*rom, 0, 0x82B4, 6), (std::vector<uint8_t>{0xB9, 0x3F, 0x82, 0x8D, 0x16, 0x05}));
  EXPECT_EQ(bytes_at(*rom, 0, 0x87F7, 1)[0], 0xA9);
}

// Whether an instruction reads X, or writes it without reading it first.
bool reads_x(const asm_::Opcode& op) {
  using M = asm_::Mode;
  if (op.mode == M::ZeroPageX || op.mode == M::AbsoluteX || op.mode == M::IndirectX) return true;
  for (std::string_view m : {"TXA", "TXS", "STX", "CPX", "INX", "DEX"})
    if (op.mnemonic == m) return true;
  return false;
}
bool writes_x(const asm_::Opcode& op) { return op.mnemonic == "LDX" || op.mnemonic == "TAX" || op.mnemonic == "TSX"; }

// The timer hook returns with X = the region where the game had X before. The code that follows
// the six replaced bytes, up to its first RTS or JMP, must not read X before it writes it;
// otherwise the hook has to keep X (TXA/PHA ... PLA/TAX around its body).
TEST(OverworldRealGame, CodeAfterTheTimerLoadDoesNotReadX) {
  const auto rom = real_rom();
  if (!rom) GTEST_SKIP() << "VL_ROM not set";
  std::array<const asm_::Opcode*, 256> ops{};
  for (const asm_::Opcode& op : asm_::opcode_table()) ops[op.byte] = &op;
  for (uint32_t at = 0x82BA; at < 0xC000;) {
    const uint8_t b = bytes_at(*rom, 0, uint16_t(at), 1)[0];
    const asm_::Opcode* op = ops[b];
    ASSERT_TRUE(op) << fmt::format("undocumented opcode {:02X} at ${:04X}", b, at);
    ASSERT_FALSE(reads_x(*op)) << fmt::format("{} at ${:04X} reads X before it is written", op->mnemonic, at);
    if (writes_x(*op) || op->mnemonic == "RTS" || op->mnemonic == "JMP") return;
    at += uint32_t(asm_::mode_size(op->mode));
  }
  FAIL() << "no RTS or JMP before the end of bank 0";
}

}  // namespace
}  // namespace vl_rando::overworld
