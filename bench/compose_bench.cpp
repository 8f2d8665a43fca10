// HD compositor frames: (a) no pack, 256 x 240 at output scales 1 and 3; (b) a cell for every
// tile (one tile in four partly see-through), a repeating back layer and a front layer over two
// tiles, 16 sprites with art, one actor and margin sprites, at scale 3 with 16:9 margins
// (1296 x 720), composed directly and through the presenter; (c) pack (b) with its layers
// replaced: one front layer, 64 repeating front or back layers naming one 1-pixel-wide picture,
// and 64 front layers of different wide pictures, at scale 3 with 16:9 margins and at scale 8
// with 20 margin tiles (4608 x 1920); (d) 64 layers, front or back, of 2-pixel-wide repeating
// strips, of window-wide pictures with one opaque pixel in each 64 x 64 block, and of almost
// clear 2-pixel-wide repeating strips, at both sizes. Targets: (a) 0.3 ms at scale 1, (b) 4 ms,
// (c) and (d) 8 ms at scale 3 and 16 ms at scale 8.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "vl_ppu/wide.hpp"
#include "vl_render/compositor.hpp"
#include "vl_render/presenter.hpp"
#include "vl_testkit/frame_maker.hpp"

namespace {

using namespace vl_render;
namespace fm = vl_testkit::frame_maker;
namespace wide = vl_ppu::wide;

constexpr uint8_t kMarginTiles = 11;  // 16:9
constexpr uint32_t kScale = 3;

// The busy frame with its first 16 sprites.
fm::Frame bench_frame() {
  fm::Setup s = fm::busy_scene();
  for (int n = 16; n < 64; ++n) s.sprite(n, 0xFF, 0, 0, 0);
  return fm::make(s);
}

// Margin rows on every line and a few margin sprites.
wide::Margins bench_margins(const fm::Frame& f, uint8_t margin_tiles = kMarginTiles) {
  wide::Margins m(margin_tiles);
  m.margin_sprites = true;
  for (int y = 0; y < 240; ++y) {
    m.rows[y].valid = 1;
    for (int e = 0; e < wide::kRowEntries; ++e) {
      m.rows[y].entries[e] = f.record.lines[y].tiles[size_t(e % 30)];
    }
  }
  m.sprites = {{-40, 40, 3, 0}, {-9, 80, 4, 0x40}, {280, 120, 5, 0}, {300, 160, 6, 0x80}};
  return m;
}

// A picture with transparent holes where `holes` says.
template <class Holes>
png_io::RgbaImage image(uint32_t w, uint32_t h, uint8_t seed, Holes holes) {
  png_io::RgbaImage img{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &img.rgba[(size_t(y) * w + x) * 4];
      p[0] = uint8_t(x * 3 + seed), p[1] = uint8_t(y * 5), p[2] = seed;
      p[3] = holes(x, y) ? 0 : 255;
    }
  }
  return img;
}

bool speckled(uint32_t x, uint32_t y) { return (x / 5 + y / 7) % 3 == 0; }
bool solid(uint32_t, uint32_t) { return false; }

// A default cell for every tile of the two CHR banks the frame uses (one page sheet each), a
// repeating back layer, a front layer over two tiles and one actor clip.
pack::HdPack bench_pack(const fm::Frame& f, uint32_t scale = kScale) {
  pack::HdPack p;
  p.scale = scale;
  p.slots.resize(pack::kSlotCount);
  const uint8_t banks[2] = {f.record.lines[0].chr_bank[0], f.record.lines[0].chr_bank[1]};
  for (uint8_t bank : banks) {
    // One tile in four has see-through parts, where the back layer shows.
    const uint32_t cell = 8 * scale;
    p.images.push_back(image(128 * scale, 128 * scale, bank,
                             [&](uint32_t x, uint32_t y) { return (x / cell + y / cell) % 4 == 0 && speckled(x, y); }));
    for (uint32_t t = 0; t < 256; ++t) {
      const bool opaque = (t % 16 + t / 16) % 4 != 0;
      p.slots[size_t{bank} * 256 + t].default_cell =
          pack::CellRef{uint16_t(p.images.size() - 1), (t % 16) * cell, (t / 16) * cell, {}, opaque, false};
    }
    p.tile_count += 256;
  }
  p.images.push_back(image(512, 240 * scale, 99, solid));
  pack::Layer back;
  back.image = uint16_t(p.images.size() - 1);
  back.repeat_x = true;
  back.scroll = 50;
  p.images.push_back(image(256 * scale, 240 * scale, 7, speckled));
  pack::Layer front;
  front.image = uint16_t(p.images.size() - 1);
  front.front = true;
  front.over_tiles = {{banks[0], 3}, {banks[0], 9}};
  p.layers = {back, front};
  p.clips.push_back({"hero", "idle", {{image(16 * scale, 32 * scale, 42, speckled), {24, 90}}}, 12.0, true});
  p.index_layers();
  return p;
}

void BM_ComposeNoPack(benchmark::State& state) {
  const fm::Frame f = bench_frame();
  auto c = compositor::Compositor::with_margins(uint32_t(state.range(0)), 0);
  std::vector<uint8_t> out(c->output_bytes());
  const auto palette = palette::MasterPalette::builtin();
  const compositor::ComposeInput in{.pixels = f.pixels, .width = 256, .record = f.record, .chr = f.chr,
                                    .palette = palette, .pack = nullptr, .margins = nullptr, .scene = std::nullopt};
  for (auto _ : state) {
    if (!c->compose(in, out)) state.SkipWithError("compose failed");
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_ComposeNoPack)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_ComposePack(benchmark::State& state) {
  const fm::Frame f = bench_frame();
  const wide::Margins m = bench_margins(f);
  wide::WideFrame wf(kMarginTiles);
  wide::render_wide_indexed(std::span<const uint8_t, 61440>(f.pixels.data(), 61440), f.record, m, f.chr, wf);
  const pack::HdPack p = bench_pack(f);
  auto c = compositor::Compositor::with_margins(kScale, kMarginTiles);
  std::vector<uint8_t> out(c->output_bytes());
  const auto palette = palette::MasterPalette::builtin();
  const compositor::ComposeInput in{.pixels = wf.pixels, .width = wf.width, .record = f.record, .chr = f.chr,
                                    .palette = palette, .pack = &p, .margins = &m,
                                    .scene = compositor::SceneInfo{100, 0, 0, 0}};
  compositor::ActorInstance hero;
  hero.x = 44;
  hero.y = 30;
  hero.oam_mask = 1u << 1;
  hero.anchor = 1;
  for (auto _ : state) {
    c->actors().assign(1, hero);
    if (!c->compose(in, out)) state.SkipWithError("compose failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["width"] = double(c->output_width());
  state.counters["height"] = double(c->output_height());
}
BENCHMARK(BM_ComposePack)->Unit(benchmark::kMillisecond);

// Case (b) as the display runs it: the presenter widens the frame, takes the actor request and
// composes.
void BM_PresentPack(benchmark::State& state) {
  const fm::Frame f = bench_frame();
  auto p = presenter::Presenter::create(kScale, kMarginTiles, false, false);
  p->margins() = bench_margins(f);
  if (!p->set_pack(bench_pack(f))) state.SkipWithError("set_pack failed");
  p->set_scene(compositor::SceneInfo{100, 0, 0, 0});
  const std::span<const uint8_t, 61440> pixels(f.pixels.data(), 61440);
  const presenter::ActorRequest hero[] = {{"hero", "idle", 44, 30, 1u << 1, 0, 1, 0}};
  uint64_t frame = 0;
  for (auto _ : state) {
    p->set_actors(frame++, hero, 60.0988);
    auto out = p->present(pixels, f.record, f.chr);
    if (!out) state.SkipWithError("present failed");
    benchmark::DoNotOptimize(out->data());
  }
  state.counters["width"] = double(p->output_width());
  state.counters["height"] = double(p->output_height());
}
BENCHMARK(BM_PresentPack)->Unit(benchmark::kMillisecond);

// Cases (c) and (d): pack (b) at an output scale and margin width with its layers replaced by
// `count` layers: one full-window front picture with holes; `count` repeating layers (front or
// back) all naming one 1 x (240 x scale) picture, a third of its rows transparent; `count` front
// layers of different window-wide pictures with holes, each shifted a little; the same strip
// 2 pixels wide; one window-wide picture with one opaque pixel in each 64 x 64 block, each layer
// shifted by a pixel more; or a 2-pixel-wide strip with one opaque pixel in each 2 x 48 block.
enum class Layers : int {
  OneFront, RepeatFront, RepeatBack, WideFront,
  Strip2Front, Strip2Back, SparseFront, SparseBack, ClearStrip2Front, ClearStrip2Back,
};

void BM_ComposeLayers(benchmark::State& state) {
  const auto scale = uint32_t(state.range(0));
  const auto margin_tiles = uint8_t(state.range(1));
  const auto kind = Layers(state.range(2));
  const auto count = size_t(state.range(3));
  const fm::Frame f = bench_frame();
  const wide::Margins m = bench_margins(f, margin_tiles);
  wide::WideFrame wf(margin_tiles);
  wide::render_wide_indexed(std::span<const uint8_t, 61440>(f.pixels.data(), 61440), f.record, m, f.chr, wf);
  pack::HdPack p = bench_pack(f, scale);
  p.layers.clear();
  const auto shared = uint16_t(p.images.size());
  auto third_clear = [](uint32_t, uint32_t y) { return (y / 7) % 3 == 0; };
  switch (kind) {
    case Layers::RepeatFront:
    case Layers::RepeatBack: p.images.push_back(image(1, 240 * scale, 5, third_clear)); break;
    case Layers::Strip2Front:
    case Layers::Strip2Back: p.images.push_back(image(2, 240 * scale, 5, third_clear)); break;
    case Layers::SparseFront:
    case Layers::SparseBack:
      p.images.push_back(image(256 * scale, 240 * scale, 9, [](uint32_t x, uint32_t y) { return x % 64 != 0 || y % 64 != 0; }));
      break;
    case Layers::ClearStrip2Front:
    case Layers::ClearStrip2Back:
      p.images.push_back(image(2, 240 * scale, 5, [](uint32_t x, uint32_t y) { return y % 48 != 0 || x != (y / 48) % 2; }));
      break;
    default: break;
  }
  const bool back = kind == Layers::RepeatBack || kind == Layers::Strip2Back || kind == Layers::SparseBack ||
                    kind == Layers::ClearStrip2Back;
  for (size_t k = 0; k < count; ++k) {
    pack::Layer layer;
    layer.front = !back;
    if (kind == Layers::OneFront || kind == Layers::WideFront) {
      layer.image = uint16_t(p.images.size());
      p.images.push_back(image(256 * scale, 240 * scale, uint8_t(k), speckled));
      layer.x = int32_t(k % 7);
    } else if (kind == Layers::SparseFront || kind == Layers::SparseBack) {
      layer.image = shared;
      layer.x = int32_t(k);
    } else {
      layer.image = shared;
      layer.repeat_x = true;
    }
    p.layers.push_back(layer);
  }
  p.index_layers();
  auto c = compositor::Compositor::with_margins(scale, margin_tiles);
  std::vector<uint8_t> out(c->output_bytes());
  const auto palette = palette::MasterPalette::builtin();
  const compositor::ComposeInput in{.pixels = wf.pixels, .width = wf.width, .record = f.record, .chr = f.chr,
                                    .palette = palette, .pack = &p, .margins = &m,
                                    .scene = compositor::SceneInfo{100, 0, 0, 0}};
  for (auto _ : state) {
    if (!c->compose(in, out)) state.SkipWithError("compose failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["width"] = double(c->output_width());
  state.counters["height"] = double(c->output_height());
}
BENCHMARK(BM_ComposeLayers)
    ->ArgNames({"scale", "margin", "kind", "layers"})
    ->Args({3, kMarginTiles, int(Layers::OneFront), 1})
    ->Args({3, kMarginTiles, int(Layers::RepeatFront), 64})
    ->Args({3, kMarginTiles, int(Layers::RepeatBack), 64})
    ->Args({3, kMarginTiles, int(Layers::WideFront), 64})
    ->Args({8, 20, int(Layers::OneFront), 1})
    ->Args({8, 20, int(Layers::RepeatFront), 64})
    ->Args({3, kMarginTiles, int(Layers::Strip2Front), 64})
    ->Args({3, kMarginTiles, int(Layers::Strip2Back), 64})
    ->Args({3, kMarginTiles, int(Layers::SparseFront), 64})
    ->Args({3, kMarginTiles, int(Layers::SparseBack), 64})
    ->Args({3, kMarginTiles, int(Layers::ClearStrip2Front), 64})
    ->Args({3, kMarginTiles, int(Layers::ClearStrip2Back), 64})
    ->Args({8, 20, int(Layers::Strip2Front), 64})
    ->Args({8, 20, int(Layers::Strip2Back), 64})
    ->Args({8, 20, int(Layers::SparseFront), 64})
    ->Args({8, 20, int(Layers::SparseBack), 64})
    ->Args({8, 20, int(Layers::ClearStrip2Front), 64})
    ->Args({8, 20, int(Layers::ClearStrip2Back), 64})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
