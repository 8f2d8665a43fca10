/*
 * Builds a complete option record for each preset and recognises a record that equals one.
 * Construction starts from default Flags and lets one helper overwrite fields, with MaxRando
 * layered on top of Standard's values. Detection rebuilds the presets and compares whole records,
 * so it follows a change in the helpers without a second table to maintain. The JSON functions
 * share one name array, whose order has to match the enumerators.
 */
#include "vl_rando/presets.hpp"

namespace vl_rando::presets {

using namespace vl_rando::flags;

namespace {

// Stands on its own and does not build on standard(), so a field added there does not reach
// Beginner. Fields not assigned here keep their Flags defaults.
void beginner(Flags& f) {
  f.start.start_with_candle = true;
  // Equal minimum and maximum leave a single possible count, 5, for hearts and likewise for magic
  // containers below.
  f.start.heart_containers_min = 5;
  f.start.heart_containers_max = 5;
  f.start.magic_containers_min = 5;
  f.start.magic_containers_max = 5;
  f.start.starting_lives = StartingLives::L5;
  f.items.shuffle_palace_items = Tri::On;
  f.items.shuffle_overworld_items = Tri::On;
  f.items.start_with_spell_items = Tri::On;
  f.stats.life_effectiveness = LifeEffectiveness::AverageHigh;
  f.hints.helpful_hints = HelpfulHints::TownsSeparate;
  f.hints.spell_item_hints = Tri::On;
  f.hints.town_name_hints = Tri::On;
  f.hints.reveal_walkthrough_walls = true;
  f.towns.shorten_wizards = true;
  f.qol.fast_text = true;
  f.qol.bug_fixes = true;
  f.qol.remove_flashing = true;
  f.qol.fast_spell_casting = true;
}

// The fields Standard and MaxRando both change, with Standard's values.
void standard(Flags& f) {
  f.start.shuffle_starting_items = true;
  f.start.start_items_limit = StartLimit::One;
  // Only the two minimums are set here, so the matching maximums keep their Flags defaults, unlike
  // in Beginner.
  f.start.heart_containers_min = 1;
  f.start.magic_containers_min = 1;
  f.start.max_heart_containers = MaxHearts::Random;
  f.overworld.west_biome = Biome::Vanillalike;
  f.overworld.east_biome = Biome::Vanillalike;
  f.overworld.dm_biome = Biome::Vanillalike;
  f.overworld.maze_biome = Biome::Vanillalike;
  f.overworld.palaces_swap_continents = Tri::On;
  f.overworld.shuffle_encounters = Tri::On;
  f.palaces.normal_style = PalaceStyle::RandomAll;
  f.palaces.gp_style = PalaceStyle::Random;
  f.palaces.normal_length = PalaceLength::Medium;
  f.palaces.palaces_to_complete_min = 4;
  // Iterates over pointers so that the assignment reaches the fields of `f`; a list of Tri values
  // would change copies.
  for (Tri* t : {&f.items.shuffle_palace_items, &f.items.shuffle_overworld_items,
                 &f.items.mix_overworld_and_palace_items, &f.items.include_pbag_caves})
    *t = Tri::On;
  f.items.shuffle_small_items = true;
  f.enemies.shuffle_overworld_enemies = Tri::On;
  f.enemies.shuffle_palace_enemies = Tri::On;
  f.enemies.enemy_hp = EnemyLife::Medium;
  f.enemies.xp_drops = XpEffectiveness::LowVariance;
  f.stats.shuffle_attack_exp = true;
  f.stats.shuffle_magic_exp = true;
  f.stats.shuffle_life_exp = true;
  f.spells.shuffle_life_refill = true;
  f.drops.shuffle_drop_frequency = true;
  f.drops.randomize_drops = true;
  f.hints.helpful_hints = HelpfulHints::TownsSeparate;
  f.hints.spell_item_hints = Tri::On;
  f.towns.shorten_wizards = true;
  f.qol.fast_text = true;
  f.qol.bug_fixes = true;
  f.qol.remove_flashing = true;
}

void max_rando(Flags& f) {
  // Must come first, since later assignments override it: palaces_to_complete_min goes from 4 to 0
  // and enemy_hp from Medium to Wide. Called last, it would put Standard's values back. A field
  // added to standard() also takes effect here unless it is overridden below.
  standard(f);
  f.start.shuffle_starting_spells = true;
  f.start.starting_techs = StartingTechs::Random;
  f.start.starting_lives = StartingLives::Random;
  f.overworld.west_biome = Biome::RandomNoVanilla;
  f.overworld.east_biome = Biome::RandomNoVanilla;
  f.overworld.dm_biome = Biome::RandomNoVanilla;
  f.overworld.maze_biome = Biome::Random;
  f.overworld.west_climate = Climate::Random;
  f.overworld.east_climate = Climate::Random;
  f.overworld.dm_climate = Climate::Random;
  f.overworld.good_boots = Tri::Random;
  f.overworld.continent_connections = ContinentConnections::AnythingGoes;
  f.overworld.less_important_locations = LessImportantLocations::Random;
  f.overworld.river_devil_blocker = RiverDevilBlocker::Random;
  f.overworld.shuffle_hidden_locations = Tri::Random;
  f.overworld.shuffle_great_palace = Tri::Random;
  f.overworld.encounter_rate = EncounterRate::Random;
  f.palaces.normal_style = PalaceStyle::RandomPerPalace;
  f.palaces.normal_length = PalaceLength::Random;
  f.palaces.gp_length = PalaceLength::Random;
  f.palaces.boss_rooms_exit = BossRoomsExit::RandomPerPalace;
  f.palaces.item_rooms_per_palace = ItemRoomCount::RandomIncludeZero;
  f.palaces.palaces_to_complete_min = 0;
  f.palaces.thunderbird_required = Tri::Random;
  f.palaces.change_palace_palettes = true;
  f.items.shuffle_pbag_amounts = Tri::Random;
  f.items.palaces_contain_extra_keys = Tri::Random;
  f.enemies.mix_large_and_small = Tri::Random;
  f.enemies.dripper_enemy = DripperEnemy::AnyGroundEnemy;
  f.enemies.enemy_hp = EnemyLife::Wide;
  f.enemies.boss_hp = EnemyLife::Medium;
  f.enemies.shuffle_xp_stealers = true;
  f.enemies.shuffle_xp_stolen_amount = true;
  f.enemies.sword_immunity = SwordImmunity::ShuffleConditional;
  f.enemies.xp_drops = XpEffectiveness::Random;
  f.stats.attack_effectiveness = AttackEffectiveness::Average;
  f.stats.magic_effectiveness = MagicEffectiveness::Average;
  f.stats.life_effectiveness = LifeEffectiveness::Average;
  f.spells.shuffle_spell_locations = Tri::Random;
  f.spells.disable_magic_container_requirements = Tri::Random;
  f.spells.randomize_spell_spell_enemy = Tri::Random;
  f.spells.swap_up_and_down_stab = Tri::Random;
  f.spells.fire_option = FireOption::Random;
  f.hints.town_name_hints = Tri::Random;
  f.towns.randomize_new_kasuto_jar_requirements = true;
}

}  // namespace

// Starts from a fresh default record on every call, so no preset sees leftovers of another.
Flags preset_flags(Preset p) {
  Flags f;
  switch (p) {
    case Preset::Vanilla: break;
    case Preset::Beginner: beginner(f); break;
    case Preset::Standard: standard(f); break;
    case Preset::MaxRando: max_rando(f); break;
  }
  return f;
}

// Compares whole records, so a single differing field rules a preset out. A new preset has to be
// added to this list as well as to the switch in preset_flags, or it is never detected.
std::optional<Preset> detect_preset(const Flags& f) {
  for (Preset p : {Preset::Vanilla, Preset::Beginner, Preset::Standard, Preset::MaxRando})
    if (preset_flags(p) == f) return p;
  return std::nullopt;
}

// Uses the same name array as write, so both directions share one spelling of each preset.
vl_base::json::Result read(const vl_base::json::Value& v, Preset& out) {
  return vl_base::json::read_enum(v, "Preset", kPresetNames, out);
}

// The enumerator's value is the array index: Standard is 2 and gives "Standard". `p` must be a
// declared enumerator, because the index is not checked.
void write(vl_base::json::Writer& w, Preset p) { w.string(kPresetNames[static_cast<size_t>(p)]); }

}  // namespace vl_rando::presets
