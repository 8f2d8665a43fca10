/*
 * Applies the cosmetic options to the ROM in ctx: a sprite patch, Hero's colours, the beam's look,
 * enemy palettes and silent music. apply runs the steps in that order, and the order matters:
 * resolve_colors reads the colours now in the ROM, so the patch has to be written before it.
 * Random choices draw from child generators derived by label. The beam and music steps compare the
 * bytes they rely on before writing and only log a skip when those differ. ROM errors go back to
 * the caller, and earlier writes are not undone here.
 */
#include "vl_rando/cosmetic.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "vl_rando/ips.hpp"

namespace vl_rando::cosmetic {

namespace {

using flags::BeamSprite;
using flags::NesColor;

constexpr std::string_view kSection = "Cosmetics";

// File offsets of the iNES image a sprite patch is made for (128 KiB PRG, 128 KiB CHR).
constexpr uint32_t kHeader = 16;
constexpr uint32_t kChrStart = 0x20010, kChrEnd = 0x40010;
// Inclusive, unlike kChrEnd: 0x20010 + 13 * 0x2000 - 1 = 0x3A00F.
constexpr uint32_t kItemTilesEnd = 0x3A00F;  // last file offset of CHR banks 0-12
constexpr uint32_t kFixedPrg = 0x1C000;      // the fixed bank's PRG offset in that image

// Ten of the 64 values are excluded, which leaves the 54 of the array size. The two must change
// together: one more exclusion would leave a trailing 0 in the pool, one fewer would write past
// the array and fail to compile.
constexpr std::array<uint8_t, 54> kPool = [] {
  std::array<uint8_t, 54> out{};
  size_t n = 0;
  for (uint8_t c = 0; c < 0x40; ++c) {
    const bool black_or_duplicate = c == 0x0D || c == 0x0E || c == 0x0F || c == 0x1D || c == 0x1E || c == 0x1F ||
                                    c == 0x2E || c == 0x2F || c == 0x3E || c == 0x3F;
    if (!black_or_duplicate) out[n++] = c;
  }
  return out;
}();

struct SlotInfo {
  std::string_view label;  // child generator
  std::string_view name;   // spoiler line
};
// Indexed like Colors and kCurrent, so the three must keep the same slot order.
constexpr std::array<SlotInfo, 4> kSlots = {
    {{"outline", "Outline"}, {"skin", "Skin"}, {"tunic", "Tunic"}, {"shield", "Shield tunic"}}};

// Where the current colours are read.
constexpr std::array<PaletteEntry, 4> kCurrent = {{{1, 0x809F}, {1, 0x80A0}, {1, 0x80A1}, {0, kShieldTunic}}};

// Without has_source no tiles are copied and chr_bank and tile go unread; the two flags apply
// either way.
struct Beam {
  bool has_source;
  uint8_t chr_bank, tile;  // first tile of the pair in the unchanged CHR
  bool fixed_palette;      // 0x01 over the palette-cycling operand
  bool attribute_mask;     // 0xFF over the attribute mask operand
};
// Indexed by BeamSprite.
constexpr std::array<Beam, 12> kBeams = {{
    {false, 0, 0, false, false},   // Default
    {false, 0, 0, true, false},    // Fire
    {true, 2, 0xAA, false, false}, // Bubble
    {true, 2, 0xAE, true, true},   // Rock
    {true, 2, 0xCE, false, false}, // Energy ball
    {true, 2, 0x86, false, true},  // Wizard beam
    {true, 1, 0xFA, true, true},   // Axe
    {true, 5, 0xEE, true, true},   // Mace
    {true, 9, 0xEE, true, true},   // Geru mace
    {true, 4, 0xEC, true, true},   // Guma mace
    {true, 1, 0xF6, true, true},   // Boomerang
    {false, 0, 0, false, true},    // Spicy chicken
}};
constexpr uint16_t kBeamCode = 0x98EA;  // bank 0
constexpr std::array<uint8_t, 14> kBeamCodeBytes = {0xA9, 0x32, 0x99, 0x01, 0x02, 0xA5, 0x12,
                                                    0x29, 0x03, 0x19, 0x02, 0x02, 0x29, 0x7F};
// These lie inside the compared bytes, at offsets 1, 5 and 13, so the check in beam_sprite covers
// every code byte it overwrites.
constexpr uint16_t kBeamTileOperand = 0x98EB, kBeamPaletteLoad = 0x98EF, kBeamMaskOperand = 0x98F7;
constexpr uint8_t kBeamTile = 0x84;  // the pair $84/$85 the beam draws
constexpr size_t kChrBank = 0x2000, kTile = 16, kPair = 2 * kTile;
constexpr uint8_t kSpritePages = 13;  // CHR banks 0-12

std::unexpected<RandoError> rom_error(const rom::Error& e) { return std::unexpected(RandoError(e)); }

Result<void> put(rom::Rom& rom, uint8_t bank, uint16_t addr, std::span<const uint8_t> bytes) {
  if (auto w = rom.write_cpu(bank, addr, bytes); !w) return rom_error(w.error());
  return {};
}
// The span points at the by-value parameter, which lives until the inner call has returned.
Result<void> put(rom::Rom& rom, uint8_t bank, uint16_t addr, uint8_t byte) {
  return put(rom, bank, addr, std::span<const uint8_t>(&byte, 1));
}

// Gives exactly n bytes or the first read error, never a shorter vector.
Result<std::vector<uint8_t>> read(const rom::Rom& rom, uint8_t bank, uint16_t addr, size_t n) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < n; ++i) {
    auto b = rom.read_cpu(bank, uint16_t(addr + i));
    if (!b) return rom_error(b.error());
    out.push_back(*b);
  }
  return out;
}

// The 128 KiB image's PRG offset of a CPU address.
uint32_t image_prg_offset(uint8_t bank, uint16_t addr) {
  // From $C000 up the bank is ignored and the fixed bank is meant: $C100 gives 0x1C100. Below
  // that, bank 1 at $809F gives 0x4000 + 0x9F = 0x409F. Addresses under $8000 are not valid input.
  return addr >= 0xC000 ? uint32_t(addr) + (kFixedPrg - 0xC000) : uint32_t(bank) * 0x4000 + (addr - 0x8000);
}

bool is_hero_colour(uint32_t file_offset) {
  if (file_offset == image_prg_offset(0, kShieldTunic) + kHeader ||
      file_offset == image_prg_offset(0, kTunic) + kHeader)
    return true;
  // Each entry covers three consecutive bytes. The other bytes of a palette do not count as
  // Hero's, so a sprite patch cannot change them.
  return std::ranges::any_of(kHeroPalettes, [&](const PaletteEntry& e) {
    const uint32_t at = image_prg_offset(e.bank, e.address) + kHeader;
    return file_offset >= at && file_offset < at + 3;
  });
}

// The item tiles of the first sprite page: $66-$67, $6E-$75, $8A-$9B and $AC-$AD.
bool is_item_tile(uint32_t chr_offset) {
  // Bit 12 selects the second 4 KiB half of an 8 KiB bank, which holds no item tiles. Offset
  // 0x2660 passes and is tile 0x266 % 256 = $66, an item tile; 0x3660 is turned away here.
  if (chr_offset & 0x1000) return false;
  const uint32_t t = (chr_offset / kTile) % 256;
  return (t >= 0x66 && t <= 0x67) || (t >= 0x6E && t <= 0x75) || (t >= 0x8A && t <= 0x9B) || (t >= 0xAC && t <= 0xAD);
}

// Hue rotation: the low nibble 1-12 moves by n within 1-12; greys and blacks stay.
uint8_t rotate_hue(uint8_t b, uint64_t n) {
  const uint8_t h = b & 0x0F;
  if (h == 0 || h >= 13) return b;
  // Shifting to 0-11 before the modulo keeps the result off the grey column 0. For $2B and n = 3,
  // (10 + 3) % 12 + 1 = 2 gives $22; the brightness bits 0x30 stay.
  return uint8_t((b & 0x30) | ((h - 1 + n) % 12 + 1));
}

// An empty slot is skipped, so its bytes keep what the ROM or the sprite patch put there. The
// tunic colour goes to the palettes and to kTunic as well, while the shield colour has a single
// address.
Result<void> write_colors(Ctx& ctx, const Colors& colors) {
  for (const PaletteEntry& e : kHeroPalettes)
    for (uint8_t s : {Outline, Skin, Tunic})
      if (colors[s])
        if (auto w = put(ctx.rom, e.bank, uint16_t(e.address + s), *colors[s]); !w) return w;
  if (colors[Tunic])
    if (auto w = put(ctx.rom, 0, kTunic, *colors[Tunic]); !w) return w;
  if (colors[Shield])
    if (auto w = put(ctx.rom, 0, kShieldTunic, *colors[Shield]); !w) return w;
  for (size_t s = 0; s < kSlots.size(); ++s)
    if (colors[s]) ctx.spoiler.line(kSection, fmt::format("{} colour: ${:02X}", kSlots[s].name, *colors[s]));
  return {};
}

Result<void> beam_sprite(Ctx& ctx, BeamSprite choice) {
  if (choice == BeamSprite::Random) {
    // Default is left out, so a random roll picks a replacement. Random must be resolved before
    // kBeams is indexed, as the table has no row for it.
    constexpr std::array<BeamSprite, 11> kChoices = {
        BeamSprite::Fire,       BeamSprite::Bubble,    BeamSprite::Rock,        BeamSprite::EnergyBall,
        BeamSprite::WizardBeam, BeamSprite::Axe,       BeamSprite::Hammer,      BeamSprite::GeruMace,
        BeamSprite::GumaMace,   BeamSprite::Boomerang, BeamSprite::SpicyChicken};
    rng::Rng child = ctx.rng.derive("beam");
    choice = *child.pick(kChoices);
  }
  auto code = read(ctx.rom, 0, kBeamCode, kBeamCodeBytes.size());
  if (!code) return std::unexpected(std::move(code.error()));
  // Tested before the first write, so a mismatch leaves the beam wholly unchanged; it is logged
  // and not treated as an error.
  if (!std::ranges::equal(*code, kBeamCodeBytes)) {
    ctx.log("cosmetic: beam sprite skipped: beam drawing code moved");
    return {};
  }
  const Beam& beam = kBeams[size_t(choice)];
  // Written for each choice, including those that copy no tiles.
  if (auto w = put(ctx.rom, 0, kBeamTileOperand, kBeamTile); !w) return w;
  if (beam.fixed_palette) {
    const uint8_t lda_1[] = {0xA9, 0x01};
    if (auto w = put(ctx.rom, 0, kBeamPaletteLoad, lda_1); !w) return w;
  }
  if (beam.attribute_mask)
    if (auto w = put(ctx.rom, 0, kBeamMaskOperand, 0xFF); !w) return w;
  unsigned pages = 0;
  if (beam.has_source) {
    // Both the source picture and the comparison below use the unpatched CHR, so a sprite patch
    // affects neither.
    const std::span<const uint8_t> chr(ctx.vanilla.chr);
    // Bubble, for example, copies 32 bytes from 2 * 0x2000 + 0xAA * 16 = 0x4AA0 to offset 0x840 of
    // each matching bank.
    const size_t from = beam.chr_bank * kChrBank + beam.tile * kTile;
    const size_t pair = kBeamTile * kTile;
    // subspan does no bounds check of its own, so the 13 banks must be known to exist before it is
    // used.
    if (chr.size() < kSpritePages * kChrBank)
      return std::unexpected(RandoError::rom(fmt::format("CHR of {} bytes has no sprite pages", chr.size())));
    const auto source = chr.subspan(from, kPair);
    const auto bank0 = chr.subspan(pair, kPair);
    for (size_t b = 0; b < kSpritePages; ++b) {
      // A bank whose pair differs from bank 0's holds other graphics in those tiles and must not
      // be overwritten. Bank 0 matches itself, so at least one page is redrawn.
      if (!std::ranges::equal(chr.subspan(b * kChrBank + pair, kPair), bank0)) continue;
      if (auto w = ctx.rom.write_chr(uint32_t(b * kChrBank + pair), source); !w) return rom_error(w.error());
      ++pages;
    }
  }
  const std::string_view name = flags::EnumInfo<BeamSprite>::texts[size_t(choice)];
  ctx.log(fmt::format("cosmetic: beam = {} ({} sprite pages redrawn)", name, pages));
  ctx.spoiler.line(kSection, fmt::format("Beam sprite: {}", name));
  return {};
}

Result<void> sprite_palettes(Ctx& ctx) {
  rng::Rng child = ctx.rng.derive("sprite palettes");
  unsigned recoloured = 0;
  for (const PaletteEntry& e : kHeroPalettes) {
    // Only entries in banks 1-5 below $8100 have the two further colour groups at +8 and +12
    // recoloured.
    if (e.bank < 1 || e.bank > 5 || e.address >= 0x8100) continue;
    for (uint16_t group : {8, 12}) {
      // A shift of 12 would be a full turn and change nothing, hence 1 to 11. The three colours of
      // a group share one shift, so their hues stay equally far apart.
      const uint64_t n = child.index(11) + 1;
      const uint16_t at = uint16_t(e.address + group);
      auto now = read(ctx.rom, e.bank, at, 3);
      if (!now) return std::unexpected(std::move(now.error()));
      for (uint8_t& b : *now) b = rotate_hue(b, n);
      if (auto w = put(ctx.rom, e.bank, at, *now); !w) return w;
      ++recoloured;
    }
  }
  ctx.log(fmt::format("cosmetic: {} enemy palettes recoloured", recoloured));
  return {};
}

}  // namespace

std::string SpriteReport::summary() const {
  std::string out = fmt::format("{} records, {} graphics bytes, {} palette bytes", records, graphics, palette);
  if (kept) out += fmt::format(", {} item-graphics bytes kept original", kept);
  if (ignored) out += fmt::format(", WARNING: {} bytes outside graphics and Hero's palette ignored", ignored);
  return out;
}

std::span<const uint8_t> random_color_pool() { return kPool; }

Result<SpriteReport> apply_sprite_ips(Ctx& ctx, std::span<const uint8_t> patch, bool change_item_sprites) {
  auto records = ips::parse(patch);
  if (!records) return std::unexpected(RandoError(records.error()));
  SpriteReport r;
  r.records = records->size();
  for (const ips::Record& rec : *records) {
    for (size_t i = 0; i < rec.bytes.size(); ++i) {
      // Sorted byte by byte, because one record may run across the header, PRG and CHR.
      const uint32_t o = rec.offset + uint32_t(i);
      const uint8_t byte = rec.bytes[i];
      // Header bytes are dropped without being counted, so they raise no warning in the summary.
      if (o < kHeader) continue;
      if (o >= kChrEnd) {
        ++r.ignored;
      } else if (o >= kChrStart) {
        const uint32_t c = o - kChrStart;
        // Kept bytes are counted but not written. The upper limit leaves tiles of later CHR banks
        // open to the patch even where their numbers match.
        if (!change_item_sprites && o <= kItemTilesEnd && is_item_tile(c)) {
          ++r.kept;
          continue;
        }
        if (auto w = ctx.rom.write_chr(c, std::span(&byte, 1)); !w) return rom_error(w.error());
        ++r.graphics;
      } else if (is_hero_colour(o)) {
        uint32_t p = o - kHeader;
        // The patch assumes a 128 KiB PRG, but the fixed bank is the last one of the ROM being
        // written, wherever that starts. Patch offset 0x1C110 is p = 0x1C100 and lands 0x100 into
        // the last bank; lower banks keep their offset.
        if (p >= kFixedPrg) p = uint32_t(p - kFixedPrg + ctx.rom.last_bank_start());
        if (auto w = ctx.rom.write(p, std::span(&byte, 1)); !w) return rom_error(w.error());
        ++r.palette;
      } else {
        ++r.ignored;
      }
    }
  }
  return r;
}

// Fixed options are settled first, then random ones in slot order. Slots with neither stay empty
// in the result, but their current colour still counts as taken.
Result<Colors> resolve_colors(const Ctx& ctx) {
  const flags::CosmeticFlags& f = ctx.flags.cosmetic;
  const std::array<NesColor, 4> options = {f.tunic_outline, f.skin_tone, f.tunic, f.shield_tunic};
  // The colour each slot has at this moment: first the ROM's, then overwritten by a fixed or
  // rolled choice.
  std::array<uint8_t, 4> held{};
  for (size_t s = 0; s < 4; ++s) {
    auto b = ctx.rom.read_cpu(kCurrent[s].bank, kCurrent[s].address);
    if (!b) return rom_error(b.error());
    held[s] = *b;
  }
  Colors out;
  // Fixed choices are not compared with each other, so two slots may be given the same colour.
  for (size_t s = 0; s < 4; ++s)
    if (options[s].kind == NesColor::Kind::Color) out[s] = held[s] = options[s].index & 0x3F;
  for (size_t s = 0; s < 4; ++s) {
    if (options[s].kind != NesColor::Kind::Random) continue;
    std::array<uint8_t, kPool.size()> free{};
    size_t n = 0;
    for (uint8_t c : kPool) {
      bool taken = false;
      // The slot's own colour is not excluded, so a roll may repeat it. A later random slot still
      // counts with its ROM colour. At most three colours are taken, so at least 51 of the 54
      // remain to pick from.
      for (size_t other = 0; other < 4; ++other) taken |= other != s && held[other] == c;
      if (!taken) free[n++] = c;
    }
    rng::Rng child = ctx.rng.derive(kSlots[s].label);
    if (const uint8_t* pick = child.pick(std::span(free.data(), n))) held[s] = *pick;
    out[s] = held[s];
  }
  return out;
}

Result<void> disable_music(Ctx& ctx) {
  constexpr uint8_t kBank = 6;
  constexpr uint16_t kBlock = 0x8017, kBlock2 = 0x9135;
  constexpr size_t kBlockLen = 70, kBlock2Len = 24;
  constexpr std::array<uint16_t, 5> kSingles = {0x805F, 0x8063, 0x8067, 0x806B, 0x806F};
  auto block = read(ctx.rom, kBank, kBlock, kBlockLen);
  if (!block) return std::unexpected(std::move(block.error()));
  auto block2 = read(ctx.rom, kBank, kBlock2, kBlock2Len);
  if (!block2) return std::unexpected(std::move(block2.error()));
  std::array<uint8_t, kSingles.size()> singles{};
  for (size_t i = 0; i < kSingles.size(); ++i) {
    auto b = ctx.rom.read_cpu(kBank, kSingles[i]);
    if (!b) return rom_error(b.error());
    singles[i] = *b;
  }
  // Only the high nibbles are compared, since the low ones are what gets cleared below: $93 passes
  // and becomes $90.
  bool expected = std::ranges::all_of(*block, [](uint8_t b) { return b >> 4 == 9 || b >> 4 == 5; }) &&
                  std::ranges::all_of(*block2, [](uint8_t b) { return b >> 4 == 9; }) &&
                  std::ranges::all_of(singles, [](uint8_t b) { return b >> 4 == 1; });
  // Opcodes whose operand, the byte after each, is replaced further down. Checking them here,
  // before any write, makes the change all or nothing when the engine differs.
  for (auto [addr, op] : {std::pair<uint16_t, uint8_t>{0x8486, 0xA9}, {0x9DA2, 0xA9}, {0x9D5D, 0xA0}, {0x9D61, 0xA0}}) {
    auto b = ctx.rom.read_cpu(kBank, addr);
    if (!b) return rom_error(b.error());
    expected = expected && *b == op;
  }
  if (!expected) {
    ctx.log("cosmetic: disable music skipped: music engine moved");
    return {};
  }
  const auto clear_low = [](uint8_t& b) { b &= 0xF0; };
  std::ranges::for_each(*block, clear_low);
  std::ranges::for_each(*block2, clear_low);
  if (auto w = put(ctx.rom, kBank, kBlock, *block); !w) return w;
  for (size_t i = 0; i < kSingles.size(); ++i)
    if (auto w = put(ctx.rom, kBank, kSingles[i], uint8_t(singles[i] & 0xF0)); !w) return w;
  if (auto w = put(ctx.rom, kBank, 0x8487, 0x80); !w) return w;
  if (auto w = put(ctx.rom, kBank, kBlock2, *block2); !w) return w;
  if (auto w = put(ctx.rom, kBank, 0x9D5E, 0x00); !w) return w;
  if (auto w = put(ctx.rom, kBank, 0x9D62, 0x00); !w) return w;
  return put(ctx.rom, kBank, 0x9DA3, 0x10);
}

Result<void> apply(Ctx& ctx) {
  const flags::CosmeticFlags& f = ctx.flags.cosmetic;
  if (ctx.sprite_ips) {
    auto report = apply_sprite_ips(ctx, *ctx.sprite_ips, f.change_item_sprites);
    if (!report) return std::unexpected(std::move(report.error()));
    const std::string summary = report->summary();
    ctx.log(fmt::format("cosmetic: sprite patch: {}", summary));
    ctx.spoiler.line(kSection, fmt::format("Sprite patch: {}", summary));
  }
  auto colors = resolve_colors(ctx);
  if (!colors) return std::unexpected(std::move(colors.error()));
  if (auto w = write_colors(ctx, *colors); !w) return w;
  // Follows the sprite patch, so a beam with its own source tiles replaces whatever the patch drew
  // at $84/$85 in the matching banks.
  if (f.beam_sprite != BeamSprite::Default)
    if (auto b = beam_sprite(ctx, f.beam_sprite); !b) return b;
  if (f.shuffle_sprite_palettes)
    if (auto p = sprite_palettes(ctx); !p) return p;
  // Disabling wins over randomizing: when both are set, the return skips the line below.
  if (f.disable_music) return disable_music(ctx);
  if (f.randomize_music) ctx.log("cosmetic: custom music is not implemented yet; original music kept");
  return {};
}

}  // namespace vl_rando::cosmetic
