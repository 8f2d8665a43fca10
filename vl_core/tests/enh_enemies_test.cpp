// The enemy group on a synthetic cartridge: stand-ins of the palace routines
// in bank 4 (other code at the same addresses in bank 0, which must run as
// written), the guarded patches, the pure rules (the Iron Knuckle's test,
// Mago's place, the position hash, the aim), the boss delay over frames.
// With VL_ROM: the guards against the game.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "vl_core/enh/enemies.hpp"
#include "vl_core/enh/enh.hpp"
#include "vl_core/enh/enh_hooks.hpp"
#include "vl_core/ram_map.hpp"
#include "vl_core/tests/machine_helpers.hpp"
#include "vl_testkit/call_routine.hpp"
#include "vl_testkit/rom_game.hpp"

namespace ram_map = vl_core::ram_map;

namespace {

using machine_test::Cart;
using machine_test::Game;
using machine_test::load;
namespace enh = vl_core::enh;
namespace en = vl_core::enh::enemies;
using en::EnemyOpts;

// What the stand-ins read and write.
constexpr uint16_t kIkResult = 0x0330;     // $9D52 writes 1 (carry clear), $9DEE 2 (carry set)
constexpr uint16_t kMagoRuns = 0x0336;     // $B7C5 counts its runs
constexpr uint16_t kStalfosOut = 0x0340;   // $965A writes it to $0480
constexpr uint16_t kWizardOut = 0x0341;    // $AE4F writes it to the timer of slot 2 ($00B1)
constexpr uint16_t kBossFire = 0x0350;     // six bytes copied to $0087-$008C
constexpr uint16_t kBossArmOut = 0x0356;   // to $0728
constexpr uint16_t kBossStateOut = 0x0357; // to $0083 ($0081 + slot 2)
constexpr uint16_t kBossStateBOut = 0x0358;  // to $0506 ($0504 + slot 2)
constexpr uint16_t kBossSaw = 0x0359;      // what $0480 held when the routine ran
constexpr uint16_t kBossUpthrust = 0x035A;  // non-zero: written to $0480
// Counts runs of kOtherCode, which enemy_cart() puts in each bank except 4, so the count tells
// which bank's code answered a call.
constexpr uint16_t kBank0Runs = 0x0360;    // bank 0's code at every hooked address

constexpr uint8_t kSlot = 2;      // the tests run slot 2 ...
// The value is outside 0-5, so a hook that used $0010 as it stands would look at entry 8 instead
// of slot 2 (8 mod 6 = 2).
constexpr uint8_t kSlotReg = 8;   // ... named by $0010 = 8 (mod 6)

// Other banks at the hooked addresses: INC $0360 / LDA #$F8 / STA $0480 / RTS.
constexpr std::array<uint8_t, 9> kOtherCode{0xEE, 0x60, 0x03, 0xA9, 0xF8, 0x8D, 0x80, 0x04, 0x60};

// Ten options share these eight addresses: $BAC3 serves both the boss delay and the Helmethead
// fix, while some options only patch bytes or do nothing here. The totals of 8 traps and 16 runs
// checked below depend on the length of this list.
constexpr uint16_t kHooked[] = {0x9D40, 0x965A, 0xAE4F, 0xB7C5, 0xBB5F, 0xBAC3, 0xAE7B, 0xB11F};

// Bank 4 as the game has it where the patches look, stand-ins at the hooked
// addresses; the other banks count their runs at the same addresses.
Cart enemy_cart(bool guards = true) {
  Cart c(8);
  // $C000 jumps to itself and $C100 is a lone RTI, so a test can reset the machine and step whole
  // frames while the program leaves RAM alone.
  c.put_fixed(0xC000, {0x4C, 0x00, 0xC0});
  c.put_fixed(0xC100, {0x40});
  c.vectors(0xC100, 0xC000, 0xC100);
  // With guards = false these bytes are left out, and a patch that compares them first has to
  // leave the PRG untouched. They are code around the patched places, for example CMP #$D0 at
  // $AEA6 and CMP #$E0 at $AEAA, whose operands the Carock patch lowers.
  if (guards) {
    c.put(4, 0x9D38, {0xB5, 0xA1});
    c.put(4, 0x9D4F, {0x4C, 0xEE, 0x9D});
    c.put(4, 0xB7ED, {0x7D, 0xBE, 0xB7});
    c.put(4, 0xB7F6, {0x7D, 0xC0, 0xB7});
    c.put(4, 0xAEA6, {0xC9, 0xD0});
    c.put(4, 0xAEAA, {0xC9, 0xE0});
  }
  // Three different non-zero bytes: the Mago patch clears the first and the third, so a write that
  // also hit the middle one would show as a missing $22.
  c.put(4, 0xB7C0, {0x11, 0x22, 0x33});
  // The two ends of the Iron Knuckle's test. Each leaves its own number in $0330 and returns, so
  // calling $9D38 shows which way the patched branch went.
  c.put(4, 0x9D52, {0xA9, 0x01, 0x8D, 0x30, 0x03, 0x60});
  c.put(4, 0x9DEE, {0xA9, 0x02, 0x8D, 0x30, 0x03, 0x60});
  c.put(4, 0x965A, {0xAD, 0x40, 0x03, 0x8D, 0x80, 0x04, 0x60});
  c.put(4, 0xAE4F, {0xAD, 0x41, 0x03, 0x85, 0xB1, 0x60});
  c.put(4, 0xB7C5, {0xEE, 0x36, 0x03, 0x60});
  // The bosses' and Barba's routine: note $0480, put out fire, set $0728,
  // the slot state of slot 2, and $0480 when asked.
  c.put(4, 0xBF00, {0xAD, 0x80, 0x04, 0x8D, 0x59, 0x03,  // LDA $0480 / STA $0359
                    0xA2, 0x05,                          // LDX #5
                    0xBD, 0x50, 0x03, 0x95, 0x87,        // LDA $0350,X / STA $87,X
                    0xCA, 0x10, 0xF8,                    // DEX / BPL
                    0xAD, 0x56, 0x03, 0x8D, 0x28, 0x07,  // LDA $0356 / STA $0728
                    0xAD, 0x57, 0x03, 0x85, 0x83,        // LDA $0357 / STA $83
                    0xAD, 0x58, 0x03, 0x8D, 0x06, 0x05,  // LDA $0358 / STA $0506
                    0xAD, 0x5A, 0x03, 0xF0, 0x03,        // LDA $035A / BEQ +3
                    0x8D, 0x80, 0x04, 0x60});            // STA $0480 / RTS
  // JSR $BF00 / RTS. One shared body lets the same kBoss inputs drive all four routines; what
  // differs between them in a test comes from the hook at each address.
  for (uint16_t a : {0xBB5F, 0xBAC3, 0xAE7B, 0xB11F}) c.put(4, a, {0x20, 0x00, 0xBF, 0x60});
  for (uint8_t b = 0; b < 8; ++b) {
    for (uint16_t a : kHooked) {
      if (b != 4) c.put(b, a, kOtherCode);
    }
  }
  // Ra's hit points in banks 4 and 5.
  c.put(4, 0x942B, {0x30});
  // An odd value, so halving has to round: 9 becomes 4, while bank 4's $30 becomes $18.
  c.put(5, 0x9437, {0x09});
  return c;
}

// Sets the MMC1 registers directly instead of through serial writes, then brings the PRG window in
// line with them. Control $0C is the mode with a switchable 16 KiB bank at $8000 and the last bank
// fixed at $C000, which the calls into $8000-$BFFF rely on.
void map_bank(Game& g, uint8_t bank, uint8_t control = 0x0C) {
  g.mmc1.control = control;
  g.mmc1.prg = bank;
  g.sync_prg_window();
}

std::unique_ptr<Game> rig(const EnemyOpts& o, bool guards = true) {
  auto g = load(enemy_cart(guards));
  enh::Enhancements e;
  e.enemies = o;
  g->set_enhancements(e);
  map_bank(*g, 4);
  g->ram[ram_map::kSlotNumber] = kSlotReg;
  return g;
}

void call(Game& g, uint16_t address) {
  // ASSERT_TRUE leaves this helper and not the test that called it, so after a failed call the
  // test goes on and its later checks may fail as well.
  auto r = vl_testkit::call::call_routine(g, address, 100'000);
  ASSERT_TRUE(r) << r.error();
}

// The values are positional, one for each of the ten flags. A flag added to EnemyOpts would keep
// its default here until this list grows, and the count in option_sets() has to grow with it.
EnemyOpts all_on() { return {true, true, true, true, true, true, true, true, true, true}; }

// Object n of the game's arrays (0 Hero, 1-6 enemies, 7-12 projectiles).
void place(Game& g, size_t n, uint16_t x, uint8_t y) {
  // Positions are 16 bits split over a page array and a low-byte array, with one index for all
  // objects. Enemy slot s is object 1 + s and projectile slot j is object 7 + j, so slot 2 at x =
  // $0277 puts $02 and $77 at index 3.
  g.ram[ram_map::kHeroXPage + n] = static_cast<uint8_t>(x >> 8);
  g.ram[ram_map::kHeroXLow + n] = static_cast<uint8_t>(x);
  g.ram[ram_map::kHeroY + n] = y;
}
// The inverse of place() for x: page $01 and low byte $58 give $0158.
uint16_t x_of(const Game& g, size_t n) { return static_cast<uint16_t>(g.ram[ram_map::kHeroXPage + n] << 8 | g.ram[ram_map::kHeroXLow + n]); }

// --- installation --------------------------------------------------------------------

TEST(EnemyInstall, HooksAndPatchesByOption) {
  struct Hook {
    uint16_t address;
    const char* name;
    uint64_t charge;
  };
  struct Bytes {
    // Counted from the start of the PRG: bank * $4000 + (address - $8000). $9D38 in bank 4 is
    // $10000 + $1D38 = $11D38.
    size_t offset;
    std::vector<uint8_t> bytes;
  };
  // The branch is relative to the byte after it: BCC sits at $9D3B, so $9D3D + $15 = $9D52. Carry
  // set falls through to the JMP at $9D3D. The JSR target $9D40 lies inside the patch itself and
  // is answered by the hook.
  std::vector<uint8_t> ik{0x20, 0x40, 0x9D, 0x90, 0x15, 0x4C, 0xEE, 0x9D};  // JSR $9D40 / BCC $9D52 / JMP $9DEE
  // NOPs fill the rest of the old test: 26 bytes from $9D38 end at $9D51, just before $9D52, where
  // the routine goes on.
  ik.resize(26, 0xEA);
  struct {
    const char* name;
    EnemyOpts o;
    bool guards;
    std::vector<Hook> hooks;
    std::vector<Bytes> bytes;  // changed PRG bytes, all others as before
  } cases[] = {
      {"iron knuckle", {.ironknuckle_aggro = true}, true, {{0x9D40, "enh_enemies_ik_aggro", 40}}, {{0x11D38, ik}}},
      {"iron knuckle, no guard: neither patch nor hook", {.ironknuckle_aggro = true}, false, {}, {}},
      {"ra", {.ra_hp_reduced = true}, true, {}, {{0x1142B, {0x18}}, {0x15437, {0x04}}}},
      {"ra without the other guards", {.ra_hp_reduced = true}, false, {}, {{0x1142B, {0x18}}, {0x15437, {0x04}}}},
      {"stalfos", {.stalfos_upthrust_fix = true}, true, {{0x965A, "enh_enemies_stalfos", 0}}, {}},
      {"wizard", {.wizard_teleport_wide = true}, true, {{0xAE4F, "enh_enemies_wizard", 0}}, {}},
      {"mago", {.mago_balance = true}, true, {{0xB7C5, "enh_enemies_mago", 0}}, {{0x137C0, {0x00}}, {0x137C2, {0x00}}}},
      {"mago, no guard: the hook alone", {.mago_balance = true}, false, {{0xB7C5, "enh_enemies_mago", 0}}, {}},
      {"boss delay", {.boss_first_attack_delay = true}, true,
       {{0xBB5F, "enh_enemies_horsehead", 0}, {0xBAC3, "enh_enemies_helmet_gooma", 0},
        {0xAE7B, "enh_enemies_carock", 0}},
       {}},
      {"helmethead", {.helmethead_fix = true}, true, {{0xBAC3, "enh_enemies_helmet_gooma", 0}}, {}},
      {"carock", {.carock_longer_vuln = true}, true, {}, {{0x12EA7, {0xC0}}, {0x12EAB, {0xD0}}}},
      {"carock, no guard", {.carock_longer_vuln = true}, false, {}, {}},
      {"barba", {.barba_aim = true}, true, {{0xB11F, "enh_enemies_barba", 0}}, {}},
      {"horsehead of palace 5: nothing", {.p5_horsehead = true}, true, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = load(enemy_cart(c.guards));
    // Taken after loading and before the options, so the comparison at the end covers the whole
    // PRG and not just the bytes listed.
    const auto before = g->prg;
    enh::Enhancements e;
    e.enemies = c.o;
    g->set_enhancements(e);
    // Holds for each case, even where a missing guard or the palace 5 option leaves no hook and no
    // patch.
    EXPECT_TRUE(g->enhancements_active);
    // The loop below looks up just the expected addresses; the size is what catches a hook too
    // many.
    EXPECT_EQ(g->traps.size(), c.hooks.size());
    for (const Hook& h : c.hooks) {
      const auto* t = g->traps.get(h.address);
      ASSERT_NE(t, nullptr) << std::hex << h.address;
      EXPECT_EQ(t->name, h.name);
      EXPECT_EQ(t->bank, 4);
      // The charge of 40 belongs to $9D40, where the patch leaves NOPs. The hooks charged 0 sit on
      // routines that still run from the cartridge.
      EXPECT_EQ(t->cycles, h.charge);
    }
    auto want = before;
    // Builds the expected PRG from the old one. An empty list therefore demands that no byte
    // changed at all.
    for (const Bytes& b : c.bytes) std::copy(b.bytes.begin(), b.bytes.end(), want.begin() + b.offset);
    EXPECT_EQ(g->prg, want);
  }
}

TEST(EnemyInstall, HorseheadOfPalaceFiveIsIdentifiedOnly) {
  enh::Enhancements e;
  e.enemies.p5_horsehead = true;
  EXPECT_TRUE(e.any_gameplay_active());
  // Ten bytes follow the first two, as many as there are flags. With this option alone the last
  // one is 1, so the check also fixes its position; moving it would change the identity.
  EXPECT_EQ(e.identity_bytes(), (std::vector<uint8_t>{0x01, 0x45, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  auto g = rig(e.enemies);
  EXPECT_TRUE(g->traps.empty());
  EXPECT_TRUE(g->enh_hooks.patches.empty());
}

TEST(EnemyInstall, RaHalvesWhateverTheTableHolds) {
  struct {
    uint8_t hp, halved;
  } cases[] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {9, 4}, {0x30, 0x18}, {254, 127}, {0, 0}, {255, 255}};
  // Halving rounds down but never turns a living enemy into one with no hit points: 1 stays 1 and
  // 3 becomes 1. The values 0 and 255 pass unchanged, while 254 is still halved to 127.
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.hp));
    EXPECT_EQ(en::ra_halved(c.hp), c.halved);
    Cart cart = enemy_cart();
    cart.put(4, 0x942B, {c.hp});
    cart.put(5, 0x9437, {c.hp});
    auto g = load(cart);
    enh::Enhancements e;
    e.enemies.ra_hp_reduced = true;
    g->set_enhancements(e);
    // The same rule is checked through the installed patch, so the byte has to be read from the
    // cartridge and not taken from a fixed pair such as $30 and $18.
    EXPECT_EQ(g->prg[0x1142B], c.halved);
    EXPECT_EQ(g->prg[0x15437], c.halved);
  }
  // A 64 KiB PRG reaches neither byte.
  auto g = load(Cart(4));
  enh::Enhancements e;
  e.enemies.ra_hp_reduced = true;
  g->set_enhancements(e);
  // Four banks end at $10000, below both $1142B and $15437, so no patch may be recorded.
  EXPECT_TRUE(g->enh_hooks.patches.empty());
}

// All ten flags, then each alone.
std::vector<EnemyOpts> option_sets() {
  std::vector<EnemyOpts> sets{all_on()};
  for (size_t i = 0; i < 10; ++i) {
    EnemyOpts o;
    size_t n = 0;
    // The assignment writes every flag, true just where the running number equals i. With i = 2
    // the first two become false, the third true and the rest false, whatever their defaults were.
    EnemyOpts::visit(o, [&](std::string_view, bool& f) { f = n++ == i; });
    sets.push_back(o);
  }
  return sets;
}

TEST(EnemyInstall, ClearRestoresTableAndPrgForEveryOption) {
  for (bool guards : {true, false}) {
    for (const EnemyOpts& o : option_sets()) {
      auto g = load(enemy_cart(guards));
      // A native routine at one hooked address comes back after clear.
      g->traps.register_with_cycles("native_stalfos", 4, 0x965A, [](Game&) {}, 75);
      const auto prg = g->prg;
      enh::Enhancements e;
      e.enemies = o;
      g->set_enhancements(e);
      enh::clear(*g);
      EXPECT_EQ(g->prg, prg);
      // One entry left means that the hooks are gone and the native routine was neither lost nor
      // doubled.
      ASSERT_EQ(g->traps.size(), 1u);
      EXPECT_EQ(g->traps.get(0x965A)->name, "native_stalfos");
      EXPECT_EQ(g->traps.get(0x965A)->cycles, 75u);
    }
  }
}

// --- the bank-4 check -------------------------------------------------------------------

TEST(EnemyHooks, ActOnlyWithBankFourAtTheLowWindow) {
  struct {
    const char* name;
    size_t banks;
    // Bits 2 and 3 of control choose the PRG mode. $0C switches $8000, $08 fixes the first bank
    // there and switches $C000, and $00 and $04 switch 32 KiB and ignore the register's low bit,
    // so register 5 maps banks 4 and 5. A bank number past the end wraps: 12 of 8 is 4.
    uint8_t control, prg;
    bool acts;
  } cases[] = {
      {"16 KiB mode, bank 4", 8, 0x0C, 4, true},
      {"16 KiB mode, bank 12 of 8", 8, 0x0C, 12, true},
      {"16 KiB mode, bank 5", 8, 0x0C, 5, false},
      {"16 KiB mode, bank 0", 8, 0x0C, 0, false},
      {"first bank fixed at $8000", 8, 0x08, 4, false},
      {"32 KiB mode, register 4", 8, 0x00, 4, true},
      {"32 KiB mode, register 5", 8, 0x04, 5, true},
      {"32 KiB mode, register 6", 8, 0x00, 6, false},
      {"16 KiB mode, bank 4 of 16", 16, 0x0C, 4, true},
      {"a 16 KiB PRG", 1, 0x0C, 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // enemy_cart() always has eight banks, so the other sizes get a small cartridge with just the
    // Stalfos address filled in.
    Cart cart = c.banks == 8 ? enemy_cart() : Cart(c.banks);
    if (c.banks != 8) {
      cart.put_fixed(0xC000, {0x4C, 0x00, 0xC0});
      cart.vectors(0xC000, 0xC000, 0xC000);
      // With a single bank there is no bank 4 to fill; register 4 then wraps to bank 0, which
      // holds the other code.
      if (c.banks > 4) cart.put(4, 0x965A, {0xAD, 0x40, 0x03, 0x8D, 0x80, 0x04, 0x60});
      for (size_t b = 0; b < c.banks; ++b) {
        if (b != 4) cart.put(static_cast<uint8_t>(b), 0x965A, kOtherCode);
      }
    }
    auto g = load(cart);
    enh::Enhancements e;
    e.enemies.stalfos_upthrust_fix = true;
    g->set_enhancements(e);
    map_bank(*g, c.prg, c.control);
    g->ram[ram_map::kWorld] = 3;
    g->ram[ram_map::kSwordY] = 0x21;
    // The same value that kOtherCode stores, so both routines wipe $0480 and a byte that survives
    // can only be the hook's work.
    g->ram[kStalfosOut] = 0xF8;
    call(*g, 0x965A);
    // Bank 4's routine wipes $0480 and the hook restores it; other code
    // runs as written and wipes it too.
    EXPECT_EQ(g->ram[kBank0Runs], c.acts ? 0 : 1);
    EXPECT_EQ(g->ram[ram_map::kSwordY], c.acts ? 0x21 : 0xF8);
  }
}

TEST(EnemyHooks, OtherBanksRunTheirOwnCodeAtEveryHookedAddress) {
  auto g = rig(all_on());
  map_bank(*g, 0);
  g->ram[ram_map::kWorld] = 3;
  g->enh_state.counters[3] = 0;
  g->ram[kBossArmOut] = 1;
  // Both palace kinds are tried because the hooks ask for one or the other; with a single kind
  // some would stay idle for that reason and not because of the bank.
  for (uint8_t world : {3, 4}) {
    g->ram[ram_map::kWorld] = world;
    for (uint16_t a : kHooked) call(*g, a);
  }
  // Eight addresses times two palace kinds. A hook that skipped the code of bank 0 would leave the
  // count short.
  EXPECT_EQ(g->ram[kBank0Runs], 16);
  EXPECT_EQ(g->ram[kMagoRuns], 0);
  EXPECT_EQ(g->enh_state.counters[3], 0);
}

// --- the Iron Knuckle -------------------------------------------------------------------

TEST(IronKnuckle, AttackTest) {
  // Hero left of the enemy, the enemy facing left (toward Hero), level.
  const en::IronKnuckleView base{.enemy_x = 0x0180, .enemy_y = 0x90, .hero_x = 0x0150, .hero_y = 0x90, .type = 0x10,
                                 .facing = 2, .c9 = 0, .camera_x = 0x0100, .wide = false, .margin_px = 32};
  struct {
    const char* name;
    bool aggro;
    // Each case changes a copy of base, so a case differs from a plain attack just by what its
    // lambda sets. The view runs from camera - margin to camera + 255 + margin: with a margin of
    // 32, -32 and 287 are inside, -33 and 288 outside.
    en::IronKnuckleView v;
    // False is the attack and true is no attack, matching the BCC of the patch. In the game's rule
    // the enemy may be 0 to 41 below Hero, with aggro 0 to 51. A high type is held back while a
    // $0C bit is set, unless aggro and the wide view find it facing Hero within the margin.
    bool carry;
  } cases[] = {
      {"game: low type attacks", false, base, false},
      {"game: high type with $0C bits", false, [&] { auto v = base; v.type = 0x18; v.c9 = 0x04; return v; }(), true},
      {"game: high type without them", false, [&] { auto v = base; v.type = 0x18; v.c9 = 0x03; return v; }(), false},
      {"game: above Hero", false, [&] { auto v = base; v.enemy_y = 0x8F; return v; }(), true},
      {"game: 41 below", false, [&] { auto v = base; v.enemy_y = 0x90 + 41; return v; }(), false},
      {"game: 42 below", false, [&] { auto v = base; v.enemy_y = 0x90 + 42; return v; }(), true},
      {"game: wide view ignored", false,
       [&] { auto v = base; v.enemy_y = 0x90 + 45; v.wide = true; return v; }(), true},
      {"aggro: 45 below", true, [&] { auto v = base; v.enemy_y = 0x90 + 45; return v; }(), false},
      {"aggro: 51 below", true, [&] { auto v = base; v.enemy_y = 0x90 + 51; return v; }(), false},
      {"aggro: 52 below", true, [&] { auto v = base; v.enemy_y = 0x90 + 52; return v; }(), true},
      {"aggro: above", true, [&] { auto v = base; v.enemy_y = 0x8F; v.wide = true; return v; }(), true},
      {"aggro, view off: high type with bits", true, [&] { auto v = base; v.type = 0x18; v.c9 = 0x0C; return v; }(),
       true},
      {"aggro, wide: faces Hero in view", true,
       [&] { auto v = base; v.type = 0x18; v.c9 = 0x0C; v.wide = true; return v; }(), false},
      {"aggro, wide: back to Hero", true,
       [&] { auto v = base; v.type = 0x18; v.c9 = 0x0C; v.wide = true; v.facing = 1; return v; }(), true},
      {"aggro, wide: Hero right, facing right", true,
       [&] { auto v = base; v.type = 0x18; v.c9 = 0x0C; v.wide = true; v.facing = 1; v.hero_x = 0x01A0; return v; }(),
       false},
      {"aggro, wide: same x counts as Hero to the right", true,
       [&] { auto v = base; v.type = 0x18; v.c9 = 0x0C; v.wide = true; v.facing = 1; v.hero_x = 0x0180; return v; }(),
       false},
      {"aggro, wide: 32 left of the camera (margin 32)", true,
       [&] { auto v = base; v.type = 0x18; v.c9 = 0x0C; v.wide = true; v.enemy_x = 0x0100 - 32; v.hero_x = 0; return v; }(),
       false},
      {"aggro, wide: 33 left", true,
       [&] { auto v = base; v.type = 0x18; v.c9 = 0x0C; v.wide = true; v.enemy_x = 0x0100 - 33; v.hero_x = 0; return v; }(),
       true},
      {"aggro, wide: 287 right", true,
       [&] { auto v = base; v.type = 0x18; v.c9 = 0x0C; v.wide = true; v.enemy_x = 0x0100 + 287; return v; }(), false},
      {"aggro, wide: 288 right", true,
       [&] { auto v = base; v.type = 0x18; v.c9 = 0x0C; v.wide = true; v.enemy_x = 0x0100 + 288; return v; }(), true},
      {"aggro, wide, no margin: 255 right", true,
       [&] { auto v = base; v.type = 0x18; v.c9 = 0x0C; v.wide = true; v.margin_px = 0; v.enemy_x = 0x01FF; return v; }(),
       false},
      {"aggro, wide, no margin: 256 right", true,
       [&] { auto v = base; v.type = 0x18; v.c9 = 0x0C; v.wide = true; v.margin_px = 0; v.enemy_x = 0x0200; return v; }(),
       true},
      {"aggro, widescreen off: the wide rule never holds", true,
       [&] { auto v = base; v.type = 0x18; v.c9 = 0x0C; v.margin_px = 0; v.enemy_x = 0x0150; return v; }(), true},
      {"aggro, wide: low type out of view", true,
       [&] { auto v = base; v.wide = true; v.enemy_x = 0x0400; return v; }(), false},
  };
  // A table of the pure rule: no machine is needed, since the view carries all its inputs.
  for (const auto& c : cases) EXPECT_EQ(en::ik_carry(c.v, c.aggro), c.carry) << c.name;
}

TEST(IronKnuckle, PatchedTestBranchesOnTheHooksCarry) {
  struct {
    const char* name;
    bool wide;
    uint8_t type;
    uint8_t result;  // 1: went on at $9D52, 2: JMP $9DEE
  } cases[] = {
      {"low type", false, 0x10, 1},
      {"high type, widescreen off", false, 0x18, 2},
      {"high type facing Hero in the wide view", true, 0x18, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = rig({.ironknuckle_aggro = true});
    g->wide_state.enabled = c.wide;
    g->wide_state.margin_px = 16;
    // Hero is to the left and the enemy 16 lower, inside the vertical range, with the enemy facing
    // left. What decides the outcome is then the type, the attack bits and the view.
    place(*g, 0, 0x0140, 0x80);
    place(*g, 1 + kSlot, 0x0190, 0x90);
    g->ram[ram_map::kObjectFacing + 1 + kSlot] = 2;
    g->ram[ram_map::kEnemyType + kSlot] = c.type;
    g->ram[ram_map::kEnemyType] = 0x10;  // slot 0 would attack: the hook must read slot 2
    g->ram[ram_map::kAttackBits] = 0x08;
    g->ram[ram_map::kCameraPage] = 0x01;
    g->ram[ram_map::kCameraX] = 0x00;
    g->cpu.a = 0x5A;
    // X holds 3 and not the slot, so a hook that trusted X instead of $0010 would read another
    // enemy.
    g->cpu.x = 0x03;
    g->cpu.y = 0xC3;
    // Starts at the patch, not at the hook, so the JSR, the carry and both branch targets are run
    // together.
    call(*g, 0x9D38);
    EXPECT_EQ(g->ram[kIkResult], c.result);
  }
  // Called alone: only the carry changes.
  for (uint8_t p : {0x00, 0xFF}) {
    auto g = rig({.ironknuckle_aggro = true});
    place(*g, 0, 0x0140, 0x80);
    place(*g, 1 + kSlot, 0x0190, 0x90);
    g->ram[ram_map::kEnemyType + kSlot] = 0x18;
    // The carry must come out opposite to how it went in: flags $00 with the bits set give $01,
    // and flags $FF without them give $FE. A hook that left the carry alone would fail both.
    g->ram[ram_map::kAttackBits] = p == 0 ? 0x0C : 0x00;
    g->cpu.a = 0x5A;
    g->cpu.x = 0x03;
    g->cpu.y = 0xC3;
    g->cpu.p = p;
    // The whole RAM is compared afterwards, so the hook may not leave even a scratch byte.
    const auto ram = g->ram;
    g->fire_trap(0x9D40);
    EXPECT_EQ(g->cpu.p, p == 0 ? 0x01 : 0xFE);
    EXPECT_EQ(g->cpu.a, 0x5A);
    EXPECT_EQ(g->cpu.x, 0x03);
    EXPECT_EQ(g->cpu.y, 0xC3);
    EXPECT_TRUE(g->ram == ram);
  }
}

// --- Stalfos, Wizard, Mago ------------------------------------------------------------------

TEST(Stalfos, UpthrustByteKeptUnlessItWasWiped) {
  struct {
    const char* name;
    bool on;
    // The byte comes back when the palace kind is 3 or 4, the routine left $F8 and the earlier
    // value was something else. Any other value counts as the routine's own choice and stays.
    uint8_t world, before, routine, after;
  } cases[] = {
      {"wiped: put back", true, 3, 0x21, 0xF8, 0x21},
      {"palace kind 4", true, 4, 0x21, 0xF8, 0x21},
      {"already $F8", true, 3, 0xF8, 0xF8, 0xF8},
      {"set to another value: kept", true, 3, 0x21, 0x40, 0x40},
      {"town", true, 1, 0x21, 0xF8, 0xF8},
      {"Great Palace", true, 5, 0x21, 0xF8, 0xF8},
      {"switch off", false, 3, 0x21, 0xF8, 0xF8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With the switch off in the game's copy, the hook is there through another option.
    auto g = rig({.stalfos_upthrust_fix = true});
    // Changed after rig() has installed the hook, so the hook has to ask for the switch when it
    // runs.
    g->enh_options.enemies.stalfos_upthrust_fix = c.on;
    g->ram[ram_map::kWorld] = c.world;
    g->ram[ram_map::kSwordY] = c.before;
    g->ram[kStalfosOut] = c.routine;
    call(*g, 0x965A);
    EXPECT_EQ(g->ram[ram_map::kSwordY], c.after);
  }
}

TEST(PositionHash, KnownValues) {
  struct {
    uint32_t frame;
    uint8_t slot, counter, byte;
    // Fixed results matter because the Wizard and Mago tests compute their expectation with this
    // same function. If the mixing changed, those would still pass while enemies landed elsewhere;
    // this table would not.
    uint32_t salt, hash;
  } cases[] = {
      {0, 0, 0, 0, 0, 0},
      {1, 0, 0, 0, 0, 0x205F0435},
      {12345, 2, 0x34, 0x56, 0x100000, 0x5753BE56},
      {0xFFFFFFFF, 5, 0xFF, 0xFF, 0x200000, 0x218F6617},
      {7, 1, 2, 3, 0x200000, 0x6D215E65},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(en::position_hash(c.frame, c.slot, c.counter, c.byte, c.salt), c.hash) << c.frame;
  }
}

TEST(Wizard, TeleportLandsAnywhereInTheRoom) {
  struct {
    const char* name;
    // A teleport is recognised by the timer falling to 0 during the routine from a value of 1 to
    // 64. From 65, or from 0 already, nothing is moved, and neither is a timer that merely ticks
    // from 30 to 29.
    uint8_t world, timer_before, timer_after, pages;
    bool moves;
  } cases[] = {
      {"timer 1 runs out", 4, 1, 0, 2, true},
      {"timer 64 runs out", 4, 64, 0, 9, true},
      {"one page", 4, 30, 0, 0, true},
      {"timer 65", 4, 65, 0, 2, false},
      {"timer 0", 4, 0, 0, 2, false},
      {"not run out", 4, 30, 29, 2, false},
      {"palace kind 3", 3, 30, 0, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = rig({.wizard_teleport_wide = true});
    // The frame count is wider than the hash input: 2^32 + 7 has to hash as 7, which is what the
    // expectation below uses.
    g->enh_state.frame = (uint64_t{1} << 32) + 7;
    g->ram[ram_map::kWorld] = c.world;
    g->ram[ram_map::kEnemyItem + kSlot] = c.timer_before;
    g->ram[kWizardOut] = c.timer_after;
    g->ram[ram_map::kWizardPages] = c.pages;
    g->ram[ram_map::kFrameCounter] = 0x34;
    g->ram[ram_map::kRandom + kSlot] = 0x56;
    // The starting x of $0277 is also the expected result, page $02 and low byte $77, for the
    // cases that must not move.
    place(*g, 1 + kSlot, 0x0277, 0x90);
    call(*g, 0xAE4F);
    const uint32_t h = en::position_hash(7, kSlot, 0x34, 0x56, 0x100000);
    // kWizardPages is the last page and not a count, hence the + 1, and it is capped at 3. A value
    // of 9 gives pages 0 to 3, 2 gives 0 to 2, and 0 always gives page 0.
    const uint8_t page = c.moves ? static_cast<uint8_t>(h % (std::min<uint32_t>(c.pages, 3) + 1)) : 0x02;
    // Bits from 8 up choose the place in the page, 16 to 223, which keeps the Wizard off both page
    // edges and fits in a byte.
    const uint8_t low = c.moves ? static_cast<uint8_t>((h >> 8) % 208 + 16) : 0x77;
    EXPECT_EQ(g->ram[ram_map::kHeroXPage + 1 + kSlot], page);
    EXPECT_EQ(g->ram[ram_map::kHeroXLow + 1 + kSlot], low);
    EXPECT_EQ(g->ram[ram_map::kEnemyItem + kSlot], c.timer_after);
  }
}

TEST(Mago, PlaceBesideHeroInsideTheCamera) {
  struct {
    const char* name;
    uint16_t hero, camera;
    // Bit 8 picks the side, set for right, and the low six bits add 0 to 63 to a distance of 40.
    // $13F means right by 40 + 63 = 103, so $0180 + $67 = $01E7.
    uint32_t hash;
    // The place is clamped to camera + 8 to camera + $E8. If that leaves less than 20 to Hero, the
    // other side is taken: Hero at $01E0 going right is cut to $01E8, 8 away, and becomes $01B8.
    // The second choice is clamped too but not measured again, and sums stop at 0 and $FFFF
    // instead of wrapping.
    uint16_t x;
  } cases[] = {
      {"left, 40", 0x0180, 0x0100, 0x000, 0x0158},
      {"right, 40", 0x0180, 0x0100, 0x100, 0x01A8},
      {"right, 103", 0x0180, 0x0100, 0x13F, 0x01E7},
      {"right clamped near Hero: left instead", 0x01E0, 0x0100, 0x100, 0x01B8},
      {"left clamped near Hero: right instead", 0x0110, 0x0100, 0x000, 0x0138},
      {"20 away after the clamp stays", 0x0180, 0x00AC, 0x100, 0x0194},
      {"19 away: the other side", 0x0180, 0x00AB, 0x100, 0x0158},
      {"Hero far right of the camera", 0x0300, 0x0100, 0x000, 0x01E8},
      {"left saturates at 0", 0x000A, 0x0000, 0x000, 0x0032},
      {"both sides near at the top: the other all the same", 0xFFF0, 0xFFF0, 0x000, 0xFFFF},
      {"both near, right first", 0xFFF0, 0xFFF0, 0x100, 0xFFF8},
  };
  for (const auto& c : cases) EXPECT_EQ(en::mago_x(c.hero, c.camera, c.hash), c.x) << c.name;
}

TEST(Mago, LoneMagoMovedAfterTheRoutine) {
  struct {
    const char* name;
    uint8_t world, timer;
    // A slot counts as a second Mago when it is in use, has type $1D and is not the current one.
    // The first case leaves $1D in an unused slot, which must be ignored.
    uint8_t other_slot, other_type, other_used;
    bool moves;
  } cases[] = {
      {"alone", 3, 0x9F, 0, 0x1D, 0, true},
      {"another enemy", 3, 0x10, 4, 0x1C, 1, true},
      {"its own slot counts not as a second", 3, 0x10, kSlot, 0x1D, 1, true},
      {"a second Mago", 3, 0x10, 4, 0x1D, 1, false},
      {"timer $A0", 3, 0xA0, 0, 0, 0, false},
      {"palace kind 4", 4, 0x10, 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = rig({.mago_balance = true});
    g->enh_state.frame = 99;
    g->ram[ram_map::kWorld] = c.world;
    g->ram[ram_map::kEnemyItem + kSlot] = c.timer;
    // In the case with its own slot this writes to slot 2 itself, so the search has to skip the
    // current enemy.
    g->ram[ram_map::kEnemyType + c.other_slot] = c.other_type;
    g->ram[ram_map::kEnemyExists + c.other_slot] = c.other_used;
    g->ram[ram_map::kFrameCounter] = 3;
    g->ram[ram_map::kRandom + kSlot] = 4;
    g->ram[ram_map::kCameraPage] = 0x02;
    g->ram[ram_map::kCameraX] = 0x10;
    place(*g, 0, 0x0280, 0x90);
    place(*g, 1 + kSlot, 0x0123, 0x90);
    call(*g, 0xB7C5);
    // The routine runs exactly once whether or not the hook then moves the enemy.
    EXPECT_EQ(g->ram[kMagoRuns], 1);
    // Camera $0210 and Hero $0280 are the values placed above. The salt $200000 differs from the
    // Wizard's $100000, so equal inputs do not lead both enemies to the same hash.
    const uint16_t want = c.moves ? en::mago_x(0x0280, 0x0210, en::position_hash(99, kSlot, 3, 4, 0x200000)) : 0x0123;
    EXPECT_EQ(x_of(*g, 1 + kSlot), want);
  }
}

// --- Barba's aim ----------------------------------------------------------------------

TEST(Aim, IntegerSquareRoot) {
  struct {
    uint64_t n, root;
  } cases[] = {{0, 0},   {1, 1},         {2, 1},          {3, 1},           {4, 2},
               {15, 3},  {16, 4},        {17, 4},         {99, 9},          {100, 10},
               {0xFFFFFFFF, 0xFFFF}, {0x100000000, 0x10000}, {~uint64_t{0}, 0xFFFFFFFF}};
  // The root is rounded down. The last value is the hard one: as a double, 2^64 - 1 rounds up to
  // 2^64, whose root is $100000000, one more than the right answer.
  for (const auto& c : cases) EXPECT_EQ(en::isqrt(c.n), c.root) << c.n;
}

TEST(Aim, SameSpeedTowardTheTarget) {
  struct {
    const char* name;
    // The old velocity supplies just the speed, the target the direction. With (4, 0) and a way of
    // (-30, -40), the distance is 50, so -2.4 and -3.2 round to -2 and -3. (127, 127) is a speed
    // of about 179, more than a signed byte holds, hence the clamp.
    int8_t vx, vy;
    // Positions are 64 bits wide so that far targets do not wrap: 65543 cut to 16 bits would be 7.
    // With source and target equal there is no direction, and the old velocity is returned.
    int64_t sx, sy, tx, ty;
    int8_t ax, ay;
  } cases[] = {
      {"3-4-5", 3, 4, 0, 0, 30, 40, 3, 4},
      {"turned down", -5, 0, 0, 0, 0, 100, 0, 5},
      {"up and left", 4, 0, 100, 100, 70, 60, -2, -3},
      {"rounded to nearest: 1.2 and 1.6", 2, 0, 0, 0, 30, 40, 1, 2},
      {"clamped to 127", 127, 127, 0, 0, 100, 0, 127, 0},
      {"clamped to -127", 127, 127, 0, 0, -100, 0, -127, 0},
      {"far away", -3, 0, 0, 0, 65543, 0, 3, 0},
      {"on the target", 7, -3, 50, 60, 50, 60, 7, -3},
      {"no speed", 0, 0, 0, 0, 30, 40, 0, 0},
  };
  for (const auto& c : cases) {
    const auto [ax, ay] = en::aim_velocity(c.vx, c.vy, c.sx, c.sy, c.tx, c.ty);
    EXPECT_EQ(ax, c.ax) << c.name;
    EXPECT_EQ(ay, c.ay) << c.name;
  }
}

TEST(Barba, NewFireAimedAtHero) {
  auto g = rig({.barba_aim = true});
  g->ram[ram_map::kWorld] = 4;
  place(*g, 0, 0x0138, 0x70);  // target (0x0140, 0x80)
  // Projectile slot 1 was out already; slot 3 appears; slot 4 appears with no speed.
  g->ram[ram_map::kProjectileType + 1] = 1;
  g->ram[kBossFire + 1] = 1;
  g->ram[kBossFire + 3] = 1;
  g->ram[kBossFire + 4] = 1;
  for (size_t j : {1, 3, 4}) {
    const size_t n = 7 + j;
    // Aim runs between points inside the objects: the projectile's position plus (4, 4) and Hero's
    // plus (8, 16).
    place(*g, n, 0x0114, 0x4C);  // source (0x0118, 0x50): 40 left of and 48 above the target
    g->ram[ram_map::kObjectFacing + n] = 2;
  }
  g->ram[ram_map::kHeroSpeed + 8] = 0xFD;  // slot 1: -3, 0
  // The velocity arrays share the object index, so slot 3 is entry 10. Speed 5 over distance 62
  // gives 5 * 40 / 62 = 3.2 and 5 * 48 / 62 = 3.9, rounded to 3 and 4.
  g->ram[ram_map::kHeroSpeed + 10] = 0xFB;  // slot 3: -5, 0 -> speed 5, distance 62
  g->ram[ram_map::kHeroSpeed + 11] = 0;
  g->ram[ram_map::kVelocityY + 11] = 0;
  call(*g, 0xB11F);
  // The expectation is worked out and checked as numbers first, so a fault in the aim and a fault
  // in the hook show up in different lines.
  const auto [vx, vy] = en::aim_velocity(-5, 0, 0x0118, 0x50, 0x0140, 0x80);
  EXPECT_EQ(vx, 3);
  EXPECT_EQ(vy, 4);
  EXPECT_EQ(g->ram[ram_map::kHeroSpeed + 10], 3);
  EXPECT_EQ(g->ram[ram_map::kVelocityY + 10], 4);
  EXPECT_EQ(g->ram[ram_map::kObjectFacing + 10], 1);  // now facing right
  EXPECT_EQ(g->ram[ram_map::kHeroSpeed + 8], 0xFD);  // was out before: left alone
  EXPECT_EQ(g->ram[ram_map::kObjectFacing + 8], 2);
  EXPECT_EQ(g->ram[ram_map::kHeroSpeed + 11], 0);  // no speed: unchanged, facing kept
  EXPECT_EQ(g->ram[ram_map::kObjectFacing + 11], 2);

  // Aimed back at a target on the left: facing 2.
  g->ram[ram_map::kProjectileType + 5] = 0;
  // Slots 1, 3 and 4 are still in use from the first call, so slot 5 is the one new projectile
  // this time.
  g->ram[kBossFire + 5] = 1;
  // The source becomes ($0204, $80), level with the target ($0140, $80), so the whole speed of 4
  // turns into -4 in x.
  place(*g, 12, 0x0200, 0x7C);
  g->ram[ram_map::kHeroSpeed + 12] = 4;
  g->ram[ram_map::kVelocityY + 12] = 0;
  g->ram[ram_map::kObjectFacing + 12] = 1;
  call(*g, 0xB11F);
  EXPECT_EQ(static_cast<int8_t>(g->ram[ram_map::kHeroSpeed + 12]), -4);
  EXPECT_EQ(g->ram[ram_map::kObjectFacing + 12], 2);
}

// --- the boss delay -----------------------------------------------------------------------

TEST(BossDelay, TimerArmsInAFightAndHoldsFireUntilItRunsOut) {
  auto g = rig({.boss_first_attack_delay = true});
  g->reset();
  // Mapped again after the reset, since the direct calls below need the boss routines of bank 4 in
  // the window.
  map_bank(*g, 4);
  // A reference, so each check below sees the counter as the hooks and the frame end have left it.
  uint16_t& timer = g->enh_state.counters[3];
  g->ram[ram_map::kWorld] = 3;
  // The boss sits in slot 0 although the calls run for slot 2. The frame end needs some slot in
  // use with a boss type, or it would set the timer to 0.
  g->ram[ram_map::kEnemyExists + 0] = 1;
  g->ram[ram_map::kEnemyType + 0] = 0x20;  // Horsehead
  for (int i = 0; i < 5; ++i) g->step(0);
  EXPECT_EQ(timer, 0);

  // A boss routine that does not set $0728: nothing armed, fire stays.
  g->ram[kBossFire + 2] = 1;
  call(*g, 0xBB5F);
  EXPECT_EQ(timer, 0);
  EXPECT_EQ(g->ram[ram_map::kProjectileType + 2], 1);

  // $0728 set after the routine: armed; new fire and the slot state's change are undone.
  g->ram[ram_map::kProjectileType + 2] = 0;
  // Fire is judged against what was out before the call: slot 4 is old and survives, slot 2 is new
  // and is taken back.
  g->ram[ram_map::kProjectileType + 4] = 1;  // out before the call: stays
  g->ram[kBossFire + 4] = 1;
  g->ram[kBossArmOut] = 1;
  g->ram[ram_map::kEnemyAction + kSlot] = 0;
  g->ram[ram_map::kEnemyStateB + kSlot] = 0x44;
  g->ram[kBossStateOut] = 0x07;
  g->ram[kBossStateBOut] = 0x55;
  call(*g, 0xBB5F);
  // Bit 15 marks the fight as armed and the lower part counts frames: $78 is 120. The call itself
  // takes nothing off.
  EXPECT_EQ(timer, 0x8078);
  EXPECT_EQ(g->ram[ram_map::kProjectileType + 2], 0);
  EXPECT_EQ(g->ram[ram_map::kProjectileType + 4], 1);
  EXPECT_EQ(g->ram[ram_map::kEnemyAction + kSlot], 0);
  EXPECT_EQ(g->ram[ram_map::kEnemyStateB + kSlot], 0x44);

  g->step(0);
  EXPECT_EQ(timer, 0x8077);
  // One frame has gone, so 119 - 118 leaves 1, the last value at which fire is still held.
  for (int i = 0; i < 118; ++i) g->step(0);
  EXPECT_EQ(timer, 0x8001);
  call(*g, 0xBB5F);  // still held
  EXPECT_EQ(g->ram[ram_map::kProjectileType + 2], 0);
  // More steps than frames left: the count stops at $8000 instead of running on into $7FFF, which
  // would lose the armed mark.
  for (int i = 0; i < 5; ++i) g->step(0);
  EXPECT_EQ(timer, 0x8000);

  // Run out: fire and the slot state pass, and the fight is not armed again.
  call(*g, 0xBB5F);
  // $0728 is still being set by the routine here, so it is bit 15 alone that keeps the delay from
  // starting over.
  EXPECT_EQ(timer, 0x8000);
  EXPECT_EQ(g->ram[ram_map::kProjectileType + 2], 1);
  EXPECT_EQ(g->ram[ram_map::kEnemyAction + kSlot], 0x07);

  // The boss gone: 0, so the next fight arms again.
  g->ram[ram_map::kEnemyExists + 0] = 0;
  g->step(0);
  EXPECT_EQ(timer, 0);
}

TEST(BossDelay, FrameEndKeepsTheTimerOnlyWithTheBossesOfThePalace) {
  struct {
    const char* name;
    uint8_t world, type, used;
    uint16_t after;  // of 0x8050
  } cases[] = {
      {"Horsehead", 3, 0x20, 1, 0x804F},
      {"Helmethead", 3, 0x21, 1, 0x804F},
      {"Carock", 4, 0x22, 1, 0x804F},
      {"Carock in palace kind 3", 3, 0x22, 1, 0},
      {"Horsehead in palace kind 4", 4, 0x20, 1, 0},
      {"slot empty", 3, 0x20, 0, 0},
      {"a town", 1, 0x20, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = rig({.boss_first_attack_delay = true});
    g->enh_state.counters[3] = 0x8050;
    g->ram[ram_map::kWorld] = c.world;
    // The last of the six slots, so the search has to go through all of them. Types $20 and $21
    // count in palace kind 3 and $22 in kind 4; any other pairing ends the fight and sets the
    // timer to 0.
    g->ram[ram_map::kEnemyType + 5] = c.type;
    g->ram[ram_map::kEnemyExists + 5] = c.used;
    // Called directly, so one count is taken off without running a frame.
    en::end_of_frame(*g, g->enh_options.enemies);
    EXPECT_EQ(g->enh_state.counters[3], c.after);
  }
  // Without the delay option nothing is counted.
  auto g = rig({.helmethead_fix = true});
  // There is no boss in any slot here, so with the delay on this value would be set to 0;
  // unchanged means the function did nothing.
  g->enh_state.counters[3] = 0x8050;
  en::end_of_frame(*g, g->enh_options.enemies);
  EXPECT_EQ(g->enh_state.counters[3], 0x8050);
}

TEST(BossDelay, EachBossRoutineByPalaceKind) {
  struct {
    const char* name;
    uint16_t address;
    uint8_t world, region;
    // The first covers the timer and new fire, the second the two state bytes of the slot. They
    // part at Helmethead and Carock, whose fire is held while their state runs on. At $BAC3 the
    // region decides: 1 restores the state, 0 lets it pass.
    bool delayed, slot_state;
  } cases[] = {
      {"Horsehead", 0xBB5F, 3, 0, true, true},
      {"Horsehead's routine in palace kind 4", 0xBB5F, 4, 0, false, false},
      {"Gooma (region 1)", 0xBAC3, 3, 1, true, true},
      {"Helmethead (region 0)", 0xBAC3, 3, 0, true, false},
      {"Helmethead's routine in palace kind 4", 0xBAC3, 4, 1, false, false},
      {"Carock", 0xAE7B, 4, 0, true, false},
      {"Carock's routine in palace kind 3", 0xAE7B, 3, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = rig({.boss_first_attack_delay = true});
    g->ram[ram_map::kWorld] = c.world;
    g->ram[ram_map::kRegion] = c.region;
    g->ram[kBossFire] = 1;
    g->ram[kBossArmOut] = 1;
    g->ram[kBossStateOut] = 9;
    g->ram[kBossStateBOut] = 0x66;
    g->ram[ram_map::kEnemyStateB + kSlot] = 0x44;
    call(*g, c.address);
    EXPECT_EQ(g->enh_state.counters[3], c.delayed ? 0x8078 : 0);
    EXPECT_EQ(g->ram[ram_map::kProjectileType], c.delayed ? 0 : 1);
    EXPECT_EQ(g->ram[ram_map::kEnemyAction + kSlot], c.slot_state ? 0 : 9);
    EXPECT_EQ(g->ram[ram_map::kEnemyStateB + kSlot], c.slot_state ? 0x44 : 0x66);
  }
}

TEST(Helmethead, UpthrustHeldAtF8DuringTheRoutine) {
  struct {
    const char* name;
    EnemyOpts o;
    uint8_t region, state, flag, before, routine_sets;
    // Two moments are checked: what the routine saw, and what is left after it. Still $F8
    // afterwards means the old value goes back; $30 written by the routine is kept.
    uint8_t saw, after;
  } cases[] = {
      {"held and put back", {.helmethead_fix = true}, 0, 1, 1, 0x21, 0, 0xF8, 0x21},
      {"changed by the routine: kept", {.helmethead_fix = true}, 0, 1, 1, 0x21, 0x30, 0xF8, 0x30},
      {"already $F8", {.helmethead_fix = true}, 0, 1, 1, 0xF8, 0, 0xF8, 0xF8},
      {"slot state 0", {.helmethead_fix = true}, 0, 0, 1, 0x21, 0, 0x21, 0x21},
      {"$05DE 0", {.helmethead_fix = true}, 0, 1, 0, 0x21, 0, 0x21, 0x21},
      {"Gooma's region", {.helmethead_fix = true}, 1, 1, 1, 0x21, 0, 0x21, 0x21},
      {"fix off, delay on", {.boss_first_attack_delay = true}, 0, 1, 1, 0x21, 0, 0x21, 0x21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = rig(c.o);
    g->ram[ram_map::kWorld] = 3;
    g->ram[ram_map::kRegion] = c.region;
    g->ram[ram_map::kEnemyAction + kSlot] = c.state;
    g->ram[kBossStateOut] = c.state;
    g->ram[ram_map::kHelmetFlag] = c.flag;
    g->ram[ram_map::kSwordY] = c.before;
    g->ram[kBossUpthrust] = c.routine_sets;
    // Fire and $0728 are prepared in all cases, so a delay applied without its option would show
    // in the checks below.
    g->ram[kBossFire] = 1;
    g->ram[kBossArmOut] = 1;
    call(*g, 0xBAC3);
    EXPECT_EQ(g->ram[kBossSaw], c.saw);
    EXPECT_EQ(g->ram[ram_map::kSwordY], c.after);
    // Without the delay option no delay is applied.
    if (!c.o.boss_first_attack_delay) {
      EXPECT_EQ(g->enh_state.counters[3], 0);
      EXPECT_EQ(g->ram[ram_map::kProjectileType], 1);
    }
  }
}

// --- with the game ROM ---------------------------------------------------------------------

TEST(EnemyRom, GuardsMatchTheGame) {
  const std::string path = vl_testkit::rom::vl_rom_path();
  if (path.empty()) GTEST_SKIP() << "VL_ROM not set";
  auto g = vl_testkit::rom::load_rom_game(path);
  ASSERT_TRUE(g) << g.error();
  // The same bytes that enemy_cart() writes, here as PRG offsets: $B7ED in bank 4 is $137ED. If a
  // guard of a patch changes, both places have to follow, or the synthetic tests would pass while
  // the game stays unpatched.
  const struct {
    size_t offset;
    std::vector<uint8_t> bytes;
  } guards[] = {
      {0x11D38, {0xB5, 0xA1}}, {0x11D4F, {0x4C, 0xEE, 0x9D}},  // ironknuckle_aggro
      {0x137ED, {0x7D, 0xBE, 0xB7}}, {0x137F6, {0x7D, 0xC0, 0xB7}},  // mago_balance
      {0x12EA6, {0xC9, 0xD0}}, {0x12EAA, {0xC9, 0xE0}},  // carock_longer_vuln
  };
  for (const auto& x : guards) EXPECT_TRUE(enh::prg_holds(*g, x.offset, x.bytes)) << std::hex << x.offset;
  // Copied before any option is set; each clear() below has to lead back to exactly these bytes.
  const auto body = g->prg;
  enh::Enhancements e;
  e.enemies = all_on();
  g->set_enhancements(e);
  EXPECT_EQ(g->enh_hooks.traps.size(), 8u);
  EXPECT_EQ(g->prg[0x11D38], 0x20);  // JSR $9D40
  EXPECT_EQ(g->prg[0x137C0], 0x00);
  EXPECT_EQ(g->prg[0x137C2], 0x00);
  EXPECT_EQ(g->prg[0x12EA7], 0xC0);
  EXPECT_EQ(g->prg[0x12EAB], 0xD0);
  for (const EnemyOpts& o : option_sets()) {
    e.enemies = o;
    // The first pass sets its options over those still installed from above, so the earlier
    // patches must be undone as well for the PRG to match.
    g->set_enhancements(e);
    enh::clear(*g);
    EXPECT_EQ(g->prg, body);
    // No native routine was registered here, so after clear() the table has to be empty, unlike in
    // the synthetic test where one entry returns.
    EXPECT_TRUE(g->traps.empty());
  }
}

}  // namespace
