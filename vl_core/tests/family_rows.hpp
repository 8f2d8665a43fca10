// A family's registration list checked against the rows of its table: list
// order, names, addresses and charges, and what registering leaves in the
// trap table (all in the fixed bank, each row's own handler).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "vl_core/game.hpp"
#include "vl_core/routines/routine_common.hpp"

namespace family_rows {

struct Row {
  std::string_view name;
  uint16_t address;
  uint64_t charge;
};

inline void expect_rows(std::span<const vl_core::routine_common::FamilyTrap> list, std::span<const Row> rows,
                        void (*register_family)(vl_core::game::Game&)) {
  ASSERT_EQ(list.size(), rows.size());
  vl_core::game::Game g;
  register_family(g);
  EXPECT_EQ(g.traps.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(list[i].name, rows[i].name);
    EXPECT_EQ(list[i].address, rows[i].address);
    EXPECT_EQ(list[i].cycles, rows[i].charge);
    const auto* info = g.traps.get(rows[i].address);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->name, rows[i].name);
    EXPECT_EQ(info->cycles, rows[i].charge);
    EXPECT_EQ(info->bank, std::optional<uint8_t>(7));
    EXPECT_EQ(info->handler, list[i].handler);
  }
}

}  // namespace family_rows
