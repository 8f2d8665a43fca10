#include "vl_native/display_enh/fx.hpp"

#include <algorithm>
#include <bit>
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

float clampf(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

constexpr size_t kChunk = 64;  // pixels toned side by side
static_assert(std::endian::native == std::endian::little, "RGBA words keep R in their low byte");

struct Tone {
  float sat;
  float bright;
  float bloom = 0;  // the bloom and blur weights, used with a blurred picture
  float blur = 0;
};

// The loops over every output pixel are built twice, for AVX2 and for the baseline, and picked at
// load time. AVX2 adds no fused multiply-add, so the float results are the same on both.
#define VL_PIXEL_LOOP __attribute__((target_clones("avx2", "default")))

// Saturation and brightness over the pixels of a picture, mixed first with the blurred picture
// when there is one. The pixels go `kChunk` at a time: read as whole 32-bit words (R in the low
// byte, alpha kept), taken apart into floats, toned and put back. Each element goes through the
// same float operations in the same order as one pixel at a time; the fixed chunk length only
// lets the compiler run them side by side.
VL_PIXEL_LOOP void tone_pixels(const Tone& t, uint8_t* rgba, size_t pixels, const uint16_t* blurred) {
  const float sat = t.sat, bright = t.bright, bloom = t.bloom, blur = t.blur;
  uint32_t words[kChunk] = {};
  int32_t ci[3][kChunk];
  int32_t li[3][kChunk] = {};
  float c[3][kChunk];
  float l[3][kChunk];
  for (size_t base = 0; base < pixels; base += kChunk) {
    const size_t n = std::min(kChunk, pixels - base);
    uint8_t* px = rgba + base * 4;
    std::memcpy(words, px, n * 4);
    for (size_t i = 0; i < kChunk; ++i) {
      ci[0][i] = int32_t(words[i] & 0xFF), ci[1][i] = int32_t((words[i] >> 8) & 0xFF),
      ci[2][i] = int32_t((words[i] >> 16) & 0xFF);
    }
    for (int ch = 0; ch < 3; ++ch) {
      for (size_t i = 0; i < kChunk; ++i) c[ch][i] = float(ci[ch][i]);
    }
    if (blurred) {
      const uint16_t* b = blurred + base * 3;
      for (size_t i = 0; i < n; ++i) li[0][i] = b[i * 3], li[1][i] = b[i * 3 + 1], li[2][i] = b[i * 3 + 2];
      for (int ch = 0; ch < 3; ++ch) {
        for (size_t i = 0; i < kChunk; ++i) l[ch][i] = float(li[ch][i]);
      }
      for (int ch = 0; ch < 3; ++ch) {
        for (size_t i = 0; i < kChunk; ++i) {
          c[ch][i] = std::max(l[ch][i] - 128.0f, 0.0f) * bloom + (l[ch][i] - c[ch][i]) * blur + c[ch][i];
        }
      }
    }
    float y[kChunk];
    for (size_t i = 0; i < kChunk; ++i) y[i] = kLumaB * c[2][i] + kLumaG * c[1][i] + kLumaR * c[0][i];
    int32_t out[3][kChunk];
    for (int ch = 0; ch < 3; ++ch) {
      for (size_t i = 0; i < kChunk; ++i) {
        out[ch][i] = static_cast<int32_t>(clampf((c[ch][i] - y[i]) * sat + y[i] + bright, 0.0f, 255.0f));
      }
    }
    for (size_t i = 0; i < kChunk; ++i) {
      words[i] = (words[i] & 0xFF000000u) | uint32_t(out[0][i]) | uint32_t(out[1][i]) << 8 | uint32_t(out[2][i]) << 16;
    }
    std::memcpy(px, words, n * 4);
  }
}

// The rounded 16.16 product of a window sum and the weight.
inline uint16_t box_mean(uint32_t sum, uint32_t k) { return uint16_t((k * sum + 32768) >> 16); }

VL_PIXEL_LOOP void row_means(uint16_t* out, const uint32_t* totals, size_t span, size_t n, uint32_t k) {
  for (size_t i = 0; i < n; ++i) out[i] = box_mean(totals[i + span] - totals[i], k);
}

// One line of the column pass: the means of the running column sums, then the sums moved down.
VL_PIXEL_LOOP void column_step(uint16_t* out, uint32_t* sums, const uint16_t* add, const uint16_t* sub, size_t n,
                               uint32_t k) {
  for (size_t j = 0; j < n; ++j) {
    out[j] = box_mean(sums[j], k);
    sums[j] += add[j];
    sums[j] -= sub[j];
  }
}

// The row pass of the box blur: for each pixel the sum of the 2r + 1 pixels around it, indices
// clamped to the row (edge pixels repeat), per channel; alpha is skipped. The sums are taken as
// differences of running totals along the row padded by r repeated pixels at each end.
void box_row(const uint8_t* in, uint16_t* out, uint32_t width, uint32_t r, uint32_t k, std::vector<uint32_t>& totals) {
  const int64_t last = int64_t(width) - 1;
  const size_t padded = size_t(width) + 2 * r;
  totals.resize((padded + 1) * 3);
  uint32_t* t = totals.data();
  t[0] = t[1] = t[2] = 0;
  uint32_t s0 = 0, s1 = 0, s2 = 0;
  const auto add = [&](size_t j, const uint8_t* p) {
    s0 += p[0], s1 += p[1], s2 += p[2];
    t[j * 3 + 3] = s0, t[j * 3 + 4] = s1, t[j * 3 + 5] = s2;
  };
  // Padded position j holds pixel j - r: the first r repeat pixel 0, the last r the last pixel.
  size_t j = 0;
  for (; j < r; ++j) add(j, in);
  for (; j < r + size_t(width); ++j) add(j, in + (j - r) * 4);
  for (; j < padded; ++j) add(j, in + last * 4);
  row_means(out, t, (2 * size_t(r) + 1) * 3, size_t(width) * 3, k);
}

#undef VL_PIXEL_LOOP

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
  Tone tone{clampf(options.saturation, -1, 1) + 1, clampf(options.brightness, -1, 1) * 255};
  if (!filtered) {
    tone_pixels(tone, rgba.data(), pixels, nullptr);
    return;
  }
  const uint32_t r = blur_radius(height);
  const uint32_t k = blur_weight(r);
  // Every entry is written below, so the lists only need their size.
  horizontal.resize(pixels * 3);
  blurred.resize(pixels * 3);
  const size_t row = size_t(width) * 3;
  const int64_t last = int64_t(height) - 1;
  // The row pass of line y (done once, in line order, before that line's pixels are toned).
  const auto row_pass = [&](int64_t y) {
    box_row(&rgba[size_t(y) * width * 4], &horizontal[size_t(y) * row], width, r, k, row_totals);
  };
  const auto line = [&](int64_t y) { return &horizontal[size_t(std::clamp<int64_t>(y, 0, last)) * row]; };
  // The column pass, line by line over running column sums (a sliding window down every column).
  const int64_t ready = std::min<int64_t>(r, last);
  for (int64_t y = 0; y <= ready; ++y) row_pass(y);
  column_sums.assign(row, 0);
  for (int64_t i = -int64_t(r); i <= int64_t(r); ++i) {
    const uint16_t* h = line(i);
    for (size_t j = 0; j < row; ++j) column_sums[j] += h[j];
  }
  tone.bloom = clampf(options.bloom, 0, 1) * 1.5f;
  tone.blur = clampf(options.blur, 0, 1);
  // Each line is toned as soon as its blur is finished, while its data are still in the cache: by
  // then every line the remaining windows reach below it has had its row pass, from untoned pixels.
  for (int64_t y = 0; y <= last; ++y) {
    if (y + r + 1 <= last) row_pass(y + r + 1);
    uint16_t* out = &blurred[size_t(y) * row];
    column_step(out, column_sums.data(), line(y + r + 1), line(y - int64_t(r)), row, k);
    tone_pixels(tone, &rgba[size_t(y) * width * 4], width, out);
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
    // Opaque black where the source lies outside: the whole row, or the two ends.
    const auto black = [&](int64_t from, int64_t to) {
      for (int64_t x = from; x < to; ++x) {
        uint8_t* px = row + x * 4;
        px[0] = px[1] = px[2] = 0;
        px[3] = kOpaque;
      }
    };
    if (!inside || last <= first) {
      black(0, w);
      continue;
    }
    black(0, first);
    black(last, w);
    std::memcpy(row + first * 4, &scratch[(size_t(sy) * width + size_t(first - dx)) * 4], size_t(last - first) * 4);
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
  const uint8_t effect = game.ram[ram_map::kEffectByte];
  if (!options.screen_shake) {
    shake = 0;
  } else if (effect != 0 && prev_effect == 0 &&
             (effect == kQuakeEffect || ((effect & 0x80) != 0 && game.ram[ram_map::kEffectMode] == kShakeMode))) {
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
    // Both bytes are 0 while the game is outside play.
    if ((game.ram[ram_map::kBootStage] | game.ram[ram_map::kLives]) == 0) {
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
  // Made empty first, so that its sprite list has the record's full room and later copies fit.
  if (!recoloured_record) recoloured_record = std::make_unique<FrameRecord>();
  *recoloured_record = record;
  for (vl_ppu::record::LineRecord& line : recoloured_record->lines) {
    if (line.backdrop == flash_colour) line.backdrop = replacement;
    for (size_t i = 0; i < line.palette.size(); i += 4) {
      if (line.palette[i] == flash_colour) line.palette[i] = replacement;
    }
  }
  return {Picture(recoloured_frame.data(), vl_ppu::state::kFrameBytes), recoloured_record.get()};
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
