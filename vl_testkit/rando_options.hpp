// A randomizer options record with every option of the built passes away from its default
// (overworld and enemy generation aside): the end-to-end runs and the driver benchmark use it.
#pragma once

#include "vl_rando/flags.hpp"

namespace vl_testkit::rando_options {

// Takes a default-constructed options record and overwrites chosen fields group by group, so a
// field not named here keeps its default. Apart from the enemy and town groups, each group is
// written through a short reference into the same local record, which is then returned by value.
// No group reads what another has set, so their order is free.
inline vl_rando::flags::Flags every_landed_option() {
  namespace f = vl_rando::flags;
  using f::Tri;
  f::Flags o;
  // Must stay a reference: a plain copy would take the writes below and leave the returned record
  // at its defaults.
  f::StartFlags& s = o.start;
  s.shuffle_starting_items = s.shuffle_starting_spells = true;
  s.start_with_candle = true;
  s.heart_containers_min = 1, s.heart_containers_max = 8;
  s.magic_containers_min = 1, s.magic_containers_max = 8;
  s.max_heart_containers = f::MaxHearts::Random;
  s.starting_techs = f::StartingTechs::Random;
  s.starting_lives = f::StartingLives::Random;
  // The starting levels of 2 stay under the level caps of 6 set below.
  s.attack_level = s.magic_level = s.life_level = 2;
  f::StatsFlags& t = o.stats;
  t.shuffle_attack_exp = t.shuffle_magic_exp = t.shuffle_life_exp = true;
  t.scale_level_requirements_to_cap = true;
  t.attack_level_cap = t.magic_level_cap = t.life_level_cap = 6;
  t.attack_effectiveness = f::AttackEffectiveness::Average;
  t.magic_effectiveness = f::MagicEffectiveness::Average;
  t.life_effectiveness = f::LifeEffectiveness::Average;
  f::DropFlags& d = o.drops;
  d.shuffle_drop_frequency = d.randomize_drops = d.standardize_drops = true;
  // Sets one member in each pool; the pools' other members keep their defaults.
  d.small_pool.blue_jar = d.large_pool.key = true;
  f::PalaceFlags& p = o.palaces;
  p.normal_style = f::PalaceStyle::RandomPerPalace;
  p.gp_style = f::PalaceStyle::Reconstructed;
  p.boss_rooms_exit = f::BossRoomsExit::RandomPerPalace;
  p.item_rooms_per_palace = f::ItemRoomCount::Random;
  p.drop_style = f::PalaceDropStyle::Balanced;
  p.palaces_to_complete_min = 4;
  p.change_palace_palettes = true;
  f::ItemFlags& i = o.items;
  // An assignment chain passes one value along, so the Tri fields are chained apart from the bool
  // ones.
  i.shuffle_palace_items = i.shuffle_overworld_items = i.include_pbag_caves = Tri::On;
  i.shuffle_pbag_amounts = Tri::On;
  i.shuffle_small_items = i.prevent_spell_item_chains = true;
  f::SpellFlags& sp = o.spells;
  sp.shuffle_life_refill = sp.jump_always_on = sp.dash_always_on = sp.permanent_beam_sword = true;
  sp.shuffle_spell_locations = sp.disable_magic_container_requirements = Tri::On;
  sp.randomize_spell_spell_enemy = sp.swap_up_and_down_stab = Tri::On;
  sp.fire_option = f::FireOption::ReplaceWithDash;
  o.enemies.randomize_knockback = true;
  f::HintFlags& h = o.hints;
  h.helpful_hints = f::HelpfulHints::TownsSeparate;
  h.spell_item_hints = h.town_name_hints = Tri::On;
  h.reveal_walkthrough_walls = h.reveal_hidden_jars = true;
  // Replaces the whole group: a member not named in the braces gets its default initializer. The
  // names must follow declaration order.
  o.towns = {.randomize_new_kasuto_jar_requirements = true, .shorten_wizards = true};
  f::QolFlags& q = o.qol;
  q.fast_text = q.bug_fixes = q.remove_flashing = q.darken_thunderbird = true;
  q.fast_spell_casting = q.up_a_on_controller_1 = true;
  q.beep_threshold = f::BeepThreshold::HalfBar;
  q.beep_frequency = f::BeepFrequency::HalfSpeed;
  f::CosmeticFlags& c = o.cosmetic;
  // random() is called once, and its one result goes to all four fields.
  c.tunic = c.skin_tone = c.tunic_outline = c.shield_tunic = f::NesColor::random();
  c.beam_sprite = f::BeamSprite::Rock;
  c.shuffle_sprite_palettes = c.community_text = c.disable_music = true;
  return o;
}

}  // namespace vl_testkit::rando_options
