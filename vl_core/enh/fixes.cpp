// Fixes group: the level-up window kept out of room changes, no skipped
// updates at the end of the invincibility timer, the same jump both ways, the
// same shield box both ways, crumbling tiles under either foot, and a drain
// counter that leaves nothing over.
#include "vl_core/enh/fixes.hpp"

#include <algorithm>
#include <array>

#include "vl_core/cpu.hpp"
#include "vl_core/enh/enh_hooks.hpp"
#include "vl_core/game.hpp"
#include "vl_core/ram_map.hpp"
#include "vl_core/routines/sideview_traps.hpp"

namespace vl_core::enh::fixes {

namespace {

constexpr uint8_t kCrumbledTile = 0x8F;
constexpr uint8_t kBelowMap = 0xD0;
constexpr uint8_t kBlockStarting = 0x81;

// Fixed-bank routines and tables.
constexpr uint16_t kLevelUpGate = 0xD3BB;  // a free byte ($FF) of the fixed bank
constexpr uint16_t kJumpRule = 0xD3BE;     // another one
constexpr uint16_t kBodyBox = 0xE9D8;
constexpr uint16_t kLavaCheck = 0xE079;
constexpr uint16_t kProbeXOffsets = 0xEAA0;  // + probe index
constexpr uint8_t kMiddleProbe = 0x1D;
constexpr uint8_t kFootProbes[] = {4, 5};
constexpr uint16_t kCrumbleTileOfArea = 0x851F;  // in the mapped area bank

constexpr uint64_t kLevelUpGateCharge = 18;
constexpr uint64_t kJumpRuleCharge = 20;

constexpr std::array<uint8_t, 1> kFreeByte{0xFF};

// Bank 0 $969C: LDA #1 / STA $074C becomes JSR $D3BB and two NOPs.
constexpr size_t kLevelUpStore = 0x169C;
constexpr std::array<uint8_t, 5> kLevelUpStoreOld{0xA9, 0x01, 0x8D, 0x4C, 0x07};
constexpr std::array<uint8_t, 5> kLevelUpStoreNew{0x20, 0xBB, 0xD3, 0xEA, 0xEA};

// Bank 0 $950D: LDA $70 / ADC #$13 (then CMP #$26, kept) becomes JSR $D3BE / NOP.
constexpr size_t kJumpSum = 0x150D;
constexpr std::array<uint8_t, 6> kJumpSumOld{0xA5, 0x70, 0x69, 0x13, 0xC9, 0x26};
constexpr std::array<uint8_t, 4> kJumpSumNew{0x20, 0xBE, 0xD3, 0xEA};

// $D51F LDA $0518 ... $D52B BCS +11: the branch shortened to 3.
constexpr uint16_t kTimerLoad = 0xD51F;
constexpr std::array<uint8_t, 3> kTimerLoadOld{0xAD, 0x18, 0x05};
constexpr uint16_t kTimerBranch = 0xD52B;
constexpr std::array<uint8_t, 2> kTimerBranchOld{0xB0, 0x0B};
constexpr std::array<uint8_t, 1> kTimerBranchNew{0x03};

// $D445 CMP #10 becomes CMP #11.
constexpr uint16_t kDrainCompare = 0xD445;
constexpr std::array<uint8_t, 2> kDrainCompareOld{0xC9, 0x0A};
constexpr std::array<uint8_t, 1> kDrainCompareNew{0x0B};

constexpr PatchCheck kLevelUpChecks[] = {{std::nullopt, kLevelUpGate, kFreeByte}, {0, 0x969C, kLevelUpStoreOld}};
constexpr PatchCheck kTimerChecks[] = {{std::nullopt, kTimerLoad, kTimerLoadOld},
                                       {std::nullopt, kTimerBranch, kTimerBranchOld}};
constexpr PatchCheck kJumpChecks[] = {{std::nullopt, kJumpRule, kFreeByte}, {0, 0x950D, kJumpSumOld}};
constexpr PatchCheck kDrainChecks[] = {{std::nullopt, kDrainCompare, kDrainCompareOld}};
constexpr std::string_view kLevelUpOptions[] = {"levelup_softlocks"};
constexpr std::string_view kTimerOptions[] = {"iframe_update_skip"};
constexpr std::string_view kJumpOptions[] = {"jump_direction_balance"};
constexpr std::string_view kDrainOptions[] = {"xp_drain_fix"};
constexpr GuardedPatch kLevelUpPatch{kLevelUpChecks, kLevelUpOptions};
constexpr GuardedPatch kTimerPatch{kTimerChecks, kTimerOptions};
constexpr GuardedPatch kJumpPatch{kJumpChecks, kJumpOptions};
constexpr GuardedPatch kDrainPatch{kDrainChecks, kDrainOptions};
constexpr GuardedPatch kPatches[] = {kLevelUpPatch, kTimerPatch, kJumpPatch, kDrainPatch};

void patch_fixed(game::Game& g, uint16_t address, std::span<const uint8_t> bytes) {
  patch_prg(g, fixed_offset(g.prg.size(), address), bytes);
}

uint16_t hero_x(const game::Game& g) {
  return static_cast<uint16_t>(g.ram[ram_map::kHeroXPage] << 8 | g.ram[ram_map::kHeroXLow]);
}

uint16_t probe_x(const game::Game& g, uint8_t probe) {
  return static_cast<uint16_t>(hero_x(g) + g.prg_byte(static_cast<uint16_t>(kProbeXOffsets + probe)));
}

// The map probe of Hero's probe point, run natively; its results are in $02,
// $03 and $0E/$0F.
void probe(game::Game& g, uint8_t index) {
  g.cpu.x = 0;
  g.cpu.y = index;
  sideview_traps::sv_collision_test(g);
}

bool on_crumble_tile(const game::Game& g, uint8_t tile) {
  return g.ram[ram_map::kProbedTile] == tile && g.ram[ram_map::kRowOffset] < kBelowMap;
}

// A crumbling block at the cell the probe just found, Hero's x `e`: the cell
// becomes $8F and the first free slot of 4, 3, 2, 1 (else 0) starts.
void crumble_at(game::Game& g, uint16_t e) {
  auto& r = g.ram;
  const uint16_t column = routine_common::pointer(g, ram_map::kColumnPointer);
  cpu::bus_write(g, static_cast<uint16_t>(column + r[ram_map::kRowOffset]), kCrumbledTile);
  uint8_t s = 4;
  while (s > 0 && r[ram_map::kBlockState + s] != 0) --s;
  r[ram_map::kBlockRow + s] = r[ram_map::kRowOffset];
  r[ram_map::kBlockPointerLow + s] = r[ram_map::kColumnPointer];
  r[ram_map::kBlockPointerHigh + s] = r[ram_map::kColumnPointer + 1];
  r[ram_map::kBlockState + s] = kBlockStarting;
  r[ram_map::kSoundRequest2] = 2;
  r[ram_map::kBlockY + s] = static_cast<uint8_t>((r[ram_map::kHeroY] & 0xF0) + 0x20);
  r[ram_map::kBlockXLow + s] = static_cast<uint8_t>(e & 0xF0);
  r[ram_map::kBlockXPage + s] = static_cast<uint8_t>(e >> 8);
}

constexpr std::string_view kShieldOptions[] = {"shield_hitbox_symmetry"};
constexpr std::string_view kCrumbleOptions[] = {"crumble_both_feet"};
constexpr FixedBankHook kShieldHook{kBodyBox, "enh_fixes_shield_box", shield_box, std::nullopt, kShieldOptions};
constexpr FixedBankHook kCrumbleHook{kLavaCheck, "enh_fixes_crumble_feet", crumble_feet, std::nullopt,
                                     kCrumbleOptions};
constexpr FixedBankHook kHooks[] = {kShieldHook, kCrumbleHook};

}  // namespace

std::span<const FixedBankHook> fixed_bank_hooks() { return kHooks; }

std::span<const GuardedPatch> guarded_patches() { return kPatches; }

void install(game::Game& g, const FixesOpts& o) {
  // The gate and the jump rule sit on free bytes: no game code under them.
  if (o.levelup_softlocks && holds(g.prg, kLevelUpPatch)) {
    hook(g, "enh_fixes_levelup_gate", 7, kLevelUpGate, levelup_gate, kLevelUpGateCharge, traps::RomCode::Free);
    patch_prg(g, kLevelUpStore, kLevelUpStoreNew);
  }
  if (o.iframe_update_skip && holds(g.prg, kTimerPatch)) {
    patch_fixed(g, kTimerBranch + 1, kTimerBranchNew);
  }
  if (o.jump_direction_balance && holds(g.prg, kJumpPatch)) {
    hook(g, "enh_fixes_jump_rule", 7, kJumpRule, jump_rule, kJumpRuleCharge, traps::RomCode::Free);
    patch_prg(g, kJumpSum, kJumpSumNew);
  }
  if (o.shield_hitbox_symmetry) hook(g, kShieldHook);
  if (o.crumble_both_feet) hook(g, kCrumbleHook);
  if (o.xp_drain_fix && holds(g.prg, kDrainPatch)) {
    patch_fixed(g, kDrainCompare + 1, kDrainCompareNew);
  }
}

void levelup_gate(game::Game& g) {
  g.cpu.a = 1;
  if (g.ram[ram_map::kLevelUpRequest] == 0) g.ram[ram_map::kLevelUpRequest] = 1;
}

void jump_rule(game::Game& g) { g.cpu.a = static_cast<uint8_t>(g.ram[ram_map::kHeroSpeed] + 0x13); }

void shield_box(game::Game& g) {
  call_original(g, kBodyBox);
  if (g.ram[ram_map::kFacing] == 1) g.ram[ram_map::kScratch0] = static_cast<uint8_t>(g.ram[ram_map::kScratch0] - 2);
}

void crumble_feet(game::Game& g) {
  if (g.ram[ram_map::kFairyFlight] == 0) {
    // The probes leave no trace in the scratch page, the registers or the cycles.
    std::array<uint8_t, 16> scratch{};
    std::copy_n(g.ram.begin(), scratch.size(), scratch.begin());
    const cpu::Cpu kept = g.cpu;

    const uint8_t tile = g.prg_byte(kCrumbleTileOfArea);
    const unsigned middle = probe_x(g, kMiddleProbe) / 16u;
    bool crumbled = false;
    unsigned crumbled_column = 0;
    for (uint8_t foot : kFootProbes) {
      probe(g, foot);
      const uint16_t e = probe_x(g, foot);
      const unsigned column = e / 16u;
      if (column == middle || (crumbled && column == crumbled_column)) continue;
      if (!on_crumble_tile(g, tile)) continue;
      crumble_at(g, e);
      crumbled = true;
      crumbled_column = column;
    }

    std::copy(scratch.begin(), scratch.end(), g.ram.begin());
    g.cpu.a = kept.a;
    g.cpu.x = kept.x;
    g.cpu.y = kept.y;
    g.cpu.p = kept.p;
    g.cpu.cycles = kept.cycles;
  }
  call_original(g, kLavaCheck);
}

void end_of_frame(game::Game& g, const FixesOpts& o) {
  auto& r = g.ram;
  if (o.levelup_softlocks) {
    // A request raised in the frame that side view ended is withdrawn.
    auto& s = g.enh_state.scratch;
    if (s[5] == 0 && s[6] == ram_map::mode::kSideView && r[ram_map::kLevelUpRequest] == 1 &&
        r[ram_map::kGameMode] != ram_map::mode::kSideView) {
      r[ram_map::kLevelUpRequest] = 0;
    }
    s[5] = r[ram_map::kLevelUpRequest];
    s[6] = r[ram_map::kGameMode];
  }
  if (o.xp_drain_fix && r[ram_map::kExperienceHigh] == 0 && r[ram_map::kExperienceLow] == 0) r[ram_map::kDrainLeft] = 0;
}

}  // namespace vl_core::enh::fixes
