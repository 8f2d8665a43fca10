// The small item objects of the side-view scenes the logic model does not track, and the P-bag
// experience steps.
#include <algorithm>

#include "vl_rando/items.hpp"
#include "vl_rando/items/pieces.hpp"

namespace vl_rando::items {

using world::ItemId;
using world::SceneItem;

namespace {

// Palace re-roll over an index of 100: below each bound, its item.
constexpr std::pair<uint8_t, ItemId> kPalaceWeights[] = {
    {35, ItemId::SmallKey}, {45, ItemId::BlueJar}, {55, ItemId::RedJar},  {65, ItemId::Pbag50},
    {80, ItemId::Pbag100},  {90, ItemId::Pbag200}, {95, ItemId::Pbag500}, {100, ItemId::OneUp},
};

// The first bound above r wins, so the table must stay in rising order. An r of 0 to 34 gives
// SmallKey, 35 to 44 BlueJar, and 60 gives Pbag50; the width of each step is its chance in
// percent.
ItemId palace_roll(uint64_t r) {
  for (const auto& [bound, item] : kPalaceWeights)
    if (r < bound) return item;
  return ItemId::OneUp;
}

// The small items of the tables' scenes that the placement does not own.
std::vector<SceneItem> loose_small_items(const Ctx& ctx, std::span<const SceneTable> tables) {
  const std::vector<SceneItem> all = sideview_item_objects(ctx, tables);
  // location_offsets has already moved these to the current bank layout, the same addressing the
  // scene items use, so the comparison holds.
  const std::vector<uint32_t> owned = location_offsets(ctx);
  return small_area_items(all, owned);
}

Result<void> put(Ctx& ctx, uint32_t offset, uint8_t byte) {
  const uint8_t b[1] = {byte};
  if (auto r = ctx.rom.write(offset, b); !r) return std::unexpected(RandoError(r.error()));
  return {};
}

}  // namespace

// Moves an offset in the vanilla last bank to the ROM's present last bank: with that bank at
// 0x3C000, 0x1C123 becomes 0x3C123. Other offsets come back unchanged.
uint32_t current_offset(const rom::Rom& rom, uint32_t offset) {
  if (offset >= 0x1C000 && offset < 0x20000) return uint32_t(offset - 0x1C000 + rom.last_bank_start());
  return offset;
}

std::vector<SceneItem> sideview_item_objects(const Ctx& ctx, std::span<const SceneTable> tables) {
  const rom::Rom& rom = ctx.rom;
  std::vector<SceneItem> out;
  for (const SceneTable& t : tables) {
    // Each table has 63 two-byte pointers, low byte first, so the last one is at address + 124.
    // Entries that cannot be read or lie below $8000 are skipped.
    for (uint32_t k = 0; k < 63; ++k) {
      const uint16_t at = uint16_t(t.address + 2 * k);
      auto lo = rom.read_cpu(t.bank, at);
      auto hi = rom.read_cpu(t.bank, uint16_t(at + 1));
      if (!lo || !hi) continue;
      const uint16_t entry = uint16_t(*lo | *hi << 8);
      if (entry < 0x8000) continue;
      // $C000 and up is the fixed bank; below, the table's own bank.
      auto scene = rom.cpu_offset(t.bank, entry >= 0xC000 ? entry : uint16_t(0x8000 | (entry & 0x3FFF)));
      if (!scene) continue;
      const std::vector<SceneItem> items = world::sideview_items(rom, *scene);
      out.insert(out.end(), items.begin(), items.end());
    }
  }
  // Several pointers can lead to the same scene, which yields its items again. Sorting by offset
  // and byte brings equal entries together for unique; left in, a repeat would put its byte into
  // the shuffle twice and write one offset twice.
  std::ranges::sort(out, [](const SceneItem& a, const SceneItem& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.byte < b.byte;
  });
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<uint32_t> location_offsets(const Ctx& ctx) {
  std::vector<uint32_t> out;
  for (const world::ItemLoc& l : ctx.state.world.locs)
    if (const auto* offsets = std::get_if<std::vector<uint32_t>>(&l.offsets))
      for (uint32_t o : *offsets) out.push_back(current_offset(ctx.rom, o));
  return out;
}

// Deals the same bytes back to the same offsets in a new order, so the number of each small item
// stays as it was.
Result<size_t> shuffle_area_small_items(Ctx& ctx) {
  const std::vector<SceneItem> kept = loose_small_items(ctx, kAreaTables);
  std::vector<uint8_t> bytes;
  for (const SceneItem& s : kept) bytes.push_back(s.byte);
  ctx.rng.shuffle(bytes);
  for (size_t i = 0; i < kept.size(); ++i)
    if (auto r = put(ctx, kept[i].offset, bytes[i]); !r) return std::unexpected(r.error());
  return kept.size();
}

Result<size_t> reroll_palace_small_items(Ctx& ctx, bool extra_keys) {
  const std::vector<SceneItem> kept = loose_small_items(ctx, kPalaceTables);
  for (const SceneItem& s : kept) {
    // With extra keys every object becomes a SmallKey and nothing is drawn.
    const ItemId item = extra_keys ? ItemId::SmallKey : palace_roll(ctx.rng.index(100));
    if (auto r = put(ctx, s.offset, item.value); !r) return std::unexpected(r.error());
  }
  return kept.size();
}

Result<std::array<uint8_t, 4>> shuffle_pbag_amounts(Ctx& ctx) {
  constexpr uint8_t kBase[4] = {5, 7, 9, 11};
  std::array<uint8_t, 4> steps{};
  // Adds 0 to 4 to each base, giving 5-9, 7-11, 9-13 and 11-15. The ranges overlap and the draws
  // are independent, so a bigger bag can end up with a lower step, such as 9 and then 7.
  for (size_t k = 0; k < 4; ++k) steps[k] = uint8_t(kBase[k] + ctx.rng.index(5));
  // kPbagSteps counts from the start of the last bank, so the address follows that bank when the
  // ROM grows.
  const uint32_t at = uint32_t(ctx.rom.last_bank_start() + kPbagSteps);
  if (auto r = ctx.rom.write(at, steps); !r) return std::unexpected(RandoError(r.error()));
  return steps;
}

}  // namespace vl_rando::items
