// Palace generation per palace: the room budget, the vanilla-based attempts and the grown
// attempts with their fall-backs, and the finishing of a grown layout's item and boss rooms.
#include "vl_rando/palaces/generate.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "vl_rando/palaces.hpp"
#include "vl_rando/palaces/write.hpp"
#include "vl_rando/sideview.hpp"

namespace vl_rando::palaces {

namespace {

using flags::PalaceStyle;
using gen::GrowStyle;
using rooms::Group;
using rooms::Needs;

// Builds the seven palaces in order, each within the rooms its group still has to spare. A palace
// is either rebuilt from the game's own graph and adjusted, or grown from parts drawn out of the
// pool; both ways loop over attempts until a layout is accepted or the attempts run out. A grown
// palace is first tested for whether its pool can supply enough open exits, and if not, the error
// says whether another draw could help or which options to change. Accepted grown layouts then get
// their item and boss scenes.
constexpr uint16_t kSix = Needs::Key | Needs::Jump | Needs::Fairy | Needs::Glove | Needs::Downstab | Needs::Upstab;

// A boss room that leads on into the palace loses its right-end wall: objects of id 9 at x >= 56.
constexpr uint8_t kBossWallId = 9, kBossWallX = 56, kLastPlayRow = 12;

// A style without a case here grows as Reconstructed.
GrowStyle grow_style(PalaceStyle s) {
  switch (s) {
    case PalaceStyle::Sequential: return GrowStyle::Sequential;
    case PalaceStyle::RandomWalk: return GrowStyle::RandomWalk;
    case PalaceStyle::VanillaWeighted: return GrowStyle::VanillaWeighted;
    case PalaceStyle::Tower: return GrowStyle::Tower;
    case PalaceStyle::Mirror: return GrowStyle::Mirror;
    case PalaceStyle::ReconstructedLoopy: return GrowStyle::Loopy;
    case PalaceStyle::Chaos: return GrowStyle::Chaos;
    default: return GrowStyle::Reconstructed;
  }
}

Group group_of(uint8_t palace) { return rooms::palace_def(palace).group; }

// A layout is taken when it validates (a vanilla-based one may keep exits its own graph leaves
// open) and needs no exit byte twice.
bool accepted(const Layout& l, const layout::LayoutRules& rules, bool open_exit_ok) {
  const auto v = layout::validate(l, rules);
  if (!v && !(open_exit_ok && std::holds_alternative<layout::OpenExit>(v.error()))) return false;
  // The game follows one link per exit byte: a layout needing a byte twice is not the one written.
  return !write::exit_byte_clash(l);
}

// The Thunderbird gates the boss only in palace 7, and only when it is required and not removed.
// The planned boss distance and drop rule apply to grown layouts alone.
layout::LayoutRules rules_for(const Plan& plan, uint8_t palace, bool grown) {
  layout::LayoutRules r;
  r.thunderbird_gates_boss = palace == 7 && plan.thunderbird_required && !plan.remove_thunderbird;
  if (grown) {
    r.min_boss_distance = palace == 7 ? plan.dark_hero_distance : 0;
    r.drop_rule = plan.drops[palace - 1];
  } else {
    r.drop_rule = 2;
  }
  return r;
}

// Each attempt starts again from the untouched vanilla graph, so nothing carries over from a
// rejected one but the state of the random stream. An error from the item room step ends the
// palace instead of costing an attempt.
Result<Layout> vanilla_based_palace(const GenInput& in, uint8_t p, size_t budget, rng::Rng& rng, size_t& used) {
  const Plan& plan = in.plan;
  const std::vector<Room> sources = item_room_sources(in.pool);
  const layout::LayoutRules rules = rules_for(plan, p, false);
  for (size_t a = 0; a < kVanillaAttempts; ++a) {
    ++used;
    Layout l = gen::vanilla(in.pool, p);
    // A Thunderbird room that cannot be spliced out stays as a normal room, which keeps the graph
    // connected and lets the shuffle and the shortening treat it like the others.
    if (p == 7 && plan.remove_thunderbird)
      if (const auto tb = layout::first_of(l.rooms, Role::Thunderbird))
        if (!gen::splice(l, *tb)) l.rooms[*tb].room.role = Role::Normal;
    if (plan.styles[p - 1] == PalaceStyle::Shuffled) gen::shuffle(l, rng);
    // The planned count is a goal and the budget a hard limit: with 20 planned and a budget of 25,
    // a layout stuck at 23 rooms goes on, while one stuck at 26 is dropped.
    const size_t target = std::min(budget, plan.counts[p - 1]);
    if (l.rooms.size() > target) gen::shorten(l, target, rng);
    if (l.rooms.size() > budget) continue;
    if (p <= 6)
      if (auto r = adjust_item_rooms(l, plan.item_rooms[p - 1], sources, in.pool, rng, in.vanilla); !r)
        return std::unexpected(r.error());
    if (accepted(l, rules, true)) return l;
  }
  return std::unexpected(RandoError::retry(fmt::format("palace {}: no valid vanilla-based layout", p)));
}

// The boss room's scene with its right-end wall taken out (the bytes as read when it has none).
Result<std::vector<uint8_t>> open_boss_scene(const rom::Rom& vanilla, const Room& boss) {
  auto read = sideview::read_at(vanilla, rooms::tables(boss.group).bank, boss.sideview_ptr);
  if (!read) return std::unexpected(read.error());
  // The count before the erase shows whether a wall was found; without one the original bytes are
  // returned and nothing is encoded again.
  const size_t before = read->scene.commands.size();
  std::erase_if(read->scene.commands, [](const sideview::Command& c) {
    return !c.has_extra && c.y <= kLastPlayRow && c.id == kBossWallId && c.x >= kBossWallX;
  });
  if (read->scene.commands.size() == before) return std::move(read->raw);
  auto bytes = read->scene.encode();
  if (!bytes) return std::unexpected(RandoError(bytes.error()));
  return std::move(*bytes);
}

// Runs on an accepted layout and changes scenes only, never rooms or links. The first item room
// that matches the palace's own by group and room number keeps its scene; other item rooms, a
// second copy of the own one included, get fresh scene bytes.
Result<void> finish_grown(const GenInput& in, Layout& l, std::optional<Room> own_item) {
  bool own_kept = false;
  for (layout::Placed& p : l.rooms) {
    if (p.room.role != Role::Item) continue;
    if (!own_kept && own_item && p.room.group == own_item->group && p.room.room == own_item->room) {
      own_kept = true;
      continue;
    }
    auto bytes = item_room_bytes(in.vanilla, p.room.group, p.room.sideview_ptr);
    if (!bytes) return std::unexpected(bytes.error());
    p.scene = std::move(*bytes);
  }
  if (l.boss_exits_into_palace)
    if (const auto b = l.boss()) {
      auto bytes = open_boss_scene(in.vanilla, l.rooms[*b].room);
      if (!bytes) return std::unexpected(bytes.error());
      l.rooms[*b].scene = std::move(*bytes);
    }
  return {};
}

// What decides a grown palace's reserves: its item rooms, a boss room that leads on, and the
// Great Palace's Thunderbird, kept and gating the boss or not.
struct Shape {
  size_t items = 0;
  bool boss_leads_on = false;
  std::optional<Room> thunderbird;
  bool gated = false;
};

// The error of a draw whose reserves the room pool cannot reach, so that every attempt at the
// palace would fail: a retry when another draw the options allow could grow it; otherwise one
// error at once, naming the options whose other values would.
RandoError cannot_grow(const GenInput& in, uint8_t p, const gen::GrowParams& params, const gen::Parts& parts) {
  // Repeats the reachability test with the shape's values in place of the drawn ones; length,
  // style and the normal rooms stay as they are.
  const auto grows = [&](const Shape& s) {
    gen::GrowParams q = params;
    q.boss_exits_into_palace = s.boss_leads_on;
    q.thunderbird_gates_boss = s.gated;
    gen::Parts r = parts;
    // Only the number of items matters to the test, so entries added or cut by the resize need no
    // real content.
    r.items.resize(s.items);
    r.thunderbird = s.thunderbird;
    return gen::reserves_reachable(q, r);
  };
  const Leeway* w = in.leeway;
  const size_t n = parts.items.size();
  const std::string what = p <= 6              ? fmt::format("{} item room{}", n, n == 1 ? "" : "s")
                           : parts.thunderbird ? std::string("the Thunderbird")
                                               : std::string("its boss");
  const std::string why = fmt::format("palace {}: its rooms cannot branch enough for {}", p, what);
  // Another draw may pick a vanilla-based style, which does not grow at all, so a retry can
  // succeed.
  if (w && w->may_be_vanilla_based[p - 1]) return RandoError::retry(why);

  // The draws the options allow, and other values of one option that would grow the palace (the
  // first that would, of each option).
  enum Option { ItemRooms, BossExit, Thunderbird };
  struct Other {
    Shape shape;
    Option option;
    std::string_view advice;
  };
  std::vector<Shape> allowed;
  std::vector<Other> others;
  if (p <= 6) {
    // Fewer item rooms never need more open exits, so testing the smallest allowed count is
    // enough. Without leeway the drawn values are the only ones allowed.
    const size_t fewest = std::min(n, w ? w->fewest_item_rooms : n);
    const bool drawn_on = params.boss_exits_into_palace;
    const bool may_on = w ? w->boss_may_lead_on[p - 1] : drawn_on;
    const bool may_out = w ? w->boss_may_lead_out[p - 1] : !drawn_on;
    const bool boss_exit_counts = w ? w->boss_exit_counts[p - 1] : params.style != GrowStyle::Tower;
    const auto shape = [](size_t items, bool on) { return Shape{items, on, std::nullopt, false}; };
    for (bool on : {false, true})
      if (on ? may_on : may_out) {
        allowed.push_back(shape(fewest, on));
        // Counts down from one below the fewest: with 2 it tries 1, then 0. The smallest change
        // that works is therefore the one that gets named.
        for (size_t k = fewest; k-- > 0;)
          others.push_back({shape(k, on), ItemRooms,
                            k == 0 && !in.shuffle_items
                                ? "\"Item rooms per palace\" Zero with \"Shuffle palace items\" On"
                                : "fewer \"Item rooms per palace\""});
      }
    // A boss that leads on splits the reserve. With 3 item rooms, a boss leading out needs 4 exits
    // kept open in one section, while one leading on needs 3 before it and 2 after it.
    if (!may_on && boss_exit_counts)
      others.push_back({shape(fewest, true), BossExit, "\"Boss rooms exit to\" More palace"});
    if (!may_out) others.push_back({shape(fewest, false), BossExit, "\"Boss rooms exit to\" Overworld"});
  } else {
    // Read from the pool again because the parts hold no Thunderbird when the plan removes it.
    const std::optional<Room> bird = build_grown(in.pool, 7, Role::Thunderbird);
    const Shape gate{0, false, bird, bird.has_value()}, stand{0, false, bird, false}, gone{};
    if (w && w->thunderbird_may_gate) allowed.push_back(gate);
    if (w && w->thunderbird_may_stand) allowed.push_back(stand);
    if (w && w->thunderbird_may_go) allowed.push_back(gone);
    // A Thunderbird that does not gate the boss keeps more exits open than none at all, so only
    // gating or removing it can help.
    if (bird) others.push_back({gate, Thunderbird, "\"Thunderbird required\" On"});
    others.push_back({gone, Thunderbird, "\"Remove Thunderbird\" with \"Thunderbird required\" Off"});
  }
  // One allowed draw that grows is enough to make a retry worthwhile; without leeway this is
  // skipped and the error is final.
  if (w && std::ranges::any_of(allowed, grows)) return RandoError::retry(why);

  std::vector<std::string_view> advice;
  std::vector<Option> named;
  for (const Other& o : others) {
    // Item rooms and the boss exit are named once each, by their first value that works. The
    // Thunderbird's two entries are different remedies, so both may be named.
    const bool once = o.option != Thunderbird;
    if ((once && std::ranges::find(named, o.option) != named.end()) || !grows(o.shape)) continue;
    named.push_back(o.option);
    advice.push_back(o.advice);
  }
  // No single option helps, so the plain reason is given without advice.
  if (advice.empty()) return RandoError::plain(why);
  return RandoError(RandoError::Kind::Flags, fmt::format("{}; choose {}", why, fmt::join(advice, " or ")));
}

Result<Layout> grown_palace(const GenInput& in, uint8_t p, size_t budget, rng::Rng& rng,
                            std::vector<std::string>& log, size_t& used) {
  const Plan& plan = in.plan;
  auto parts = grown_parts(in, p, rng);
  if (!parts) return std::unexpected(parts.error());

  const size_t planned = plan.counts[p - 1];
  // Allows some overshoot, but never past the budget: 20 planned rooms may become 26, or 23 when
  // the budget is 23.
  const size_t max_len = std::min(budget, planned + 6);
  const GrowStyle planned_style = grow_style(plan.styles[p - 1]);
  // The bans on duplicates are dropped from 22 planned rooms up and never apply to palace 7. The
  // boss exit is likewise limited to palaces 1 to 6, and the gating Thunderbird to palace 7.
  gen::GrowParams params{
      .length = std::min(budget, planned),
      .palace = p,
      .style = planned_style,
      .boss_exits_into_palace = p <= 6 && plan.boss_exits[p - 1],
      .thunderbird_gates_boss = p == 7 && plan.thunderbird_required,
      .no_duplicate_by_layout = p <= 6 && plan.no_dup_layout && planned < 22,
      .no_duplicate_by_enemies = p <= 6 && plan.no_dup_enemies && planned < 22,
  };
  // Reserves the pool cannot reach fail every attempt, the Reconstructed fall-back's too.
  if (!gen::reserves_reachable(params, *parts)) return std::unexpected(cannot_grow(in, p, params, *parts));
  const layout::LayoutRules rules = rules_for(plan, p, true);
  const std::optional<Room> own_item = build_grown(in.pool, p, Role::Item);

  // One builder serves all attempts, as each growth starts it afresh. The parts are drawn once, so
  // a retry changes the arrangement and not the set of item rooms on offer.
  gen::Builder builder(*parts, rng);
  size_t too_long = 0;
  for (size_t a = 0;;) {
    if (a == kGrowAttempts)
      return std::unexpected(
          RandoError::retry(fmt::format("palace {}: {} found no valid layout", p, gen::label(planned_style))));
    // Oversized layouts are counted since the last cut, not in a row. At the limit the requested
    // length drops by one and the count restarts, down to the minimum for the palace.
    if (too_long >= kTooLongLimit && params.length > min_count(p, true)) {
      --params.length;
      too_long = 0;
    }
    // Tested before the attempt counter moves on, so the switch happens once. The remaining
    // attempts run as Reconstructed with the duplicate bans lifted, while the final error still
    // names the planned style.
    if (a == kGrowSwitch && params.style != GrowStyle::Reconstructed) {
      log.push_back(fmt::format("palaces: palace {}: {} kept getting stuck; built as Reconstructed", p,
                                gen::label(params.style)));
      params.style = GrowStyle::Reconstructed;
      params.no_duplicate_by_layout = params.no_duplicate_by_enemies = false;
    }
    ++a;
    ++used;
    auto l = gen::grow_why(builder, params);
    if (!l) continue;
    // The size includes the images Mirror adds, since they are appended before the layout is
    // returned.
    if (l->rooms.size() > max_len) {
      ++too_long;
      continue;
    }
    if (!accepted(*l, rules, false)) continue;
    // Chaos leaves one-way links, so each room must be able to get back to the entrance. After the
    // fall-back the style is Reconstructed and this test no longer applies.
    if (params.style == GrowStyle::Chaos && !gen::strongly_connected(*l)) continue;
    if (auto r = finish_grown(in, *l, own_item); !r) return std::unexpected(r.error());
    return std::move(*l);
  }
}

}  // namespace

// The result is a mask of the needs a room may have; a room with any bit outside it is left out of
// the pool. Palace 2 gets the glove only when items are shuffled: without blocking rooms that
// makes key, jump and glove, otherwise key and jump.
uint16_t allowed_needs(uint8_t palace, bool blocking_rooms, bool shuffle_items) {
  const uint16_t glove2 = shuffle_items ? Needs::Glove : 0;
  if (blocking_rooms) {
    if (palace == 2) return uint16_t(Needs::Key | Needs::Jump | Needs::Fairy | Needs::Downstab | Needs::Upstab | glove2);
    return kSix;
  }
  switch (palace) {
    case 1: return Needs::Key;
    case 2: return uint16_t(Needs::Key | Needs::Jump | glove2);
    case 3: return Needs::Key | Needs::Glove | Needs::Downstab | Needs::Upstab;
    case 4:
    case 5: return Needs::Key | Needs::Jump | Needs::Fairy;
    case 6: return Needs::Key | Needs::Jump | Needs::Fairy | Needs::Glove;
    default: return kSix;
  }
}

// Palaces already built count with their real size and later ones of the same group with their
// planned size. If those are 14 and 20, the cap less 34 remains, so rooms an earlier palace saved
// pass to the later ones.
size_t room_budget(uint8_t palace, const Plan& plan, std::span<const Layout> built) {
  const Group g = group_of(palace);
  size_t used = 0;
  for (const Layout& l : built)
    if (group_of(l.palace) == g) used += l.rooms.size();
  for (uint8_t q = palace + 1; q <= 7; ++q)
    if (group_of(q) == g) used += plan.counts[q - 1];
  const size_t cap = g == Group::Gp ? kGpCap : kGroupCap;
  // Sizes are unsigned, so an overdrawn group has to give 0 here instead of wrapping round to a
  // huge budget.
  return cap > used ? cap - used : 0;
}

Result<gen::Parts> grown_parts(const GenInput& in, uint8_t p, rng::Rng& rng) {
  const Plan& plan = in.plan;
  gen::Parts parts;
  auto entrance = build_grown(in.pool, p, Role::Entrance);
  if (!entrance) return std::unexpected(RandoError::plain(fmt::format("palace {}: no entrance room", p)));
  auto boss = build_grown(in.pool, p, Role::Boss);
  if (!boss) return std::unexpected(RandoError::plain(fmt::format("palace {}: no boss", p)));
  parts.entrance = std::move(*entrance);
  parts.boss = std::move(*boss);
  if (p == 7 && !plan.remove_thunderbird) parts.thunderbird = build_grown(in.pool, 7, Role::Thunderbird);

  const uint16_t allowed = allowed_needs(p, plan.blocking_rooms, in.shuffle_items);
  for (const auto& [key, r] : in.pool.rooms) {
    // Palace 7 draws from the Great Palace group alone, and palaces 1 to 6 from all the other
    // groups together.
    if ((key.group == Group::Gp) != (p == 7) || r.role != Role::Normal || (r.needs.mask & ~allowed)) continue;
    // Rooms that share both layout and enemy data count as one, so such a room is not drawn more
    // often for being listed twice.
    const bool seen = std::ranges::any_of(parts.normals, [&](const Room& q) {
      return q.sideview_ptr == r.sideview_ptr && q.enemy_ptr == r.enemy_ptr;
    });
    if (!seen) parts.normals.push_back(r);
  }

  const size_t n = p <= 6 ? plan.item_rooms[p - 1] : 0;
  if (n > 0) {
    // The palace's own item room goes in first and is not held to the one-exit rule below.
    if (auto own = build_grown(in.pool, p, Role::Item)) parts.items.push_back(std::move(*own));
    const std::vector<Room> sources = item_room_sources(in.pool);
    constexpr size_t kItemTries = 21;
    // The tries are limited, so fewer than n item rooms may come out. The growing code goes by the
    // size of parts.items, not by the planned number.
    for (size_t t = 0; t < kItemTries && parts.items.size() < n; ++t) {
      if (sources.empty()) break;
      const size_t r = size_t(rng.index(sources.size()));
      const Room& c = sources[(r + t) % sources.size()];
      // Only dead ends qualify, with a drop landing counted as a way in: a room with just a left
      // exit passes, one with left and right does not.
      if (size_t(c.left) + c.right + c.up + c.down + c.drop + c.landing == 1) parts.items.push_back(c);
    }
  }
  return parts;
}

Result<Layout> generate_palace(const GenInput& in, uint8_t palace, size_t budget, rng::Rng& rng,
                               std::vector<std::string>& log, size_t* attempts) {
  size_t used = 0;
  const bool vb = vanilla_based(in.plan.styles[palace - 1]);
  auto l = vb ? vanilla_based_palace(in, palace, budget, rng, used) : grown_palace(in, palace, budget, rng, log, used);
  // Written before the error check, so failed palaces report their attempts too.
  if (attempts) *attempts = used;
  if (!l) return l;
  if (palace <= 6 && in.random_item_count)
    if (auto r = item_count_clouds(*l, in.vanilla); !r) return std::unexpected(r.error());
  return l;
}

// The order matters: each budget depends on the layouts already in out. The first palace to fail
// ends the run and the finished ones are discarded, but the attempt total still includes the
// failed palace.
Result<std::vector<Layout>> generate_all(const GenInput& in, rng::Rng& rng, std::vector<std::string>& log,
                                         size_t* attempts) {
  std::vector<Layout> out;
  out.reserve(7);
  size_t total = 0;
  for (uint8_t p = 1; p <= 7; ++p) {
    size_t used = 0;
    auto l = generate_palace(in, p, room_budget(p, in.plan, out), rng, log, &used);
    total += used;
    if (attempts) *attempts = total;
    if (!l) return std::unexpected(l.error());
    out.push_back(std::move(*l));
  }
  return out;
}

}  // namespace vl_rando::palaces
