// The pass "items": the plan, the placement attempts from one backup of the world, duplicates,
// the item bytes and tiles, the side-view small items and the P-bag steps.
#include <fmt/format.h>

#include <algorithm>

#include "vl_rando/items.hpp"
#include "vl_rando/items/pieces.hpp"
#include "vl_rando/passes.hpp"
#include "vl_rando/spells.hpp"

namespace vl_rando::items {

using flags::Tri;
using world::ItemId;
using world::ItemLoc;
using world::LocCategory;
using world::LocKey;

namespace {

// What a random small item is drawn from.
constexpr std::array<ItemId, 7> kReplacements = {ItemId::Pbag50,  ItemId::Pbag100, ItemId::Pbag200, ItemId::Pbag500,
                                                 ItemId::BlueJar, ItemId::RedJar,  ItemId::OneUp};

// The save template's quest-item bytes (bank 5 $BB04-$BB08) as vanilla file offsets.
struct QuestByte {
  ItemId item;
  uint32_t file_offset;
  uint8_t value;
};
// give_quest_items uses its search result unchecked, so every entry of kAllQuestItems needs a row
// here. The offsets count the 16 header bytes of the file: $BB04 lies 0x3B04 into bank 5, which
// starts at 0x14000, and 0x14000 + 0x3B04 + 0x10 = 0x17B14.
constexpr QuestByte kQuestBytes[] = {{ItemId::Trophy, 0x17B14, 0x10},
                                     {ItemId::Mirror, 0x17B15, 0x01},
                                     {ItemId::Medicine, 0x17B16, 0x40},
                                     {ItemId::Water, 0x17B17, 0x01},
                                     {ItemId::Child, 0x17B18, 0x20}};
constexpr std::array<ItemId, 5> kAllQuestItems = {ItemId::Trophy, ItemId::Mirror, ItemId::Medicine, ItemId::Water,
                                                  ItemId::Child};
// The wizard (town location) that asks for each quest item, in the order they are looked at.
constexpr std::pair<uint8_t, ItemId> kWizardQuests[] = {
    {1, ItemId::Trophy}, {3, ItemId::Medicine}, {5, ItemId::Child}, {2, ItemId::Mirror}, {4, ItemId::Water}};

// adjust_counts adds each of these as an extra when neither the start inventory nor a location has
// it.
constexpr std::array<ItemId, 6> kMustExist = {ItemId::Candle, ItemId::Glove, ItemId::Raft,
                                              ItemId::Boots,  ItemId::Flute, ItemId::Cross};
// The order matters: add_duplicates cuts the list from its end when there are too few slots.
constexpr std::array<ItemId, 6> kDuplicable = {ItemId::Glove,  ItemId::MagicKey, ItemId::Raft,
                                               ItemId::Boots,  ItemId::Hammer,   ItemId::Flute};

// The item tile block and the CHR places that keep a copy of it.
constexpr uint32_t kTileBlock = 0x7800, kTileBlockLen = 64;
// Keep the highest address last, because copy_item_tiles checks the CHR size against the last
// entry alone.
constexpr uint32_t kTileCopies[] = {0x9800, 0xB800, 0xD800, 0x13800, 0x15800, 0x17800, 0x19800};

// An empty location counts as not holding a quest item.
bool is_quest(std::optional<ItemId> id) {
  return id && std::ranges::find(kAllQuestItems, *id) != kAllQuestItems.end();
}
bool has_offsets(const ItemLoc& l) { return std::holds_alternative<std::vector<uint32_t>>(l.offsets); }
bool elsewhere(const ItemLoc& l) { return std::holds_alternative<world::Elsewhere>(l.offsets); }

ItemId random_small(rng::Rng& rng) { return kReplacements[rng.index(kReplacements.size())]; }

// Every location with ROM offsets that holds `id` gets a random small item, first one first.
void replace_everywhere(world::World& w, rng::Rng& rng, ItemId id) {
  // Draws once per match, so the number of matches decides how far the generator moves on.
  // Locations without ROM offsets keep their item.
  for (ItemLoc& l : w.locs)
    if (l.item == id && has_offsets(l)) l.item = random_small(rng);
}

bool held_anywhere(const world::World& w, ItemId id) {
  return std::ranges::any_of(w.locs, [&](const ItemLoc& l) { return l.item == id; });
}

// Gives one group when mixing, palace locations first, and otherwise one group per enabled
// shuffle. With both shuffles off the list is empty, and apply then skips the fill. P-bag caves
// count as overworld locations, so they matter only where that list is used.
Groups build_groups(const world::World& w, const ItemPlan& plan) {
  const std::vector<size_t> palace = with_offsets(w.locs_in(LocCategory::PalaceItem), w);
  std::vector<size_t> overworld = with_offsets(w.locs_in(LocCategory::Plain), w);
  if (plan.include_pbag_caves) {
    const std::vector<size_t> caves = with_offsets(w.locs_in(LocCategory::PbagCave), w);
    overworld.insert(overworld.end(), caves.begin(), caves.end());
  }
  Groups groups;
  if (plan.mix_overworld_and_palace_items) {
    groups.push_back(palace);
    groups.back().insert(groups.back().end(), overworld.begin(), overworld.end());
  } else {
    if (plan.shuffle_palace_items) groups.push_back(palace);
    if (plan.shuffle_overworld_items) groups.push_back(overworld);
  }
  return groups;
}

// Quest items given at the start: all five with the spell items, else those whose wizard holds
// a starting spell (or Dash).
std::vector<ItemId> starting_quest_items(const world::World& w, const ItemPlan& plan) {
  if (plan.start_with_spell_items) return {kAllQuestItems.begin(), kAllQuestItems.end()};
  std::vector<ItemId> q;
  for (const auto& [town, quest] : kWizardQuests) {
    const ItemLoc* wizard = w.loc(LocKey::town(town));
    // Item values below Shield are not treated as spells here; such a wizard, or one with no item,
    // adds no quest item.
    if (!wizard || !wizard->item || wizard->item->value < ItemId::Shield.value) continue;
    if (w.start_inventory.has(*wizard->item)) q.push_back(quest);
  }
  return q;
}

// Keeps three places in step for each item: the start inventory the solver reads, the locations,
// where a found copy would be useless, and the save template byte in the ROM. The ROM is not part
// of the backup apply restores, so each attempt writes the same fixed bytes again.
Result<void> give_quest_items(Ctx& ctx, const std::vector<ItemId>& q) {
  world::World& w = ctx.state.world;
  for (ItemId item : q) {
    w.start_inventory.items |= world::item_bit(item);
    replace_everywhere(w, ctx.rng, item);
    const auto row = std::ranges::find(kQuestBytes, item, &QuestByte::item);
    auto at = ctx.rom.prg_from_ines(row->file_offset);
    if (!at) return std::unexpected(RandoError(at.error()));
    const uint8_t b[1] = {row->value};
    if (auto r = ctx.rom.write(*at, b); !r) return std::unexpected(RandoError(r.error()));
  }
  return {};
}

// Surplus containers become small items, missing ones and missing key items are extras; each
// extra takes a small-item slot.
void adjust_counts(world::World& w, rng::Rng& rng, const Groups& groups, std::vector<std::string>& notes) {
  // The containers still to be found: a cap of 8 with 4 at the start gives 4. A start at or above
  // the cap gives 0, since the unsigned difference would otherwise wrap.
  const auto wanted = [](uint8_t cap, uint8_t start) { return cap > start ? size_t(cap - start) : size_t{0}; };
  const size_t hearts = wanted(w.heart_cap, w.start_inventory.hearts);
  const size_t magic = wanted(w.magic_cap, w.start_inventory.magic);
  std::vector<ItemId> extras;
  // With four of each wanted, the containers are not counted at all and stay as they are.
  if (hearts != 4 || magic != 4) {
    for (const auto& [item, want] : {std::pair{ItemId::HeartContainer, hearts}, std::pair{ItemId::MagicContainer, magic}}) {
      const size_t count = size_t(std::ranges::count(w.locs, std::optional<ItemId>(item), &ItemLoc::item));
      // With 6 containers and 4 wanted, this runs for n = 6 and n = 5 and replaces two.
      for (size_t n = count; n > want; --n) {
        std::vector<size_t> holders;
        for (size_t i = 0; i < w.locs.size(); ++i)
          if (w.locs[i].item == item && has_offsets(w.locs[i])) holders.push_back(i);
        // The count covers locations without ROM offsets too, but those cannot be rewritten, so
        // the holders can run out before the surplus does.
        if (holders.empty()) break;
        // The location is drawn before its small item.
        const size_t at = holders[rng.index(holders.size())];
        w.locs[at].item = random_small(rng);
      }
      for (size_t n = count; n < want; ++n) extras.push_back(item);
    }
  }
  for (ItemId item : kMustExist)
    if (!w.start_inventory.has(item) && !held_anywhere(w, item)) extras.push_back(item);

  for (ItemId extra : extras) {
    // Looked up anew for each extra, because the one before turned its slot into something that is
    // no longer small and must not be overwritten.
    std::vector<size_t> slots = minor_slots(w, groups);
    // When the groups have no small item, or there are no groups, any location with ROM offsets
    // that holds one will do.
    if (slots.empty())
      for (size_t i = 0; i < w.locs.size(); ++i)
        if (has_offsets(w.locs[i]) && w.locs[i].item && w.locs[i].item->is_small()) slots.push_back(i);
    if (slots.empty()) {
      notes.push_back(fmt::format("items: no room for an extra {}", extra.name()));
      continue;
    }
    w.locs[slots[rng.index(slots.size())]].item = extra;
  }
}

// A wizard or quest person that holds a quest item and asks for one could lock itself; its item
// trades places with another location's of the same storage kind.
void break_chains(world::World& w, rng::Rng& rng) {
  const auto names_quest = [](const world::Requirement& req) {
    // One quest item in any alternative is enough, even when another alternative does without it.
    for (const auto& alt : req.alts)
      for (const world::Token& t : alt)
        if (t.kind == world::Token::kItem && is_quest(ItemId::from_byte(t.value))) return true;
    return false;
  };
  std::vector<size_t> chains;
  for (size_t i = 0; i < w.locs.size(); ++i) {
    const ItemLoc& l = w.locs[i];
    if ((l.category == LocCategory::Spell || l.category == LocCategory::QuestPerson) && is_quest(l.item) &&
        names_quest(l.req))
      chains.push_back(i);
  }
  for (size_t c : chains) {
    std::vector<size_t> candidates;
    for (size_t i = 0; i < w.locs.size(); ++i) {
      const ItemLoc& l = w.locs[i];
      // Leaving out holders of quest items means the swap cannot hand the location another quest
      // item. Empty locations and checkpoints are no partners either.
      if (i == c || !l.item || is_quest(l.item) || l.category == LocCategory::Checkpoint) continue;
      // An item stored elsewhere trades only with another stored elsewhere, and one in ROM bytes
      // only with its like.
      if (elsewhere(l) == elsewhere(w.locs[c])) candidates.push_back(i);
    }
    rng.shuffle(candidates);
    // Candidates are gathered per chain from the current items, so a later chain sees the swaps
    // made before it. Without a candidate the chain stays, and the beatable check in apply
    // decides.
    if (!candidates.empty()) std::swap(w.locs[c].item, w.locs[candidates.front()].item);
  }
}

// Copies of important items in small-item slots, one note each.
void add_duplicates(world::World& w, rng::Rng& rng, const Groups& groups, std::vector<std::string>& notes) {
  std::vector<ItemId> candidates;
  for (ItemId item : kDuplicable)
    if (held_anywhere(w, item)) candidates.push_back(item);
  const size_t room = minor_slots(w, groups).size();
  // Cut before the shuffle, so the later entries of kDuplicable are the ones dropped: with room
  // for 2 and all six held, only Glove and MagicKey are copied.
  if (candidates.size() > room) candidates.resize(room);
  rng.shuffle(candidates);
  for (ItemId item : candidates) {
    // Each copy uses up a small-item slot, so the slots are listed again. Unlike the extras,
    // copies never go outside the groups.
    const std::vector<size_t> slots = minor_slots(w, groups);
    if (slots.empty()) break;
    ItemLoc& l = w.locs[slots[rng.index(slots.size())]];
    notes.push_back(fmt::format("Duplicate {} at {}", item.name(), l.name));
    l.item = item;
  }
}

// The item bytes of every changed location; true when a byte changed.
Result<bool> write_items(Ctx& ctx) {
  bool changed = false;
  for (const ItemLoc& l : ctx.state.world.locs) {
    const auto* offsets = std::get_if<std::vector<uint32_t>>(&l.offsets);
    // Locations that are empty, stored elsewhere or still vanilla are left alone.
    if (!l.item || !offsets || l.item == l.vanilla_item) continue;
    for (uint32_t o : *offsets) {
      // The location table keeps vanilla offsets, so they are moved to where the last bank now
      // lies before any access.
      const uint32_t at = current_offset(ctx.rom, o);
      auto now = ctx.rom.read(at);
      if (!now) return std::unexpected(RandoError(now.error()));
      // A byte that already has the right value does not count as a change, so it does not by
      // itself trigger the tile copy in apply.
      if (*now == l.item->value) continue;
      const uint8_t b[1] = {l.item->value};
      if (auto r = ctx.rom.write(at, b); !r) return std::unexpected(RandoError(r.error()));
      changed = true;
    }
  }
  return changed;
}

void copy_item_tiles(Ctx& ctx) {
  // A CHR that ends before the last copy, below 0x19800 + 64 = 0x19840 bytes, is left untouched as
  // a whole.
  if (ctx.rom.chr.size() < kTileCopies[std::size(kTileCopies) - 1] + kTileBlockLen) return;
  // The block is copied out first, so the writes do not read from the buffer they change.
  const std::vector<uint8_t> block(ctx.rom.chr.begin() + kTileBlock, ctx.rom.chr.begin() + kTileBlock + kTileBlockLen);
  for (uint32_t at : kTileCopies) (void)ctx.rom.write_chr(at, block);  // in range: checked above
}

}  // namespace

// Settles each three-way flag once, so the rest of the pass works with plain booleans. The calls
// share ctx.rng, so changing their order can change what a seed gives.
ItemPlan resolve(Ctx& ctx) {
  const flags::ItemFlags& f = ctx.flags.items;
  const flags::RandomFlagRate rate = ctx.flags.start.random_flag_rate;
  rng::Rng& rng = ctx.rng;
  const auto tri = [&](Tri t) { return spells::resolve_tri(t, rate, rng); };
  ItemPlan p;
  p.shuffle_palace_items = tri(f.shuffle_palace_items);
  p.shuffle_overworld_items = tri(f.shuffle_overworld_items);
  // tri stands first in the condition so that it is called whatever the other flags are; behind
  // the && it could be skipped, and later draws would shift. Mixing needs both shuffles on.
  p.mix_overworld_and_palace_items =
      tri(f.mix_overworld_and_palace_items) && p.shuffle_palace_items && p.shuffle_overworld_items;
  p.include_pbag_caves = tri(f.include_pbag_caves) && p.shuffle_overworld_items;
  p.include_spells = tri(f.include_spells);
  p.include_sword_techs = tri(f.include_sword_techs);
  p.include_quest_items = tri(f.include_quest_items);
  p.start_with_spell_items = tri(f.start_with_spell_items);
  p.shuffle_pbag_amounts = tri(f.shuffle_pbag_amounts);
  p.palaces_contain_extra_keys = tri(f.palaces_contain_extra_keys);
  return p;
}

Result<void> apply(Ctx& ctx) {
  const ItemPlan plan = resolve(ctx);
  const flags::ItemFlags& f = ctx.flags.items;
  world::World& w = ctx.state.world;
  // The plan is resolved before this return, so its draws are made even when the rest of the pass
  // is skipped.
  if (!w.check_beatable) return {};

  // Set before the backup is taken, so every attempt keeps this requirement.
  if (ctx.state.kasuto_containers)
    if (ItemLoc* basement = w.loc_mut(LocKey::town(15)))
      basement->req = world::Requirement::containers(*ctx.state.kasuto_containers);
  const std::pair<bool, std::string_view> kept[] = {{plan.include_spells, "spells"},
                                                     {plan.include_sword_techs, "sword techniques"},
                                                     {plan.include_quest_items, "quest items"}};
  for (const auto& [on, what] : kept)
    if (on)
      ctx.log(fmt::format(
          "items: including {} in the shuffle needs the town NPC item patch, which is not implemented yet; kept vanilla",
          what));

  const world::World backup = w;
  Groups groups;
  std::vector<ItemId> q;
  std::vector<std::string> notes;
  std::optional<std::string> reason;
  // Each attempt starts from the same world, while ctx.rng runs on, so a new attempt draws
  // differently. The order inside matters: starting items are cleared out first, the counts are
  // set before the fill takes the groups apart, and the chains are broken on the placed items
  // before the beatable check judges the result.
  for (uint32_t attempt = 0; attempt < kPlacementAttempts; ++attempt) {
    w = backup;
    notes.clear();
    // Items the player starts with, up to MagicKey, give their locations to small items.
    for (uint8_t id = 0; id <= ItemId::MagicKey.value; ++id)
      if (w.start_inventory.has(ItemId{id})) replace_everywhere(w, ctx.rng, ItemId{id});
    q = starting_quest_items(w, plan);
    if (auto r = give_quest_items(ctx, q); !r) return r;
    groups = build_groups(w, plan);
    adjust_counts(w, ctx.rng, groups, notes);
    // The fill gets its own generator, named after the attempt, so the number of draws it makes
    // does not move ctx.rng.
    rng::Rng fill = ctx.rng.derive(fmt::format("fill#{}", attempt));
    if (!groups.empty()) assumed_fill(w, fill, groups);
    if (f.prevent_spell_item_chains) break_chains(w, ctx.rng);
    reason = w.unbeatable_reason();
    if (!reason) break;
  }
  // Every attempt failed. The retry error carries the reason of the last one.
  if (reason) return std::unexpected(RandoError::retry(fmt::format("items: {}", *reason)));

  // Copies come after the beatable check and take the place of small items, so no attempt is
  // judged with them in it.
  if (f.allow_important_item_duplicates) add_duplicates(w, ctx.rng, groups, notes);
  auto changed = write_items(ctx);
  if (!changed) return std::unexpected(changed.error());
  if (*changed) copy_item_tiles(ctx);
  if (f.shuffle_small_items) {
    auto n = shuffle_area_small_items(ctx);
    if (!n) return std::unexpected(n.error());
    ctx.log(fmt::format("items: permuted {} overworld/town small items", *n));
  }
  // Extra keys need this step even when the small items are not shuffled, because the same
  // function writes them.
  if (f.shuffle_small_items || plan.palaces_contain_extra_keys) {
    auto n = reroll_palace_small_items(ctx, plan.palaces_contain_extra_keys);
    if (!n) return std::unexpected(n.error());
    ctx.log(fmt::format("items: re-rolled {} palace small items", *n));
  }
  if (plan.shuffle_pbag_amounts) {
    auto steps = shuffle_pbag_amounts(ctx);
    if (!steps) return std::unexpected(steps.error());
    ctx.spoiler.line(kSection, fmt::format("P-bag experience ladder steps (50/100/200/500 bags): [{}, {}, {}, {}]",
                                           (*steps)[0], (*steps)[1], (*steps)[2], (*steps)[3]));
  }
  // Notes are held back until here and cleared per attempt, so the spoiler shows those of the
  // accepted placement alone.
  for (std::string& note : notes) ctx.spoiler.line(kSection, std::move(note));
  if (!groups.empty() || !q.empty() || *changed) spoiler(ctx);
  return {};
}

}  // namespace vl_rando::items
