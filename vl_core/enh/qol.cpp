// Quality-of-life group: continue points, experience kept at game over, lives
// from dolls, the town end matching the approach, magic refill from wise men,
// spells without enough magic containers, the overworld softlock warp.
#include "vl_core/enh/qol.hpp"

#include <algorithm>
#include <array>

#include "vl_core/enh/enh_hooks.hpp"
#include "vl_core/game.hpp"

namespace vl_core::enh::qol {

namespace {

// RAM the group reads and writes.
constexpr uint16_t kItemOfObject = 0x00AF;  // + X: item number, bit 7 a flag
constexpr uint16_t kPauseState = 0x0524;
constexpr uint16_t kApproachSide = 0x0562;
constexpr uint16_t kLives = 0x0700;
constexpr uint16_t kFacing = 0x0701;
constexpr uint16_t kRegion = 0x0706;
constexpr uint16_t kWorld = 0x0707;  // 0 overworld, 1-2 towns, 3-4 palaces, 5 Great Palace
constexpr uint16_t kContinueRegion = 0x070A;
constexpr uint16_t kMagicRefill = 0x070C;
constexpr uint16_t kGameMode = 0x0736;
constexpr uint16_t kAreaEntry = 0x0748;
constexpr uint16_t kStartEnd = 0x075C;
constexpr uint16_t kTitleState = 0x076C;
constexpr uint16_t kExperienceHi = 0x0775;
constexpr uint16_t kExperienceLo = 0x0776;
constexpr uint16_t kSpellsLearned = 0x077B;  // 8 bytes, non-zero = learned

constexpr uint8_t kDoll = 0x12;
constexpr uint16_t kWarpFrames = 180;

// status[3] bits.
constexpr uint8_t kSpellsValid = 0x01;
constexpr uint8_t kContinuePending = 0x02;
constexpr uint8_t kWarpFired = 0x04;
// spot[3] bits.
constexpr uint8_t kTownValid = 0x01;
constexpr uint8_t kPalaceValid = 0x02;

// The wise men's branch that refuses a spell to too few magic containers
// (bank 3, $B52B), and the NOPs over it.
constexpr size_t kContainerTest = 0xF52B;
constexpr std::array<uint8_t, 2> kContainerBranch{0x90, 0x1E};
constexpr std::array<uint8_t, 2> kNops{0xEA, 0xEA};

bool in_town(uint8_t world) { return world == 1 || world == 2; }

uint8_t spot_of(uint8_t region, uint8_t entry) {
  return static_cast<uint8_t>(region * 64 + (entry & 0x3F));
}

uint8_t doll_lives(const EnhState& s) { return static_cast<uint8_t>(std::min<uint8_t>(s.scratch[7], 6) + 3); }

uint16_t experience(const game::Game& g) {
  return static_cast<uint16_t>(g.ram[kExperienceHi] << 8 | g.ram[kExperienceLo]);
}

void set_experience(game::Game& g, uint16_t v) {
  g.ram[kExperienceHi] = static_cast<uint8_t>(v >> 8);
  g.ram[kExperienceLo] = static_cast<uint8_t>(v);
}

// The hooks in the order they are installed, each with the options that need it.
constexpr std::string_view kGameOverOptions[] = {"continue_from", "gameover_keep_xp_pct", "lives_from_dolls",
                                                 "overworld_softlock_warp"};
constexpr std::string_view kDieOptions[] = {"gameover_keep_xp_pct", "overworld_softlock_warp"};
constexpr std::string_view kAreaEntryOptions[] = {"continue_from", "enter_town_from_side"};
constexpr std::string_view kGetItemOptions[] = {"lives_from_dolls"};

constexpr FixedBankHook kHooks[] = {
    {0xCA85, "enh_qol_gameover_choice", hook_gameover_choice, std::nullopt, kGameOverOptions},
    {0xC34F, "enh_qol_restart", hook_restart, 0, kGameOverOptions},
    {0xCA24, "enh_qol_die", hook_die, std::nullopt, kDieOptions},
    {0xCB35, "enh_qol_area_entry", hook_area_entry, std::nullopt, kAreaEntryOptions},
    {0xE771, "enh_qol_get_item", hook_get_item, std::nullopt, kGetItemOptions},
};

}  // namespace

std::span<const FixedBankHook> fixed_bank_hooks() { return kHooks; }

void install(game::Game& g, const QolOpts& o) {
  for (const FixedBankHook& h : kHooks) {
    if (group::any_set(o, h.options)) hook(g, h);
  }
  if (o.no_mp_requirement_for_spells) patch_guarded(g, kContainerTest, kContainerBranch, kNops);
}

void hook_area_entry(game::Game& g) {
  const uint8_t region = g.ram[kRegion];
  const uint8_t continue_region = g.ram[kContinueRegion];
  const uint8_t entry = g.ram[kAreaEntry];
  const uint8_t side = g.ram[kApproachSide];
  call_original(g, 0xCB35);
  if (g.ram[kGameMode] != 0) return;
  EnhState& s = g.enh_state;
  const uint8_t world = g.ram[kWorld];
  if (in_town(world)) {
    s.spot[0] = spot_of(region, entry);
    s.spot[3] |= kTownValid;
    s.spot_set = 1;
    if (!g.enh_options.qol.enter_town_from_side) return;
    // Approached from the left (1): start at the left end; from the right (2): the right end.
    if (side != 1 && side != 2) return;
    const uint8_t v = side == 1 ? 0 : 3;
    if (g.ram[kStartEnd] != v) {
      g.ram[kStartEnd] = v;
      g.ram[kFacing] = v & 1;
    }
  } else if (world >= 3 && world <= 5) {
    s.spot[1] = spot_of(region, entry);
    s.spot[2] = continue_region;
    s.spot[3] |= kPalaceValid;
    s.spot_set = 1;
  }
}

void hook_gameover_choice(game::Game& g) {
  const uint8_t xp_hi = g.ram[kExperienceHi];
  const uint8_t xp_lo = g.ram[kExperienceLo];
  const uint8_t mode = g.ram[kGameMode];
  const uint8_t choice = g.ram[kTitleState];
  call_original(g, 0xCA85);
  EnhState& s = g.enh_state;
  const QolOpts& o = g.enh_options.qol;
  if (g.ram[kTitleState] == choice) {
    if (g.ram[kGameMode] != mode) s.status[3] &= static_cast<uint8_t>(~kWarpFired);
    return;
  }
  if ((s.status[3] & kWarpFired) || o.gameover_keep_xp_pct != 0) {
    g.ram[kExperienceHi] = xp_hi;
    g.ram[kExperienceLo] = xp_lo;
  }
  if (g.ram[kTitleState] == 0) {
    s.status[3] |= kContinuePending;
  } else if (o.lives_from_dolls) {
    g.ram[kLives] = doll_lives(s);
  }
  s.status[3] &= static_cast<uint8_t>(~kWarpFired);
}

void hook_restart(game::Game& g) {
  const uint8_t world = g.ram[kWorld];
  call_original(g, 0xC34F);
  EnhState& s = g.enh_state;
  const QolOpts& o = g.enh_options.qol;
  if (!(s.status[3] & kContinuePending)) {
    // A fresh start forgets the places and the dolls.
    s.spot = {};
    s.spot_set = 0;
    s.scratch[7] = 0;
    s.counters[0] = 0;
    s.status[2] = 0;
    s.status[3] &= static_cast<uint8_t>(~(kSpellsValid | kContinuePending | kWarpFired));
    return;
  }
  s.status[3] &= static_cast<uint8_t>(~kContinuePending);
  const bool to_palace = o.continue_from == ContinueFrom::DungeonEntrance || o.continue_from == ContinueFrom::Both;
  const bool to_town = o.continue_from == ContinueFrom::LastTown || o.continue_from == ContinueFrom::Both;
  if ((world == 3 || world == 4) && to_palace && (s.spot[3] & kPalaceValid)) {
    g.ram[kRegion] = s.spot[1] / 64;
    g.ram[kContinueRegion] = s.spot[2];
    g.ram[kAreaEntry] = s.spot[1] & 0x3F;
  } else if (to_town && (s.spot[3] & kTownValid)) {
    g.ram[kRegion] = s.spot[0] / 64;
    g.ram[kContinueRegion] = s.spot[0] / 64;
    g.ram[kAreaEntry] = s.spot[0] & 0x3F;
  }
  if (o.lives_from_dolls) g.ram[kLives] = doll_lives(s);
}

void hook_die(game::Game& g) {
  const uint16_t points = experience(g);
  call_original(g, 0xCA24);
  if (g.ram[kLives] != 0 || g.ram[kTitleState] == 6) return;
  const uint8_t pct = g.enh_options.qol.gameover_keep_xp_pct;
  if (g.enh_state.status[3] & kWarpFired) {
    set_experience(g, points);
  } else if (pct != 0) {
    set_experience(g, static_cast<uint16_t>(uint32_t{points} * std::min<uint8_t>(pct, 100) / 100));
  }
}

void hook_get_item(game::Game& g) {
  const uint8_t item = g.ram[(kItemOfObject + g.cpu.x) & 0x7FF];
  uint8_t& dolls = g.enh_state.scratch[7];
  if ((item & 0x7F) == kDoll && dolls != 0xFF) ++dolls;
  call_original(g, 0xE771);
}

void end_of_frame(game::Game& g, const QolOpts& o) {
  EnhState& s = g.enh_state;
  if (o.wise_men_restore_mp) {
    uint8_t learned = 0;
    for (int i = 0; i < 8; ++i) {
      if (g.ram[kSpellsLearned + i] != 0) learned |= static_cast<uint8_t>(1u << i);
    }
    const bool new_spell = (learned & ~s.status[2]) != 0;
    if ((s.status[3] & kSpellsValid) && new_spell && in_town(g.ram[kWorld])) g.ram[kMagicRefill] = 0xFF;
    s.status[2] = learned;
    s.status[3] |= kSpellsValid;
  }
  if (o.overworld_softlock_warp) {
    // Paused on the overworld with A, B and Select held.
    const bool held = g.ram[kGameMode] == 5 && g.ram[kWorld] == 0 && g.ram[kPauseState] == 2 &&
                      g.ram[kTitleState] == 1 && (g.ports.pad1 & 0x07) == 0x07;
    uint16_t& frames = s.counters[0];
    frames = held ? static_cast<uint16_t>(std::min<unsigned>(frames + 1u, 0xFFFF)) : uint16_t{0};
    if (frames >= kWarpFrames) {
      frames = 0;
      s.status[3] |= kWarpFired;
      g.ram[kPauseState] = 0;
      g.ram[kLives] = 1;
      g.ram[kTitleState] = 2;  // to the continue screen
    }
  }
}

}  // namespace vl_core::enh::qol
