// The pass "hints": helpful hints, quest givers, teacher doors and town signs through the dialog
// table, then the community texts, the reveals, the file-select hash and the text-block size check.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "vl_rando/hints.hpp"
#include "vl_rando/passes.hpp"
#include "vl_rando/seed.hpp"
#include "vl_rando/spells.hpp"
#include "vl_rando/text.hpp"

namespace vl_rando::hints {

namespace {

// The town column also groups rows for place_helpful_hints: rows of the same town compete for one
// pick, and the tomb's nullopt counts as a group of its own. With the row at kFirstRow set apart,
// the other 14 rows form 8 groups, so 9 rows are picked per run.
constexpr HintSlot kSlots[] = {
    {"Rauru, woman in the street", 32, Town::Rauru},
    {"Rauru, man in the first house", 30, Town::Rauru},
    {"Rauru, child in the second house", 12, Town::Rauru},
    {"Ruto, woman in the street", 18, Town::Ruto},
    {"Ruto, woman in a house", 33, Town::Ruto},
    {"Saria, man at the gate", 28, Town::Saria},
    {"Mido, man in the first house", 45, Town::Mido},
    {"King's tomb", 51, std::nullopt},
    {"Nabooru, man in the first house", 67, Town::Nabooru},
    {"Nabooru, woman in the street", 64, Town::Nabooru},
    {"Darunia, writing on a wall", 77, Town::Darunia},
    {"Darunia, child in the street", 73, Town::Darunia},
    {"New Kasuto, woman at the gate", 83, Town::NewKasuto},
    {"New Kasuto, writing on a wall", 68, Town::NewKasuto},
    {"Old Kasuto, writing on a wall", 74, Town::OldKasuto},
};
// An index into kSlots, so adding or moving rows before that one means changing this number too.
constexpr size_t kFirstRow = 14;  // Old Kasuto's wall carries the first hint

constexpr std::string_view kFiller[] = {"I HAVE NOTHING USEFUL TO SAY.", "ASK SOMEONE ELSE. I JUST LIVE HERE.",
                                        "MY MEMORY IS FOGGY TODAY.", "SECRETS? NOT FROM ME."};

struct QuestGiver {
  uint8_t message;
  Town town;
  std::string_view quest;
};
// The quest words open the message and the reward from the same town's wizard follows, so long
// wording here pushes quest_hint_text to its shorter forms.
constexpr QuestGiver kQuestGivers[] = {
    {13, Town::Ruto, "FIND OUR TROPHY"},   {43, Town::Mido, "CURE MY GIRL"},    {79, Town::Darunia, "SAVE MY CHILD"},
    {65, Town::Nabooru, "BRING ME WATER"}, {22, Town::Saria, "FIND MY MIRROR"},
};

struct TeacherDoor {
  uint8_t message;
  Town town;
};
constexpr TeacherDoor kDoors[] = {{42, Town::Mido}, {78, Town::Darunia}};

// The sign message of each town, Rauru to Old Kasuto.
constexpr uint8_t kSigns[] = {11, 20, 29, 41, 62, 76, 86, 94};

constexpr std::string_view kSection = "Hints";

// Dialog texts are wrapped with line breaks, which would split a spoiler entry over several lines.
std::string flat(std::string_view text) {
  std::string s(text);
  std::ranges::replace(s, '\n', ' ');
  return s;
}

Result<void> write_message(Ctx& ctx, size_t message, std::string_view text) {
  auto t = text::table(ctx);
  if (!t) return std::unexpected(std::move(t.error()));
  return (*t)->set(message, text);
}

// Kind and number must both match, because `place` is a town for some kinds and a palace for
// others: 3 is Mido for a wizard but palace 3 for a palace. The pointer reaches into the caller's
// list and is null when nothing matches.
const Spot* first_spot(std::span<const Spot> spots, SpotKind kind, Town town) {
  const auto it = std::ranges::find_if(spots, [&](const Spot& s) { return s.kind == kind && s.place == uint8_t(town); });
  return it == spots.end() ? nullptr : &*it;
}

// The names must be spelled as in kKeyItems, since place_helpful_hints compares them as text to
// leave out what the player already holds.
std::vector<std::string> starting_items(const Ctx& ctx) {
  std::vector<std::string> out;
  const world::World& w = ctx.state.world;
  if (w.check_beatable) {
    for (uint8_t id = 0; id < kKeyItems.size(); ++id)
      if (w.start_inventory.has(world::ItemId{id})) out.push_back(dialog_item_name(world::ItemId{id}));
    return out;
  }
  const flags::StartFlags& f = ctx.flags.start;
  // Read by index beside kKeyItems below, so the flags must stand in the order of that list.
  const bool set[] = {f.start_with_candle, f.start_with_glove, f.start_with_raft,   f.start_with_boots,
                      f.start_with_flute,  f.start_with_cross, f.start_with_hammer, f.start_with_magic_key};
  for (size_t i = 0; i < kKeyItems.size(); ++i)
    if (set[i]) out.emplace_back(kKeyItems[i]);
  return out;
}

Result<void> place_quest_givers(Ctx& ctx, std::span<const Spot> spots) {
  for (const QuestGiver& g : kQuestGivers) {
    const Spot* spot = first_spot(spots, SpotKind::Wizard, g.town);
    // With no wizard spot for the town there is no reward to name, and the message keeps its
    // present text.
    if (!spot) continue;
    const std::string text = quest_hint_text(g.quest, *spot);
    ctx.spoiler.line(kSection, fmt::format("{} quest giver: {}", town_name(g.town), flat(text)));
    if (auto w = write_message(ctx, g.message, text); !w) return w;
  }
  for (const TeacherDoor& d : kDoors) {
    const Spot* spot = first_spot(spots, SpotKind::Teacher, d.town);
    if (!spot) continue;
    const std::string text = teacher_door_text(*spot);
    ctx.spoiler.line(kSection, fmt::format("{} teacher door: {}", town_name(d.town), flat(text)));
    if (auto w = write_message(ctx, d.message, text); !w) return w;
  }
  return {};
}

Result<void> place_town_signs(Ctx& ctx, std::span<const Spot> spots) {
  // The index into kSigns doubles as the town number, so the loop ends at Old Kasuto (7) and Bagu
  // (8) gets no sign.
  for (uint8_t t = 0; t < std::size(kSigns); ++t) {
    const Spot* spot = first_spot(spots, SpotKind::Wizard, Town(t));
    if (!spot) continue;
    const std::string text = town_sign_text(Town(t), *spot);
    ctx.spoiler.line(kSection, fmt::format("{} sign: {}", town_name(Town(t)), flat(text)));
    if (auto w = write_message(ctx, kSigns[t], text); !w) return w;
  }
  return {};
}

// Nothing for the default record; otherwise the run's hash on the file-select screen.
Result<void> draw_hash(Ctx& ctx) {
  if (ctx.flags == flags::Flags{}) return {};
  const auto written = write_select_screen_hash(ctx.rom, seed::hash_code(ctx.seed, ctx.flags));
  if (!written) return std::unexpected(written.error());
  // A heading that is not found is logged and the pass goes on, while a failed write ends it with
  // an error.
  if (!*written) ctx.log("hints: file-select heading not found, hash not drawn");
  return {};
}

}  // namespace

std::span<const HintSlot> hint_slots() { return kSlots; }

// Pairs up to four key items with speakers in different towns and gives the other rows a filler
// line. `used` receives just the messages that got a real hint; apply hands it on to
// place_community_text.
Result<void> place_helpful_hints(Ctx& ctx, std::span<const Spot> spots, std::vector<uint16_t>& used) {
  rng::Rng& rng = ctx.rng;
  const std::vector<std::string> start = starting_items(ctx);
  std::vector<const Spot*> candidates;
  for (std::string_view name : kKeyItems) {
    if (std::ranges::find(start, name) != start.end()) continue;
    const auto it = std::ranges::find_if(spots, [&](const Spot& s) { return s.name == name; });
    if (it != spots.end()) candidates.push_back(&*it);
  }
  rng.shuffle(candidates);
  // Cutting after the shuffle makes both the choice of items and their order random.
  if (candidates.size() > 4) candidates.resize(4);

  std::vector<size_t> chosen = {kFirstRow};
  std::vector<std::optional<Town>> towns;
  // Collects each group once. kFirstRow is left out here and below, so Old Kasuto, which has no
  // other row, is not picked twice.
  for (size_t r = 0; r < std::size(kSlots); ++r)
    if (r != kFirstRow && std::ranges::find(towns, kSlots[r].town) == towns.end()) towns.push_back(kSlots[r].town);
  rng.shuffle(towns);
  for (const std::optional<Town>& town : towns) {
    std::vector<size_t> rows;
    for (size_t r = 0; r < std::size(kSlots); ++r)
      if (r != kFirstRow && kSlots[r].town == town) rows.push_back(r);
    // `rows` cannot be empty, because the town was taken from a row that passed this same test.
    chosen.push_back(rows[rng.index(rows.size())]);
  }

  // One filler is drawn per run and shared by all rows without a hint; if it cannot be wrapped, it
  // is used as it stands.
  const std::string_view raw = kFiller[rng.index(std::size(kFiller))];
  const std::string filler = text::wrap(raw, text::kBoxLines).value_or(std::string(raw));

  std::vector<std::string> lines;
  // Hints go to the front of `chosen`. With 3 candidates, Old Kasuto and the first two shuffled
  // groups get them, and the other 6 picked rows get the filler.
  for (size_t i = 0; i < chosen.size(); ++i) {
    const HintSlot& slot = kSlots[chosen[i]];
    std::string text = filler;
    if (i < candidates.size()) {
      text = helpful_hint_text(rng, ctx.flags.hints.helpful_hints, *candidates[i]);
      lines.push_back(fmt::format("{}: {}", slot.label, flat(text)));
      used.push_back(slot.message);
    }
    if (auto w = write_message(ctx, slot.message, text); !w) return w;
  }
  for (size_t r = 0; r < std::size(kSlots); ++r) {
    // Compares message numbers rather than rows, so a row sharing its message with a picked one
    // could not overwrite the hint.
    if (std::ranges::any_of(chosen, [&](size_t c) { return kSlots[c].message == kSlots[r].message; })) continue;
    if (auto w = write_message(ctx, kSlots[r].message, filler); !w) return w;
  }
  // Held back until here, so a failed write leaves none of these lines in the spoiler.
  for (std::string& line : lines) ctx.spoiler.line(kSection, std::move(line));
  return {};
}

Result<void> apply(Ctx& ctx) {
  const flags::HintFlags& f = ctx.flags.hints;
  const flags::RandomFlagRate rate = ctx.flags.start.random_flag_rate;

  std::vector<Spot> spots;
  // Spots come from the solved world first, then from ctx.state.hint_spots, then from the vanilla
  // placement; each later source is used when the one before gives nothing.
  if (ctx.state.world.check_beatable) spots = spots_from_world(ctx.state.world);
  if (spots.empty()) spots = ctx.state.hint_spots.empty() ? vanilla_spots() : ctx.state.hint_spots;

  // A table already loaded in the state is enough; otherwise a trial read of the ROM decides. When
  // it fails, the wall and jar reveals and the hash still run.
  bool text_ok = ctx.state.text.has_value();
  if (!text_ok) {
    text_ok = text::read_vanilla_messages(ctx.rom).has_value();
    if (!text_ok) ctx.log("hints: dialog table unreadable, text options skipped");
  }

  std::vector<uint16_t> used;
  if (f.helpful_hints != flags::HelpfulHints::None && text_ok) {
    if (auto r = place_helpful_hints(ctx, spots, used); !r) return r;
  }
  // resolve_tri stands left of text_ok so that it runs, and can draw from ctx.rng, even when no
  // text can be written. Swapping the operands could change the draws that follow.
  if (spells::resolve_tri(f.spell_item_hints, rate, ctx.rng) && text_ok) {
    if (auto r = place_quest_givers(ctx, spots); !r) return r;
  }
  if (spells::resolve_tri(f.town_name_hints, rate, ctx.rng) && text_ok) {
    if (auto r = place_town_signs(ctx, spots); !r) return r;
  }
  if (ctx.flags.cosmetic.community_text && text_ok) {
    if (auto r = place_community_text(ctx, used); !r) return r;
  }
  if (f.reveal_walkthrough_walls) {
    if (auto r = reveal_walls(ctx); !r) return r;
  }
  if (f.reveal_hidden_jars) {
    if (auto r = reveal_hidden_jars(ctx); !r) return r;
  }
  if (auto r = draw_hash(ctx); !r) return r;

  // The size is final only after the steps above have set their messages, so the check comes last.
  // Text that is too long gives a retry error.
  if (ctx.state.text) {
    const size_t size = ctx.state.text->pack().block.size();
    if (size > text::kBlockSize)
      return std::unexpected(RandoError::retry(fmt::format("dialog text needs {} bytes of {}", size, text::kBlockSize)));
  }
  return {};
}

}  // namespace vl_rando::hints
