// Quality-of-life group: continue points, experience kept at game over, lives
// from dolls, the town end matching the approach, magic refill from wise men,
// spells without enough magic containers, the overworld softlock warp.
#include "vl_core/enh/qol.hpp"

#include <algorithm>
#include <array>

#include "vl_core/enh/enh_hooks.hpp"
#include "vl_core/game.hpp"
#include "vl_core/ram_map.hpp"

namespace vl_core::enh::qol {

namespace {

// Compared with the slot's item number after bit 7 is masked off, so a byte of 0x92 counts as a
// doll too.
constexpr uint8_t kDoll = 0x12;
// Counted in calls of end_of_frame, about three seconds at 60 frames per second.
constexpr uint16_t kWarpFrames = 180;

// status[3] bits.
constexpr uint8_t kSpellsValid = 0x01;
// Set by hook_gameover_choice when the new boot stage is 0 and consumed by hook_restart, which
// takes a restart without it for a fresh start.
constexpr uint8_t kContinuePending = 0x02;
// Set by end_of_frame when the warp fires. While it stands, hook_die and hook_gameover_choice keep
// the experience whole.
constexpr uint8_t kWarpFired = 0x04;

// The fixed-bank routines the group hooks.
constexpr uint16_t kGameOverMenu = 0xCA85;
constexpr uint16_t kRestart = 0xC34F;
constexpr uint16_t kDie = 0xCA24;
constexpr uint16_t kAreaEntry = 0xCB35;
constexpr uint16_t kGetItem = 0xE771;

// spot[3] bits.
constexpr uint8_t kTownValid = 0x01;
constexpr uint8_t kPalaceValid = 0x02;

// The wise men's branch that refuses a spell to too few magic containers
// (bank 3, $B52B), and the NOPs over it.
constexpr size_t kContainerTest = 0xF52B;
// A BCC over 30 bytes. Two one-byte NOPs replace it, so the code behind it keeps its address and
// execution always falls through.
constexpr std::array<uint8_t, 2> kContainerBranch{0x90, 0x1E};
constexpr std::array<uint8_t, 2> kNops{0xEA, 0xEA};
constexpr PatchCheck kContainerChecks[] = {{3, 0xB52B, kContainerBranch}};
constexpr std::string_view kContainerOptions[] = {"no_mp_requirement_for_spells"};
constexpr GuardedPatch kContainerPatch{kContainerChecks, kContainerOptions};

bool in_town(uint8_t world) { return world == 1 || world == 2; }

// Packs the region into the top two bits and the entry into the low six, so only regions 0 to 3
// survive. Region 2 with entry 5 gives 133, which hook_restart splits again into 133 / 64 = 2 and
// 133 & 0x3F = 5.
uint8_t spot_of(uint8_t region, uint8_t entry) {
  return static_cast<uint8_t>(region * 64 + (entry & 0x3F));
}

// One life per doll on top of three, counting at most six dolls: none give 3, two give 5, nine
// give 9.
uint8_t doll_lives(const EnhState& s) { return static_cast<uint8_t>(std::min<uint8_t>(s.scratch[7], 6) + 3); }

uint16_t experience(const game::Game& g) {
  return static_cast<uint16_t>(g.ram[ram_map::kExperienceHigh] << 8 | g.ram[ram_map::kExperienceLow]);
}

void set_experience(game::Game& g, uint16_t v) {
  g.ram[ram_map::kExperienceHigh] = static_cast<uint8_t>(v >> 8);
  g.ram[ram_map::kExperienceLow] = static_cast<uint8_t>(v);
}

// The hooks in the order they are installed, each with the options that need it.
constexpr std::string_view kGameOverOptions[] = {"continue_from", "gameover_keep_xp_pct", "lives_from_dolls",
                                                 "overworld_softlock_warp"};
constexpr std::string_view kDieOptions[] = {"gameover_keep_xp_pct", "overworld_softlock_warp"};
// continue_from needs this hook because hook_restart returns to the spots it records.
constexpr std::string_view kAreaEntryOptions[] = {"continue_from", "enter_town_from_side"};
constexpr std::string_view kGetItemOptions[] = {"lives_from_dolls"};

constexpr FixedBankHook kHooks[] = {
    {kGameOverMenu, "enh_qol_gameover_choice", hook_gameover_choice, std::nullopt, kGameOverOptions},
    {kRestart, "enh_qol_restart", hook_restart, 0, kGameOverOptions},
    {kDie, "enh_qol_die", hook_die, std::nullopt, kDieOptions},
    {kAreaEntry, "enh_qol_area_entry", hook_area_entry, std::nullopt, kAreaEntryOptions},
    {kGetItem, "enh_qol_get_item", hook_get_item, std::nullopt, kGetItemOptions},
};

}  // namespace

std::span<const FixedBankHook> fixed_bank_hooks() { return kHooks; }

std::span<const GuardedPatch> guarded_patches() { return {&kContainerPatch, 1}; }

void install(game::Game& g, const QolOpts& o) {
  for (const FixedBankHook& h : kHooks) {
    if (group::any_set(o, h.options)) hook(g, h);
  }
  if (o.no_mp_requirement_for_spells && holds(g.prg, kContainerPatch)) patch_prg(g, kContainerTest, kNops);
}

// The region, entry and side are read before the original runs, because the spot must describe how
// the area was entered, not what the routine leaves behind.
void hook_area_entry(game::Game& g) {
  const uint8_t region = g.ram[ram_map::kRegion];
  const uint8_t continue_region = g.ram[ram_map::kContinueRegion];
  const uint8_t entry = g.ram[ram_map::kArea];
  const uint8_t side = g.ram[ram_map::kApproachSide];
  call_original(g, kAreaEntry);
  if (g.ram[ram_map::kGameMode] != ram_map::mode::kWorldChange) return;
  EnhState& s = g.enh_state;
  const uint8_t world = g.ram[ram_map::kWorld];
  if (in_town(world)) {
    s.spot[0] = spot_of(region, entry);
    s.spot[3] |= kTownValid;
    s.spot_set = 1;
    // The spot is recorded before this test, so continuing from a town works without this option.
    if (!g.enh_options.qol.enter_town_from_side) return;
    // Approached from the left (1): start at the left end; from the right (2): the right end.
    if (side != 1 && side != 2) return;
    const uint8_t v = side == 1 ? 0 : 3;
    // Side 1 gives entry code 0 and direction 0; side 2 gives code 3 and direction 1. When the
    // code already matches, the direction stays as the routine set it.
    if (g.ram[ram_map::kEntryCode] != v) {
      g.ram[ram_map::kEntryCode] = v;
      g.ram[ram_map::kEntryDirection] = v & 1;
    }
  } else if (world >= 3 && world <= 5) {
    s.spot[1] = spot_of(region, entry);
    // Kept apart from the region in spot[1], since the two can differ here; for a town
    // hook_restart uses one region for both.
    s.spot[2] = continue_region;
    s.spot[3] |= kPalaceValid;
    s.spot_set = 1;
  }
}

void hook_gameover_choice(game::Game& g) {
  const uint8_t xp_hi = g.ram[ram_map::kExperienceHigh];
  const uint8_t xp_lo = g.ram[ram_map::kExperienceLow];
  const uint8_t mode = g.ram[ram_map::kGameMode];
  const uint8_t choice = g.ram[ram_map::kBootStage];
  call_original(g, kGameOverMenu);
  EnhState& s = g.enh_state;
  const QolOpts& o = g.enh_options.qol;
  // An unchanged boot stage means that no choice was made in this call, so only a change of game
  // mode ends the warp.
  if (g.ram[ram_map::kBootStage] == choice) {
    if (g.ram[ram_map::kGameMode] != mode) s.status[3] &= static_cast<uint8_t>(~kWarpFired);
    return;
  }
  // Undoes whatever the menu did to the experience. Any percentage was already taken off in
  // hook_die, so the bytes go back as they were.
  if ((s.status[3] & kWarpFired) || o.gameover_keep_xp_pct != 0) {
    g.ram[ram_map::kExperienceHigh] = xp_hi;
    g.ram[ram_map::kExperienceLow] = xp_lo;
  }
  // With stage 0 the lives are left to hook_restart, which sees the pending flag; any other stage
  // gets them here.
  if (g.ram[ram_map::kBootStage] == 0) {
    s.status[3] |= kContinuePending;
  } else if (o.lives_from_dolls) {
    g.ram[ram_map::kLives] = doll_lives(s);
  }
  s.status[3] &= static_cast<uint8_t>(~kWarpFired);
}

// The world is read before the original runs, since it decides below where to continue and the
// routine may change it.
void hook_restart(game::Game& g) {
  const uint8_t world = g.ram[ram_map::kWorld];
  call_original(g, kRestart);
  EnhState& s = g.enh_state;
  const QolOpts& o = g.enh_options.qol;
  if (!(s.status[3] & kContinuePending)) {
    // A fresh start forgets the places and the dolls.
    s.spot = {};
    s.spot_set = 0;
    s.scratch[7] = 0;
    s.counters[0] = 0;
    s.status[2] = 0;
    // Dropping kSpellsValid makes end_of_frame take the next spells it sees as a new baseline, so
    // a loaded file's spells do not count as just learned.
    s.status[3] &= static_cast<uint8_t>(~(kSpellsValid | kContinuePending | kWarpFired));
    return;
  }
  s.status[3] &= static_cast<uint8_t>(~kContinuePending);
  const bool to_palace = o.continue_from == ContinueFrom::DungeonEntrance || o.continue_from == ContinueFrom::Both;
  const bool to_town = o.continue_from == ContinueFrom::LastTown || o.continue_from == ContinueFrom::Both;
  // A palace entrance comes first. With Both, a game over in world 3 without a recorded entrance
  // falls through to the last town, and without that the original's choice stands.
  if ((world == 3 || world == 4) && to_palace && (s.spot[3] & kPalaceValid)) {
    g.ram[ram_map::kRegion] = s.spot[1] / 64;
    g.ram[ram_map::kContinueRegion] = s.spot[2];
    g.ram[ram_map::kArea] = s.spot[1] & 0x3F;
  } else if (to_town && (s.spot[3] & kTownValid)) {
    g.ram[ram_map::kRegion] = s.spot[0] / 64;
    g.ram[ram_map::kContinueRegion] = s.spot[0] / 64;
    g.ram[ram_map::kArea] = s.spot[0] & 0x3F;
  }
  if (o.lives_from_dolls) g.ram[ram_map::kLives] = doll_lives(s);
}

void hook_die(game::Game& g) {
  const uint16_t points = experience(g);
  call_original(g, kDie);
  // Only a death that leaves no lives, with the boot stage not 6, has its experience adjusted.
  if (g.ram[ram_map::kLives] != 0 || g.ram[ram_map::kBootStage] == 6) return;
  const uint8_t pct = g.enh_options.qol.gameover_keep_xp_pct;
  if (g.enh_state.status[3] & kWarpFired) {
    set_experience(g, points);
  } else if (pct != 0) {
    // Computed in 32 bits because the product can pass 65535: 1234 points at 50 percent are 61700
    // / 100 = 617.
    set_experience(g, static_cast<uint16_t>(uint32_t{points} * std::min<uint8_t>(pct, 100) / 100));
  }
}

void hook_get_item(game::Game& g) {
  const uint8_t item = g.ram[(ram_map::kEnemyItem + g.cpu.x) & 0x7FF];
  uint8_t& dolls = g.enh_state.scratch[7];
  // The count stops at 0xFF, as wrapping to 0 would lose every doll. It is taken before the
  // original runs, which may change the slot.
  if ((item & 0x7F) == kDoll && dolls != 0xFF) ++dolls;
  call_original(g, kGetItem);
}

void end_of_frame(game::Game& g, const QolOpts& o) {
  EnhState& s = g.enh_state;
  if (o.wise_men_restore_mp) {
    uint8_t learned = 0;
    for (int i = 0; i < 8; ++i) {
      if (g.ram[ram_map::kSpells + i] != 0) learned |= static_cast<uint8_t>(1u << i);
    }
    // Only bits that appear count: 0b0101 after 0b0001 is a new spell, while a lost spell is not.
    const bool new_spell = (learned & ~s.status[2]) != 0;
    if ((s.status[3] & kSpellsValid) && new_spell && in_town(g.ram[ram_map::kWorld]))
      g.ram[ram_map::kMagicRefill] = 0xFF;
    // The baseline follows the spells outside towns as well, so a spell gained elsewhere does not
    // cause a refill on the next visit to a town.
    s.status[2] = learned;
    s.status[3] |= kSpellsValid;
  }
  if (o.overworld_softlock_warp) {
    // Paused on the overworld with A, B and Select held.
    const bool held = g.ram[ram_map::kGameMode] == ram_map::mode::kOverworld && g.ram[ram_map::kWorld] == 0 &&
                      g.ram[ram_map::kPauseState] == 2 && g.ram[ram_map::kBootStage] == 1 &&
                      (g.ports.pad1 & 0x07) == 0x07;
    uint16_t& frames = s.counters[0];
    // One frame without the full combination starts the count again, so the 180 frames must be
    // consecutive.
    frames = held ? static_cast<uint16_t>(std::min<unsigned>(frames + 1u, 0xFFFF)) : uint16_t{0};
    if (frames >= kWarpFrames) {
      frames = 0;
      // Must be set before the game over runs, or hook_die would apply the percentage to a warp.
      s.status[3] |= kWarpFired;
      g.ram[ram_map::kPauseState] = 0;
      g.ram[ram_map::kLives] = 1;
      g.ram[ram_map::kBootStage] = 2;  // to the continue screen
    }
  }
}

}  // namespace vl_core::enh::qol
