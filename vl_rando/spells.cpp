/*
 * Applies the spell options to the ROM and keeps the logic world, the hint spots and the spoiler
 * log in step with it. The entry point first settles the on/off and Fire choices, then makes the
 * small code patches, then permutes the spell tables, and last updates the wizards, the hints and
 * the log. One layout, mapping each menu slot to the spell it now holds, drives the tables, the
 * town wizards and the hints. Patches of code bytes first compare what is at their address and are
 * skipped when the ROM holds something else from the start.
 */
#include "vl_rando/spells.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "vl_base/text.hpp"
#include "vl_rando/hints.hpp"
#include "vl_rando/text.hpp"

namespace vl_rando::spells {

namespace {

using flags::FireOption;
using flags::Tri;
using world::ItemId;
using world::LocKey;

constexpr std::string_view kSection = "Spells";
constexpr std::array<uint8_t, 8> kIdentity = {0, 1, 2, 3, 4, 5, 6, 7};
constexpr uint8_t kFullStop = 0xCF;  // the dialog font's "."
constexpr uint8_t kNop = 0xEA;

// What the Spell spell may turn an enemy into.
constexpr std::array<uint8_t, 11> kSpellEnemies = {0x03, 0x04, 0x06, 0x07, 0x0E, 0x10,
                                                   0x11, 0x12, 0x18, 0x19, 0x1A};

// The sword teachers' technique tests (AND / ORA of the technique bits, upward thrust $04,
// downward $10) in bank 3, and what the swap puts in their operands.
struct StabSite {
  uint16_t address;
  std::array<uint8_t, 2> expected;
  uint8_t swapped;
};
// Each operand sits at address + 1, after the opcode. The first pair goes from AND #$10 and ORA
// #$10 to AND #$04 and ORA #$04, so testing and setting stay on the same bit; the second pair goes
// the other way.
constexpr std::array<StabSite, 4> kStabSites = {{
    {0xB4C2, {0x29, 0x10}, 0x04},
    {0xB4CE, {0x09, 0x10}, 0x04},
    {0xB4DA, {0x29, 0x04}, 0x10},
    {0xB4E6, {0x09, 0x04}, 0x10},
}};

// Spell cast: the flash colour load and the store after it; the per-slot byte lookup.
constexpr uint16_t kFlashLoad = 0x8E10, kFlashStore = 0x8E18, kCastLookup = 0x8DFB;
constexpr uint8_t kFlashBright = 0xA0, kFlashNormal = 0x20;

std::unexpected<RandoError> fail(const rom::Error& e) { return std::unexpected(RandoError(e)); }

Result<std::vector<uint8_t>> read(const rom::Rom& rom, uint8_t bank, uint16_t address, size_t n) {
  auto at = rom.cpu_offset(bank, address);
  if (!at) return fail(at.error());
  auto bytes = rom.read_slice(*at, n);
  if (!bytes) return fail(bytes.error());
  return std::vector<uint8_t>(bytes->begin(), bytes->end());
}

Result<void> put(Ctx& ctx, uint8_t bank, uint16_t address, std::span<const uint8_t> bytes) {
  if (auto w = ctx.rom.write_cpu(bank, address, bytes); !w) return fail(w.error());
  return {};
}

// `len` bytes of bank 0's free space holding `bytes`; gives their address.
Result<uint16_t> put_free(Ctx& ctx, std::span<const uint8_t> bytes) {
  auto at = ctx.rom.alloc_vanilla(0, bytes.size());
  if (!at) return fail(at.error());
  if (auto w = put(ctx, 0, *at, bytes); !w) return std::unexpected(std::move(w.error()));
  return *at;
}

// The item a town's wizard teaches with spell `s` in its slot.
ItemId taught(uint8_t s, FireOption fire) {
  return s == kFire && fire == FireOption::ReplaceWithDash ? ItemId::Dash : world::kSpells[s & 7];
}

size_t slot_of(const SpellLayout& layout, uint8_t spell) {
  // Inverts the menu by finding the slot that holds the spell. A spell that is not in the menu
  // gives 8, which callers must test before indexing.
  return size_t(std::ranges::find(layout.menu, spell) - layout.menu.begin());
}

// The flash colour per slot: bright for Reflect, Spell and Thunder.
Result<void> flash_patch(Ctx& ctx, const SpellLayout& layout) {
  const uint8_t lda[] = {0xA9}, sta[] = {0x8D};
  auto load = site(ctx, 0, kFlashLoad, lda, "flash LDA");
  if (!load) return std::unexpected(std::move(load.error()));
  auto store = site(ctx, 0, kFlashStore, sta, "flash STA");
  if (!store) return std::unexpected(std::move(store.error()));
  // Both ends are checked before anything is allocated, so on a ROM with other code here nothing
  // changes.
  if (!*load || !*store) return {};
  std::array<uint8_t, 8> table;
  for (size_t i = 0; i < 8; ++i) table[i] = layout.menu[i] >= 5 ? kFlashBright : kFlashNormal;
  // The code below uses a base one under the table: with the table at $BF00, LDA $BEFF,Y reads
  // $BF00 for slot 1. The two instructions take six bytes, $8E10-$8E15, and the jump skips what is
  // left before the store at $8E18.
  auto at = put_free(ctx, table);
  if (!at) return std::unexpected(std::move(at.error()));
  // Y counts slots from 1 here.
  auto code = asm_::assemble(
      fmt::format(".org ${:04X}\n LDA ${:04X},Y\n JMP ${:04X}\n", kFlashLoad, *at - 1, kFlashStore));
  if (!code) return std::unexpected(RandoError(code.error()));
  if (auto w = ctx.rom.apply_asm(0, *code); !w) return fail(w.error());
  return {};
}

// Casting Fire casts its partner too, and the other way round: both slots read the OR of
// their bytes from a copy of the per-slot table.
Result<void> fire_link(Ctx& ctx, const SpellLayout& layout, std::span<const uint8_t> slot_bytes) {
  const uint8_t lda_y[] = {0xB9};
  auto ok = site(ctx, 0, kCastLookup, lda_y, "cast LDA abs,Y");
  if (!ok) return std::unexpected(std::move(ok.error()));
  if (!*ok) return {};
  std::array<uint8_t, 8> copy;
  std::ranges::copy(slot_bytes.first(8), copy.begin());
  const size_t f = slot_of(layout, kFire), p = slot_of(layout, layout.fire_partner);
  if (f >= 8 || p >= 8) return {};
  // With bytes $10 and $02 both entries become $12. Only the copy holds this; the table at
  // kSlotBytes stays as write_menu wrote it.
  copy[f] = copy[p] = uint8_t(copy[f] | copy[p]);
  auto at = put_free(ctx, copy);
  if (!at) return std::unexpected(std::move(at.error()));
  const uint8_t operand[] = {uint8_t(*at), uint8_t(*at >> 8)};
  return put(ctx, 0, uint16_t(kCastLookup + 1), operand);
}

// Fire becomes Dash in the logic: the start items and every item byte.
void fire_to_dash(world::World& w) {
  world::ItemSet& start = w.start_inventory.items;
  if (world::has_item(start, ItemId::Fire)) start = (start & ~world::item_bit(ItemId::Fire)) | world::item_bit(ItemId::Dash);
  for (world::ItemLoc& loc : w.locs) {
    if (loc.item == ItemId::Fire) loc.item = ItemId::Dash;
    if (loc.vanilla_item == ItemId::Fire) loc.vanilla_item = ItemId::Dash;
  }
}

}  // namespace

// Guards a patch by comparing the working ROM with the bytes the patch expects. True means they
// match; false means the vanilla image does not have them there either, so callers skip the patch;
// an error means vanilla has them and an earlier write changed them. If the vanilla bytes cannot
// be read, the answer is false.
Result<bool> site(Ctx& ctx, uint8_t bank, uint16_t address, std::span<const uint8_t> expected,
                  std::string_view label) {
  auto now = read(ctx.rom, bank, address, expected.size());
  if (!now) return std::unexpected(std::move(now.error()));
  if (std::ranges::equal(*now, expected)) return true;
  auto before = read(ctx.vanilla, bank, address, expected.size());
  if (before && std::ranges::equal(*before, expected)) {
    return std::unexpected(RandoError::rom(fmt::format("{}: {}:${:04X} was already patched ({}, want {})", label,
                                                       bank, address, vl_base::text::hex_bytes(*now),
                                                       vl_base::text::hex_bytes(expected))));
  }
  return false;
}

// Off and On return without a draw; only Random uses the generator. A flag's setting therefore
// decides where the following draws fall in the sequence. Half leaves the switch and uses the
// final 1-in-2 draw.
bool resolve_tri(Tri tri, flags::RandomFlagRate rate, rng::Rng& rng) {
  using flags::RandomFlagRate;
  switch (tri) {
    case Tri::Off: return false;
    case Tri::On: return true;
    case Tri::Random: break;
  }
  switch (rate) {
    case RandomFlagRate::Quarter: return rng.chance(1, 4);
    case RandomFlagRate::ThreeQuarters: return rng.chance(3, 4);
    case RandomFlagRate::NinetyPercent: return rng.chance(9, 10);
    case RandomFlagRate::Half: break;
  }
  return rng.chance(1, 2);
}

Result<std::array<uint8_t, kNameLen>> name_row(std::string_view name) {
  auto glyphs = text::encode(name);
  if (!glyphs) return std::unexpected(std::move(glyphs.error()));
  if (glyphs->size() > kNameLen)
    return std::unexpected(
        RandoError(RandoError::Kind::Text, fmt::format("spell name {} too long", vl_base::text::debug_quote(name))));
  std::array<uint8_t, kNameLen> row;
  row.fill(kFullStop);
  std::ranges::copy(*glyphs, row.begin());
  return row;
}

FireChoice resolve_fire(FireOption option, rng::Rng& rng) {
  constexpr std::array<FireOption, 3> kChoices = {FireOption::Normal, FireOption::PairWithRandom,
                                                  FireOption::ReplaceWithDash};
  constexpr std::array<uint8_t, 7> kPartners = {0, 1, 2, 3, 5, 6, 7};
  FireChoice c;
  c.fire = option == FireOption::Random ? kChoices[rng.index(kChoices.size())] : option;
  if (c.fire == FireOption::PairWithRandom) c.partner = kPartners[rng.index(kPartners.size())];
  return c;
}

Result<void> write_menu(Ctx& ctx, const SpellLayout& layout) {
  // Every table is read before the first write, so no slot picks up a row that has already moved.
  // The source is the working ROM, which must still be in spell order: a second run would permute
  // the result again.
  auto cost = read(ctx.rom, 0, kCostTable, 64);
  auto bytes = read(ctx.rom, 0, kSlotBytes, 8);
  auto words = read(ctx.rom, 0, kWords, 16);
  auto names = read(ctx.rom, 0, kNameRows, 8 * kNameRow);
  auto known = read(ctx.rom, kKnownBank, kKnown, 8);
  for (auto* r : {&cost, &bytes, &words, &names, &known})
    if (!*r) return std::unexpected(std::move(r->error()));

  // new_names starts as a copy of the old rows because only kNameLen bytes of each kNameRow move;
  // the rest stays with the slot.
  std::vector<uint8_t> new_cost(64), new_bytes(8), new_words(16), new_names = *names, new_known(8);
  for (size_t i = 0; i < 8; ++i) {
    // The menu maps slot to spell: with menu[0] = 3, slot 0 takes cost bytes 24-31, word bytes 6-7
    // and known byte 3.
    const size_t s = layout.menu[i] & 7;
    std::copy_n(cost->begin() + ptrdiff_t(8 * s), 8, new_cost.begin() + ptrdiff_t(8 * i));
    new_bytes[i] = (*bytes)[s];
    new_words[2 * i] = (*words)[2 * s];
    new_words[2 * i + 1] = (*words)[2 * s + 1];
    std::copy_n(names->begin() + ptrdiff_t(kNameRow * s), kNameLen, new_names.begin() + ptrdiff_t(kNameRow * i));
    new_known[i] = (*known)[s];
  }
  if (layout.fire == FireOption::ReplaceWithDash) {
    auto dash = name_row("DASH");
    if (!dash) return std::unexpected(std::move(dash.error()));
    if (const size_t f = slot_of(layout, kFire); f < 8)
      std::ranges::copy(*dash, new_names.begin() + ptrdiff_t(kNameRow * f));
  }

  if (auto w = put(ctx, 0, kCostTable, new_cost); !w) return w;
  if (auto w = put(ctx, 0, kSlotBytes, new_bytes); !w) return w;
  if (auto w = put(ctx, 0, kWords, new_words); !w) return w;
  if (auto w = put(ctx, 0, kNameRows, new_names); !w) return w;
  if (auto w = put(ctx, kKnownBank, kKnown, new_known); !w) return w;

  if (layout.menu != kIdentity)
    if (auto r = flash_patch(ctx, layout); !r) return r;
  // Takes new_bytes because slot_of gives positions in the new menu; bytes in the old order would
  // OR the wrong pair.
  if (layout.fire == FireOption::PairWithRandom)
    if (auto r = fire_link(ctx, layout, new_bytes); !r) return r;
  return {};
}

Result<void> apply(Ctx& ctx) {
  const flags::SpellFlags& f = ctx.flags.spells;
  const flags::RandomFlagRate rate = ctx.flags.start.random_flag_rate;
  rng::Rng& rng = ctx.rng;
  world::World& world = ctx.state.world;
  // Gates the changes to the world's items and wizard rule, not the ROM patches, which are made
  // either way.
  const bool with_world = world.check_beatable;
  const auto line = [&](std::string text) { ctx.spoiler.line(kSection, std::move(text)); };
  const auto guard = [&](uint8_t bank, uint16_t address, std::initializer_list<uint8_t> expected,
                         std::string_view label) {
    return site(ctx, bank, address, std::span<const uint8_t>(expected.begin(), expected.size()), label);
  };

  // The on/off and Fire settings are drawn up front in this order. Moving a draw, here or below,
  // changes what the same seed gives.
  const bool shuffle = resolve_tri(f.shuffle_spell_locations, rate, rng);
  const bool no_containers = resolve_tri(f.disable_magic_container_requirements, rate, rng);
  const bool new_enemy = resolve_tri(f.randomize_spell_spell_enemy, rate, rng);
  const bool swap = resolve_tri(f.swap_up_and_down_stab, rate, rng);
  const FireChoice fire = resolve_fire(f.fire_option, rng);
  SpellLayout layout;
  layout.fire = fire.fire;
  layout.fire_partner = fire.partner;

  if (f.shuffle_life_refill) {
    // Drawn before the site check, so the sequence does not depend on whether the ROM bytes match.
    // Three bars give an operand of $30, 16 units per bar; the range is $10 to $50.
    const uint8_t bars = uint8_t(rng.index(5) + 1);
    auto ok = guard(0, 0x8E69, {0x69}, "Life refill ADC");
    if (!ok) return std::unexpected(std::move(ok.error()));
    if (*ok) {
      const uint8_t amount[] = {uint8_t(bars * 16)};
      if (auto w = put(ctx, 0, 0x8E6A, amount); !w) return w;
      line(fmt::format("Life spell refill: {} bars", bars));
    }
  }

  if (shuffle) rng.shuffle(layout.menu);

  if (new_enemy) {
    const uint8_t enemy = kSpellEnemies[rng.index(kSpellEnemies.size())];
    auto ok = guard(0, 0x91DE, {0xA9}, "Spell enemy LDA");
    if (!ok) return std::unexpected(std::move(ok.error()));
    if (*ok) {
      const uint8_t id[] = {enemy};
      if (auto w = put(ctx, 0, 0x91DF, id); !w) return w;
      line(fmt::format("Spell spell creates enemy id ${:02X}", enemy));
    }
  }

  if (no_containers) {
    auto ok = guard(3, 0xB52B, {0x90}, "wizard BCC");
    if (!ok) return std::unexpected(std::move(ok.error()));
    if (*ok) {
      const uint8_t nops[] = {kNop, kNop};
      if (auto w = put(ctx, 3, 0xB52B, nops); !w) return w;
      if (with_world) world.set_wizard_magic_requirements(false);
      line("Wizards need no magic containers");
    }
  }

  bool swapped = false;
  if (swap) {
    // All four sites are checked before the first write, since swapping only some could leave a
    // teacher testing one technique and setting the other. On a mismatch the ROM, the world's
    // teachers and their hint names stay as they were.
    bool intact = true;
    for (const StabSite& s : kStabSites) {
      auto ok = site(ctx, 3, s.address, s.expected, "stab teacher");
      if (!ok) return std::unexpected(std::move(ok.error()));
      if (!*ok) {
        intact = false;
        break;
      }
    }
    if (intact) {
      for (const StabSite& s : kStabSites) {
        const uint8_t operand[] = {s.swapped};
        if (auto w = put(ctx, 3, uint16_t(s.address + 1), operand); !w) return w;
      }
      if (with_world) {
        if (world::ItemLoc* mido = world.loc_mut(LocKey::town(12))) mido->item = ItemId::Upstab;
        if (world::ItemLoc* darunia = world.loc_mut(LocKey::town(13))) darunia->item = ItemId::Downstab;
      }
      line("Mido teaches upstab, Darunia teaches downstab");
      swapped = true;
    }
  }

  if (f.jump_always_on) {
    // Two pairs of jump heights, without and with the spell: each takes the first pair's.
    auto heights = read(ctx.rom, 0, 0x9470, 8);
    if (!heights) return std::unexpected(std::move(heights.error()));
    std::vector<uint8_t>& h = *heights;
    h[2] = h[0], h[3] = h[1], h[6] = h[4], h[7] = h[5];
    if (auto w = put(ctx, 0, 0x9470, h); !w) return w;
    line("Jump spell height is always on");
  }

  if (f.permanent_beam_sword) {
    auto ok = guard(0, 0x985C, {0xD0}, "beam BNE");
    if (!ok) return std::unexpected(std::move(ok.error()));
    if (*ok) {
      const uint8_t nops[] = {kNop, kNop};
      if (auto w = put(ctx, 0, 0x985C, nops); !w) return w;
      line("Sword beam fires at any health");
    }
  }

  // Compared with the identity and not taken from shuffle, because a shuffle may return the
  // original order, and then nothing has moved.
  const bool moved = layout.menu != kIdentity;
  const bool dash = layout.fire == FireOption::ReplaceWithDash;
  if (moved || layout.fire != FireOption::Normal)
    if (auto r = write_menu(ctx, layout); !r) return r;

  if (with_world) {
    for (uint8_t t = 0; t < 8; ++t) {
      // Town t's wizard teaches the spell in slot t, so the world agrees with the ROM tables. Both
      // item and vanilla_item are set.
      if (world::ItemLoc* wizard = world.loc_mut(LocKey::town(t)))
        wizard->item = wizard->vanilla_item = taught(layout.menu[t], layout.fire);
    }
    if (dash) fire_to_dash(world);
  }

  if (swap || moved || dash) {
    std::vector<hints::Spot>& spots = ctx.state.hint_spots;
    // An empty list is filled with the vanilla spots first; a filled one is edited in place,
    // keeping its other names.
    if (spots.empty()) spots = hints::vanilla_spots();
    for (hints::Spot& s : spots) {
      // Tests swapped and not just swap: when a site did not match, the teachers still teach their
      // own techniques.
      if (s.kind == hints::SpotKind::Teacher && swapped) {
        if (s.place == uint8_t(hints::Town::Mido)) s.name = "UPSTAB";
        if (s.place == uint8_t(hints::Town::Darunia)) s.name = "DOWNSTAB";
      }
      if (s.kind == hints::SpotKind::Wizard && s.place < 8 && (moved || dash))
        s.name = hints::dialog_item_name(taught(layout.menu[s.place], layout.fire));
    }
  }

  if (moved || layout.fire != FireOption::Normal) {
    for (size_t t = 0; t < 8; ++t)
      line(fmt::format("{} wizard: {}", kTownNames[t], taught(layout.menu[t], layout.fire).name()));
    if (layout.fire == FireOption::PairWithRandom)
      line(fmt::format("Fire is linked with {}", world::kSpells[layout.fire_partner & 7].name()));
  }

  // Stored last: an error return above leaves ctx.state.spells as it was, though ROM writes made
  // by then stay.
  ctx.state.spells = layout;
  return {};
}

}  // namespace vl_rando::spells
