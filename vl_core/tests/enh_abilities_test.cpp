// The abilities group on a synthetic cartridge: stand-ins of the jump, stab,
// run and overworld-button routines in bank 0 (other code at the same
// addresses in the other banks, which must run as written) and of the shot bounce in
// the fixed bank; the sword and damage patches counted back from the PRG's
// end; the frame-end regeneration, rescue and visited towns. With VL_ROM: the
// guards against the game, and 3000 attract frames with every fix and
// ability on.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "vl_core/bank7/bank7_traps.hpp"
#include "vl_core/enh/enh.hpp"
#include "vl_core/enh/enh_hooks.hpp"
#include "vl_core/ram_map.hpp"
#include "vl_core/routines/enemy_traps.hpp"
#include "vl_core/routines/player_traps.hpp"
#include "vl_core/routines/sideview_traps.hpp"
#include "vl_core/tests/machine_helpers.hpp"
#include "vl_testkit/call_routine.hpp"
#include "vl_testkit/rom_game.hpp"

namespace ram_map = vl_core::ram_map;

namespace {

using machine_test::Cart;
using machine_test::Game;
using machine_test::load;
namespace enh = vl_core::enh;
namespace ab = vl_core::enh::abilities;
using ab::AbilityOpts;

// What the stand-ins read and write.
constexpr uint16_t kJumpSaw = 0x0330;     // $94C5: $0479 as it found it ...
constexpr uint16_t kJumpLeaves = 0x0331;  // ... and what it leaves there
constexpr uint16_t kStabSawButtons = 0x0332;  // $959C: $F5 and $0400 as it found them, its runs
constexpr uint16_t kStabSawAction = 0x0333;
constexpr uint16_t kStabRuns = 0x0334;
constexpr uint16_t kRunSawLimits = 0x0335;  // $93BC: the PRG limits it read, then $70 = $0337
constexpr uint16_t kRunSets = 0x0337;
constexpr uint16_t kButtonRuns = 0x0338;    // $8558 counts its runs
constexpr uint16_t kBounceSaw = 0x0339;     // $E3B9: the property byte of type 9 it found ...
constexpr uint16_t kBounceWrites = 0x033A;  // ... and a value it writes there (0: none)
constexpr uint16_t kOtherRuns = 0x0360;     // bank 3's code at the bank-0 addresses

// The shot bounce at $E3B9 is not in this list because it lies in the fixed bank, which is mapped
// whatever the bank register holds.
constexpr uint16_t kBankZeroHooks[] = {0x94C5, 0x959C, 0x93BC, 0x8558};

Cart abilities_cart(size_t banks = 8) {
  Cart c(banks);
  // Reset runs into a JMP to itself and the handler at $C100 is a bare RTI, so the cartridge does
  // nothing on its own and state changes only through the routines a test calls.
  c.put_fixed(0xC000, {0x4C, 0x00, 0xC0});
  c.put_fixed(0xC100, {0x40});
  c.vectors(0xC100, 0xC000, 0xC100);
  // LDA $0479 / STA $0330 / LDA $0331 / STA $0479 / RTS
  c.put(0, 0x94C5, {0xAD, 0x79, 0x04, 0x8D, 0x30, 0x03, 0xAD, 0x31, 0x03, 0x8D, 0x79, 0x04, 0x60});
  // LDA $F5 / STA $0332 / LDA $0400 / STA $0333 / INC $0334 / RTS
  c.put(0, 0x959C, {0xA5, 0xF5, 0x8D, 0x32, 0x03, 0xAD, 0x00, 0x04, 0x8D, 0x33, 0x03, 0xEE, 0x34, 0x03, 0x60});
  // LDA $93B3 / STA $0335 / LDA $93B4 / STA $0336 / LDA $0337 / STA $70 / RTS
  c.put(0, 0x93BC, {0xAD, 0xB3, 0x93, 0x8D, 0x35, 0x03, 0xAD, 0xB4, 0x93, 0x8D, 0x36, 0x03, 0xAD, 0x37, 0x03,
                    0x85, 0x70, 0x60});
  c.put(0, 0x8558, {0xEE, 0x38, 0x03, 0x60});  // INC $0338 / RTS
  // As signed bytes these are 24 and -24, rightward and leftward. The Dash test overwrites them to
  // play a ROM with other limits.
  c.put(0, 0x93B3, {0x18, 0xE8});              // the running speed limits
  // Four high bytes, then their four low bytes, so a low byte sits 4 after its high byte. All
  // eight differ, so a wrong index shows up as a wrong speed in the double jump tests.
  c.put(0, 0x9470, {0x11, 0x12, 0x13, 0x14, 0x21, 0x22, 0x23, 0x24});  // jump speeds, high then low
  for (uint8_t b = 1; b < banks; ++b) {
    for (uint16_t a : kBankZeroHooks) c.put(b, a, {0xEE, 0x60, 0x03, 0x60});  // INC $0360 / RTS
  }
  // LDA $6D20 / STA $0339 / LDA $033A / BEQ +3 / STA $6D20 / RTS
  c.put_fixed(0xE3B9, {0xAD, 0x20, 0x6D, 0x8D, 0x39, 0x03, 0xAD, 0x3A, 0x03, 0xF0, 0x03, 0x8D, 0x20, 0x6D, 0x60});
  // These four entries are the guard bytes of the two patches. The fixed bank is the end of the
  // PRG, so an address turns into a distance from the end: 0x10000 - 0xE99C = 5732, and likewise
  // $E9B4 is 5708, $E2AE is 7506 and $E2EF is 7441.
  c.put_fixed(0xE99C, {0xF8, 0x02});
  c.put_fixed(0xE9B4, {0xA9, 0x0E});
  c.put_fixed(0xE2AE, {0x60});
  c.put_fixed(0xE2EF, {0xB4, 0xA1});
  return c;
}

// Only the abilities are filled in; the fixes keep their defaults, so the trap and patch counts in
// the tests come from the abilities alone.
enh::Enhancements with(const AbilityOpts& o) {
  enh::Enhancements e;
  e.abilities = o;
  return e;
}

// The values go by position, so they must follow the member order of AbilityOpts: the 2 is the
// sword reach in pixels and the 50 the damage cut in percent, the rest are switches.
AbilityOpts all_on() { return {true, true, 2, 50, true, true, true, true, true}; }

// Hooks are installed before the test touches RAM or the mapper. Tests that never call map_bank
// count on bank 0 being at $8000 after loading, since the bank 0 hooks act only then.
std::unique_ptr<Game> rig(const AbilityOpts& o, const Cart& cart = abilities_cart()) {
  auto g = load(cart);
  g->set_enhancements(with(o));
  return g;
}

// The stack pointer must be back at $FD, so a hook that returns twice or not at all is caught
// here. A failed ASSERT leaves only this helper; the calling test goes on.
void call(Game& g, uint16_t address) {
  auto r = vl_testkit::call::call_routine(g, address, 100'000);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(g.cpu.s, 0xFD);
}

// Sets the mapper registers directly, without the serial writes a program would make, so the
// window must be synced by hand or the CPU would go on reading the old bank. Control $0C switches
// 16 KiB at $8000 and keeps the last bank at $C000.
void map_bank(Game& g, uint8_t bank, uint8_t control = 0x0C) {
  g.mmc1.control = control;
  g.mmc1.prg = bank;
  g.sync_prg_window();
}

// --- installation --------------------------------------------------------------------

void no_routine(Game&) {}

// Each option is installed alone, once on a bare trap table and once over a routine already
// registered at the same address. The hook must take that entry's place, carry over its cycle
// charge, and give the entry back on clear.
TEST(AbilitiesInstall, HooksByOptionWithTheReplacedCharge) {
  struct {
    const char* name;
    AbilityOpts o;
    uint16_t address;
    const char* trap;
    uint8_t bank;
  } cases[] = {
      {"double jump", {.double_jump = true}, 0x94C5, "enh_abilities_double_jump", 0},
      {"stab frenzy", {.stab_frenzy = true}, 0x959C, "enh_abilities_stab_frenzy", 0},
      {"dash", {.dash_speed = true}, 0x93BC, "enh_abilities_dash", 0},
      {"flute", {.flute_warp = true}, 0x8558, "enh_abilities_flute_warp", 0},
      {"reflect", {.reflect_more = true}, 0xE3B9, "enh_abilities_reflect_more", 7},
  };
  for (const auto& c : cases) {
    for (bool native : {false, true}) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(native);
      auto g = load(abilities_cart());
      // Registered for bank 7 even where the hook belongs to bank 0: the table still holds one
      // entry afterwards, so an address has a single trap whatever its bank.
      if (native) g->traps.register_with_cycles("native", 7, c.address, no_routine, 75);
      const auto prg = g->prg;
      g->set_enhancements(with(c.o));
      ASSERT_EQ(g->traps.size(), 1u);
      const auto* t = g->traps.get(c.address);
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t->name, c.trap);
      EXPECT_EQ(t->bank, c.bank);
      EXPECT_EQ(t->cycles, native ? 75u : 0u);
      // Hooks work through traps alone; the PRG has to stay byte for byte the same.
      EXPECT_EQ(g->prg, prg);
      enh::clear(*g);
      EXPECT_EQ(g->traps.size(), native ? 1u : 0u);
      if (native) {
        EXPECT_EQ(g->traps.get(c.address)->name, "native");
      }
    }
  }
  // Everything: five hooks, the sword's two bytes and the damage table; the
  // options with frame-end work only add nothing.
  auto g = load(abilities_cart());
  const auto prg = g->prg;
  g->set_enhancements(with(all_on()));
  EXPECT_EQ(g->enh_hooks.traps.size(), 5u);
  EXPECT_EQ(g->enh_hooks.patches.size(), 3u);
  enh::clear(*g);
  EXPECT_EQ(g->prg, prg);
  EXPECT_TRUE(g->traps.empty());
  // Neither option installs a trap or changes the PRG, yet the active flag must be set, so it
  // cannot be worked out from the traps or the patches.
  g->set_enhancements(with({.mp_regen = true, .rescue_fairy = true}));
  EXPECT_TRUE(g->enhancements_active);
  EXPECT_TRUE(g->traps.empty());
  EXPECT_EQ(g->prg, prg);
}

// The start byte becomes 2 - reach and the width 14 + reach, with the reach capped at 3. Reach 3
// gives 2 - 3 = -1 = 0xFF and 14 + 3 = 17. Start plus width is 16 for every reach, so on this side
// only the far edge of the box moves.
TEST(AbilitiesInstall, SwordReachCountedBackFromTheEnd) {
  struct {
    const char* name;
    size_t banks;
    uint8_t reach;
    // Distance from the PRG's end. Offsets 5731 and 5707 are the very bytes to be patched, so the
    // old values there are checked as well as their neighbours.
    size_t guard_at;  // a guard byte changed (0: none)
    uint8_t start, width;
    bool patched;
  } cases[] = {
      {"1", 8, 1, 0, 0x01, 15, true},
      {"2", 8, 2, 0, 0x00, 16, true},
      {"3", 8, 3, 0, 0xFF, 17, true},
      {"200 as 3", 8, 200, 0, 0xFF, 17, true},
      {"64 KiB: the last bank all the same", 4, 3, 0, 0xFF, 17, true},
      {"256 KiB", 16, 3, 0, 0xFF, 17, true},
      {"offsets differ", 8, 3, 5732, 0, 0, false},
      {"second offset byte differs", 8, 3, 5731, 0, 0, false},
      {"width load differs", 8, 3, 5708, 0, 0, false},
      {"width differs", 8, 3, 5707, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Cart cart = abilities_cart(c.banks);
    const size_t end = cart.prg().size();
    // Flipping one bit makes sure the byte differs from the expected one, whatever it was.
    if (c.guard_at != 0) cart.prg()[end - c.guard_at] ^= 0x40;
    auto g = load(cart);
    const auto prg = g->prg;
    g->set_enhancements(with({.sword_reach_px = c.reach}));
    auto want = prg;
    // The two places stand or fall together: a mismatch at the width must also leave the offset
    // alone, or the box would get a new start with the old width.
    if (c.patched) {
      want[end - 5731] = c.start;
      want[end - 5707] = c.width;
    }
    EXPECT_EQ(g->prg, want);
    // One patch per changed byte, hence two, or none at all when a guard fails.
    EXPECT_EQ(g->enh_hooks.patches.size(), c.patched ? 2u : 0u);
  }
  // The player routines' sword box reads the patched bytes: with the sword
  // left of Hero it starts one pixel further left and is 17 wide.
  auto g = rig({.sword_reach_px = 3});
  // The cartridge has no code put at $E9A2, so the call below is answered by the routine
  // registered here, which takes its offsets from the PRG and not from constants of its own.
  vl_core::player_traps::register_player_traps(*g);
  g->ram[ram_map::kSwordX] = 0x50;  // sword x
  g->ram[ram_map::kHeroScreenX] = 0x60;    // Hero's screen x
  call(*g, 0xE9A2);
  // 0x50 + 0xFF wraps to 0x4F. With the unpatched bytes the box would start at 0x52 and be 14
  // wide; both boxes end at 0x60, where Hero stands.
  EXPECT_EQ(g->ram[ram_map::kScratch0], 0x4F);
  EXPECT_EQ(g->ram[ram_map::kRowOffset], 17);
}

// What is left is rounded to the nearest whole, halves upwards, and never falls below 1 unless the
// damage was 0. So 25% off 3 is 2.25, taken as 2; 25% off 2 is 1.5, also 2; 99% off 1 would be
// 0.01 and becomes 1. Cuts of 100% and more leave 1.
TEST(AbilitiesInstall, DamageCutRoundedWithAtLeastOne) {
  struct {
    uint8_t pct, damage, taken;
  } cases[] = {
      {100, 1, 1}, {100, 3, 1}, {100, 255, 1}, {150, 3, 1}, {150, 255, 1},
      {50, 3, 2},  {50, 1, 1},  {50, 2, 1},    {50, 255, 128}, {25, 3, 2},
      {25, 2, 2},  {99, 1, 1},  {99, 255, 3},  {1, 255, 252},  {50, 0, 0}, {100, 0, 0},
  };
  for (const auto& c : cases) {
    // The casts to int are needed because a uint8_t would be printed as a character.
    EXPECT_EQ(ab::reduced_damage(c.damage, c.pct), c.taken) << int(c.pct) << "% of " << int(c.damage);
  }
  // The whole table of 56 bytes as one patch, behind its two guards.
  for (size_t guard : {size_t{0}, size_t{7506}, size_t{7441}, size_t{7440}}) {
    SCOPED_TRACE(guard);
    Cart cart = abilities_cart();
    const size_t end = cart.prg().size();
    // The product wraps past 255: entry 51 is 255, entry 52 is 260 - 256 = 4. Entry 0 is 0 and
    // must stay 0.
    for (size_t i = 0; i < 56; ++i) cart.prg()[end - 7505 + i] = static_cast<uint8_t>(i * 5);
    if (guard != 0) cart.prg()[end - guard] ^= 0x40;
    auto g = load(cart);
    const auto prg = g->prg;
    g->set_enhancements(with({.damage_reduction_pct = 50}));
    auto want = prg;
    if (guard == 0) {
      // The expected bytes come from reduced_damage itself, whose arithmetic the cases above
      // settle. This part checks the place and the length of the patch.
      for (size_t i = 0; i < 56; ++i) want[end - 7505 + i] = ab::reduced_damage(static_cast<uint8_t>(i * 5), 50);
    }
    // Comparing the whole PRG also shows that the bytes just before and after the table were left
    // alone.
    EXPECT_EQ(g->prg, want);
    EXPECT_EQ(g->enh_hooks.patches.size(), guard == 0 ? 1u : 0u);
  }
}

// --- the bank-0 test ---------------------------------------------------------------------

TEST(AbilitiesHooks, ActOnlyWithBankZeroAtTheLowWindow) {
  // The bank at $8000 depends on the mapper mode as well as the register. Register 8 of 8 banks
  // wraps to 0; 32 KiB mode drops the lowest bit, so 1 gives bank 0 but 2 gives bank 2; bit 4 does
  // not select a bank, so $10 is 0; with a single bank every number is 0.
  struct {
    const char* name;
    size_t banks;
    uint8_t control, prg;
    bool acts;
  } cases[] = {
      {"16 KiB mode, bank 0", 8, 0x0C, 0, true},
      {"16 KiB mode, register 8 of 8 banks", 8, 0x0C, 8, true},
      {"16 KiB mode, bank 3", 8, 0x0C, 3, false},
      {"first bank fixed at $8000", 8, 0x08, 3, true},
      {"32 KiB mode, register 1", 8, 0x00, 1, true},
      {"32 KiB mode, register 2", 8, 0x04, 2, false},
      {"32 KiB mode, register $10", 8, 0x00, 0x10, true},
      {"16 KiB mode, bank 3 of 16", 16, 0x0C, 3, false},
      {"a 16 KiB PRG", 1, 0x0C, 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = rig({.double_jump = true}, abilities_cart(c.banks));
    // The bank changes after the hooks were installed, so the decision has to be made at each call
    // and not once at installation.
    map_bank(*g, c.prg, c.control);
    EXPECT_EQ(ab::bank0_mapped(*g), c.acts);
    g->ram[ram_map::kInAir] = 1;
    g->ram[ram_map::kNewButtons] = 0x80;
    g->ram[ram_map::kJumpTable] = 1;
    // Keeps $0479 set after the routine. A 0 there counts as a landing and would clear the status
    // byte checked below.
    g->ram[kJumpLeaves] = 1;
    call(*g, 0x94C5);
    EXPECT_EQ(g->ram[kOtherRuns], c.acts ? 0 : 1);
    EXPECT_EQ(g->enh_state.status[0], c.acts ? 1 : 0);
    EXPECT_EQ(g->ram[ram_map::kVelocityY], c.acts ? 0x11 : 0);
  }
}

// A trap is found by its address, but in another bank the same address holds unrelated code. That
// code must run once per call, with no byte of RAM or of the hooks' own state changed besides what
// it writes itself.
TEST(AbilitiesHooks, OtherBanksRunTheirOwnCodeAtEveryBankZeroAddress) {
  auto g = rig(all_on());
  map_bank(*g, 3);
  // Every hook's conditions hold.
  g->ram[ram_map::kInAir] = 1;
  g->ram[ram_map::kNewButtons] = 0x80 | 0x40;
  g->ram[ram_map::kHeldButtons] = 0x40 | 0x20;
  g->ram[ram_map::kGameMode] = ram_map::mode::kOverworld;
  // Bit 0 stands for the first town of the map, and the next line makes location 0 that town, so
  // the flute would have somewhere to go.
  g->enh_state.scratch[8] = 1;
  g->battery_ram[0x0ABD] = 0x04;
  const auto ram_before = g->ram;
  for (uint16_t a : kBankZeroHooks) call(*g, a);
  EXPECT_EQ(g->ram[kOtherRuns], 4);
  auto want = ram_before;
  want[kOtherRuns] = 4;
  // The calls push return addresses, so page 1 is taken from the result and drops out of the
  // comparison.
  std::copy_n(g->ram.begin() + 0x100, 0x100, want.begin() + 0x100);  // the calls' stack
  EXPECT_TRUE(g->ram == want);
  EXPECT_EQ(g->enh_state.status[0], 0);
  EXPECT_EQ(g->enh_state.counters[2], 0);
  EXPECT_EQ(g->enh_state.scratch[10], 0);
}

// --- the double jump ---------------------------------------------------------------------

TEST(DoubleJump, OncePerJumpAndLandingRearms) {
  auto g = rig({.double_jump = true});
  // The vertical speed is zeroed before each press, so a value found afterwards was written during
  // that call.
  auto press_in_air = [&](uint8_t leaves) {
    g->ram[ram_map::kInAir] = 1;
    g->ram[ram_map::kNewButtons] = 0x80;
    g->ram[ram_map::kVelocityY] = 0;
    g->ram[kJumpLeaves] = leaves;
    call(*g, 0x94C5);
  };
  // Nonzero on purpose: the double jump has to clear the sword action and the stab timer, which
  // would prove nothing had they been 0 already.
  g->ram[ram_map::kSwordAction] = 5;
  g->ram[ram_map::kStabTimer] = 6;
  g->ram[ram_map::kJumpTable] = 1;
  press_in_air(1);
  EXPECT_EQ(g->ram[kJumpSaw], 2);  // the routine saw the new jump
  EXPECT_EQ(g->ram[ram_map::kVelocityY], 0x11);
  EXPECT_EQ(g->ram[ram_map::kYFraction], 0x21);
  EXPECT_EQ(g->ram[ram_map::kSwordAction], 0);
  EXPECT_EQ(g->ram[ram_map::kStabTimer], 0);
  EXPECT_EQ(g->enh_state.status[0], 1);

  press_in_air(1);  // the same jump: nothing
  EXPECT_EQ(g->ram[kJumpSaw], 1);
  EXPECT_EQ(g->ram[ram_map::kVelocityY], 0);
  EXPECT_EQ(g->enh_state.status[0], 1);

  g->ram[ram_map::kNewButtons] = 0;
  g->ram[kJumpLeaves] = 0;  // landed
  call(*g, 0x94C5);
  EXPECT_EQ(g->enh_state.status[0], 0);

  press_in_air(1);
  EXPECT_EQ(g->ram[kJumpSaw], 2);
  EXPECT_EQ(g->enh_state.status[0], 1);
}

// The speed is taken from the ROM's table at $9470: one entry further when Hero is fast, two
// further when $D0 is zero. Speeds from -19 to 18 count as slow, so 237 (-19) reads 0x11 and 236
// (-20) reads 0x12. Running with $D0 zero takes entry 3, 0x14 with low byte 0x24.
TEST(DoubleJump, ConditionsAndTheRomsJumpSpeed) {
  struct {
    const char* name;
    uint16_t address;
    uint8_t value;
    uint8_t speed, table;
    bool jumps;
    uint8_t high, low;
  } cases[] = {
      {"standing", 0, 0, 0, 1, true, 0x11, 0x21},
      {"speed 18", 0, 0, 18, 1, true, 0x11, 0x21},
      {"speed 19", 0, 0, 19, 1, true, 0x12, 0x22},
      {"speed 236", 0, 0, 236, 1, true, 0x12, 0x22},
      {"speed 237", 0, 0, 237, 1, true, 0x11, 0x21},
      {"standing, $D0 zero", 0, 0, 0, 0, true, 0x13, 0x23},
      {"running, $D0 zero", 0, 0, 40, 0, true, 0x14, 0x24},
      {"on the ground", ram_map::kInAir, 0, 0, 1, false, 0, 0},
      {"A held, not new", ram_map::kNewButtons, 0x7F, 0, 1, false, 0, 0},
      {"hit", ram_map::kHitTimer, 1, 0, 1, false, 0, 0},
      {"dialogue", ram_map::kDialogue, 1, 0, 1, false, 0, 0},
      {"$0013 set", ram_map::kFairyFlight, 1, 0, 1, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = rig({.double_jump = true});
    g->ram[ram_map::kInAir] = 1;
    g->ram[ram_map::kNewButtons] = 0x80;
    g->ram[ram_map::kHeroSpeed] = c.speed;
    g->ram[ram_map::kJumpTable] = c.table;
    g->ram[kJumpLeaves] = 1;
    // Address 0 means that the case changes nothing, so location $0000 itself cannot be varied in
    // this table. The write comes last to override the good values above.
    if (c.address != 0) g->ram[c.address] = c.value;
    call(*g, 0x94C5);
    EXPECT_EQ(g->enh_state.status[0], c.jumps ? 1 : 0);
    EXPECT_EQ(g->ram[ram_map::kVelocityY], c.high);
    EXPECT_EQ(g->ram[ram_map::kYFraction], c.low);
  }
  // Switched off in the game's copy: the routine alone.
  auto g = rig({.double_jump = true});
  // The trap stays installed; the hook looks at the game's copy of the options at every call, so a
  // switch works without reinstalling.
  g->enh_options.abilities.double_jump = false;
  g->ram[ram_map::kInAir] = 1;
  g->ram[ram_map::kNewButtons] = 0x80;
  g->ram[kJumpLeaves] = 1;
  call(*g, 0x94C5);
  EXPECT_EQ(g->ram[kJumpSaw], 1);
  EXPECT_EQ(g->enh_state.status[0], 0);
}

// --- the stab frenzy -------------------------------------------------------------------

TEST(StabFrenzy, AStabEveryTenFramesWhileBIsHeld) {
  // A forced stab sets the pause to 10 and each frame end takes one off, so after frame 0 the
  // count is 0 again at frame 10.
  auto g = rig({.stab_frenzy = true});
  g->ram[ram_map::kHeldButtons] = 0x40;
  std::vector<int> stabs;
  for (int frame = 0; frame < 30; ++frame) {
    // Cleared so that a frame in which the routine did not run would not show the last frame's
    // stab.
    g->ram[kStabSawButtons] = 0;
    call(*g, 0x959C);
    if (g->ram[kStabSawButtons] & 0x40) stabs.push_back(frame);
    // The B bit is lent to the routine only; it must be gone afterwards, or later code in the same
    // frame would take it for a real press.
    EXPECT_EQ(g->ram[ram_map::kNewButtons] & 0x40, 0);
    enh::end_of_frame(*g);
  }
  EXPECT_EQ(stabs, (std::vector<int>{0, 10, 20}));
  EXPECT_EQ(g->ram[kStabRuns], 30);
  // The stab of frame 20 set 10, and the frame ends of 20 to 29 count it down to 0.
  EXPECT_EQ(g->enh_state.counters[2], 0);
}

// A stab is forced only when B is held but not new, Hero is not hit, the pause is over and the
// action is not 1 or 2. The tested actions 3 and 7 are turned into 4 before the routine sees them;
// 0 stays 0.
TEST(StabFrenzy, Conditions) {
  struct {
    const char* name;
    uint8_t fresh, held, action, hit;
    uint16_t pause;
    bool forced;
    uint8_t action_seen;
  } cases[] = {
      {"held, idle", 0x00, 0x40, 0, 0, 0, true, 0},
      {"held, action 3 becomes 4", 0x00, 0x40, 3, 0, 0, true, 4},
      {"held, action 7 becomes 4", 0x00, 0x40, 7, 0, 0, true, 4},
      {"action 1", 0x00, 0x40, 1, 0, 0, false, 1},
      {"action 2", 0x00, 0x40, 2, 0, 0, false, 2},
      {"B newly pressed: the game's own stab", 0x40, 0x40, 0, 0, 0, false, 0},
      {"B not held", 0x00, 0x00, 0, 0, 0, false, 0},
      {"hit", 0x00, 0x40, 0, 1, 0, false, 0},
      {"pausing", 0x00, 0x40, 0, 0, 1, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = rig({.stab_frenzy = true});
    g->ram[ram_map::kNewButtons] = c.fresh;
    g->ram[ram_map::kHeldButtons] = c.held;
    g->ram[ram_map::kSwordAction] = c.action;
    g->ram[ram_map::kHitTimer] = c.hit;
    g->enh_state.counters[2] = c.pause;
    call(*g, 0x959C);
    EXPECT_EQ(g->ram[kStabSawButtons], c.forced ? 0x40 : c.fresh);
    EXPECT_EQ(g->ram[kStabSawAction], c.action_seen);
    EXPECT_EQ(g->ram[ram_map::kNewButtons], c.fresh);
    // The pause starts only with a forced stab, so the game's own stab on a fresh press leaves it
    // as it was.
    EXPECT_EQ(g->enh_state.counters[2], c.forced ? 10 : c.pause);
  }
}

// --- the dash --------------------------------------------------------------------------

TEST(Dash, LimitsRaisedOnlyDuringTheCallThenOneUnitSlower) {
  // Without a dash, a result beyond 24 either way is held to one unit less than the speed before
  // the call, but not under 24, and keeps its own direction. Before 30 and routine 45 gives 29;
  // before 20 and routine 30 gives 24; before 30 and routine -35 gives -29. A result of 10 passes
  // unchanged.
  struct {
    const char* name;
    uint8_t held, action, hit;
    std::array<uint8_t, 2> limits;
    int8_t before, routine_sets, after;
    std::array<uint8_t, 2> seen;
  } cases[] = {
      {"B held: 39 and -39", 0x40, 0, 0, {0x18, 0xE8}, 24, 39, 39, {0x27, 0xD9}},
      {"B held while attacking", 0x40, 1, 0, {0x18, 0xE8}, 39, 39, 38, {0x18, 0xE8}},
      {"B held while hit", 0x40, 0, 1, {0x18, 0xE8}, 39, 39, 38, {0x18, 0xE8}},
      {"limits of another ROM: only the slow-down", 0x40, 0, 0, {0x20, 0xE0}, 39, 39, 38, {0x20, 0xE0}},
      {"released after a dash", 0x00, 0, 0, {0x18, 0xE8}, 39, 39, 38, {0x18, 0xE8}},
      {"released, leftward", 0x00, 0, 0, {0x18, 0xE8}, -39, -39, -38, {0x18, 0xE8}},
      {"released, the routine faster still", 0x00, 0, 0, {0x18, 0xE8}, 30, 45, 29, {0x18, 0xE8}},
      {"released, slower than 25", 0x00, 0, 0, {0x18, 0xE8}, 20, 30, 24, {0x18, 0xE8}},
      {"released, the routine slower", 0x00, 0, 0, {0x18, 0xE8}, 39, 10, 10, {0x18, 0xE8}},
      {"released, turned round", 0x00, 0, 0, {0x18, 0xE8}, 30, -35, -29, {0x18, 0xE8}},
      {"released at -128", 0x00, 0, 0, {0x18, 0xE8}, -128, -128, -127, {0x18, 0xE8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Cart cart = abilities_cart();
    cart.put(0, 0x93B3, c.limits);
    auto g = rig({.dash_speed = true}, cart);
    const auto prg = g->prg;
    g->ram[ram_map::kHeldButtons] = c.held;
    g->ram[ram_map::kSwordAction] = c.action;
    g->ram[ram_map::kHitTimer] = c.hit;
    g->ram[ram_map::kHeroSpeed] = static_cast<uint8_t>(c.before);
    g->ram[kRunSets] = static_cast<uint8_t>(c.routine_sets);
    call(*g, 0x93BC);
    EXPECT_EQ(g->ram[kRunSawLimits], c.seen[0]);
    EXPECT_EQ(g->ram[kRunSawLimits + 1], c.seen[1]);
    EXPECT_EQ(static_cast<int8_t>(g->ram[ram_map::kHeroSpeed]), c.after);
    // The raised limits were no patch and are gone.
    EXPECT_EQ(g->prg, prg);
    EXPECT_TRUE(g->enh_hooks.patches.empty());
  }
  // A dash, then B released, the routine keeping a speed above its limit:
  // one unit slower per call.
  auto g = rig({.dash_speed = true});
  g->ram[ram_map::kHeldButtons] = 0x40;
  g->ram[kRunSets] = 39;
  call(*g, 0x93BC);
  g->ram[ram_map::kHeldButtons] = 0;
  for (uint8_t want : {38, 37, 36}) {
    // Feeds the last speed back as the routine's result, as if the routine neither slowed him nor
    // sped him up; the loss of one unit per call is then the hook's doing.
    g->ram[kRunSets] = g->ram[ram_map::kHeroSpeed];
    call(*g, 0x93BC);
    EXPECT_EQ(g->ram[ram_map::kHeroSpeed], want);
  }
}

// --- the flute warp -----------------------------------------------------------------------

// Locations 3, 7 and 12 are towns (kinds 1, 2, 1 in bits 2-4), 10 is not.
void plant_towns(Game& g) {
  // Only bits 2-4 tell the kind, so 0x85 at location 12 counts as kind 1 despite its other bits.
  // Counted in order of location, 3, 7 and 12 are towns 0, 1 and 2, which are the bit numbers in
  // the visited sets.
  g.battery_ram[0x0ABD + 3] = 0x04;
  g.battery_ram[0x0ABD + 7] = 0x08;
  g.battery_ram[0x0ABD + 10] = 0x0C;
  g.battery_ram[0x0ABD + 12] = 0x85;
  for (uint8_t j : {3, 7, 12}) {
    // The flag bits must be masked off before the position is used: location 3 stores y 0x93 and x
    // 0xE3 but lies at 0x13 and 0x23.
    g.battery_ram[0x0A00 + j] = static_cast<uint8_t>(0x80 | (0x10 + j));  // y, bit 7 a flag
    g.battery_ram[0x0A3F + j] = static_cast<uint8_t>(0xC0 | (0x20 + j));  // x, bits 6-7 flags
  }
}

void on_overworld_pressing(Game& g) {
  g.ram[ram_map::kGameMode] = ram_map::mode::kOverworld;
  g.ram[ram_map::kHeldButtons] = 0x20;
  g.ram[ram_map::kNewButtons] = 0x40;
}

// The visited sets hold one bit per town: scratch[8] for region 0 and scratch[9] for region 2.
// 0x05 means towns 0 and 2, so the flute goes to location 3, then 12, then round to 3 again. 0x20
// names a town that the map does not have, and the routine runs as usual.
TEST(FluteWarp, WarpsToTheVisitedTownsInTurn) {
  struct {
    const char* name;
    uint8_t region, west, east;
    std::vector<int> locations;  // per use; -1: the routine ran
  } cases[] = {
      {"one visited town, every time", 0, 0x02, 0, {7, 7, 7}},
      {"two in turn", 0, 0x05, 0, {3, 12, 3}},
      {"none: the routine", 0, 0, 0x07, {-1, -1}},
      {"the East's own set", 2, 0x01, 0x02, {7, 7}},
      {"a bit beyond the towns: the routine", 0, 0x20, 0, {-1}},
      {"region 1 keeps none", 1, 0x07, 0x07, {-1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = rig({.flute_warp = true});
    plant_towns(*g);
    g->ram[ram_map::kRegion] = c.region;
    g->enh_state.scratch[8] = c.west;
    g->enh_state.scratch[9] = c.east;
    int routine_runs = 0;
    for (int want : c.locations) {
      // Needed before each use, because a warp leaves the overworld mode and the next press would
      // otherwise be ignored.
      on_overworld_pressing(*g);
      // These four start with values that a warp has to replace, so a field left untouched would
      // show.
      g->ram[ram_map::kArea] = 0x3F;
      g->ram[ram_map::kSceneCount] = 0xFF;
      g->ram[ram_map::kSceneDone] = 9;
      g->ram[ram_map::kLevelUpRequest] = 1;
      call(*g, 0x8558);
      if (want < 0) {
        EXPECT_EQ(g->ram[kButtonRuns], ++routine_runs);
        EXPECT_EQ(g->ram[ram_map::kGameMode], ram_map::mode::kOverworld);
        EXPECT_EQ(g->ram[ram_map::kArea], 0x3F);
        continue;
      }
      // On a warp the replaced routine must not run as well, so its count stands still.
      EXPECT_EQ(g->ram[kButtonRuns], routine_runs);
      EXPECT_EQ(g->ram[ram_map::kArea], want);
      EXPECT_EQ(g->ram[ram_map::kOverworldY], 0x10 + want);
      EXPECT_EQ(g->ram[ram_map::kOverworldX], 0x20 + want);
      EXPECT_EQ(g->ram[ram_map::kSceneDone], 0);
      EXPECT_EQ(g->ram[ram_map::kSceneCount], 0);
      EXPECT_EQ(g->ram[ram_map::kGameMode], ram_map::mode::kEnterLocation);
      EXPECT_EQ(g->ram[ram_map::kNextMode], ram_map::mode::kEnterLocation);
      EXPECT_EQ(g->ram[ram_map::kLevelUpRequest], 0);
    }
  }
}

// Each case breaks one condition of an otherwise valid warp to location 7. The routine must then
// run once and the area stay at 0.
TEST(FluteWarp, OnlyWithSelectHeldAndBPressedStandingOnTheOverworld) {
  struct {
    const char* name;
    uint16_t address;
    uint8_t value;
  } cases[] = {
      {"not the overworld", ram_map::kGameMode, ram_map::mode::kSideView},
      {"Select not held", ram_map::kHeldButtons, 0x40},
      {"B not newly pressed", ram_map::kNewButtons, 0x80},
      {"moving", ram_map::kOverworldMoving, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = rig({.flute_warp = true});
    plant_towns(*g);
    g->enh_state.scratch[8] = 0x02;
    on_overworld_pressing(*g);
    // Has to follow on_overworld_pressing, which would overwrite three of the four changed bytes.
    g->ram[c.address] = c.value;
    call(*g, 0x8558);
    EXPECT_EQ(g->ram[kButtonRuns], 1);
    EXPECT_EQ(g->ram[ram_map::kArea], 0);
  }
}

// A town is entered when the last frame ended on the overworld and this one did not. Hence two
// frame ends per case: the first only records the mode in scratch[11], the second sees the change
// and sets the town's bit in the set of the region.
TEST(FluteWarp, TownsEnteredFromTheOverworldAreRemembered) {
  struct {
    const char* name;
    uint8_t region, location, before, after;
    uint8_t west, east;
  } cases[] = {
      {"West, town 3: bit 0", 0, 3, ram_map::mode::kOverworld, ram_map::mode::kEnterLocation, 0x01, 0},
      {"West, town 12: bit 2", 0, 12, ram_map::mode::kOverworld, ram_map::mode::kSideView, 0x04, 0},
      {"East, town 7: bit 1", 2, 7, ram_map::mode::kOverworld, ram_map::mode::kEnterLocation, 0, 0x02},
      {"not a town", 0, 10, ram_map::mode::kOverworld, ram_map::mode::kEnterLocation, 0, 0},
      {"region 1", 1, 3, ram_map::mode::kOverworld, ram_map::mode::kEnterLocation, 0, 0},
      {"location 62", 0, 62, ram_map::mode::kOverworld, ram_map::mode::kEnterLocation, 0, 0},
      {"still on the overworld", 0, 3, ram_map::mode::kOverworld, ram_map::mode::kOverworld, 0, 0},
      {"not from the overworld", 0, 3, ram_map::mode::kSideView, ram_map::mode::kEnterLocation, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = rig({.flute_warp = true});
    plant_towns(*g);
    // Looks like a town, so only a check of the location's range can keep it out of the set.
    g->battery_ram[0x0ABD + 62] = 0x04;  // beyond the table
    g->ram[ram_map::kRegion] = c.region;
    g->ram[ram_map::kArea] = c.location;
    g->ram[ram_map::kGameMode] = c.before;
    enh::end_of_frame(*g);
    g->ram[ram_map::kGameMode] = c.after;
    enh::end_of_frame(*g);
    EXPECT_EQ(g->enh_state.scratch[8], c.west);
    EXPECT_EQ(g->enh_state.scratch[9], c.east);
    EXPECT_EQ(g->enh_state.scratch[11], c.after);
  }
  // Visited, then the flute takes Hero back there.
  auto g = rig({.flute_warp = true});
  plant_towns(*g);
  g->ram[ram_map::kArea] = 12;
  g->ram[ram_map::kGameMode] = ram_map::mode::kOverworld;
  enh::end_of_frame(*g);
  g->ram[ram_map::kGameMode] = ram_map::mode::kEnterLocation;
  enh::end_of_frame(*g);
  on_overworld_pressing(*g);
  // Cleared so that the 12 found below can only have come from the warp.
  g->ram[ram_map::kArea] = 0;
  call(*g, 0x8558);
  EXPECT_EQ(g->ram[ram_map::kArea], 12);
}

// --- Reflect -----------------------------------------------------------------------------

TEST(ReflectMore, BitsSixAndSevenDuringTheRoutineThenPutBack) {
  // Bits 6 and 7 are added for the call, 0x05 | 0xC0 = 0xC5. Afterwards the old byte returns only
  // if 0xC5 is still there; any other value is the routine's own and stays. A routine that writes
  // 0xC5 itself cannot be told apart, so that write is undone.
  struct {
    const char* name;
    bool on;
    uint8_t reflect, property, routine_writes;
    uint8_t seen, after;
  } cases[] = {
      {"Reflect on", true, 1, 0x05, 0, 0xC5, 0x05},
      {"bits already set", true, 1, 0x45, 0, 0xC5, 0x45},
      {"the routine changes the byte: kept", true, 1, 0x05, 0x11, 0xC5, 0x11},
      {"the routine writes what the hook set: put back", true, 1, 0x05, 0xC5, 0xC5, 0x05},
      {"Reflect off", true, 0, 0x05, 0, 0x05, 0x05},
      {"option off", false, 1, 0x05, 0, 0x05, 0x05},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = rig({.reflect_more = true});
    g->enh_options.abilities.reflect_more = c.on;
    // X is the shot's slot: the hook finds the type at the type table plus X, and the type leads
    // it to the property byte. Battery RAM starts at $6000, so $6D20 is index 0x0D20.
    g->cpu.x = 2;
    g->ram[ram_map::kProjectileType + 2] = 9;  // the shot's type: property byte $6D20
    g->ram[ram_map::kReflectOn] = c.reflect;
    g->battery_ram[0x0D20] = c.property;
    g->ram[kBounceWrites] = c.routine_writes;
    call(*g, 0xE3B9);
    EXPECT_EQ(g->ram[kBounceSaw], c.seen);
    EXPECT_EQ(g->battery_ram[0x0D20], c.after);
  }
}

// --- the frame end ----------------------------------------------------------------------

TEST(MagicRegen, TwoPointsEvery128QualifyingFrames) {
  // Each container is worth 32 points, so 4 give a cap of 127 and 8 a cap of 255. The two points
  // stop at the cap: 254 becomes 255 and does not wrap to 0. Magic already above the cap is not
  // cut down.
  struct {
    const char* name;
    uint8_t mode, level_up, pause, containers, magic;
    uint8_t after;
    uint16_t counter;
  } cases[] = {
      {"side view", ram_map::mode::kSideView, 0, 0, 8, 100, 102, 0},
      {"overworld, near the top", ram_map::mode::kOverworld, 0, 0, 8, 254, 255, 0},
      {"full", ram_map::mode::kOverworld, 0, 0, 8, 255, 255, 0},
      {"one below the cap of 4 containers", ram_map::mode::kOverworld, 0, 0, 4, 126, 127, 0},
      {"at the cap", ram_map::mode::kOverworld, 0, 0, 4, 127, 127, 0},
      {"above the cap: left", ram_map::mode::kOverworld, 0, 0, 4, 200, 200, 0},
      {"another mode: no count", ram_map::mode::kRespawnSetUp, 0, 0, 8, 100, 100, 127},
      {"level-up window", ram_map::mode::kSideView, 1, 0, 8, 100, 100, 127},
      {"paused", ram_map::mode::kSideView, 0, 1, 8, 100, 100, 127},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = rig({.mp_regen = true});
    // One short of 128, so a frame that counts gives the points and resets the count, even when
    // nothing can be added. A frame that does not count leaves 127; the progress is kept, not
    // lost.
    g->enh_state.counters[1] = 127;
    g->ram[ram_map::kGameMode] = c.mode;
    g->ram[ram_map::kLevelUpRequest] = c.level_up;
    g->ram[ram_map::kPauseState] = c.pause;
    g->ram[ram_map::kMagicContainers] = c.containers;
    g->ram[ram_map::kMagic] = c.magic;
    enh::end_of_frame(*g);
    EXPECT_EQ(g->ram[ram_map::kMagic], c.after);
    EXPECT_EQ(g->enh_state.counters[1], c.counter);
  }
  // From a count of 0: the 128th frame gives the points.
  auto g = rig({.mp_regen = true});
  g->ram[ram_map::kGameMode] = ram_map::mode::kSideView;
  g->ram[ram_map::kMagicContainers] = 8;
  g->ram[ram_map::kMagic] = 10;
  for (int frame = 1; frame < 128; ++frame) enh::end_of_frame(*g);
  EXPECT_EQ(g->ram[ram_map::kMagic], 10);
  EXPECT_EQ(g->enh_state.counters[1], 127);
  enh::end_of_frame(*g);
  EXPECT_EQ(g->ram[ram_map::kMagic], 12);
}

// The horizontal position is 16 bits wide in two bytes: x_low 0x40 on page 1 is 0x140. Both must
// be saved and restored together.
struct Place {
  uint8_t x_low, x_page, y;
};
// State 1 is used for normal play and 2 for a fall that costs the life; a rescue shows as 2 turned
// back into 1 at the frame end.
void put_hero(Game& g, Place p, uint8_t state, uint8_t in_air) {
  g.ram[ram_map::kHeroXLow] = p.x_low;
  g.ram[ram_map::kHeroXPage] = p.x_page;
  g.ram[ram_map::kHeroY] = p.y;
  g.ram[ram_map::kHeroState] = state;
  g.ram[ram_map::kInAir] = in_air;
}

// scratch[12] to [14] keep x low, x page and y of the last safe place. scratch[15] goes from 1, a
// place is known, to 3 once the rescue is used up, and back to 0 when the side view is left.
TEST(RescueFairy, BackToTheLastSafeGroundOncePerScene) {
  auto g = rig({.rescue_fairy = true});
  auto& s = g->enh_state.scratch;
  g->ram[ram_map::kGameMode] = ram_map::mode::kSideView;
  g->ram[ram_map::kCollision] = 0x04;
  put_hero(*g, {0x40, 1, 0x90}, 1, 0);
  enh::end_of_frame(*g);
  EXPECT_EQ(s[12], 0x40);
  EXPECT_EQ(s[13], 1);
  EXPECT_EQ(s[14], 0x90);
  EXPECT_EQ(s[15], 1);

  // In the air the last safe place stays; then he falls.
  put_hero(*g, {0x80, 2, 0xA0}, 1, 1);
  enh::end_of_frame(*g);
  EXPECT_EQ(s[12], 0x40);
  // Filled with a nonzero value so that the zeros checked after the rescue must have been written
  // by it. Leftover speed or a running hit timer would otherwise act on Hero at the place he is
  // put back to.
  for (uint16_t a :
       {ram_map::kVelocityY, ram_map::kYFraction, ram_map::kHeroSpeed, ram_map::kHitTimer, ram_map::kSwordAction})
    g->ram[a] = 0x33;
  put_hero(*g, {0x80, 2, 0xE0}, 2, 1);
  enh::end_of_frame(*g);
  EXPECT_EQ(g->ram[ram_map::kHeroXLow], 0x40);
  EXPECT_EQ(g->ram[ram_map::kHeroXPage], 1);
  EXPECT_EQ(g->ram[ram_map::kHeroY], 0x90);
  EXPECT_EQ(g->ram[ram_map::kHeroState], 1);
  for (uint16_t a : {ram_map::kVelocityY, ram_map::kYFraction, ram_map::kInAir, ram_map::kHeroSpeed, ram_map::kHitTimer,
                     ram_map::kSwordAction})
    EXPECT_EQ(g->ram[a], 0) << std::hex << a;
  EXPECT_EQ(s[15], 3);

  // A second fall in the same scene costs the life.
  put_hero(*g, {0x40, 1, 0x90}, 1, 0);
  enh::end_of_frame(*g);
  put_hero(*g, {0x80, 2, 0xE0}, 2, 1);
  enh::end_of_frame(*g);
  EXPECT_EQ(g->ram[ram_map::kHeroState], 2);
  EXPECT_EQ(g->ram[ram_map::kHeroXLow], 0x80);

  // A new scene: rescued again.
  g->ram[ram_map::kGameMode] = ram_map::mode::kRespawnSetUp;
  enh::end_of_frame(*g);
  EXPECT_EQ(s[15], 0);
  g->ram[ram_map::kGameMode] = ram_map::mode::kSideView;
  put_hero(*g, {0x20, 0, 0x70}, 1, 0);
  enh::end_of_frame(*g);
  put_hero(*g, {0x80, 2, 0xE0}, 2, 1);
  enh::end_of_frame(*g);
  EXPECT_EQ(g->ram[ram_map::kHeroXLow], 0x20);
  EXPECT_EQ(g->ram[ram_map::kHeroState], 1);
}

// Each case keeps the first frame from saving a place. With none known, the fall has to go its
// normal way, since a rescue would put Hero at a position that was never recorded.
TEST(RescueFairy, NoSafePlaceOffTheGroundOrDuringDialogue) {
  struct {
    const char* name;
    uint16_t address;
    uint8_t value;
  } cases[] = {
      {"no ground under him", ram_map::kCollision, 0x00},
      {"dialogue", ram_map::kDialogue, 1},
      {"$0013 set", ram_map::kFairyFlight, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = rig({.rescue_fairy = true});
    g->ram[ram_map::kGameMode] = ram_map::mode::kSideView;
    g->ram[ram_map::kCollision] = 0x04;
    g->ram[c.address] = c.value;
    put_hero(*g, {0x40, 1, 0x90}, 1, 0);
    enh::end_of_frame(*g);
    // Checked before the fall, because the changed byte is still in force then and could by itself
    // be a reason for no rescue.
    EXPECT_EQ(g->enh_state.scratch[15], 0);
    put_hero(*g, {0x80, 2, 0xE0}, 2, 1);
    enh::end_of_frame(*g);
    EXPECT_EQ(g->ram[ram_map::kHeroState], 2);
    EXPECT_EQ(g->ram[ram_map::kHeroXLow], 0x80);
  }
}

// --- with the game ROM ---------------------------------------------------------------------

TEST(AbilitiesRom, GuardsMatchTheGameAndEveryPatchIsUndone) {
  const std::string path = vl_testkit::rom::vl_rom_path();
  if (path.empty()) GTEST_SKIP() << "VL_ROM not set";
  auto rom = vl_testkit::rom::load_rom_game(path);
  ASSERT_TRUE(rom) << rom.error();
  Game& g = *rom;
  const size_t end = g.prg.size();
  // The same places as in the synthetic cartridge, now read from the game, so a wrong offset there
  // cannot go unnoticed. Bank 0 starts the PRG, hence $93B3 is offset 0x13B3.
  const struct {
    size_t offset;
    std::vector<uint8_t> bytes;
  } guards[] = {
      {end - 5732, {0xF8, 0x02}}, {end - 5708, {0xA9, 0x0E}},  // sword reach
      {end - 7506, {0x60}},       {end - 7441, {0xB4, 0xA1}},  // damage table
      {0x13B3, {0x18, 0xE8}},                                   // the dash's limits
  };
  for (const auto& x : guards) EXPECT_TRUE(enh::prg_holds(g, x.offset, x.bytes)) << std::hex << x.offset;
  const auto body = g.prg;
  g.set_enhancements(with(all_on()));
  // A guard that failed would drop its patches silently, so the count is what shows that all of
  // them were applied.
  EXPECT_EQ(g.enh_hooks.patches.size(), 3u);
  EXPECT_EQ(g.enh_hooks.traps.size(), 5u);
  enh::clear(g);
  EXPECT_EQ(g.prg, body);
  EXPECT_TRUE(g.traps.empty());
}

// The native routines are registered first, so that the hooks are laid over them as in a full
// setup, and clear must bring back the same number of traps.
TEST(AbilitiesRom, AttractFramesWithEveryFixAndAbilityOn) {
  const std::string path = vl_testkit::rom::vl_rom_path();
  if (path.empty()) GTEST_SKIP() << "VL_ROM not set";
  auto rom = vl_testkit::rom::load_rom_game(path);
  ASSERT_TRUE(rom) << rom.error();
  Game& g = *rom;
  vl_core::bank7_traps::register_bank7_traps(g);
  vl_core::sideview_traps::register_sideview_traps(g);
  vl_core::player_traps::register_player_traps(g);
  vl_core::enemy_traps::register_enemy_traps(g);
  const auto body = g.prg;
  const size_t traps = g.traps.size();
  enh::Enhancements e = with(all_on());
  e.fixes = {true, true, true, true, true, true};
  g.set_enhancements(e);
  // Three patches and five hooks belong to the abilities, as the test above shows; the six fixes
  // add the other four of each.
  EXPECT_EQ(g.enh_hooks.patches.size(), 7u);
  EXPECT_EQ(g.enh_hooks.traps.size(), 9u);
  // Reset comes after the installation, so the game runs with everything in place from its first
  // instruction.
  g.reset();
  // No button is ever pressed, which leaves the game to its title and demonstration; the abilities
  // that wait for buttons are only exercised as far as that goes.
  for (int frame = 0; frame < 3000; ++frame) g.step(0);
  EXPECT_EQ(g.fault_count, 0u);
  enh::clear(g);
  EXPECT_EQ(g.prg, body);
  EXPECT_EQ(g.traps.size(), traps);
}

}  // namespace
