#pragma once
// The randomizer's logic model of the game: items and requirements, the four continent grids
// with the places on them, the passages the terrain does not show, the item locations, and the
// solver that decides what the player can reach and collect.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vl_rando/error.hpp"
#include "vl_rando/rom.hpp"

namespace vl_rando::world {

// ---------------------------------------------------------------------------------------------
// Items

// One byte. 0-21 are the game's own item codes; 23-36 exist only in the logic (sword techniques,
// quest items, spells, Dash). 9 and 22 are not items.
struct ItemId {
  uint8_t value = 0;

  // 0-36 except 9 and 22.
  static constexpr std::optional<ItemId> from_byte(uint8_t b) {
    if (b > 36 || b == 9 || b == 22) return std::nullopt;
    return ItemId{b};
  }

  // Display name; empty for a value that is no item.
  std::string_view name() const;
  // Spell index 0-7 of a spell (id - 28); Dash stands in Fire's index 4.
  std::optional<uint8_t> spell_index() const;
  constexpr bool is_spell() const { return value >= 28 && value <= 35; }
  // Magic and heart containers are counted, never kept in an item set.
  constexpr bool is_container() const { return value == 14 || value == 15; }
  // Small Key, the P-bags, the jars and the 1-Up.
  bool is_small() const;

  auto operator<=>(const ItemId&) const = default;

  static const ItemId Candle, Glove, Raft, Boots, Flute, Cross, Hammer, MagicKey, SmallKey, Pbag50,
      Pbag100, Pbag200, Pbag500, MagicContainer, HeartContainer, BlueJar, RedJar, OneUp, Child, Trophy,
      Medicine, Upstab, Downstab, BagusNote, Mirror, Water, Shield, Jump, Life, Fairy, Fire, Reflect,
      Spell, Thunder, Dash;
};

inline constexpr ItemId ItemId::Candle{0}, ItemId::Glove{1}, ItemId::Raft{2}, ItemId::Boots{3},
    ItemId::Flute{4}, ItemId::Cross{5}, ItemId::Hammer{6}, ItemId::MagicKey{7}, ItemId::SmallKey{8},
    ItemId::Pbag50{10}, ItemId::Pbag100{11}, ItemId::Pbag200{12}, ItemId::Pbag500{13},
    ItemId::MagicContainer{14}, ItemId::HeartContainer{15}, ItemId::BlueJar{16}, ItemId::RedJar{17},
    ItemId::OneUp{18}, ItemId::Child{19}, ItemId::Trophy{20}, ItemId::Medicine{21}, ItemId::Upstab{23},
    ItemId::Downstab{24}, ItemId::BagusNote{25}, ItemId::Mirror{26}, ItemId::Water{27}, ItemId::Shield{28},
    ItemId::Jump{29}, ItemId::Life{30}, ItemId::Fairy{31}, ItemId::Fire{32}, ItemId::Reflect{33},
    ItemId::Spell{34}, ItemId::Thunder{35}, ItemId::Dash{36};

inline constexpr uint8_t kIdLimit = 37;   // every id is below this
inline constexpr uint8_t kNoItem = 0xFF;  // an empty item byte

// The eight spells in spell-index order.
inline constexpr std::array<ItemId, 8> kSpells = {ItemId::Shield, ItemId::Jump,    ItemId::Life,
                                                  ItemId::Fairy,  ItemId::Fire,    ItemId::Reflect,
                                                  ItemId::Spell,  ItemId::Thunder};
inline constexpr std::array<ItemId, 8> kSmallItems = {ItemId::SmallKey, ItemId::Pbag50,  ItemId::Pbag100,
                                                      ItemId::Pbag200,  ItemId::Pbag500, ItemId::BlueJar,
                                                      ItemId::RedJar,   ItemId::OneUp};

// The byte form of an optional item: its id, or 0xFF.
constexpr uint8_t item_byte(std::optional<ItemId> id) { return id ? id->value : kNoItem; }

// An item set: bit n stands for id n (taken mod 64).
using ItemSet = uint64_t;
constexpr ItemSet item_bit(ItemId id) { return ItemSet{1} << (id.value % 64); }
constexpr bool has_item(ItemSet set, ItemId id) { return (set & item_bit(id)) != 0; }
constexpr ItemSet item_set(std::initializer_list<ItemId> ids) {
  ItemSet s = 0;
  for (ItemId id : ids) s |= item_bit(id);
  return s;
}

// Magic containers needed before each spell (by spell index) counts as usable.
using SpellContainers = std::array<uint8_t, 8>;
inline constexpr SpellContainers kVanillaSpellContainers = {0, 2, 0, 4, 0, 4, 4, 0};

// What the player holds.
struct Inventory {
  ItemSet items = 0;
  uint8_t hearts = 0;
  uint8_t magic = 0;

  bool has(ItemId id) const { return has_item(items, id); }
  // Takes one collected item: containers count up (stopping at 255), none adds nothing, any
  // other id joins the set.
  void collect(std::optional<ItemId> id);
  bool operator==(const Inventory&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Requirements

// Two bytes: a kind and a value. Kinds 0, 1 and 2 are part of the interface.
struct Token {
  static constexpr uint8_t kItem = 0;        // value: an item id
  static constexpr uint8_t kContainers = 1;  // value: a magic container count
  static constexpr uint8_t kNever = 2;       // value ignored

  uint8_t kind = kNever;
  uint8_t value = 0;

  static constexpr Token item(ItemId id) { return {kItem, id.value}; }
  static constexpr Token containers(uint8_t n) { return {kContainers, n}; }
  static constexpr Token never() { return {kNever, 0}; }

  // An Item token of a spell also needs its magic containers (Dash those of Fire's index);
  // a token of an unknown kind never holds.
  bool holds(ItemSet items, uint8_t magic, const SpellContainers& spell) const;

  // Items by id, containers by count, every Never equals every Never; unknown kinds by both bytes.
  bool operator==(const Token& o) const {
    return kind == o.kind && (kind == kNever || value == o.value);
  }
};

// Alternatives of token lists: holds when there is no alternative or one alternative holds;
// an alternative holds when all its tokens do (so an empty one always holds).
struct Requirement {
  using Alt = std::vector<Token>;
  std::vector<Alt> alts;

  static Requirement always() { return {}; }
  static Requirement never() { return {{{Token::never()}}}; }
  static Requirement item(ItemId id) { return {{{Token::item(id)}}}; }
  // One alternative with every id in order (duplicates kept); empty: always.
  static Requirement all(const std::vector<ItemId>& ids);
  // One single-item alternative per id, in order; empty: always.
  static Requirement any(const std::vector<ItemId>& ids);
  // n = 0: always.
  static Requirement containers(uint8_t n);
  // Conjunction: p x q alternatives, a's outer; each is a's alternative followed by the tokens of
  // b's that it does not hold yet. A side that always holds yields a copy of the other.
  static Requirement and_(const Requirement& a, const Requirement& b);

  // The conjunction with the single token (kind, value).
  Requirement with_hard(uint8_t kind, uint8_t value) const;
  // Every alternative drops its Item tokens of the given ids; an alternative left empty makes
  // the whole requirement always hold.
  Requirement without(const std::vector<ItemId>& ids) const;

  bool always_holds() const;
  bool holds(ItemSet items, uint8_t magic, const SpellContainers& spell) const;
  bool holds(const Inventory& inv, const SpellContainers& spell) const {
    return holds(inv.items, inv.magic, spell);
  }

  bool operator==(const Requirement&) const = default;
};

// ---------------------------------------------------------------------------------------------
// The world model

// A continent's terrain grid; cell (col, row) at col + cols * row.
struct OverworldMap {
  std::vector<uint8_t> cells;
  size_t cols = 0;
  size_t rows = 0;

  // Reads the run-length map stream at `offset` row by row: a byte is (byte >> 4) + 1 cells of
  // terrain (byte & 15); a run past the row end is cut, and the next row starts at the next byte.
  // Cells left when the PRG ends are terrain 11. Never fails.
  static OverworldMap decode(std::span<const uint8_t> prg, size_t offset, size_t rows, size_t cols);

  uint8_t at(size_t col, size_t row) const { return cells[col + cols * row]; }
  bool operator==(const OverworldMap&) const = default;
};

enum class SpotKind : uint8_t { Palace = 0, Town = 1, Connector = 2, Plain = 3 };

// A place.
struct Spot {
  std::string name;
  Requirement req;                 // to enter or use it
  std::array<uint8_t, 4> raw{};    // location-table bytes: y, x, map, world
  SpotKind kind = SpotKind::Plain;
  uint8_t sub = 0;                 // palace 1-7, town 0-8, target continent of a connector
  bool on_map = false;
  bool hidden = false;             // shown at a fixed cell once `req` reveals it
  bool required = false;           // must be reached for the game to be beatable
  uint8_t cont = 0;
  uint8_t slot = 0;
  uint8_t col = 0;
  uint8_t row = 0;
  bool operator==(const Spot&) const = default;
};

// A passage between two spots (indices into `World::spots`).
struct Passage {
  Requirement req;
  size_t from = 0;
  size_t to = 0;
  bool one_way = false;
  bool operator==(const Passage&) const = default;
};

// No ROM byte holds the item (bosses, Thunderbird, Dark Hero, an item room whose byte was not found).
struct NoOffset {
  bool operator==(const NoOffset&) const = default;
};
// Another pass writes the item (wizards, quest-item people, trainers).
struct Elsewhere {
  bool operator==(const Elsewhere&) const = default;
};
// PRG offsets of the bytes that hold the item, or one of the two markers.
using ItemOffsets = std::variant<std::vector<uint32_t>, NoOffset, Elsewhere>;

// An item location's identity across shuffles: a kind and two index bytes. Only the bytes that
// the kind uses take part in comparisons.
struct LocKey {
  static constexpr uint8_t kOverworld = 0;  // a: slot, b: continent
  static constexpr uint8_t kTown = 1;       // a: town location 0-15
  static constexpr uint8_t kPalaceItem = 2; // a: palace, b: item room of that palace
  static constexpr uint8_t kBoss = 3;       // a: palace
  static constexpr uint8_t kThunderbird = 4;
  static constexpr uint8_t kDarkHero = 5;

  uint8_t kind = 0;
  uint8_t a = 0;
  uint8_t b = 0;

  static constexpr LocKey overworld(uint8_t slot, uint8_t cont) { return {kOverworld, slot, cont}; }
  static constexpr LocKey town(uint8_t n) { return {kTown, n, 0}; }
  static constexpr LocKey palace_item(uint8_t palace, uint8_t k = 0) { return {kPalaceItem, palace, k}; }
  static constexpr LocKey boss(uint8_t palace) { return {kBoss, palace, 0}; }
  static constexpr LocKey thunderbird() { return {kThunderbird, 0, 0}; }
  static constexpr LocKey dark_hero() { return {kDarkHero, 0, 0}; }

  // Kinds 0 and 2 compare both index bytes, 1 and 3 the first, 4 and 5 none; other kinds all.
  constexpr bool operator==(const LocKey& o) const {
    if (kind != o.kind) return false;
    switch (kind) {
      case kOverworld:
      case kPalaceItem: return a == o.a && b == o.b;
      case kTown:
      case kBoss: return a == o.a;
      case kThunderbird:
      case kDarkHero: return true;
      default: return a == o.a && b == o.b;
    }
  }
};

enum class LocCategory : uint8_t {
  Plain = 0,        // overworld and other ROM-written items
  PbagCave = 1,     // the three caves the vanilla item table marks so
  PalaceItem = 2,
  Spell = 3,        // a wizard
  QuestPerson = 4,  // a person who gives a quest item
  Trainer = 5,      // a sword-technique trainer
  Checkpoint = 6,   // gives nothing but must be reached: bosses, Thunderbird, Dark Hero
};

// An item location or a checkpoint.
struct ItemLoc {
  std::string name;
  Requirement req;  // once the spot is reached
  ItemOffsets offsets = NoOffset{};
  size_t spot = 0;
  bool required = false;
  LocKey key;
  LocCategory category = LocCategory::Plain;
  std::optional<ItemId> vanilla_item;
  std::optional<ItemId> item;
  bool operator==(const ItemLoc&) const = default;
};

// The result of a solve.
struct Reach {
  std::vector<bool> reached;                // per spot
  std::vector<bool> taken;                  // per location
  std::vector<std::vector<size_t>> spheres; // locations first obtainable in each step, in order
  Inventory inventory;                      // start plus everything collected
};

struct World {
  std::vector<OverworldMap> maps;  // index = continent: West Realm, Death Mountain, East Realm, Maze Island
  std::vector<Spot> spots;
  std::vector<Passage> links;
  std::vector<ItemLoc> locs;
  size_t start_spot = 0;  // reached and always enterable
  Inventory start_inventory{0, 4, 4};
  SpellContainers spell_containers = kVanillaSpellContainers;
  bool check_beatable = false;  // the world is in use as logic
  uint8_t heart_cap = 8;
  uint8_t magic_cap = 8;

  // The model of the unchanged game read from its image.
  static Result<World> vanilla(const rom::Rom& rom);
  // The town locations (wizards, quest-item people, trainers, New Kasuto's two items).
  Result<void> add_town_locations(const rom::Rom& rom);
  // Item rooms and bosses of the six palaces, Thunderbird and Dark Hero.
  Result<void> add_vanilla_palaces(const rom::Rom& rom);
  // A two-way link between two slots' spots of one continent, unless one exists or a spot is missing.
  void link_slots(uint8_t cont, uint8_t slot_a, uint8_t slot_b, Requirement req);

  // The first spot at (cont, slot).
  std::optional<size_t> find_spot(uint8_t cont, uint8_t slot) const;
  // The first Palace spot of palace number p.
  std::optional<size_t> palace_spot(uint8_t palace) const;
  // Whether a link joins the two spots in either direction.
  bool linked(size_t a, size_t b) const;

  // The spots reachable with these items and magic containers, continuing from an earlier reach
  // (padded with false). Every grid cell is flooded at most once per call.
  std::vector<bool> reach_spots(ItemSet items, uint8_t magic, const std::vector<bool>& earlier = {}) const;
  // Collects everything obtainable from `start`, sphere by sphere.
  Reach solve_from(const Inventory& start) const;
  // Per location: its spot is marked in `reached` and its requirement holds for `inv`.
  std::vector<bool> reachable(const std::vector<bool>& reached, const Inventory& inv) const;
  // Clears `required` on every location and spot a solve from the start inventory misses;
  // returns their names, locations first.
  std::vector<std::string> relax_to_solvable();
  // "unreachable: …" or "unreached: …" when the world in use cannot be finished.
  std::optional<std::string> unbeatable_reason() const;

  // Replaces palace p's item rooms and boss (and for 7 Thunderbird and Dark Hero) by `locs`,
  // placed on the palace's spot; without that spot nothing changes.
  void set_palace_locations(uint8_t palace, std::vector<ItemLoc> palace_locs);
  // The eight wizards' requirements: their quest item, with or without their magic containers.
  void set_wizard_magic_requirements(bool with_containers);

  const ItemLoc* loc(LocKey key) const;
  ItemLoc* loc_mut(LocKey key);
  // Indices of the locations of one category, in location order.
  std::vector<size_t> locs_in(LocCategory category) const;
  // The items of the locations that hold one, in location order.
  std::vector<ItemId> placed_items() const;
};

// [Fairy] or [Bagu's Note] or [Jump, Dash]: crossing Saria's river.
Requirement saria_moat();

// An item object of a side-view scene: the PRG offset of its item byte and the byte.
struct SceneItem {
  uint32_t offset = 0;
  uint8_t byte = 0;
  bool operator==(const SceneItem&) const = default;
};
// The item objects of the scene at PRG offset `offset`, in scene order. Never fails.
std::vector<SceneItem> sideview_items(const rom::Rom& rom, uint32_t offset);
// The PRG offset of the first byte equal to `item` among the item objects of the palace's
// side-view scenes; none outside palaces 1-7 or when no scene holds it.
Result<std::optional<uint32_t>> find_palace_item_offset(const rom::Rom& rom, uint8_t palace, ItemId item);

}  // namespace vl_rando::world
