// The identity pack over frames of the picture cartridge run by the whole machine: tiles in
// CHR-ROM, a sprite-0 split and a scroll split mid-frame.
#include <gtest/gtest.h>

#include "vl_core/game.hpp"
#include "vl_render/tests/compose_fixtures.hpp"
#include "vl_testkit/picture_cart.hpp"

namespace {

using namespace vl_render::test;
using vl_core::game::Game;

Game picture_game() {
  auto g = Game::from_ines(vl_testkit::picture_cart::split_scroll_rom());
  EXPECT_TRUE(g.has_value());
  g->set_record(true);
  g->reset();
  for (int i = 0; i < 6; ++i) g->step(0);
  return std::move(*g);
}

TEST(ComposeCartIdentity, PlainAndWide) {
  Game g = picture_game();
  const auto& rec = *g.ppu.unit.last_record;
  const Bytes frame(g.frame.begin(), g.frame.end());
  {
    SCOPED_TRACE("no margins");
    expect_identity(frame, 256, rec, g.chr, nullptr);
    for (uint32_t scale : {1u, 3u}) {
      auto c = make_compositor(scale);
      const Composed got = compose(c, frame, rec, g.chr, nullptr);
      EXPECT_EQ(first_difference(got.rgba, flat_reference(frame, 256, vl_render::palette::MasterPalette::builtin(), scale),
                                 got.width),
                "");
    }
  }
  SCOPED_TRACE("margins");
  vl_ppu::wide::Margins m(4);
  ASSERT_TRUE(g.wide_margins(4, m));
  vl_ppu::wide::WideFrame wide(4);
  vl_ppu::wide::render_wide_indexed(g.frame, rec, m, g.chr, wide);
  expect_identity(wide.pixels, wide.width, rec, g.chr, &m);
}

// The picture cartridge's frames through the template pack and back.
TEST(ComposeCartIdentity, TemplateRoundTrip) {
  Game g = picture_game();
  std::vector<Bytes> pixels;
  std::vector<vl_ppu::record::FrameRecord> records;
  for (int i = 0; i < 3; ++i) {
    g.step(0);
    pixels.emplace_back(g.frame.begin(), g.frame.end());
    records.push_back(*g.ppu.unit.last_record);
  }
  std::vector<RecordedFrame> frames;
  for (size_t i = 0; i < pixels.size(); ++i) frames.push_back({&pixels[i], &records[i]});
  expect_template_round_trip(frames, g.chr);
}

}  // namespace
