// Run-time randomizer group: varied enemy, experience and cost tables and
// recoloured palettes as PRG patches, the key items shuffled through a hook
// on the get-item routine, and the start values on a new save file. Every
// choice comes from the seed, so peers with the same options agree.
#include "vl_core/enh/rando.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "vl_core/enh/enh_hooks.hpp"
#include "vl_core/game.hpp"
#include "vl_core/ram_map.hpp"

namespace vl_core::enh::rando {

namespace {

// SplitMix64's increment and the streams of the tables: a table's draw for
// an entry is F((F((seed ^ stream) + G) ^ key) + G), F the finaliser.
constexpr uint64_t kGolden = 0x9E3779B97F4A7C15;
// Each table has its own stream, so equal keys in two tables, such as entry 0 of the damage and
// spell costs, give unrelated draws. Changing a stream changes that table for every seed.
constexpr uint64_t kStreamHp = 0x47511615FBD23EA5;
constexpr uint64_t kStreamDamage = 0xE9995E7BFB2D5C01;
constexpr uint64_t kStreamXp = 0x332924666C5583DE;
constexpr uint64_t kStreamLevelCost = 0x6D6F415EFC0D1308;
constexpr uint64_t kStreamSpellCost = 0x77C820198BA12B92;
constexpr uint64_t kStreamPalette = 0xA93D4BA157C2AF57;
constexpr uint64_t kStreamItems = 0x277530BD637F29D2;

// Arithmetic wraps modulo 2^64 and every step can be inverted, so different inputs never collide.
// Zero maps to zero, which is why the callers add kGolden first.
uint64_t mix(uint64_t z) {
  z ^= z >> 30;
  z *= 0xBF58476D1CE4E5B9;
  z ^= z >> 27;
  z *= 0x94D049BB133111EB;
  z ^= z >> 31;
  return z;
}

// Keeps no state: a draw depends only on seed, stream and key, so skipping or reordering entries
// leaves the other entries' values alone.
uint64_t draw(uint64_t seed, uint64_t stream, uint64_t key) {
  return mix((mix((seed ^ stream) + kGolden) ^ key) + kGolden);
}

constexpr uint16_t kGetItem = 0xE771;
constexpr size_t kBank = 0x4000;

constexpr uint8_t kDownThrust = 0x10;
constexpr uint8_t kUpThrust = 0x04;
constexpr uint8_t kManyContainers = 0x08;

// The game's starting values, one PRG byte per RAM byte $0777-$0796.
constexpr size_t kStartValues = 0x17AE3;
// One past the last byte: 0x20 bytes cover $0777 to $0796.
constexpr size_t kStartValuesEnd = 0x17B03;

// Tables.
constexpr size_t kHpTable = 0x1421;  // + t x 0x4000, t = 1 to 5
constexpr size_t kHpEntries = 36;
// An address in the fixed bank, unlike the hit point, level cost and spell cost tables, which are
// given as PRG offsets. fixed_offset turns it into an offset for the PRG's size.
constexpr uint16_t kDamageTable = 0xE2AF;
constexpr size_t kDamageEntries = 56;
constexpr uint16_t kXpLow = 0xDDC0;
constexpr uint16_t kXpHigh = 0xDDDC;
constexpr size_t kXpEntries = 16;
constexpr size_t kLevelCostHigh = 0x1659;
// Follows directly on the 24 high bytes: 0x1659 + 24 = 0x1671.
constexpr size_t kLevelCostLow = 0x1671;
constexpr size_t kLevelCostEntries = 24;
constexpr size_t kSpellCosts = 0x0D7B;
// Also the size of the buffer in vary_bytes, so no table passed there may have more entries than
// this.
constexpr size_t kSpellCostEntries = 64;

struct Place {
  uint8_t bank;
  uint16_t address;
};
// Where Hero's three colours 18 36 2A stand.
constexpr std::array<Place, 24> kHeroPlaces{{
    {0, 0xA84A}, {1, 0x809F}, {1, 0x80AF}, {1, 0x80BF}, {1, 0x80CF}, {2, 0x809F}, {2, 0x80AF}, {2, 0x80BF},
    {2, 0x80CF}, {3, 0x809F}, {3, 0x80AF}, {3, 0x80BF}, {3, 0x80CF}, {3, 0x80DF}, {4, 0x809F}, {4, 0x80AF},
    {4, 0x80BF}, {4, 0x80CF}, {5, 0x809F}, {5, 0x80AF}, {5, 0x80BF}, {5, 0x80CF}, {7, 0xC454}, {7, 0xC46C},
}};
constexpr std::array<uint8_t, 3> kHeroColours{0x18, 0x36, 0x2A};
constexpr size_t kPaletteBlock = 16;
constexpr size_t kAreaPalettes = 0x0E;  // + bank x 0x4000, nine blocks
constexpr size_t kSharedPalettes = 0x10470;  // six blocks
constexpr size_t kBankFivePalette = 0x144D0;
constexpr uint16_t kFixedPalette = 0xC45B;
constexpr std::array<uint8_t, 2> kPalaceBanks{4, 5};  // palette_rando 1
constexpr std::array<uint8_t, 5> kEveryBank{1, 2, 3, 4, 5};

// Requirement masks of the eight places (bit i = item i).
constexpr std::array<uint8_t, 8> kPlaceNeeds{0x00, 0x00, 0x42, 0x06, 0x0E, 0xDE, 0x01, 0x5C};
// Bounds the search in item_placement, which also runs inside get_item_hook.
constexpr int kShuffleAttempts = 4096;

// Subtracts instead of adding offset and len, so a huge offset cannot wrap round and pass.
bool inside(std::span<const uint8_t> prg, size_t offset, size_t len) {
  return offset <= prg.size() && len <= prg.size() - offset;
}

// One byte table varied entry by entry; values of `keep_from` and up, and 0, stay.
void vary_bytes(Patches& out, std::span<const uint8_t> prg, size_t offset, size_t count, uint64_t seed,
                uint64_t stream, uint64_t key_base, int pct, unsigned keep_from, uint32_t max) {
  if (!inside(prg, offset, count)) return;
  std::array<uint8_t, kSpellCostEntries> bytes{};
  for (size_t i = 0; i < count; ++i) {
    const uint8_t v = prg[offset + i];
    // The cap lies below keep_from for hit points and damage, so a varied value cannot enter the
    // range that is kept: 200 hit points raised by 25 percent would be 250 and become 239. Spell
    // costs pass 256, which no byte reaches, so there only 0 stays.
    bytes[i] = v == 0 || v >= keep_from ? v : static_cast<uint8_t>(vary(v, pct, draw(seed, stream, key_base + i), max));
  }
  push_if_changed(out, prg, offset, std::span<const uint8_t>(bytes.data(), count));
}

void experience_patches(Patches& out, std::span<const uint8_t> prg, uint64_t seed, int pct) {
  const size_t lo_at = fixed_offset(prg.size(), kXpLow);
  const size_t hi_at = fixed_offset(prg.size(), kXpHigh);
  // Both halves must fit, since changing only the low or only the high bytes would give wrong
  // sums.
  if (!inside(prg, lo_at, kXpEntries) || !inside(prg, hi_at, kXpEntries)) return;
  std::array<uint8_t, kXpEntries> lo{};
  std::array<uint8_t, kXpEntries> hi{};
  for (size_t i = 0; i < kXpEntries; ++i) {
    const uint32_t v = uint32_t{prg[hi_at + i]} << 8 | prg[lo_at + i];
    // Varies the joined 16-bit value, so a carry reaches the high byte: 250 raised by 20 percent
    // is 300, stored as 0x01 and 0x2C.
    const uint32_t n = v == 0 ? 0 : vary(v, pct, draw(seed, kStreamXp, i), 9999);
    lo[i] = static_cast<uint8_t>(n);
    hi[i] = static_cast<uint8_t>(n >> 8);
  }
  push_if_changed(out, prg, lo_at, lo);
  push_if_changed(out, prg, hi_at, hi);
}

// Eight costs per stat; the last stays, the others never fall.
void level_cost_patches(Patches& out, std::span<const uint8_t> prg, uint64_t seed, int pct) {
  // The low bytes lie behind the high bytes, so this one test covers both tables.
  if (prg.size() < kLevelCostLow + kLevelCostEntries) return;
  std::array<uint8_t, kLevelCostEntries> hi{};
  std::array<uint8_t, kLevelCostEntries> lo{};
  for (size_t stat = 0; stat < 3; ++stat) {
    uint32_t previous = 0;
    for (size_t k = 0; k < 8; ++k) {
      const size_t i = 8 * stat + k;
      const uint32_t v = uint32_t{prg[kLevelCostHigh + i]} << 8 | prg[kLevelCostLow + i];
      uint32_t n = v;
      if (k < 7) {
        if (v == 0) {
          // A zero cost becomes 1 at the start of a stat and otherwise repeats the cost before it,
          // so it never breaks the rising order.
          n = k == 0 ? 1 : previous;
        } else {
          n = vary(v, pct, draw(seed, kStreamLevelCost, i), 8999);
          // Separate draws could put a later cost below an earlier one. If the previous cost
          // became 300 and this one is drawn as 280, it becomes 300.
          if (k > 0) n = std::max(n, previous);
        }
      }
      previous = n;
      hi[i] = static_cast<uint8_t>(n >> 8);
      lo[i] = static_cast<uint8_t>(n);
    }
  }
  push_if_changed(out, prg, kLevelCostHigh, hi);
  push_if_changed(out, prg, kLevelCostLow, lo);
}

// The count may be at most kPaletteBlock, the size of the buffer.
void recolour_bytes(Patches& out, std::span<const uint8_t> prg, size_t offset, size_t count, uint8_t step) {
  if (!inside(prg, offset, count)) return;
  std::array<uint8_t, kPaletteBlock> bytes{};
  for (size_t i = 0; i < count; ++i) bytes[i] = recolour(prg[offset + i], step);
  push_if_changed(out, prg, offset, std::span<const uint8_t>(bytes.data(), count));
}

// All patches are worked out from the same unpatched bytes, so the ranges must not overlap, or a
// later patch would overwrite an earlier one. Hero's places lie outside the blocks, and each block
// has its own key: 0x100 and up for the areas, 0x200 and up for the shared ones, 0x210 and 0x300
// for the single ones.
void palette_patches(Patches& out, std::span<const uint8_t> prg, uint64_t seed, uint8_t mode) {
  // The remainder is 0 to 10 and recolour turns by one more, so a turn is 1 to 11 of twelve hues
  // and never ends where it began.
  auto step = [&](uint64_t key) { return static_cast<uint8_t>(draw(seed, kStreamPalette, key) % 11); };
  // One step for all of Hero's places, so the colours match wherever they are loaded from.
  const uint8_t hero_step = step(0);
  for (const Place& p : kHeroPlaces) {
    // Bank 1 with $809F gives 0x4000 + 0x009F = 0x409F; bank 7 goes through fixed_offset instead.
    const size_t at = p.bank == 7 ? fixed_offset(prg.size(), p.address) : p.bank * kBank + (p.address & 0x3FFF);
    // A place that does not hold the three expected colours, for instance after an earlier patch,
    // is left alone.
    if (!inside(prg, at, kHeroColours.size()) || !std::equal(kHeroColours.begin(), kHeroColours.end(), prg.begin() + at)) {
      continue;
    }
    recolour_bytes(out, prg, at, kHeroColours.size(), hero_step);
  }
  const std::span<const uint8_t> banks = mode == 1 ? std::span<const uint8_t>(kPalaceBanks) : kEveryBank;
  for (uint8_t b : banks) {
    for (size_t j = 0; j < 9; ++j) {
      recolour_bytes(out, prg, b * kBank + kAreaPalettes + kPaletteBlock * j, kPaletteBlock,
                     step((b * 16u + j) | 0x100));
    }
  }
  for (size_t i = 0; i < 6; ++i) {
    recolour_bytes(out, prg, kSharedPalettes + kPaletteBlock * i, kPaletteBlock, step(i | 0x200));
  }
  recolour_bytes(out, prg, kBankFivePalette, kPaletteBlock, step(0x210));
  if (mode == 2) recolour_bytes(out, prg, fixed_offset(prg.size(), kFixedPalette), kPaletteBlock, step(0x300));
}

uint8_t at_most_8(uint8_t v) { return std::min<uint8_t>(v, 8); }

int8_t pct_limit(int8_t p) { return std::clamp<int8_t>(p, -25, 25); }

// The caller must first check that the PRG reaches kStartValuesEnd, as nothing is checked here.
uint8_t start_value(size_t ram_address, std::span<const uint8_t> prg) {
  return prg[kStartValues + (ram_address - ram_map::kAttackLevel)];
}

constexpr std::string_view kShuffleOptions[] = {"item_shuffle"};
constexpr FixedBankHook kGetItemHook{kGetItem, "enh_rando_get_item", get_item_hook, std::nullopt, kShuffleOptions};

}  // namespace

std::span<const FixedBankHook> fixed_bank_hooks() { return {&kGetItemHook, 1}; }

// The change keeps the sign of pct. For 25, half is 12 and span 13, so d is 12 to 25; for -25 it
// is -12 to -25. Adding 50 before the division rounds: 30 at d = 15 is 3500 / 100 = 35. Within the
// limited percentages a value of 1 stays 1 and never drops to 0.
uint32_t vary(uint32_t v, int pct, uint64_t pick, uint32_t max) {
  const int half = pct / 2;
  const int span = std::abs(pct - half);
  const int r = static_cast<int>(pick % static_cast<uint64_t>(span + 1));
  const int d = pct > 0 ? half + r : half - r;
  return std::min((v * static_cast<uint32_t>(100 + d) + 50) / 100, max);
}

uint8_t recolour(uint8_t colour, uint8_t step) {
  const unsigned hue = colour & 0x0F;
  if (colour > 0x3F || hue < 1 || hue > 12) return colour;
  // Hues count from 1 to 12 and wrap past 12, while bits 4 and 5 stay. 0x18 with step 3 becomes
  // 0x1C; with step 6 it is 8 + 6 - 11 = 3, so 0x13.
  const unsigned turned = hue + step < 12 ? hue + step + 1 : hue + step - 11;
  return static_cast<uint8_t>((colour & 0x30) | turned);
}

// prg_patches and end_of_frame both go through this, so the raw options may hold any value.
// start_spells needs no limit, as all eight bits are used.
RandoOpts limited(const RandoOpts& o) {
  RandoOpts l = o;
  l.start_attack = at_most_8(o.start_attack);
  l.start_magic = at_most_8(o.start_magic);
  l.start_life = at_most_8(o.start_life);
  l.start_items = static_cast<uint16_t>(o.start_items & 0x3FF);
  l.start_containers_heart = at_most_8(o.start_containers_heart);
  l.start_containers_magic = at_most_8(o.start_containers_magic);
  l.enemy_hp_pct = pct_limit(o.enemy_hp_pct);
  l.enemy_dmg_pct = pct_limit(o.enemy_dmg_pct);
  l.xp_pct = pct_limit(o.xp_pct);
  l.level_cost_pct = pct_limit(o.level_cost_pct);
  l.spell_cost_pct = pct_limit(o.spell_cost_pct);
  l.palette_rando = std::min<uint8_t>(o.palette_rando, 2);
  return l;
}

void push_if_changed(Patches& out, std::span<const uint8_t> prg, size_t offset, std::span<const uint8_t> bytes) {
  if (!inside(prg, offset, bytes.size())) return;
  // A table that came out as it was adds no entry, so the list holds only real changes.
  if (std::equal(bytes.begin(), bytes.end(), prg.begin() + static_cast<ptrdiff_t>(offset))) return;
  out.push_back(Patch{offset, std::vector<uint8_t>(bytes.begin(), bytes.end())});
}

Patches prg_patches(std::span<const uint8_t> prg, const RandoOpts& options) {
  const RandoOpts o = limited(options);
  Patches out;
  if (o.enemy_hp_pct != 0) {
    for (size_t t = 1; t <= 5; ++t) {
      // Keys start at t * 256 and a table has 36 entries, so the five tables never share a draw.
      vary_bytes(out, prg, t * kBank + kHpTable, kHpEntries, o.seed, kStreamHp, t * 256, o.enemy_hp_pct, 240,
                 239);
    }
  }
  if (o.enemy_dmg_pct != 0) {
    vary_bytes(out, prg, fixed_offset(prg.size(), kDamageTable), kDamageEntries, o.seed, kStreamDamage, 0,
               o.enemy_dmg_pct, 255, 254);
  }
  if (o.xp_pct != 0) experience_patches(out, prg, o.seed, o.xp_pct);
  if (o.level_cost_pct != 0) level_cost_patches(out, prg, o.seed, o.level_cost_pct);
  if (o.spell_cost_pct != 0) {
    vary_bytes(out, prg, kSpellCosts, kSpellCostEntries, o.seed, kStreamSpellCost, 0, o.spell_cost_pct, 256, 240);
  }
  if (o.palette_rando != 0) palette_patches(out, prg, o.seed, o.palette_rando);
  return out;
}

// Collects items until a pass opens no new place; items are never used up. With the identity and
// nothing owned, the first pass opens places 0, 1 and 6, the second 2, 3, 4 and 7, and the third
// 5.
bool reaches_every_place(const Placement& p, uint8_t owned) {
  unsigned reached = 0;
  for (;;) {
    bool progress = false;
    for (size_t i = 0; i < p.size(); ++i) {
      // A place opens only when all its mask bits are owned: 0x42 asks for items 1 and 6.
      if ((reached >> i) & 1 || (owned & kPlaceNeeds[i]) != kPlaceNeeds[i]) continue;
      reached |= 1u << i;
      owned = static_cast<uint8_t>(owned | 1u << p[i]);
      progress = true;
    }
    // Every further pass has opened at least one place, so the loop ends after a few rounds.
    if (!progress || reached == 0xFF) return reached == 0xFF;
  }
}

// Depends only on the options, so install and every call of get_item_hook get the same placement
// without storing it.
Placement item_placement(const RandoOpts& o) {
  if (!o.item_shuffle) return kIdentityPlacement;
  const uint8_t owned = static_cast<uint8_t>(o.start_items);
  std::array<uint8_t, 8> movable{};
  size_t count = 0;
  for (uint8_t i = 0; i < 8; ++i) {
    // Items owned from the start keep their own places, and only the rest trade among themselves:
    // with 0x03 owned, items 2 to 7 move.
    if (!((owned >> i) & 1)) movable[count++] = i;
  }
  uint64_t state = mix(mix((o.seed ^ kStreamItems) + kGolden) + kGolden);
  for (int attempt = 0; attempt < kShuffleAttempts; ++attempt) {
    std::array<uint8_t, 8> shuffled = movable;
    // A Fisher-Yates shuffle from the end. The state runs on between attempts, so each attempt
    // sees new numbers.
    for (size_t n = count; n >= 2; --n) {
      state += kGolden;
      std::swap(shuffled[n - 1], shuffled[mix(state) % n]);
    }
    Placement p = kIdentityPlacement;
    for (size_t i = 0; i < count; ++i) p[movable[i]] = shuffled[i];
    if (reaches_every_place(p, owned)) return p;
  }
  return kIdentityPlacement;
}

void install(game::Game& g, const RandoOpts& o) {
  // The whole list is built before the first patch goes in, so every table is varied from its
  // unpatched values.
  for (const Patch& p : prg_patches(g.prg, o)) patch_prg(g, p.offset, p.bytes);
  if (o.item_shuffle && item_placement(o) != kIdentityPlacement) hook(g, kGetItemHook);
}

void get_item_hook(game::Game& g) {
  const size_t cell = ram_map::kEnemyItem + g.ram[ram_map::kSlotNumber] % 6;
  const uint8_t held = g.ram[cell];
  const uint8_t item = held & 0x7F;
  const Placement p = item_placement(g.enh_options.rando);
  // Items from 8 up are never shuffled, so the doll counted by the quality-of-life group passes
  // unchanged.
  if (item >= 8 || p[item] == item) {
    call_original(g, kGetItem);
    return;
  }
  const uint8_t given = static_cast<uint8_t>(p[item] | (held & 0x80));
  g.ram[cell] = given;
  call_original(g, kGetItem);
  // If the shuffled number stayed in the slot, another call for it would shuffle the item a second
  // time. A byte the routine changed itself is kept.
  if (g.ram[cell] == given) g.ram[cell] = held;
}

bool ram_is_new_file(std::span<const uint8_t> ram) {
  // Both ends are included, hence the + 1.
  auto all = [&](uint16_t from, uint16_t to, uint8_t v) {
    return std::all_of(ram.begin() + from, ram.begin() + to + 1, [v](uint8_t b) { return b == v; });
  };
  return all(ram_map::kAttackLevel, ram_map::kAttackLevel + 2, 1) && ram[ram_map::kExperienceHigh] == 0 &&
         ram[ram_map::kExperienceHigh + 1] == 0 && all(ram_map::kSpells, ram_map::kSpells + 7, 0) &&
         ram[ram_map::kMagicContainers] == 4 && ram[ram_map::kHeartContainers] == 4 &&
         all(ram_map::kItems, ram_map::kItems + 7, 0) && (ram[ram_map::kThrusts] & (kDownThrust | kUpThrust)) == 0 &&
         ram[ram_map::kFileUsed] == 0;
}

bool ram_is_new_file_for(std::span<const uint8_t> ram, std::span<const uint8_t> prg) {
  if (prg.size() < kStartValuesEnd) return ram_is_new_file(ram);
  // Read only after the size test above, which start_value relies on.
  auto same = [&](uint16_t from, uint16_t to) {
    for (uint16_t a = from; a <= to; ++a) {
      if (ram[a] != start_value(a, prg)) return false;
    }
    return true;
  };
  constexpr uint8_t kThrustBits = kDownThrust | kUpThrust;
  return same(ram_map::kAttackLevel, ram_map::kAttackLevel + 2) && ram[ram_map::kExperienceHigh] == 0 &&
         ram[ram_map::kExperienceHigh + 1] == 0 && same(ram_map::kSpells, ram_map::kItems + 7) &&
         (ram[ram_map::kThrusts] & kThrustBits) == (start_value(ram_map::kThrusts, prg) & kThrustBits) &&
         ram[ram_map::kFileUsed] == 0;
}

void end_of_frame(game::Game& g, const RandoOpts& options) {
  const RandoOpts o = limited(options);
  // Level 1 and four containers count as nothing to set. With a game that starts that way, writing
  // them would leave the RAM looking like a new file, and the bars would be refilled every frame.
  const bool nothing_to_set = o.start_attack <= 1 && o.start_magic <= 1 && o.start_life <= 1 &&
                              (o.start_containers_heart == 0 || o.start_containers_heart == 4) &&
                              (o.start_containers_magic == 0 || o.start_containers_magic == 4) &&
                              o.start_spells == 0 && o.start_items == 0;
  if (nothing_to_set || !ram_is_new_file_for(g.ram, g.prg)) return;
  auto& ram = g.ram;
  const uint8_t levels[] = {o.start_attack, o.start_magic, o.start_life};
  for (size_t i = 0; i < 3; ++i) {
    // 0 means that the option is not set and the game's own level stays.
    if (levels[i] != 0) ram[ram_map::kAttackLevel + i] = levels[i];
  }
  for (size_t i = 0; i < 8; ++i) {
    if ((o.start_spells >> i) & 1) ram[ram_map::kSpells + i] = 1;
    if ((o.start_items >> i) & 1) ram[ram_map::kItems + i] = 1;
  }
  if (o.start_items & 0x100) ram[ram_map::kThrusts] |= kDownThrust;
  if (o.start_items & 0x200) ram[ram_map::kThrusts] |= kUpThrust;
  if (o.start_containers_heart != 0) ram[ram_map::kHeartContainers] = o.start_containers_heart;
  if (o.start_containers_magic != 0) ram[ram_map::kMagicContainers] = o.start_containers_magic;
  const uint8_t magic = ram[ram_map::kMagicContainers];
  if (magic > 6) ram[ram_map::kMagicBar] |= kManyContainers;
  // Each container holds 32 units: 4 give 127 and 8 give 255, the most a byte can hold.
  ram[ram_map::kMagic] = static_cast<uint8_t>(magic * 32 - 1);
  ram[ram_map::kLife] = static_cast<uint8_t>(ram[ram_map::kHeartContainers] * 32 - 1);
  // The next level's experience: the cheapest of the three next costs.
  const size_t la = ram[ram_map::kAttackLevel];
  const size_t lm = ram[ram_map::kAttackLevel + 1];
  const size_t ll = ram[ram_map::kAttackLevel + 2];
  const std::span<const uint8_t> prg = g.prg;
  // Testing the low bytes is enough, as the high bytes lie before them. On a short PRG the start
  // values above stay written and only the next level's experience is left alone.
  if (0x1670 + la >= prg.size() || 0x1678 + lm >= prg.size() || 0x1680 + ll >= prg.size()) return;
  // Levels count from 1, so each base is one below its stat's first entry: attack level 1 reads
  // 0x1659 and 0x1671. The costs come from g.prg, so the varied ones apply.
  const uint16_t costs[] = {
      static_cast<uint16_t>(prg[0x1658 + la] << 8 | prg[0x1670 + la]),
      static_cast<uint16_t>(prg[0x1660 + lm] << 8 | prg[0x1678 + lm]),
      static_cast<uint16_t>(prg[0x1668 + ll] << 8 | prg[0x1680 + ll]),
  };
  const uint16_t next = *std::min_element(std::begin(costs), std::end(costs));
  ram[ram_map::kNextLevelXp] = static_cast<uint8_t>(next >> 8);
  ram[ram_map::kNextLevelXp + 1] = static_cast<uint8_t>(next);
}

}  // namespace vl_core::enh::rando
