/*
 * Runs the overworld stage as a retry loop. The vanilla continents are read once, and each turn
 * starts from fresh copies of them, of the world and of the ROM, so a failed turn leaves nothing
 * behind in the context but an advanced random generator. A failed check or a Retry error asks for
 * another turn, while an error of another kind ends the pass. The winning ROM gets its encounter
 * rates and scenes before it and the world replace the context's, and the spoiler lines come after
 * that.
 */
#include "vl_rando/overworld/pass.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "vl_base/text.hpp"
#include "vl_rando/overworld/connect.hpp"
#include "vl_rando/overworld/continent.hpp"
#include "vl_rando/overworld/encounters.hpp"
#include "vl_rando/overworld/gen.hpp"
#include "vl_rando/overworld/shuffle.hpp"
#include "vl_rando/overworld/sync.hpp"
#include "vl_rando/overworld/write.hpp"
#include "vl_rando/passes.hpp"

namespace vl_rando::overworld {

namespace {

using continent::Continent;
using continent::Reveal;
using Conts = std::array<Continent, 4>;

constexpr uint8_t kEast = uint8_t(map::index(Cont::East));
// "Almost nothing": fewer locations than this taken from the start.
constexpr size_t kFewestTaken = 3;
constexpr uint8_t kAllMagic = 8, kAllHearts = 8;

// A passing attempt: what the pass commits.
struct Passed {
  Conts conts;
  connect::Assignment assignment;
  world::World world;
  rom::Rom rom;
};
// An attempt's failure text; none when it passed. Other errors end the pass.
using Turn = std::optional<std::string>;

bool debug_on() { return std::getenv("OW_DEBUG") != nullptr; }

// A retry error becomes the attempt's failure text.
Result<Turn> failed(RandoError e) {
  if (e.kind != RandoError::Kind::Retry) return std::unexpected(std::move(e));
  return Turn{std::move(e.text)};
}

void remove_minor(Continent& k) {
  for (uint8_t s : k.placed()) {
    const loc::LocDef* d = loc::def_of(k.cont, s);
    if (!d || d->kind != loc::LocKind::Minor) continue;
    k.present[s] = false;
    k.reveal[s].reset();
    k.locs_changed = true;
  }
}

// The places the plan does not hide show their own tile.
void unhide(Continent& east, const Plan& plan) {
  for (uint8_t i = 0; i < loc::kSlots; ++i) {
    const auto r = east.reveal[i];
    // Flute answers to hide_palace and Hammer to hide_kasuto; a slot with no reveal matches
    // neither and is skipped.
    if (!((r == Reveal::Flute && !plan.hide_palace) || (r == Reveal::Hammer && !plan.hide_kasuto))) continue;
    east.reveal[i].reset();
    east.locs_changed = true;
    const loc::Loc& l = east.locs[i];
    // A y below the bias wraps to a large row and is caught by the next test: with a bias of 30, y
    // = 10 gives 236. Such a slot has lost its hiding but paints no tile.
    const uint8_t row = uint8_t(l.y - loc::kRowBias);
    if (row >= map::kRows) continue;
    if (l.x < map::kCols) east.grid[map::cell(row, l.x)] = east.icon[i];
    east.map_changed = true;
  }
}

// Draws from ctx.rng run in a fixed order: connections, then the continents in turn, then the
// palace swap. Moving a step changes what a given seed produces.
Result<Turn> attempt(Ctx& ctx, const Plan& plan, const Conts& read, bool items_fixed, Passed& p) {
  p.conts = read;
  Conts& conts = p.conts;
  p.assignment = connect::assign(plan.connections, ctx.rng, plan);
  connect::apply(conts, p.assignment, plan);
  for (Continent& k : conts) {
    Result<void> made;
    if (plan.biome(k.cont) == Biome::VanillaShuffle) {
      made = shuffle::shuffle(k, ctx.rng, plan.legacy_shuffle, plan.shuffle_hidden);
    } else if (plan.biome(k.cont) != Biome::Vanilla) {
      made = gen::generate(k, plan, ctx.rng);
    }
    if (!made) return failed(std::move(made.error()));
    if (plan.less_important == LessImportantLocations::Remove) remove_minor(k);
  }
  unhide(conts[kEast], plan);
  if (plan.palace_swap) connect::swap_palaces(conts, plan, ctx.rng);
  if (auto clash = connect::dock_clash(conts)) return Turn{std::move(*clash)};

  p.world = ctx.state.world;
  sync::sync(p.world, conts);
  if (p.assignment != connect::VANILLA_ASSIGNMENT) connect::sync(p.world, conts, p.assignment);
  // Checked before the ROM is cloned, so a layout that fails costs no copy and no writing.
  if (auto why = check_world(p.world, items_fixed)) return Turn{std::move(*why)};

  p.rom = ctx.rom.clone();
  const bool legacy = plan.biome(Cont::East) == Biome::VanillaShuffle && plan.legacy_shuffle;
  const bool east_changed = conts[kEast].locs_changed || conts[kEast].map_changed;
  if (auto w = write::write_all(p.rom, conts, legacy, east_changed); !w) return failed(std::move(w.error()));
  return Turn{};
}

// Rates and scenes on the passing attempt's ROM; the scene lines.
Result<std::vector<std::string>> finish_encounters(Ctx& ctx, const Plan& plan, rom::Rom& rom) {
  const auto& r = plan.rates;
  if (auto set = encounters::set_rates(rom, encounters::pack_rates(r[0], r[1], r[2])); !set)
    return std::unexpected(std::move(set.error()));
  std::vector<std::string> lines;
  if (!plan.shuffle_encounters) return lines;
  struct Bank {
    uint8_t bank;
    std::string_view name;
    bool lava;
  };
  for (const Bank& b : {Bank{1, "West/DM", false}, Bank{2, "East/Maze", plan.lava_encounters}}) {
    auto changes = encounters::shuffle_scenes(rom, b.bank, ctx.rng, plan.unsafe_encounters, b.lava);
    if (!changes) return std::unexpected(std::move(changes.error()));
    // The low six bits of v are the area and the bits above them the page: in bank 1, t = 2 and v
    // = 69 give "West/DM: grass (north) -> area 5 page 1".
    for (const auto& [t, v] : *changes)
      lines.push_back(fmt::format("{}: {} -> area {} page {}", b.name, scene_name(t), v & 63, v >> 6));
  }
  return lines;
}

}  // namespace

bool skips(const Plan& plan) {
  for (Biome b : plan.biomes)
    if (b != Biome::Vanilla) return false;
  for (EncounterRate r : plan.rates)
    if (r != EncounterRate::Normal) return false;
  // Both hide switches must be on, since turning one off makes unhide edit East Realm even with
  // every biome Vanilla.
  return plan.connections == ContinentConnections::Normal && !plan.palace_swap && plan.hide_palace &&
         plan.hide_kasuto && !plan.shuffle_encounters;
}

std::optional<std::string> check_world(const world::World& w, bool items_fixed) {
  if (w.check_beatable) {
    // With every item, full hearts and full magic in hand, whatever stays out of reach is cut off
    // by the map itself, not by where the items lie.
    world::ItemSet every = 0;
    for (uint8_t id = 0; id < world::kIdLimit; ++id) every |= world::ItemSet{1} << id;
    const std::vector<bool> reach = w.reach_spots(every, kAllMagic);
    std::vector<std::string> names;
    for (size_t i = 0; i < w.spots.size(); ++i)
      if (w.spots[i].required && w.spots[i].on_map && !reach[i]) names.push_back(w.spots[i].name);
    const std::vector<bool> got = w.reachable(reach, world::Inventory{every, kAllHearts, kAllMagic});
    for (size_t i = 0; i < w.locs.size(); ++i) {
      const world::ItemLoc& l = w.locs[i];
      if (l.required && w.spots[l.spot].on_map && !got[i]) names.push_back(l.name);
    }
    if (!names.empty()) return fmt::format("unreachable with every item: {}", fmt::join(names, ", "));
    const world::Reach taken = w.solve_from(w.start_inventory);
    if (std::ranges::count(taken.taken, true) < std::ptrdiff_t(kFewestTaken))
      return std::string("almost nothing is reachable from the start");
  }
  // Applies even when check_beatable is off and the block above was skipped.
  if (items_fixed)
    if (auto why = w.unbeatable_reason()) return fmt::format("with the items where they are: {}", *why);
  return std::nullopt;
}

// The view points into the caller's text. "unreachable with every item: " fills 29 of the 48
// characters, so 19 characters of names are left to tell such failures apart.
std::string_view reason_key(std::string_view text) { return text.substr(0, std::min(text.size(), kReasonKey)); }

std::string map_form(const Reasons& reasons) {
  std::string out = "{";
  for (const auto& [key, count] : reasons) {
    if (out.size() > 1) out += ", ";
    out += fmt::format("{}: {}", vl_base::text::debug_quote(key), count);
  }
  return out + "}";
}

Result<void> apply(Ctx& ctx, Tally* tally) {
  // Resolving draws from ctx.rng, so the generator has moved on even when the pass is skipped.
  // This return and the one in the loop below come before the tally is reset and leave it
  // untouched.
  const Plan plan = resolve(ctx);
  if (skips(plan)) return {};
  Conts read;
  for (Cont c : map::kConts) {
    auto k = Continent::vanilla(ctx.vanilla, c);
    if (!k) {
      // A vanilla continent that cannot be read is no error: the reason is logged and the
      // overworld stays as it is.
      ctx.log(fmt::format("overworld: skipped ({})", k.error().text));
      return {};
    }
    read[map::index(c)] = std::move(*k);
  }
  // A Random switch counts as not fixed.
  const bool items_fixed =
      ctx.flags.items.shuffle_palace_items == flags::Tri::Off && ctx.flags.items.shuffle_overworld_items == flags::Tri::Off;

  Tally local;
  Tally& t = tally ? *tally : local;
  t = {};
  std::string last_reason;
  Passed passed;
  for (;;) {
    // Each failure is counted at the top of the next round, so the 200th is in the tally before
    // the pass gives up. An attempt with an empty reason adds no entry.
    if (t.attempts != 0 && !last_reason.empty()) ++t.reasons[std::string(reason_key(last_reason))];
    if (t.attempts == kAttempts) {
      if (debug_on()) fmt::print(stderr, "overworld gave up this attempt: {}\n", map_form(t.reasons));
      return std::unexpected(RandoError::retry(fmt::format("overworld: {}", last_reason)));
    }
    ++t.attempts;
    auto turn = attempt(ctx, plan, read, items_fixed, passed);
    if (!turn) return std::unexpected(std::move(turn.error()));
    if (!*turn) break;
    last_reason = std::move(**turn);
  }

  // Runs on the passing copy ahead of the commit, so an error here still leaves the context's ROM
  // and world alone.
  auto scenes = finish_encounters(ctx, plan, passed.rom);
  if (!scenes) return std::unexpected(std::move(scenes.error()));
  ctx.rom = std::move(passed.rom);
  ctx.state.world = std::move(passed.world);
  const uint32_t failures = t.attempts - 1;
  if (!t.reasons.empty()) ctx.log(fmt::format("overworld: {} failed attempts first: {}", failures, map_form(t.reasons)));
  if (debug_on()) fmt::print(stderr, "overworld done after {} retries: {}\n", failures, map_form(t.reasons));
  spoil(ctx, passed.conts, plan, *scenes);
  connect::spoil(ctx, passed.assignment);
  t.conts = std::move(passed.conts);
  return {};
}

Result<void> apply(Ctx& ctx) { return apply(ctx, nullptr); }

}  // namespace vl_rando::overworld
