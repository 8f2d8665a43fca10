#include "vl_native/display_enh/fx.hpp"

#include <algorithm>
#include <cstring>

namespace vl_native::display_enh {

using vl_core::enh::display::DisplayEnh;
using vl_core::enh::display::FlashColor;
using vl_core::game::Game;
using vl_ppu::record::FrameRecord;

namespace {

// Luma weights of the saturation filter (R, G, B).
constexpr float kLumaR = 0.299f;
constexpr float kLumaG = 0.587f;
constexpr float kLumaB = 0.114f;
constexpr uint8_t kOpaque = 255;

// The side-view mode byte value with which a set bit 7 of the effect byte also shakes.
constexpr uint8_t kShakeMode = 8;
constexpr uint8_t kQuakeEffect = 0xE8;

float clampf(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

uint8_t to_byte(float v) { return static_cast<uint8_t>(static_cast<int>(clampf(v, 0.0f, 255.0f))); }

// One channel after saturation and brightness, the luma taken from all three.
struct Tone {
  float sat;
  float bright;
  void operator()(uint8_t* px, float r, float g, float b) const {
    const float y = kLumaB * b + kLumaG * g + kLumaR * r;
    px[0] = to_byte((r - y) * sat + y + bright);
    px[1] = to_byte((g - y) * sat + y + bright);
    px[2] = to_byte((b - y) * sat + y + bright);
  }
};

// One pass of the box blur along a line of `count` samples: a sliding sum of 2r + 1 samples
// with indices clamped to the line (edge samples repeat), times the 16.16 weight, rounded. The
// three channels of a sample are adjacent; samples lie `in_stride` and `out_stride` apart.
template <class In>
void box_line(const In* in, size_t in_stride, uint16_t* out, size_t out_stride, size_t count, uint32_t r,
              uint32_t k) {
  const auto at = [&](int64_t i, int ch) -> uint32_t {
    return in[size_t(std::clamp<int64_t>(i, 0, int64_t(count) - 1)) * in_stride + ch];
  };
  for (int ch = 0; ch < 3; ++ch) {
    uint32_t sum = 0;
    for (int64_t i = -int64_t(r); i <= int64_t(r); ++i) sum += at(i, ch);
    for (size_t x = 0; x < count; ++x) {
      out[x * out_stride + ch] = uint16_t((uint64_t(k) * sum + 32768) >> 16);
      sum += at(int64_t(x) + r + 1, ch);
      sum -= at(int64_t(x) - int64_t(r), ch);
    }
  }
}

}  // namespace

std::optional<uint8_t> flash_replacement(FlashColor c) {
  switch (c) {
    case FlashColor::Gray: return 0x00;
    case FlashColor::Red: return 0x16;
    case FlashColor::Violet: return 0x13;
    case FlashColor::Green: return 0x1A;
    case FlashColor::Og:
    case FlashColor::None: break;
  }
  return std::nullopt;
}

uint32_t blur_radius(uint32_t height) { return std::max<uint32_t>(1, height / 240); }

uint32_t blur_weight(uint32_t radius) { return (65536 + radius) / (2 * radius + 1); }

void PostFx::apply(std::span<uint8_t> rgba, uint32_t width, uint32_t height, const DisplayEnh& options) {
  if (!options.effects_enabled) return;
  const size_t pixels = size_t(width) * height;
  if (width == 0 || height == 0 || rgba.size() < pixels * 4) return;
  const bool filtered = options.bloom > 0 || options.blur > 0;
  if (options.brightness == 0 && options.saturation == 0 && !filtered) return;
  const Tone tone{clampf(options.saturation, -1, 1) + 1, clampf(options.brightness, -1, 1) * 255};
  if (!filtered) {
    for (size_t i = 0; i < pixels; ++i) {
      uint8_t* px = &rgba[i * 4];
      tone(px, px[0], px[1], px[2]);
    }
    return;
  }
  const uint32_t r = blur_radius(height);
  const uint32_t k = blur_weight(r);
  horizontal.assign(pixels * 3, 0);
  blurred.assign(pixels * 3, 0);
  for (uint32_t y = 0; y < height; ++y) {
    box_line(&rgba[size_t(y) * width * 4], 4, &horizontal[size_t(y) * width * 3], 3, width, r, k);
  }
  const size_t row = size_t(width) * 3;
  for (uint32_t x = 0; x < width; ++x) {
    box_line(&horizontal[size_t(x) * 3], row, &blurred[size_t(x) * 3], row, height, r, k);
  }
  const float bloom = clampf(options.bloom, 0, 1) * 1.5f;
  const float blur = clampf(options.blur, 0, 1);
  for (size_t i = 0; i < pixels; ++i) {
    uint8_t* px = &rgba[i * 4];
    float v[3];
    for (int ch = 0; ch < 3; ++ch) {
      const float l = blurred[i * 3 + ch];
      const float c = px[ch];
      v[ch] = std::max(l - 128.0f, 0.0f) * bloom + (l - c) * blur + c;
    }
    tone(px, v[0], v[1], v[2]);
  }
}

void shift_rgba(std::span<uint8_t> rgba, uint32_t width, uint32_t height, int32_t dx, int32_t dy,
                std::vector<uint8_t>& scratch) {
  const size_t bytes = size_t(width) * height * 4;
  if ((dx == 0 && dy == 0) || rgba.size() < bytes) return;
  scratch.assign(rgba.begin(), rgba.begin() + std::ptrdiff_t(bytes));
  const int64_t w = width;
  // Columns x whose source x - dx lies inside the row.
  const int64_t first = std::clamp<int64_t>(dx, 0, w);
  const int64_t last = std::clamp<int64_t>(w + dx, 0, w);
  for (int64_t y = 0; y < int64_t(height); ++y) {
    uint8_t* row = &rgba[size_t(y) * width * 4];
    const int64_t sy = y - dy;
    const bool inside = sy >= 0 && sy < int64_t(height);
    for (int64_t x = 0; x < w; ++x) {
      if (inside && x >= first && x < last) continue;
      uint8_t* px = row + x * 4;
      px[0] = px[1] = px[2] = 0;
      px[3] = kOpaque;
    }
    if (inside && last > first) {
      std::memcpy(row + first * 4, &scratch[(size_t(sy) * width + size_t(first - dx)) * 4], size_t(last - first) * 4);
    }
  }
}

void recolor_flash(std::span<uint8_t> picture, std::span<const uint8_t, 32> palette, uint8_t flash,
                   uint8_t replacement, std::span<const uint8_t> baseline, uint8_t baseline_backdrop) {
  bool shared = false;
  for (size_t i = 0; i < palette.size(); ++i) shared |= (i % 4 != 0 && palette[i] == flash);
  if (!shared) {
    std::replace(picture.begin(), picture.end(), flash, replacement);
    return;
  }
  // The colour is drawn by tiles and sprites too: only what was backdrop before the flash.
  const size_t n = std::min(picture.size(), baseline.size());
  for (size_t i = 0; i < n; ++i) {
    if (picture[i] == flash && baseline[i] == baseline_backdrop) picture[i] = replacement;
  }
}

std::pair<int32_t, int32_t> shake_offset(uint8_t c) {
  if (c == 0) return {0, 0};
  const int32_t late = c >= 17 ? 1 : 0;
  int32_t dx = 1 + late;
  int32_t dy = late;
  if (c & 1) dx = -dx;
  if (c & 2) dy = -dy;
  return {dx, dy};
}

void DisplayFx::observe(const Game& game, const DisplayEnh& options) {
  const uint8_t effect = game.ram[kEffectByte];
  if (!options.screen_shake) {
    shake = 0;
  } else if (effect != 0 && prev_effect == 0 &&
             (effect == kQuakeEffect || ((effect & 0x80) != 0 && game.ram[kEffectMode] == kShakeMode))) {
    shake = kShakeFrames;
  } else if (shake > 0) {
    --shake;
  }
  prev_effect = effect;

  recolour_pending = false;
  if (options.flash_color != FlashColor::Og) {
    const uint8_t backdrop = game.palette_snapshot[0];
    if (effect == 0) {
      baseline_valid = true;
      baseline_backdrop = backdrop;
      flash_frames = 0;
      baseline_frame.assign(game.frame.begin(), game.frame.end());
    } else if (baseline_valid && backdrop != baseline_backdrop) {
      replacement = baseline_backdrop;
      if (const auto chosen = flash_replacement(options.flash_color); chosen && (flash_frames / kFlashPeriod) % 2 == 0) {
        replacement = *chosen;
      }
      recolour_pending = true;
      flash_colour = backdrop;
      ++flash_frames;
    }
  }

  if (options.quest_timer) {
    if ((game.ram[kPlayByte0] | game.ram[kPlayByte1]) == 0) {
      timer_armed = true;
      timer_running = false;
    } else if (!timer_running) {
      timer_running = true;
      timer_start = timer_armed ? game.frame_counter : 0;
    }
  }
}

std::pair<Picture, const FrameRecord*> DisplayFx::frame_inputs(const Game& game, const FrameRecord& record) {
  if (!recolour_pending) return {Picture(game.frame), &record};
  recoloured_frame.assign(game.frame.begin(), game.frame.end());
  recolor_flash(recoloured_frame, game.palette_snapshot, flash_colour, replacement, baseline_frame, baseline_backdrop);
  if (!recoloured_record) {
    recoloured_record = std::make_unique<FrameRecord>(record);
  } else {
    *recoloured_record = record;
  }
  for (vl_ppu::record::LineRecord& line : recoloured_record->lines) {
    if (line.backdrop == flash_colour) line.backdrop = replacement;
    for (size_t i = 0; i < line.palette.size(); i += 4) {
      if (line.palette[i] == flash_colour) line.palette[i] = replacement;
    }
  }
  return {Picture(recoloured_frame.data(), vl_core::game::kFrameBytes), recoloured_record.get()};
}

uint64_t DisplayFx::timer_frames(uint64_t frame) const {
  return timer_running && frame > timer_start ? frame - timer_start : 0;
}

std::span<const uint8_t> DisplayFx::finish(std::span<const uint8_t> rgba, uint32_t width, uint32_t height,
                                           uint32_t scale, int32_t x_offset, const Game& game,
                                           const DisplayEnh& options) {
  out.assign(rgba.begin(), rgba.end());
  post.apply(out, width, height, options);
  const int32_t s = int32_t(std::max<uint32_t>(scale, 1));
  const auto [dx, dy] = shake_offset(shake);
  shift_rgba(out, width, height, dx * s, dy * s, shake_scratch);
  if (options.dev_hitboxes || options.dev_xy || options.dev_hp || options.dev_framecount || options.quest_timer) {
    Canvas canvas{.pixels = out, .width = width, .height = height, .scale = uint32_t(s), .x_offset = x_offset};
    draw_overlays(canvas, game.ram, game.frame_counter, timer_running, timer_frames(game.frame_counter), options, boxes);
  }
  return out;
}

}  // namespace vl_native::display_enh
