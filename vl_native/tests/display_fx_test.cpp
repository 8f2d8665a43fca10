// The display effects: the shake, the flash replacement and its record rewrite, the quest-timer
// clock, and the picture filters.
#include "vl_native/display_enh/fx.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace {

using namespace vl_native::display_enh;
using vl_core::enh::display::DisplayEnh;
using vl_core::enh::display::FlashColor;
using vl_core::game::Game;

using Bytes = std::vector<uint8_t>;

// A picture of w x h pixels, every one (r, g, b) with alpha 77.
Bytes flat(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
  Bytes px(size_t(w) * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) px[i] = r, px[i + 1] = g, px[i + 2] = b, px[i + 3] = 77;
  return px;
}

TEST(DisplayFxShake, StartsOnTheQuakeByteAndCountsDown) {
  Game g;
  DisplayFx fx;
  DisplayEnh o;
  o.screen_shake = true;
  struct Step {
    uint8_t effect, mode, shake;
  };
  // 0 -> 0xE8 starts it; staying at 0xE8 does not restart it; bit 7 starts it only in mode 8.
  const Step steps[] = {{0, 0, 0},    {0xE8, 0, 32}, {0xE8, 0, 31}, {0, 0, 30},     {0x81, 7, 29},
                        {0, 0, 28},   {0x81, 8, 32}, {0x10, 8, 31}, {0, 8, 30},     {0x10, 8, 29}};
  for (size_t i = 0; i < std::size(steps); ++i) {
    g.ram[ram_map::kEffectByte] = steps[i].effect;
    g.ram[ram_map::kEffectMode] = steps[i].mode;
    fx.observe(g, o);
    EXPECT_EQ(fx.shake, steps[i].shake) << "step " << i;
  }
  for (int i = 0; i < 40; ++i) fx.observe(g, o);
  EXPECT_EQ(fx.shake, 0);
  // Switched off, the countdown is dropped at once.
  g.ram[ram_map::kEffectByte] = 0;
  fx.observe(g, o);
  g.ram[ram_map::kEffectByte] = 0xE8;
  fx.observe(g, o);
  EXPECT_EQ(fx.shake, 32);
  fx.observe(g, DisplayEnh{});
  EXPECT_EQ(fx.shake, 0);
}

TEST(DisplayFxShake, OffsetsAndTheShiftedPicture) {
  // Countdown 32, 31, ...: (+2, +1), (-2, -1), (+2, -1), (-2, +1) for 16 frames, then (+-1, 0).
  const std::pair<int32_t, int32_t> first[] = {{2, 1}, {-2, -1}, {2, -1}, {-2, 1}};
  for (uint8_t c = 32; c >= 17; --c) EXPECT_EQ(shake_offset(c), first[(32 - c) % 4]) << int(c);
  for (uint8_t c = 16; c >= 1; --c) EXPECT_EQ(shake_offset(c), (std::pair<int32_t, int32_t>{c % 2 ? -1 : 1, 0})) << int(c);
  EXPECT_EQ(shake_offset(0), (std::pair<int32_t, int32_t>{0, 0}));

  // finish moves the picture by the offset times the scale; uncovered pixels are opaque black.
  Game g;
  DisplayFx fx;
  DisplayEnh o;
  o.screen_shake = true;
  fx.shake = 32;
  const uint32_t w = 8, h = 6;
  Bytes in(w * h * 4);
  for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i);
  const auto out = fx.finish(in, w, h, 2, 0, g, o);
  ASSERT_EQ(out.size(), in.size());
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* got = &out[(y * w + x) * 4];
      if (x >= 4 && y >= 2) {
        EXPECT_EQ(got[0], in[((y - 2) * w + (x - 4)) * 4]) << x << "," << y;
      } else {
        EXPECT_EQ((std::array<uint8_t, 4>{got[0], got[1], got[2], got[3]}), (std::array<uint8_t, 4>{0, 0, 0, 255}))
            << x << "," << y;
      }
    }
  }
  // Left and up, and a shift larger than the picture.
  Bytes pic = in;
  std::vector<uint8_t> scratch;
  shift_rgba(pic, w, h, -1, -5, scratch);
  EXPECT_EQ(pic[0], in[(5 * w + 1) * 4]);
  EXPECT_EQ(pic[(w - 1) * 4 + 3], 255);  // the last column came from outside
  EXPECT_EQ(pic[(w * 1) * 4], 0);        // row 1 came from row 6
  shift_rgba(pic, w, h, 100, 0, scratch);
  for (size_t i = 0; i < pic.size(); i += 4) EXPECT_EQ(pic[i + 3], 255);
}

// A console whose last frame shows the backdrop everywhere except one sprite pixel.
struct FlashGame {
  Game g;
  explicit FlashGame(uint8_t backdrop) {
    g.frame.fill(backdrop);
    g.palette_snapshot.fill(0x20);
    for (size_t i = 0; i < 32; i += 4) g.palette_snapshot[i] = backdrop;
  }
  void flash(uint8_t colour) {
    g.ram[ram_map::kEffectByte] = 1;
    for (size_t i = 0; i < 32; i += 4) g.palette_snapshot[i] = colour;
    g.frame.fill(colour);
  }
};

TEST(DisplayFxFlash, ReplacementPerColourChoiceOverThirtyFrames) {
  struct Case {
    FlashColor choice;
    uint8_t first, second;  // frames 0-9 and 20-29, frames 10-19
  };
  const Case cases[] = {{FlashColor::None, 0x0F, 0x0F}, {FlashColor::Red, 0x16, 0x0F}, {FlashColor::Gray, 0x00, 0x0F},
                        {FlashColor::Violet, 0x13, 0x0F}, {FlashColor::Green, 0x1A, 0x0F}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.choice));
    DisplayEnh o;
    o.flash_color = c.choice;
    FlashGame f(0x0F);
    DisplayFx fx;
    fx.observe(f.g, o);  // quiet frame: the baseline
    EXPECT_TRUE(fx.baseline_valid);
    EXPECT_FALSE(fx.recolour_pending);
    f.flash(0x30);
    for (uint32_t n = 0; n < 30; ++n) {
      fx.observe(f.g, o);
      ASSERT_TRUE(fx.recolour_pending) << n;
      EXPECT_EQ(fx.flash_colour, 0x30);
      EXPECT_EQ(fx.replacement, (n / 10) % 2 == 0 ? c.first : c.second) << "flash frame " << n;
    }
    // A non-quiet frame that shows the baseline backdrop is no flash and does not count.
    for (size_t i = 0; i < 32; i += 4) f.g.palette_snapshot[i] = 0x0F;
    fx.observe(f.g, o);
    EXPECT_FALSE(fx.recolour_pending);
    EXPECT_EQ(fx.flash_frames, 30u);
  }
  // "og" leaves flashes alone; without a quiet frame first there is no baseline to judge by.
  for (FlashColor choice : {FlashColor::Og, FlashColor::Red}) {
    DisplayEnh o;
    o.flash_color = choice;
    FlashGame f(0x0F);
    f.flash(0x30);
    DisplayFx fx;
    fx.observe(f.g, o);
    EXPECT_FALSE(fx.recolour_pending);
    EXPECT_FALSE(fx.baseline_valid);
  }
}

TEST(DisplayFxFlash, FrameInputsRecolourThePictureAndTheRecord) {
  DisplayEnh o;
  o.flash_color = FlashColor::Red;
  FlashGame f(0x0F);
  DisplayFx fx;
  vl_ppu::record::FrameRecord rec;
  // Not flashing: the game's own inputs.
  fx.observe(f.g, o);
  const auto [quiet_pic, quiet_rec] = fx.frame_inputs(f.g, rec);
  EXPECT_EQ(quiet_pic.data(), f.g.frame.data());
  EXPECT_EQ(quiet_rec, &rec);

  f.flash(0x30);
  f.g.frame[5] = 0x27;
  for (auto& line : rec.lines) {
    line.backdrop = 0x30;
    line.palette.fill(0x27);
    for (size_t i = 0; i < 32; i += 4) line.palette[i] = 0x30;
  }
  rec.lines[7].palette[8] = 0x11;  // a colour-0 entry that is not the flash colour
  rec.lines[9].backdrop = 0x0F;
  rec.sprites.push_back({.x = 9});
  fx.observe(f.g, o);
  const auto [pic, used] = fx.frame_inputs(f.g, rec);
  ASSERT_NE(used, &rec);
  EXPECT_EQ(pic[0], 0x16);
  EXPECT_EQ(pic[5], 0x27);
  EXPECT_EQ(f.g.frame[0], 0x30);  // the game is not touched
  for (int y = 0; y < vl_ppu::record::kLines; ++y) {
    const auto& line = used->lines[y];
    EXPECT_EQ(line.backdrop, y == 9 ? 0x0F : 0x16) << y;
    for (size_t i = 0; i < 32; ++i) {
      const uint8_t want = i % 4 != 0 ? 0x27 : (y == 7 && i == 8) ? 0x11 : 0x16;
      EXPECT_EQ(line.palette[i], want) << y << " " << i;
    }
  }
  EXPECT_EQ(used->sprites, rec.sprites);
  EXPECT_EQ(rec.lines[0].backdrop, 0x30);  // the given record is not touched
}

TEST(DisplayFxFlash, ColourSharedWithATilePaletteReplacesOnlyBaselineBackdrop) {
  std::array<uint8_t, 32> palette{};
  palette.fill(0x05);
  for (size_t i = 0; i < 32; i += 4) palette[i] = 0x30;
  const Bytes baseline = {0x0F, 0x0F, 0x30, 0x12};
  struct Case {
    const char* name;
    size_t shared_entry;  // 0: the colour is only a colour 0
    bool with_baseline;
    Bytes want;
  };
  const Case cases[] = {
      {"only a colour 0", 0, true, {0x16, 0x16, 0x16, 0x16}},
      {"also in a sprite palette", 17, true, {0x16, 0x16, 0x30, 0x30}},
      {"also in a background palette", 3, true, {0x16, 0x16, 0x30, 0x30}},
      {"shared, no baseline", 31, false, {0x30, 0x30, 0x30, 0x30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<uint8_t, 32> p = palette;
    if (c.shared_entry != 0) p[c.shared_entry] = 0x30;
    Bytes pic = {0x30, 0x30, 0x30, 0x30};
    recolor_flash(pic, p, 0x30, 0x16, c.with_baseline ? std::span<const uint8_t>(baseline) : std::span<const uint8_t>(),
                  0x0F);
    EXPECT_EQ(pic, c.want);
  }
}

TEST(DisplayFxTimer, StartsAtPlayAfterBeingSeenOutsideIt) {
  Game g;
  DisplayFx fx;
  DisplayEnh o;
  o.quest_timer = true;
  // Already in play at the first frame: counts from frame 0.
  g.ram[ram_map::kLives] = 3;
  g.frame_counter = 50;
  fx.observe(g, o);
  EXPECT_TRUE(fx.timer_running);
  EXPECT_EQ(fx.timer_frames(50), 50u);
  // Seen outside play: stopped and armed.
  g.ram[ram_map::kLives] = 0;
  g.frame_counter = 60;
  fx.observe(g, o);
  EXPECT_FALSE(fx.timer_running);
  EXPECT_TRUE(fx.timer_armed);
  EXPECT_EQ(fx.timer_frames(60), 0u);
  // The next frame of play starts it at its own frame number.
  g.ram[ram_map::kBootStage] = 1;
  g.frame_counter = 100;
  fx.observe(g, o);
  g.frame_counter = 160;
  fx.observe(g, o);
  EXPECT_EQ(fx.timer_start, 100u);
  EXPECT_EQ(fx.timer_frames(160), 60u);
  EXPECT_EQ(fx.timer_frames(90), 0u);  // a frame number before the start (a loaded state)
}

TEST(PostFx, BlurRadiusAndWeight) {
  EXPECT_EQ(blur_radius(240), 1u);
  EXPECT_EQ(blur_radius(479), 1u);
  EXPECT_EQ(blur_radius(480), 2u);
  EXPECT_EQ(blur_radius(10), 1u);
  EXPECT_EQ(blur_weight(1), 21845u);
  EXPECT_EQ(blur_weight(2), 13107u);
}

TEST(PostFx, ToneBloomAndBlur) {
  struct Case {
    const char* name;
    DisplayEnh o;
    Bytes in;
    uint32_t w, h;
    Bytes want;
  };
  auto opts = [](float brightness, float saturation, float bloom, float blur, bool on = true) {
    DisplayEnh o;
    o.effects_enabled = on;
    o.brightness = brightness;
    o.saturation = saturation;
    o.bloom = bloom;
    o.blur = blur;
    return o;
  };
  // One row of five grey pixels 0, 255, 0, 0, 0 (alpha 9): radius 1, weight 21845; the row pass
  // gives 85, 85, 85, 0, 0 (the edge pixel repeats), the column pass of a one-line picture keeps it.
  Bytes row;
  for (uint8_t v : {0, 255, 0, 0, 0}) row.insert(row.end(), {v, v, v, 9});
  Bytes row_blurred;
  for (uint8_t v : {85, 85, 85, 0, 0}) row_blurred.insert(row_blurred.end(), {v, v, v, 9});
  const Case cases[] = {
      {"saturation 0, brightness 0.1", opts(0.1f, 0, 0, 0), flat(1, 1, 200, 100, 50), 1, 1, flat(1, 1, 225, 125, 75)},
      {"master switch off", opts(0.1f, 0, 0, 0, false), flat(1, 1, 200, 100, 50), 1, 1, flat(1, 1, 200, 100, 50)},
      {"saturation -1 is grey", opts(0, -1, 0, 0), flat(1, 1, 200, 100, 50), 1, 1, flat(1, 1, 124, 124, 124)},
      {"brightness clamps at 255 and 0", opts(1, 0, 0, 0), flat(1, 1, 10, 0, 255), 1, 1, flat(1, 1, 255, 255, 255)},
      {"full blur", opts(0, 0, 0, 1), row, 5, 1, row_blurred},
      {"bloom 0.5 over 150 grey", opts(0, 0, 0.5f, 0), flat(3, 3, 150, 150, 150), 3, 3, flat(3, 3, 166, 166, 166)},
      {"bloom below 128 adds nothing", opts(0, 0, 1, 0), flat(3, 3, 100, 100, 100), 3, 3, flat(3, 3, 100, 100, 100)},
      {"short buffer", opts(0.5f, 0, 0, 0), flat(2, 1, 1, 2, 3), 2, 2, flat(2, 1, 1, 2, 3)},
  };
  PostFx post;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes px = c.in;
    post.apply(px, c.w, c.h, c.o);
    EXPECT_EQ(px, c.want);
  }
  // Two lines of the blur: the column pass averages over the clamped window too.
  Bytes two;
  for (uint8_t v : {90, 90, 0, 0}) two.insert(two.end(), {v, v, v, 255});
  post.apply(two, 2, 2, opts(0, 0, 0, 1));
  // Rows: 90 (both pixels), then 0; columns: (90 + 90 + 0) / 3 = 60 and (90 + 0 + 0) / 3 = 30.
  Bytes want;
  for (uint8_t v : {60, 60, 30, 30}) want.insert(want.end(), {v, v, v, 255});
  EXPECT_EQ(two, want);
}

// The filters one pixel and one window at a time, as the rules say them, for pictures whose
// rows are narrower than the window, a radius above 1 and a pixel count that is no whole number
// of the filter's chunks.
Bytes reference_filter(const Bytes& in, uint32_t w, uint32_t h, const DisplayEnh& o) {
  const uint32_t r = std::max<uint32_t>(1, h / 240);
  const uint32_t k = (65536 + r) / (2 * r + 1);
  auto clampi = [](int64_t v, int64_t hi) { return std::clamp<int64_t>(v, 0, hi); };
  std::vector<uint32_t> horiz(size_t(w) * h * 3), blur(size_t(w) * h * 3);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int ch = 0; ch < 3; ++ch) {
        uint32_t sum = 0;
        for (int64_t i = int64_t(x) - r; i <= int64_t(x) + r; ++i) sum += in[(size_t(y) * w + clampi(i, w - 1)) * 4 + ch];
        horiz[(size_t(y) * w + x) * 3 + ch] = (k * sum + 32768) >> 16;
      }
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int ch = 0; ch < 3; ++ch) {
        uint32_t sum = 0;
        for (int64_t i = int64_t(y) - r; i <= int64_t(y) + r; ++i) sum += horiz[(clampi(i, h - 1) * w + x) * 3 + ch];
        blur[(size_t(y) * w + x) * 3 + ch] = (k * sum + 32768) >> 16;
      }
  const float sat = std::clamp(o.saturation, -1.0f, 1.0f) + 1, bright = std::clamp(o.brightness, -1.0f, 1.0f) * 255;
  const float bloom = std::clamp(o.bloom, 0.0f, 1.0f) * 1.5f, bl = std::clamp(o.blur, 0.0f, 1.0f);
  Bytes out = in;
  for (size_t p = 0; p < size_t(w) * h; ++p) {
    float v[3];
    for (int ch = 0; ch < 3; ++ch) {
      const float l = float(blur[p * 3 + ch]), c = in[p * 4 + ch];
      v[ch] = std::max(l - 128.0f, 0.0f) * bloom + (l - c) * bl + c;
    }
    const float y = 0.114f * v[2] + 0.587f * v[1] + 0.299f * v[0];
    for (int ch = 0; ch < 3; ++ch) out[p * 4 + ch] = uint8_t(int(std::clamp((v[ch] - y) * sat + y + bright, 0.0f, 255.0f)));
  }
  return out;
}

TEST(PostFx, BlurMatchesTheWindowRuleOnAnyShape) {
  DisplayEnh o;
  o.effects_enabled = true;
  o.brightness = -0.05f, o.saturation = 0.4f, o.bloom = 0.7f, o.blur = 0.6f;
  PostFx post;
  for (auto [w, h] : {std::pair{7u, 480u}, {1u, 500u}, {3u, 241u}, {130u, 2u}, {2u, 720u}}) {
    SCOPED_TRACE(testing::Message() << w << " x " << h);
    Bytes px(size_t(w) * h * 4);
    uint32_t seed = w * 7919 + h;
    for (uint8_t& b : px) b = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
    const Bytes want = reference_filter(px, w, h, o);
    post.apply(px, w, h, o);
    EXPECT_EQ(px, want);
  }
}

}  // namespace
