// Palace secrets made visible: the tiles of walls that can be walked through, and hidden jars
// drawn by a hook on the palace banks' object handlers.
#include <fmt/format.h>

#include <array>

#include "vl_rando/asm.hpp"
#include "vl_rando/hints.hpp"

namespace vl_rando::hints {

namespace {

// `expected` is what must still stand at the address before reveal_walls writes there.
struct WallSite {
  uint8_t bank;
  uint16_t addr;
  std::array<uint8_t, 2> expected;
};
constexpr WallSite kWalls[] = {{4, 0x818D, {0x47, 0x47}}, {5, 0x81A3, {0x49, 0x49}}};
constexpr std::array<uint8_t, 2> kWallTiles = {0x02, 0x02};

constexpr uint16_t kEnemyDraw = 0xDE3D;
constexpr uint16_t kDrawTile = 0xF0C6;
constexpr uint8_t kJarTile = 0x50;
constexpr uint8_t kJarFlag = 0x40;

// `hooks` are pointer words, read for their old targets and then turned to the new code; `draws`
// are words that receive the address of `draw`; `flags` are single bytes set to kJarFlag.
struct JarGroup {
  uint8_t bank;
  std::span<const uint16_t> hooks, draws, flags;
};
constexpr uint16_t kHooks4[] = {0x9497, 0xA997}, kDraws4[] = {0x956F, 0xAA6F}, kFlags4[] = {0x94DA, 0xA9DA};
constexpr uint16_t kHooks5[] = {0x9497}, kDraws5[] = {0x956F}, kFlags5[] = {0x94DA};
constexpr JarGroup kJarGroups[] = {{4, kHooks4, kDraws4, kFlags4}, {5, kHooks5, kDraws5, kFlags5}};

// One `main{i}` per hook that draws the enemies and then goes on where the hook pointed, and
// `draw`, which puts the jar tile 4 pixels lower unless that leaves the screen.
std::string jar_source(std::span<const uint16_t> old) {
  std::string s = fmt::format("ENEMY_DRAW = ${:04X}\nDRAW_TILE = ${:04X}\n", kEnemyDraw, kDrawTile);
  for (size_t i = 0; i < old.size(); ++i)
    s += fmt::format("main{}:\n    JSR ENEMY_DRAW\n    JMP ${:04X}\n", i, old[i]);
  // The carry after adding 4 tells that the position ran past 255: $FB becomes $FF and is drawn,
  // $FC overflows and the routine returns without drawing.
  s += fmt::format(
      "draw:\n    LDA $01\n    CLC\n    ADC #$04\n    BCS off\n    STA $01\n    LDA #$00\n    STA $02\n"
      "    LDX #${:02X}\n    JMP DRAW_TILE\noff:\n    RTS\n",
      kJarTile);
  return s;
}

// Stores the low byte first, so 0x956F is written as 6F 95.
Result<void> write_word(rom::Rom& rom, uint8_t bank, uint16_t addr, uint16_t value) {
  const std::array<uint8_t, 2> bytes = {uint8_t(value), uint8_t(value >> 8)};
  if (auto w = rom.write_cpu(bank, addr, bytes); !w) return std::unexpected(RandoError(w.error()));
  return {};
}

}  // namespace

Result<void> reveal_walls(Ctx& ctx) {
  for (const WallSite& w : kWalls) {
    std::array<uint8_t, 2> now{};
    for (uint16_t i = 0; i < now.size(); ++i) {
      const auto b = ctx.rom.read_cpu(w.bank, uint16_t(w.addr + i));
      if (!b) return std::unexpected(RandoError(b.error()));
      now[i] = *b;
    }
    // Other bytes here mean something else has changed the walls, or this step has already run;
    // that site is skipped and the rest go on.
    if (now != w.expected) {
      ctx.log(fmt::format("hints: walkthrough tiles at {}:${:04X} already changed, left alone", w.bank, w.addr));
      continue;
    }
    if (auto r = ctx.rom.write_cpu(w.bank, w.addr, kWallTiles); !r) return std::unexpected(RandoError(r.error()));
  }
  return {};
}

Result<void> reveal_hidden_jars(Ctx& ctx) {
  for (const JarGroup& g : kJarGroups) {
    // The old targets must be read before the hooks are overwritten below, because the new code
    // jumps to them.
    const auto old = jar_words(ctx.rom, g.bank, g.hooks);
    if (!old) return std::unexpected(old.error());
    const std::string source = jar_source(*old);
    // The first assembly serves to learn the size, which alloc_vanilla needs before the real
    // address is known. The second uses that address, so the source must assemble to the same
    // length at both.
    const auto sized = asm_::assemble_at(0x8000, source);
    if (!sized) return std::unexpected(RandoError(sized.error()));
    const auto at = ctx.rom.alloc_vanilla(g.bank, sized->size());
    if (!at) return std::unexpected(RandoError(at.error()));
    const auto code = asm_::assemble(fmt::format(".org ${:04X}\n{}", *at, source));
    if (!code) return std::unexpected(RandoError(code.error()));
    if (auto w = ctx.rom.apply_asm(g.bank, *code); !w) return std::unexpected(RandoError(w.error()));

    const auto missing = [] { return std::unexpected(RandoError(RandoError::Kind::Asm, "missing label")); };
    // Label numbers come from the order of `old`, which is that of g.hooks, so main0 replaces the
    // first hook and jumps on to that hook's former target.
    for (size_t i = 0; i < g.hooks.size(); ++i) {
      const auto entry = code->symbol(fmt::format("main{}", i));
      if (!entry) return missing();
      if (auto w = write_word(ctx.rom, g.bank, g.hooks[i], *entry); !w) return w;
    }
    const auto draw = code->symbol("draw");
    if (!draw) return missing();
    // All draw sites of a bank share the one routine.
    for (uint16_t site : g.draws)
      if (auto w = write_word(ctx.rom, g.bank, site, *draw); !w) return w;
    for (uint16_t site : g.flags)
      if (auto w = ctx.rom.write_cpu(g.bank, site, std::array<uint8_t, 1>{kJarFlag}); !w)
        return std::unexpected(RandoError(w.error()));
  }
  return {};
}

}  // namespace vl_rando::hints
