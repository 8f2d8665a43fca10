// Enemy group: palace enemies and bosses of bank 4. Small PRG patches, hooks
// that run the routine and correct what it did (or decide in its place), and
// the boss delay timer at the frame's end.
#include "vl_core/enh/enemies.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "vl_core/enh/enh_hooks.hpp"
#include "vl_core/game.hpp"
#include "vl_core/ram_map.hpp"

namespace vl_core::enh::enemies {

namespace {

// Object n: 0 Hero, 1-6 enemy slots 0-5, 7-12 projectile slots 0-5.
constexpr size_t kSlots = 6;
constexpr uint8_t kEnemyBank = 4;
constexpr uint8_t kWiped = 0xF8;
constexpr uint8_t kMagoType = 0x1D;
constexpr uint16_t kDelayArmed = 0x8078;  // bit 15 armed, 120 frames
// The low 15 bits count the frames left. Bit 15 stays set when they run out, so a spent timer
// reads 0x8000 rather than 0 and the same fight cannot arm it again.
constexpr uint16_t kDelayLeft = 0x7FFF;

constexpr uint16_t kIkTest = 0x9D40;
constexpr uint16_t kStalfos = 0x965A;
constexpr uint16_t kWizard = 0xAE4F;
constexpr uint16_t kMago = 0xB7C5;
constexpr uint16_t kHorsehead = 0xBB5F;
constexpr uint16_t kHelmetGooma = 0xBAC3;
constexpr uint16_t kCarock = 0xAE7B;
constexpr uint16_t kBarba = 0xB11F;

// Bank 4 $9D38: LDA $A1,X ... JMP $9DEE becomes JSR $9D40 / BCC $9D52 /
// JMP $9DEE and no-operations up to $9D51.
constexpr size_t kIkPatchAt = 0x11D38;
constexpr std::array<uint8_t, 2> kIkGuardHead{0xB5, 0xA1};
constexpr std::array<uint8_t, 3> kIkGuardTail{0x4C, 0xEE, 0x9D};
// The JSR lands inside the no-operations that this patch itself writes, which leaves $9D40 free
// for the hook. The BCC at $9D3B counts its $15 bytes from $9D3D and so reaches $9D52 when the
// carry is clear.
constexpr std::array<uint8_t, 26> kIkPatch{0x20, 0x40, 0x9D, 0x90, 0x15, 0x4C, 0xEE, 0x9D, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA,
                                           0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA};
constexpr uint64_t kIkCharge = 40;

// Ra's hit points in the tables at $9421 of banks 4 and 5.
constexpr std::array<size_t, 2> kRaHp{0x1142B, 0x15437};

// Mago: the two ADC $B7BE,X / ADC $B7C0,X that read the table, and the two
// table bytes set to 0.
constexpr std::array<uint8_t, 3> kMagoRead{0x7D, 0xBE, 0xB7};
constexpr std::array<uint8_t, 3> kMagoRead2{0x7D, 0xC0, 0xB7};
// Bank 4 begins at 0x10000 in PRG, so these are $B7C0 and $B7C2, the entries both reads reach when
// X is 2.
constexpr std::array<size_t, 2> kMagoTable{0x137C0, 0x137C2};

// Carock: CMP #$D0 and CMP #$E0 lowered by $10.
constexpr size_t kCarockCmp = 0x12EA6;
constexpr std::array<uint8_t, 2> kCarockCmpOld{0xC9, 0xD0};
constexpr size_t kCarockCmp2 = 0x12EAA;
constexpr std::array<uint8_t, 2> kCarockCmp2Old{0xC9, 0xE0};

// The two checks cover the first two and the last three bytes of the 26 that the patch overwrites.
constexpr PatchCheck kIkChecks[] = {{kEnemyBank, 0x9D38, kIkGuardHead}, {kEnemyBank, 0x9D4F, kIkGuardTail}};
constexpr PatchCheck kMagoChecks[] = {{kEnemyBank, 0xB7ED, kMagoRead}, {kEnemyBank, 0xB7F6, kMagoRead2}};
constexpr PatchCheck kCarockChecks[] = {{kEnemyBank, 0xAEA6, kCarockCmpOld}, {kEnemyBank, 0xAEAA, kCarockCmp2Old}};
constexpr std::string_view kIkOptions[] = {"ironknuckle_aggro"};
constexpr std::string_view kMagoOptions[] = {"mago_balance"};
constexpr std::string_view kCarockOptions[] = {"carock_longer_vuln"};
constexpr GuardedPatch kIkPatchGuard{kIkChecks, kIkOptions};
constexpr GuardedPatch kMagoPatch{kMagoChecks, kMagoOptions};
constexpr GuardedPatch kCarockPatch{kCarockChecks, kCarockOptions};
constexpr GuardedPatch kPatches[] = {kIkPatchGuard, kMagoPatch, kCarockPatch};

// Each salt sits above bit 19. The slot (at most 5) uses bits 16 to 18 and the two RAM bytes bits
// 0 to 15, so the sum in position_hash never carries from one part into another.
constexpr uint32_t kWizardSalt = 0x100000;
constexpr uint32_t kMagoSalt = 0x200000;

bool bank4(const game::Game& g) { return bank_at_8000(g) == kEnemyBank; }

// The remainder keeps the slot within 0 to 5 whatever the RAM byte holds, so indexing by it stays
// inside the six slots.
uint8_t slot_of(const game::Game& g) { return static_cast<uint8_t>(g.ram[ram_map::kSlotNumber] % kSlots); }

uint16_t object_x(const game::Game& g, size_t n) {
  return static_cast<uint16_t>(g.ram[ram_map::kHeroXPage + n] << 8 | g.ram[ram_map::kHeroXLow + n]);
}

uint16_t camera_x(const game::Game& g) {
  return static_cast<uint16_t>(g.ram[ram_map::kCameraPage] << 8 | g.ram[ram_map::kCameraX]);
}

std::array<uint8_t, kSlots> fire_of(const game::Game& g) {
  std::array<uint8_t, kSlots> out{};
  std::copy_n(g.ram.begin() + ram_map::kProjectileType, kSlots, out.begin());
  return out;
}

// Built from the frame count and RAM alone, so the same game state gives the same hash again.
uint32_t slot_hash(const game::Game& g, uint8_t k, uint32_t salt) {
  return position_hash(static_cast<uint32_t>(g.enh_state.frame), k, g.ram[ram_map::kFrameCounter],
                       g.ram[ram_map::kRandom + k], salt);
}

const EnemyOpts& opts(const game::Game& g) { return g.enh_options.enemies; }

}  // namespace

uint8_t ra_halved(uint8_t hp) {
  // A plain halving would turn 1 into 0, so small values are held at 1; 9 gives 4.
  if (hp == 0 || hp == 0xFF) return hp;
  return hp >= 4 ? static_cast<uint8_t>(hp / 2) : uint8_t{1};
}

// Works in screen terms where a larger y is lower. With the hero at y 100, the game's own test
// stops at an enemy y of 142 (42 below) and the longer one at 152. The height limit comes first in
// both, so facing the hero in the wide view overrides only the type and $C9 conditions.
bool ik_carry(const IronKnuckleView& v, bool aggro) {
  const bool above = v.enemy_y < v.hero_y;
  // For an enemy above the hero this wraps to a huge number, which does no harm because `above`
  // already decides those cases.
  const unsigned below_by = static_cast<unsigned>(v.enemy_y - v.hero_y);
  const bool may_attack_type = v.type >= 0x18 && (v.c9 & 0x0C) != 0;
  if (!aggro) return may_attack_type || above || below_by >= 42;
  if (above || below_by >= 52) return true;
  // Signed, since an enemy left of the camera gives a negative distance. With a margin of 40 the
  // accepted range is -40 to 295.
  const int d = int{v.enemy_x} - int{v.camera_x};
  const int m = v.margin_px;
  const bool in_wide_view = v.wide && d >= -m && d < 256 + m;
  const bool faces_hero = (v.hero_x >= v.enemy_x) == (v.facing == 1);
  if (in_wide_view && faces_hero) return false;
  if (v.type < 0x18) return false;
  return (v.c9 & 0x0C) != 0;
}

uint32_t position_hash(uint32_t frame, uint8_t slot, uint8_t frame_counter, uint8_t slot_byte, uint32_t salt) {
  const uint32_t s = (uint32_t{slot} << 16) + (uint32_t{frame_counter} << 8 | slot_byte) + salt;
  // Multiplications wrap at 32 bits on purpose. The shifts fold high bits back into the low ones,
  // which matter because callers take small remainders and masks of the result.
  uint32_t h = (frame * 0x9E3779B1u) ^ s;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

// With the hero at 300, the camera at 200 and hash 0x10A, r is 10 + 40 = 50 and bit 8 picks the
// right side, giving 350. With the hero at 420 the right side is cut to 432, only 12 pixels away,
// so the left side, 370, is used.
uint16_t mago_x(uint16_t hero_x, uint16_t camera_x, uint32_t hash) {
  const int p = hero_x;
  const int lo = std::min(int{camera_x} + 8, 0xFFFF);
  const int hi = std::min(int{camera_x} + 232, 0xFFFF);
  const int r = static_cast<int>(hash & 0x3F) + 40;
  const int right = std::clamp(std::min(p + r, 0xFFFF), lo, hi);
  const int left = std::clamp(std::max(p - r, 0), lo, hi);
  const bool to_right = (hash & 0x100) != 0;
  const int first = to_right ? right : left;
  const int other = to_right ? left : right;
  return static_cast<uint16_t>(std::abs(first - p) < 20 ? other : first);
}

// The start, half of n rounded up, is never below the root, so the steps fall until they stop
// improving: 50 goes 25, 13, 8, 7 and returns 7. Values below 2 leave early, as 0 would lead to a
// division by zero.
uint64_t isqrt(uint64_t n) {
  if (n < 2) return n;
  uint64_t x = n - n / 2;
  for (;;) {
    const uint64_t y = (x + n / x) / 2;
    if (y >= x) return x;
    x = y;
  }
}

// Keeps the length of the old velocity and replaces its direction. A velocity of (-16, 0) with the
// target 30 right and 40 down has speed 16 and distance 50, and becomes (10, 13).
std::pair<int8_t, int8_t> aim_velocity(int8_t vx, int8_t vy, int64_t source_x, int64_t source_y, int64_t target_x,
                                       int64_t target_y) {
  const uint64_t speed = isqrt(static_cast<uint64_t>(int64_t{vx} * vx + int64_t{vy} * vy));
  const int64_t dx = target_x - source_x;
  const int64_t dy = target_y - source_y;
  const uint64_t dist = isqrt(static_cast<uint64_t>(std::llabs(dx * dx + dy * dy)));
  if (speed == 0 || dist == 0) return {vx, vy};
  auto component = [&](int64_t d) {
    // Adding dist before dividing by twice dist rounds to nearest. The cap is needed because two
    // components of -128 give a speed of 181, which would not fit in int8_t.
    const uint64_t size = std::min<uint64_t>((2 * static_cast<uint64_t>(std::llabs(d)) * speed + dist) / (2 * dist), 127);
    return static_cast<int8_t>(d < 0 ? -static_cast<int>(size) : static_cast<int>(size));
  };
  return {component(dx), component(dy)};
}

std::span<const GuardedPatch> guarded_patches() { return kPatches; }

void install(game::Game& g, const EnemyOpts& o) {
  // The hook depends on the patch: only the JSR written there calls $9D40, and without the patch
  // that address still holds game code. A failed guard therefore skips both.
  if (o.ironknuckle_aggro && holds(g.prg, kIkPatchGuard) && patch_prg(g, kIkPatchAt, kIkPatch)) {
    hook(g, "enh_enemies_ik_aggro", kEnemyBank, kIkTest, ik_aggro, kIkCharge);
  }
  if (o.ra_hp_reduced) {
    // No guard: the halving is relative, so it acts on a varied table too.
    for (size_t at : kRaHp) {
      if (at >= g.prg.size()) continue;
      const uint8_t hp = ra_halved(g.prg[at]);
      // Unchanged values such as 0, 1 and 255 are not written, so they leave no entry to undo.
      if (hp != g.prg[at]) patch_prg(g, at, {hp});
    }
  }
  if (o.stalfos_upthrust_fix) hook(g, "enh_enemies_stalfos", kEnemyBank, kStalfos, stalfos, 0);
  if (o.wizard_teleport_wide) hook(g, "enh_enemies_wizard", kEnemyBank, kWizard, wizard, 0);
  if (o.mago_balance) {
    // The guard looks at the instructions that read the table, not at the table bytes, which may
    // hold other values. The hook below does not depend on it.
    if (holds(g.prg, kMagoPatch)) {
      for (size_t at : kMagoTable) patch_prg(g, at, {0x00});
    }
    hook(g, "enh_enemies_mago", kEnemyBank, kMago, mago, 0);
  }
  if (o.boss_first_attack_delay) hook(g, "enh_enemies_horsehead", kEnemyBank, kHorsehead, horsehead, 0);
  // Two options share this hook, so either one installs it and the handler tests each switch
  // itself.
  if (o.boss_first_attack_delay || o.helmethead_fix) {
    hook(g, "enh_enemies_helmet_gooma", kEnemyBank, kHelmetGooma, helmet_gooma, 0);
  }
  if (o.carock_longer_vuln && holds(g.prg, kCarockPatch)) {
    // The + 1 skips the CMP opcode, so only the operand changes.
    patch_prg(g, kCarockCmp + 1, {0xC0});
    patch_prg(g, kCarockCmp2 + 1, {0xD0});
  }
  if (o.boss_first_attack_delay) hook(g, "enh_enemies_carock", kEnemyBank, kCarock, carock, 0);
  if (o.barba_aim) hook(g, "enh_enemies_barba", kEnemyBank, kBarba, barba, 0);
}

// In bank 4 the original is not run at all, since the patch left only no-operations there. The
// answer goes back in the carry, which the patched BCC tests, and the other flags are kept.
void ik_aggro(game::Game& g) {
  if (!bank4(g)) {
    call_original(g, kIkTest);
    return;
  }
  const uint8_t k = slot_of(g);
  const IronKnuckleView v{
      .enemy_x = object_x(g, 1u + k),
      .enemy_y = g.ram[ram_map::kHeroY + 1 + k],
      .hero_x = object_x(g, 0),
      .hero_y = g.ram[ram_map::kHeroY],
      .type = g.ram[ram_map::kEnemyType + k],
      .facing = g.ram[ram_map::kObjectFacing + 1 + k],
      .c9 = g.ram[ram_map::kAttackBits],
      .camera_x = camera_x(g),
      .wide = g.wide_state.enabled,
      .margin_px = g.wide_state.margin_px,
  };
  const bool carry = ik_carry(v, opts(g).ironknuckle_aggro);
  g.cpu.p = static_cast<uint8_t>((g.cpu.p & ~cpu::kFlagC) | (carry ? cpu::kFlagC : 0));
}

void stalfos(game::Game& g) {
  const uint8_t world = g.ram[ram_map::kWorld];
  if (!bank4(g) || (world != 3 && world != 4) || !opts(g).stalfos_upthrust_fix) {
    call_original(g, kStalfos);
    return;
  }
  // Taken before the call because the routine may overwrite it. It is put back only if the routine
  // itself wrote $F8; a byte that was $F8 already, or that received some other value, is left as
  // it is.
  const uint8_t kept = g.ram[ram_map::kSwordY];
  call_original(g, kStalfos);
  if (kept != kWiped && g.ram[ram_map::kSwordY] == kWiped) g.ram[ram_map::kSwordY] = kept;
}

void wizard(game::Game& g) {
  if (!bank4(g) || g.ram[ram_map::kWorld] != 4 || !opts(g).wizard_teleport_wide) {
    call_original(g, kWizard);
    return;
  }
  const uint8_t k = slot_of(g);
  const uint8_t timer = g.ram[ram_map::kEnemyItem + k];
  call_original(g, kWizard);
  // Acts only in the call that takes the timer from 1 to 64 down to 0. Without the earlier value,
  // a timer resting at 0 would move the enemy on every call.
  if (timer < 1 || timer > 64 || g.ram[ram_map::kEnemyItem + k] != 0) return;
  const uint32_t h = slot_hash(g, k, kWizardSalt);
  // The page byte is capped at 3 and gives one more than itself, so 0 allows page 0 only and 7
  // allows pages 0 to 3. The low byte comes from higher hash bits and lies in 16 to 223.
  const uint32_t pages = std::min<uint32_t>(g.ram[ram_map::kWizardPages], 3) + 1;
  g.ram[ram_map::kHeroXPage + 1 + k] = static_cast<uint8_t>(h % pages);
  g.ram[ram_map::kHeroXLow + 1 + k] = static_cast<uint8_t>((h >> 8) % 208 + 16);
}

void mago(game::Game& g) {
  if (!bank4(g) || g.ram[ram_map::kWorld] != 3 || !opts(g).mago_balance) {
    call_original(g, kMago);
    return;
  }
  const uint8_t k = slot_of(g);
  call_original(g, kMago);
  if (g.ram[ram_map::kEnemyItem + k] >= 0xA0) return;
  // A second living Mago in any other slot leaves the position to the game's routine.
  for (size_t j = 0; j < kSlots; ++j) {
    if (j != k && g.ram[ram_map::kEnemyExists + j] != 0 && g.ram[ram_map::kEnemyType + j] == kMagoType) return;
  }
  const uint16_t x = mago_x(object_x(g, 0), camera_x(g), slot_hash(g, k, kMagoSalt));
  g.ram[ram_map::kHeroXPage + 1 + k] = static_cast<uint8_t>(x >> 8);
  g.ram[ram_map::kHeroXLow + 1 + k] = static_cast<uint8_t>(x);
}

void barba(game::Game& g) {
  if (!bank4(g) || g.ram[ram_map::kWorld] != 4 || !opts(g).barba_aim) {
    call_original(g, kBarba);
    return;
  }
  const auto before = fire_of(g);
  call_original(g, kBarba);
  const int64_t target_x = int64_t{object_x(g, 0)} + 8;
  const int64_t target_y = int64_t{g.ram[ram_map::kHeroY]} + 16;
  for (size_t j = 0; j < kSlots; ++j) {
    // Only slots that were empty before the call and filled by it are aimed, so shots already in
    // flight keep their course.
    if (before[j] != 0 || g.ram[ram_map::kProjectileType + j] == 0) continue;
    const size_t n = 7 + j;
    const auto [vx, vy] = aim_velocity(static_cast<int8_t>(g.ram[ram_map::kHeroSpeed + n]),
                                       static_cast<int8_t>(g.ram[ram_map::kVelocityY + n]), int64_t{object_x(g, n)} + 4,
                                       int64_t{g.ram[ram_map::kHeroY + n]} + 4, target_x, target_y);
    g.ram[ram_map::kHeroSpeed + n] = static_cast<uint8_t>(vx);
    g.ram[ram_map::kVelocityY + n] = static_cast<uint8_t>(vy);
    // Facing follows the new horizontal direction; a purely vertical shot keeps the facing it had.
    if (vx != 0) g.ram[ram_map::kObjectFacing + n] = vx > 0 ? 1 : 2;
  }
}

void boss_with_delay(game::Game& g, uint16_t address, bool slot_state) {
  if (!opts(g).boss_first_attack_delay) {
    call_original(g, address);
    return;
  }
  // The snapshots must precede the call, as they are what later tells new fire and a new state
  // from old.
  const auto before = fire_of(g);
  const uint8_t k = slot_of(g);
  const uint8_t state = g.ram[ram_map::kEnemyAction + k];
  const uint8_t state_b = g.ram[ram_map::kEnemyStateB + k];
  call_original(g, address);
  uint16_t& timer = g.enh_state.counters[3];
  if (timer == 0 && g.ram[ram_map::kInputFlag] != 0) {
    // Arming does not return, so fire made by this very call is removed as well.
    timer = kDelayArmed;
  } else if ((timer & kDelayLeft) == 0) {
    return;
  }
  for (size_t j = 0; j < kSlots; ++j) {
    if (before[j] == 0) g.ram[ram_map::kProjectileType + j] = 0;
  }
  // Only a step away from state 0 is undone, along with the second state byte. A boss already in
  // another state carries on.
  if (slot_state && state == 0 && g.ram[ram_map::kEnemyAction + k] != 0) {
    g.ram[ram_map::kEnemyAction + k] = 0;
    g.ram[ram_map::kEnemyStateB + k] = state_b;
  }
}

void horsehead(game::Game& g) {
  if (bank4(g) && g.ram[ram_map::kWorld] == 3) {
    boss_with_delay(g, kHorsehead, true);
  } else {
    call_original(g, kHorsehead);
  }
}

void carock(game::Game& g) {
  if (bank4(g) && g.ram[ram_map::kWorld] == 4) {
    boss_with_delay(g, kCarock, false);
  } else {
    call_original(g, kCarock);
  }
}

void helmet_gooma(game::Game& g) {
  if (!bank4(g) || g.ram[ram_map::kWorld] != 3) {
    call_original(g, kHelmetGooma);
    return;
  }
  const uint8_t k = slot_of(g);
  const bool helmethead = g.ram[ram_map::kRegion] == 0;
  const uint8_t kept = g.ram[ram_map::kSwordY];
  // For the length of the call the routine sees $F8 instead of the real value. It is put back
  // afterwards only if $F8 is still there, so a value the routine wrote wins.
  const bool hold = helmethead && opts(g).helmethead_fix && g.ram[ram_map::kEnemyAction + k] != 0 &&
                    g.ram[ram_map::kHelmetFlag] != 0 && kept != kWiped;
  if (hold) g.ram[ram_map::kSwordY] = kWiped;
  boss_with_delay(g, kHelmetGooma, !helmethead);
  if (hold && g.ram[ram_map::kSwordY] == kWiped) g.ram[ram_map::kSwordY] = kept;
}

void end_of_frame(game::Game& g, const EnemyOpts& o) {
  if (!o.boss_first_attack_delay) return;
  uint16_t& timer = g.enh_state.counters[3];
  const uint8_t world = g.ram[ram_map::kWorld];
  if (world != 3 && world != 4) {
    timer = 0;
    return;
  }
  bool boss = false;
  for (size_t j = 0; j < kSlots; ++j) {
    const uint8_t type = g.ram[ram_map::kEnemyType + j];
    // The type counts only together with the slot's exists byte, because a type left in an empty
    // slot would keep the timer from being reset.
    const bool boss_type = world == 3 ? (type == 0x20 || type == 0x21) : type == 0x22;
    boss = boss || (g.ram[ram_map::kEnemyExists + j] != 0 && boss_type);
  }
  // Going back to 0 when no boss is left lets the next fight arm the delay afresh.
  if (!boss) {
    timer = 0;
  } else if ((timer & kDelayLeft) != 0) {
    --timer;
  }
}

}  // namespace vl_core::enh::enemies
