/*
 * Holds the randomizer options as one plain record and sends reading, writing and describing
 * through a single walk over its fields. Flags hands each group to a visitor under a fixed key,
 * and the group's private walk passes each field on with its name and default. WriteVisitor turns
 * that sequence into bits and ReadVisitor turns bits back into fields. Because the order of the
 * walk is the layout of the flag string, the two stay in step without a table of positions. Fields
 * are stored as XOR with their defaults, so an unchanged field is all zero bits.
 */
#pragma once
// The randomizer options record: twelve groups of one-byte fields, one generic walk over them
// (the visitor), normalisation, the flag-string codec and the change description.
//
// A visitor V is any type with
//   void group(std::string_view key);                                  before each group's fields
//   template <class T> void value(std::string_view name, F& field, const T& def);  bool/enum/colour
//   void range(std::string_view name, C& field, uint8_t min, uint8_t max, uint8_t def);  counts
// where F and C are `T` / `uint8_t`, const when the record walked is const.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vl_rando/flags_types.hpp"

namespace vl_rando::flags {

// The first section of the string. Bool and enum fields go through value, the seven counts through
// range with bounds 1 to 8. A new field needs the member with its default, a line in walk and, for
// a count, a clamp in Flags::normalize. A member missing from walk would still take part in
// operator== but would never be written, read or described.
struct StartFlags {
  bool shuffle_starting_items = false;
  bool start_with_candle = false;
  bool start_with_glove = false;
  bool start_with_raft = false;
  bool start_with_boots = false;
  bool start_with_flute = false;
  bool start_with_cross = false;
  bool start_with_hammer = false;
  bool start_with_magic_key = false;
  StartLimit start_items_limit = StartLimit::NoLimit;
  bool shuffle_starting_spells = false;
  bool start_with_shield = false;
  bool start_with_jump = false;
  bool start_with_life = false;
  bool start_with_fairy = false;
  bool start_with_fire = false;
  bool start_with_reflect = false;
  bool start_with_spell = false;
  bool start_with_thunder = false;
  StartLimit start_spells_limit = StartLimit::NoLimit;
  // The four container counts hold 1 to 8. Flags::normalize pulls 0 up to 1 and anything above 8
  // down to 8, then lifts a max below its min: min 6 with max 4 becomes 6 and 6.
  uint8_t heart_containers_min = 4;
  uint8_t heart_containers_max = 4;
  uint8_t magic_containers_min = 4;
  uint8_t magic_containers_max = 4;
  MaxHearts max_heart_containers = MaxHearts::Eight;
  StartingTechs starting_techs = StartingTechs::None;
  StartingLives starting_lives = StartingLives::L3;
  uint8_t attack_level = 1;
  uint8_t magic_level = 1;
  uint8_t life_level = 1;
  RandomFlagRate random_flag_rate = RandomFlagRate::Half;
  bool share_seed_across_difficulty = false;

  // Calls v.value / v.range once per field, in flag-string order.
  template <class V>
  void visit(V& v) { walk(*this, v); }
  // The const overload makes Self const in walk, so WriteVisitor and the change lister receive
  // const fields; ReadVisitor needs the other one because it assigns to them. The same pair
  // appears in every group.
  template <class V>
  void visit(V& v) const { walk(*this, v); }
  bool operator==(const StartFlags&) const = default;

 private:
  // One template serves both visit overloads, which keeps reading and writing on the same field
  // list. The order of the calls fixes each field's bit position, so swapping two lines would make
  // existing strings decode into the wrong fields. A field appended at the end of a group keeps
  // older strings valid: their section has no bits there, the reader takes 0, and that means the
  // default.
  template <class Self, class V>
  static void walk(Self& g, V& v) {
    // A default-built record supplies the XOR reference for each field. Changing an initializer
    // therefore changes what existing strings mean: with the default 4, the bits 000 for
    // heart_containers_min read as 4, and with a default of 3 the same bits would read as 3.
    const StartFlags d{};
    v.value("shuffle_starting_items", g.shuffle_starting_items, d.shuffle_starting_items);
    v.value("start_with_candle", g.start_with_candle, d.start_with_candle);
    v.value("start_with_glove", g.start_with_glove, d.start_with_glove);
    v.value("start_with_raft", g.start_with_raft, d.start_with_raft);
    v.value("start_with_boots", g.start_with_boots, d.start_with_boots);
    v.value("start_with_flute", g.start_with_flute, d.start_with_flute);
    v.value("start_with_cross", g.start_with_cross, d.start_with_cross);
    v.value("start_with_hammer", g.start_with_hammer, d.start_with_hammer);
    v.value("start_with_magic_key", g.start_with_magic_key, d.start_with_magic_key);
    v.value("start_items_limit", g.start_items_limit, d.start_items_limit);
    v.value("shuffle_starting_spells", g.shuffle_starting_spells, d.shuffle_starting_spells);
    v.value("start_with_shield", g.start_with_shield, d.start_with_shield);
    v.value("start_with_jump", g.start_with_jump, d.start_with_jump);
    v.value("start_with_life", g.start_with_life, d.start_with_life);
    v.value("start_with_fairy", g.start_with_fairy, d.start_with_fairy);
    v.value("start_with_fire", g.start_with_fire, d.start_with_fire);
    v.value("start_with_reflect", g.start_with_reflect, d.start_with_reflect);
    v.value("start_with_spell", g.start_with_spell, d.start_with_spell);
    v.value("start_with_thunder", g.start_with_thunder, d.start_with_thunder);
    v.value("start_spells_limit", g.start_spells_limit, d.start_spells_limit);
    // Counts take three bits. With bounds 1 to 8 and default 4, a value of 6 is stored as (6 - 1)
    // ^ (4 - 1) = 5 ^ 3 = 6, bits 110, and reads back as 1 + (6 ^ 3) = 6. These bounds use all
    // eight codes, so reading such a field cannot give a value out of range.
    v.range("heart_containers_min", g.heart_containers_min, 1, 8, d.heart_containers_min);
    v.range("heart_containers_max", g.heart_containers_max, 1, 8, d.heart_containers_max);
    v.range("magic_containers_min", g.magic_containers_min, 1, 8, d.magic_containers_min);
    v.range("magic_containers_max", g.magic_containers_max, 1, 8, d.magic_containers_max);
    v.value("max_heart_containers", g.max_heart_containers, d.max_heart_containers);
    v.value("starting_techs", g.starting_techs, d.starting_techs);
    v.value("starting_lives", g.starting_lives, d.starting_lives);
    v.range("attack_level", g.attack_level, 1, 8, d.attack_level);
    v.range("magic_level", g.magic_level, 1, 8, d.magic_level);
    v.range("life_level", g.life_level, 1, 8, d.life_level);
    v.value("random_flag_rate", g.random_flag_rate, d.random_flag_rate);
    v.value("share_seed_across_difficulty", g.share_seed_across_difficulty, d.share_seed_across_difficulty);
  }
};

// This group has no counts; which codes are legal is up to FlagValue of each field's type. Several
// Tri options default to On, so zero bits do not mean off here: an empty section decodes with
// hide_palace and east_rocks On.
struct OverworldFlags {
  ContinentSize west_size = ContinentSize::Large;
  ContinentSize east_size = ContinentSize::Large;
  DmSize dm_size = DmSize::Large;
  MazeSize maze_size = MazeSize::Large;
  Biome west_biome = Biome::Vanilla;
  Biome east_biome = Biome::Vanilla;
  Biome dm_biome = Biome::Vanilla;
  Biome maze_biome = Biome::Vanilla;
  Climate west_climate = Climate::VanillaWeighted;
  Climate east_climate = Climate::VanillaWeighted;
  // The default differs from that of the west and east climates, which have the same type, so the
  // reference has to come from the matching member of d and not from a default per type.
  Climate dm_climate = Climate::Classic;
  Tri good_boots = Tri::Off;
  bool legacy_vanilla_shuffled_locations = false;
  ContinentConnections continent_connections = ContinentConnections::Normal;
  LessImportantLocations less_important_locations = LessImportantLocations::BlendIn;
  Tri generate_bagu_woods = Tri::On;
  Tri restrict_connection_cave_shuffle = Tri::On;
  bool allow_connection_caves_blocked = false;
  RiverDevilBlocker river_devil_blocker = RiverDevilBlocker::Path;
  Tri east_rocks = Tri::On;
  Tri hide_palace = Tri::On;
  Tri hide_kasuto = Tri::On;
  Tri shuffle_hidden_locations = Tri::Off;
  Tri palaces_swap_continents = Tri::Off;
  Tri shuffle_great_palace = Tri::Off;
  EncounterRate encounter_rate = EncounterRate::Normal;
  Tri shuffle_encounters = Tri::Off;
  bool allow_unsafe_path_encounters = false;
  bool include_lava_in_encounter_shuffle = false;

  // Calls v.value / v.range once per field, in flag-string order.
  template <class V>
  void visit(V& v) { walk(*this, v); }
  template <class V>
  void visit(V& v) const { walk(*this, v); }
  bool operator==(const OverworldFlags&) const = default;

 private:
  template <class Self, class V>
  static void walk(Self& g, V& v) {
    const OverworldFlags d{};
    // Positions are not stored anywhere: west_size starts at bit 0, east_size at
    // FlagValue<ContinentSize>::width, and so on by adding up the widths before. Widening the code
    // of one enum thus shifts the fields after it in each group that uses the type.
    v.value("west_size", g.west_size, d.west_size);
    v.value("east_size", g.east_size, d.east_size);
    v.value("dm_size", g.dm_size, d.dm_size);
    v.value("maze_size", g.maze_size, d.maze_size);
    v.value("west_biome", g.west_biome, d.west_biome);
    v.value("east_biome", g.east_biome, d.east_biome);
    v.value("dm_biome", g.dm_biome, d.dm_biome);
    v.value("maze_biome", g.maze_biome, d.maze_biome);
    v.value("west_climate", g.west_climate, d.west_climate);
    v.value("east_climate", g.east_climate, d.east_climate);
    v.value("dm_climate", g.dm_climate, d.dm_climate);
    v.value("good_boots", g.good_boots, d.good_boots);
    v.value("legacy_vanilla_shuffled_locations", g.legacy_vanilla_shuffled_locations, d.legacy_vanilla_shuffled_locations);
    v.value("continent_connections", g.continent_connections, d.continent_connections);
    v.value("less_important_locations", g.less_important_locations, d.less_important_locations);
    v.value("generate_bagu_woods", g.generate_bagu_woods, d.generate_bagu_woods);
    v.value("restrict_connection_cave_shuffle", g.restrict_connection_cave_shuffle, d.restrict_connection_cave_shuffle);
    v.value("allow_connection_caves_blocked", g.allow_connection_caves_blocked, d.allow_connection_caves_blocked);
    v.value("river_devil_blocker", g.river_devil_blocker, d.river_devil_blocker);
    v.value("east_rocks", g.east_rocks, d.east_rocks);
    v.value("hide_palace", g.hide_palace, d.hide_palace);
    v.value("hide_kasuto", g.hide_kasuto, d.hide_kasuto);
    v.value("shuffle_hidden_locations", g.shuffle_hidden_locations, d.shuffle_hidden_locations);
    v.value("palaces_swap_continents", g.palaces_swap_continents, d.palaces_swap_continents);
    v.value("shuffle_great_palace", g.shuffle_great_palace, d.shuffle_great_palace);
    v.value("encounter_rate", g.encounter_rate, d.encounter_rate);
    v.value("shuffle_encounters", g.shuffle_encounters, d.shuffle_encounters);
    v.value("allow_unsafe_path_encounters", g.allow_unsafe_path_encounters, d.allow_unsafe_path_encounters);
    v.value("include_lava_in_encounter_shuffle", g.include_lava_in_encounter_shuffle, d.include_lava_in_encounter_shuffle);
  }
};

// The normal_ and gp_ pairs share their enum types, so only the order in walk tells them apart in
// a section, and mixing up two of them there would still compile.
struct PalaceFlags {
  PalaceStyle normal_style = PalaceStyle::Vanilla;
  PalaceStyle gp_style = PalaceStyle::Vanilla;
  PalaceLength normal_length = PalaceLength::Full;
  PalaceLength gp_length = PalaceLength::Full;
  BossRoomsExit boss_rooms_exit = BossRoomsExit::Overworld;
  DarkHeroDistance dark_hero_min_distance = DarkHeroDistance::None;
  ItemRoomCount item_rooms_per_palace = ItemRoomCount::One;
  PalaceDropStyle drop_style = PalaceDropStyle::AnyExit;
  // Zero is a legal count here, unlike for the start counts, so normalize only caps both at 6 and
  // then raises the max to the min: min 5 with max 2 becomes 5 and 5.
  uint8_t palaces_to_complete_min = 6;
  uint8_t palaces_to_complete_max = 6;
  bool random_styles_allow_vanilla = false;
  bool no_duplicate_rooms_by_layout = false;
  bool no_duplicate_rooms_by_enemies = false;
  bool restart_at_palaces_on_game_over = false;
  Tri global_5050_jar_drop = Tri::Off;
  bool reduce_dripper_variance = false;
  Tri include_vanilla_rooms = Tri::On;
  Tri include_extra_rooms_a = Tri::Off;
  Tri include_extra_rooms_b = Tri::Off;
  bool blocking_rooms_in_any_palace = false;
  bool remove_long_dead_ends = false;
  bool include_expert_rooms = false;
  bool randomize_boss_item_drop = false;
  bool hard_bosses = false;
  bool remove_thunderbird = false;
  Tri thunderbird_required = Tri::On;
  bool aggressive_thunderbird = false;
  bool change_palace_palettes = false;

  // Calls v.value / v.range once per field, in flag-string order.
  template <class V>
  void visit(V& v) { walk(*this, v); }
  template <class V>
  void visit(V& v) const { walk(*this, v); }
  bool operator==(const PalaceFlags&) const = default;

 private:
  template <class Self, class V>
  static void walk(Self& g, V& v) {
    const PalaceFlags d{};
    v.value("normal_style", g.normal_style, d.normal_style);
    v.value("gp_style", g.gp_style, d.gp_style);
    v.value("normal_length", g.normal_length, d.normal_length);
    v.value("gp_length", g.gp_length, d.gp_length);
    v.value("boss_rooms_exit", g.boss_rooms_exit, d.boss_rooms_exit);
    v.value("dark_hero_min_distance", g.dark_hero_min_distance, d.dark_hero_min_distance);
    v.value("item_rooms_per_palace", g.item_rooms_per_palace, d.item_rooms_per_palace);
    v.value("drop_style", g.drop_style, d.drop_style);
    // Seven values in three bits leave one code over. With default 6, a 4 is stored as 4 ^ 6 = 2,
    // while the bits 001 read as 1 ^ 6 = 7, which is above 6 and makes from_flag_string fail with
    // InvalidValue and value 7.
    v.range("palaces_to_complete_min", g.palaces_to_complete_min, 0, 6, d.palaces_to_complete_min);
    v.range("palaces_to_complete_max", g.palaces_to_complete_max, 0, 6, d.palaces_to_complete_max);
    v.value("random_styles_allow_vanilla", g.random_styles_allow_vanilla, d.random_styles_allow_vanilla);
    v.value("no_duplicate_rooms_by_layout", g.no_duplicate_rooms_by_layout, d.no_duplicate_rooms_by_layout);
    v.value("no_duplicate_rooms_by_enemies", g.no_duplicate_rooms_by_enemies, d.no_duplicate_rooms_by_enemies);
    v.value("restart_at_palaces_on_game_over", g.restart_at_palaces_on_game_over, d.restart_at_palaces_on_game_over);
    v.value("global_5050_jar_drop", g.global_5050_jar_drop, d.global_5050_jar_drop);
    v.value("reduce_dripper_variance", g.reduce_dripper_variance, d.reduce_dripper_variance);
    v.value("include_vanilla_rooms", g.include_vanilla_rooms, d.include_vanilla_rooms);
    v.value("include_extra_rooms_a", g.include_extra_rooms_a, d.include_extra_rooms_a);
    v.value("include_extra_rooms_b", g.include_extra_rooms_b, d.include_extra_rooms_b);
    v.value("blocking_rooms_in_any_palace", g.blocking_rooms_in_any_palace, d.blocking_rooms_in_any_palace);
    v.value("remove_long_dead_ends", g.remove_long_dead_ends, d.remove_long_dead_ends);
    v.value("include_expert_rooms", g.include_expert_rooms, d.include_expert_rooms);
    v.value("randomize_boss_item_drop", g.randomize_boss_item_drop, d.randomize_boss_item_drop);
    v.value("hard_bosses", g.hard_bosses, d.hard_bosses);
    v.value("remove_thunderbird", g.remove_thunderbird, d.remove_thunderbird);
    v.value("thunderbird_required", g.thunderbird_required, d.thunderbird_required);
    v.value("aggressive_thunderbird", g.aggressive_thunderbird, d.aggressive_thunderbird);
    v.value("change_palace_palettes", g.change_palace_palettes, d.change_palace_palettes);
  }
};

// With nothing changed this section is empty and costs six zero bits in the stream, a length group
// of 0 and its continuation bit. A change to the last field keeps the whole section, since only
// zeros after the last 1 are cut.
struct ItemFlags {
  Tri shuffle_palace_items = Tri::Off;
  Tri shuffle_overworld_items = Tri::Off;
  Tri mix_overworld_and_palace_items = Tri::Off;
  Tri include_pbag_caves = Tri::Off;
  Tri include_spells = Tri::Off;
  Tri include_sword_techs = Tri::Off;
  Tri include_quest_items = Tri::Off;
  bool prevent_spell_item_chains = false;
  bool shuffle_small_items = false;
  Tri start_with_spell_items = Tri::Off;
  Tri shuffle_pbag_amounts = Tri::Off;
  Tri palaces_contain_extra_keys = Tri::Off;
  bool allow_important_item_duplicates = false;

  // Calls v.value / v.range once per field, in flag-string order.
  template <class V>
  void visit(V& v) { walk(*this, v); }
  template <class V>
  void visit(V& v) const { walk(*this, v); }
  bool operator==(const ItemFlags&) const = default;

 private:
  template <class Self, class V>
  static void walk(Self& g, V& v) {
    const ItemFlags d{};
    v.value("shuffle_palace_items", g.shuffle_palace_items, d.shuffle_palace_items);
    v.value("shuffle_overworld_items", g.shuffle_overworld_items, d.shuffle_overworld_items);
    v.value("mix_overworld_and_palace_items", g.mix_overworld_and_palace_items, d.mix_overworld_and_palace_items);
    v.value("include_pbag_caves", g.include_pbag_caves, d.include_pbag_caves);
    v.value("include_spells", g.include_spells, d.include_spells);
    v.value("include_sword_techs", g.include_sword_techs, d.include_sword_techs);
    v.value("include_quest_items", g.include_quest_items, d.include_quest_items);
    v.value("prevent_spell_item_chains", g.prevent_spell_item_chains, d.prevent_spell_item_chains);
    v.value("shuffle_small_items", g.shuffle_small_items, d.shuffle_small_items);
    v.value("start_with_spell_items", g.start_with_spell_items, d.start_with_spell_items);
    v.value("shuffle_pbag_amounts", g.shuffle_pbag_amounts, d.shuffle_pbag_amounts);
    v.value("palaces_contain_extra_keys", g.palaces_contain_extra_keys, d.palaces_contain_extra_keys);
    v.value("allow_important_item_duplicates", g.allow_important_item_duplicates, d.allow_important_item_duplicates);
  }
};

struct EnemyFlags {
  Tri shuffle_overworld_enemies = Tri::Off;
  Tri shuffle_palace_enemies = Tri::Off;
  Tri mix_large_and_small = Tri::Off;
  // The one bool of this group that starts true. Non-zero stored bits therefore mean false, and
  // describe_changes lists it only when it is switched off.
  bool generators_always_match = true;
  DripperEnemy dripper_enemy = DripperEnemy::OnlyBots;
  EnemyLife enemy_hp = EnemyLife::Vanilla;
  EnemyLife boss_hp = EnemyLife::Vanilla;
  bool shuffle_xp_stealers = false;
  bool shuffle_xp_stolen_amount = false;
  SwordImmunity sword_immunity = SwordImmunity::Vanilla;
  XpEffectiveness xp_drops = XpEffectiveness::Vanilla;
  bool randomize_knockback = false;

  // Calls v.value / v.range once per field, in flag-string order.
  template <class V>
  void visit(V& v) { walk(*this, v); }
  template <class V>
  void visit(V& v) const { walk(*this, v); }
  bool operator==(const EnemyFlags&) const = default;

 private:
  template <class Self, class V>
  static void walk(Self& g, V& v) {
    const EnemyFlags d{};
    v.value("shuffle_overworld_enemies", g.shuffle_overworld_enemies, d.shuffle_overworld_enemies);
    v.value("shuffle_palace_enemies", g.shuffle_palace_enemies, d.shuffle_palace_enemies);
    v.value("mix_large_and_small", g.mix_large_and_small, d.mix_large_and_small);
    v.value("generators_always_match", g.generators_always_match, d.generators_always_match);
    v.value("dripper_enemy", g.dripper_enemy, d.dripper_enemy);
    v.value("enemy_hp", g.enemy_hp, d.enemy_hp);
    v.value("boss_hp", g.boss_hp, d.boss_hp);
    v.value("shuffle_xp_stealers", g.shuffle_xp_stealers, d.shuffle_xp_stealers);
    v.value("shuffle_xp_stolen_amount", g.shuffle_xp_stolen_amount, d.shuffle_xp_stolen_amount);
    v.value("sword_immunity", g.sword_immunity, d.sword_immunity);
    v.value("xp_drops", g.xp_drops, d.xp_drops);
    v.value("randomize_knockback", g.randomize_knockback, d.randomize_knockback);
  }
};

// The caps here and the starting levels in StartFlags are each clamped to 1 to 8 on their own;
// normalize does not compare the two groups.
struct StatsFlags {
  bool shuffle_attack_exp = false;
  bool shuffle_magic_exp = false;
  bool shuffle_life_exp = false;
  uint8_t attack_level_cap = 8;
  uint8_t magic_level_cap = 8;
  uint8_t life_level_cap = 8;
  bool scale_level_requirements_to_cap = false;
  AttackEffectiveness attack_effectiveness = AttackEffectiveness::Vanilla;
  MagicEffectiveness magic_effectiveness = MagicEffectiveness::Vanilla;
  LifeEffectiveness life_effectiveness = LifeEffectiveness::Vanilla;

  // Calls v.value / v.range once per field, in flag-string order.
  template <class V>
  void visit(V& v) { walk(*this, v); }
  template <class V>
  void visit(V& v) const { walk(*this, v); }
  bool operator==(const StatsFlags&) const = default;

 private:
  template <class Self, class V>
  static void walk(Self& g, V& v) {
    const StatsFlags d{};
    v.value("shuffle_attack_exp", g.shuffle_attack_exp, d.shuffle_attack_exp);
    v.value("shuffle_magic_exp", g.shuffle_magic_exp, d.shuffle_magic_exp);
    v.value("shuffle_life_exp", g.shuffle_life_exp, d.shuffle_life_exp);
    // The default 8 is the upper bound, so the reference is 7 and the bits come out inverted: cap
    // 8 is stored as 000, cap 5 as 4 ^ 7 = 3 (011) and cap 1 as 0 ^ 7 = 7 (111).
    v.range("attack_level_cap", g.attack_level_cap, 1, 8, d.attack_level_cap);
    v.range("magic_level_cap", g.magic_level_cap, 1, 8, d.magic_level_cap);
    v.range("life_level_cap", g.life_level_cap, 1, 8, d.life_level_cap);
    v.value("scale_level_requirements_to_cap", g.scale_level_requirements_to_cap, d.scale_level_requirements_to_cap);
    v.value("attack_effectiveness", g.attack_effectiveness, d.attack_effectiveness);
    v.value("magic_effectiveness", g.magic_effectiveness, d.magic_effectiveness);
    v.value("life_effectiveness", g.life_effectiveness, d.life_effectiveness);
  }
};

// Flags::normalize leaves this group alone, as it has no counts; on reading, from_code decides
// whether a stored code is legal.
struct SpellFlags {
  bool shuffle_life_refill = false;
  Tri shuffle_spell_locations = Tri::Off;
  Tri disable_magic_container_requirements = Tri::Off;
  Tri randomize_spell_spell_enemy = Tri::Off;
  Tri swap_up_and_down_stab = Tri::Off;
  FireOption fire_option = FireOption::Normal;
  bool jump_always_on = false;
  bool dash_always_on = false;
  bool permanent_beam_sword = false;
  FluteWarp flute_warp = FluteWarp::None;

  // Calls v.value / v.range once per field, in flag-string order.
  template <class V>
  void visit(V& v) { walk(*this, v); }
  template <class V>
  void visit(V& v) const { walk(*this, v); }
  bool operator==(const SpellFlags&) const = default;

 private:
  template <class Self, class V>
  static void walk(Self& g, V& v) {
    const SpellFlags d{};
    v.value("shuffle_life_refill", g.shuffle_life_refill, d.shuffle_life_refill);
    v.value("shuffle_spell_locations", g.shuffle_spell_locations, d.shuffle_spell_locations);
    v.value("disable_magic_container_requirements", g.disable_magic_container_requirements, d.disable_magic_container_requirements);
    v.value("randomize_spell_spell_enemy", g.randomize_spell_spell_enemy, d.randomize_spell_spell_enemy);
    v.value("swap_up_and_down_stab", g.swap_up_and_down_stab, d.swap_up_and_down_stab);
    v.value("fire_option", g.fire_option, d.fire_option);
    v.value("jump_always_on", g.jump_always_on, d.jump_always_on);
    v.value("dash_always_on", g.dash_always_on, d.dash_always_on);
    v.value("permanent_beam_sword", g.permanent_beam_sword, d.permanent_beam_sword);
    v.value("flute_warp", g.flute_warp, d.flute_warp);
  }
};

// Two members are pools that walk their own contents, so the section holds the three plain fields
// first, then the bits of small_pool, then those of large_pool.
struct DropFlags {
  bool shuffle_drop_frequency = false;
  bool randomize_drops = false;
  bool standardize_drops = false;
  DropPool small_pool;
  DropPool large_pool;

  // Calls v.value / v.range once per field, in flag-string order.
  template <class V>
  void visit(V& v) { walk(*this, v); }
  template <class V>
  void visit(V& v) const { walk(*this, v); }
  bool operator==(const DropFlags&) const = default;

 private:
  template <class Self, class V>
  static void walk(Self& g, V& v) {
    const DropFlags d{};
    v.value("shuffle_drop_frequency", g.shuffle_drop_frequency, d.shuffle_drop_frequency);
    v.value("randomize_drops", g.randomize_drops, d.randomize_drops);
    v.value("standardize_drops", g.standardize_drops, d.standardize_drops);
    // The pools get no default from d: DropPool::visit receives only the visitor and a name table.
    // The table is passed in because both pools have one type, which cannot tell by itself which
    // of the two it is.
    g.small_pool.visit(v, kSmallPoolNames);
    g.large_pool.visit(v, kLargePoolNames);
  }
};

// These fields come before the early return in for_each_group, so even generate_spoiler changes
// the seed flag string.
struct HintFlags {
  HelpfulHints helpful_hints = HelpfulHints::None;
  Tri spell_item_hints = Tri::Off;
  Tri town_name_hints = Tri::Off;
  bool generate_spoiler = false;
  bool reveal_walkthrough_walls = false;
  bool reveal_hidden_jars = false;

  // Calls v.value / v.range once per field, in flag-string order.
  template <class V>
  void visit(V& v) { walk(*this, v); }
  template <class V>
  void visit(V& v) const { walk(*this, v); }
  bool operator==(const HintFlags&) const = default;

 private:
  template <class Self, class V>
  static void walk(Self& g, V& v) {
    const HintFlags d{};
    v.value("helpful_hints", g.helpful_hints, d.helpful_hints);
    v.value("spell_item_hints", g.spell_item_hints, d.spell_item_hints);
    v.value("town_name_hints", g.town_name_hints, d.town_name_hints);
    v.value("generate_spoiler", g.generate_spoiler, d.generate_spoiler);
    v.value("reveal_walkthrough_walls", g.reveal_walkthrough_walls, d.reveal_walkthrough_walls);
    v.value("reveal_hidden_jars", g.reveal_hidden_jars, d.reveal_hidden_jars);
  }
};

// The tenth group and the last one in the seed flag string. A new group walked before the early
// return in for_each_group would enter that string; one walked after it would not.
struct TownFlags {
  bool randomize_new_kasuto_jar_requirements = false;
  bool shorten_wizards = false;

  // Calls v.value / v.range once per field, in flag-string order.
  template <class V>
  void visit(V& v) { walk(*this, v); }
  template <class V>
  void visit(V& v) const { walk(*this, v); }
  bool operator==(const TownFlags&) const = default;

 private:
  template <class Self, class V>
  static void walk(Self& g, V& v) {
    const TownFlags d{};
    v.value("randomize_new_kasuto_jar_requirements", g.randomize_new_kasuto_jar_requirements, d.randomize_new_kasuto_jar_requirements);
    v.value("shorten_wizards", g.shorten_wizards, d.shorten_wizards);
  }
};

// Skipped by seed_flag_string: two records that differ only here or in CosmeticFlags give the same
// seed flag string.
struct QolFlags {
  bool fast_text = false;
  bool bug_fixes = false;
  bool remove_flashing = false;
  bool darken_thunderbird = false;
  bool updated_hud = false;
  bool disable_hud_lag = false;
  bool fast_spell_casting = false;
  bool up_a_on_controller_1 = false;
  BeepThreshold beep_threshold = BeepThreshold::Normal;
  BeepFrequency beep_frequency = BeepFrequency::Normal;

  // Calls v.value / v.range once per field, in flag-string order.
  template <class V>
  void visit(V& v) { walk(*this, v); }
  template <class V>
  void visit(V& v) const { walk(*this, v); }
  bool operator==(const QolFlags&) const = default;

 private:
  template <class Self, class V>
  static void walk(Self& g, V& v) {
    const QolFlags d{};
    v.value("fast_text", g.fast_text, d.fast_text);
    v.value("bug_fixes", g.bug_fixes, d.bug_fixes);
    v.value("remove_flashing", g.remove_flashing, d.remove_flashing);
    v.value("darken_thunderbird", g.darken_thunderbird, d.darken_thunderbird);
    v.value("updated_hud", g.updated_hud, d.updated_hud);
    v.value("disable_hud_lag", g.disable_hud_lag, d.disable_hud_lag);
    v.value("fast_spell_casting", g.fast_spell_casting, d.fast_spell_casting);
    v.value("up_a_on_controller_1", g.up_a_on_controller_1, d.up_a_on_controller_1);
    v.value("beep_threshold", g.beep_threshold, d.beep_threshold);
    v.value("beep_frequency", g.beep_frequency, d.beep_frequency);
  }
};

// The last section of the stream. While it is at its defaults, its length group is only zero bits
// at the very end, so it adds nothing to the text once trailing A digits are dropped.
struct CosmeticFlags {
  // The four colours have no initializer, so NesColor itself decides what an unset colour is, both
  // here and in the d that walk compares with.
  NesColor tunic;
  NesColor skin_tone;
  NesColor tunic_outline;
  NesColor shield_tunic;
  BeamSprite beam_sprite = BeamSprite::Default;
  bool shuffle_sprite_palettes = false;
  bool change_item_sprites = false;
  bool community_text = false;
  bool disable_music = false;
  bool randomize_music = false;
  bool mix_custom_and_original_music = false;
  bool include_diverse_music = false;
  bool disable_unsafe_music = false;

  // Calls v.value / v.range once per field, in flag-string order.
  template <class V>
  void visit(V& v) { walk(*this, v); }
  template <class V>
  void visit(V& v) const { walk(*this, v); }
  bool operator==(const CosmeticFlags&) const = default;

 private:
  template <class Self, class V>
  static void walk(Self& g, V& v) {
    const CosmeticFlags d{};
    v.value("tunic", g.tunic, d.tunic);
    v.value("skin_tone", g.skin_tone, d.skin_tone);
    v.value("tunic_outline", g.tunic_outline, d.tunic_outline);
    v.value("shield_tunic", g.shield_tunic, d.shield_tunic);
    v.value("beam_sprite", g.beam_sprite, d.beam_sprite);
    v.value("shuffle_sprite_palettes", g.shuffle_sprite_palettes, d.shuffle_sprite_palettes);
    v.value("change_item_sprites", g.change_item_sprites, d.change_item_sprites);
    v.value("community_text", g.community_text, d.community_text);
    v.value("disable_music", g.disable_music, d.disable_music);
    v.value("randomize_music", g.randomize_music, d.randomize_music);
    v.value("mix_custom_and_original_music", g.mix_custom_and_original_music, d.mix_custom_and_original_music);
    v.value("include_diverse_music", g.include_diverse_music, d.include_diverse_music);
    v.value("disable_unsafe_music", g.disable_unsafe_music, d.disable_unsafe_music);
  }
};

// The bits of one flag-string section, one byte (0 or 1) per bit.
using Bits = std::vector<uint8_t>;

// The kind says which of the other members carry data; the rest keep their initial values.
// ReadVisitor::fail fills the InvalidValue set.
struct FlagError {
  enum class Kind : uint8_t { Empty, UnsupportedVersion, BadCharacter, InvalidValue, BadSectionLength };
  Kind kind = Kind::Empty;
  std::string character;  // UnsupportedVersion, BadCharacter: one whole Unicode character
  std::string group;      // InvalidValue
  std::string field;      // InvalidValue
  // The number after the XOR with the default has been undone, with the lower bound added for
  // counts; it is not the raw bits of the string.
  uint32_t value = 0;     // InvalidValue

  std::string message() const;
  bool operator==(const FlagError&) const = default;
};

// One option that differs from its default: ("overworld", "hide_palace", "Off").
struct Change {
  // The group views a literal in for_each_group, so it stays valid after the visitor and the
  // record are gone. The value is built at run time and is therefore owned.
  std::string_view group;
  std::string_view field;
  std::string value;
  bool operator==(const Change&) const = default;
};

// The section order comes from for_each_group, not from the order of these members. A new group
// needs a member, a line there and a matching kGroups in the source file.
struct Flags {
  StartFlags start;
  OverworldFlags overworld;
  PalaceFlags palaces;
  ItemFlags items;
  EnemyFlags enemies;
  StatsFlags stats;
  SpellFlags spells;
  DropFlags drops;
  HintFlags hints;
  TownFlags towns;
  QolFlags qol;
  CosmeticFlags cosmetic;

  bool operator==(const Flags&) const = default;

  // Calls fn(key, group) for each group in order; without qol and cosmetic it stops after towns.
  template <class Self, class F>
  static void for_each_group(Self& f, F&& fn, bool with_qol_cosmetic = true) {
    // The key is the name that FlagError and Change show, and the call order is the section order.
    // Moving a line would make existing strings decode into other groups.
    fn(std::string_view("start"), f.start);
    fn(std::string_view("overworld"), f.overworld);
    fn(std::string_view("palaces"), f.palaces);
    fn(std::string_view("items"), f.items);
    fn(std::string_view("enemies"), f.enemies);
    fn(std::string_view("stats"), f.stats);
    fn(std::string_view("spells"), f.spells);
    fn(std::string_view("drops"), f.drops);
    fn(std::string_view("hints"), f.hints);
    fn(std::string_view("towns"), f.towns);
    // Returning here leaves ten groups. As the two skipped ones come last, the shorter bit stream
    // is the start of the full one, and when both are at their defaults the two flag strings are
    // identical.
    if (!with_qol_cosmetic) return;
    fn(std::string_view("qol"), f.qol);
    fn(std::string_view("cosmetic"), f.cosmetic);
  }

  template <class V>
  void visit(V& v, bool with_qol_cosmetic = true) {
    // The key goes first because WriteVisitor opens the group's section on it; fields visited
    // earlier would land in the previous section, and the first group would have none to write to.
    for_each_group(*this, [&](std::string_view key, auto& g) {
      v.group(key);
      g.visit(v);
    }, with_qol_cosmetic);
  }
  template <class V>
  void visit(V& v, bool with_qol_cosmetic = true) const {
    for_each_group(*this, [&](std::string_view key, auto& g) {
      v.group(key);
      g.visit(v);
    }, with_qol_cosmetic);
  }

  // Clamps the counts into their ranges and raises each max below its min to the min.
  void normalize();

  // An untouched record gives just "1", as its twelve empty sections are zero bits only.
  std::string to_flag_string() const;    // all twelve sections
  std::string seed_flag_string() const;  // without qol and cosmetic
  // Returns a complete record or the first error. The record is not normalised: a string can hold
  // a min above its max, so call normalize where that order matters.
  static std::expected<Flags, FlagError> from_flag_string(std::string_view text);

  // The fields that differ from their defaults, in walk order.
  std::vector<Change> describe_changes() const;
};

// A member that owns memory, such as a std::string, would stop the build here, so colours, enums
// and pools have to stay plain too.
static_assert(std::is_trivially_copyable_v<Flags>, "the record is a plain value");

// Appends each field's code bits (value XOR default) to the section of the current group.
class WriteVisitor {
 public:
  explicit WriteVisitor(std::vector<Bits>& sections) : sections_(sections) {}
  // Writing goes to the back of the vector, so this call has to come before the first field. The
  // key is not kept, as sections are told apart by position.
  void group(std::string_view) { sections_.emplace_back(); }
  template <class T>
  void value(std::string_view, const T& field, const T& def) {
    // XOR makes the default the zero code for any field: with default code 1, choosing code 2
    // writes 2 ^ 1 = 3, and staying at 1 writes 0. That is what lets sections_of cut unchanged
    // tails.
    put(FlagValue<T>::code(field) ^ FlagValue<T>::code(def), FlagValue<T>::width);
  }
  void range(std::string_view, const uint8_t& field, uint8_t min, uint8_t max, uint8_t def);

 private:
  void put(uint32_t code, unsigned width);
  std::vector<Bits>& sections_;
};

// Reads fields from one section; bits at or past its end read as 0. Keeps the first error.
class ReadVisitor {
 public:
  // Keeps a reference to the section, so the bits must stay alive while fields are read. The key
  // is passed here because read_group visits a single group directly, without a call to group.
  ReadVisitor(std::string_view group, const Bits& bits) : group_(group), bits_(bits) {}
  void group(std::string_view key) { group_ = key; }
  template <class T>
  void value(std::string_view name, T& field, const T& def) {
    // A second XOR with the same default code undoes the writer's: 3 ^ 1 gives back 2. The bits
    // are taken before the error check, so the position moves on by the field's width in either
    // case.
    uint32_t v = take(FlagValue<T>::width) ^ FlagValue<T>::code(def);
    if (error_) return;
    if (auto parsed = FlagValue<T>::from_code(v)) {
      field = *parsed;
    } else {
      // The code stands for no value of the type. The field keeps what it had, and later fields
      // are left alone too, because error_ is now set.
      fail(name, v);
    }
  }
  void range(std::string_view name, uint8_t& field, uint8_t min, uint8_t max, uint8_t def);
  const std::optional<FlagError>& error() const { return error_; }

 private:
  uint32_t take(unsigned width);
  void fail(std::string_view field, uint32_t value);
  std::string_view group_;
  const Bits& bits_;
  // Counts bits from the start of the section and may run past its end, where take supplies the
  // zeros that sections_of cut.
  size_t pos_ = 0;
  std::optional<FlagError> error_;
};

// The code sections of a record: twelve, or ten without qol and cosmetic; each cut after its
// last 1 bit.
std::vector<Bits> sections_of(const Flags& flags, bool with_qol_cosmetic);
// The flag string of some sections: version "1", then the base64url digits of the stream.
std::string encode_sections(const std::vector<Bits>& sections);

// Decodes into a fresh G and returns it only when the whole walk was free of errors, so a caller
// never sees a half-read group. An empty section gives G's defaults, as each field reads 0. Bits
// left after the last field are not looked at.
template <class G>
std::expected<G, FlagError> read_group(std::string_view key, const Bits& bits) {
  G g{};
  ReadVisitor r(key, bits);
  g.visit(r);
  if (r.error()) return std::unexpected(*r.error());
  return g;
}

}  // namespace vl_rando::flags
