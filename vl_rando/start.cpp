/*
 * Turns the start flags into one set of starting values and carries it to the logic world's start
 * inventory, the save template in the ROM and the spoiler. The entry point first replaces the
 * shared world with a newly built vanilla one, then draws the values, fills the inventory and
 * caps, and only then writes bytes. The draws share the pass generator, so adding, removing or
 * reordering one can change every value drawn after it.
 */
#include "vl_rando/start.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <numeric>
#include <string>

#include "vl_rando/passes.hpp"

namespace vl_rando::start {

namespace {

using flags::MaxHearts;
using flags::StartingLives;
using flags::StartingTechs;
using world::ItemId;

// Save template, bank 5 (PRG offsets), and the lives byte of the fixed bank.
constexpr uint32_t kLevels = 0x17AE3;     // attack, magic, life
// Banks are 16 KiB here: CPU address $BAE7 in bank 5 is 5 * 0x4000 + 0x3AE7 = 0x17AE7.
constexpr uint32_t kSpellsKnown = 0x17AE7;  // one byte per spell index
constexpr uint32_t kMagic = 0x17AEF;
constexpr uint32_t kHearts = 0x17AF0;
constexpr uint32_t kItemsOwned = 0x17AF1;  // one byte per item 0-7
constexpr uint32_t kTechniques = 0x17B02;
// Relative to the start of the last bank, unlike the absolute offsets above, so it has to be added
// to last_bank_start().
constexpr uint32_t kLivesInFixedBank = 0x359;
constexpr uint8_t kUpstabBit = 0x04, kDownstabBit = 0x10;

// Must keep the order of the flag array in decide, because pick_start pairs flag i with entry i.
constexpr std::array<ItemId, 8> kItemTable = {ItemId::Candle, ItemId::Glove, ItemId::Raft,   ItemId::Boots,
                                              ItemId::Flute,  ItemId::Cross, ItemId::Hammer, ItemId::MagicKey};

// 0 becomes 1 and anything above 8 becomes 8.
uint8_t one_to_eight(int64_t v) { return uint8_t(std::clamp<int64_t>(v, 1, 8)); }

// Equal bounds take no draw. The clamp comes after the draw, so a drawn 0 still ends up as 1.
uint8_t count_between(rng::Rng& rng, uint8_t lo, uint8_t hi) {
  return one_to_eight(lo == hi ? lo : rng.range(lo, hi));
}

// Relies on the order of the MaxHearts enumerators: the codes up to Eight mean code + 1, and those
// from PlusOne on add 1, 2 and so on to the starting hearts, stopping at 8. With 4 hearts PlusOne
// gives 5. The last step raises a maximum that is below the start, so a fixed 3 with 5 starting
// hearts becomes 5.
uint8_t max_hearts_of(rng::Rng& rng, MaxHearts m, uint8_t hearts) {
  int v = 8;
  const int code = int(m);
  if (m == MaxHearts::Random) {
    v = int(rng.range(hearts, 8));
  } else if (code <= int(MaxHearts::Eight)) {
    v = code + 1;
  } else {
    v = std::min(hearts + (code - int(MaxHearts::PlusOne) + 1), 8);
  }
  return uint8_t(std::max<int>(v, hearts));
}

uint8_t lives_of(rng::Rng& rng, StartingLives l) {
  switch (l) {
    case StartingLives::L1: return 1;
    case StartingLives::L2: return 2;
    case StartingLives::L3: return 3;
    case StartingLives::L4: return 4;
    case StartingLives::L5: return 5;
    case StartingLives::L8: return 8;
    case StartingLives::L16: return 16;
    case StartingLives::Random: break;
  }
  // Random gives 2 to 5 lives, never 1, 8 or 16.
  return uint8_t(2 + rng.index(4));
}

std::string names_or_none(const std::vector<std::string_view>& names) {
  return names.empty() ? "none" : fmt::format("{}", fmt::join(names, ", "));
}

std::string names_or_none(const std::vector<ItemId>& ids) {
  std::vector<std::string_view> names;
  for (ItemId id : ids) names.push_back(id.name());
  return names_or_none(names);
}

}  // namespace

uint8_t limit_count(flags::StartLimit limit) {
  switch (limit) {
    case flags::StartLimit::One: return 1;
    case flags::StartLimit::Two: return 2;
    case flags::StartLimit::Four: return 4;
    case flags::StartLimit::NoLimit: break;
  }
  return 8;
}

std::vector<ItemId> pick_start(Ctx& ctx, const std::array<ItemId, 8>& table, const std::array<bool, 8>& set,
                               bool shuffle, flags::StartLimit limit) {
  // One shuffled order serves both rounds below. When more flags are set than the limit allows, it
  // decides which are dropped: with three set and a limit of two, the two that come first in this
  // order stay.
  std::array<size_t, 8> order;
  std::iota(order.begin(), order.end(), size_t{0});
  ctx.rng.shuffle(order);
  const size_t most = limit_count(limit);
  std::array<bool, 8> chosen{};
  size_t count = 0;
  for (size_t i : order) {
    if (count < most && set[i]) {
      chosen[i] = true;
      ++count;
    }
  }
  // Set flags have already used up part of the limit, so chance only fills what is left. The loop
  // stops drawing once the limit is reached, which makes the number of draws depend on the
  // results.
  if (shuffle) {
    for (size_t i : order) {
      if (count >= most) break;
      if (chosen[i]) continue;
      if (ctx.rng.chance(1, 4)) {
        chosen[i] = true;
        ++count;
      }
    }
  }
  // Walking the table instead of the shuffled order gives the id order that StartingValues
  // promises.
  std::vector<ItemId> out;
  for (size_t i = 0; i < 8; ++i)
    if (chosen[i]) out.push_back(table[i]);
  return out;
}

StartingValues decide(Ctx& ctx) {
  const flags::StartFlags& f = ctx.flags.start;
  rng::Rng& rng = ctx.rng;
  StartingValues v;

  const std::array<bool, 8> items = {f.start_with_candle, f.start_with_glove, f.start_with_raft,
                                     f.start_with_boots,  f.start_with_flute, f.start_with_cross,
                                     f.start_with_hammer, f.start_with_magic_key};
  // With no flag set and no shuffle the list stays empty and the generator is not touched.
  if (f.shuffle_starting_items || std::ranges::any_of(items, std::identity{}))
    v.items = pick_start(ctx, kItemTable, items, f.shuffle_starting_items, f.start_items_limit);

  const std::array<bool, 8> spells = {f.start_with_shield,  f.start_with_jump,    f.start_with_life,
                                      f.start_with_fairy,   f.start_with_fire,    f.start_with_reflect,
                                      f.start_with_spell,   f.start_with_thunder};
  if (f.shuffle_starting_spells || std::ranges::any_of(spells, std::identity{}))
    v.spells = pick_start(ctx, world::kSpells, spells, f.shuffle_starting_spells, f.start_spells_limit);

  // Hearts come before the maximum, which is computed from them and may not fall below them.
  v.hearts = count_between(rng, f.heart_containers_min, f.heart_containers_max);
  v.max_hearts = max_hearts_of(rng, f.max_heart_containers, v.hearts);
  v.magic = count_between(rng, f.magic_containers_min, f.magic_containers_max);

  StartingTechs techs = f.starting_techs;
  if (techs == StartingTechs::Random) {
    // Neither technique comes up in 4 of 7 draws, and each other outcome in 1 of 7.
    const uint64_t r = rng.index(7);  // 0-3 neither, 4 Downstab, 5 Upstab, 6 both
    techs = r < 4 ? StartingTechs::None : r == 4 ? StartingTechs::Downstab : r == 5 ? StartingTechs::Upstab
                                                                                    : StartingTechs::Both;
  }
  v.downstab = techs == StartingTechs::Downstab || techs == StartingTechs::Both;
  v.upstab = techs == StartingTechs::Upstab || techs == StartingTechs::Both;

  v.lives = lives_of(rng, f.starting_lives);
  v.attack = one_to_eight(f.attack_level);
  v.magic_level = one_to_eight(f.magic_level);
  v.life = one_to_eight(f.life_level);
  return v;
}

// Each comparison below skips a value the template already holds, so its number has to match the
// default in StartingValues. A start equal to those defaults writes nothing. The maximum of hearts
// has no row here; it reaches the logic through the world's heart cap. An error stops at once and
// leaves the earlier rows written.
Result<void> write(rom::Rom& rom, const StartingValues& v) {
  auto put = [&](uint32_t offset, std::span<const uint8_t> bytes) -> Result<void> {
    if (auto r = rom.write(offset, bytes); !r) return std::unexpected(RandoError(r.error()));
    return {};
  };
  if (v.attack != 1 || v.magic_level != 1 || v.life != 1) {
    const uint8_t levels[3] = {v.attack, v.magic_level, v.life};
    if (auto r = put(kLevels, levels); !r) return r;
  }
  // All eight bytes are written together, so spells that were not chosen are set to 0. An empty
  // list leaves the row as it is.
  if (!v.spells.empty()) {
    std::array<uint8_t, 8> known{};
    for (ItemId s : v.spells)
      if (auto i = s.spell_index()) known[*i] = 1;
    if (auto r = put(kSpellsKnown, known); !r) return r;
  }
  if (v.magic != 4) {
    const uint8_t b[1] = {v.magic};
    if (auto r = put(kMagic, b); !r) return r;
  }
  if (v.hearts != 4) {
    const uint8_t b[1] = {v.hearts};
    if (auto r = put(kHearts, b); !r) return r;
  }
  if (!v.items.empty()) {
    std::array<uint8_t, 8> owned{};
    // The item id is itself the position in the row; the size check keeps larger ids from writing
    // past the array.
    for (ItemId it : v.items)
      if (it.value < owned.size()) owned[it.value] = 1;
    if (auto r = put(kItemsOwned, owned); !r) return r;
  }
  if (v.upstab || v.downstab) {
    // Both techniques share one byte: upstab alone is 0x04, downstab alone 0x10, both 0x14.
    const uint8_t b[1] = {uint8_t((v.upstab ? kUpstabBit : 0) | (v.downstab ? kDownstabBit : 0))};
    if (auto r = put(kTechniques, b); !r) return r;
  }
  if (v.lives != 3) {
    const uint8_t b[1] = {v.lives};
    if (auto r = put(uint32_t(rom.last_bank_start() + kLivesInFixedBank), b); !r) return r;
  }
  return {};
}

Result<void> apply(Ctx& ctx) {
  auto built = world::World::vanilla(ctx.vanilla);
  if (!built) return std::unexpected(std::move(built.error()));
  ctx.state.world = std::move(*built);
  world::World& w = ctx.state.world;

  // A world that cannot be solved even unchanged is loosened and logged instead of ending the pass
  // with an error.
  if (const auto relaxed = w.relax_to_solvable(); !relaxed.empty()) {
    ctx.log(fmt::format("start: the vanilla world does not look like the game; not required: {}",
                        fmt::join(relaxed, ", ")));
  }

  const StartingValues v = decide(ctx);

  // Hearts and magic are assigned after the items are collected, so they are final totals, not
  // additions.
  world::Inventory& inv = w.start_inventory;
  for (ItemId id : v.items) inv.collect(id);
  for (ItemId id : v.spells) inv.items |= world::item_bit(id);
  if (v.upstab) inv.items |= world::item_bit(ItemId::Upstab);
  if (v.downstab) inv.items |= world::item_bit(ItemId::Downstab);
  inv.hearts = v.hearts;
  inv.magic = v.magic;
  w.heart_cap = v.max_hearts;
  w.magic_cap = 8;

  if (auto r = write(ctx.rom, v); !r) return r;
  // A vanilla start gets no Start section. A changed heart maximum alone is enough to get one,
  // though it writes no bytes.
  if (v.is_vanilla()) return {};

  std::vector<std::string_view> techs;
  if (v.downstab) techs.push_back(ItemId::Downstab.name());
  if (v.upstab) techs.push_back(ItemId::Upstab.name());
  ctx.spoiler.line("Start", fmt::format("Items: {}", names_or_none(v.items)));
  ctx.spoiler.line("Start", fmt::format("Spells: {}", names_or_none(v.spells)));
  ctx.spoiler.line("Start", fmt::format("Techniques: {}", names_or_none(techs)));
  ctx.spoiler.line("Start", fmt::format("Heart containers: {} (of {} in the game)", v.hearts, v.max_hearts));
  ctx.spoiler.line("Start", fmt::format("Magic containers: {}", v.magic));
  ctx.spoiler.line("Start", fmt::format("Lives: {}", v.lives));
  ctx.spoiler.line("Start",
                   fmt::format("Levels: attack {}, magic {}, life {}", v.attack, v.magic_level, v.life));
  return {};
}

}  // namespace vl_rando::start
