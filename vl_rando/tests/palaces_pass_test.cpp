// The palaces pass on the invented game body: crystals and colours, the early ends, and sweeps
// over seeds and presets that check every written palace against its layout, the ROM and the
// logic model.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "vl_rando/driver.hpp"
#include "vl_rando/palaces/logic.hpp"
#include "vl_rando/palaces/pass.hpp"
#include "vl_rando/palaces/plan.hpp"
#include "vl_rando/palaces/write.hpp"
#include "vl_rando/passes.hpp"
#include "vl_rando/tests/logic_fixture.hpp"
#include "vl_rando/tests/palaces_fixture.hpp"
#include "vl_rando/tests/palaces_real_rom.hpp"

namespace vl_rando::palaces {
namespace {

using flags::PalaceStyle;
using layout::Dir;
using logic_testing::bytes_at;
using logic_testing::pass_ctx;
using logic_testing::section;
namespace fx = logic_testing::fx;

// The pass's context with the vanilla world of the body, as "start" leaves it.
Ctx ctx_with_world(uint64_t seed, const rom::Rom* body = nullptr) {
  Ctx ctx = pass_ctx("palaces", logic_testing::fx::default_layout(), seed);
  // Both ROMs are replaced, so the world below is read from the same body that the pass edits. The
  // writer's name is set after the copy, because check_run finds the pass's writes by that name.
  if (body) {
    ctx.rom = *body;
    ctx.vanilla = *body;
    ctx.rom.set_writer("palaces");
  }
  auto w = world::World::vanilla(ctx.vanilla);
  // A world that cannot be read marks the test as failed but still returns a context, since a
  // function with a return value cannot use ASSERT.
  if (!w) {
    ADD_FAILURE() << w.error().message();
    return ctx;
  }
  ctx.state.world = std::move(*w);
  return ctx;
}

// The setter is a plain function pointer, so a preset's lambda can capture nothing and depends
// only on the flags it is given.
struct Preset {
  const char* name;
  void (*set)(flags::Flags&);
};

const Preset kPresets[] = {
    {"Shuffled Full",
     [](flags::Flags& f) {
       // The presets differ on purpose in style, length, boss exits, drops and item rooms, so that
       // the sweep takes different ways through the pass.
       f.palaces.normal_style = f.palaces.gp_style = PalaceStyle::Shuffled;
       f.palaces.item_rooms_per_palace = flags::ItemRoomCount::Two;
     }},
    {"Reconstructed Full",
     [](flags::Flags& f) {
       f.palaces.normal_style = f.palaces.gp_style = PalaceStyle::Reconstructed;
       f.palaces.boss_rooms_exit = flags::BossRoomsExit::Palace;
       f.palaces.item_rooms_per_palace = flags::ItemRoomCount::Random;
     }},
    {"RandomPerPalace, Chaos Great Palace",
     [](flags::Flags& f) {
       f.palaces.normal_style = PalaceStyle::RandomPerPalace;
       // Allowing vanilla here means that some palaces may come out with the original layout,
       // which check_run judges a little more leniently.
       f.palaces.random_styles_allow_vanilla = true;
       f.palaces.gp_style = PalaceStyle::Chaos;
       f.palaces.normal_length = f.palaces.gp_length = flags::PalaceLength::Random;
       f.palaces.boss_rooms_exit = flags::BossRoomsExit::RandomPerPalace;
       f.palaces.drop_style = flags::PalaceDropStyle::Balanced;
       f.palaces.item_rooms_per_palace = flags::ItemRoomCount::RandomIncludeZero;
       f.items.shuffle_palace_items = flags::Tri::On;
     }},
    {"Tower Medium",
     [](flags::Flags& f) {
       f.palaces.normal_style = f.palaces.gp_style = PalaceStyle::Tower;
       f.palaces.normal_length = f.palaces.gp_length = flags::PalaceLength::Medium;
       f.palaces.thunderbird_required = flags::Tri::Off;
       f.palaces.remove_thunderbird = true;
     }},
    {"Mirror Medium",
     [](flags::Flags& f) {
       f.palaces.normal_style = f.palaces.gp_style = PalaceStyle::Mirror;
       f.palaces.normal_length = f.palaces.gp_length = flags::PalaceLength::Medium;
       f.palaces.dark_hero_min_distance = flags::DarkHeroDistance::Short;
       f.palaces.change_palace_palettes = true;
       // A lower bound of 0 makes the pass draw a crystal count. Together with the colour option
       // this brings the small single writes into the sweep as well as the room tables.
       f.palaces.palaces_to_complete_min = 0;
     }},
};

// The PRG offsets the pass may write: the three groups' tables and map nibbles, the crystal and
// colour bytes, and the free-range rows of "palaces".
bool owned_by_palaces(uint32_t offset) {
  // The end is exclusive: 0xBB00 to 0xBB01 covers just the crystal byte. Widening a range here
  // weakens the check on stray writes in check_run.
  const auto in = [&](uint8_t bank, uint32_t start, uint32_t end) {
    return rom::prg_range_covers(bank, start, end, offset);
  };
  // A room slot takes two bytes in the scene table, two in the enemy table and four in the exit
  // table. The map nibbles sit in a bank of their own, not in the group's.
  for (const rooms::GroupTables& t : rooms::kTables) {
    if (in(t.bank, t.scenes, t.scenes + 2 * rooms::kRoomsPerGroup) ||
        in(t.bank, t.enemies, t.enemies + 2 * rooms::kRoomsPerGroup) ||
        in(t.bank, t.exits, t.exits + 4 * rooms::kRoomsPerGroup) ||
        in(rooms::kMapNibbleBank, t.map_nibbles, t.map_nibbles + 32u))
      return true;
  }
  if (in(5, 0xBB00, 0xBB01)) return true;
  // Six palaces, 16 bytes apart. The second range runs over all the colour bytes from 0xBF05 to
  // 0xBF0F, including those between the ones the colour test reads.
  for (uint16_t p = 0; p < 6; ++p)
    if (in(4, 0x8475 + 16u * p, 0x8478 + 16u * p) || in(4, 0xBF05 + 16u * p, 0xBF10 + 16u * p)) return true;
  if (in(5, 0x8013, 0x8016) || in(5, 0x8023, 0x802E)) return true;
  // The remaining writes must fall into space claimed under the pass's own name, so a newly
  // claimed range is accepted here without a change.
  for (const rom::ClaimedRange& r : rom::claimed_ranges(rom::Owner::reserved("palaces")))
    if (in(r.bank, r.start, r.end)) return true;
  return false;
}

constexpr world::ItemSet kEverything = ~world::ItemSet{0};

// One pass result checked whole; `label` names the case in failures.
void check_run(const Ctx& ctx, const std::vector<Layout>& layouts, const std::string& label) {
  // An ASSERT in here leaves only this function, not the sweep, which is why the sweep looks for
  // failures itself after each seed.
  const PalaceState& st = ctx.state.palaces;
  ASSERT_TRUE(st.written) << label;
  ASSERT_EQ(layouts.size(), 7u) << label;
  // Palaces of one group share its tables, so their rooms are added up before they are held
  // against the limit.
  std::array<size_t, 3> per_group{};
  for (const Layout& l : layouts) {
    const bool vb = l.name == "Vanilla" || l.name == "Vanilla shuffle";
    // These are the loosest rules: no least distance, any drop, no gate. The check covers the
    // shape of the layout and not the preset's own options. Only layouts based on the vanilla
    // rooms may have an open exit.
    const auto v = layout::validate(l, {0, 2, false});
    EXPECT_TRUE(v || (vb && std::holds_alternative<layout::OpenExit>(v.error())))
        << label << " palace " << int(l.palace) << " fails check " << (v ? 0 : v.error().index());
    EXPECT_TRUE(layout::first_of(l.rooms, Role::Entrance)) << label << " palace " << int(l.palace);
    EXPECT_TRUE(l.boss()) << label << " palace " << int(l.palace);
    EXPECT_FALSE(write::exit_byte_clash(l)) << label << " palace " << int(l.palace);
    const rooms::Group g = rooms::palace_def(l.palace).group;
    per_group[size_t(g)] += l.rooms.size();
    // Read back: the slot's exit bytes are the layout's, and each link names its target's slot.
    const rooms::GroupTables& t = rooms::tables(g);
    // The entrance's left side leads out of the palace: byte 0 keeps the outside value.
    const layout::Placed& entrance = l.rooms[l.entrance()];
    // The slot must be known before it is dereferenced, and the same goes for each room in the
    // loop below.
    ASSERT_TRUE(entrance.map) << label;
    EXPECT_FALSE(rooms::exit_present(entrance.room.exits[0])) << label << " palace " << int(l.palace);
    // Slot s has its four exit bytes at the table's start plus 4 * s, so slot 10 begins 40 bytes
    // in. Only the first byte is compared here.
    EXPECT_EQ(bytes_at(ctx.rom, t.bank, uint16_t(t.exits + 4 * *entrance.map), 1),
              std::vector<uint8_t>{entrance.room.exits[0]})
        << label << " palace " << int(l.palace) << " (" << l.name << ")";
    for (size_t i = 0; i < l.rooms.size(); ++i) {
      const layout::Placed& p = l.rooms[i];
      ASSERT_TRUE(p.map) << label;
      const auto bytes = bytes_at(ctx.rom, t.bank, uint16_t(t.exits + 4 * *p.map), 4);
      ASSERT_EQ(bytes.size(), 4u);
      // The upper six bits of an exit byte name the target's slot: 0x14 >> 2 is slot 5. The lower
      // two bits are left out of the comparison. An unlinked direction is skipped, and where
      // several positions are given one match is enough.
      const auto slot_in = [&](Dir d, std::initializer_list<size_t> where) {
        const auto to = p.link(d);
        if (!to) return;
        const uint8_t want = *l.rooms[*to].map;
        EXPECT_TRUE(std::ranges::any_of(where, [&](size_t k) { return bytes[k] >> 2 == want; }))
            << label << " palace " << int(l.palace) << " room " << i << " " << layout::name(d);
      };
      slot_in(Dir::Left, {0});
      slot_in(Dir::Down, {1});
      slot_in(Dir::Up, {2});
      // The right exit sits in the byte of the room's last page: a room of four pages uses byte 3,
      // a room of one page byte 0. The lower bound of 1 keeps a page count of 0 from giving an
      // index below the array.
      slot_in(Dir::Right, {size_t(std::max<uint8_t>(p.room.pages, 1) - 1)});
      // A drop may be stored in the byte of either vertical direction, so both are accepted.
      slot_in(Dir::Drop, {1, 2});
    }
  }
  EXPECT_LE(per_group[0], 63u) << label;
  EXPECT_LE(per_group[1], 63u) << label;
  EXPECT_LE(per_group[2], 61u) << label;

  // Every byte of the pass's PRG runs is tested, not just the first, because a run can start
  // inside an owned range and end outside it. The break reports one stray byte for each run and
  // keeps the output short.
  for (const rom::WriteRun& w : ctx.rom.write_runs()) {
    if (w.chr || w.writer != "palaces") continue;
    for (uint32_t o = w.offset; o < w.offset + w.len; ++o)
      if (!owned_by_palaces(o)) {
        ADD_FAILURE() << label << ": palaces wrote PRG byte " << std::hex << o;
        break;
      }
  }

  // With every ability, every palace location can be had.
  const world::World& w = ctx.state.world;
  // Other kinds of location are passed over, as their requirements are not the subject here.
  for (const world::ItemLoc& loc : w.locs) {
    const uint8_t k = loc.key.kind;
    if (k != world::LocKey::kPalaceItem && k != world::LocKey::kBoss && k != world::LocKey::kThunderbird &&
        k != world::LocKey::kDarkHero)
      continue;
    // Even a full ability set cannot meet a requirement that never holds, so a location left
    // without any path fails here.
    EXPECT_TRUE(loc.req.holds(kEverything, 8, world::kVanillaSpellContainers)) << label << " " << loc.name;
  }
}

// Copies names and lines into plain pairs, so that two spoilers can be compared with one equality
// check.
std::vector<std::pair<std::string, std::vector<std::string>>> sections_of(const spoiler::Spoiler& s) {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  for (const auto& sec : s.sections()) out.emplace_back(sec.name, sec.lines);
  return out;
}

// Runs every preset with seeds 1 to the given count, on the given body or, with a null pointer, on
// the invented one.
void sweep(const rom::Rom* body, uint64_t seeds) {
  size_t mirrors = 0;
  for (const Preset& preset : kPresets) {
    size_t ok = 0;
    for (uint64_t seed = 1; seed <= seeds; ++seed) {
      Ctx ctx = ctx_with_world(seed, body);
      preset.set(ctx.flags);
      const std::string label = fmt::format("{} seed {}", preset.name, seed);
      std::vector<Layout> layouts;
      const auto r = run(ctx, &layouts);
      if (!r) {
        // A run may give up and ask for another try, but any other kind of error is a failure.
        // Such seeds are not counted as successes.
        EXPECT_EQ(r.error().kind, RandoError::Kind::Retry) << label << ": " << r.error().message();
        continue;
      }
      ++ok;
      check_run(ctx, layouts, label);
      // Counted over all presets and checked once at the end, so the sweep cannot pass with hardly
      // any Mirror palaces in it.
      mirrors += size_t(std::ranges::count(layouts, std::string("Mirror"), &Layout::name));
      // The first three seeds run again from a fresh context and must give the same bytes,
      // spoiler, state and layouts. Anything drawn from outside the seeded context would show up
      // here.
      if (seed <= 3) {
        Ctx again = ctx_with_world(seed, body);
        preset.set(again.flags);
        std::vector<Layout> again_layouts;
        ASSERT_TRUE(run(again, &again_layouts)) << label;
        EXPECT_EQ(again.rom.prg, ctx.rom.prg) << label;
        EXPECT_EQ(sections_of(again.spoiler), sections_of(ctx.spoiler)) << label;
        EXPECT_EQ(again.state.palaces, ctx.state.palaces) << label;
        EXPECT_EQ(again_layouts, layouts) << label;
      }
      // Stops at the first seed that failed, since later ones would mostly bury its message.
      if (::testing::Test::HasFailure()) return;
    }
    // More than half of the seeds must succeed: of 200 at least 101. Otherwise a pass that kept
    // asking for a retry would go unnoticed.
    EXPECT_GT(ok, seeds / 2) << preset.name;
  }
  EXPECT_GT(mirrors, seeds);
}

// Five presets with 200 seeds each make 1000 runs, plus the repeated ones.
TEST(PalacesPass, Sweep) { sweep(nullptr, 200); }

TEST(PalacesPassRealGame, Sweep) {
  // The real ROM is optional, and without it the test is skipped, not failed. With it the sweep is
  // shorter, 20 seeds for each preset.
  const auto rom = fixture::real_rom();
  if (!rom) GTEST_SKIP() << "VL_ROM not set";
  sweep(&*rom, 20);
}

// The context after the pass with these palace options (default: the vanilla plan).
Ctx after(void (*set)(flags::PalaceFlags&), uint64_t seed = 1) {
  // The world is loaded first and the options are set on top of the defaults, so a caller names
  // only what it changes.
  Ctx ctx = ctx_with_world(seed);
  set(ctx.flags.palaces);
  // EXPECT is used because ASSERT returns without a value and would not compile in a function that
  // returns a context.
  EXPECT_TRUE(apply(ctx));
  return ctx;
}

TEST(PalacesPass, Crystals) {
  // Bounds that leave 6 draw nothing and write nothing.
  const Ctx six = after([](flags::PalaceFlags& f) { f.palaces_to_complete_min = f.palaces_to_complete_max = 6; });
  const Ctx upside = after([](flags::PalaceFlags& f) {
    // The bounds are the wrong way round here, with the lower at 7 and the upper at 2. The outcome
    // must equal that of a fixed 6, down to the state of the random generator.
    f.palaces_to_complete_min = 7;
    f.palaces_to_complete_max = 2;
  });
  EXPECT_EQ(six.rng, upside.rng);
  for (const Ctx* c : {&six, &upside}) {
    EXPECT_TRUE(c->rom.write_runs().empty());
    EXPECT_EQ(c->state.palaces, PalaceState{});
    EXPECT_TRUE(section(*c, kSpoilerSection).empty());
  }
  std::set<uint8_t> seen;
  for (uint64_t seed = 1; seed <= 60; ++seed) {
    const Ctx c = after([](flags::PalaceFlags& f) { f.palaces_to_complete_min = 0; }, seed);
    // A count of 6 is stored as no value at all, which matches the empty spoiler section and the
    // missing write checked below.
    const uint8_t n = c.state.palaces.crystals.value_or(6);
    seen.insert(n);
    if (n == 6) {
      EXPECT_TRUE(c.rom.write_runs().empty());
      EXPECT_TRUE(section(c, kSpoilerSection).empty());
    } else {
      EXPECT_EQ(bytes_at(c.rom, 5, 0xBB00, 1), std::vector<uint8_t>{n});
      EXPECT_EQ(section(c, kSpoilerSection),
                std::vector<std::string>{fmt::format("Crystals needed for the Great Palace: {}", n)});
      // With the other options at their defaults, the crystal byte is the only thing the pass
      // writes.
      EXPECT_EQ(c.rom.write_runs().size(), 1u);
    }
  }
  // Sixty seeds must produce every count from 0 to 6, both ends included, so a draw that misses
  // either bound is caught.
  EXPECT_EQ(seen, (std::set<uint8_t>{0, 1, 2, 3, 4, 5, 6}));
}

TEST(PalacesPass, ColoursAndTheVanillaPlan) {
  const Ctx plain = after([](flags::PalaceFlags&) {});
  const Ctx c = after([](flags::PalaceFlags& f) { f.change_palace_palettes = true; });
  // Both contexts start from the same seed, so a different generator state afterwards can only
  // come from the colour option.
  EXPECT_NE(plain.rng, c.rng) << "the colours' draws come before the plan's";
  EXPECT_EQ(section(c, kSpoilerSection), std::vector<std::string>{"Palace colours changed"});
  for (uint8_t p = 1; p <= 7; ++p) {
    const bool gp = p == 7;
    const uint8_t bank = gp ? 5 : 4;
    // The first six palaces lie 16 bytes apart in bank 4: palace 3 has its first triple at 0x8475
    // + 32 = 0x8495. The Great Palace has addresses of its own in bank 5 and needs no step.
    const uint16_t off = gp ? 0 : uint16_t(16 * (p - 1));
    for (uint16_t at : {uint16_t(gp ? 0x8013 : 0x8475), uint16_t(gp ? 0x8023 : 0xBF05)}) {
      const auto t = bytes_at(c.rom, bank, uint16_t(at + off), 3);
      // The middle byte is v + 0x11, and the other two follow from v. With v = 5 the triple is
      // 0x06 or 0x0F, then 0x16 and 0x26. A middle byte below 0x11 wraps round to a large value
      // and fails the range check.
      const uint8_t v = uint8_t(t[1] - 0x11);
      EXPECT_TRUE(v % 0x10 < 12 && v < 0x20) << int(p);
      EXPECT_TRUE(t[0] == v + 1 || t[0] == 0x0F) << int(p);
      EXPECT_EQ(t[2], v + 0x21) << int(p);
    }
    // The second colour works in the same way from a single byte, w + 1, and returns as a triple
    // in falling order: w = 5 gives 0x06 here and 0x26, 0x16, 0x06 four bytes on. A byte of 0
    // would wrap to 255 and fail.
    const uint8_t w = uint8_t(bytes_at(c.rom, bank, uint16_t((gp ? 0x8027 : 0xBF09) + off), 1)[0] - 1);
    EXPECT_LT(w, 12) << int(p);
    EXPECT_EQ(bytes_at(c.rom, bank, uint16_t((gp ? 0x802B : 0xBF0D) + off), 3),
              (std::vector<uint8_t>{uint8_t(w + 0x21), uint8_t(w + 0x11), uint8_t(w + 1)}));
  }
  // The vanilla plan ends the pass there: palaces, world and records stay as they were.
  for (const rom::WriteRun& r : c.rom.write_runs()) EXPECT_LE(r.len, 3u);
  EXPECT_EQ(c.state.palaces, PalaceState{});
  // The comparison world comes from a new context that the pass never touched.
  EXPECT_EQ(c.state.world.locs, ctx_with_world(1).state.world.locs);
  EXPECT_TRUE(c.run_log.empty());
  // Turning the original rooms off with no other rooms loaded does not fail the pass; it logs one
  // line and carries on.
  const Ctx no_pack = after([](flags::PalaceFlags& f) { f.include_vanilla_rooms = flags::Tri::Off; });
  EXPECT_EQ(no_pack.run_log, std::vector<std::string>{"palaces: no room pack loaded, using the original rooms anyway"});
}

TEST(PalacesPass, PalaceTablesThatAreNotVanillaAreLeftAlone) {
  // A Great Palace room drops into the unused slot 55: the Great Palace has one room more.
  fx::Layout fl = fx::default_layout();
  auto& gp = fl.palace_rooms[fx::GroupGp];
  // Looks for a room with no elevator and with both vertical exit bytes at 0, so the drop added
  // below replaces no existing way.
  size_t j = 1;
  while (j < 55 && (gp[j].exits[1] != 0 || gp[j].exits[2] != 0 || gp[j].elevator)) ++j;
  ASSERT_LT(j, 55u);
  gp[55] = gp[j];
  // The copy's exits are cleared, so the new room leads nowhere and adds exactly one room to the
  // palace.
  gp[55].exits = {0, 0, 0, 0};
  gp[j].exits[2] = fx::exit_to(55, 0);
  const rom::Rom body = fixture::rom_of(fl);
  // Checks the test's own premise: if the altered tables still passed for vanilla, the rest would
  // prove nothing.
  ASSERT_FALSE(fixture::pool_of(body).looks_vanilla());
  Ctx ctx = pass_ctx("palaces");
  ctx.rom = ctx.vanilla = body;
  // A style other than vanilla is needed, because the vanilla plan would end the pass early and
  // leave the ROM alone anyway.
  ctx.flags.palaces.normal_style = ctx.flags.palaces.gp_style = PalaceStyle::Reconstructed;
  // Unknown tables are no error: the pass succeeds, logs one line, and leaves ROM and state as
  // they were.
  ASSERT_TRUE(apply(ctx));
  EXPECT_EQ(ctx.run_log,
            std::vector<std::string>{"palaces: the ROM's palace tables are not the vanilla ones; palaces left alone"});
  EXPECT_TRUE(ctx.rom.write_runs().empty());
  EXPECT_EQ(ctx.state.palaces, PalaceState{});
}

TEST(PalacesPass, RunsFromThePassTable) {
  flags::Flags f;
  f.palaces.normal_style = f.palaces.gp_style = PalaceStyle::Reconstructed;
  const auto body = fx::body(fx::build());
  // Goes through the driver instead of calling the pass directly, so it fails if the pass is not
  // reached by its name, even when the tests above succeed.
  const auto out = randomize_unverified(body, "palaces", f, std::nullopt);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_NE(out->spoiler.find("Palace 7: "), std::string::npos);
  EXPECT_NE(out->spoiler.find("style Reconstructed"), std::string::npos);
  // Spoiler text alone would not show that the ROM was changed, so at least one write must carry
  // the pass's name.
  EXPECT_TRUE(std::ranges::any_of(out->write_runs, [](const rom::WriteRun& w) { return w.writer == "palaces"; }));
}

}  // namespace
}  // namespace vl_rando::palaces
