// Abilities group: a second jump, repeated stabs, a longer sword, less damage,
// magic regeneration, a stronger Reflect, a dash, a fairy that rescues Hero
// from pits and lava once a scene, and a flute warp between visited towns.
#include "vl_core/enh/abilities.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>

#include "vl_core/enh/enh_hooks.hpp"
#include "vl_core/game.hpp"
#include "vl_core/ram_map.hpp"

namespace vl_core::enh::abilities {

namespace {

// Buttons in the new and held button bytes: A 0x80, B 0x40, Select 0x20.
constexpr uint8_t kButtonA = 0x80;
constexpr uint8_t kButtonB = 0x40;
constexpr uint8_t kButtonSelect = 0x20;

// Battery RAM: the area tables and the shots' property bytes.
constexpr uint16_t kLocationY = 0x6A00;      // + location, bit 7 a flag
constexpr uint16_t kLocationX = 0x6A3F;      // + location, bits 6-7 flags
constexpr uint16_t kLocationKind = 0x6ABD;   // + location, bits 2-4: 1 and 2 are towns
constexpr uint16_t kShotProperties = 0x6D17;  // + shot type, bits 6-7 added
constexpr uint8_t kLocations = 62;

// Bank 0: the jump-speed table (high bytes, then low) and the dash's limits.
constexpr size_t kJumpSpeedHigh = 0x1470;
constexpr size_t kJumpSpeedLow = 0x1474;
constexpr size_t kSpeedLimits = 0x13B3;
constexpr std::array<uint8_t, 2> kRunLimits{0x18, 0xE8};   // +24, -24
constexpr std::array<uint8_t, 2> kDashLimits{0x27, 0xD9};  // +39, -39
constexpr int kSlowestDash = 25;

constexpr uint16_t kDoubleJump = 0x94C5;
constexpr uint16_t kStab = 0x959C;
constexpr uint16_t kRun = 0x93BC;
constexpr uint16_t kOverworldButtons = 0x8558;
constexpr uint16_t kShotBounce = 0xE3B9;

// Fixed-bank places, counted back from the end of the PRG: the sword box's
// offsets ($E99C, F8 02) and LDA #width ($E9B4, A9 0E); the RTS before the
// damage table ($E2AE), the table ($E2AF, 56 bytes) and the start of the
// Hero-hit routine that reads it ($E2EF, LDY $A1,X).
constexpr size_t kSwordOffsets = 5732;
constexpr std::array<uint8_t, 2> kSwordOffsetsOld{0xF8, 0x02};
constexpr size_t kSwordWidth = 5708;
constexpr std::array<uint8_t, 2> kSwordWidthOld{0xA9, 0x0E};
constexpr uint8_t kSwordReachMax = 3;
constexpr size_t kDamageRts = 7506;
constexpr std::array<uint8_t, 1> kDamageRtsOld{0x60};
constexpr size_t kDamageTable = 7505;
constexpr size_t kDamageEntries = 56;
constexpr size_t kHeroHit = 7441;
constexpr std::array<uint8_t, 2> kHeroHitOld{0xB4, 0xA1};

// The same places as fixed-bank addresses (one with them for a PRG of 128 KiB
// or more, as every game's is), and the dash's limits in bank 0.
constexpr PatchCheck kSwordChecks[] = {{std::nullopt, 0xE99C, kSwordOffsetsOld}, {std::nullopt, 0xE9B4, kSwordWidthOld}};
constexpr PatchCheck kDamageChecks[] = {{std::nullopt, 0xE2AE, kDamageRtsOld}, {std::nullopt, 0xE2EF, kHeroHitOld}};
constexpr PatchCheck kDashChecks[] = {{0, 0x93B3, kRunLimits}};
constexpr std::string_view kSwordOptions[] = {"sword_reach_px"};
constexpr std::string_view kDamageOptions[] = {"damage_reduction_pct"};
constexpr std::string_view kDashOptions[] = {"dash_speed"};
constexpr GuardedPatch kDashPatch{kDashChecks, kDashOptions};
constexpr GuardedPatch kPatches[] = {{kSwordChecks, kSwordOptions}, {kDamageChecks, kDamageOptions}, kDashPatch};

constexpr uint16_t kStabPause = 10;
constexpr uint16_t kRegenFrames = 128;
constexpr uint8_t kRegenPoints = 2;

// scratch[15] bits.
constexpr uint8_t kSafeKept = 0x01;
constexpr uint8_t kRescueUsed = 0x02;

const AbilityOpts& opts(const game::Game& g) { return g.enh_options.abilities; }

uint8_t& battery(game::Game& g, uint16_t address) { return g.battery_ram[address - 0x6000]; }
uint8_t battery(const game::Game& g, uint16_t address) { return g.battery_ram[address - 0x6000]; }

bool is_town(const game::Game& g, uint8_t location) {
  const unsigned kind = (battery(g, static_cast<uint16_t>(kLocationKind + location)) >> 2) & 7;
  return kind == 1 || kind == 2;
}

// The n-th town location of the table (from 0), if there are that many.
std::optional<uint8_t> nth_town(const game::Game& g, unsigned n) {
  for (uint8_t j = 0; j < kLocations; ++j) {
    if (!is_town(g, j)) continue;
    if (n == 0) return j;
    --n;
  }
  return std::nullopt;
}

unsigned towns_before(const game::Game& g, uint8_t location) {
  unsigned n = 0;
  for (uint8_t j = 0; j < location; ++j) n += is_town(g, j) ? 1 : 0;
  return n;
}

// The visited-town set of the region: West (0) and East (2) keep one.
uint8_t* town_set(game::Game& g) {
  switch (g.ram[ram_map::kRegion]) {
    case 0: return &g.enh_state.scratch[8];
    case 2: return &g.enh_state.scratch[9];
    default: return nullptr;
  }
}

void warp_to(game::Game& g, uint8_t location) {
  auto& r = g.ram;
  r[ram_map::kOverworldY] = battery(g, static_cast<uint16_t>(kLocationY + location)) & 0x7F;
  r[ram_map::kOverworldX] = battery(g, static_cast<uint16_t>(kLocationX + location)) & 0x3F;
  r[ram_map::kArea] = location;
  r[ram_map::kSceneDone] = 0;
  ++r[ram_map::kSceneCount];
  r[ram_map::kGameMode] = ram_map::mode::kEnterLocation;
  r[ram_map::kNextMode] = ram_map::mode::kEnterLocation;
  r[ram_map::kLevelUpRequest] = 0;
}

void regenerate(game::Game& g) {
  auto& r = g.ram;
  const uint8_t mode = r[ram_map::kGameMode];
  if ((mode != ram_map::mode::kSideView && mode != ram_map::mode::kOverworld) || r[ram_map::kLevelUpRequest] != 0 ||
      r[ram_map::kPauseState] != 0)
    return;
  uint16_t& frames = g.enh_state.counters[1];
  if (++frames < kRegenFrames) return;
  frames = 0;
  const uint8_t cap = static_cast<uint8_t>(r[ram_map::kMagicContainers] * 32 - 1);
  if (r[ram_map::kMagic] < cap)
    r[ram_map::kMagic] = static_cast<uint8_t>(std::min<unsigned>(r[ram_map::kMagic] + kRegenPoints, cap));
}

void rescue(game::Game& g) {
  auto& r = g.ram;
  auto& s = g.enh_state.scratch;
  if (r[ram_map::kGameMode] != ram_map::mode::kSideView) {
    s[15] = 0;
    return;
  }
  if (r[ram_map::kHeroState] == 1 && r[ram_map::kInAir] == 0) {
    if ((r[ram_map::kCollision] & 0x04) && r[ram_map::kDialogue] == 0 && r[ram_map::kFairyFlight] == 0) {
      s[12] = r[ram_map::kHeroXLow];
      s[13] = r[ram_map::kHeroXPage];
      s[14] = r[ram_map::kHeroY];
      s[15] |= kSafeKept;
    }
    return;
  }
  if (r[ram_map::kHeroState] != 2 || (s[15] & (kSafeKept | kRescueUsed)) != kSafeKept) return;
  r[ram_map::kHeroXLow] = s[12];
  r[ram_map::kHeroXPage] = s[13];
  r[ram_map::kHeroY] = s[14];
  r[ram_map::kHeroState] = 1;
  for (uint16_t a : {ram_map::kVelocityY, ram_map::kYFraction, ram_map::kInAir, ram_map::kHeroSpeed, ram_map::kHitTimer,
                     ram_map::kSwordAction})
    r[a] = 0;
  s[15] |= kRescueUsed;
}

void note_town(game::Game& g) {
  auto& r = g.ram;
  uint8_t& seen = g.enh_state.scratch[11];
  const uint8_t before = seen;
  seen = r[ram_map::kGameMode];
  if (before != ram_map::mode::kOverworld || seen == ram_map::mode::kOverworld) return;
  uint8_t* set = town_set(g);
  const uint8_t location = r[ram_map::kArea];
  if (set == nullptr || location >= kLocations || !is_town(g, location)) return;
  const unsigned i = towns_before(g, location);
  if (i <= 7) *set = static_cast<uint8_t>(*set | 1u << i);
}

constexpr std::string_view kReflectOptions[] = {"reflect_more"};
constexpr FixedBankHook kReflectHook{kShotBounce, "enh_abilities_reflect_more", reflect_hook, std::nullopt,
                                     kReflectOptions};

}  // namespace

std::span<const FixedBankHook> fixed_bank_hooks() { return {&kReflectHook, 1}; }

std::span<const GuardedPatch> guarded_patches() { return kPatches; }

uint8_t reduced_damage(uint8_t e, uint8_t pct) {
  if (e == 0) return 0;
  const unsigned c = pct > 100 ? 0 : 100u - pct;
  const unsigned scaled = c * e;
  return scaled < 50 ? uint8_t{1} : static_cast<uint8_t>((scaled + 50) / 100);
}

bool bank0_mapped(const game::Game& g) {
  const size_t n = g.prg.size();
  return n != 0 && n % game::kPrgBankBytes == 0 && bank_at_8000(g) == 0;
}

void install(game::Game& g, const AbilityOpts& o) {
  if (o.double_jump) hook(g, "enh_abilities_double_jump", 0, kDoubleJump, double_jump_hook);
  if (o.stab_frenzy) hook(g, "enh_abilities_stab_frenzy", 0, kStab, frenzy_hook);
  if (o.dash_speed) hook(g, "enh_abilities_dash", 0, kRun, dash_hook);
  if (o.flute_warp) hook(g, "enh_abilities_flute_warp", 0, kOverworldButtons, flute_hook);
  if (o.reflect_more) hook(g, kReflectHook);

  const size_t end = g.prg.size();
  if (end < game::kPrgBankBytes) return;
  if (o.sword_reach_px != 0 && prg_holds(g, end - kSwordOffsets, kSwordOffsetsOld) &&
      prg_holds(g, end - kSwordWidth, kSwordWidthOld)) {
    const uint8_t k = std::min(o.sword_reach_px, kSwordReachMax);
    patch_prg(g, end - kSwordOffsets + 1, {static_cast<uint8_t>(2 - k)});
    patch_prg(g, end - kSwordWidth + 1, {static_cast<uint8_t>(14 + k)});
  }
  if (o.damage_reduction_pct != 0 && prg_holds(g, end - kDamageRts, kDamageRtsOld) &&
      prg_holds(g, end - kHeroHit, kHeroHitOld)) {
    std::array<uint8_t, kDamageEntries> table{};
    const auto from = g.prg.begin() + static_cast<ptrdiff_t>(end - kDamageTable);
    std::transform(from, from + kDamageEntries, table.begin(),
                   [&](uint8_t e) { return reduced_damage(e, o.damage_reduction_pct); });
    patch_prg(g, end - kDamageTable, table);
  }
}

void double_jump_hook(game::Game& g) {
  auto& r = g.ram;
  uint8_t& status = g.enh_state.status[0];
  const bool on = bank0_mapped(g) && opts(g).double_jump;
  if (on && r[ram_map::kInAir] != 0 && (r[ram_map::kNewButtons] & kButtonA) && r[ram_map::kHitTimer] == 0 &&
      r[ram_map::kDialogue] == 0 && r[ram_map::kFairyFlight] == 0 && !(status & 1)) {
    // The ROM's own jump speed for a running or standing start.
    size_t i = r[ram_map::kHeroSpeed] >= 19 && r[ram_map::kHeroSpeed] <= 236 ? 1 : 0;
    if (r[ram_map::kJumpTable] == 0) i += 2;
    r[ram_map::kSwordAction] = 0;
    r[ram_map::kStabTimer] = 0;
    r[ram_map::kVelocityY] = g.prg[kJumpSpeedHigh + i];
    r[ram_map::kYFraction] = g.prg[kJumpSpeedLow + i];
    r[ram_map::kInAir] = 2;
    status |= 1;
  }
  call_original(g, kDoubleJump);
  if (on && r[ram_map::kInAir] == 0) status &= static_cast<uint8_t>(~1u);
}

void frenzy_hook(game::Game& g) {
  auto& r = g.ram;
  uint16_t& pause = g.enh_state.counters[2];
  const bool held = !(r[ram_map::kNewButtons] & kButtonB) && (r[ram_map::kHeldButtons] & kButtonB);
  if (!bank0_mapped(g) || !opts(g).stab_frenzy || !held || r[ram_map::kHitTimer] != 0 || pause != 0 ||
      r[ram_map::kSwordAction] == 1 || r[ram_map::kSwordAction] == 2) {
    call_original(g, kStab);
    return;
  }
  if (r[ram_map::kSwordAction] >= 3) r[ram_map::kSwordAction] = 4;
  r[ram_map::kNewButtons] |= kButtonB;  // as if B had just been pressed
  pause = kStabPause;
  call_original(g, kStab);
  r[ram_map::kNewButtons] &= static_cast<uint8_t>(~kButtonB);
}

void dash_hook(game::Game& g) {
  if (!bank0_mapped(g) || !opts(g).dash_speed) {
    call_original(g, kRun);
    return;
  }
  auto& r = g.ram;
  const int before = static_cast<int8_t>(r[ram_map::kHeroSpeed]);
  if ((r[ram_map::kHeldButtons] & kButtonB) && r[ram_map::kSwordAction] == 0 && r[ram_map::kHitTimer] == 0 &&
      holds(g.prg, kDashPatch)) {
    // The limits raised in the PRG for this call only: not a patch.
    g.write_prg(kSpeedLimits, kDashLimits);
    call_original(g, kRun);
    g.write_prg(kSpeedLimits, kRunLimits);
    return;
  }
  call_original(g, kRun);
  // Out of a dash: one unit slower per call instead of the normal limit at once.
  const int limit = std::max(std::abs(before), kSlowestDash) - 1;
  const int now = static_cast<int8_t>(r[ram_map::kHeroSpeed]);
  if (std::abs(now) > limit) r[ram_map::kHeroSpeed] = static_cast<uint8_t>(now < 0 ? -limit : limit);
}

void flute_hook(game::Game& g) {
  auto& r = g.ram;
  uint8_t* set = town_set(g);
  const bool asked = bank0_mapped(g) && opts(g).flute_warp && r[ram_map::kGameMode] == ram_map::mode::kOverworld &&
                     (r[ram_map::kHeldButtons] & kButtonSelect) && (r[ram_map::kNewButtons] & kButtonB) &&
                     r[ram_map::kOverworldMoving] == 0 && set != nullptr && *set != 0;
  if (!asked) {
    call_original(g, kOverworldButtons);
    return;
  }
  uint8_t& start = g.enh_state.scratch[10];
  unsigned o = start % 8u;
  while (!(*set & 1u << o)) o = (o + 1) % 8;
  const std::optional<uint8_t> location = nth_town(g, o);
  if (!location) {
    call_original(g, kOverworldButtons);
    return;
  }
  start = static_cast<uint8_t>(o + 1);
  warp_to(g, *location);
}

void reflect_hook(game::Game& g) {
  if (!opts(g).reflect_more || g.ram[ram_map::kReflectOn] == 0) {
    call_original(g, kShotBounce);
    return;
  }
  const uint8_t type = g.ram[(ram_map::kProjectileType + g.cpu.x) & 0x7FF];
  uint8_t& property = battery(g, static_cast<uint16_t>(kShotProperties + type));
  const uint8_t kept = property;
  const uint8_t bouncing = kept | 0xC0;
  property = bouncing;
  call_original(g, kShotBounce);
  if (property == bouncing) property = kept;
}

void end_of_frame(game::Game& g, const AbilityOpts& o) {
  uint16_t& pause = g.enh_state.counters[2];
  if (o.stab_frenzy && pause != 0) --pause;
  if (o.mp_regen) regenerate(g);
  if (o.rescue_fairy) rescue(g);
  if (o.flute_warp) note_town(g);
}

}  // namespace vl_core::enh::abilities
