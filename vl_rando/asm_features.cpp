#include "vl_rando/asm_features.hpp"

#include <fmt/format.h>

#include <vector>

#include "vl_rando/spells.hpp"

namespace vl_rando::asm_features {

namespace {

constexpr uint8_t kFixedBank = 7;
constexpr uint16_t kWalkCaps = 0x93B3;       // Hero's top walking speed, right then left
constexpr uint16_t kSwordFireTest = 0x984A;  // AND #$10: the sword's test of the Fire bit
constexpr uint16_t kTrampoline = 0xBFEC;     // free in every switchable bank
constexpr uint16_t kEnterBank0 = 0xFFC5, kReturnToBank = 0xFFCC;  // the game's bank switches
constexpr uint8_t kDashCaps[] = {0x30, 0xD0};

struct Site {
  uint8_t bank;
  uint16_t address;
  std::vector<uint8_t> expected;
  std::string_view label;
};

// The three lookups the speed hooks replace, each with the instruction before it where the
// hook relies on it.
const std::vector<Site>& speed_sites() {
  static const std::vector<Site> sites = {
      {0, 0x93FD, {0xA5, 0x70, 0xD9}, "speed compare 1"},
      {0, 0x9400, {0xB3, 0x93}, "speed compare 1"},
      {0, 0x940E, {0xD9}, "speed compare 2"},
      {0, 0x940F, {0xB3, 0x93}, "speed compare 2"},
      {0, 0x9458, {0xB9}, "walk animation lookup"},
      {0, 0x9459, {0xB7, 0x93}, "walk animation lookup"},
  };
  return sites;
}

// The hurt pushes of the fixed bank and the trampoline space of banks 0-6.
const std::vector<Site>& knockback_sites() {
  static const std::vector<Site> sites = [] {
    std::vector<Site> s = {
        {kFixedBank, 0xE361, {0xA9, 0xFE, 0x8D, 0x7D, 0x05}, "hurt pop"},
        {kFixedBank, 0xE3B3, {0xB9, 0x6C, 0xE3, 0x85, 0x70}, "recoil"},
        {kFixedBank, 0xE590, {0x0E, 0x7D, 0x05}, "boss pop"},
        {0, kTrampoline, std::vector<uint8_t>(13, 0xFF), "knockback trampoline space"},
    };
    for (uint8_t b = 1; b <= 6; ++b) s.push_back({b, kTrampoline, std::vector<uint8_t>(6, 0xFF), "knockback trampoline space"});
    return s;
  }();
  return sites;
}

// Every site checked in order; an "already patched" error ends the check.
Result<bool> all_intact(Ctx& ctx, const std::vector<Site>& sites) {
  bool intact = true;
  for (const Site& s : sites) {
    auto ok = spells::site(ctx, s.bank, s.address, s.expected, s.label);
    if (!ok) return ok;
    intact = intact && *ok;
  }
  return intact;
}

std::unexpected<RandoError> missing(std::string_view name) {
  return std::unexpected(RandoError(RandoError::Kind::Asm, fmt::format("missing symbol {}", name)));
}

// Measures `source_at(org)` at $8000, takes that much of bank 0's free space and assembles it
// there.
template <class Source>
Result<asm_::Assembled> place_in_bank0(Ctx& ctx, Source source_at) {
  auto measured = asm_::assemble(source_at(0x8000));
  if (!measured) return std::unexpected(RandoError(measured.error()));
  auto at = ctx.rom.alloc_vanilla(0, measured->bytes().size());
  if (!at) return std::unexpected(RandoError(at.error()));
  return put(ctx, 0, source_at(*at));
}

Result<void> install_speed_hooks(Ctx& ctx, bool fire_dash) {
  auto dash = place_in_bank0(ctx, [&](uint16_t org) { return dash_source(org, fire_dash); });
  if (!dash) return std::unexpected(std::move(dash.error()));
  std::string calls;
  for (const auto& [address, name] : {std::pair<uint16_t, std::string_view>{0x93FF, "speed_cmp_1"},
                                      {0x940E, "speed_cmp_2"},
                                      {0x9458, "anim_lookup"}}) {
    const auto target = dash->symbol(name);
    if (!target) return missing(name);
    calls += fmt::format(".org ${:04X}\n JSR ${:04X}\n", address, *target);
  }
  if (auto r = put(ctx, 0, calls); !r) return std::unexpected(std::move(r.error()));
  return {};
}

Result<void> install_knockback(Ctx& ctx) {
  const Knockback kb = roll_knockback(ctx.rng);
  std::array<uint8_t, kKnockbackEntries> lo, hi;
  for (size_t i = 0; i < kKnockbackEntries; ++i) {
    lo[i] = uint8_t(uint16_t(kb.y[i]));
    hi[i] = uint8_t(uint16_t(kb.y[i]) >> 8);
  }
  const std::string tables = byte_rows("kb_x", kb.x) + byte_rows("kb_ylo", lo) + byte_rows("kb_yhi", hi);
  auto code = place_in_bank0(ctx, [&](uint16_t org) { return recoil_source(org) + tables; });
  if (!code) return std::unexpected(std::move(code.error()));
  const auto recoil = code->symbol("recoil");
  if (!recoil) return missing("recoil");

  // Hurt code of the fixed bank calls $BFEC with any bank mapped: push that bank, switch to
  // bank 0 ($FFC5 returns into bank 0's copy of the trampoline), run the handler, switch back.
  for (uint8_t b = 0; b <= 6; ++b) {
    std::string t = fmt::format(".org ${:04X}\n LDA #${:02X}\n PHA\n JSR ${:04X}\n", kTrampoline, b, kEnterBank0);
    if (b == 0) t += fmt::format(" JSR ${:04X}\n PLA\n JMP ${:04X}\n", *recoil, kReturnToBank);
    if (auto r = put(ctx, b, t); !r) return std::unexpected(std::move(r.error()));
  }
  const std::string calls = fmt::format(
      ".org $E361\n LDY #$00\n JSR ${0:04X}\n"
      ".org $E3B3\n JSR ${0:04X}\n NOP\n NOP\n"
      ".org $E590\n NOP\n NOP\n NOP\n",
      kTrampoline);
  if (auto r = put(ctx, kFixedBank, calls); !r) return std::unexpected(std::move(r.error()));
  ctx.spoiler.line("Enemies", "Knockback: every enemy throws Hero its own distance (chaotic knockback)");
  return {};
}

}  // namespace

Result<asm_::Assembled> put(Ctx& ctx, uint8_t bank, std::string_view source) {
  auto code = asm_::assemble(source);
  if (!code) return std::unexpected(RandoError(code.error()));
  if (auto w = ctx.rom.apply_asm(bank, *code); !w) return std::unexpected(RandoError(w.error()));
  return std::move(*code);
}

std::string dash_source(uint16_t org, bool fire_check) {
  const std::string_view check = fire_check ? " LDA $076F\n AND #$10\n" : " LDA #$00\n";
  return fmt::format(
      ".org ${0:04X}\n"
      "speed_cmp_1:\n{1} BEQ normal_1\n LDA dash_caps,Y\n JSR clamp\n LDA $70\n CMP dash_caps,Y\n RTS\n"
      "normal_1:\n LDA $93B3,Y\n JSR clamp\n LDA $70\n CMP $93B3,Y\n RTS\n"
      "speed_cmp_2:\n PHA\n{1} BEQ normal_2\n PLA\n CMP dash_caps,Y\n RTS\n"
      "normal_2:\n PLA\n CMP $93B3,Y\n RTS\n"
      // $70 clamped to the cap in A when both have one sign and $70 is the larger.
      "clamp:\n BIT $70\n BMI moving_left\n CMP #$80\n BCS clamp_done\n CMP $70\n BCS clamp_done\n STA $70\n RTS\n"
      "moving_left:\n CMP #$80\n BCC clamp_done\n CMP $70\n BCC clamp_done\n STA $70\n"
      "clamp_done:\n RTS\n"
      // The walk-animation timer for speed / 8, at most 4.
      "anim_lookup:\n CPY #$05\n BCC anim_ok\n LDY #$04\n"
      "anim_ok:\n LDA $93B7,Y\n RTS\n"
      "dash_caps:\n .byte ${2:02X}, ${3:02X}\n",
      org, check, kDashCaps[0], kDashCaps[1]);
}

std::string recoil_source(uint16_t org) {
  return fmt::format(
      ".org ${:04X}\n"
      // Y = 0: the upward pop. Otherwise bit 0 of Y: set pushes right, clear pushes left.
      "recoil:\n CPY #$00\n BEQ vertical\n TYA\n LSR A\n PHP\n JSR kb_index\n LDA kb_x,Y\n PLP\n"
      " BCS push_right\n EOR #$FF\n CLC\n ADC #$01\n"
      "push_right:\n STA $70\n RTS\n"
      "vertical:\n JSR kb_index\n LDA kb_ylo,Y\n STA $03E6\n LDA kb_yhi,Y\n STA $057D\n LDY $070F\n RTS\n"
      // Row by the area bank (row 7 as row 0), enemy ids from 36 up as id 0.
      "kb_index:\n LDA $0769\n AND #$07\n TAY\n LDA $A1,X\n CMP #$24\n BCC id_ok\n LDA #$00\n"
      "id_ok:\n CLC\n ADC kb_base,Y\n TAY\n RTS\n"
      "kb_base:\n .byte 0, 36, 72, 108, 144, 180, 216, 0\n",
      org);
}

std::string byte_rows(std::string_view label, std::span<const uint8_t> bytes) {
  std::string out = fmt::format("{}:\n", label);
  for (size_t i = 0; i < bytes.size(); i += 16) {
    out += "        .byte ";
    for (size_t k = i; k < bytes.size() && k < i + 16; ++k) out += fmt::format("{}${:02X}", k == i ? "" : ", ", bytes[k]);
    out += '\n';
  }
  return out;
}

Knockback roll_knockback(rng::Rng& rng) {
  Knockback kb;
  for (size_t i = 0; i < kKnockbackEntries; ++i) {
    kb.x[i] = uint8_t(rng.range(1, 63));
    kb.y[i] = int16_t(-rng.range(80, 1791));
  }
  return kb;
}

Result<void> apply(Ctx& ctx) {
  const bool fire_dash = ctx.state.spells && ctx.state.spells->fire == flags::FireOption::ReplaceWithDash;
  const bool always_dash = ctx.flags.spells.dash_always_on;
  const bool knockback = ctx.flags.enemies.randomize_knockback;
  if (!fire_dash && !always_dash && !knockback) return {};

  auto hooks = all_intact(ctx, speed_sites());
  if (!hooks) return std::unexpected(std::move(hooks.error()));
  if (!*hooks) return {};
  if (auto r = install_speed_hooks(ctx, fire_dash); !r) return r;

  if (fire_dash) {
    const uint8_t and_fire[] = {0x29, 0x10};
    auto ok = spells::site(ctx, 0, kSwordFireTest, and_fire, "sword");
    if (!ok) return std::unexpected(std::move(ok.error()));
    if (*ok) {
      const uint8_t none[] = {0x00};
      if (auto w = ctx.rom.write_cpu(0, kSwordFireTest + 1, none); !w) return std::unexpected(RandoError(w.error()));
      ctx.spoiler.line("Spells", "Fire is replaced by Dash (double running speed)");
    }
  }
  if (always_dash) {
    if (auto w = ctx.rom.write_cpu(0, kWalkCaps, kDashCaps); !w) return std::unexpected(RandoError(w.error()));
    ctx.spoiler.line("Spells", "Dash speed is always on");
  }
  if (knockback) {
    auto ok = all_intact(ctx, knockback_sites());
    if (!ok) return std::unexpected(std::move(ok.error()));
    if (*ok)
      if (auto r = install_knockback(ctx); !r) return r;
  }
  return {};
}

}  // namespace vl_rando::asm_features
