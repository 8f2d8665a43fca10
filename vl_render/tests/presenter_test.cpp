// The presenter: output scale choice, actor clocks and instances, the palette choice and the
// widescreen path.
#include "vl_render/presenter.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "vl_render/tests/compose_fixtures.hpp"
#include "vl_testkit/frame_maker.hpp"

namespace {

using namespace vl_render;
using namespace vl_render::test;
using presenter::ActorRequest;
using presenter::Presenter;
using palette::MasterPalette;
using palette::Rgb;
namespace fm = vl_testkit::frame_maker;

// Game frames per second given to set_actors. It is not a whole number, so clip frames do not line
// up evenly with game frames.
constexpr double kRate = 60.0988;

// The second argument is the number of extra tile columns on each side: 2 makes the picture 256 +
// 2 * 2 * 8 = 288 pixels wide before scaling.
Presenter make(uint32_t scale, uint8_t tiles = 0) {
  auto p = Presenter::create(scale, tiles, false, false);
  EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().message());
  return std::move(*p);
}

TEST(PresenterScale, ChoiceTable) {
  struct Case {
    uint32_t requested;
    std::optional<uint32_t> pack;
    std::optional<uint32_t> scale;  // none: the scale error
  } cases[] = {
      {2, 4, 2}, {3, 4, 4}, {0, 4, 4}, {3, 6, 3}, {8, 8, 8}, {5, 1, 1}, {1, std::nullopt, 1},
      {8, std::nullopt, 8}, {0, std::nullopt, std::nullopt}, {9, std::nullopt, std::nullopt},
  };
  // With a pack, a request that divides the pack's scale is kept (2 over 4, 3 over 6), and
  // otherwise the pack's scale is taken, upwards (3 over 4) or downwards (5 over 1). Even 0 then
  // gives the pack's scale; the range error appears in the rows without a pack.
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.requested << " over " << k.pack.value_or(0));
    const auto got = presenter::output_scale(k.requested, k.pack);
    ASSERT_EQ(got.has_value(), k.scale.has_value());
    if (got) {
      EXPECT_EQ(*got, *k.scale);
    } else {
      EXPECT_EQ(got.error().message(), fmt::format("scale {} out of range (1..=8)", k.requested));
    }
  }
  // No pack is attached at creation, so the range check applies to the requested scale at once.
  for (uint32_t bad : {0u, 9u}) {
    auto p = Presenter::create(bad, 0, false, false);
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error().message(), fmt::format("scale {} out of range (1..=8)", bad));
  }
}

// A pack of the given scale whose clips "hero"/"walk" (12 fps, 4 frames, looping),
// "hero"/"once" (12 fps, 4 frames), "hero_red"/"walk" and "hero"/"fast" (60 fps, looping) have
// 1 x 1 frames.
pack::HdPack clip_pack(uint32_t scale = 1) {
  pack::PackManifest m = manifest(scale);
  Picture dot(1, 1);
  dot.fill({1, 2, 3});
  Files files{{"f.png", dot.png()}};
  // The four frames show the same pixel, so the tests tell them apart by frame index and not by
  // picture.
  const std::vector<actors::ActorFrameEntry> four(4, {"f.png", {0, 0}});
  // Tests compare clip indices with this order: 0 is hero/walk, 1 hero/once, 2 hero_red/walk, 3
  // hero/fast.
  m.actor_clips = {{"hero", "walk", 12, true, four}, {"hero", "once", 12, false, four}, {"hero_red", "walk", 12, true, four},
                   {"hero", "fast", 60, true, four}};
  return load(m, files);
}

// Fixes the position at 10, 20 and the mask at 1, which is not empty, so a request made here is
// dropped just for its names, its anchor or the number of requests before it.
ActorRequest request(std::string_view character, std::string_view clip, uint8_t key = 0, uint8_t anchor = 0) {
  return ActorRequest{character, clip, 10, 20, 1, key, anchor, 0};
}

TEST(PresenterPack, AttachingSettlesTheScaleAndDropsAnimations) {
  Presenter p = make(3, 2);
  EXPECT_EQ(p.output_width(), 288u * 3);
  ASSERT_TRUE(p.set_pack(clip_pack(4)).has_value());
  EXPECT_EQ(p.scale(), 4u);  // 3 does not divide 4
  EXPECT_EQ(p.output_width(), 288u * 4);
  EXPECT_EQ(p.output_height(), 960u);
  const ActorRequest r[] = {request("hero", "walk")};
  p.set_actors(5, r, kRate);
  EXPECT_EQ(p.clocks().size(), 1u);
  EXPECT_EQ(p.actors().size(), 1u);
  ASSERT_TRUE(p.set_pack(std::nullopt).has_value());
  // The requested 3 is remembered while the pack imposes 4, and it applies again once the pack is
  // gone.
  EXPECT_EQ(p.scale(), 3u);
  EXPECT_TRUE(p.clocks().empty());
  EXPECT_TRUE(p.actors().empty());
}

TEST(PresenterActors, RequestsThatCannotBeHonouredAreSkipped) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // Positions may reach 8192 in either direction, limits included, and 8192.5 is exact in a float,
  // so it really lies outside. Anchors run from 0 to 63. Not-a-number and infinite positions are
  // dropped like those out of range.
  struct Case {
    const char* name;
    ActorRequest r;
    bool used;
  } cases[] = {
      {"x 8192.0", {"hero", "walk", 8192.0f, 0, 1, 0, 0, 0}, true},
      {"x -8192.0", {"hero", "walk", -8192.0f, 0, 1, 0, 0, 0}, true},
      {"x 8192.5", {"hero", "walk", 8192.5f, 0, 1, 0, 0, 0}, false},
      {"x NaN", {"hero", "walk", nan, 0, 1, 0, 0, 0}, false},
      {"y infinite", {"hero", "walk", 0, inf, 1, 0, 0, 0}, false},
      {"empty mask", {"hero", "walk", 0, 0, 0, 0, 0, 0}, false},
      {"anchor 63", {"hero", "walk", 0, 0, 1, 0, 63, 0}, true},
      {"anchor 64", {"hero", "walk", 0, 0, 1, 0, 64, 0}, false},
      {"no such clip", {"hero", "swim", 0, 0, 1, 0, 0, 0}, false},
      {"names compared byte-wise", {"Hero", "walk", 0, 0, 1, 0, 0, 0}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A new presenter for each row, so no clock or actor carries over from the row before.
    Presenter p = make(1);
    ASSERT_TRUE(p.set_pack(clip_pack()).has_value());
    p.set_actors(0, std::span(&k.r, 1), kRate);
    EXPECT_EQ(p.actors().size(), k.used ? 1u : 0u);
  }
}

TEST(PresenterActors, AtMostSixteenRequestsAndSortedByAnchor) {
  Presenter p = make(1);
  ASSERT_TRUE(p.set_pack(clip_pack()).has_value());
  std::vector<ActorRequest> many;
  // Anchors fall from 40 to 24 as the keys rise. The first sixteen requests end at anchor 25, so a
  // front of 25 after sorting shows that the limit is applied in request order, before the sort;
  // sorting first would have left 24 in front.
  for (uint8_t k = 0; k < 17; ++k) many.push_back(request("hero", "walk", k, uint8_t(40 - k)));
  p.set_actors(0, many, kRate);
  ASSERT_EQ(p.actors().size(), 16u);
  EXPECT_EQ(p.actors().front().anchor, 25);  // the 17th (anchor 24) is ignored
  // Anchors 5, 2, 5 sort to 2, 5, 5, which gives the clips 2, 0, 1. The sort has to be stable, or
  // the two actors at anchor 5 could swap.
  const ActorRequest two[] = {request("hero", "walk", 0, 5), request("hero_red", "walk", 1, 2),
                              request("hero", "once", 2, 5)};
  p.set_actors(1, two, kRate);
  ASSERT_EQ(p.actors().size(), 3u);
  EXPECT_EQ(p.actors()[0].anchor, 2);
  EXPECT_EQ(p.actors()[0].clip, 2u);
  EXPECT_EQ(p.actors()[1].clip, 0u);  // equal anchors keep the request order
  EXPECT_EQ(p.actors()[2].clip, 1u);
}

// A pose held from frame 100: at 12 fps over 60.0988 frames a second, 29 frames later the loop of
// 4 frames shows floor(29 / 60.0988 x 12 + 0.000001) mod 4 = 1; the clip that does not loop stays
// on its last frame.
TEST(PresenterActors, ClocksKeepRestartAndEnd) {
  Presenter p = make(1);
  ASSERT_TRUE(p.set_pack(clip_pack()).has_value());
  // Sends a single request at the given counter and returns the clip frame shown. If no actor was
  // kept it returns 99, a frame no clip here has, so the comparison fails without reading an empty
  // list.
  auto frame_at = [&](uint64_t counter, std::string_view clip, uint8_t key = 0) {
    const ActorRequest r[] = {request("hero", clip, key)};
    p.set_actors(counter, r, kRate);
    EXPECT_EQ(p.actors().size(), 1u);
    return p.actors().empty() ? size_t(99) : p.actors()[0].frame;
  };
  // Repeating the same key and clip on successive frames must leave the start at 100 and not
  // restart the clock.
  for (uint64_t c = 100; c < 129; ++c) frame_at(c, "walk");
  EXPECT_EQ(frame_at(129, "walk"), 1u);
  EXPECT_EQ(p.clocks().at(0).start_frame, 100u);
  EXPECT_EQ(frame_at(135, "walk"), 2u);  // 35 frames: 6.98 -> 6 mod 4
  EXPECT_EQ(frame_at(136, "once"), 0u);  // another clip: restarted
  EXPECT_EQ(p.clocks().at(0).start_frame, 136u);
  // 864 frames after the start the clip would be at frame 172, so the index is held at 3.
  EXPECT_EQ(frame_at(1000, "once"), 3u);  // held on its last frame
  EXPECT_EQ(frame_at(990, "once"), 0u);   // the counter went back (a loaded state): restarted
  EXPECT_EQ(p.clocks().at(0).start_frame, 990u);
  // A key that no request names any more loses its clock.
  const ActorRequest both[] = {request("hero", "once", 0), request("hero_red", "walk", 1)};
  // Key 0 goes on with its clip while key 1 starts a clock at 991. The next call names key 1
  // alone, and its start has to stay 991 although the other clock is removed.
  p.set_actors(991, both, kRate);
  ASSERT_EQ(p.clocks().size(), 2u);
  const ActorRequest one[] = {request("hero_red", "walk", 1)};
  p.set_actors(992, one, kRate);
  ASSERT_EQ(p.clocks().size(), 1u);
  EXPECT_EQ(p.clocks()[0].key, 1);
  EXPECT_EQ(p.clocks()[0].start_frame, 991u);
  // No usable frame rate: no clocks and nothing drawn.
  for (double rate : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    // The first of these calls also ends the clock that has been running since 991.
    p.set_actors(993, one, rate);
    EXPECT_TRUE(p.clocks().empty());
    EXPECT_TRUE(p.actors().empty());
  }
}

// 123 frames at 60 fps over a 60 Hz game: 123 / 60 x 60 comes out as 122.99999999999999 in
// doubles; the small bias makes it frame 123, 3 of the 4-frame loop.
TEST(PresenterActors, FrameIndexBias) {
  Presenter p = make(1);
  ASSERT_TRUE(p.set_pack(clip_pack()).has_value());
  const ActorRequest r[] = {request("hero", "fast")};
  p.set_actors(0, r, 60.0);
  // The frame comes from the difference between the counters, not from the number of calls, so one
  // jump of 123 frames is enough. Without the bias the index would be 122, frame 2 of the loop.
  p.set_actors(123, r, 60.0);
  ASSERT_EQ(p.actors().size(), 1u);
  EXPECT_EQ(p.actors()[0].frame, 3u);
}

TEST(PresenterActors, WithoutAPackNothing) {
  Presenter p = make(1);
  const ActorRequest r[] = {request("hero", "walk")};
  p.set_actors(0, r, kRate);
  EXPECT_TRUE(p.clocks().empty());
  EXPECT_TRUE(p.actors().empty());
}

// --- present ---------------------------------------------------------------------------------------

fm::Frame busy() { return fm::make(fm::busy_scene()); }

// 61440 is 256 * 240, one palette index per pixel. The span only views the frame's pixels, so the
// frame has to outlive it.
std::span<const uint8_t, 61440> frame_of(const fm::Frame& f) { return std::span<const uint8_t, 61440>(f.pixels.data(), 61440); }

// A failed present is recorded as a test failure and gives an empty picture, so callers can go on
// to their comparison without touching a missing value.
Bytes presented(Presenter& p, const fm::Frame& f) {
  auto out = p.present(frame_of(f), f.record, f.chr);
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().message());
  return out ? Bytes(out->begin(), out->end()) : Bytes{};
}

TEST(PresenterPresent, PackPaletteOrTheDefault) {
  const fm::Frame f = busy();
  Presenter p = make(1);
  const MasterPalette builtin = MasterPalette::builtin();
  EXPECT_EQ(first_difference(presented(p, f), flat_reference(f.pixels, 256, builtin, 1), 256), "");
  MasterPalette own;
  pack::PackManifest m = manifest(1);
  vl_base::json::Writer entries;
  entries.begin_array();
  // Builds the same 64 colours twice, as values for the reference and as JSON text for the pack.
  // Entry 10 is {40, 245, 7} and "#28F507"; i * 4 reaches at most 252, so it fits a byte.
  for (int i = 0; i < 64; ++i) {
    own.colours[size_t(i)] = {uint8_t(i * 4), uint8_t(255 - i), 7};
    entries.string(fmt::format("#{:02X}{:02X}{:02X}", i * 4, 255 - i, 7));
  }
  entries.end_array();
  m.palette = pack::PaletteSpec{vl_base::json::RawValue{vl_base::json::Kind::Array, entries.take()}};
  ASSERT_TRUE(p.set_pack(load(m, {})).has_value());
  // The same presenter drew with the built-in palette above, so attaching the pack has to replace
  // the palette already in use.
  EXPECT_EQ(first_difference(presented(p, f), flat_reference(f.pixels, 256, own, 1), 256), "");
}

// In widescreen the frame is widened from the margins first, then composed with them.
TEST(PresenterPresent, Widescreen) {
  const fm::Frame f = busy();
  // Both runs expect the same picture: a pack that redraws the tiles unchanged at scale 2 must
  // match plain enlargement without a pack.
  for (bool with_pack : {false, true}) {
    SCOPED_TRACE(with_pack ? "identity pack" : "no pack");
    Presenter p = make(2, 3);
    // A reference into the presenter, so the margins filled in here are the ones present uses.
    vl_ppu::wide::Margins& m = p.margins();
    m.margin_sprites = true;
    for (int y = 0; y < 240; ++y) {
      m.rows[y].valid = 1;
      // Margin tiles are copied from the frame's own line, positions 3 to 22, so they refer to
      // graphics the frame really has.
      for (auto& e : m.rows[y].entries) e = f.record.lines[y].tiles[size_t(3 + y % 20)];
    }
    // With 3 extra tiles a side, the visible columns run from -24 to 279; -12 and 264 lie beyond
    // the normal 0 to 255 on either side.
    m.sprites = {{-12, 40, 3, 0}, {264, 70, 4, 0x40}};
    // The reference is widened by vl_ppu from the same margins and then enlarged without the
    // presenter, which leaves the presenter's result as the thing under test.
    vl_ppu::wide::WideFrame wide(3);
    vl_ppu::wide::render_wide_indexed(frame_of(f), f.record, m, f.chr, wide);
    if (with_pack) {
      std::set<Key> keys;
      // Must follow the filling of the margins, because the keys of the margin tiles are gathered
      // as well and the identity pack is built from this set.
      collect_keys(f.record, &m, keys);
      ASSERT_TRUE(p.set_pack(identity_pack(keys, f.chr, MasterPalette::builtin(), {2, false, false})).has_value());
    }
    EXPECT_EQ(first_difference(presented(p, f), flat_reference(wide.pixels, wide.width, MasterPalette::builtin(), 2),
                               p.output_width()),
              "");
  }
}

// The scene set before present decides the layers' conditions.
TEST(PresenterPresent, SceneReachesTheLayers) {
  fm::Setup s = fm::busy_scene();
  s.mask = 0x10;  // no background: the backdrop everywhere but for sprites
  s.writes.clear();
  const fm::Frame f = fm::make(s);
  pack::PackManifest m = manifest(1);
  Picture green(256, 240);
  green.fill({0, 255, 0});
  pack::LayerEntry e;
  e.file = "back.png";
  e.when = pack::LayerWhen{};
  // The world is the one condition filled in; the rest of the LayerWhen stays at its defaults.
  e.when->world = 2;
  m.layers.push_back(e);
  Presenter p = make(1);
  ASSERT_TRUE(p.set_pack(load(m, {{"back.png", green.png()}})).has_value());
  // No scene, world 2 and world 3 in turn: a layer with a condition must stay hidden when no scene
  // is set, not just when the world differs.
  for (auto scene : {std::optional<compositor::SceneInfo>{}, std::optional<compositor::SceneInfo>{{0, 2, 0, 0}},
                     std::optional<compositor::SceneInfo>{{0, 3, 0, 0}}}) {
    p.set_scene(scene);
    const Bytes out = presented(p, f);
    const bool shows = scene && scene->world == 2;
    // A pixel near the lower right corner shows either the layer's green or the backdrop, colour
    // 0x2C of the built-in palette. The pack brings no palette, so the built-in one still applies.
    EXPECT_EQ((Composed{out, 256}).at(250, 230), shows ? Rgb(0, 255, 0) : MasterPalette::builtin().colours[0x2C]);
  }
}

}  // namespace
