/*
 * Pins down how a log of pads keyed by absolute frame accepts, refuses and forgets entries, and
 * how the state hash joins its parts. Inserts fill the log and carry frontier forward over frames
 * without a gap, while prune_below moves base up behind it. The hash test needs only the byte
 * sequence to matter, not how it is split.
 */
#include "vl_net/input.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "vl_net/hash.hpp"

namespace vl_net::input {
namespace {

TEST(InputLog, FrontierStopsAtTheFirstGap) {
  InputLog log;
  for (uint32_t f : {0u, 1u, 3u}) EXPECT_EQ(log.insert(f, uint8_t(f)), Insert::New);
  EXPECT_EQ(log.frontier, 2u);
  EXPECT_EQ(log.get(2), std::nullopt);
  // Filling frame 2 moves frontier by two, to 4, because frame 3 was already held.
  EXPECT_EQ(log.insert(2, 9), Insert::New);
  EXPECT_EQ(log.frontier, 4u);
  EXPECT_EQ(log.get(2), 9);
  EXPECT_EQ(log.get(4), std::nullopt);
}

TEST(InputLog, InsertResults) {
  struct Case {
    uint32_t frame;
    uint8_t pad;
    Insert want;
  };
  // Base is moved to 100 first; frames are absolute.
  const std::vector<Case> cases = {
      {100, 5, Insert::New},  {100, 5, Insert::Same},     {100, 6, Insert::Conflict},
      {99, 5, Insert::Stale}, {1123, 1, Insert::New},     {1124, 1, Insert::TooFar},
      {0, 0, Insert::Stale},  {0xFFFFFFFF, 0, Insert::TooFar},
  };
  InputLog log;
  for (uint32_t f = 0; f < 100; ++f) log.insert(f, 0);
  log.prune_below(100);
  ASSERT_EQ(log.base, 100u);
  // The cases share one log, so their order matters: 100 is New, then Same, then Conflict. With
  // base 100 the window ends at 100 + 1023 = 1123.
  for (const auto& c : cases) EXPECT_EQ(log.insert(c.frame, c.pad), c.want) << "frame " << c.frame;
  EXPECT_EQ(log.get(100), 5) << "the first pad must stay when a conflicting one comes";
  EXPECT_EQ(log.entries.size(), 1024u);
}

TEST(InputLog, FarthestFrameAllocatesTheWholeWindowOnly) {
  InputLog log;
  EXPECT_EQ(log.insert(1023, 1), Insert::New);
  EXPECT_EQ(log.entries.size(), 1024u);
  EXPECT_EQ(log.frontier, 0u);
  InputLog fresh;
  EXPECT_EQ(fresh.insert(1024, 1), Insert::TooFar);
  EXPECT_TRUE(fresh.entries.empty());
}

TEST(InputLog, PruneNeverDropsUnknownFrames) {
  InputLog log;
  for (uint32_t f = 0; f < 6; ++f) log.insert(f, 1);
  log.insert(8, 1);
  // Frames 6 and 7 are unknown, so base stops at 6 and not at 10.
  log.prune_below(10);
  EXPECT_EQ(log.base, 6u);
  EXPECT_EQ(log.get(5), std::nullopt);
  EXPECT_EQ(log.get(8), 1);
  log.prune_below(3);
  EXPECT_EQ(log.base, 6u) << "prune moved base backward";
  EXPECT_EQ(log.insert(6, 1), Insert::New);
  EXPECT_EQ(log.frontier, 7u);
}

TEST(HashState, PartBoundariesDoNotMatter) {
  auto bytes = [](std::string_view s) {
    return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  EXPECT_EQ(hash::hash_state({}), 0xcbf29ce484222325ull);
  EXPECT_EQ(hash::hash_state({bytes(""), bytes("")}), 0xcbf29ce484222325ull);
  EXPECT_EQ(hash::hash_state({bytes("ab"), bytes("c")}), hash::hash_state({bytes("abc")}));
  // Published FNV-1a 64 value of "a".
  EXPECT_EQ(hash::hash_state({bytes("a")}), 0xaf63dc4c8601ec8cull);
}

}  // namespace
}  // namespace vl_net::input
