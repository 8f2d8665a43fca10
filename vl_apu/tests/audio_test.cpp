/*
 * Checks the PCM queue by pushing frames, taking samples out and comparing both the samples and
 * the running counters. A table drives a fresh queue through one push, optional clear and consume
 * per case, and two longer tests reuse one queue so that the counters carry over between steps.
 * The thread through them is the last sample, which fills in whenever a consume asks for more than
 * is queued.
 */
#include "vl_apu/audio.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using vl_apu::audio::PcmFifo;
using Samples = std::vector<std::int16_t>;

// queued need not equal pushed minus consumed: samples made up in an underrun count as consumed,
// and clear drops samples without counting them.
struct Counts {
  std::size_t queued;
  std::uint64_t pushed;
  std::uint64_t consumed;
  std::uint64_t underruns;
  std::int16_t last;
};

void expect_counts(const PcmFifo& f, const Counts& c, const char* name) {
  EXPECT_EQ(f.size(), c.queued) << name;
  EXPECT_EQ(f.pushed, c.pushed) << name;
  EXPECT_EQ(f.consumed, c.consumed) << name;
  EXPECT_EQ(f.underruns, c.underruns) << name;
  EXPECT_EQ(f.last, c.last) << name;
}

// Each case: frames pushed, then one consume of n, optionally with a clear between.
struct Case {
  const char* name;
  std::vector<Samples> frames;
  bool clear_before_consume;
  std::size_t n;
  Samples out;
  Counts after;
};

TEST(PcmFifo, PushConsumeAndUnderrun) {
  const Case cases[] = {
      {"underrun repeats the last sample", {{1, 2, 3}}, false, 5, {1, 2, 3, 3, 3}, {0, 3, 5, 2, 3}},
      {"new queue gives zeros", {}, false, 4, {0, 0, 0, 0}, {0, 0, 4, 4, 0}},
      {"partial consume", {{1, 2, 3}, {4, 5}}, false, 2, {1, 2}, {3, 5, 2, 0, 2}},
      {"empty frame changes nothing", {{}}, false, 0, {}, {0, 0, 0, 0, 0}},
      {"empty frame keeps last", {{9, -9}, {}}, false, 0, {}, {2, 2, 0, 0, -9}},
      {"consume 0 changes nothing", {{1, 2}}, false, 0, {}, {2, 2, 0, 0, 2}},
      {"clear keeps last of the push", {{-5, 6, -7}}, true, 2, {-7, -7}, {0, 3, 2, 2, -7}},
      {"clear on a new queue", {}, true, 1, {0}, {0, 0, 1, 1, 0}},
  };
  for (const Case& c : cases) {
    PcmFifo f;
    for (const Samples& frame : c.frames) f.push_frame(frame);
    if (c.clear_before_consume) f.clear();
    // The leading 42 shows that consume appends to the list instead of replacing its contents.
    Samples out = {42};
    f.consume(c.n, out);
    Samples expected = {42};
    expected.insert(expected.end(), c.out.begin(), c.out.end());
    EXPECT_EQ(out, expected) << c.name;
    expect_counts(f, c.after, c.name);
  }
}

// After clear, an underrun repeats whichever came later: the last pushed or the last taken.
TEST(PcmFifo, ClearKeepsTheLatestLast) {
  PcmFifo f;
  f.push_frame(Samples{10, 20, 30});
  Samples out;
  f.consume(1, out);  // takes 10: last is now 10
  f.clear();
  f.consume(2, out);
  EXPECT_EQ(out, (Samples{10, 10, 10}));
  // Consumed is one real sample plus two repeats; the cleared 20 and 30 appear in neither consumed
  // nor underruns.
  expect_counts(f, {0, 3, 3, 2, 10}, "taken after push");

  f.push_frame(Samples{7, 8});
  f.clear();
  out.clear();
  f.consume(1, out);
  EXPECT_EQ(out, Samples{8});
  // Totals run on across the clear: 3 + 2 pushed, 3 + 1 consumed, 2 + 1 underruns.
  expect_counts(f, {0, 5, 4, 3, 8}, "pushed after taking");
}

// Dropping the oldest samples through a scratch list counts them as consumed.
TEST(PcmFifo, DroppingThroughScratchCountsAsConsumed) {
  PcmFifo f;
  f.push_frame(Samples{1, 2, 3, 4, 5});
  Samples scratch;
  f.consume(3, scratch);
  expect_counts(f, {2, 5, 3, 0, 3}, "after drop");
  Samples out;
  f.consume(3, out);
  EXPECT_EQ(out, (Samples{4, 5, 5}));
  // Six consumed against five pushed: the extra one is the repeated 5.
  expect_counts(f, {0, 5, 6, 1, 5}, "after drain");
}

}  // namespace
