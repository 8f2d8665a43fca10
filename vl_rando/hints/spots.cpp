// Hint spots and the hint texts built from them.
#include <fmt/format.h>

#include <array>
#include <optional>

#include "vl_base/text.hpp"
#include "vl_rando/hints.hpp"
#include "vl_rando/text.hpp"

namespace vl_rando::hints {

namespace {

using overworld::map::Cont;
using world::ItemId;
using world::LocKey;

// Indexed by the number of a Town, so the order must follow that enum.
constexpr std::array<std::string_view, kTowns> kTownNames = {
    "RAURU", "RUTO", "SARIA", "MIDO", "NABOORU", "DARUNIA", "NEW KASUTO", "OLD KASUTO", "BAGU"};
// Indexed by the number of a Cont, so the order must follow that enum.
constexpr std::array<std::string_view, 4> kRegions = {"THE WEST", "DEATH MOUNTAIN", "THE EAST", "MAZE ISLAND"};

// The helpful-hint templates, by where the item lies.
constexpr std::string_view kElsewhereSet[] = {"THE {ITEM} LIES OUT IN {REGION}.",
                                          "SEARCH {REGION} FOR THE {ITEM}."};
constexpr std::string_view kPalaceSet[] = {"A PALACE IN {REGION} HIDES THE {ITEM}.",
                                       "THE {ITEM} SLEEPS IN A PALACE OF {REGION}."};
constexpr std::string_view kTownSet[] = {"SOMEONE IN {REGION} HAS THE {ITEM}.",
                                     "A TOWN OF {REGION} KEEPS THE {ITEM}."};
// Used when the hint may name the exact town or palace; the sets above name just the region.
constexpr std::string_view kPlaceSet[] = {"{PLACE} HOLDS THE {ITEM}.", "THE {ITEM} WAITS IN {PLACE}.",
                                      "SEEK THE {ITEM} IN {PLACE}."};

constexpr size_t kBoxLines = text::kBoxLines;
constexpr size_t kLine = size_t(text::kLineWidth);

// The first 11 characters (code points, not bytes): what a name that cannot be wrapped shows.
std::string first_line(std::string_view name) {
  size_t end = 0;
  // utf8_next moves `end` past one character, so the cut does not fall inside a multi-byte one.
  for (size_t n = 0; n < kLine && end < name.size(); ++n) vl_base::text::utf8_next(name, end);
  return std::string(name.substr(0, end));
}

// The first candidate that wraps into `lines` lines, else the name's first line.
std::string first_fit(std::initializer_list<std::string> candidates, std::string_view name,
                      size_t lines = kBoxLines) {
  // Callers list the fullest wording first and the bare name last, so a long name costs detail
  // before it is cut short.
  for (const std::string& c : candidates)
    if (auto w = text::wrap(c, lines)) return std::move(*w);
  return first_line(name);
}

// Every occurrence of `key` in `s` replaced by `value`.
void replace_all(std::string& s, std::string_view key, std::string_view value) {
  // The search resumes behind the inserted value, so a value that contains the key cannot make the
  // loop run forever.
  for (size_t at = s.find(key); at != std::string::npos; at = s.find(key, at + value.size()))
    s.replace(at, key.size(), value);
}

// A dialog-font character, once lower case is folded to capitals.
bool in_dialog_font(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view(" !*,-./?").find(c) != std::string_view::npos;
}

// Town-location index to (kind, town): the wizards 0-8, then the townspeople and teachers.
std::optional<std::pair<SpotKind, uint8_t>> town_spot(uint8_t index) {
  if (index <= 8) return std::pair{SpotKind::Wizard, index};
  switch (index) {
    case 9: return std::pair{SpotKind::Townsperson, uint8_t(Town::Saria)};
    case 10: return std::pair{SpotKind::Townsperson, uint8_t(Town::Nabooru)};
    case 11: return std::pair{SpotKind::Townsperson, uint8_t(Town::Bagu)};
    case 12: return std::pair{SpotKind::Teacher, uint8_t(Town::Mido)};
    case 13: return std::pair{SpotKind::Teacher, uint8_t(Town::Darunia)};
    case 14:
    case 15: return std::pair{SpotKind::Townsperson, uint8_t(Town::NewKasuto)};
    default: return std::nullopt;
  }
}

// The palace a palace location stands for: the location-table slots 52-54 of the West Realm,
// the East Realm and Maze Island hold palaces 1-3, 5-7 and 4; elsewhere the key's own number.
uint8_t palace_of(uint8_t key_palace, Cont cont, uint8_t slot) {
  // Slot 53 gives k = 1: palace 2 in the West, palace 6 in the East. On Maze Island just slot 52
  // is mapped, to palace 4, and 53 and 54 keep the key's number.
  if (slot < 52 || slot > 54) return key_palace;
  const uint8_t k = uint8_t(slot - 52);
  switch (cont) {
    case Cont::West: return uint8_t(1 + k);
    case Cont::East: return uint8_t(5 + k);
    case Cont::Maze: return k == 0 ? uint8_t{4} : key_palace;
    case Cont::DeathMountain: break;
  }
  return key_palace;
}

}  // namespace

std::string_view town_name(Town town) {
  const auto i = size_t(town);
  return i < kTownNames.size() ? kTownNames[i] : std::string_view{};
}

std::string_view region_name(Cont cont) {
  const auto i = size_t(cont);
  return i < kRegions.size() ? kRegions[i] : std::string_view{};
}

// The result must match the spelling of kKeyItems, because place_helpful_hints finds spots by
// name. Three cases have fixed names; the rest are folded to capitals and lose characters the font
// lacks, an apostrophe for example.
std::string dialog_item_name(ItemId id) {
  // A range test, so it relies on the P-bag ids lying next to each other with the 50 bag first and
  // the 500 bag last.
  if (id.value >= ItemId::Pbag50.value && id.value <= ItemId::Pbag500.value) return "P-BAG";
  if (id == ItemId::OneUp) return "1-UP DOLL";
  if (id == ItemId::BagusNote) return "BAGUS NOTE";
  std::string out;
  for (char c : id.name()) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (in_dialog_font(c)) out.push_back(c);
  }
  return out;
}

// The fallback when neither the world nor the state supplies spots. Names are given as they appear
// in dialog, since they do not pass through dialog_item_name.
std::vector<Spot> vanilla_spots() {
  constexpr uint8_t kWizardTowns[] = {0, 1, 2, 3, 4, 5, 6, 7};
  constexpr std::string_view kSpellNames[] = {"SHIELD", "JUMP", "LIFE", "FAIRY", "FIRE", "REFLECT", "SPELL",
                                              "THUNDER"};
  std::vector<Spot> out = wizard_spots(kWizardTowns, kSpellNames);
  // Entries added here are not marked learned, unlike those from wizard_spots, so quest_hint_text
  // would word them with "GET THE".
  const auto add = [&](std::string_view name, SpotKind kind, uint8_t place, Cont cont) {
    out.push_back({std::string(name), kind, place, false, cont});
  };
  add("DOWNSTAB", SpotKind::Teacher, uint8_t(Town::Mido), Cont::West);
  add("UPSTAB", SpotKind::Teacher, uint8_t(Town::Darunia), Cont::East);
  add("CANDLE", SpotKind::Palace, 1, Cont::West);
  add("GLOVE", SpotKind::Palace, 2, Cont::West);
  add("RAFT", SpotKind::Palace, 3, Cont::West);
  add("BOOTS", SpotKind::Palace, 4, Cont::Maze);
  add("FLUTE", SpotKind::Palace, 5, Cont::East);
  add("CROSS", SpotKind::Palace, 6, Cont::East);
  add("HAMMER", SpotKind::Elsewhere, 0, Cont::DeathMountain);
  add("MAGIC KEY", SpotKind::Townsperson, uint8_t(Town::OldKasuto), Cont::East);
  add("TROPHY", SpotKind::Elsewhere, 0, Cont::West);
  add("MEDICINE", SpotKind::Elsewhere, 0, Cont::West);
  add("CHILD", SpotKind::Elsewhere, 0, Cont::Maze);
  add("MIRROR", SpotKind::Townsperson, uint8_t(Town::Saria), Cont::West);
  add("WATER", SpotKind::Townsperson, uint8_t(Town::Nabooru), Cont::East);
  add("BAGUS NOTE", SpotKind::Townsperson, uint8_t(Town::Bagu), Cont::West);
  return out;
}

// Keeps the order of world.locs, which decides what first_spot finds when several spots share a
// kind and town.
std::vector<Spot> spots_from_world(const world::World& world) {
  std::vector<Spot> out;
  for (const world::ItemLoc& loc : world.locs) {
    // Guards both the item dereferenced below and the index into world.spots; such locations yield
    // no spot.
    if (!loc.item || loc.spot >= world.spots.size()) continue;
    const world::Spot& where = world.spots[loc.spot];
    const Cont cont = Cont(where.cont);
    Spot s;
    switch (loc.key.kind) {
      case LocKey::kOverworld: s.kind = SpotKind::Elsewhere; break;
      case LocKey::kTown: {
        const auto t = town_spot(loc.key.a);
        // Continues the outer loop, so a location with an unknown town index is dropped rather
        // than listed without a town.
        if (!t) continue;
        s.kind = t->first;
        s.place = t->second;
        break;
      }
      case LocKey::kPalaceItem:
        s.kind = SpotKind::Palace;
        // The slot is tried before the key's own number, so the hint names the palace that the
        // slot stands for.
        s.place = palace_of(loc.key.a, cont, where.slot);
        break;
      default: continue;
    }
    s.name = dialog_item_name(*loc.item);
    // Rests on id order: Shield and everything numbered after it counts as learned.
    s.learned = loc.item->value >= ItemId::Shield.value;
    s.continent = cont;
    out.push_back(std::move(s));
  }
  return out;
}

std::string town_sign_text(Town town, const Spot& spot) {
  // The name gets two lines because the town and "WIZARD HAS" take two more, for four at most. A
  // name that does not fit in two is cut to one.
  const auto body = text::wrap(spot.name, 2);
  return fmt::format("{}\nWIZARD HAS\n{}", town_name(town), body ? *body : first_line(spot.name));
}

// For "FIND MY MIRROR" and a learned LIFE the first try is "FIND MY MIRROR AND LEARN LIFE.", then
// "FIND MY MIRROR. REWARD: LIFE.", then "REWARD: LIFE.", then the name.
std::string quest_hint_text(std::string_view quest, const Spot& spot) {
  const std::string_view verb = spot.learned ? "LEARN" : "GET THE";
  return first_fit({fmt::format("{} AND {} {}.", quest, verb, spot.name), fmt::format("{}. REWARD: {}.", quest, spot.name),
                    fmt::format("REWARD: {}.", spot.name), spot.name},
                   spot.name);
}

std::string teacher_door_text(const Spot& spot) {
  return first_fit({fmt::format("THE DOOR IS SHUT. INSIDE, A KNIGHT OFFERS {}.", spot.name),
                    fmt::format("THE KNIGHT INSIDE OFFERS {}.", spot.name), spot.name},
                   spot.name);
}

// TownsSeparate names the exact town or palace, while other modes give just the region. Spots of
// kind Elsewhere get the region in either case.
std::string helpful_hint_text(rng::Rng& rng, flags::HelpfulHints mode, const Spot& spot) {
  const std::string_view region = region_name(spot.continent);
  const bool separate = mode == flags::HelpfulHints::TownsSeparate;
  std::span<const std::string_view> set = kElsewhereSet;
  std::string place;
  switch (spot.kind) {
    case SpotKind::Elsewhere: break;
    case SpotKind::Palace:
      if (!separate) {
        set = kPalaceSet;
      } else {
        set = kPlaceSet;
        place = spot.place == 7 ? std::string("THE GREAT PALACE") : fmt::format("PALACE {}", spot.place);
      }
      break;
    case SpotKind::Wizard:
    case SpotKind::Teacher:
    case SpotKind::Townsperson:
      if (!separate) {
        set = kTownSet;
      } else {
        set = kPlaceSet;
        place = town_name(Town(spot.place));
      }
      break;
  }
  // Covers the cases that set no place, and also a town number outside the table, for which
  // town_name returns an empty string.
  if (place.empty()) place = region;

  const size_t n = set.size();
  // One draw picks the starting template and the rest are tried in a circle: with 3 templates and
  // start 2 the order is 2, 0, 1. The number of draws therefore does not depend on how long the
  // item name is.
  const size_t start = size_t(rng.index(n));
  for (size_t k = 0; k < n; ++k) {
    std::string t(set[(start + k) % n]);
    replace_all(t, "{ITEM}", spot.name);
    replace_all(t, "{REGION}", region);
    replace_all(t, "{PLACE}", place);
    if (auto w = text::wrap(t, kBoxLines)) return std::move(*w);
  }
  // Reached when no template of the set fits the box; these shorter forms need no further draw.
  return first_fit({fmt::format("THE {} IS IN {}.", spot.name, region), fmt::format("{}: {}", spot.name, region),
                    spot.name},
                   spot.name);
}

}  // namespace vl_rando::hints
