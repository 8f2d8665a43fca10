// The line renderer's word-at-a-time emission and the status reads' sprite-0
// prediction, checked against pixel-by-pixel references on random units.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "vl_ppu/render.hpp"
#include "vl_ppu/state.hpp"

namespace {

using vl_ppu::state::AccessKind;
using vl_ppu::state::Ppu;
using vl_ppu::state::Probe;

struct Rng {
  uint64_t s;
  uint32_t next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(s >> 33);
  }
  unsigned below(unsigned n) { return next() % n; }
};

// A unit with random art: patterns with a third of the bytes cleared (so
// opacity varies), random name tables, palette and OAM, sprite 0 placed near
// line `line` so that it often covers it.
std::unique_ptr<Ppu> random_unit(Rng& r, int line) {
  auto p = std::make_unique<Ppu>();
  std::vector<uint8_t> chr(4096);
  for (int slot = 0; slot < 2; ++slot) {
    for (auto& b : chr) b = r.below(3) == 0 ? 0 : static_cast<uint8_t>(r.next());
    EXPECT_TRUE(p->load_chr_4k(slot, static_cast<uint8_t>(slot), chr).has_value());
  }
  for (auto& b : p->nt_ram) b = static_cast<uint8_t>(r.next());
  for (auto& b : p->palette) b = static_cast<uint8_t>(r.next() & 0x3F);
  for (auto& b : p->oam) b = static_cast<uint8_t>(r.next());
  p->oam[0] = static_cast<uint8_t>(line - 1 - static_cast<int>(r.below(12)));
  p->write_ctrl(static_cast<uint8_t>(r.next() & 0x3B));
  p->write_scroll(static_cast<uint8_t>(r.next()));
  p->write_scroll(static_cast<uint8_t>(r.next()));
  return p;
}

constexpr uint8_t kMasks[] = {0x1E, 0x18, 0x1A, 0x1C, 0x1F, 0x08, 0x0A, 0x10, 0x00, 0x19, 0x0E};

// Column c of a line drawn pixel by pixel from the unit's fetches.
uint8_t reference_colour(const Ppu& p, int c, uint8_t backdrop) {
  const unsigned px = p.fine_x + c;
  const auto& f = p.fetches[px >> 3];
  const unsigned bit = 7 - (px & 7);
  const unsigned value = (((f.pattern_hi >> bit) & 1) << 1) | ((f.pattern_lo >> bit) & 1);
  if (!(p.mask & 0x08) || (c < 8 && !(p.mask & 0x02)) || value == 0) return backdrop;
  return p.palette[f.palette * 4 + value] & ((p.mask & 1) ? 0x30 : 0x3F);
}

TEST(LineEmission, MatchesPixelByPixelForAnySplit) {
  Rng r{7};
  for (int round = 0; round < 300; ++round) {
    auto p = random_unit(r, 10);
    p->write_mask(kMasks[r.below(sizeof kMasks)]);
    p->set_beam(5, 0);  // frame started, lines 0-4 finished
    // The line emitted in random pieces with constant registers.
    int x = 0;
    while (x < 256) {
      x = std::min(256, x + 1 + static_cast<int>(r.below(40)));
      p->emit_bg_until(x);
    }
    const uint8_t backdrop = (p->mask & 1) ? (p->palette[0] & 0x30) : p->palette[0];
    for (int c = 0; c < 256; ++c) {
      ASSERT_EQ(p->line_colours[c], reference_colour(*p, c, backdrop)) << "round " << round << " column " << c;
      const bool opaque = p->line_colours[c] != backdrop || reference_colour(*p, c, 0xFF) != 0xFF;
      ASSERT_EQ(p->line_opaque[c], opaque) << "round " << round << " column " << c;
    }
  }
}

TEST(SpriteZeroPrediction, MatchesTheWholeLineProbe) {
  Rng r{11};
  int hits = 0;
  for (int round = 0; round < 2000; ++round) {
    const int line = 1 + static_cast<int>(r.below(238));
    auto p = random_unit(r, line);
    p->write_mask(kMasks[r.below(5)]);  // background and sprites on
    // Part of the line emitted (or none of it), then a mid-line scroll or
    // mask change now and then.
    const int dot = static_cast<int>(r.below(256));
    p->set_beam_access(line, dot, static_cast<AccessKind>(r.below(4)));
    if (r.below(4) == 0) p->write_scroll(static_cast<uint8_t>(r.next()));
    if (r.below(8) == 0) p->write_mask(kMasks[r.below(5)]);
    if ((p->mask & 0x18) != 0x18 || p->line != line) continue;
    p->end_vblank();  // drop a hit latched on the lines above

    const std::array<bool, 256> opaque = p->probe_bg_opaque();
    std::array<uint8_t, 256> scratch{};
    const auto want = vl_ppu::render::render_sprites(*p, static_cast<uint8_t>(line), scratch, opaque,
                                                     false, nullptr);
    (void)p->read_status();
    ASSERT_EQ(p->probe.line, line);
    ASSERT_EQ(p->probe.kind == Probe::Kind::Hit, want.hit) << "round " << round;
    if (want.hit) {
      ASSERT_EQ(p->probe.x, want.hit_x) << "round " << round;
      ++hits;
    }
  }
  EXPECT_GT(hits, 100);  // the cases exercise both answers
}

}  // namespace
