// The pass "spells" on the invented game body: each option's bytes and lines, the site guard, the
// menu tables with the flash and Fire-link patches, Dash in place of Fire, and what the world
// model and the hint spots take over.
#include "vl_rando/spells.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "vl_rando/hints.hpp"
#include "vl_rando/tests/logic_fixture.hpp"

namespace vl_rando::spells {
namespace {

using namespace logic_testing;
using Bytes = std::vector<uint8_t>;
using flags::FireOption;
using flags::Tri;
using world::ItemId;
using world::LocKey;

// Runs the spell pass on a made-up ROM and compares its bytes, spoiler lines, world model, hint
// spots and random generator with expected values. spells_ctx prepares the context, each test then
// sets flags or alters bytes, and apply does the work. A site altered in both ROM copies stands
// for a different game build, which makes an option step aside; a site altered in ctx.rom alone
// stands for an earlier patch, which is an error. Whole generators are compared, so one draw too
// many or too few fails even when the bytes agree. kIdentity is the unshuffled menu, where slot i
// holds spell i.
constexpr std::array<uint8_t, 8> kIdentity = {0, 1, 2, 3, 4, 5, 6, 7};

// The pass's context with the world "start" would build.
Ctx spells_ctx(const flags::SpellFlags& f, const fx::Layout& l = fx::default_layout(), uint64_t seed = 1) {
  // PairWithRandomLinksFireWithoutMovingTheMenu expects this same name as the owner of the bytes
  // the pass writes.
  Ctx ctx = pass_ctx("spells", l, seed);
  ctx.flags.spells = f;
  // The world must be in place before apply, because options change its items and requirements. A
  // failure is recorded with ADD_FAILURE because gtest's ASSERT macros need a void function; the
  // context still goes back to the caller, without that world.
  auto w = world::World::vanilla(ctx.vanilla);
  if (!w) {
    ADD_FAILURE() << w.error().message();
    return ctx;
  }
  ctx.state.world = std::move(*w);
  return ctx;
}

// Flips a byte in both copies: the game build differs there.
void differ(Ctx& ctx, uint8_t bank, uint16_t address) {
  // Flipping one bit guarantees a different value: $D0 becomes $90. Both copies have to change,
  // since site reports an error instead of false when ctx.rom alone differs. The address must be
  // mapped, as the result of cpu_offset is dereferenced unchecked, and a second call on the same
  // address would undo the first.
  ctx.rom.prg[*ctx.rom.cpu_offset(bank, address)] ^= 0x40;
  ctx.vanilla.prg[*ctx.vanilla.cpu_offset(bank, address)] ^= 0x40;
}

// Gives nullopt both for an unknown location and for one without an item, so a comparison with an
// expected item fails in either case instead of crashing.
std::optional<ItemId> item_of(const Ctx& ctx, LocKey key) {
  const world::ItemLoc* l = ctx.state.world.loc(key);
  return l ? l->item : std::nullopt;
}

// Returns the first match as a pointer into the context's own list, or nullptr. It must not be
// used after that list changes or the context is gone.
const hints::Spot* spot_at(const Ctx& ctx, hints::SpotKind kind, hints::Town town) {
  for (const hints::Spot& s : ctx.state.hint_spots)
    if (s.kind == kind && s.place == uint8_t(town)) return &s;
  return nullptr;
}

TEST(SpellsPass, AllOffDrawsWritesAndSaysNothing) {
  Ctx ctx = spells_ctx({});
  // Copied before the run, so the comparison below proves that no number was drawn.
  const rng::Rng before = ctx.rng;
  ASSERT_TRUE(apply(ctx));
  EXPECT_EQ(ctx.rng, before);
  EXPECT_TRUE(ctx.rom.write_runs().empty());
  EXPECT_TRUE(ctx.spoiler.sections().empty());
  EXPECT_TRUE(ctx.state.hint_spots.empty());
  // The layout is recorded even when no option is on, so its absence would mean that the pass did
  // not run.
  ASSERT_TRUE(ctx.state.spells);
  EXPECT_EQ(ctx.state.spells->menu, kIdentity);
  EXPECT_EQ(ctx.state.spells->fire, FireOption::Normal);
  // Town keys 0 to 7 are the wizards, and in the untouched world wizard t teaches spell t. The
  // knights who teach techniques have keys 12 and 13.
  for (uint8_t t = 0; t < 8; ++t) EXPECT_EQ(item_of(ctx, LocKey::town(t)), world::kSpells[t]);
}

// Each option with its site intact, then with the site's first byte different in the game: the
// draws stay, the write, the world change and the line go.
TEST(SpellsPass, GuardedOptionsWriteOrSkipWithTheSameDraws) {
  // One row per option. An empty writes list means that the patched value is drawn; line then
  // reads it back from the ROM, checks its range and builds the expected text from it. world is
  // called after both runs, with written telling which one, and does nothing unless a row replaces
  // it.
  struct Case {
    std::string name;
    std::function<void(flags::SpellFlags&)> set;
    uint8_t bank;
    uint16_t site;                                   // the byte that differs in the second run
    std::vector<std::pair<uint16_t, Bytes>> writes;  // the patch, when it holds no draw
    std::function<std::string(const Ctx&)> line;
    std::function<void(const Ctx&, bool written)> world = [](const Ctx&, bool) {};
  } cases[] = {
      {"Life refill", [](auto& f) { f.shuffle_life_refill = true; }, 0, 0x8E69, {},
       [](const Ctx& c) {
         // The guarded byte is $8E69 and the drawn amount sits in the byte after it. One bar is 16
         // units, so the allowed values 16 to 80 read as 1 to 5 bars: 48 gives "3 bars".
         const uint8_t v = bytes_at(c.rom, 0, 0x8E6A, 1)[0];
         EXPECT_TRUE(v % 16 == 0 && v >= 16 && v <= 80) << int(v);
         return fmt::format("Life spell refill: {} bars", v / 16);
       }},
      {"Spell enemy", [](auto& f) { f.randomize_spell_spell_enemy = Tri::On; }, 0, 0x91DE, {},
       [](const Ctx& c) {
         // Eleven ids are allowed, which is why RandomSwitchesDrawInOrder replays this draw as
         // index(11). The spoiler prints the id in hex, so 26 appears as $1A.
         const uint8_t id = bytes_at(c.rom, 0, 0x91DF, 1)[0];
         EXPECT_TRUE(std::set<uint8_t>({3, 4, 6, 7, 14, 16, 17, 18, 24, 25, 26}).contains(id)) << int(id);
         return fmt::format("Spell spell creates enemy id ${:02X}", id);
       }},
      {"wizards without containers", [](auto& f) { f.disable_magic_container_requirements = Tri::On; }, 3, 0xB52B,
       {{0xB52B, {0xEA, 0xEA}}}, [](const Ctx&) { return std::string("Wizards need no magic containers"); },
       [](const Ctx& c, bool written) {
         // Mido's wizard asks for four containers and the Medicine.
         const world::ItemLoc* mido = c.state.world.loc(LocKey::town(3));
         ASSERT_NE(mido, nullptr);
         // The query offers the Medicine but no containers, so it succeeds only once the container
         // rule is gone from the world. After a skipped patch it must still fail, or the logic
         // would promise a spell the game refuses.
         EXPECT_EQ(mido->req.holds(world::item_set({ItemId::Medicine}), 0, world::kVanillaSpellContainers), written);
       }},
      {"stab swap", [](auto& f) { f.swap_up_and_down_stab = Tri::On; }, 3, 0xB4C2,
       {{0xB4C3, {0x04}}, {0xB4CF, {0x04}}, {0xB4DB, {0x10}}, {0xB4E7, {0x10}}},
       [](const Ctx&) { return std::string("Mido teaches upstab, Darunia teaches downstab"); },
       [](const Ctx& c, bool written) {
         // The world has to follow the ROM: the two techniques trade places only if the teachers'
         // code was really patched. One differing byte at $B4C2 must hold back all four writes
         // together.
         EXPECT_EQ(item_of(c, LocKey::town(12)), written ? ItemId::Upstab : ItemId::Downstab);
         EXPECT_EQ(item_of(c, LocKey::town(13)), written ? ItemId::Downstab : ItemId::Upstab);
         // The hint spots name what the knights teach: the vanilla techniques when the
         // teachers' code was not the expected one.
         const auto* mido = spot_at(c, hints::SpotKind::Teacher, hints::Town::Mido);
         const auto* darunia = spot_at(c, hints::SpotKind::Teacher, hints::Town::Darunia);
         ASSERT_TRUE(mido && darunia);
         EXPECT_EQ(mido->name, written ? "UPSTAB" : "DOWNSTAB");
         EXPECT_EQ(darunia->name, written ? "DOWNSTAB" : "UPSTAB");
       }},
      {"sword beam", [](auto& f) { f.permanent_beam_sword = true; }, 0, 0x985C, {{0x985C, {0xEA, 0xEA}}},
       [](const Ctx&) { return std::string("Sword beam fires at any health"); }},
  };
  // Both runs of a row start from the same flags and the same default seed, so any difference
  // between them comes from the altered byte.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    flags::SpellFlags f;
    c.set(f);
    Ctx intact = spells_ctx(f);
    ASSERT_TRUE(apply(intact));
    for (const auto& [address, bytes] : c.writes) EXPECT_EQ(bytes_at(intact.rom, c.bank, address, bytes.size()), bytes);
    // The section must hold exactly this one line, which also shows that no other option became
    // active.
    EXPECT_EQ(section(intact, "Spells"), std::vector<std::string>{c.line(intact)});
    c.world(intact, true);

    Ctx skipped = spells_ctx(f);
    differ(skipped, c.bank, c.site);
    ASSERT_TRUE(apply(skipped));
    // A skipped option still takes its draws. Otherwise the same seed and flags would give
    // different results in whatever is drawn afterwards, depending on the game build.
    EXPECT_EQ(skipped.rng, intact.rng);
    EXPECT_TRUE(skipped.rom.write_runs().empty());
    EXPECT_TRUE(section(skipped, "Spells").empty());
    c.world(skipped, false);
  }
}

TEST(SpellsPass, JumpHeightTakesTheLowPairs) {
  flags::SpellFlags f;
  f.jump_always_on = true;
  Ctx ctx = spells_ctx(f);
  ASSERT_TRUE(apply(ctx));
  // In each group of four bytes the first pair is repeated as the second, so both halves of a
  // group give the same values: 10 11 stands in both places of the first group, 30 31 in those of
  // the second.
  EXPECT_EQ(bytes_at(ctx.rom, 0, 0x9470, 8), (Bytes{0x10, 0x11, 0x10, 0x11, 0x30, 0x31, 0x30, 0x31}));
  EXPECT_EQ(section(ctx, "Spells"), std::vector<std::string>{"Jump spell height is always on"});
}

TEST(SpellsPass, SiteTrueFalseOrAlreadyPatched) {
  const uint8_t beq[] = {0xD0};
  const uint8_t two[] = {0x29, 0x10};
  Ctx ctx = spells_ctx({});
  // site has three outcomes: true when the expected bytes are there, false when the game itself
  // holds something else, and an error when the working ROM was changed but the vanilla copy still
  // matches.
  EXPECT_EQ(site(ctx, 0, 0x985C, beq, "beam BNE"), true);
  EXPECT_EQ(site(ctx, 3, 0xB4C2, two, "stab teacher"), true);
  // Alters the second byte of the two, which shows that the whole sequence is compared and not
  // just its start.
  differ(ctx, 3, 0xB4C3);
  EXPECT_EQ(site(ctx, 3, 0xB4C2, two, "stab teacher"), false);
  // Changes the working ROM alone, so the vanilla copy still holds $D0 and the difference counts
  // as an earlier patch.
  ctx.rom.prg[*ctx.rom.cpu_offset(0, 0x985C)] = 0xEA;
  const auto patched = site(ctx, 0, 0x985C, beq, "beam BNE");
  ASSERT_FALSE(patched);
  EXPECT_EQ(patched.error().message(), "ROM: beam BNE: 0:$985C was already patched ([EA], want [D0])");
  // A range past the PRG's end and a bank that does not exist are the ROM model's errors.
  EXPECT_FALSE(site(ctx, 7, 0xFFFF, two, "past the end").has_value());
  EXPECT_EQ(site(ctx, 9, 0x8000, beq, "no such bank").error().message(), "ROM: bank 9 does not exist (PRG has 8 banks)");

  // The pass stops at such a site.
  flags::SpellFlags f;
  f.permanent_beam_sword = true;
  Ctx pass = spells_ctx(f);
  // Any unexpected value counts as a patch, here $00 instead of $EA, and apply passes on the error
  // of site unchanged.
  pass.rom.prg[*pass.rom.cpu_offset(0, 0x985C)] = 0x00;
  const auto failed = apply(pass);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "ROM: beam BNE: 0:$985C was already patched ([00], want [D0])");
}

TEST(SpellsPass, NameRowOfDash) {
  const auto dash = name_row("DASH");
  ASSERT_TRUE(dash);
  // Letters count up from $DA for A, so D is $DA + 3 = $DD and S is $DA + 18 = $EC. The seven
  // places left of the eleven are filled with $CF.
  EXPECT_EQ(*dash, (std::array<uint8_t, 11>{0xDD, 0xDA, 0xEC, 0xE1, 0xCF, 0xCF, 0xCF, 0xCF, 0xCF, 0xCF, 0xCF}));
  // Twelve letters, one more than a row holds. The name is refused, not cut short.
  const auto long_name = name_row("ABCDEFGHIJKL");
  ASSERT_FALSE(long_name);
  EXPECT_EQ(long_name.error().message(), "text: spell name \"ABCDEFGHIJKL\" too long");
}

// Slot i of every table holds what slot menu[i] held.
void expect_tables_in_menu_order(const Ctx& ctx, const std::array<uint8_t, 8>& menu) {
  // The default layout supplies the values from before the pass, so ctx must have been built from
  // that same layout.
  const fx::Layout l = fx::default_layout();
  // Sizes for eight spells: eight cost bytes each, one slot byte, one two-byte word, a name row of
  // 14 bytes and one known byte, the last table being in bank 5.
  const Bytes cost = bytes_at(ctx.rom, 0, 0x8D7B, 64), slot = bytes_at(ctx.rom, 0, 0x8DBB, 8),
              words = bytes_at(ctx.rom, 0, 0x8E48, 16), names = bytes_at(ctx.rom, 0, 0x9C2A, 112),
              known = bytes_at(ctx.rom, 5, 0xBAE7, 8);
  for (size_t i = 0; i < 8; ++i) {
    // If menu[2] is 5, cost bytes 16 to 23 must equal the old bytes 40 to 47.
    const size_t s = menu[i];
    SCOPED_TRACE(fmt::format("slot {} holds spell {}", i, s));
    EXPECT_TRUE(std::equal(cost.begin() + 8 * i, cost.begin() + 8 * i + 8, l.player.magic.begin() + 8 * s));
    EXPECT_EQ(slot[i], l.spells.slot_bytes[s]);
    // Words are stored low byte first.
    EXPECT_EQ(words[2 * i] | words[2 * i + 1] << 8, l.spells.words[s]);
    // Only the first 11 bytes of a name row travel with the spell; the last three belong to the
    // slot and stay. With slot 2 holding spell 5, bytes 0 to 10 come from old row 5 and bytes 11
    // to 13 from old row 2.
    for (size_t k = 0; k < 14; ++k) {
      // Dash has new letters in this row, which DashReplacesFireEverywhere checks itself.
      if (k < 11 && ctx.state.spells->fire == FireOption::ReplaceWithDash && s == kFire) continue;
      EXPECT_EQ(names[14 * i + k], l.spells.names[14 * (k < 11 ? s : i) + k]) << k;
    }
    // The spell bytes of the save template start at offset 4, after the three levels and one more
    // byte. They move too, so a spell known from the start stays the same spell in its new slot.
    EXPECT_EQ(known[i], l.player.save_template[4 + s]);
  }
}

TEST(SpellsPass, PairWithRandomLinksFireWithoutMovingTheMenu) {
  flags::SpellFlags f;
  f.fire_option = FireOption::PairWithRandom;
  Ctx ctx = spells_ctx(f);
  ASSERT_TRUE(apply(ctx));
  const SpellLayout layout = *ctx.state.spells;
  EXPECT_EQ(layout.menu, kIdentity);
  // Fire must get a real partner: linking it with itself would change nothing.
  ASSERT_NE(layout.fire_partner, kFire);
  ASSERT_LT(layout.fire_partner, 8);
  expect_tables_in_menu_order(ctx, layout.menu);
  // Rewritten unchanged: the tables were written.
  const uint32_t cost = *ctx.rom.cpu_offset(0, 0x8D7B);
  // Equal bytes alone can't tell a rewrite from no write at all, so the owner recorded for the
  // first cost byte is checked.
  EXPECT_EQ(ctx.rom.writer_name(ctx.rom.prg_owner[cost]), "spells");
  // No flash patch; the cast reads the linked copy.
  EXPECT_EQ(bytes_at(ctx.rom, 0, 0x8E10, 2), (Bytes{0xA9, 0x20}));
  const Bytes lookup = bytes_at(ctx.rom, 0, 0x8DFB, 3);
  // B9 is LDA absolute,Y, and the next two bytes are the table's address, low byte first.
  // Following it finds the linked copy wherever the pass placed it.
  EXPECT_EQ(lookup[0], 0xB9);
  const Bytes copy = bytes_at(ctx.rom, 0, uint16_t(lookup[1] | lookup[2] << 8), 8);
  const auto slot_bytes = fx::default_layout().spells.slot_bytes;
  Bytes want(slot_bytes.begin(), slot_bytes.end());
  // Both entries become the OR of the two slot bytes, so casting either spell sets both: $10 and
  // $02 would each turn into $12. The original table keeps its separate bytes, as checked above.
  want[kFire] = want[layout.fire_partner] = uint8_t(want[kFire] | want[layout.fire_partner]);
  EXPECT_EQ(copy, want);

  const auto lines = section(ctx, "Spells");
  // Eight wizard lines plus one for the link.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], "Rauru wizard: Shield");
  EXPECT_EQ(lines[7], "Old Kasuto wizard: Thunder");
  EXPECT_EQ(lines[8], fmt::format("Fire is linked with {}", world::kSpells[layout.fire_partner].name()));
  // Linking moves and renames nothing, so no hint spots are taken over.
  EXPECT_TRUE(ctx.state.hint_spots.empty());
}

TEST(SpellsPass, DashReplacesFireEverywhere) {
  flags::SpellFlags f;
  f.fire_option = FireOption::ReplaceWithDash;
  Ctx ctx = spells_ctx(f);
  // Put in before the pass runs, so that the swap in the starting inventory can be seen as well.
  ctx.state.world.start_inventory.items |= world::item_bit(ItemId::Fire);
  ASSERT_TRUE(apply(ctx));
  expect_tables_in_menu_order(ctx, kIdentity);
  // Row 4 is Fire's, at $9C2A + 56 = $9C62.
  const Bytes row = bytes_at(ctx.rom, 0, 0x9C2A + 14 * 4, 14);
  const auto dash = name_row("DASH");
  EXPECT_TRUE(std::equal(dash->begin(), dash->end(), row.begin()));
  EXPECT_EQ(bytes_at(ctx.rom, 0, 0x8E10, 2), (Bytes{0xA9, 0x20}));  // no flash patch
  // The cast still reads the original slot table at $8DBB, since no linked copy is needed.
  EXPECT_EQ(bytes_at(ctx.rom, 0, 0x8DFB, 3), (Bytes{0xB9, 0xBB, 0x8D}));

  const world::World& w = ctx.state.world;
  EXPECT_EQ(w.loc(LocKey::town(4))->item, ItemId::Dash);
  // The vanilla item changes along with the placed one, so nothing in the world refers to Fire any
  // more; the loop below checks this for every location.
  EXPECT_EQ(w.loc(LocKey::town(4))->vanilla_item, ItemId::Dash);
  for (const world::ItemLoc& l : w.locs) EXPECT_TRUE(l.item != ItemId::Fire && l.vanilla_item != ItemId::Fire) << l.name;
  EXPECT_FALSE(w.start_inventory.has(ItemId::Fire));
  EXPECT_TRUE(w.start_inventory.has(ItemId::Dash));

  const auto lines = section(ctx, "Spells");
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[4], "Nabooru wizard: Dash");
  ASSERT_EQ(ctx.state.hint_spots.size(), 24u);
  EXPECT_EQ(spot_at(ctx, hints::SpotKind::Wizard, hints::Town::Nabooru)->name, "DASH");
  // Jump stands in for the spells that must keep their names.
  EXPECT_EQ(spot_at(ctx, hints::SpotKind::Wizard, hints::Town::Ruto)->name, "JUMP");
}

TEST(SpellsPass, ShuffledMenuMovesTablesWorldAndSpotsAndFlashes) {
  flags::SpellFlags f;
  f.shuffle_spell_locations = Tri::On;
  Ctx ctx = spells_ctx(f);
  ASSERT_TRUE(apply(ctx));
  const auto menu = ctx.state.spells->menu;
  // Holds for the default seed. A seed that happened to shuffle into the identity order would make
  // the test prove nothing.
  ASSERT_NE(menu, kIdentity);
  auto sorted = menu;
  // Sorting back to 0 to 7 proves that no spell was lost or doubled.
  std::ranges::sort(sorted);
  EXPECT_EQ(sorted, kIdentity);
  expect_tables_in_menu_order(ctx, menu);

  // LDA table-1,Y / JMP $8E18, the table bright for Reflect, Spell and Thunder.
  const Bytes code = bytes_at(ctx.rom, 0, 0x8E10, 6);
  ASSERT_EQ(code[0], 0xB9);
  EXPECT_EQ(Bytes(code.begin() + 3, code.end()), (Bytes{0x4C, 0x18, 0x8E}));
  // The operand lies one below the table because Y counts slots from 1, so adding 1 gives the
  // address of the first entry.
  const Bytes table = bytes_at(ctx.rom, 0, uint16_t((code[1] | code[2] << 8) + 1), 8);
  // Brightness follows the spell, not the slot: with menu[0] = 6, table[0] must be $A0. Spells 5,
  // 6 and 7 are the bright ones.
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(table[i], menu[i] >= 5 ? 0xA0 : 0x20) << i;
  EXPECT_EQ(std::ranges::count(table, 0xA0), 3);

  const auto lines = section(ctx, "Spells");
  ASSERT_EQ(lines.size(), 8u);
  for (uint8_t t = 0; t < 8; ++t) {
    // One order serves both the menu and the towns: the wizard of town t teaches the spell now in
    // slot t. ROM, world, spoiler line and hint name must all agree on it.
    EXPECT_EQ(item_of(ctx, LocKey::town(t)), world::kSpells[menu[t]]);
    EXPECT_EQ(lines[t], fmt::format("{} wizard: {}", kTownNames[t], world::kSpells[menu[t]].name()));
    EXPECT_EQ(spot_at(ctx, hints::SpotKind::Wizard, hints::Town(t))->name,
              hints::dialog_item_name(world::kSpells[menu[t]]));
  }
  // The teachers keep their names without the swap.
  EXPECT_EQ(spot_at(ctx, hints::SpotKind::Teacher, hints::Town::Mido)->name, "DOWNSTAB");

  // A flash site that differs leaves the flash alone, not the menu.
  Ctx other = spells_ctx(f);
  // $8E18 is where the flash patch jumps back to, so the patch can't go in if the code there is
  // unknown.
  differ(other, 0, 0x8E18);
  ASSERT_TRUE(apply(other));
  EXPECT_EQ(bytes_at(other.rom, 0, 0x8E10, 2), (Bytes{0xA9, 0x20}));
  // Same seed, same menu: skipping the flash did not shift the draws.
  EXPECT_EQ(other.state.spells->menu, menu);
}

// Step 1's four Random switches draw first, in order, whatever the sites say.
TEST(SpellsPass, RandomSwitchesDrawInOrder) {
  flags::SpellFlags f;
  f.shuffle_spell_locations = f.disable_magic_container_requirements = Tri::Random;
  f.randomize_spell_spell_enemy = f.swap_up_and_down_stab = Tri::Random;
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    Ctx ctx = spells_ctx(f, fx::default_layout(), seed);
    // Must match the chance(3, 4) replayed below.
    ctx.flags.start.random_flag_rate = flags::RandomFlagRate::ThreeQuarters;
    // With these three sites unusable, the menu is the one option left that can write, which the
    // last check of the loop relies on.
    for (const auto& [bank, address] : {std::pair<uint8_t, uint16_t>{0, 0x91DE}, {3, 0xB52B}, {3, 0xB4C2}})
      differ(ctx, bank, address);
    rng::Rng want = ctx.rng;
    bool on[4];
    // All four switches are settled before any option draws. Their order is menu, containers,
    // enemy, stab swap.
    for (bool& b : on) b = want.chance(3, 4);
    // Just the number of draws matters here, so the shuffled array is a throwaway. Switches 1 and
    // 3 draw nothing further when on.
    if (on[0]) want.shuffle(std::array<uint8_t, 8>{});
    if (on[2]) want.index(11);
    ASSERT_TRUE(apply(ctx));
    EXPECT_EQ(ctx.rng, want);
    EXPECT_EQ(ctx.state.spells->menu != kIdentity, on[0]);
    EXPECT_TRUE(ctx.rom.write_runs().empty() == !on[0]);
  }
}

TEST(SpellsPass, ResolveFire) {
  rng::Rng r = rng::Rng::from_seed(3);
  const rng::Rng start = r;
  // Fixed choices pass straight through and must leave the generator untouched.
  EXPECT_EQ(resolve_fire(FireOption::Normal, r).fire, FireOption::Normal);
  EXPECT_EQ(resolve_fire(FireOption::ReplaceWithDash, r).fire, FireOption::ReplaceWithDash);
  EXPECT_EQ(r, start);
  std::set<FireOption> seen;
  std::set<uint8_t> partners;
  // 200 tries from a fixed seed are enough to meet all three results and all seven partners, and
  // the outcome repeats on each run.
  for (int i = 0; i < 200; ++i) {
    const FireChoice c = resolve_fire(FireOption::Random, r);
    seen.insert(c.fire);
    // A partner means something only for PairWithRandom; otherwise the field holds kFire. That is
    // also why 4 is missing from the expected partners.
    if (c.fire == FireOption::PairWithRandom) partners.insert(c.partner);
    else EXPECT_EQ(c.partner, kFire);
  }
  EXPECT_EQ(seen, (std::set<FireOption>{FireOption::Normal, FireOption::PairWithRandom, FireOption::ReplaceWithDash}));
  EXPECT_EQ(partners, (std::set<uint8_t>{0, 1, 2, 3, 5, 6, 7}));
}

}  // namespace
}  // namespace vl_rando::spells
