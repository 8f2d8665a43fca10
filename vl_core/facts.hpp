#pragma once
// A fixed set of game variables read out of the 2 KiB work RAM, and their JSON text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "vl_core/ram.hpp"

namespace vl_core::facts {

inline constexpr size_t kSlots = 6;

struct HeroFacts {
  uint8_t x, y, page, x_speed, y_speed, facing, hp, mp;
  uint16_t exp;
  uint8_t attack, magic, life, lives, keys;
};

struct SpellFacts {
  bool shield, jump, life, fairy, fire, reflect, spell, thunder;
};

struct ItemFacts {
  bool candle, glove, raft, boots, flute, cross, hammer, magic_key;
};

struct WorldFacts {
  uint8_t overworld, world, scene, area, encounter, crystals;
};

struct ModeFacts {
  uint8_t mode, state, menu;
};

struct EnemyFacts {
  uint8_t slot, id, exists, x, y, page, facing, speed, hp, stun;
};

struct ProjectileFacts {
  uint8_t slot, id, x, y, page, facing, speed;
};

struct TimerFacts {
  uint8_t frame, invuln_stun, invuln_blink, kills_easy, kills_hard;
};

struct InputFacts {
  uint8_t p1_pressed, p2_pressed, p1_held, p2_held;
};

struct GameFacts {
  HeroFacts hero;
  SpellFacts spells;
  ItemFacts items;
  WorldFacts world;
  ModeFacts mode;
  std::array<EnemyFacts, kSlots> enemies;
  std::array<ProjectileFacts, kSlots> projectiles;
  uint8_t projectile_flag;
  TimerFacts timers;
  uint8_t rng;
  InputFacts input;

  // Pretty JSON, two-space indent, keys in field order, no newline after the last brace.
  std::string to_json_pretty() const;
};

// Reads the facts from a copy of CPU RAM $0000-$07FF.
GameFacts read_facts(std::span<const uint8_t, vl_core::ram::kRamBytes> ram);

// The facts' view of the console: exactly its work RAM, copied by the caller.
struct Game {
  std::array<uint8_t, vl_core::ram::kRamBytes> ram{};

  GameFacts facts() const { return read_facts(ram); }
};

}  // namespace vl_core::facts
