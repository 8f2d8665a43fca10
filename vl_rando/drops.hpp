#pragma once
// The pass "drops": what defeated enemies drop. The fixed bank holds one eight-entry drop table
// for small enemies and one for large ones, the kill count between drops, and the load of the
// per-enemy kill counter that a small patch can make shared per enemy size.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "vl_rando/ctx.hpp"
#include "vl_rando/error.hpp"
#include "vl_rando/flags.hpp"
#include "vl_rando/rng.hpp"

namespace vl_rando::drops {

using Table = std::array<uint8_t, 8>;

// The pass body.
Result<void> apply(Ctx& ctx);

// The drop codes of the pool's set entries, in pool order.
std::vector<uint8_t> pool_items(const flags::DropPool& pool);

// Each entry not set gets a coin; a pool left empty starts again from the given one.
void fill_pool(rng::Rng& rng, flags::DropPool& pool);

// Every code of the pool at least once, in a shuffled order, the rest drawn from the pool;
// none for an empty pool.
std::optional<Table> drop_table(rng::Rng& rng, const flags::DropPool& pool);

// Makes the kill counter load shared per enemy size: Y = 2 (large) counts in $06FE, every other
// size in $06FF. Skipped when the load is not the game's.
Result<void> standardize(Ctx& ctx);

// The spoiler name of a drop code; "?" for a byte that is none.
std::string_view drop_name(uint8_t code);

}  // namespace vl_rando::drops
