#pragma once
// The pass "start": builds the vanilla logic world, decides what the player starts the game
// with, records it as the world's start inventory and writes it into the save template.
#include <array>
#include <cstdint>
#include <vector>

#include "vl_rando/ctx.hpp"
#include "vl_rando/error.hpp"
#include "vl_rando/flags.hpp"
#include "vl_rando/rom.hpp"
#include "vl_rando/world.hpp"

namespace vl_rando::start {

struct StartingValues {
  std::vector<world::ItemId> items;   // Candle to Magic Key, in id order
  std::vector<world::ItemId> spells;  // Shield to Thunder, in id order
  bool upstab = false;
  bool downstab = false;
  uint8_t hearts = 4;      // 1-8
  uint8_t max_hearts = 8;  // 1-8, at least `hearts`
  uint8_t magic = 4;       // 1-8
  uint8_t lives = 3;
  uint8_t attack = 1, magic_level = 1, life = 1;  // 1-8 each

  // The game's own start: nothing extra, 4 of 8 hearts, 4 magic, 3 lives, levels 1.
  bool is_vanilla() const { return *this == StartingValues{}; }
  bool operator==(const StartingValues&) const = default;
};

// The pass body.
Result<void> apply(Ctx& ctx);

// The starting values from the start flags, drawn from the pass generator in a fixed order.
StartingValues decide(Ctx& ctx);

// How many of eight a limit lets start.
uint8_t limit_count(flags::StartLimit limit);

// Up to `limit` of the table's ids: the set flags first, in a shuffled order of the eight, then,
// when `shuffle`, each other one with odds 1 in 4 in the same order. Ids come in table order.
std::vector<world::ItemId> pick_start(Ctx& ctx, const std::array<world::ItemId, 8>& table,
                                      const std::array<bool, 8>& set, bool shuffle, flags::StartLimit limit);

// The save-template rows that differ from the game's start, claimed for the current writer.
Result<void> write(rom::Rom& rom, const StartingValues& v);

}  // namespace vl_rando::start
