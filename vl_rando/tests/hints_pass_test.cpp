// The pass "hints" on the invented game body: which speakers get a helpful hint and which the
// filler, the quest givers, teacher doors and signs, the draws it makes, and the size check.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "vl_rando/passes.hpp"
#include "vl_rando/seed.hpp"
#include "vl_rando/tests/hints_fixture.hpp"

namespace vl_rando::hints {
namespace {

using namespace testing;
using overworld::map::Cont;
using ::testing::StartsWith;

// Runs the pass through `apply` on contexts that differ in flags, spots, world or dialog table,
// then reads the outcome from the messages, the spoiler's "Hints" lines, the generator and the
// ROM. Setup has to come before `apply`, and the tests that compare texts or draws copy the
// context or generator first. The two helpers here thin out the vanilla spots, which the pass uses
// when `hint_spots` is not set. Together the tests cover who gets a hint, who gets the filler, how
// many draws are made and when the pass fails.
std::vector<Spot> without(std::vector<Spot> spots, SpotKind kind, Town town) {
  std::erase_if(spots, [&](const Spot& s) { return s.kind == kind && s.place == uint8_t(town); });
  return spots;
}

// None of the wizards' spells is a key item, so this list offers nothing for a helpful hint.
std::vector<Spot> wizards_only() {
  std::vector<Spot> s = vanilla_spots();
  std::erase_if(s, [](const Spot& x) { return x.kind != SpotKind::Wizard; });
  return s;
}

TEST(HintsPass, KeyItemNamesAreTheDialogNames) {
  // The table is indexed by item id, so its order must follow the ids from 0 up.
  for (uint8_t id = 0; id < kKeyItems.size(); ++id) EXPECT_EQ(dialog_item_name(world::ItemId{id}), kKeyItems[id]);
  ASSERT_EQ(hint_slots().size(), 15u);
  EXPECT_EQ(hint_slots()[14].message, 74);
}

TEST(HintsPass, WithoutHintOptionsOnlyTheHashIsDrawn) {
  Ctx ctx = hints_ctx();
  // This is no hint option, but it makes the flags differ from the default record, and that is
  // enough for the hash to appear.
  ctx.flags.qol.fast_text = true;
  const rng::Rng before = ctx.rng;
  const auto done = apply(ctx);
  ASSERT_TRUE(done) << done.error().message();
  // The dialog table is made only on demand; its absence shows that no text was touched.
  EXPECT_FALSE(ctx.state.text);
  EXPECT_EQ(ctx.rng, before);
  EXPECT_FALSE(has_hints_section(ctx));
  const auto line = hash_glyphs(seed::hash_code(ctx.seed, ctx.flags));
  ASSERT_TRUE(line);
  EXPECT_EQ(bytes_at(ctx.rom, 5, kHeadingTiles, 11), std::vector<uint8_t>(line->begin(), line->end()));
  const auto runs = ctx.rom.write_runs();
  // A single run of 11 bytes is the hash line, so nothing else in the ROM was written.
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].len, 11u);
}

// Which slots carry a hint: the others all say one filler text.
TEST(HintsPass, HelpfulHintsGoToTheChosenRowsAndTheFillerEverywhereElse) {
  // HAMMER and CANDLE are the only key items added to the wizards, which limits the hints to two
  // although more rows could carry one.
  const std::vector<Spot> two = [] {
    std::vector<Spot> s = wizards_only();
    s.push_back({"HAMMER", SpotKind::Elsewhere, 0, false, Cont::DeathMountain});
    s.push_back({"CANDLE", SpotKind::Palace, 7, false, Cont::East});
    return s;
  }();
  struct Case {
    const char* what;
    std::function<void(Ctx&)> setup;
    // Expected number of hint lines; it also decides whether the spoiler has a "Hints" section at
    // all.
    size_t hints;
  } cases[] = {
      {"vanilla spots", [](Ctx&) {}, 4},
      {"every key item starts",
       [](Ctx& c) {
         // Items the player starts with need no hint. This case sets them by flag, the next one in
         // the world's start inventory, and either source must rule them out.
         auto& s = c.flags.start;
         s.start_with_candle = s.start_with_glove = s.start_with_raft = s.start_with_boots = true;
         s.start_with_flute = s.start_with_cross = s.start_with_hammer = s.start_with_magic_key = true;
       },
       0},
      {"the world's start items",
       [](Ctx& c) {
         auto w = world::World::vanilla(c.vanilla);
         ASSERT_TRUE(w) << w.error().message();
         c.state.world = std::move(*w);
         c.state.world.start_inventory.items |= world::item_set(
             {world::ItemId::Candle, world::ItemId::Glove, world::ItemId::Raft, world::ItemId::Boots,
              world::ItemId::Flute, world::ItemId::Cross, world::ItemId::Hammer, world::ItemId::MagicKey});
       },
       0},
      {"no key item among the spots", [](Ctx& c) { c.state.hint_spots = wizards_only(); }, 0},
      {"two candidates", [&](Ctx& c) { c.state.hint_spots = two; }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ctx ctx = hints_ctx();
    ctx.flags.hints.helpful_hints = flags::HelpfulHints::TownsSeparate;
    c.setup(ctx);
    const auto done = apply(ctx);
    ASSERT_TRUE(done) << done.error().message();
    const auto lines = hint_lines(ctx);
    // Has to stop on a mismatch, because lines[0] and lines[1] are read below.
    ASSERT_EQ(lines.size(), c.hints);
    EXPECT_EQ(has_hints_section(ctx), c.hints > 0);
    if (c.hints > 0) {
      EXPECT_THAT(lines[0], StartsWith("Old Kasuto, writing on a wall: "));
    }
    // A set folds equal messages into one entry, so its size tells how many different fillers were
    // used. With no hints, all 15 slots must give the same one.
    std::set<text::Message> filler;
    for (const HintSlot& slot : hint_slots()) {
      const bool hinted = std::ranges::any_of(lines, [&](const std::string& l) { return l.starts_with(slot.label); });
      if (!hinted) filler.insert(message(ctx, slot.message));
    }
    ASSERT_EQ(filler.size(), 1u) << "every slot without a hint says the same";
    const std::set<text::Message> fillers = {encoded("I HAVE\nNOTHING\nUSEFUL TO\nSAY."),
                                             encoded("ASK SOMEONE\nELSE. I\nJUST LIVE\nHERE."),
                                             encoded("MY MEMORY\nIS FOGGY\nTODAY."), encoded("SECRETS?\nNOT FROM\nME.")};
    EXPECT_TRUE(fillers.contains(*filler.begin()));
    if (c.hints == 2) {
      // The second hint goes to a row of another town than Old Kasuto.
      EXPECT_THAT(lines[1], ::testing::Not(StartsWith("Old Kasuto")));
      // Each of the two items must be named in exactly one line, so the second hint may not repeat
      // the first.
      const auto names = [&](std::string_view name) {
        return std::ranges::count_if(lines, [&](const std::string& l) { return l.find(name) != std::string::npos; });
      };
      EXPECT_EQ(names("HAMMER"), 1);
      EXPECT_EQ(names("CANDLE"), 1);
    }
  }
}

TEST(HintsPass, QuestGiversDoorsAndSignsSkipTownsWithoutAWizardSpot) {
  Ctx ctx = hints_ctx();
  // Setting the list replaces the vanilla spots; here it is that list less Ruto's wizard.
  ctx.state.hint_spots = without(vanilla_spots(), SpotKind::Wizard, Town::Ruto);
  ctx.flags.hints.spell_item_hints = flags::Tri::On;
  ctx.flags.hints.town_name_hints = flags::Tri::On;
  const Ctx before = ctx;
  const auto done = apply(ctx);
  ASSERT_TRUE(done) << done.error().message();
  const auto lines = hint_lines(ctx);
  EXPECT_THAT(lines, ::testing::Contains("MIDO quest giver: CURE MY GIRL AND LEARN FAIRY."));
  EXPECT_THAT(lines, ::testing::Contains("RAURU sign: RAURU WIZARD HAS SHIELD"));
  EXPECT_THAT(lines, ::testing::Contains(StartsWith("MIDO teacher door: ")));
  EXPECT_THAT(lines, ::testing::Contains(StartsWith("DARUNIA teacher door: ")));
  // Four quest givers, two teacher doors and seven signs: Ruto is missing from the first and the
  // last group.
  EXPECT_EQ(lines.size(), 4u + 2u + 7u);
  EXPECT_EQ(message(ctx, 13), message(before, 13)) << "Ruto's giver is skipped";
  EXPECT_EQ(message(ctx, 20), message(before, 20)) << "Ruto's sign is skipped";
  // The 13 messages behind the 13 spoiler lines must all have changed.
  for (size_t m : {43, 79, 65, 22, 42, 78, 11, 29, 41, 62, 76, 86, 94}) EXPECT_NE(message(ctx, m), message(before, m)) << m;
  // The spoiler joins the lines with spaces, while the message keeps the breaks: the same hint as
  // the first line checked above.
  EXPECT_EQ(message(ctx, 43), encoded("CURE MY\nGIRL AND\nLEARN\nFAIRY."));
}

TEST(HintsPass, RandomOptionsDrawEvenWithAnUnreadableTable) {
  Ctx ctx = hints_ctx();
  const auto ptr = ctx.rom.cpu_offset(text::kBank, text::kPointerAddr);
  ASSERT_TRUE(ptr);
  ctx.rom.prg[*ptr] = ctx.rom.prg[*ptr + 1] = 0;  // message 0 at $0000: no PRG address
  ctx.flags.hints.helpful_hints = flags::HelpfulHints::TownsSeparate;
  ctx.flags.hints.spell_item_hints = ctx.flags.hints.town_name_hints = flags::Tri::Random;
  ctx.flags.cosmetic.community_text = true;
  ctx.flags.hints.reveal_walkthrough_walls = true;
  // The expected state is built by hand: one even draw for each of the two Random options. Helpful
  // hints and community text add none once the table proves unreadable.
  rng::Rng want = ctx.rng;
  want.chance(1, 2);
  want.chance(1, 2);
  const auto done = apply(ctx);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(ctx.rng, want);
  // An unreadable table costs the text options and one log line, not the whole pass.
  EXPECT_EQ(ctx.run_log, std::vector<std::string>{"hints: dialog table unreadable, text options skipped"});
  EXPECT_FALSE(ctx.state.text);
  EXPECT_EQ(bytes_at(ctx.rom, 4, 0x818D, 2), (std::vector<uint8_t>{2, 2})) << "the reveals still run";
  // The hash does not need the dialog table, so it is drawn all the same.
  EXPECT_NE(bytes_at(ctx.rom, 5, kHeadingTiles, 11), bytes_at(ctx.vanilla, 5, kHeadingTiles, 11));
}

TEST(HintsPass, TheSizeCheckCountsEarlierTexts) {
  for (const bool overfull : {false, true}) {
    SCOPED_TRACE(overfull);
    Ctx ctx = hints_ctx();
    // Filling the table before `apply` stands in for a pass that ran earlier and left its texts in
    // the context.
    auto t = text::table(ctx);
    ASSERT_TRUE(t);
    // 98 messages of distinct bytes of one length share nothing when packed.
    const size_t len = overfull ? 40 : 20;
    for (size_t n = 0; n < text::kMessages; ++n) {
      // The first two bytes spell out n, so message 37 begins 0xD7 0xDD. The rest is alike in all
      // of them, but at equal length no message can be the tail of another.
      text::Message m = {uint8_t(0xD0 + n % 10), uint8_t(0xDA + n / 10)};
      while (m.size() < len) m.push_back(uint8_t(0xDA + m.size() % 26));
      ASSERT_TRUE((*t)->set_bytes(n, m));
    }
    const size_t size = (*t)->pack().block.size();
    // Confirms that the setup landed on the intended side of the limit before the pass is judged
    // by it.
    ASSERT_EQ(size > text::kBlockSize, overfull) << size;
    const auto done = apply(ctx);
    if (overfull) {
      ASSERT_FALSE(done);
      // No hint option is on, yet the pass still checks the size. The error is of the retry kind
      // and gives the size of the packed block.
      EXPECT_EQ(done.error(), RandoError::retry(fmt::format("dialog text needs {} bytes of 3134", size)));
    } else {
      EXPECT_TRUE(done) << done.error().message();
    }
  }
}

}  // namespace
}  // namespace vl_rando::hints
