// The compositor against the reference compositor it replaced, over random frames and packs:
// scroll splits, CHR bank switches, late palette and mask writes; cells with holes, colour
// variants and bleed; up to 70 layers, front and back, repeating, narrow and clear, scrolled,
// over listed tiles and under conditions; sprite art in both alpha modes, actors; pack scales
// 1 to 8 at every output scale that divides them; with and without widescreen margins. A second
// set draws its layers from pictures of every width 1 to 8, a window-wide one and one wider than
// 64 pixels, their rows mostly clear, speckled or striped, so that one run of a row lost or moved
// by a pixel shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vl_ppu/wide.hpp"
#include "vl_render/compositor.hpp"
#include "vl_render/tests/compose_fixtures.hpp"
#include "vl_render/tests/reference_compositor.hpp"
#include "vl_testkit/frame_maker.hpp"

namespace {

using namespace vl_render;
using namespace vl_render::test;
namespace fm = vl_testkit::frame_maker;
namespace wide = vl_ppu::wide;
using Reg = fm::Write::Reg;

const palette::MasterPalette kPalette = palette::MasterPalette::builtin();

// splitmix64: the same cases on every build.
struct Random {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t below(uint32_t n) { return uint32_t(next() % n); }
  int32_t between(int32_t lo, int32_t hi) { return lo + int32_t(below(uint32_t(hi - lo + 1))); }
  bool chance(uint32_t percent) { return below(100) < percent; }
};

fm::Setup random_scene(Random& r) {
  fm::Setup s = fm::busy_scene();
  for (auto& b : s.name_tables) {
    if (r.chance(30)) b = uint8_t(r.below(48));
  }
  for (size_t i = 0; i < s.palette.size(); ++i) {
    if (r.chance(20)) s.palette[i] = uint8_t(r.below(64));
  }
  for (int n = 0; n < 64; ++n) {
    if (r.chance(25)) s.sprite(n, uint8_t(r.below(250)), uint8_t(r.below(48)), uint8_t(r.below(256)), uint8_t(r.below(256)));
  }
  s.scroll_x = uint8_t(r.below(256));
  s.scroll_y = uint8_t(r.below(240));
  std::vector<fm::Write> writes;
  for (uint32_t k = r.below(4); k-- > 0;) {
    fm::Write w;
    w.line = int(r.below(240));
    w.dot = r.chance(50) ? 0 : int(r.below(341));
    switch (r.below(4)) {
      case 0: w.reg = Reg::Mask, w.value = std::array<uint8_t, 6>{0x1E, 0x18, 0x1F, 0x16, 0x1A, 0x0E}[r.below(6)]; break;
      case 1: w.reg = Reg::Scroll, w.value = uint8_t(r.below(256)); break;
      case 2: w.reg = Reg::ChrSlot0, w.value = uint8_t(r.below(8)); break;
      default: w.reg = Reg::ChrSlot1, w.value = uint8_t(r.below(8)); break;
    }
    writes.push_back(w);
  }
  std::sort(writes.begin(), writes.end(), [](const fm::Write& a, const fm::Write& b) {
    return a.line != b.line ? a.line < b.line : a.dot < b.dot;
  });
  // A write at the same beam position as another would depend on the sort; keep the first.
  writes.erase(std::unique(writes.begin(), writes.end(),
                           [](const fm::Write& a, const fm::Write& b) { return a.line == b.line && a.dot == b.dot; }),
               writes.end());
  s.writes = writes;
  return s;
}

wide::Margins random_margins(Random& r, const fm::Frame& f) {
  wide::Margins m(uint8_t(r.between(1, 20)));
  m.fill_left = r.chance(50);
  m.fill_right = r.chance(50);
  m.margin_sprites = r.chance(70);
  for (int y = 0; y < 240; ++y) {
    if (!r.chance(85)) continue;
    m.rows[y].valid = 1;
    for (auto& t : m.rows[y].entries) {
      t = f.record.lines[y].tiles[r.below(33)];
      if (r.chance(10)) t.valid = 0;
    }
  }
  for (uint32_t k = r.below(6); k-- > 0;) {
    m.sprites.push_back({int16_t(r.between(-170, 420)), uint8_t(r.below(240)), uint8_t(r.below(48)), uint8_t(r.below(256))});
  }
  return m;
}

// A picture of one of a few kinds: opaque, clear, random holes, clear rows, or one colour.
Picture random_picture(Random& r, uint32_t w, uint32_t h) {
  Picture p(w, h);
  const uint32_t kind = r.below(5);
  const palette::Rgb one{uint8_t(r.below(256)), uint8_t(r.below(256)), uint8_t(r.below(256))};
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const palette::Rgb c = kind == 4 ? one : palette::Rgb{uint8_t(x * 7 + y), uint8_t(y * 3), uint8_t(r.below(256))};
      const bool on = kind == 0 || kind == 4 || (kind == 2 && r.chance(60)) || (kind == 3 && (y / 3) % 2 == 0);
      if (on) p.set(x, y, c);
    }
  }
  return p;
}

// A picture whose rows alternate clear and opaque runs: mostly clear (opaque runs of 1 or 2
// pixels far apart), speckled (runs of 1 to 4 pixels), or rows opaque or clear throughout. Each
// pixel has its own colour.
Picture run_picture(Random& r, uint32_t w, uint32_t h) {
  Picture p(w, h);
  const uint32_t kind = r.below(3);
  for (uint32_t y = 0; y < h; ++y) {
    const bool whole = kind == 2 && r.chance(50);
    bool on = r.chance(50);
    for (uint32_t x = 0; x < w;) {
      const uint32_t len = kind == 2 ? w : kind == 1 ? 1 + r.below(4) : on ? 1 + r.below(2) : 1 + r.below(40);
      for (const uint32_t end = std::min(w, x + len); x < end; ++x) {
        if (kind == 2 ? whole : on) p.set(x, y, {uint8_t(x * 37 + y), uint8_t(y * 11 + x), uint8_t(r.below(256))});
      }
      on = !on;
    }
  }
  return p;
}

enum class Shapes { Mixed, Runs };

struct Case {
  pack::HdPack pack;
  uint32_t scale = 1;
  std::optional<compositor::SceneInfo> scene;
  std::vector<compositor::ActorInstance> actors;
};

Case random_case(Random& r, const fm::Frame& f, const wide::Margins* margins, bool small, Shapes shapes = Shapes::Mixed) {
  Case k;
  const uint32_t ps = small ? uint32_t(r.between(1, 4)) : uint32_t(r.between(1, 8));
  std::vector<uint32_t> divisors;
  for (uint32_t d = 1; d <= ps; ++d) {
    if (ps % d == 0) divisors.push_back(d);
  }
  k.scale = small ? 1 : divisors[r.below(uint32_t(divisors.size()))];
  const uint32_t cell = 8 * ps;

  // Up to 48 cells, two cells apart, with art around them for a bleed of up to 4 pixels.
  std::set<Key> keys;
  collect_keys(f.record, margins, keys);
  const uint32_t per_row = 8, most_cells = 48;
  Picture sheet(per_row * 2 * cell + cell, most_cells / per_row * 2 * cell + cell);
  pack::PackManifest m = manifest(ps);
  m.sheets.push_back({"cells.png", std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  std::set<std::pair<uint8_t, uint8_t>> defaults;
  uint32_t n = 0;
  for (const Key& key : keys) {
    if (n == most_cells || !r.chance(75)) continue;
    const bool as_default = r.chance(30);
    if (as_default && !defaults.insert({key.bank, key.tile}).second) continue;
    const uint32_t x0 = cell + (n % per_row) * 2 * cell, y0 = cell + (n / per_row) * 2 * cell;
    ++n;
    const Picture art = random_picture(r, 2 * cell, 2 * cell);
    for (uint32_t y = 0; y < 2 * cell; ++y) {
      for (uint32_t x = 0; x < 2 * cell; ++x) {
        const uint8_t* p = &art.rgba[(size_t(y) * art.width + x) * 4];
        if (p[3] != 0) sheet.set(x0 - cell / 2 + x, y0 - cell / 2 + y, {p[0], p[1], p[2]});
      }
    }
    pack::TileEntry t;
    t.page = key.bank;
    t.tile = key.tile;
    t.sheet.ref = uint64_t{0};
    t.x = x0;
    t.y = y0;
    if (!as_default) t.colors = std::vector<uint64_t>{key.colours[0], key.colours[1], key.colours[2]};
    if (r.chance(20)) t.bleed = std::vector<uint64_t>{r.below(5), r.below(5), r.below(5), r.below(5)};
    m.tiles.push_back(t);
  }
  Files files{{"cells.png", sheet.png()}};
  if (r.chance(50)) m.sprite_alpha = "art";

  // Layer pictures: a strip one pixel wide, one narrower than the pack scale, and a few others;
  // or pictures of runs 1 to 8 pixels wide, one as wide as the window and one wider than 64.
  const uint32_t screen_h = 240 * ps;
  std::vector<std::string> names;
  auto picture = [&](uint32_t w, uint32_t h) {
    const std::string name = "layer" + std::to_string(names.size()) + ".png";
    files[name] = (shapes == Shapes::Runs ? run_picture(r, w, h) : random_picture(r, w, h)).png();
    names.push_back(name);
  };
  uint32_t layers = 0;
  if (shapes == Shapes::Mixed) {
    picture(1, screen_h);
    picture(std::max(1u, ps - 1), uint32_t(r.between(1, int32_t(screen_h))));
    for (uint32_t k2 = 0; k2 < 3; ++k2) picture(uint32_t(r.between(1, 40)) * ps, uint32_t(r.between(1, 60)) * ps);
    layers = small ? r.below(4) : std::array<uint32_t, 4>{0, r.below(9), r.below(9), uint32_t(r.between(60, 70))}[r.below(4)];
  } else {
    for (uint32_t w = 1; w <= 8; ++w) picture(w, uint32_t(r.between(1, int32_t(screen_h))));
    picture(256 * ps, uint32_t(r.between(1, 48)) * ps);
    picture(uint32_t(r.between(65, 300)), uint32_t(r.between(1, int32_t(screen_h))));
    layers = small ? uint32_t(r.between(1, 8)) : uint32_t(r.between(1, 70));
  }
  k.scene = r.chance(70) ? std::optional(compositor::SceneInfo{r.between(-600, 600), uint8_t(r.below(2)), uint8_t(r.below(2)), uint8_t(r.below(2))})
                         : std::nullopt;
  for (uint32_t i = 0; i < layers; ++i) {
    pack::LayerEntry e;
    e.file = names[shapes == Shapes::Mixed && r.chance(40) ? 0 : r.below(uint32_t(names.size()))];
    const bool front = r.chance(50);
    if (front) e.depth = "front";
    e.x = r.between(-320, 320);
    e.y = r.chance(50) ? 0 : r.between(-200, 260);
    e.scroll = r.below(101);
    e.repeat_x = r.chance(60);
    if (front && r.chance(20)) {
      for (uint32_t t = r.between(1, 4); t-- > 0;) {
        const Key& key = *std::next(keys.begin(), r.below(uint32_t(keys.size())));
        e.over_tiles.push_back({key.bank, key.tile});
      }
    }
    if (r.chance(15)) {
      pack::LayerWhen& when = e.when.emplace();
      if (r.chance(50)) when.world = r.below(2);
      if (r.chance(50)) when.scene = r.below(2);
      if (r.chance(40)) {
        const uint32_t y = r.below(240);
        const auto& line = f.record.lines[y];
        const auto& entry = line.tiles[r.below(33)];
        pack::BackgroundTileSignature& sig = when.background_tile.emplace();
        sig.x = r.below(256);
        sig.y = y;
        sig.page = entry.bank & 31u;
        sig.tile = entry.tile;
      }
    }
    m.layers.push_back(e);
  }
  if (r.chance(30)) {
    files["actor.png"] = random_picture(r, uint32_t(r.between(1, 24)) * ps, uint32_t(r.between(1, 24)) * ps).png();
    m.actor_clips.push_back({"hero", "idle", 12.0, true, {{"actor.png", {float(r.below(8 * ps)), float(r.below(8 * ps))}}}});
    for (uint32_t a = r.between(1, 3); a-- > 0;) {
      compositor::ActorInstance inst;
      inst.x = float(r.between(-20, 270)) + 0.5f * float(r.below(2));
      inst.y = float(r.between(-20, 250));
      inst.oam_mask = (uint64_t{1} << r.below(64)) | (uint64_t{1} << r.below(64));
      inst.anchor = uint8_t(std::countr_zero(inst.oam_mask));
      inst.flip = uint8_t(r.below(2));
      k.actors.push_back(inst);
    }
    std::stable_sort(k.actors.begin(), k.actors.end(), [](const auto& a, const auto& b) { return a.anchor < b.anchor; });
  }
  k.pack = load(m, files);
  return k;
}

bool same_actors(const std::vector<compositor::ActorInstance>& a, const std::vector<compositor::ActorInstance>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.clip == y.clip && x.frame == y.frame && x.oam_mask == y.oam_mask && x.anchor == y.anchor &&
           x.flip == y.flip && x.behind == y.behind;
  });
}

// Composes the case with both compositors and compares the pictures and the pruned actors; then
// with `reused`, which composed the cases before, reconfigured for this one.
void expect_same(const fm::Frame& f, const std::optional<wide::Margins>& margins, const Case& k,
                 compositor::Compositor& reused) {
  const uint8_t tiles = margins ? margins->tiles : 0;
  wide::WideFrame wf(tiles);
  if (margins) {
    wide::render_wide_indexed(std::span<const uint8_t, 61440>(f.pixels.data(), 61440), f.record, *margins, f.chr, wf);
  } else {
    wf.pixels = f.pixels;
  }
  const compositor::ComposeInput in{.pixels = wf.pixels, .width = wf.width, .record = f.record, .chr = f.chr,
                                    .palette = kPalette, .pack = &k.pack, .margins = margins ? &*margins : nullptr,
                                    .scene = k.scene};
  auto got = compositor::Compositor::with_margins(k.scale, tiles);
  auto want = reference::Compositor::with_margins(k.scale, tiles);
  ASSERT_TRUE(got && want);
  Bytes got_out(got->output_bytes(), 0xAB), want_out(want->output_bytes(), 0xCD);
  got->actors() = k.actors;
  want->actors() = k.actors;
  ASSERT_TRUE(got->compose(in, got_out));
  ASSERT_TRUE(want->compose(in, want_out));
  ASSERT_EQ(first_difference(got_out, want_out, got->output_width()), "")
      << "pack scale " << k.pack.scale << ", output scale " << k.scale << ", " << k.pack.layers.size()
      << " layers, margins " << int(tiles);
  EXPECT_TRUE(same_actors(got->actors(), want->actors()));
  ASSERT_TRUE(reused.reconfigure(k.scale, tiles));
  reused.actors() = k.actors;
  ASSERT_TRUE(reused.compose(in, got_out));
  ASSERT_EQ(first_difference(got_out, want_out, got->output_width()), "") << "composed after other cases";
}

// 240 cases: the first 160 at pack scales 1 to 4 and output scale 1 without margins (cheap, so
// many), the others at every scale, half of them with margins.
TEST(ComposeDifferential, SameAsTheReference) {
  Random r{73};
  auto reused = compositor::Compositor::with_margins(1, 0);
  ASSERT_TRUE(reused);
  for (int n = 0; n < 240; ++n) {
    SCOPED_TRACE(testing::Message() << "case " << n);
    const bool small = n < 160;
    const fm::Frame f = fm::make(random_scene(r));
    std::optional<wide::Margins> margins;
    if (!small && r.chance(50)) margins = random_margins(r, f);
    expect_same(f, margins, random_case(r, f, margins ? &*margins : nullptr, small), *reused);
    if (HasFatalFailure()) return;
  }
}

// 160 cases of layers made of runs, as above; a third of the scenes have tiles $CA-$CC, whose
// span front layers leave alone.
TEST(ComposeDifferential, LayersOfRunsSameAsTheReference) {
  Random r{84};
  auto reused = compositor::Compositor::with_margins(1, 0);
  ASSERT_TRUE(reused);
  for (int n = 0; n < 160; ++n) {
    SCOPED_TRACE(testing::Message() << "case " << n);
    const bool small = n < 100;
    fm::Setup s = random_scene(r);
    if (r.chance(33)) {
      for (uint32_t k = r.between(1, 3); k-- > 0;) {
        const uint32_t row = r.below(30), a = r.below(28);
        s.name_tables[row * 32 + a] = 0xCA;
        s.name_tables[row * 32 + a + 1 + r.below(31 - a)] = uint8_t(0xCB + r.below(2));
      }
    }
    const fm::Frame f = fm::make(s);
    std::optional<wide::Margins> margins;
    if (!small && r.chance(50)) margins = random_margins(r, f);
    expect_same(f, margins, random_case(r, f, margins ? &*margins : nullptr, small, Shapes::Runs), *reused);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
