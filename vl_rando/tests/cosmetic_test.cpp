// The pass "cosmetic" on the invented game body: Hero's colours, the beam sprites, enemy palette
// hues, silent music, and what a sprite patch may change.
#include "vl_rando/cosmetic.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "vl_rando/tests/patch_fixture.hpp"

namespace vl_rando::cosmetic {
namespace {

using namespace testing;
using Bytes = std::vector<uint8_t>;
using flags::BeamSprite;
using flags::NesColor;

// The options with `set` applied to the defaults.
template <class F>
flags::CosmeticFlags with(F set) {
  flags::CosmeticFlags f;
  set(f);
  return f;
}

// Only the cosmetic options are replaced; the other flags stay as ctx_of leaves them. The tests
// call apply on this Ctx directly, so neither the driver's attempts nor its ownership check are
// involved.
Ctx cosmetic_ctx(const flags::CosmeticFlags& f, const fx::Layout& l = fx::default_layout(), uint64_t seed = 1) {
  Ctx ctx = ctx_of(l, "cosmetic", seed);
  ctx.flags.cosmetic = f;
  return ctx;
}

// A missing "Cosmetics" section gives an empty list, so a test that expects lines fails on the
// comparison and needs no check of its own for the section.
std::vector<std::string> spoiler_lines(const Ctx& ctx) {
  for (const auto& s : ctx.spoiler.sections())
    if (s.name == "Cosmetics") return s.lines;
  return {};
}

// An IPS patch of one-byte records.
Bytes ips_of(const std::vector<std::pair<uint32_t, uint8_t>>& bytes) {
  Bytes p = {'P', 'A', 'T', 'C', 'H'};
  // An IPS record is a three-byte big-endian offset, a two-byte length and the data. Offset
  // 0x1C464 with value 0x32 becomes 01 C4 64 00 01 32. Offsets count from the start of the file,
  // so they include the 16-byte header.
  for (auto [o, b] : bytes) p.insert(p.end(), {uint8_t(o >> 16), uint8_t(o >> 8), uint8_t(o), 0, 1, b});
  p.insert(p.end(), {'E', 'O', 'F'});
  return p;
}

TEST(CosmeticPass, NothingSetWritesNothing) {
  Ctx ctx = cosmetic_ctx({});
  ASSERT_TRUE(apply(ctx));
  EXPECT_TRUE(untouched(ctx.rom));
  EXPECT_TRUE(ctx.run_log.empty());
  EXPECT_TRUE(ctx.spoiler.sections().empty());
}

// 0x96 & 0x3F is 0x16 and 0x41 & 0x3F is 0x01. Each entry holds outline, skin and tunic in that
// order, so the untouched skin $36 stands between the two new codes, and the shield tunic keeps
// $11.
TEST(CosmeticPass, ColorOptionsWriteTheirLowSixBits) {
  Ctx ctx = cosmetic_ctx(with([](auto& f) {
    f.tunic = NesColor::color(0x96);
    f.tunic_outline = NesColor::color(0x41);
  }));
  ASSERT_TRUE(apply(ctx));
  for (const PaletteEntry& e : kHeroPalettes)
    EXPECT_EQ(bytes_at(ctx.rom, e.bank, e.address, 3), (Bytes{0x01, 0x36, 0x16})) << int(e.bank) << " " << e.address;
  EXPECT_EQ(byte_at(ctx.rom, 0, kTunic), 0x16);
  EXPECT_EQ(byte_at(ctx.rom, 0, kShieldTunic), 0x11);
  EXPECT_EQ(spoiler_lines(ctx), (std::vector<std::string>{"Outline colour: $01", "Tunic colour: $16"}));
  // An owner of 0 marks a byte that no one wrote. 25 entries of two bytes make 50, and the tunic
  // byte at $90DA is the 51st. A skin or shield byte rewritten with its old value would raise the
  // count.
  EXPECT_EQ(std::ranges::count_if(ctx.rom.prg_owner, [](uint8_t o) { return o != 0; }),
            51);  // two bytes an entry, $90DA
}

TEST(CosmeticPass, RandomColorsAvoidBlackAndOtherSlots) {
  const auto pool = random_color_pool();
  // The 64 six-bit codes less the ten blacks listed below leave 54.
  ASSERT_EQ(pool.size(), 54u);
  for (uint8_t black : {0x0D, 0x0E, 0x0F, 0x1D, 0x1E, 0x1F, 0x2E, 0x2F, 0x3E, 0x3F})
    EXPECT_EQ(std::ranges::count(pool, black), 0);
  EXPECT_TRUE(std::ranges::is_sorted(pool));

  const NesColor r = NesColor::random();
  const fx::Layout l = fx::default_layout();  // outline $08, skin $36, tunic $2A, shield $11
  struct Case {
    flags::CosmeticFlags f;
    // These are the codes of the slots that are not random. In the second case the tunic is set to
    // $21, so $21 is taken and the layout's own $2A is free again. In the last case all four slots
    // are random and need only differ from one another.
    std::vector<uint8_t> taken;  // codes the picks must avoid
  } cases[] = {
      {with([&](auto& f) { f.skin_tone = r; }), {0x08, 0x2A, 0x11}},
      {with([&](auto& f) {
         f.tunic = NesColor::color(0x21);
         f.skin_tone = r;
       }),
       {0x08, 0x21, 0x11}},
      {with([&](auto& f) { f.tunic = f.skin_tone = f.tunic_outline = f.shield_tunic = r; }), {}},
  };
  for (const Case& c : cases) {
    for (uint64_t seed = 1; seed <= 40; ++seed) {
      Ctx ctx = cosmetic_ctx(c.f, l, seed);
      // The colours are resolved without running the pass, so nothing is written and a pick can be
      // checked as a plain code.
      auto colors = resolve_colors(ctx);
      ASSERT_TRUE(colors) << colors.error().message();
      // The order must match the slots of the resolved array: outline, skin, tunic, shield. The
      // loop below uses one index for both.
      const std::array<NesColor, 4> options = {c.f.tunic_outline, c.f.skin_tone, c.f.tunic, c.f.shield_tunic};
      std::vector<uint8_t> held;
      // Slots without a value are left out here. Codes set by option are included, so a count of 1
      // below means that a random pick equals neither another pick nor a chosen colour; the
      // colours kept from the body are checked through the taken list.
      for (const auto& code : *colors)
        if (code) held.push_back(*code);
      for (size_t s = 0; s < 4; ++s) {
        if (options[s].kind != NesColor::Kind::Random) continue;
        ASSERT_TRUE((*colors)[s]);
        const uint8_t code = *(*colors)[s];
        EXPECT_EQ(std::ranges::count(held, code), 1) << "seed " << seed;
        EXPECT_EQ(std::ranges::count(c.taken, code), 0) << "seed " << seed;
        EXPECT_EQ(std::ranges::count(pool, code), 1) << "seed " << seed;
      }
    }
  }
}

TEST(CosmeticPass, DrawsOnlyFromChildren) {
  const NesColor r = NesColor::random();
  Ctx ctx = cosmetic_ctx(with([&](auto& f) {
    f.tunic = f.skin_tone = r;
    f.beam_sprite = BeamSprite::Random;
    f.shuffle_sprite_palettes = true;
  }));
  // The copy is taken before the pass runs. It shows afterwards that the pass did not advance its
  // own generator, and it is the parent from which the expected skin draw is derived.
  const rng::Rng before = ctx.rng;
  ASSERT_TRUE(apply(ctx));
  EXPECT_EQ(ctx.rng, before);
  // The skin comes from the child "skin" over the pool without the three other colours.
  std::vector<uint8_t> free;
  for (uint8_t c : random_color_pool())
    if (c != 0x08 && c != 0x2A && c != 0x11) free.push_back(c);
  rng::Rng skin = before.derive("skin");
  // $80A0 is the middle byte of the entry at $809F in bank 1, which is the skin. The pick depends
  // on the order of the list as well as its content, so the free codes have to stay in pool order.
  EXPECT_EQ(byte_at(ctx.rom, 1, 0x80A0), *skin.pick(free));
}

TEST(CosmeticPass, BeamSprites) {
  struct Case {
    BeamSprite beam;
    bool fixed_palette, mask;
    size_t source_bank, source_tile;  // bank 99: no source
    // The count of CHR banks whose beam tiles are replaced. Eleven is banks 0 to 12 without 4 and
    // 9, the same set that the loop below works out.
    unsigned pages;
  } cases[] = {
      {BeamSprite::Fire, true, false, 99, 0, 0},       {BeamSprite::Bubble, false, false, 2, 0xAA, 11},
      {BeamSprite::Rock, true, true, 2, 0xAE, 11},     {BeamSprite::WizardBeam, false, true, 2, 0x86, 11},
      {BeamSprite::GeruMace, true, true, 9, 0xEE, 11}, {BeamSprite::SpicyChicken, false, true, 99, 0, 0},
  };
  for (const Case& c : cases) {
    const std::string name(flags::EnumInfo<BeamSprite>::texts[size_t(c.beam)]);
    SCOPED_TRACE(name);
    Ctx ctx = cosmetic_ctx(with([&](auto& f) { f.beam_sprite = c.beam; }));
    ASSERT_TRUE(apply(ctx));
    EXPECT_EQ(byte_at(ctx.rom, 0, 0x98EB), 0x84);
    EXPECT_EQ(bytes_at(ctx.rom, 0, 0x98EF, 2), c.fixed_palette ? (Bytes{0xA9, 0x01}) : (Bytes{0xA5, 0x12}));
    EXPECT_EQ(byte_at(ctx.rom, 0, 0x98F7), c.mask ? 0xFF : 0x7F);
    EXPECT_EQ(ctx.run_log,
              std::vector<std::string>{fmt::format("cosmetic: beam = {} ({} sprite pages redrawn)", name, c.pages)});
    EXPECT_EQ(spoiler_lines(ctx), std::vector<std::string>{"Beam sprite: " + name});
    for (size_t bank = 0; bank < 16; ++bank) {
      // A CHR bank here is 0x2000 bytes and a tile 16, so tile $84 starts at 0x840 in its bank.
      // The 32 bytes compared are tiles $84 and $85.
      const auto at = ctx.rom.chr.begin() + bank * 0x2000 + 0x84 * 16;
      const bool redrawn = c.pages && bank < 13 && bank != 4 && bank != 9;
      // The source is read from the vanilla CHR, not from the patched one. For WizardBeam it is 2
      // * 0x2000 + 0x86 * 16 = 0x4860. A bank that is not redrawn must equal its own vanilla bytes
      // at the same offset.
      const auto want = redrawn ? ctx.vanilla.chr.begin() + c.source_bank * 0x2000 + c.source_tile * 16
                                : ctx.vanilla.chr.begin() + (at - ctx.rom.chr.begin());
      EXPECT_TRUE(std::equal(at, at + 32, want)) << "bank " << bank;
    }
  }
}

TEST(CosmeticPass, BeamCodeMovedIsSkipped) {
  Ctx ctx = cosmetic_ctx(with([](auto& f) { f.beam_sprite = BeamSprite::Axe; }));
  // The byte is changed in the image directly and not through a write, so it leaves no write
  // record and the last check sees only what the pass did. The pass still succeeds: code that does
  // not match costs the beam option, not the run.
  ctx.rom.prg[*ctx.rom.cpu_offset(0, 0x98F7)] = 0x3F;
  ASSERT_TRUE(apply(ctx));
  EXPECT_EQ(ctx.run_log, std::vector<std::string>{"cosmetic: beam sprite skipped: beam drawing code moved"});
  EXPECT_TRUE(untouched(ctx.rom));
}

TEST(CosmeticPass, EnemyPaletteHues) {
  fx::Layout l = fx::default_layout();
  l.sites.enemy = {0xC5, 0x2D, 0x1C};  // high bits go; greys stay
  Ctx ctx = cosmetic_ctx(with([](auto& f) { f.shuffle_sprite_palettes = true; }), l);
  ASSERT_TRUE(apply(ctx));
  EXPECT_EQ(ctx.run_log, std::vector<std::string>{"cosmetic: 42 enemy palettes recoloured"});
  // The expected shifts are replayed from the same child generator. One draw is used for each
  // group, in table order with +8 before +12, and groups that are not enemy palettes use none.
  // Another order would pair the shifts with the wrong palettes.
  rng::Rng draws = ctx.rng.derive("sprite palettes");
  for (const PaletteEntry& e : kHeroPalettes) {
    const bool enemy = e.bank >= 1 && e.bank <= 5 && e.address < 0x8100;
    for (uint16_t group : {8, 12}) {
      SCOPED_TRACE(fmt::format("bank {} ${:04X}+{}", e.bank, e.address, group));
      const uint16_t at = uint16_t(e.address + group);
      if (!enemy) {
        EXPECT_EQ(ctx.rom.prg_owner[*ctx.rom.cpu_offset(e.bank, at)], 0);
        continue;
      }
      // A shift of 1 to 11 on a ring of 12 hues cannot give the old hue back. With n = 3, $C5
      // becomes (4 + 3) % 12 + 1 = $08 and $1C becomes $10 | 3 = $13, while the grey $2D stays.
      // All three bytes of a group share the shift.
      const uint64_t n = draws.index(11) + 1;
      EXPECT_EQ(bytes_at(ctx.rom, e.bank, at, 3),
                (Bytes{uint8_t((4 + n) % 12 + 1), 0x2D, uint8_t(0x10 | ((11 + n) % 12 + 1))}));
    }
  }
}

TEST(CosmeticPass, Music) {
  struct Case {
    bool disable, custom, moved;
    std::vector<std::string> log;
  } cases[] = {
      {true, true, false, {}},
      {false, true, false, {"cosmetic: custom music is not implemented yet; original music kept"}},
      {true, true, true, {"cosmetic: disable music skipped: music engine moved"}},
  };
  for (const Case& c : cases) {
    Ctx ctx = cosmetic_ctx(with([&](auto& f) {
      f.disable_music = c.disable;
      f.randomize_music = c.custom;
    }));
    // This is the last byte of the 70-byte range at $8017. One differing byte is enough to skip
    // the whole option, so no part of the music data is changed.
    if (c.moved) ctx.rom.prg[*ctx.rom.cpu_offset(6, 0x8017 + 69)] = 0x65;
    ASSERT_TRUE(apply(ctx));
    EXPECT_EQ(ctx.run_log, c.log);
    if (!c.disable || c.moved) {
      EXPECT_TRUE(untouched(ctx.rom));
      continue;
    }
    // The expected image is built from the vanilla PRG and compared whole, so a write anywhere
    // outside the listed addresses fails the test too.
    std::vector<uint8_t> want = ctx.vanilla.prg;
    const auto at = [&](uint16_t a) -> uint8_t& { return want[*ctx.rom.cpu_offset(6, a)]; };
    // The ranges lose only their low four bits and keep the high ones. The four single bytes
    // further down are replaced outright.
    for (uint16_t a = 0x8017; a < 0x8017 + 70; ++a) at(a) &= 0xF0;
    for (uint16_t a = 0x9135; a < 0x9135 + 24; ++a) at(a) &= 0xF0;
    for (uint16_t a : {0x805F, 0x8063, 0x8067, 0x806B, 0x806F}) at(a) &= 0xF0;
    at(0x8487) = 0x80;
    at(0x9D5E) = 0x00;
    at(0x9D62) = 0x00;
    at(0x9DA3) = 0x10;
    EXPECT_EQ(ctx.rom.prg, want);
  }
}

TEST(CosmeticPass, SpritePatchBytes) {
  // The 16-byte header and 128 KiB of PRG come before the CHR: 0x10 + 0x20000.
  constexpr uint32_t kChr = 0x20010;
  const uint32_t item_tile = kChr + 3 * 0x2000 + 0x8A * 16;  // bank 3, first page, tile $8A
  struct Case {
    std::string name;
    std::vector<std::pair<uint32_t, uint8_t>> patch;
    bool items;
    SpriteReport report;
    std::function<void(const rom::Rom&)> check;
  } cases[] = {
      {"header and other PRG bytes",
       {{0, 0x4E}, {15, 0}, {0x0100, 1}, {0x10FA, 1}, {0x0E8E, 1}, {0x40B2, 1}, {0x40010, 1}},
       false,
       {.records = 7, .ignored = 5},
       [](const rom::Rom& r) { EXPECT_TRUE(r.write_runs().empty()); }},
      {"tunic bytes by file offset",
       {{0x10EA, 0x21}, {0x0E9E, 0x22}},
       false,
       {.records = 2, .palette = 2},
       [](const rom::Rom& r) {
         EXPECT_EQ(byte_at(r, 0, kTunic), 0x21);
         EXPECT_EQ(byte_at(r, 0, kShieldTunic), 0x22);
       }},
      {"palette entries",
       {{0x40AF, 0x30}, {0x40B1, 0x31}, {0x1C464, 0x32}},  // bank 1 $809F and $80A1, fixed $C454
       false,
       {.records = 3, .palette = 3},
       [](const rom::Rom& r) {
         EXPECT_EQ(byte_at(r, 1, 0x809F), 0x30);
         EXPECT_EQ(byte_at(r, 1, 0x80A1), 0x31);
         EXPECT_EQ(byte_at(r, 7, 0xC454), 0x32);
       }},
      {"item tiles kept",
       {{item_tile, 0xAB}, {kChr + 13 * 0x2000 + 0x8A * 16, 0xAC}, {item_tile + 0x1000, 0xAD}, {kChr, 0xAE}},
       false,
       {.records = 4, .graphics = 3, .kept = 1},
       [](const rom::Rom& r) {
         EXPECT_EQ(r.chr[3 * 0x2000 + 0x8A * 16], 0);
         EXPECT_EQ(r.chr[13 * 0x2000 + 0x8A * 16], 0xAC);
         EXPECT_EQ(r.chr[3 * 0x2000 + 0x1000 + 0x8A * 16], 0xAD);
         EXPECT_EQ(r.chr[0], 0xAE);
       }},
      {"item tiles changed",
       {{item_tile, 0xAB}},
       true,
       {.records = 1, .graphics = 1},
       [](const rom::Rom& r) { EXPECT_EQ(r.chr[3 * 0x2000 + 0x8A * 16], 0xAB); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No cosmetic option is set, so whatever changes comes from the patch alone.
    Ctx ctx = cosmetic_ctx({});
    auto report = apply_sprite_ips(ctx, ips_of(c.patch), c.items);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(*report, c.report);
    c.check(ctx.rom);
  }
}

TEST(CosmeticPass, SpritePatchFixedBankOfALargerImage) {
  fx::Layout l = fx::default_layout();
  l.prg_banks = 16;
  Ctx ctx = cosmetic_ctx({}, l);
  // Patch offsets follow the layout with eight PRG banks, where 0x1C464 less the header is
  // 0x1C454, or $C454 in the fixed bank. With 16 banks the fixed bank is the last one, so the byte
  // belongs at 15 * 0x4000 + 0x454 = 0x3C454. Bank 7 at the old offset must stay as it was.
  auto report = apply_sprite_ips(ctx, ips_of({{0x1C464, 0x32}}), false);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->palette, 1u);
  EXPECT_EQ(ctx.rom.prg[0x3C454], 0x32);
  EXPECT_EQ(ctx.rom.prg[0x1C454], ctx.vanilla.prg[0x1C454]);
}

TEST(CosmeticPass, SpritePatchInThePass) {
  Ctx ctx = cosmetic_ctx({});
  // One record for each outcome: a palette byte, the first CHR byte, and a PRG byte outside the
  // palette, which is ignored with a warning and does not fail the pass.
  ctx.sprite_ips = ips_of({{0x40AF, 0x30}, {0x20010, 1}, {0x100, 1}});
  ASSERT_TRUE(apply(ctx));
  const std::string summary =
      "3 records, 1 graphics bytes, 1 palette bytes, WARNING: 1 bytes outside graphics and Hero's palette ignored";
  EXPECT_EQ(ctx.run_log, std::vector<std::string>{"cosmetic: sprite patch: " + summary});
  EXPECT_EQ(spoiler_lines(ctx), std::vector<std::string>{"Sprite patch: " + summary});

  // A patch that breaks off inside its header is an error of the pass, unlike the beam and music
  // options, which are skipped with a log line.
  ctx.sprite_ips = Bytes{'P', 'A', 'T'};
  auto bad = apply(ctx);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, RandoError::Kind::Ips);
}

// The counts of records, graphics and palette bytes are shown even when zero. The part about kept
// item graphics appears only when there are such bytes.
TEST(CosmeticPass, SpriteReportSummary) {
  EXPECT_EQ((SpriteReport{.records = 2, .graphics = 3, .palette = 0}).summary(),
            "2 records, 3 graphics bytes, 0 palette bytes");
  EXPECT_EQ((SpriteReport{.records = 1, .kept = 4}).summary(),
            "1 records, 0 graphics bytes, 0 palette bytes, 4 item-graphics bytes kept original");
}

}  // namespace
}  // namespace vl_rando::cosmetic
