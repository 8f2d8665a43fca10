// The palaces plan: styles, room counts, item rooms, boss exits and drop rules from the options.
#include "vl_rando/palaces/plan.hpp"

#include <algorithm>
#include <vector>

#include "vl_rando/palaces.hpp"
#include "vl_rando/spells.hpp"

namespace vl_rando::palaces {

namespace {

using flags::PalaceLength;
using flags::PalaceStyle;

constexpr bool is_random(PalaceStyle s) {
  return s == PalaceStyle::Random || s == PalaceStyle::RandomAll || s == PalaceStyle::RandomPerPalace;
}

// The styles of the random choices; the Great Palace's drops VanillaWeighted and Mirror.
std::vector<PalaceStyle> style_list(bool allow_vanilla, bool great_palace) {
  // The order of this list decides which style a given draw selects, so reordering it changes the
  // result of existing seeds. It holds 6 styles, or 8 with the vanilla-based ones; for the Great
  // Palace 4 or 6.
  std::vector<PalaceStyle> out;
  if (allow_vanilla) out = {PalaceStyle::Vanilla, PalaceStyle::Shuffled};
  for (PalaceStyle s : {PalaceStyle::Sequential, PalaceStyle::RandomWalk, PalaceStyle::VanillaWeighted,
                        PalaceStyle::Tower, PalaceStyle::Mirror, PalaceStyle::Reconstructed})
    if (!great_palace || (s != PalaceStyle::VanillaWeighted && s != PalaceStyle::Mirror)) out.push_back(s);
  return out;
}

PalaceStyle pick_style(const std::vector<PalaceStyle>& list, rng::Rng& rng) {
  const PalaceStyle* s = rng.pick(list);
  return s ? *s : PalaceStyle::Reconstructed;
}

// The two ends of the drawn room count by length (Short, Medium, Full, Random); palaces 2 and 4
// share a row.
struct CountRow {
  // Indexed by the numeric value of PalaceLength, so the columns must keep the order of that enum.
  // In each column `first` is the larger end.
  std::array<int64_t, 4> first, second;
};
constexpr std::array<CountRow, 7> kCountRows = {{
    {{11, 13, 16, 16}, {9, 10, 12, 7}},
    {{14, 17, 24, 24}, {11, 13, 18, 11}},
    {{12, 13, 17, 17}, {9, 10, 13, 8}},
    {{14, 17, 24, 24}, {11, 13, 18, 11}},
    {{16, 21, 32, 32}, {12, 16, 24, 14}},
    {{16, 20, 31, 31}, {12, 15, 23, 14}},
    {{36, 44, 63, 63}, {28, 33, 47, 28}},
}};

}  // namespace

// `palace` must be 1 to 7, since it indexes the tables after subtracting 1. A vanilla-based palace
// never exceeds the game's own count: palace 1 as Shuffled with a draw of 16 gets 14. A grown
// Great Palace drawn at 63 is cut to 61. The lower bound from min_count must not exceed the upper
// one, as std::clamp requires.
size_t room_count(uint8_t palace, PalaceLength len, PalaceStyle style, rng::Rng& rng) {
  const size_t i = palace - 1u;
  if (len == PalaceLength::Full && vanilla_based(style)) return kVanillaCounts[i];
  const CountRow& row = kCountRows[i];
  const int64_t n = rng.range(row.first[size_t(len)], row.second[size_t(len)]);
  const bool vb = vanilla_based(style);
  const int64_t lo = int64_t(min_count(uint8_t(i + 1), !vb));
  const int64_t hi = vb ? int64_t(kVanillaCounts[i]) : int64_t(i == 6 ? kGpCap : kGroupCap);
  return size_t(std::clamp(n, lo, hi));
}

namespace {

// The random choices scale with the palace's size: below 16 rooms at most 1 item room, from 16 to
// 25 at most 2, from 26 on at most 3. Random makes no draw for a small palace, while
// RandomIncludeZero draws even then, between 0 and 1.
size_t draw_item_rooms(flags::ItemRoomCount how, size_t count, rng::Rng& rng) {
  switch (how) {
    case flags::ItemRoomCount::Zero: return 0;
    case flags::ItemRoomCount::One: return 1;
    case flags::ItemRoomCount::Two: return 2;
    case flags::ItemRoomCount::Random:
      if (count < 16) return 1;
      return 1 + size_t(rng.index(count < 26 ? 2 : 3));
    case flags::ItemRoomCount::RandomIncludeZero: {
      const uint64_t m = count < 16 ? 1 : count < 26 ? 2 : 3;
      return size_t(rng.index(m + 1));
    }
  }
  return 1;
}

}  // namespace

// Each step reads what earlier ones settled: counts need the styles, item rooms need the capped
// counts, and boss exits and the Thunderbird need the styles again. Moving a draw shifts all later
// ones and changes what a seed produces.
Plan Plan::resolve(const flags::Flags& flags, rng::Rng& rng) {
  const flags::PalaceFlags& f = flags.palaces;
  Plan p;
  const std::vector<PalaceStyle> full = style_list(f.random_styles_allow_vanilla, false);

  if (is_random(f.gp_style)) {
    p.styles[6] = pick_style(style_list(f.random_styles_allow_vanilla, true), rng);
  } else {
    // A fixed choice of Mirror or VanillaWeighted becomes Reconstructed here, as the Great
    // Palace's random list lacks those two as well.
    p.styles[6] = f.gp_style == PalaceStyle::Mirror || f.gp_style == PalaceStyle::VanillaWeighted
                      ? PalaceStyle::Reconstructed
                      : f.gp_style;
  }
  // Drawn even when the normal style is fixed or chosen per palace, so the generator advances here
  // in every case.
  const PalaceStyle shared = pick_style(full, rng);
  for (size_t i = 0; i < 6; ++i) {
    switch (f.normal_style) {
      case PalaceStyle::Random:
      case PalaceStyle::RandomAll: p.styles[i] = shared; break;
      case PalaceStyle::RandomPerPalace: p.styles[i] = pick_style(full, rng); break;
      default: p.styles[i] = f.normal_style; break;
    }
  }

  for (size_t i = 0; i < 7; ++i)
    p.counts[i] = room_count(uint8_t(i + 1), i == 6 ? f.gp_length : f.normal_length, p.styles[i], rng);
  // The zero-based palace indices of each group, which must agree with the grouping the pass uses
  // for writing. The caps come before the item-room draw because that draw depends on the final
  // counts.
  constexpr size_t kGroupA[] = {0, 1, 4}, kGroupB[] = {2, 3, 5}, kGp[] = {6};
  cap_group(p.counts, p.styles, kGroupA, kGroupCap);
  cap_group(p.counts, p.styles, kGroupB, kGroupCap);
  cap_group(p.counts, p.styles, kGp, kGpCap);

  const auto cap_of = [&](size_t i) -> size_t {
    return p.styles[i] == PalaceStyle::Vanilla ? 1 : p.styles[i] == PalaceStyle::Shuffled ? 2 : 3;
  };
  for (size_t i = 0; i < 6; ++i) {
    size_t n = draw_item_rooms(f.item_rooms_per_palace, p.counts[i], rng);
    // Only the vanilla-based styles need cutting, since no draw exceeds 3: option Two leaves a
    // Vanilla palace with 1 and a Shuffled one with 2.
    if (p.styles[i] == PalaceStyle::Shuffled || p.styles[i] == PalaceStyle::Vanilla) n = std::min(n, cap_of(i));
    p.item_rooms[i] = n;
  }
  // Applied after the caps, this turns a drawn 0 into 1 when palace items are not shuffled.
  if (flags.items.shuffle_palace_items != flags::Tri::On)
    for (size_t& n : p.item_rooms) n = std::max<size_t>(n, 1);
  if (flags.items.mix_overworld_and_palace_items != flags::Tri::On) {
    const auto total = [&] {
      size_t s = 0;
      for (size_t n : p.item_rooms) s += n;
      return s;
    };
    // Tops up to at least 6 item rooms in total. A try that hits a palace at its cap costs a draw
    // and adds nothing, hence the limit of 100 tries. If every palace already has one, the total
    // is 6 and nothing is drawn.
    for (int k = 0; k < 100 && total() <= 5; ++k) {
      const size_t i = size_t(rng.index(6));
      // The top-up caps a Vanilla palace at 1 and every other at 3.
      const size_t cap = p.styles[i] == PalaceStyle::Vanilla ? 1 : 3;
      if (p.item_rooms[i] < cap) ++p.item_rooms[i];
    }
  }

  // The shared coin is the top bit of one raw draw, taken whatever the exit option is.
  const bool coin = (rng.next_u64() >> 63) != 0;
  for (size_t i = 0; i < 6; ++i) {
    switch (f.boss_rooms_exit) {
      case flags::BossRoomsExit::Overworld: p.boss_exits[i] = false; break;
      case flags::BossRoomsExit::Palace: p.boss_exits[i] = true; break;
      case flags::BossRoomsExit::RandomAll: p.boss_exits[i] = coin; break;
      case flags::BossRoomsExit::RandomPerPalace: p.boss_exits[i] = rng.index(2) == 1; break;
    }
    // Overrides the option after the draw, so a per-palace draw is spent even on a palace that
    // cannot use it.
    if (vanilla_based(p.styles[i]) || p.styles[i] == PalaceStyle::Tower) p.boss_exits[i] = false;
  }

  p.thunderbird_required = spells::resolve_tri(f.thunderbird_required, flags.start.random_flag_rate, rng);
  // A required Thunderbird wins over the removal option, and a Vanilla Great Palace keeps its own,
  // so this needs both the style and the line above.
  p.remove_thunderbird = f.remove_thunderbird && p.styles[6] != PalaceStyle::Vanilla && !p.thunderbird_required;

  switch (f.dark_hero_min_distance) {
    case flags::DarkHeroDistance::None: p.dark_hero_distance = 0; break;
    case flags::DarkHeroDistance::Short: p.dark_hero_distance = 8; break;
    case flags::DarkHeroDistance::Medium: p.dark_hero_distance = 12; break;
    case flags::DarkHeroDistance::Max:
      p.dark_hero_distance = p.styles[6] == PalaceStyle::Reconstructed ? 16 : 20;
      break;
  }

  for (size_t i = 0; i < 7; ++i) {
    switch (f.drop_style) {
      case flags::PalaceDropStyle::Entrance: p.drops[i] = 0; break;
      case flags::PalaceDropStyle::AnyExit: p.drops[i] = 1; break;
      case flags::PalaceDropStyle::AnythingGoes: p.drops[i] = 2; break;
      // Balanced picks between rules 0 and 1 for each palace separately and never yields 2.
      case flags::PalaceDropStyle::Balanced: p.drops[i] = rng.chance(2, 5) ? 1 : 0; break;
    }
  }

  p.blocking_rooms = f.blocking_rooms_in_any_palace;
  p.no_dup_layout = f.no_duplicate_rooms_by_layout;
  p.no_dup_enemies = f.no_duplicate_rooms_by_enemies;
  return p;
}

// Works without the generator by repeating the rules of Plan::resolve over every style the options
// could give. A change to the style lists, boss exits, item-room floor or Thunderbird rules there
// has to be repeated here.
Leeway Leeway::of(const flags::Flags& flags) {
  const flags::PalaceFlags& f = flags.palaces;
  Leeway w;
  for (size_t i = 0; i < 7; ++i) {
    const bool gp = i == 6;
    const PalaceStyle chosen = gp ? f.gp_style : f.normal_style;
    std::vector<PalaceStyle> styles = {chosen};
    if (is_random(chosen)) styles = style_list(f.random_styles_allow_vanilla, gp);
    if (gp && (chosen == PalaceStyle::Mirror || chosen == PalaceStyle::VanillaWeighted))
      styles = {PalaceStyle::Reconstructed};
    const auto any = [&](auto pred) { return std::ranges::any_of(styles, pred); };
    w.may_be_vanilla_based[i] = any(vanilla_based);
    // The boss arrays cover only palaces 1-6, so the Great Palace stops here.
    if (gp) break;
    w.boss_exit_counts[i] = any([](PalaceStyle s) { return !vanilla_based(s) && s != PalaceStyle::Tower; });
    w.boss_may_lead_on[i] = f.boss_rooms_exit != flags::BossRoomsExit::Overworld && w.boss_exit_counts[i];
    // Even with the Palace option a Tower's boss leads out, because resolve forces its exit flag
    // to false.
    w.boss_may_lead_out[i] =
        f.boss_rooms_exit != flags::BossRoomsExit::Palace || any([](PalaceStyle s) { return s == PalaceStyle::Tower; });
  }

  // The top-up only adds item rooms.
  switch (f.item_rooms_per_palace) {
    case flags::ItemRoomCount::Zero:
    case flags::ItemRoomCount::RandomIncludeZero: w.fewest_item_rooms = 0; break;
    case flags::ItemRoomCount::Two: w.fewest_item_rooms = 2; break;
    default: w.fewest_item_rooms = 1; break;
  }
  // The same floor of 1 that resolve applies.
  if (flags.items.shuffle_palace_items != flags::Tri::On)
    w.fewest_item_rooms = std::max<size_t>(w.fewest_item_rooms, 1);

  // A setting that is neither On nor Off leaves both outcomes open: the gate is possible, and so
  // is standing or going, depending on the removal flag.
  w.thunderbird_may_gate = f.thunderbird_required != flags::Tri::Off;
  const bool unrequired = f.thunderbird_required != flags::Tri::On;
  w.thunderbird_may_stand = unrequired && !f.remove_thunderbird;
  w.thunderbird_may_go = unrequired && f.remove_thunderbird;
  return w;
}

bool Plan::is_vanilla_game() const {
  // The styles alone do not decide: a Vanilla palace 1 planned with fewer than 14 rooms still has
  // to be rebuilt. For a plan from resolve the Thunderbird test follows from the Great Palace's
  // style, but a Plan filled in by other means needs it.
  return std::ranges::all_of(styles, [](PalaceStyle s) { return s == PalaceStyle::Vanilla; }) &&
         counts == kVanillaCounts &&
         std::ranges::all_of(item_rooms, [](size_t n) { return n == 1; }) && !remove_thunderbird;
}

}  // namespace vl_rando::palaces
