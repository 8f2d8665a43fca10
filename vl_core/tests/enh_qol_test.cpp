// The text and quality-of-life groups on a synthetic cartridge: the guarded
// ROM patches, and the five hooks over stand-ins of the game's routines
// (each as ROM code and as a native routine) that make the RAM changes the
// hooks react to; the frame-end magic refill and softlock warp. With VL_ROM:
// the guards against the game, and a full apply undone.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "vl_core/bank7/bank7_traps.hpp"
#include "vl_core/enh/enh.hpp"
#include "vl_core/enh/enh_hooks.hpp"
#include "vl_core/ram_map.hpp"
#include "vl_core/tests/machine_helpers.hpp"
#include "vl_testkit/call_routine.hpp"
#include "vl_testkit/enh_options.hpp"
#include "vl_testkit/rom_game.hpp"

namespace ram_map = vl_core::ram_map;

namespace {

using machine_test::Cart;
using machine_test::cart_with;
using machine_test::Game;
using machine_test::load;
using vl_core::enh::qol::ContinueFrom;
namespace enh = vl_core::enh;

// What the stand-ins do, set by each test.
constexpr uint16_t kChoiceOut = 0x0310;      // $CA85 writes it to $076C
constexpr uint16_t kChoiceModeOut = 0x0311;  // $CA85 writes it to $0736
constexpr uint16_t kRomPoint = 0x0312;       // $C34F: $0706, $070A, $0748 from here
constexpr uint16_t kEntryWorld = 0x0315;     // $CB35 writes $0707, $0736, $075C, $0701, $0748
constexpr uint16_t kEntryMode = 0x0316;
constexpr uint16_t kEntryStart = 0x0317;
constexpr uint16_t kEntryFacing = 0x0318;
constexpr uint16_t kEntryArea = 0x031A;
constexpr uint16_t kItemRuns = 0x0319;  // $E771 counts its runs

// $CA85 game-over choice: the choice made, the mode, experience cleared.
void choice_routine(Game& g) {
  g.ram[ram_map::kBootStage] = g.ram[kChoiceOut];
  g.ram[ram_map::kGameMode] = g.ram[kChoiceModeOut];
  g.ram[ram_map::kExperienceHigh] = g.ram[ram_map::kExperienceLow] = 0;
}
// $C34F start of play: the ROM's continue point, 3 lives.
void restart_routine(Game& g) {
  g.ram[ram_map::kRegion] = g.ram[kRomPoint];
  g.ram[ram_map::kContinueRegion] = g.ram[kRomPoint + 1];
  g.ram[ram_map::kArea] = g.ram[kRomPoint + 2];
  g.ram[ram_map::kLives] = 3;
}
// $CA24 death: one life less, experience cleared.
void die_routine(Game& g) {
  // The count is an unsigned byte and would wrap from 0 to 255. The tests reach this with 1 or 2
  // lives: 1 becomes 0, the game over, and 2 leaves one to play on.
  --g.ram[ram_map::kLives];
  g.ram[ram_map::kExperienceHigh] = g.ram[ram_map::kExperienceLow] = 0;
}
// $CB35 area entry: world, mode, start end, facing and area entry; the side cleared.
void entry_routine(Game& g) {
  g.ram[ram_map::kWorld] = g.ram[kEntryWorld];
  g.ram[ram_map::kGameMode] = g.ram[kEntryMode];
  g.ram[ram_map::kEntryCode] = g.ram[kEntryStart];
  g.ram[ram_map::kEntryDirection] = g.ram[kEntryFacing];
  g.ram[ram_map::kArea] = g.ram[kEntryArea];
  // The side is gone once the routine has run, and the area has been replaced too, so the
  // area-entry hook must take both beforehand.
  g.ram[ram_map::kApproachSide] = 0;
}
// Counting the runs shows whether a hook passes control on exactly once; a skipped or doubled
// original would not give 1.
void item_routine(Game& g) { ++g.ram[kItemRuns]; }

// The same stand-ins as 6502 code, the dialogue and spell-name guards, a spin loop.
Cart qol_cart(size_t banks = 8) {
  // A change to a native routine above has to be made in the matching bytes here as well, since
  // most tests expect the same results from both. The cartridge idles in a jump to itself at
  // $C000, and $C100 holds only a return from interrupt, so stepping a frame changes no game RAM
  // except through the hooks or the frame-end work.
  Cart c(banks);
  c.put_fixed(0xC000, {0x4C, 0x00, 0xC0});
  c.put_fixed(0xC100, {0x40});
  c.vectors(0xC100, 0xC000, 0xC100);
  c.put_fixed(0xCA85, {0xAD, 0x10, 0x03, 0x8D, 0x6C, 0x07, 0xAD, 0x11, 0x03, 0x8D, 0x36, 0x07,
                       0xA9, 0x00, 0x8D, 0x75, 0x07, 0x8D, 0x76, 0x07, 0x60});
  c.put_fixed(0xC34F, {0xAD, 0x12, 0x03, 0x8D, 0x06, 0x07, 0xAD, 0x13, 0x03, 0x8D, 0x0A, 0x07,
                       0xAD, 0x14, 0x03, 0x8D, 0x48, 0x07, 0xA9, 0x03, 0x8D, 0x00, 0x07, 0x60});
  c.put_fixed(0xCA24, {0xCE, 0x00, 0x07, 0xA9, 0x00, 0x8D, 0x75, 0x07, 0x8D, 0x76, 0x07, 0x60});
  c.put_fixed(0xCB35, {0xAD, 0x15, 0x03, 0x8D, 0x07, 0x07, 0xAD, 0x16, 0x03, 0x8D, 0x36, 0x07,
                       0xAD, 0x17, 0x03, 0x8D, 0x5C, 0x07, 0xAD, 0x18, 0x03, 0x8D, 0x01, 0x07,
                       0xAD, 0x1A, 0x03, 0x8D, 0x48, 0x07, 0xA9, 0x00, 0x8D, 0x62, 0x05, 0x60});
  c.put_fixed(0xE771, {0xEE, 0x19, 0x03, 0x60});
  // Bank 3 exists only from four 16 KiB banks up. Its address $B615 is PRG offset 3 * $4000 +
  // $3615 = $F615, which is why the tests look at $F615, $F657, $F65D, $F74E and $F52B.
  if (banks >= 4) {
    c.put(3, 0xB615, {0x2A});
    c.put(3, 0xB657, {0x0B});
    c.put(3, 0xB65D, {0x2D});
    c.put(3, 0xB74E, {0x05});
    c.put(3, 0xB52B, {0x90, 0x1E});
  }
  // Bank 0 is there at any size, so the spell name can be patched on a 32 KiB cartridge too. $9C2A
  // is PRG offset $1C2A.
  c.put(0, 0x9C2A, {0xEC, 0xE1, 0xE2, 0xDE, 0xE5, 0xDD, 0xCF});
  return c;
}

// The order matters: rig() pairs these addresses by index with its native routines, and the
// install test pairs them with the expected hook names.
constexpr uint16_t kHooked[] = {0xCA85, 0xC34F, 0xCA24, 0xCB35, 0xE771};

// A console with the options applied over the stand-ins, as ROM code or as
// native routines registered the way the title and side-view families do (charge 0).
std::unique_ptr<Game> rig(bool native, const enh::Enhancements& o, uint64_t native_charge = 0) {
  // The native routines must be registered before the options are applied, because a hook takes
  // over what it finds at its address: it runs that as the original and inherits its charge.
  // Registered afterwards, they would not be what the hook wraps.
  auto g = load(qol_cart());
  if (native) {
    const vl_core::traps::TrapHandler routines[] = {choice_routine, restart_routine, die_routine, entry_routine,
                                                    item_routine};
    for (size_t i = 0; i < 5; ++i) g->traps.register_with_cycles("stand_in", 7, kHooked[i], routines[i], native_charge);
  }
  g->set_enhancements(o);
  return g;
}

// Fills in only the quality-of-life group; the other groups keep their defaults, so the counts of
// hooks and patches in a test come from the options it names.
enh::Enhancements qol(const enh::qol::QolOpts& q) {
  enh::Enhancements e;
  e.qol = q;
  return e;
}

// Runs one routine to its return, through whatever trap sits at the address. The stack pointer has
// to be back at $FD, which catches a hook chain that returns twice or leaves a return address
// behind. The ASSERT ends only this helper, not the calling test.
void call(Game& g, uint16_t address) {
  auto r = vl_testkit::call::call_routine(g, address, 100'000);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(g.cpu.s, 0xFD);
}

// The total is split high byte first: 1001 is $03E9, so $03 goes in the high byte and $E9 in the
// low one. set_xp() is the inverse.
uint16_t xp(const Game& g) { return static_cast<uint16_t>(g.ram[ram_map::kExperienceHigh] << 8 | g.ram[ram_map::kExperienceLow]); }
void set_xp(Game& g, uint16_t v) {
  g.ram[ram_map::kExperienceHigh] = static_cast<uint8_t>(v >> 8);
  g.ram[ram_map::kExperienceLow] = static_cast<uint8_t>(v);
}

constexpr bool kBoth[] = {false, true};
const char* kind(bool native) { return native ? "native routines" : "ROM routines"; }

// --- text group ---------------------------------------------------------------------

std::array<uint8_t, 4> timing(const Game& g) { return {g.prg[0xF615], g.prg[0xF657], g.prg[0xF65D], g.prg[0xF74E]}; }

// Speed 0 must leave the four bytes as the cartridge has them: 42, 11, 45, 5 are the guard values
// $2A, $0B, $2D, $05. Speeds above 5 act as 5, as the row for 9 shows.
TEST(TextGroup, DialogueSpeedPatchesTheFourTimingBytes) {
  struct {
    uint8_t speed;
    std::array<uint8_t, 4> bytes;
  } cases[] = {
      {0, {42, 11, 45, 5}},  {1, {35, 9, 37, 4}}, {2, {29, 7, 30, 3}}, {3, {22, 5, 22, 2}},
      {4, {16, 3, 15, 1}},   {5, {10, 2, 8, 0}},  {9, {10, 2, 8, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.speed));
    auto g = load(qol_cart());
    enh::Enhancements e;
    e.text = {c.speed, true};
    g->set_enhancements(e);
    EXPECT_EQ(timing(*g), c.bytes);
    // Each timing byte is a patch of its own, and the spell name is one more: 5 patches at speeds
    // above 0, only 1 at speed 0.
    EXPECT_EQ(g->enh_hooks.patches.size(), (c.speed ? 4u : 0u) + 1);
  }
}

TEST(TextGroup, ChangedOrMissingBytesAreLeftOut) {
  enh::Enhancements e;
  e.text = {5, true};
  {
    SCOPED_TRACE("a changed timing byte");
    Cart c = qol_cart();
    // Overwrites one guard byte after the cartridge is built. The guards work byte by byte, so the
    // other three are still patched to their speed 5 values 10, 8 and 0, while $0C stays instead
    // of becoming 2.
    c.put(3, 0xB657, {0x0C});
    auto g = load(c);
    g->set_enhancements(e);
    EXPECT_EQ(timing(*g), (std::array<uint8_t, 4>{10, 0x0C, 8, 0}));
  }
  // Unlike the timing bytes, the seven name bytes are one guard: a single difference at any
  // position must leave the whole name alone.
  for (size_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(testing::Message() << "spell name byte " << i << " changed");
    Cart c = qol_cart();
    // $DA is none of the seven original values, so this really changes the byte in each pass.
    c.put(0, static_cast<uint16_t>(0x9C2A + i), {0xDA});
    auto g = load(c);
    const auto before = g->prg;
    g->set_enhancements(e);
    EXPECT_TRUE(std::equal(before.begin() + 0x1C2A, before.begin() + 0x1C31, g->prg.begin() + 0x1C2A));
  }
  {
    SCOPED_TRACE("the name as the game has it");
    auto g = load(qol_cart());
    g->set_enhancements(e);
    const std::vector<uint8_t> protect{0xE9, 0xEB, 0xE8, 0xED, 0xDE, 0xDC, 0xED};
    EXPECT_EQ(std::vector<uint8_t>(g->prg.begin() + 0x1C2A, g->prg.begin() + 0x1C31), protect);
  }
  {
    SCOPED_TRACE("a 32 KiB PRG: the timing bytes lie past its end");
    // Two banks end at offset $8000 and the timing bytes start at $F615, so the guard has to
    // reject an offset beyond the image rather than read or write there.
    auto g = load(qol_cart(2));
    g->set_enhancements(e);
    EXPECT_EQ(g->enh_hooks.patches.size(), 1u);  // the spell name only
    EXPECT_EQ(g->prg[0x1C2A], 0xE9);
  }
}

// --- quality-of-life install ---------------------------------------------------------

TEST(QolInstall, HooksAndPatchByOption) {
  using Q = enh::qol::QolOpts;
  struct {
    const char* name;
    Q q;
    // The choice and restart hooks come with four of the options, because the pending-continue
    // flag is set in one and used up in the other. The magic refill needs no hook; it works at the
    // end of a frame.
    std::vector<uint16_t> hooked;
    bool patched;
  } cases[] = {
      {"continue from the last town", {.continue_from = ContinueFrom::LastTown}, {0xCA85, 0xC34F, 0xCB35}, false},
      {"keep experience", {.gameover_keep_xp_pct = 50}, {0xCA85, 0xC34F, 0xCA24}, false},
      {"lives from dolls", {.lives_from_dolls = true}, {0xCA85, 0xC34F, 0xE771}, false},
      {"softlock warp", {.overworld_softlock_warp = true}, {0xCA85, 0xC34F, 0xCA24}, false},
      {"town end from the side", {.enter_town_from_side = true}, {0xCB35}, false},
      {"wise men refill", {.wise_men_restore_mp = true}, {}, false},
      {"spells without containers", {.no_mp_requirement_for_spells = true}, {}, true},
      {"everything", {ContinueFrom::Both, 1, true, true, true, true, true}, {0xCA85, 0xC34F, 0xCA24, 0xCB35, 0xE771},
       true},
  };
  const char* names[] = {"enh_qol_gameover_choice", "enh_qol_restart", "enh_qol_die", "enh_qol_area_entry",
                         "enh_qol_get_item"};
  for (const auto& c : cases) {
    for (bool native : kBoth) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << kind(native));
      // A charge of 75 instead of the default 0 makes it visible whether a hook took over the
      // charge of the routine it replaced.
      auto g = rig(native, qol(c.q), 75);
      for (size_t i = 0; i < 5; ++i) {
        const bool want = std::find(c.hooked.begin(), c.hooked.end(), kHooked[i]) != c.hooked.end();
        const auto* t = g->traps.get(kHooked[i]);
        if (!want) {
          EXPECT_TRUE(t == nullptr || t->name == "stand_in") << std::hex << kHooked[i];
          continue;
        }
        ASSERT_NE(t, nullptr) << std::hex << kHooked[i];
        EXPECT_EQ(t->name, names[i]);
        EXPECT_EQ(t->bank, 7);
        // The replaced routine's charge, 0 without one; $C34F always 0.
        EXPECT_EQ(t->cycles, native && kHooked[i] != 0xC34F ? 75u : 0u) << std::hex << kHooked[i];
      }
      EXPECT_EQ(g->enh_hooks.traps.size(), c.hooked.size());
      // $90 $1E is a 6502 branch on carry clear. Two $EA bytes, which are NOPs, take its place, so
      // the code always falls through to the instruction after the branch. Both bytes have to go,
      // or the offset would run as an opcode.
      EXPECT_EQ(g->prg[0xF52B], c.patched ? 0xEA : 0x90);
      EXPECT_EQ(g->prg[0xF52C], c.patched ? 0xEA : 0x1E);
    }
  }
}

TEST(QolInstall, ContainerTestPatchNeedsBothGuardBytes) {
  // Each pair differs from the expected $90 $1E in one byte only, the offset in the first and the
  // opcode in the second. A guard that looked at just one of them would let one of these pairs
  // through.
  for (auto guard : {std::array<uint8_t, 2>{0x90, 0x1F}, std::array<uint8_t, 2>{0xB0, 0x1E}}) {
    Cart c = qol_cart();
    c.put(3, 0xB52B, guard);
    auto g = load(c);
    enh::Enhancements e;
    e.qol.no_mp_requirement_for_spells = true;
    e.qol.lives_from_dolls = true;
    g->set_enhancements(e);
    EXPECT_EQ(g->prg[0xF52B], guard[0]);
    EXPECT_EQ(g->prg[0xF52C], guard[1]);
    EXPECT_EQ(g->enh_hooks.traps.size(), 3u);  // the hooks are installed all the same
  }
}

// --- continue points -------------------------------------------------------------------

TEST(QolRestart, ContinuePoints) {
  enum Point { Rom, Town, Palace };
  struct {
    ContinueFrom from;
    uint8_t world;  // where Hero fell
    // Bit 0 says that a town was recorded and bit 1 a palace. 3 has both, 2 only the palace, 1
    // only the town.
    uint8_t valid;  // spot[3]
    // With Both, the palace wins when Hero fell in a palace world and one is recorded; otherwise
    // the town is used if there is one, and the ROM's point is the last resort. World 5 never
    // takes the palace, so there Both falls back to the town.
    Point point;
  } cases[] = {
      {ContinueFrom::Og, 3, 3, Rom},
      {ContinueFrom::DungeonEntrance, 3, 2, Palace},
      {ContinueFrom::DungeonEntrance, 4, 3, Palace},
      {ContinueFrom::DungeonEntrance, 3, 1, Rom},  // no palace recorded
      {ContinueFrom::DungeonEntrance, 5, 3, Rom},  // the Great Palace
      {ContinueFrom::DungeonEntrance, 1, 3, Rom},
      {ContinueFrom::LastTown, 0, 1, Town},
      {ContinueFrom::LastTown, 3, 2, Rom},
      {ContinueFrom::LastTown, 3, 3, Town},
      {ContinueFrom::Both, 3, 3, Palace},
      {ContinueFrom::Both, 3, 1, Town},
      {ContinueFrom::Both, 5, 3, Town},
      {ContinueFrom::Both, 5, 2, Rom},
      {ContinueFrom::Both, 0, 0, Rom},
  };
  for (const auto& c : cases) {
    for (bool native : kBoth) {
      SCOPED_TRACE(testing::Message() << "continue_from " << int(c.from) << ", world " << int(c.world)
                                      << ", valid " << int(c.valid) << ", " << kind(native));
      // Dolls on as well, so that the hooks are there with the ROM's continue point too.
      auto g = rig(native, qol({.continue_from = c.from, .lives_from_dolls = true}));
      auto& s = g->enh_state;
      // A place is packed as region in bits 6-7 and area in bits 0-5: 2 * 64 + 5 = $85 and 64 +
      // $21 = $61. The third byte is the palace's continue region, which may differ from its
      // region.
      s.spot = {2 * 64 + 5, 1 * 64 + 0x21, 0x07, c.valid};  // town: region 2 area 5; palace: region 1 area $21
      // Without bit 1 the restart hook would treat this as a fresh start and forget the recorded
      // places, and every case would end at the ROM's point.
      s.status[3] = 0x02;                                    // a continue is pending
      g->ram[ram_map::kWorld] = c.world;
      // Three values that match neither the town nor the palace, so that any byte left over from
      // the ROM's point shows.
      g->ram[kRomPoint] = 0x11;
      g->ram[kRomPoint + 1] = 0x22;
      g->ram[kRomPoint + 2] = 0x33;
      call(*g, 0xC34F);
      // A town has no continue region of its own, so its region 2 is written to both places. The
      // palace restores 1 as region and $07 as continue region.
      const std::array<uint8_t, 3> want = c.point == Rom    ? std::array<uint8_t, 3>{0x11, 0x22, 0x33}
                                          : c.point == Town ? std::array<uint8_t, 3>{2, 2, 5}
                                                            : std::array<uint8_t, 3>{1, 0x07, 0x21};
      EXPECT_EQ((std::array<uint8_t, 3>{g->ram[ram_map::kRegion], g->ram[ram_map::kContinueRegion], g->ram[ram_map::kArea]}), want);
      // The flag is used up by the restart; left set, it would make the next fresh start look like
      // a continue.
      EXPECT_EQ(s.status[3], 0);
      EXPECT_EQ(s.spot[3], c.valid);  // a continue keeps what was recorded
    }
  }
}

TEST(QolRestart, FreshStartForgetsPlacesAndDolls) {
  for (bool native : kBoth) {
    SCOPED_TRACE(kind(native));
    auto g = rig(native, qol({.continue_from = ContinueFrom::LastTown, .lives_from_dolls = true}));
    auto& s = g->enh_state;
    s.spot = {0x85, 0x61, 7, 3};
    s.spot_set = 1;
    s.scratch[7] = 4;
    s.counters[0] = 50;
    // Bits 0 and 2 are set but bit 1 is not, so this restart counts as a new game whatever the
    // other flags say.
    s.status = {9, 9, 0x0F, 0x05};  // no continue pending
    s.frame = 77;
    call(*g, 0xC34F);
    EXPECT_EQ(s.spot, (std::array<uint8_t, 4>{}));
    EXPECT_EQ(s.spot_set, 0);
    EXPECT_EQ(s.scratch[7], 0);
    EXPECT_EQ(s.counters[0], 0);
    // Only the last two status bytes are cleared. The two 9s and the frame number belong to other
    // users of the state and must survive, so the hook may not wipe the whole structure.
    EXPECT_EQ(s.status, (std::array<uint8_t, 4>{9, 9, 0, 0}));
    EXPECT_EQ(s.frame, 77u);
    EXPECT_EQ(g->ram[ram_map::kLives], 3);  // the routine's lives

    // Continues from here: 3 lives plus the dolls collected since, at most 6.
    g->ram[ram_map::kSlotNumber] = 2;
    // The slot is given both in RAM and in X, as the item routine's caller would leave it, and the
    // item code below goes into the same slot.
    g->cpu.x = g->ram[ram_map::kSlotNumber];
    g->ram[ram_map::kEnemyItem + 2] = 0x12;
    const struct {
      int dolls;  // collected before this continue
      uint8_t lives;
    } continues[] = {{0, 3}, {2, 5}, {5, 9}};
    for (const auto& k : continues) {
      // Dolls add up over the continues, as the count is not reset in between: totals of 0, 2 and
      // 7 give 3, 5 and 3 + 6 = 9 lives, the last one held back by the limit of 6.
      for (int i = 0; i < k.dolls; ++i) call(*g, 0xE771);
      g->ram[ram_map::kBootStage] = 3;
      g->ram[kChoiceOut] = 0;  // continue
      // The choice has to run before each restart, because it sets the pending flag that keeps the
      // doll count from being cleared.
      call(*g, 0xCA85);
      call(*g, 0xC34F);
      EXPECT_EQ(g->ram[ram_map::kLives], k.lives) << k.dolls;
    }
  }
}

// --- death and the game-over choice ------------------------------------------------------

TEST(QolDie, ExperienceKeptAtGameOver) {
  struct {
    const char* name;
    uint8_t pct;
    uint8_t lives;      // before the death
    uint8_t title;      // $076C
    bool warp_fired;    // status[3] bit 2
    // The share is rounded down: 50 percent of 1001 is 500.5 and gives 500, 1 percent is 10.01 and
    // gives 10. At 100 percent the product is 100100, which does not fit in 16 bits, so it must be
    // computed in a wider type.
    uint16_t xp_after;  // of 1001
  } cases[] = {
      {"half", 50, 1, 0, false, 500},
      {"250 acts as 100", 250, 1, 0, false, 1001},
      {"all", 100, 1, 0, false, 1001},
      {"one percent", 1, 1, 0, false, 10},
      {"0: the routine's result", 0, 1, 0, false, 0},
      {"lives remain", 50, 2, 0, false, 0},
      {"$076C 6", 50, 1, 6, false, 0},
      {"after the warp", 0, 1, 0, true, 1001},
      {"after the warp, 50", 50, 1, 0, true, 1001},
  };
  for (const auto& c : cases) {
    for (bool native : kBoth) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << kind(native));
      // The warp option is on in every case so that $CA24 is hooked even when the percentage is 0.
      auto g = rig(native, qol({.gameover_keep_xp_pct = c.pct, .overworld_softlock_warp = true}));
      // Bit 2 marks a death caused by the softlock warp. It outranks the percentage: all 1001
      // points are kept at 0 as well as at 50.
      g->enh_state.status[3] = c.warp_fired ? 0x04 : 0;
      g->ram[ram_map::kLives] = c.lives;
      g->ram[ram_map::kBootStage] = c.title;
      set_xp(*g, 1001);
      call(*g, 0xCA24);
      EXPECT_EQ(xp(*g), c.xp_after);
      // The life must be lost exactly once, however the experience is treated afterwards.
      EXPECT_EQ(g->ram[ram_map::kLives], c.lives - 1);
    }
  }
}

TEST(QolGameOver, ChoiceRestoresExperienceAndSetsTheContinue) {
  struct {
    const char* name;
    uint8_t pct;
    bool dolls;
    bool warp_fired;
    uint8_t choice_after;  // $076C before is 3
    uint8_t mode_after;    // $0736 before is 5
    // A kept total comes back whole, 500 and not 250 at 50 percent, because the percentage was
    // already taken at the death. Applying it here again would charge the player twice.
    uint16_t xp_after;     // of 500 (the routine clears it)
    // Choosing to continue replaces the warp mark $04 with the pending flag $02, and another
    // choice clears both. With no choice made, the mark lasts only while the mode stays the same.
    uint8_t status3_after;
    // Only another choice with the doll option sets lives here: 3 plus the 4 dolls is 7. After a
    // continue the count stays 0 at this point, since the restart hands out the lives.
    uint8_t lives_after;  // before: 0
  } cases[] = {
      {"continue, keeping experience", 50, false, false, 0, ram_map::mode::kOverworld, 500, 0x02, 0},
      {"continue, not keeping", 0, false, false, 0, ram_map::mode::kOverworld, 0, 0x02, 0},
      {"continue after the warp", 0, false, true, 0, ram_map::mode::kOverworld, 500, 0x02, 0},
      {"another choice with dolls", 0, true, false, 1, ram_map::mode::kOverworld, 0, 0x00, 3 + 4},
      {"another choice keeping experience", 10, false, true, 1, ram_map::mode::kOverworld, 500, 0x00, 0},
      {"no choice yet, mode changed", 50, false, true, 3, ram_map::mode::kSideView, 0, 0x00, 0},
      {"no choice yet, same mode", 50, false, true, 3, ram_map::mode::kOverworld, 0, 0x04, 0},
  };
  for (const auto& c : cases) {
    for (bool native : kBoth) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << kind(native));
      auto g = rig(native, qol({.gameover_keep_xp_pct = c.pct, .lives_from_dolls = c.dolls,
                                .overworld_softlock_warp = true}));
      g->enh_state.status[3] = c.warp_fired ? 0x04 : 0;
      g->enh_state.scratch[7] = 4;
      g->ram[ram_map::kBootStage] = 3;
      g->ram[ram_map::kGameMode] = ram_map::mode::kOverworld;
      g->ram[ram_map::kLives] = 0;
      g->ram[kChoiceOut] = c.choice_after;
      g->ram[kChoiceModeOut] = c.mode_after;
      set_xp(*g, 500);
      call(*g, 0xCA85);
      EXPECT_EQ(xp(*g), c.xp_after);
      EXPECT_EQ(g->enh_state.status[3], c.status3_after);
      EXPECT_EQ(g->ram[ram_map::kLives], c.lives_after);
    }
  }
}

// --- area entry and items ---------------------------------------------------------------

TEST(QolAreaEntry, RecordsTownsAndPalacesAndPicksTheTownEnd) {
  struct {
    const char* name;
    bool from_side;
    uint8_t world, mode;  // after the routine
    // 1 stands for the left and gives start 0 with facing 0; 2 stands for the right and gives
    // start 3 with facing 1. 0 leaves what the routine wrote.
    uint8_t side;         // $0562 before
    uint8_t rom_start, rom_facing;
    std::array<uint8_t, 4> spot;
    // When the start already is the wanted end, the facing is left alone too: start 3 with facing
    // 0 stays so, though a move to that end would have set facing 1.
    uint8_t start, facing;
  } cases[] = {
      {"town", false, 1, ram_map::mode::kWorldChange, 2, 3, 1, {0x85, 0, 0, 1}, 3, 1},
      {"second town world", false, 2, ram_map::mode::kWorldChange, 2, 0, 0, {0x85, 0, 0, 1}, 0, 0},
      {"palace", false, 3, ram_map::mode::kWorldChange, 2, 3, 1, {0, 0x85, 0x09, 2}, 3, 1},
      {"Great Palace", false, 5, ram_map::mode::kWorldChange, 2, 3, 1, {0, 0x85, 0x09, 2}, 3, 1},
      {"overworld", false, 0, ram_map::mode::kWorldChange, 2, 3, 1, {0, 0, 0, 0}, 3, 1},
      {"not entered yet ($0736 not 0)", true, 1, ram_map::mode::kSideView, 1, 3, 1, {0, 0, 0, 0}, 3, 1},
      {"from the left", true, 1, ram_map::mode::kWorldChange, 1, 3, 1, {0x85, 0, 0, 1}, 0, 0},
      {"from the right", true, 1, ram_map::mode::kWorldChange, 2, 0, 0, {0x85, 0, 0, 1}, 3, 1},
      {"from elsewhere", true, 1, ram_map::mode::kWorldChange, 0, 3, 1, {0x85, 0, 0, 1}, 3, 1},
      {"already at that end", true, 2, ram_map::mode::kWorldChange, 2, 3, 0, {0x85, 0, 0, 1}, 3, 0},
      {"palace from the left", true, 4, ram_map::mode::kWorldChange, 1, 3, 1, {0, 0x85, 0x09, 2}, 3, 1},
  };
  for (const auto& c : cases) {
    for (bool native : kBoth) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << kind(native));
      auto g = rig(native, qol({.continue_from = ContinueFrom::Both, .enter_town_from_side = c.from_side}));
      // Region 2 and area $45 & $3F = 5 pack to 2 * 64 + 5 = $85. Worlds 1 and 2 put that in the
      // town byte, worlds 3 to 5 in the palace byte together with the continue region $09; world 0
      // records nothing.
      g->ram[ram_map::kRegion] = 2;
      g->ram[ram_map::kContinueRegion] = 0x09;
      g->ram[ram_map::kArea] = 0x45;  // area 5 (bits 0-5)
      g->ram[ram_map::kApproachSide] = c.side;
      g->ram[kEntryWorld] = c.world;
      g->ram[kEntryMode] = c.mode;
      g->ram[kEntryStart] = c.rom_start;
      g->ram[kEntryFacing] = c.rom_facing;
      g->ram[kEntryArea] = 0x3E;  // the routine moves on; the hook uses what was there before
      call(*g, 0xCB35);
      EXPECT_EQ(g->enh_state.spot, c.spot);
      // The marker is set as soon as either kind of place has been recorded, and stays 0 if the
      // entry was not complete.
      EXPECT_EQ(g->enh_state.spot_set, c.spot[3] ? 1 : 0);
      EXPECT_EQ(g->ram[ram_map::kEntryCode], c.start);
      EXPECT_EQ(g->ram[ram_map::kEntryDirection], c.facing);
    }
  }
}

TEST(QolGetItem, DollsCountedBeforeTheRoutine) {
  struct {
    // Bit 7 of the item code does not matter: $92 & $7F is $12, a doll as well. The count stops at
    // 255 instead of wrapping to 0, which would lose the dolls.
    uint8_t item;
    uint8_t before, after;
  } cases[] = {{0x12, 0, 1}, {0x92, 3, 4}, {0x12, 254, 255}, {0x12, 255, 255}, {0x13, 0, 0}, {0x02, 5, 5}};
  for (const auto& c : cases) {
    for (bool native : kBoth) {
      SCOPED_TRACE(testing::Message() << "item " << int(c.item) << " with " << int(c.before) << ", " << kind(native));
      auto g = rig(native, qol({.lives_from_dolls = true}));
      g->enh_state.scratch[7] = c.before;
      g->ram[ram_map::kSlotNumber] = 4;
      g->cpu.x = 4;
      g->ram[ram_map::kEnemyItem + 4] = c.item;
      // A hook that looked at the wrong slot would count this one and fail the cases in which slot
      // 4 holds no doll.
      g->ram[ram_map::kEnemyItem + 3] = 0x12;  // another object's doll
      call(*g, 0xE771);
      EXPECT_EQ(g->enh_state.scratch[7], c.after);
      EXPECT_EQ(g->ram[kItemRuns], 1);
    }
  }
}

// Stands for the run-time randomizer's hook at $E771: notes the doll count it
// saw and continues.
void other_get_item_hook(Game& g) {
  // The three cells hold how often this hook ran, the doll count it saw and how often the routine
  // had run by then. Taken before control is passed on, they prove the order of the chain.
  g.ram[0x0320] = static_cast<uint8_t>(g.ram[0x0320] + 1);
  g.ram[0x0321] = g.enh_state.scratch[7];
  g.ram[0x0322] = g.ram[kItemRuns];
  enh::call_original(g, 0xE771);
}

TEST(QolGetItem, TwoHooksAndTheRoutineRunOnceEach) {
  for (bool native : kBoth) {
    SCOPED_TRACE(kind(native));
    auto g = rig(native, qol({.lives_from_dolls = true}));
    // Installed after the options, so it sits on top of the doll hook rather than replacing it.
    enh::hook(*g, "enh_rando_get_item", 7, 0xE771, other_get_item_hook);
    g->ram[ram_map::kSlotNumber] = 1;
    g->cpu.x = g->ram[ram_map::kSlotNumber];
    g->ram[ram_map::kEnemyItem + 1] = 0x12;
    call(*g, 0xE771);
    EXPECT_EQ(g->ram[0x0320], 1);  // the newer hook ran first, before the doll was counted
    EXPECT_EQ(g->ram[0x0321], 0);
    EXPECT_EQ(g->ram[0x0322], 0);
    EXPECT_EQ(g->enh_state.scratch[7], 1);
    EXPECT_EQ(g->ram[kItemRuns], 1);
    enh::clear(*g);
    EXPECT_EQ(g->traps.get(0xE771) != nullptr, native);
  }
}

// --- frame end ----------------------------------------------------------------------------

TEST(QolFrameEnd, WiseMenRefillMagicWhenASpellIsLearnedInTown) {
  struct {
    uint8_t world;
    uint8_t spells;  // learned set, bit i = $077B + i
    // The rows are consecutive frames of one run, each compared with the set of the row before;
    // new spells are those in the current set and not in the previous one. A spell learned outside
    // a town is absorbed without a refill: after $07 in world 0, only bit 7 of $87 is new in world
    // 2.
    bool refill;
  } frames[] = {
      {1, 0x01, false},  // the first frame only takes the set
      {1, 0x03, true},   // a new spell in town
      {1, 0x03, false},  // nothing new
      {0, 0x07, false},  // learned outside a town
      {2, 0x87, true},
      {3, 0x8F, false},  // a palace
      {2, 0x0F, false},  // one forgotten: nothing new
  };
  auto g = load(qol_cart());
  g->set_enhancements(qol({.wise_men_restore_mp = true}));
  g->reset();
  for (size_t i = 0; i < std::size(frames); ++i) {
    SCOPED_TRACE(i);
    const auto& f = frames[i];
    g->ram[ram_map::kWorld] = f.world;
    // Each learned spell gets a different nonzero value, 1 to 8, so the test holds only if any
    // nonzero byte counts as learned, not just 1.
    for (int b = 0; b < 8; ++b) g->ram[ram_map::kSpells + b] = (f.spells >> b) & 1 ? static_cast<uint8_t>(b + 1) : 0;
    // Reset before each frame so that a refill from the frame before cannot pass for a new one.
    g->ram[ram_map::kMagicRefill] = 0;
    g->step(0);
    EXPECT_EQ(g->ram[ram_map::kMagicRefill], f.refill ? 0xFF : 0);
    EXPECT_EQ(g->enh_state.status[2], f.spells);
    // Bit 0 says that a set has been taken. Without it the first frame would see spell 0 as new
    // and refill at once.
    EXPECT_EQ(g->enh_state.status[3], 0x01);
  }
}

TEST(QolFrameEnd, SoftlockWarpAfter180HeldFrames) {
  struct Run {
    int frames;
    // Bit 0 is A, bit 1 B, bit 2 Select and bit 3 Start. The first three must be held; Start may
    // be held or not.
    uint8_t pad;
    uint8_t world;
  };
  struct {
    const char* name;
    std::vector<Run> runs;
    bool fired;
    // Any frame that breaks the condition sends the count back to 0 instead of pausing it: 100
    // held, 1 broken and 179 held leave 179, not 279. Firing resets it as well.
    uint16_t count;
  } cases[] = {
      {"179 frames", {{179, 0x07, 0}}, false, 179},
      {"180 frames", {{180, 0x07, 0}}, true, 0},
      {"Start held as well", {{180, 0x0F, 0}}, true, 0},
      {"Select released once", {{100, 0x07, 0}, {1, 0x03, 0}, {179, 0x07, 0}}, false, 179},
      {"B released once, then 180", {{100, 0x07, 0}, {1, 0x05, 0}, {180, 0x07, 0}}, true, 0},
      {"left the overworld once", {{100, 0x07, 0}, {1, 0x07, 1}, {179, 0x07, 0}}, false, 179},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = load(qol_cart());
    g->set_enhancements(qol({.overworld_softlock_warp = true}));
    g->reset();
    for (const Run& r : c.runs) {
      for (int i = 0; i < r.frames; ++i) {
        // The conditions are written again before every frame. In the cases that fire, the 180th
        // held frame is the last step, so nothing overwrites what the warp left in RAM.
        g->ram[ram_map::kGameMode] = ram_map::mode::kOverworld;
        g->ram[ram_map::kWorld] = r.world;
        g->ram[ram_map::kPauseState] = 2;
        g->ram[ram_map::kBootStage] = 1;
        g->ram[ram_map::kLives] = 3;
        g->step(r.pad);
      }
    }
    EXPECT_EQ(g->enh_state.counters[0], c.count);
    EXPECT_EQ(g->enh_state.status[3], c.fired ? 0x04 : 0);
    EXPECT_EQ(g->ram[ram_map::kPauseState], c.fired ? 0 : 2);
    // The warp leaves a single life, so the death that follows brings the count to 0 and is a game
    // over.
    EXPECT_EQ(g->ram[ram_map::kLives], c.fired ? 1 : 3);
    EXPECT_EQ(g->ram[ram_map::kBootStage], c.fired ? 2 : 1);
  }
}

TEST(QolFlow, WarpDeathAndContinueCostNoExperience) {
  for (bool native : kBoth) {
    SCOPED_TRACE(kind(native));
    auto g = rig(native, qol({.continue_from = ContinueFrom::LastTown, .overworld_softlock_warp = true}));
    g->reset();
    // A town was entered earlier.
    g->ram[ram_map::kRegion] = 1;
    // Set before the entry call, because the hook records the area from before the routine moves
    // on to $30.
    g->ram[ram_map::kArea] = 0x07;
    g->ram[kEntryWorld] = 1;
    g->ram[kEntryArea] = 0x30;
    call(*g, 0xCB35);
    // Region 1 and area 7 pack to 64 + 7 = 71.
    EXPECT_EQ(g->enh_state.spot[0], 64 + 7);
    // Stuck on the overworld, paused, A + B + Select for 3 seconds.
    set_xp(*g, 1234);
    for (int i = 0; i < 180; ++i) {
      g->ram[ram_map::kGameMode] = ram_map::mode::kOverworld;
      g->ram[ram_map::kWorld] = 0;
      g->ram[ram_map::kPauseState] = 2;
      g->ram[ram_map::kBootStage] = 1;
      g->step(0x07);
    }
    // The steps below rely on the one life and the mark that the warp leaves, so there is no point
    // in going on without it.
    ASSERT_EQ(g->ram[ram_map::kBootStage], 2);
    // The game dies its last life, offers the continue and restarts.
    call(*g, 0xCA24);
    EXPECT_EQ(xp(*g), 1234);
    g->ram[kChoiceOut] = 0;
    g->ram[kChoiceModeOut] = ram_map::mode::kOverworld;
    call(*g, 0xCA85);
    EXPECT_EQ(xp(*g), 1234);
    // The warp mark has done its work and has been exchanged for the pending continue, which the
    // restart below needs to find the town.
    EXPECT_EQ(g->enh_state.status[3], 0x02);
    call(*g, 0xC34F);
    EXPECT_EQ(g->ram[ram_map::kRegion], 1);
    EXPECT_EQ(g->ram[ram_map::kContinueRegion], 1);
    EXPECT_EQ(g->ram[ram_map::kArea], 7);
    EXPECT_EQ(g->enh_state.status[3], 0);
  }
}

// --- with the game ROM ----------------------------------------------------------------------

Game rom_or_skip() {
  // Returns an empty console without a ROM path, and also after a failed load, which it records as
  // a failure. Skipping is left to the tests, since GTEST_SKIP must return from the test body
  // itself.
  const std::string path = vl_testkit::rom::vl_rom_path();
  if (path.empty()) return Game();
  auto g = vl_testkit::rom::load_rom_game(path);
  if (!g) {
    ADD_FAILURE() << g.error();
    return Game();
  }
  return std::move(*g);
}

TEST(EnhRom, TextAndQolGuardsMatchTheGame) {
  if (vl_testkit::rom::vl_rom_path().empty()) GTEST_SKIP() << "VL_ROM not set";
  Game g = rom_or_skip();
  // A copy from before the options, to prove at the end that clearing puts back every patched
  // byte.
  const auto body = g.prg;
  const struct {
    size_t offset;
    std::vector<uint8_t> bytes;
  } guards[] = {
      {0xF615, {0x2A}}, {0xF657, {0x0B}}, {0xF65D, {0x2D}}, {0xF74E, {0x05}},
      {0x1C2A, {0xEC, 0xE1, 0xE2, 0xDE, 0xE5, 0xDD, 0xCF}}, {0xF52B, {0x90, 0x1E}},
  };
  for (const auto& x : guards) EXPECT_TRUE(enh::prg_holds(g, x.offset, x.bytes)) << std::hex << x.offset;
  enh::Enhancements e;
  e.text = {5, true};
  e.qol = {ContinueFrom::Both, 50, true, true, true, true, true};
  g.set_enhancements(e);
  // Four timing bytes, the spell name and the two-byte branch, which counts as one patch.
  EXPECT_EQ(g.enh_hooks.patches.size(), 6u);
  EXPECT_EQ(g.enh_hooks.traps.size(), 5u);
  enh::clear(g);
  EXPECT_EQ(g.prg, body);
}

TEST(EnhRom, FullThenDefaultApplyPlaysAsNeverApplied) {
  if (vl_testkit::rom::vl_rom_path().empty()) GTEST_SKIP() << "VL_ROM not set";
  Game applied = rom_or_skip();
  vl_core::bank7_traps::register_bank7_traps(applied);
  // The copy is taken after the native routines are registered and before any option is applied,
  // so the two consoles differ only in the apply and its undoing.
  Game plain = applied;
  applied.set_enhancements(vl_testkit::enh_options::every_group());
  // Applying the defaults has to remove the hooks and patches of the full set; anything left
  // behind would show up in the comparison after 3000 frames, about 50 seconds of play without
  // input.
  applied.set_enhancements({});
  applied.reset();
  plain.reset();
  for (int frame = 0; frame < 3000; ++frame) {
    applied.step(0);
    plain.step(0);
  }
  EXPECT_EQ(applied.fault_count, 0u);
  EXPECT_EQ(applied.prg, plain.prg);
  EXPECT_TRUE(applied.ram == plain.ram);
  EXPECT_EQ(applied.cpu, plain.cpu);
  EXPECT_EQ(applied.enh_state, plain.enh_state);
}

}  // namespace
