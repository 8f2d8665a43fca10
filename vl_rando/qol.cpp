/*
 * Applies the presentation and comfort options to the ROM as small in-place changes. Byte swaps,
 * changed operands and flattened tables go through patch, which writes only where it finds the
 * bytes it was given to expect; a mismatch is logged and the pass carries on, while a ROM error
 * ends it. The two options that need new code check their sites first, then place a routine in
 * bank 0 and assemble the calls together with it.
 */
#include "vl_rando/qol.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "vl_base/text.hpp"

namespace vl_rando::qol {

using flags::BeepFrequency;
using flags::BeepThreshold;

// If $F8 equals $88, the branch leaves with Z already set; otherwise Z comes from comparing $F7
// with $28. RTS does not touch the flags, so the caller can branch on Z at once. Both comparisons
// take the whole byte, so a further button held down makes them fail.
const std::string_view kUpACheck = R"(up_a_check:
  LDA $F8
  CMP #$88
  BEQ done
  LDA $F7
  CMP #$28
done:
  RTS
)";

// Looks through slots 5 down to 0 for one with nonzero ENEMY_STATE and ENEMY_ID $20, and only when
// WORLD is 5. X is the loop counter, so the caller's X is kept on the stack, and both exits of the
// scan restore it. The final LDA comes after PLA and TAX because those change A and the flags,
// which must describe the returned value as they did after the load this call replaces.
const std::string_view kTbFlash = R"(WORLD = $0707
FLASH = $074B
ENEMY_STATE = $B6
ENEMY_ID = $A1
tb_flash:
  LDA WORLD
  CMP #$05
  BNE plain
  TXA
  PHA
  LDX #$05
scan:
  LDA ENEMY_STATE,X
  BEQ next
  LDA ENEMY_ID,X
  CMP #$20
  BEQ dark
next:
  DEX
  BPL scan
  PLA
  TAX
plain:
  LDA a:FLASH
  RTS
dark:
  PLA
  TAX
  LDA #$00
  RTS
)";

namespace {

using Bytes = std::span<const uint8_t>;

// Only the first `len` bytes of both arrays count. Shorter entries leave the rest zero, and
// apply_fixed cuts it off, so the padding is neither compared nor written.
struct Fixed {
  std::string_view name;
  uint8_t bank;
  uint16_t address;
  std::array<uint8_t, 3> expected, replacement;
  uint8_t len;
};

// Only the operand of each load changes: A9 2A, LDA #$2A, becomes LDA #$00, and A0 0B, LDY #$0B,
// becomes LDY #$00.
constexpr Fixed kFastText[] = {
    {"fast text (open)", 3, 0xB614, {0xA9, 0x2A}, {0xA9, 0x00}, 2},
    {"fast text (letter)", 3, 0xB74D, {0xA9, 0x05}, {0xA9, 0x00}, 2},
    {"fast text (line)", 3, 0xB656, {0xA0, 0x0B}, {0xA0, 0x00}, 2},
};
// Replaces the three-byte STY $074A with three NOPs, so the code after it keeps its address.
constexpr Fixed kFastSpell = {"fast spell casting", 0, 0x8E05, {0x8C, 0x4A, 0x07}, {0xEA, 0xEA, 0xEA}, 3};
// The first entry swaps the opcode alone, and the address operand behind it stays valid because
// both instructions are three bytes long. BIT sets flags from memory but, unlike AND, leaves A
// unchanged.
constexpr Fixed kBugFixes[] = {
    {"300 experience", 7, 0xDDCC, {0x2D}, {0x2C}, 1},                    // AND abs -> BIT abs
    {"Horsehead slot clear", 4, 0xBEB1, {0xA2, 0x05}, {0xAA, 0xEA}, 2},  // LDX #5 -> TAX / NOP
};

constexpr uint16_t kBeepCompare = 0xD4D4;  // CMP #$20 in the fixed bank
constexpr uint16_t kBeepRate = 0x93B1;     // LDA #$30 in bank 6
constexpr uint16_t kDeathFlash = 0xC9EA, kDeathFlashEnd = 0xCA08, kGameOverFlash = 0xA9F0;

constexpr uint16_t kPaneUpA = 0xA19F, kPaneUpA2 = 0xA1DD;
// The branch offset counts from the end of the six bytes: $A19F + 6 + $37 = $A1DC. In the second
// test $C2 is -62, so $A1DD + 6 - 62 = $A1A5.
constexpr std::array<uint8_t, 6> kPaneUpABytes = {0xA5, 0xF8, 0xC9,
                                                  0x88, 0xD0, 0x37};  // LDA $F8 / CMP #$88 / BNE $A1DC
constexpr std::array<uint8_t, 6> kPaneUpA2Bytes = {0xA5, 0xF8, 0xC9, 0x88, 0xF0, 0xC2};  // ... / BEQ $A1A5
constexpr uint16_t kFlashLoad = 0x9272;
// Three bytes, the same length as the JSR that takes their place.
constexpr std::array<uint8_t, 3> kFlashLoadBytes = {0xAD, 0x4B, 0x07};  // LDA $074B

Result<bool> apply_fixed(Ctx& ctx, const Fixed& f) {
  return patch(ctx, f.name, f.bank, f.address, Bytes(f.expected.data(), f.len), Bytes(f.replacement.data(), f.len));
}

// Changes the operand and keeps the opcode. The opcode is still part of the expected bytes, so a
// site where other code now stands is skipped.
Result<bool> compare_value(Ctx& ctx, std::string_view name, uint8_t bank, uint16_t address, uint8_t op, uint8_t vanilla,
                           uint8_t value) {
  const uint8_t expected[] = {op, vanilla};
  const uint8_t replacement[] = {op, value};
  return patch(ctx, name, bank, address, expected, replacement);
}

// Fills the 4-byte table at (bank, address) with its first byte; returns that byte.
Result<uint8_t> flatten_table(Ctx& ctx, std::string_view name, uint8_t bank, uint16_t address) {
  auto offset = ctx.rom.cpu_offset(bank, address);
  if (!offset) return std::unexpected(RandoError(offset.error()));
  auto now = ctx.rom.read_slice(*offset, 4);
  if (!now) return std::unexpected(RandoError(now.error()));
  const std::array<uint8_t, 4> before = {(*now)[0], (*now)[1], (*now)[2], (*now)[3]};
  const std::array<uint8_t, 4> flat = {before[0], before[0], before[0], before[0]};
  // `before` was read a moment ago, so the comparison inside patch succeeds and only an error
  // needs handling. Reading the table first means its contents need not be known in advance.
  if (auto p = patch(ctx, name, bank, address, before, flat); !p) return std::unexpected(std::move(p.error()));
  return before[0];
}

// Compares without writing or logging, which lets a caller check several sites before changing the
// first one.
Result<bool> holds(const Ctx& ctx, uint8_t bank, uint16_t address, Bytes want) {
  auto offset = ctx.rom.cpu_offset(bank, address);
  if (!offset) return std::unexpected(RandoError(offset.error()));
  auto now = ctx.rom.read_slice(*offset, want.size());
  if (!now) return std::unexpected(RandoError(now.error()));
  return std::ranges::equal(*now, want);
}

// Places `routine` in bank 0 free space and assembles it with `calls`, which reach it through
// its label; HOOK is the routine's address.
Result<void> add_routine(Ctx& ctx, std::string_view routine, std::string_view calls) {
  // This first assembly only measures the routine. The space is reserved from that size, so the
  // routine must assemble to the same length at its final address.
  auto sized = asm_::assemble_at(0, routine);
  if (!sized) return std::unexpected(RandoError(sized.error()));
  auto at = ctx.rom.alloc_vanilla(0, sized->size());
  if (!at) return std::unexpected(RandoError(at.error()));
  asm_::Assembler a;
  a.define("HOOK", *at);
  // The two texts are joined without a separator, so `routine` has to end with a newline.
  // Assembling them together is what lets the calls use the routine's label.
  auto placed = a.assemble(fmt::format(".org HOOK\n{}{}", routine, calls));
  if (!placed) return std::unexpected(RandoError(placed.error()));
  if (auto w = ctx.rom.apply_asm(0, *placed); !w) return std::unexpected(RandoError(w.error()));
  return {};
}

// Checks both sites before changing either, so the pause pane never ends up with one converted
// test and one old one. The assembler works out new branch offsets, because the branch now ends
// one byte earlier: reaching $A1DC takes $38 instead of $37.
Result<void> up_a_on_controller_1(Ctx& ctx) {
  for (auto [address, want] :
       {std::pair{kPaneUpA, Bytes(kPaneUpABytes)}, std::pair{kPaneUpA2, Bytes(kPaneUpA2Bytes)}}) {
    auto ok = holds(ctx, 0, address, want);
    if (!ok) return std::unexpected(std::move(ok.error()));
    if (!*ok) {
      ctx.log("qol: Up+Select on controller 1 skipped: pause-pane code moved");
      return {};
    }
  }
  // Each 6-byte test becomes a call, the same branch and a filler.
  return add_routine(ctx, kUpACheck,
                     ".org $A19F\nJSR up_a_check\nBNE $A1DC\nNOP\n"
                     ".org $A1DD\nJSR up_a_check\nBEQ $A1A5\nNOP\n");
}

// A JSR fits exactly over the LDA $074B, and the routine hands back in A either the same value or
// 0.
Result<void> darken_thunderbird(Ctx& ctx) {
  auto ok = holds(ctx, 0, kFlashLoad, kFlashLoadBytes);
  if (!ok) return std::unexpected(std::move(ok.error()));
  if (!*ok) {
    ctx.log("qol: dark Thunderbird room skipped: flash code moved");
    return {};
  }
  return add_routine(ctx, kTbFlash, ".org $9272\nJSR tb_flash\n");
}

uint8_t threshold_value(BeepThreshold t) {
  switch (t) {
    case BeepThreshold::HalfBar: return 0x10;
    case BeepThreshold::QuarterBar: return 0x08;
    case BeepThreshold::TwoBars: return 0x40;
    case BeepThreshold::Normal: break;
  }
  // Also the operand already in the compare instruction, so Normal means no change.
  return 0x20;
}

}  // namespace

Result<bool> patch(Ctx& ctx, std::string_view name, uint8_t bank, uint16_t address, std::span<const uint8_t> expected,
                   std::span<const uint8_t> replacement) {
  auto offset = ctx.rom.cpu_offset(bank, address);
  if (!offset) return std::unexpected(RandoError(offset.error()));
  // The length of `expected` decides how much is compared, while `replacement` is written at its
  // own length. Callers pass equal lengths, or bytes outside the check would be overwritten.
  auto now = ctx.rom.read_slice(*offset, expected.size());
  if (!now) return std::unexpected(RandoError(now.error()));
  if (!std::ranges::equal(*now, expected)) {
    ctx.log(fmt::format("qol: {} skipped: bank {} ${:04X} holds {}, expected {}", name, bank, address,
                        vl_base::text::hex_bytes(*now), vl_base::text::hex_bytes(expected)));
    return false;
  }
  // The write also claims the bytes for the current writer, so a later pass that touches them
  // shows up as a conflict.
  if (auto w = ctx.rom.write(*offset, replacement); !w) return std::unexpected(RandoError(w.error()));
  return true;
}

Result<void> apply(Ctx& ctx) {
  const flags::QolFlags& f = ctx.flags.qol;
  if (f.fast_text)
    for (const Fixed& p : kFastText)
      if (auto r = apply_fixed(ctx, p); !r) return std::unexpected(std::move(r.error()));
  if (f.fast_spell_casting)
    if (auto r = apply_fixed(ctx, kFastSpell); !r) return std::unexpected(std::move(r.error()));

  // Off and the threshold edit the same two bytes, so they exclude each other. Once SEC / NOP is
  // in place, the threshold's expected CMP #$20 would no longer be found.
  if (f.beep_frequency == BeepFrequency::Off) {
    // CMP #$20 -> SEC / NOP: the health test never asks for the beep.
    const uint8_t expected[] = {0xC9, 0x20};
    const uint8_t replacement[] = {0x38, 0xEA};
    if (auto r = patch(ctx, "beep off", 7, kBeepCompare, expected, replacement); !r)
      return std::unexpected(std::move(r.error()));
  } else {
    if (f.beep_threshold != BeepThreshold::Normal)
      if (auto r = compare_value(ctx, "beep threshold", 7, kBeepCompare, 0xC9, 0x20, threshold_value(f.beep_threshold));
          !r)
        return std::unexpected(std::move(r.error()));
    if (f.beep_frequency != BeepFrequency::Normal) {
      // Twice and four times the usual $30: 48 becomes 96 or 192.
      const uint8_t rate = f.beep_frequency == BeepFrequency::HalfSpeed ? 0x60 : 0xC0;
      if (auto r = compare_value(ctx, "beep frequency", 6, kBeepRate, 0xA9, 0x30, rate); !r)
        return std::unexpected(std::move(r.error()));
    }
  }

  if (f.remove_flashing) {
    auto d = flatten_table(ctx, "death flash", 7, kDeathFlash);
    if (!d) return std::unexpected(std::move(d.error()));
    // Takes the value flatten_table returned, so the end of the sequence loads the same value that
    // now fills the table. This is why the table has to be handled first.
    if (auto r = compare_value(ctx, "death flash end", 7, kDeathFlashEnd, 0xA9, 0x0F, *d); !r)
      return std::unexpected(std::move(r.error()));
    if (auto g = flatten_table(ctx, "game-over flash", 0, kGameOverFlash); !g)
      return std::unexpected(std::move(g.error()));
  }
  if (f.up_a_on_controller_1)
    if (auto r = up_a_on_controller_1(ctx); !r) return r;
  if (f.darken_thunderbird)
    if (auto r = darken_thunderbird(ctx); !r) return r;
  if (f.bug_fixes)
    for (const Fixed& p : kBugFixes)
      if (auto r = apply_fixed(ctx, p); !r) return std::unexpected(std::move(r.error()));
  if (f.updated_hud) ctx.log("qol: updated HUD is not implemented yet; option ignored");
  if (f.disable_hud_lag) ctx.log("qol: steady HUD on lag is not implemented yet; option ignored");
  return {};
}

}  // namespace vl_rando::qol
