/*
 * Pins how a seed string and a set of flags become the 64-bit master seed and the six-character
 * hash code. Fixed values catch a change in the derivation itself, comparison with a default-flag
 * baseline shows which inputs take part, and a sweep over numeric seeds checks the code's shape.
 * The tests share no state.
 */
#include "vl_rando/seed.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace vl_rando::seed {
namespace {

TEST(Seed, KnownValues) {
  struct Case {
    const char* seed;
    uint64_t master;
    const char* hash;
  };
  const Case cases[] = {
      {"", 0x29A07E91DD3A65AAull, "9VNFUF"},
      {"test", 0xC7F68869542D1977ull, "TD345K"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    EXPECT_EQ(master_seed(c.seed, flags::Flags{}), c.master);
    EXPECT_EQ(hash_code(c.seed, flags::Flags{}), c.hash);
  }
}

TEST(Seed, WhatChangesTheValues) {
  struct Case {
    const char* name;
    const char* seed;
    std::function<void(flags::Flags&)> mutate;
    bool changes;
  };
  // A null mutate becomes an empty std::function, which the loop skips. Those two rows keep the
  // default flags and vary the seed text, showing that it is neither trimmed nor case-folded.
  const Case cases[] = {
      {"qol", "test", [](flags::Flags& f) { f.qol.fast_text = true; }, false},
      {"cosmetic", "test", [](flags::Flags& f) { f.cosmetic.tunic = flags::NesColor::color(22); }, false},
      {"start", "test", [](flags::Flags& f) { f.start.start_with_candle = true; }, true},
      {"towns", "test", [](flags::Flags& f) { f.towns.shorten_wizards = true; }, true},
      {"surrounding space", " test", nullptr, true},
      {"case", "Test", nullptr, true},
  };
  const uint64_t base_master = master_seed("test", flags::Flags{});
  const std::string base_hash = hash_code("test", flags::Flags{});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    flags::Flags f;
    if (c.mutate) c.mutate(f);
    EXPECT_EQ(master_seed(c.seed, f) != base_master, c.changes);
    EXPECT_EQ(hash_code(c.seed, f) != base_hash, c.changes);
  }
}

TEST(Seed, HashCodeAlphabet) {
  for (int i = 0; i < 500; ++i) {
    std::string code = hash_code(std::to_string(i), flags::Flags{});
    ASSERT_EQ(code.size(), 6u);
    for (char ch : code) EXPECT_NE(kHashAlphabet.find(ch), std::string_view::npos) << code;
  }
}

}  // namespace
}  // namespace vl_rando::seed
