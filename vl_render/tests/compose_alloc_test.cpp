// Composing a frame allocates nothing: this binary counts every operator new while a second
// frame is composed with a pack, layers, sprite art, actors and margins.
#include <gtest/gtest.h>


#include "vl_render/compositor.hpp"
#include "vl_render/presenter.hpp"
#include "vl_render/recorder.hpp"
#include "vl_render/tests/compose_fixtures.hpp"
#include "vl_testkit/alloc_count.hpp"
#include "vl_testkit/frame_maker.hpp"

namespace {

using namespace vl_render;
using namespace vl_render::test;
namespace fm = vl_testkit::frame_maker;

using Counted = vl_testkit::alloc_count::Scope;

// The identity pack of the busy frame with a back layer, a front layer over two tiles, an
// actor standing in for sprite 3, and three margin columns a side with margin sprites.
TEST(ComposeAllocations, SecondFrameAllocatesNothing) {
  const fm::Frame f = fm::make(fm::busy_scene());
  vl_ppu::wide::Margins m(3);
  m.margin_sprites = true;
  m.fill_left = m.fill_right = true;
  for (int y = 0; y < 240; ++y) {
    m.rows[y].valid = 1;
    for (auto& t : m.rows[y].entries) t = f.record.lines[y].tiles[5];
  }
  m.sprites = {{-20, 30, 3, 0x00}, {-4, 60, 4, 0x41}, {262, 90, 5, 0x82}};
  vl_ppu::wide::WideFrame wide(3);
  vl_ppu::wide::render_wide_indexed(std::span<const uint8_t, 61440>(f.pixels.data(), 61440), f.record, m, f.chr, wide);

  std::set<Key> keys;
  collect_keys(f.record, &m, keys);
  pack::HdPack pack = identity_pack(keys, f.chr, palette::MasterPalette::builtin(), {3, true, false});
  Picture layer(64, 64);
  for (uint32_t y = 0; y < 64; y += 2)
    for (uint32_t x = 0; x < 64; ++x) layer.set(x, y, {uint8_t(x), uint8_t(y), 7});
  auto image = png_io::decode_png_rgba(layer.png());
  ASSERT_TRUE(image.has_value());
  pack.images.push_back(*image);
  pack::Layer back;
  back.image = uint16_t(pack.images.size() - 1);
  back.repeat_x = true;
  pack::Layer front = back;
  front.front = true;
  front.x = 30;
  front.over_tiles = {{2, 3}, {2, 7}};
  pack.layers = {back, front};
  pack.index_layers();
  actors::ActorClip clip{"hero", "idle", {{*image, {8, 8}}}, 12.0, true};
  pack.clips.push_back(clip);

  compositor::Compositor c = make_compositor(3, 3);
  Bytes out(c.output_bytes());
  compositor::ActorInstance hero;
  hero.x = 120;
  hero.y = 36;
  hero.oam_mask = 1u << 3;
  hero.anchor = 3;
  const compositor::ComposeInput in{.pixels = wide.pixels,
                                    .width = wide.width,
                                    .record = f.record,
                                    .chr = f.chr,
                                    .palette = palette::MasterPalette::builtin(),
                                    .pack = &pack,
                                    .margins = &m,
                                    .scene = compositor::SceneInfo{40, 1, 2, 3}};
  c.actors() = {hero};
  ASSERT_TRUE(c.compose(in, out).has_value());
  ASSERT_EQ(c.actors().size(), 1u);
  const Bytes first = out;
  {
    Counted counted;
    c.actors().clear();
    c.actors().push_back(hero);
    ASSERT_TRUE(c.compose(in, out).has_value());
    EXPECT_EQ(counted.count(), 0u);
  }
  EXPECT_EQ(out, first);
}

// A frame of tiles already seen adds no key; the presenter's second frame with actors and
// margins allocates nothing either.
TEST(ComposeAllocations, RecorderAndPresenter) {
  const fm::Frame f = fm::make(fm::busy_scene());
  recorder::Recorder rec;
  rec.observe(f.record);
  auto p = presenter::Presenter::create(2, 3, true, true);
  ASSERT_TRUE(p.has_value());
  std::set<Key> keys;
  collect_keys(f.record, nullptr, keys);
  pack::HdPack pack = identity_pack(keys, f.chr, palette::MasterPalette::builtin(), {2, false, false});
  png_io::RgbaImage frame{4, 4, std::vector<uint8_t>(64, 255)};
  pack.clips.push_back({"hero_red", "overworld_walk_right", {{frame, {2, 2}}}, 12.0, true});
  ASSERT_TRUE(p->set_pack(std::move(pack)).has_value());
  const std::span<const uint8_t, 61440> pixels(f.pixels.data(), 61440);
  const presenter::ActorRequest req[] = {{"hero_red", "overworld_walk_right", 100, 40, 1u << 3, 1, 3, 0}};
  p->set_actors(1, req, 60.0988);
  ASSERT_TRUE(p->present(pixels, f.record, f.chr).has_value());
  Counted counted;
  rec.observe(f.record);
  p->set_actors(2, req, 60.0988);
  ASSERT_EQ(p->actors().size(), 1u);
  ASSERT_TRUE(p->present(pixels, f.record, f.chr).has_value());
  EXPECT_EQ(counted.count(), 0u);
}

}  // namespace
