// A template pack recorded from frames drawn by the picture unit, written, loaded and presented,
// gives back the frames as the NES drew them.
#include <gtest/gtest.h>

#include "vl_render/tests/compose_fixtures.hpp"
#include "vl_testkit/frame_maker.hpp"

namespace {

using namespace vl_render::test;
namespace fm = vl_testkit::frame_maker;

// The busy frame (several sub-palettes, a tile in two triples, flipped, 8 x 16 and behind sprites,
// left-8 clipping, a scroll split), again scrolled with its sub-palettes rotated, and again with
// every sprite flipped the other way.
TEST(TemplateRoundTrip, FrameMakerFrames) {
  fm::Setup base = fm::busy_scene();
  fm::Setup rotated = base;
  rotated.scroll_x = 100;
  for (int p = 0; p < 8; ++p)
    for (int k = 1; k < 4; ++k) rotated.palette[size_t(4 * p + k)] = base.palette[size_t(4 * ((p + 1) % 8) + k)];
  fm::Setup flipped = base;
  for (int n = 0; n < 64; ++n) flipped.oam[size_t(4 * n + 2)] ^= 0xC0;
  const fm::Frame frames[] = {fm::make(base), fm::make(rotated), fm::make(flipped)};
  std::vector<RecordedFrame> recorded;
  for (const fm::Frame& f : frames) recorded.push_back({&f.pixels, &f.record});
  expect_template_round_trip(recorded, frames[0].chr);
}

}  // namespace
