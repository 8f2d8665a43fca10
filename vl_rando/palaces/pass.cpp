// The "palaces" pass: the Great Palace's crystal count, the palace colours, the plan, one new
// layout per palace written into the three room groups, and what the logic model, later passes
// and the spoiler learn of them.
#include <fmt/format.h>

#include <array>

#include "vl_rando/palaces.hpp"
#include "vl_rando/palaces/generate.hpp"
#include "vl_rando/palaces/logic.hpp"
#include "vl_rando/palaces/pass.hpp"
#include "vl_rando/palaces/plan.hpp"
#include "vl_rando/palaces/write.hpp"
#include "vl_rando/passes.hpp"

namespace vl_rando::palaces {

namespace {

// Bank 5: the number of crystals that open the Great Palace.
constexpr uint8_t kCrystalBank = 5;
constexpr uint16_t kCrystalAddr = 0xBB00;

// Palace colours: palaces 1-6 in bank 4, 16 bytes apart; the Great Palace's in bank 5.
struct ColourAddrs {
  uint16_t first, second, single, reversed;
};
constexpr ColourAddrs kPalaceColours = {0x8475, 0xBF05, 0xBF09, 0xBF0D};
constexpr ColourAddrs kGpColours = {0x8013, 0x8023, 0x8027, 0x802B};
constexpr uint8_t kBlack = 0x0F;

// Three shades of one of 12 hues, one step brighter on a coin; the darkest black on a second coin.
std::array<uint8_t, 3> colour_triple(rng::Rng& rng) {
  // The three draws happen whatever the coins show, so a triple always takes the same number of
  // calls from the generator. With v = 5 and the first coin won, v becomes 0x15 and the triple is
  // 0x16, 0x26, 0x36; the second coin then replaces only the first entry with black. The largest
  // value possible is 0x1B + 0x21 = 0x3C.
  uint8_t v = uint8_t(rng.index(12));
  if (rng.index(2) == 1) v += 0x10;
  std::array<uint8_t, 3> t = {uint8_t(v + 1), uint8_t(v + 0x11), uint8_t(v + 0x21)};
  if (rng.index(2) == 1) t[0] = kBlack;
  return t;
}

Result<void> write_colours(Ctx& ctx) {
  for (uint8_t p = 1; p <= 7; ++p) {
    const std::array<uint8_t, 3> a = colour_triple(ctx.rng);
    const std::array<uint8_t, 3> b = colour_triple(ctx.rng);
    const uint8_t w = uint8_t(ctx.rng.index(12));
    const bool gp = p == 7;
    const ColourAddrs& at = gp ? kGpColours : kPalaceColours;
    const uint8_t bank = gp ? 5 : 4;
    // Palace 6 lands 80 bytes after palace 1. The second, single and reversed spots span 0xBF05 to
    // 0xBF0F, so a 16-byte step keeps neighbouring palaces from overlapping.
    const uint16_t off = gp ? 0 : uint16_t(16 * (p - 1));
    const std::array<uint8_t, 1> single = {uint8_t(w + 1)};
    // The same hue as the single byte, brightest first: w = 5 gives 0x26, 0x16, 0x06, and 0x06 for
    // the single byte.
    const std::array<uint8_t, 3> reversed = {uint8_t(w + 0x21), uint8_t(w + 0x11), uint8_t(w + 1)};
    const std::pair<uint16_t, std::span<const uint8_t>> writes[] = {
        {at.first, a}, {at.second, b}, {at.single, single}, {at.reversed, reversed}};
    for (const auto& [addr, bytes] : writes)
      if (auto r = ctx.rom.write_cpu(bank, uint16_t(addr + off), bytes); !r) return std::unexpected(RandoError(r.error()));
  }
  ctx.spoiler.line(kSpoilerSection, "Palace colours changed");
  return {};
}

// Palaces of each group in writing order (indices 0-6).
constexpr std::array<std::pair<rooms::Group, std::array<int8_t, 3>>, 3> kGroups = {{
    {rooms::Group::A, {0, 1, 4}},
    {rooms::Group::B, {2, 3, 5}},
    {rooms::Group::Gp, {6, -1, -1}},
}};

}  // namespace

Result<void> apply(Ctx& ctx) { return run(ctx, nullptr); }

Result<void> run(Ctx& ctx, std::vector<Layout>* out) {
  const flags::PalaceFlags& f = ctx.flags.palaces;

  // Both ends are capped at 6 and a maximum below the minimum is raised to it, so the range is
  // never reversed: a minimum of 4 with a maximum of 2 gives exactly 4.
  const uint8_t lo = std::min<uint8_t>(f.palaces_to_complete_min, 6);
  const uint8_t hi = std::min<uint8_t>(std::max(f.palaces_to_complete_max, lo), 6);
  const uint8_t crystals = uint8_t(ctx.rng.range(lo, hi));
  // A draw of 6 leaves the ROM byte and the state's crystal count as they are and adds no spoiler
  // line.
  if (crystals != 6) {
    const std::array<uint8_t, 1> b = {crystals};
    if (auto r = ctx.rom.write_cpu(kCrystalBank, kCrystalAddr, b); !r) return std::unexpected(RandoError(r.error()));
    ctx.state.palaces.crystals = crystals;
    ctx.spoiler.line(kSpoilerSection, fmt::format("Crystals needed for the Great Palace: {}", crystals));
  }

  if (f.change_palace_palettes)
    if (auto r = write_colours(ctx); !r) return r;

  // The plan draws from the same generator as the colours, so switching the colours on also
  // changes the plan that a given seed yields.
  const Plan plan = Plan::resolve(ctx.flags, ctx.rng);
  if (f.include_vanilla_rooms == flags::Tri::Off)
    ctx.log("palaces: no room pack loaded, using the original rooms anyway");
  // From here on an early success return leaves `out` untouched and `state.written` unset; the
  // crystal count and colours already written stay.
  if (plan.is_vanilla_game()) return {};

  auto pool = rooms::VanillaPool::read(ctx.vanilla);
  if (!pool || !pool->looks_vanilla()) {
    ctx.log("palaces: the ROM's palace tables are not the vanilla ones; palaces left alone");
    return {};
  }

  const Leeway leeway = Leeway::of(ctx.flags);
  // `in` keeps a pointer to `leeway`, which therefore has to live until generate_all returns.
  const GenInput in{plan, *pool, ctx.vanilla, ctx.flags.items.shuffle_palace_items == flags::Tri::On,
                    f.item_rooms_per_palace == flags::ItemRoomCount::Random ||
                        f.item_rooms_per_palace == flags::ItemRoomCount::RandomIncludeZero,
                    &leeway};
  auto layouts = generate_all(in, ctx.rng, ctx.run_log);
  if (!layouts) return std::unexpected(layouts.error());

  // One Space serves all three groups, so it is created outside the loop, and its log afterwards
  // becomes the state's ranges.
  write::Space space = write::Space::from_rom(ctx.rom);
  std::vector<write::WrittenRoom> written;
  for (const auto& [g, members] : kGroups) {
    std::vector<Layout> group;
    for (int8_t i : members)
      if (i >= 0) group.push_back(std::move((*layouts)[size_t(i)]));
    // Maps are assigned before the group is written, and the layouts are moved back only
    // afterwards, in the same member order, so that the later steps see them with their maps.
    auto maps = write::assign_maps(g, group);
    if (!maps) return std::unexpected(maps.error());
    auto rooms = write::write_group(ctx.rom, g, group, space);
    if (!rooms) return std::unexpected(rooms.error());
    written.insert(written.end(), rooms->begin(), rooms->end());
    size_t k = 0;
    for (int8_t i : members)
      if (i >= 0) (*layouts)[size_t(i)] = std::move(group[k++]);
  }

  PalaceState& state = ctx.state.palaces;
  state.ranges = space.log;
  state.written = true;
  // This has to follow the writing of all groups: update_world reads the item bytes back from the
  // ROM, and room_records needs the complete `written` list. `records` is moved away in the last
  // step, after its other users.
  for (const Layout& l : *layouts) {
    std::vector<RoomInfo> records = room_records(l, l.palace, written);
    update_world(l, records, plan.styles[l.palace - 1], ctx.state.world, ctx.rom);
    spoil(ctx.spoiler, l, records, l.palace);
    state.infos.push_back(palace_info(l, std::move(records), l.palace));
  }
  // Handed over last, because the loop above still reads the layouts.
  if (out) *out = std::move(*layouts);
  return {};
}

}  // namespace vl_rando::palaces
