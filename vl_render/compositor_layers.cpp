// The compositor's picture layers: the plans of a frame, their sources on a line, and the pass
// that gives each output pixel of a line the first source that decides it. The pass keeps a bit
// per output pixel still undecided and walks each source only over those bits, by the opaque runs
// of its image rows, so its cost follows the pixels the layers cover.
#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>
#include <optional>

#include <fmt/format.h>

#include "vl_base/fatal.hpp"
#include "vl_render/compositor_internal.hpp"

namespace vl_render::compositor {

namespace {

constexpr uint64_t kAll = ~uint64_t{0};

// The bits of word k for the pixels xa to xb - 1, a range that meets the word.
inline uint64_t span_bits(size_t k, size_t xa, size_t xb) {
  const size_t base = 64 * k;
  const size_t lo = xa > base ? xa - base : 0;
  const size_t hi = xb - base < 64 ? xb - base : 64;
  return (hi == 64 ? kAll : (uint64_t{1} << hi) - 1) & (kAll << lo);
}

// Calls f(a, b) for each run of set bits a to b - 1 of m, lowest first.
template <class F>
inline void each_run(uint64_t m, F&& f) {
  while (m != 0) {
    const int a = std::countr_zero(m);
    const int n = std::countr_one(m >> a);
    f(unsigned(a), unsigned(a + n));
    if (a + n == 64) return;
    m &= kAll << (a + n);
  }
}

// The first run from `from` on that ends after image column u (runs end in order).
inline const pack::Run* first_past(const pack::Run* from, const pack::Run* end, int64_t u) {
  if (from == end || from->end > u) return from;
  size_t bound = 1;
  while (from + bound < end && from[bound].end <= u) bound *= 2;
  return std::upper_bound(from + bound / 2 + 1, from + std::min<size_t>(bound, size_t(end - from)), u,
                          [](int64_t v, const pack::Run& run) { return v < run.end; });
}

inline int64_t floor_mod(int64_t a, int64_t b) {
  const int64_t r = a % b;
  return r < 0 ? r + b : r;
}

// The undecided pixels of one output row: a bit per pixel, and a bit per word that has any.
struct Open {
  uint64_t* words;
  uint64_t* summary;  // two words

  bool empty() const { return (summary[0] | summary[1]) == 0; }
  // The summary bits of the words between ka and kb, both excluded, in summary word `half`.
  uint64_t inner(size_t half, size_t ka, size_t kb) const {
    uint64_t m = summary[half];
    if (half == ka >> 6) m &= (ka & 63) == 63 ? 0 : kAll << ((ka & 63) + 1);
    if (half == kb >> 6) m &= (uint64_t{1} << (kb & 63)) - 1;
    return m;
  }
  // Whether any pixel from xa to xb - 1 is undecided.
  bool any(size_t xa, size_t xb) const {
    const size_t ka = xa >> 6, kb = (xb - 1) >> 6;
    if ((words[ka] & span_bits(ka, xa, xb)) != 0) return true;
    if (kb == ka) return false;
    if ((words[kb] & span_bits(kb, xa, xb)) != 0) return true;
    for (size_t half = ka >> 6; half <= kb >> 6; ++half) {
      if (inner(half, ka, kb) != 0) return true;
    }
    return false;
  }
  void clear(size_t k, uint64_t m) {
    words[k] &= ~m;
    if (words[k] == 0) summary[k >> 6] &= ~(uint64_t{1} << (k & 63));
  }
  void set(size_t k, uint64_t m) {
    words[k] |= m;
    if (words[k] != 0) summary[k >> 6] |= uint64_t{1} << (k & 63);
  }
  // Calls f(k, m) for each word k with undecided pixels from xa to xb - 1 when the walk reaches
  // it, m being those pixels' bits.
  template <class F>
  void each_word(size_t xa, size_t xb, F&& f) const {
    const size_t ka = xa >> 6, kb = (xb - 1) >> 6;
    auto visit = [&](size_t k) {
      const uint64_t m = words[k] & span_bits(k, xa, xb);
      if (m != 0) f(k, m);
    };
    visit(ka);
    for (size_t half = ka >> 6; half <= kb >> 6; ++half) {
      uint64_t m = inner(half, ka, kb);
      while (m != 0) {
        const size_t k = 64 * half + size_t(std::countr_zero(m));
        m &= m - 1;
        visit(k);
      }
    }
    if (kb != ka) visit(kb);
  }
};

// The S bits of column c's pixels.
template <uint32_t S>
inline uint32_t column_bits(const uint64_t* words, size_t c) {
  const size_t x = c * S, k = x >> 6, sh = x & 63;
  uint64_t v = words[k] >> sh;
  if (sh + S > 64) v |= words[k + 1] << (64 - sh);
  return uint32_t(v) & ((1u << S) - 1);
}

// Sets the S bits of column c.
template <uint32_t S>
inline void set_column(uint64_t* words, size_t c) {
  const size_t x = c * S, k = x >> 6, sh = x & 63;
  words[k] |= uint64_t{(1u << S) - 1} << sh;
  if (sh + S > 64) words[k + 1] |= uint64_t{(1u << S) - 1} >> (64 - sh);
}

template <uint32_t S>
inline void clear_column(Open& o, size_t c, uint32_t bits) {
  const size_t x = c * S, k = x >> 6, sh = x & 63;
  o.clear(k, uint64_t{bits} << sh);
  if (sh + S > 64) o.clear(k + 1, uint64_t{bits} >> (64 - sh));
}

}  // namespace

void Compositor::build_plans() {
  const HdPack& pack = *in_->pack;
  const int64_t p = pack_scale_;
  for (size_t k = 0; k < pack.layers.size() && plans_.size() < kMaxPlans; ++k) {
    const pack::Layer& layer = pack.layers[k];
    if (in_->scene) {
      const SceneInfo& s = *in_->scene;
      if ((layer.world && *layer.world != s.world) || (layer.region && *layer.region != s.region) ||
          (layer.scene && *layer.scene != s.scene)) {
        continue;
      }
    } else if (layer.world || layer.region || layer.scene) {
      continue;
    }
    if (layer.background_tile) {
      const pack::BackgroundTile& bt = *layer.background_tile;
      if (bt.y >= 240) continue;  // x is a byte: always inside the window
      const LineRecord& l = in_->record.lines[bt.y];
      if (!l.valid || (l.mask & 0x01) || l.recoloured || !(l.mask & 0x08)) continue;
      if (l.changed && l.finex_start != l.finex_end) continue;
      if (bt.x < 8 && !(l.mask & 0x02)) continue;
      const TileRef& e = l.tiles[(bt.x + (l.finex_start & 7)) / 8];
      if (!e.valid || e.bank != bt.page || e.tile != bt.tile) continue;
      if (bt.colors && sub_triple(l, e.palette & 3) != *bt.colors) continue;
    }
    const png_io::RgbaImage& image = pack.images[layer.image];
    const int64_t camera = in_->scene ? in_->scene->camera_x : 0;
    LayerPlan plan;
    plan.x = p * layer.x - floor_div(p * camera * layer.scroll, 100);
    plan.y = p * layer.y;
    plan.width = image.width;
    plan.height = image.height;
    plan.layer = static_cast<uint16_t>(k);
    plan.image = layer.image;
    plan.front = layer.front;
    plan.repeat = layer.repeat_x;
    plan.over_tiles = !layer.over_tiles.empty();
    plan.pixels = image.rgba.data();
    plans_.push_back(plan);
    // A plan whose image lies wholly above, below or beside the frame counts towards the cap
    // but is never looked at again.
    const int64_t left = p * -int64_t{margin_px_}, right = p * (int64_t{width_} - margin_px_);
    const bool rows = plan.y < p * 240 && plan.y + int64_t{plan.height} > 0;
    const bool columns = plan.repeat || (plan.x < right && plan.x + int64_t{plan.width} > left);
    if (!rows || !columns || plan.width == 0) continue;
    if (layer.image >= pack.layer_runs.size() || pack.layer_runs[layer.image].empty()) {
      vl_base::fatal(fmt::format("layer {} names image {}, which has no row runs", k, layer.image));
    }
    const int64_t step = step_, out_w = int64_t{width_} * scale_;
    Walk& walk = walks_[plans_.size() - 1];
    walk = Walk{};
    walk.off = -p * margin_px_ - plan.x;
    walk.width = plan.width;
    walk.repeat = plan.repeat;
    walk.over = plan.over_tiles ? &layer.over_tiles : nullptr;
    walk.xb = size_t(out_w);
    if (plan.repeat) {
      walk.t0 = floor_mod(walk.off, plan.width);
      walk.period = plan.width <= 64 ? plan.width / std::gcd(plan.width, step_) : 0;
      walk.advance = step_ % plan.width;
    } else {
      // Image columns 0 to width - 1: step x x + off in that range.
      walk.xa = size_t(std::clamp(ceil_div(-walk.off, step), int64_t{0}, out_w));
      walk.xb = size_t(std::clamp(ceil_div(int64_t{plan.width} - walk.off, step), int64_t{0}, out_w));
    }
    showing_.push_back(static_cast<uint16_t>(plans_.size() - 1));
  }
}

void Compositor::layer_rows(int line) {
  back_active_ = front_active_ = false;
  back_on_.clear();
  front_on_.clear();
  n_sources_ = n_front_sources_ = 0;
  for (const uint16_t k : showing_) {
    const LayerPlan& plan = plans_[k];
    bool covers = false;
    for (uint32_t j = 0; j < scale_; ++j) {
      const int64_t r = int64_t{pack_scale_} * line + int64_t{step_} * j - plan.y;
      const bool on = r >= 0 && r < int64_t{plan.height};
      layer_rows_[j + scale_ * k] = on ? static_cast<int32_t>(4 * int64_t{plan.width} * r) : -1;
      covers = covers || on;
    }
    if (!covers) continue;
    (plan.front ? front_active_ : back_active_) = true;
    (plan.front ? front_on_ : back_on_).push_back(k);
  }
  if (back_active_ || front_active_) line_sources(line);
}

void Compositor::line_sources(int line) {
  const HdPack& pack = *in_->pack;
  const int64_t p = pack_scale_;
  const int64_t step = step_;
  auto add = [&](uint16_t k) {
    const LayerPlan& plan = plans_[k];
    const Walk& walk = walks_[k];
    if (walk.xa >= walk.xb) return;  // beside the frame at this output scale
    Source& src = sources_[n_sources_];
    static_cast<Walk&>(src) = walk;
    const pack::RowRuns& runs = pack.layer_runs[plan.image];
    bool shows = false;
    for (uint32_t j = 0; j < scale_; ++j) {
      const int32_t offset = layer_rows_[j + scale_ * k];
      src.rows[j] = offset < 0 ? nullptr : plan.pixels + offset;
      src.runs[j] = offset < 0 ? std::span<const pack::Run>{} : runs.row(uint32_t((p * line + step * j - plan.y)));
      shows = shows || !src.runs[j].empty();
    }
    if (shows) ++n_sources_;  // else clear on every sub-row of the line
  };
  for (size_t m = front_on_.size(); m-- > 0;) add(front_on_[m]);
  n_front_sources_ = n_sources_;
  for (size_t m = back_on_.size(); m-- > 0;) add(back_on_[m]);
}

void Compositor::fallback_layers(int line) {
  layer_rows(line);
  if (!back_active_) return;
  const uint8_t* src = in_->pixels.data() + size_t(line) * width_;
  for (size_t c = 0; c < width_; ++c) {
    if ((src[c] & 0x3F) != line_->backdrop) continue;
    for (uint32_t j = 0; j < scale_; ++j) {
      uint8_t* dst = out_pixel(line, c, 0, j);
      for (uint32_t i = 0; i < scale_; ++i) {
        const int64_t x = int64_t{pack_scale_} * (int64_t(c) - margin_px_) + int64_t{step_} * i;
        if (auto p = back_layer_pixel(x, j)) put(dst + 4 * i, *p);
      }
    }
  }
}

// The topmost opaque back-layer pixel at a pack x on sub-row j, for a line without HD tiles:
// no tile entry, so layers limited to over_tiles never apply.
std::optional<uint32_t> Compositor::back_layer_pixel(int64_t pack_x, uint32_t j) const {
  for (size_t n = back_on_.size(); n-- > 0;) {
    const size_t k = back_on_[n];
    const LayerPlan& plan = plans_[k];
    const int32_t offset = layer_rows_[j + scale_ * k];
    if (offset < 0 || plan.over_tiles) continue;
    int64_t t = pack_x - plan.x;
    if (plan.repeat) {
      t %= int64_t{plan.width};
      if (t < 0) t += plan.width;
    } else if (t < 0 || t >= int64_t{plan.width}) {
      continue;
    }
    const uint8_t* p = plan.pixels + offset + 4 * t;
    if (p[3] != 0) return opaque_word(p);
  }
  return std::nullopt;
}

// background_pixel over the columns c0 to c1 - 1 of the line, for each output pixel in order:
// the front layers (outside the boxed span; a plan with over_tiles only over its tiles), the
// cell, the CHR pixel when there is no cell, the back layers, the backdrop. With
// `keep_opaque_nes`, columns without a cell whose CHR pixel is opaque keep the flat fill. With
// `fresh`, the line has had no flat fill yet: the columns kept get it here, and the result is
// whether any pixel differs from it (else false).
bool Compositor::background_span(int line, size_t c0, size_t c1, bool keep_opaque_nes, bool fresh) {
  if (n_sources_ == 0) return tiles(line, c0, c1, keep_opaque_nes, fresh);
  auto pass = [&]<uint32_t S>() {
    return fresh ? sources_pass<S, true>(line, c0, c1, keep_opaque_nes) : sources_pass<S, false>(line, c0, c1, keep_opaque_nes);
  };
  return with_scale(scale_, pass);
}

// Every pixel of the span starts undecided. The front sources are walked topmost first over the
// undecided pixels, then each column's cell or CHR pixel decides what it can, then the back
// sources, and what is left gets the backdrop. A source is walked word by word of the undecided
// bits, by the runs of its image row that meet each word; a repeating image at most 64 pixels
// wide is walked as a pattern of 64 bits at a time.
template <uint32_t S, bool Fresh>
bool Compositor::sources_pass(int line, size_t c0, size_t c1, bool keep_opaque_nes) {
  const size_t n = n_sources_, n_front = n_front_sources_;
  const bool backs = n > n_front;
  const uint32_t step = step_;
  const size_t step4 = size_t{step} * 4;
  const uint32_t backdrop = colours_[line_->backdrop & 0x3F];
  const Column* const columns = columns_.data();
  const Source* const sources = sources_.data();
  const size_t row_bytes = size_t{output_width()} * 4;
  uint8_t* const out0 = out_pixel(line, 0, 0, 0);
  uint64_t* const words = open_.data();
  uint64_t* const aside = aside_.data();
  uint64_t* const summary = summary_.data();
  uint64_t* const over_bits = over_bits_.data();
  uint64_t* const touched = touched_.data();
  uint32_t* const flat = flat_.data();
  const size_t x0 = c0 * S, x1 = c1 * S;
  const size_t k0 = x0 >> 6, k1 = (x1 - 1) >> 6;
  constexpr uint32_t kColumn = (1u << S) - 1;
  auto open_row = [&](uint32_t j) { return Open{words + j * kOpenWords, summary + 2 * j}; };
  bool changed = false;  // Fresh: some pixel written differs from the flat fill

  auto write_as = [&](uint8_t* dst, uint32_t w, uint32_t flat_word) __attribute__((always_inline)) {
    if constexpr (Fresh) changed |= w != flat_word;
    put(dst, w);
  };
  // Writes pixels xa to xb - 1 of an output row from the image pixels at px on, `stride` bytes
  // apart (fill_from), or all one word (fill_word). Comparing with the flat fill stops once a
  // pixel differs.
  auto fill_from = [&](uint8_t* row, size_t xa, size_t xb, const uint8_t* px, size_t stride) __attribute__((always_inline)) {
    size_t x = xa;
    if constexpr (Fresh) {
      for (size_t c = xa / S; x < xb && !changed; ++c) {
        const size_t e = std::min(xb, (c + 1) * S);
        for (; x < e; ++x, px += stride) write_as(row + 4 * x, opaque_word(px), flat[c]);
      }
    }
    if (stride == 4) {
      // Eight pixels loaded before they are stored: the copy need not wait on its own stores.
      for (; x + 8 <= xb; x += 8, px += 32) {
        uint32_t block[8];
        std::memcpy(block, px, sizeof block);
        for (uint32_t& w : block) w |= kAlphaByte;
        std::memcpy(row + 4 * x, block, sizeof block);
      }
      for (; x < xb; ++x, px += 4) put(row + 4 * x, opaque_word(px));
    } else {
      for (; x < xb; ++x, px += stride) put(row + 4 * x, opaque_word(px));
    }
  };
  auto fill_word = [&](uint8_t* row, size_t xa, size_t xb, uint32_t w) __attribute__((always_inline)) {
    if constexpr (Fresh) {
      for (size_t c = xa / S, last = (xb - 1) / S; c <= last && !changed; ++c) changed = w != flat[c];
    }
    for (size_t x = xa; x < xb; ++x) put(row + 4 * x, w);
  };

  if constexpr (Fresh) {
    const uint8_t* indexed = in_->pixels.data() + size_t(line) * width_;
    for (size_t c = c0; c < c1; ++c) flat[c] = colours_[indexed[c] & 0x3F];
  }
  std::fill(touched + (c0 >> 6), touched + ((c1 - 1) >> 6) + 1, uint64_t{0});
  {
    Open o = open_row(0);
    o.summary[0] = o.summary[1] = 0;
    for (size_t k = k0; k <= k1; ++k) {
      o.words[k] = 0;
      o.set(k, span_bits(k, x0, x1));
    }
    if (keep_opaque_nes) {
      for (size_t c = c0; c < c1; ++c) {
        if (columns[c].cell == nullptr && columns[c].opaque) clear_column<S>(o, c, kColumn);
      }
    }
    for (uint32_t j = 1; j < S; ++j) {
      Open r = open_row(j);
      std::copy(o.words + k0, o.words + k1 + 1, r.words + k0);
      r.summary[0] = o.summary[0], r.summary[1] = o.summary[1];
    }
  }

  // The pixels of the columns that show one of a source's over_tiles, built when first needed.
  uint64_t over_ready = 0;
  auto over_of = [&](size_t m) {
    uint64_t* bits = over_bits + m * kOpenWords;
    if ((over_ready >> m) & 1) return bits;
    over_ready |= uint64_t{1} << m;
    const auto& over = *sources[m].over;
    std::fill(bits + k0, bits + k1 + 1, uint64_t{0});
    bool ok = false;
    for (size_t c = c0; c < c1; ++c) {
      const TileRef& e = columns[c].entry;
      if (c == c0 || !same_entry(e, columns[c - 1].entry)) {
        ok = e.valid && std::binary_search(over.begin(), over.end(), std::pair{e.bank, e.tile});
      }
      if (ok) set_column<S>(bits, c);
    }
    return bits;
  };

  // Decides the undecided pixels of sub-row j that source m covers.
  auto layer = [&](size_t m, uint32_t j, Open& o) {
    const Source& src = sources[m];
    const uint8_t* const row = src.rows[j];
    const std::span<const pack::Run> runs = src.runs[j];
    if (row == nullptr || runs.empty()) return;
    const size_t xa = std::max(src.xa, x0), xb = std::min(src.xb, x1);
    if (xa >= xb || !o.any(xa, xb)) return;
    const uint64_t* const over = src.over != nullptr ? over_of(m) : nullptr;
    const bool front = m < n_front;
    uint8_t* const dst = out0 + j * row_bytes;
    const int64_t w = src.width, off = src.off;
    // Takes the pixels `bits` of word k, run(xs, xe) writing each run of them; a front source
    // marks the columns from the first to the last as touched.
    auto take = [&](size_t k, uint64_t bits, auto&& run) __attribute__((always_inline)) {
      o.clear(k, bits);
      if (front) {
        const size_t first = (64 * k + size_t(std::countr_zero(bits))) / S;
        const size_t last = (64 * k + 63 - size_t(std::countl_zero(bits))) / S;
        for (size_t c = first; c <= last; c = (c | 63) + 1) touched[c >> 6] |= span_bits(c >> 6, c, last + 1);
      }
      each_run(bits, [&](unsigned a, unsigned b) { run(64 * k + a, 64 * k + b); });
    };

    if (src.period != 0) {
      // Output pixels repeat every p = w / gcd(w, step): one pattern of p bits, 128 bits long,
      // and the words shown, repeated to 128 when first needed.
      const uint32_t p = src.period;
      const int64_t s_mod = src.advance;
      uint64_t pattern = 0;
      std::array<uint32_t, 128> shown;
      int64_t t = src.t0;
      for (uint32_t i = 0; i < p; ++i) {
        shown[i] = opaque_word(row + 4 * t);
        if (row[4 * t + 3] != 0) pattern |= uint64_t{1} << i;
        t += s_mod;
        if (t >= w) t -= w;
      }
      if (pattern == 0) return;
      unsigned __int128 rep = pattern;
      for (uint32_t len = p; len < 128; len *= 2) rep |= rep << len;
      bool repeated = p == 1;
      o.each_word(xa, xb, [&](size_t k, uint64_t open) {
        const uint32_t phase = p == 1 ? 0 : uint32_t((64 * k) % p);
        const uint64_t bits = open & uint64_t(rep >> phase) & (over != nullptr ? over[k] : kAll);
        if (bits == 0) return;
        if (!repeated) {
          for (uint32_t i = p; i < 128; ++i) shown[i] = shown[i - p];
          repeated = true;
        }
        take(k, bits, [&](size_t xs, size_t xe) {
          if (p == 1) return fill_word(dst, xs, xe, shown[0]);
          fill_from(dst, xs, xe, reinterpret_cast<const uint8_t*>(&shown[phase + (xs - 64 * k)]), 4);
        });
      });
      return;
    }

    // Output pixel of image column u (unwrapped): the first x with step x + off >= u.
    auto to_x = [&](int64_t u) { return step == 1 ? u - off : ceil_div(u - off, step); };
    const pack::Run* const runs_end = runs.data() + runs.size();
    const pack::Run* cursor = runs.data();  // where the search goes on, in the tile at cursor_base
    int64_t cursor_base = 0;
    // With repeat: the start of the tile that holds the word's first pixel, moving forward.
    const int64_t u0 = int64_t{step} * int64_t(xa) + off;
    int64_t first_base = src.repeat ? u0 - (xa == 0 ? src.t0 : floor_mod(u0, w)) : 0;
    o.each_word(xa, xb, [&](size_t k, uint64_t open) {
      if (over != nullptr && (open &= over[k]) == 0) return;
      const size_t wa = std::max(64 * k, xa), wb = std::min(64 * k + 64, xb);
      const int64_t ua = int64_t{step} * int64_t(wa) + off, ub = int64_t{step} * int64_t(wb - 1) + off;
      if (src.repeat) {
        if (ua - first_base >= 8 * w) first_base = floor_div(ua, w) * w;
        while (ua - first_base >= w) first_base += w;
      }
      // The runs that meet the word, tile by tile: the image's columns start at `base`.
      uint64_t covered = 0;
      for (int64_t base = first_base; base <= ub; base += w) {
        const int64_t lo = std::max<int64_t>(ua - base, 0), hi = std::min<int64_t>(ub - base, w - 1);
        const pack::Run* r = first_past(base == cursor_base ? cursor : runs.data(), runs_end, lo);
        cursor = r, cursor_base = base;
        for (; r != runs_end && r->start <= hi; ++r) {
          const auto xs = size_t(std::max<int64_t>(to_x(base + r->start), int64_t(wa)));
          const auto xe = size_t(std::min<int64_t>(to_x(base + r->end), int64_t(wb)));
          if (xs < xe) covered |= span_bits(k, xs, xe);
        }
      }
      const uint64_t bits = open & covered;
      if (bits == 0) return;
      take(k, bits, [&](size_t xs, size_t xe) {
        const int64_t t = int64_t{step} * int64_t(xs) + off;
        if (!src.repeat) return fill_from(dst, xs, xe, row + 4 * t, step4);
        // Image columns from t on, from 0 again past the width.
        int64_t tx = t - first_base;
        while (tx >= w) tx -= w;
        for (size_t x = xs; x < xe;) {
          const size_t e = std::min<size_t>(xe, x + size_t(step == 1 ? w - tx : ceil_div(w - tx, step)));
          fill_from(dst, x, e, row + 4 * tx, step4);
          tx += int64_t{step} * int64_t(e - x) - w;
          x = e;
        }
      });
    });
  };

  if (n_front > 0) {
    // The boxed span shows no front layer: its bits wait aside meanwhile.
    size_t b0 = 0, b1 = 0;
    if (boxed_) b0 = std::max(boxed_first_ * S, x0), b1 = std::min((boxed_last_ + 1) * S, x1);
    for (uint32_t j = 0; j < S; ++j) {
      Open o = open_row(j);
      uint64_t* saved = aside + j * kOpenWords;
      if (b0 < b1) {
        for (size_t k = b0 >> 6; k <= (b1 - 1) >> 6; ++k) {
          saved[k] = o.words[k] & span_bits(k, b0, b1);
          o.clear(k, saved[k]);
        }
      }
      for (size_t m = 0; m < n_front && !o.empty(); ++m) layer(m, j, o);
      if (b0 < b1) {
        for (size_t k = b0 >> 6; k <= (b1 - 1) >> 6; ++k) o.set(k, saved[k]);
      }
    }
  }

  // The cells and CHR pixels, a column at a time; Whole: no front source took a pixel of the
  // column. Without back sources what they leave gets the backdrop here.
  uint32_t rows_open = 0;  // the sub-rows with undecided pixels
  for (uint32_t j = 0; j < S; ++j) rows_open |= open_row(j).empty() ? 0 : 1u << j;
  // Any sub-row's undecided pixels: a touched column without any is done.
  uint64_t* const any_open = aside;
  if (n_front > 0) {
    for (size_t k = k0; k <= k1; ++k) {
      uint64_t m = 0;
      for (uint32_t j = 0; j < S; ++j) m |= words[j * kOpenWords + k];
      any_open[k] = m;
    }
  }
  auto cells = [&]<bool Whole, bool Compare>(size_t c, const Column& col) __attribute__((always_inline)) {
    const uint32_t f = Fresh ? flat[c] : 0;
    auto write_as = [&](uint8_t* dst, uint32_t w) __attribute__((always_inline)) {
      if constexpr (Compare) changed |= w != f;
      put(dst, w);
    };
    auto open_at = [](uint32_t bits, uint32_t i) { return Whole || ((bits >> i) & 1) != 0; };
    // row(j, o, dst, bits) for each sub-row with undecided pixels of the column.
    auto rows = [&](auto&& row) __attribute__((always_inline)) {
      uint8_t* dst = out0 + c * S * 4;
      for (uint32_t j = 0; j < S; ++j, dst += row_bytes) {
        if (!Whole && ((rows_open >> j) & 1) == 0) continue;
        Open o = open_row(j);
        const uint32_t bits = Whole ? kColumn : column_bits<S>(o.words, c);
        if (!Whole && bits == 0) continue;
        row(j, o, dst, bits);
      }
    };
    if (col.cell == nullptr) {
      if (col.nes == 0 && backs) return;  // all for the back sources
      const uint32_t nes = col.nes != 0 ? col.nes : backdrop;
      rows([&](uint32_t, Open&, uint8_t* dst, uint32_t bits) __attribute__((always_inline)) {
#pragma GCC unroll 8
        for (uint32_t i = 0; i < S; ++i) {
          if (open_at(bits, i)) write_as(dst + 4 * i, nes);
        }
      });
      return;
    }
    const uint8_t* const cell0 = col.cell_src;
    const size_t cell_row = size_t{step} * col.cell_stride;
    if (col.cell->opaque) {
      rows([&](uint32_t j, Open&, uint8_t* dst, uint32_t bits) __attribute__((always_inline)) {
        const uint8_t* cell = cell0 + j * cell_row;
#pragma GCC unroll 8
        for (uint32_t i = 0; i < S; ++i) {
          if (open_at(bits, i)) write_as(dst + 4 * i, opaque_word(cell + step4 * i));
        }
      });
      return;
    }
    // A see-through cell: without back sources its holes show the backdrop, else they wait.
    rows([&](uint32_t j, Open& o, uint8_t* dst, uint32_t bits) __attribute__((always_inline)) {
      const uint8_t* cell = cell0 + j * cell_row;
      uint32_t done = bits;
#pragma GCC unroll 8
      for (uint32_t i = 0; i < S; ++i) {
        const uint32_t w = pixel_word(cell + step4 * i);
        if (!open_at(bits, i)) continue;
        if (w != 0 || !backs) {
          write_as(dst + 4 * i, w != 0 ? w : backdrop);
        } else {
          done &= ~(1u << i);
        }
      }
      if (backs) clear_column<S>(o, c, done);
    });
  };
  for (size_t c = c0; c < c1; ++c) {
    const Column& col = columns[c];
    if (keep_opaque_nes && col.cell == nullptr && col.opaque) {
      if constexpr (Fresh) {
        uint8_t* const block = out0 + c * S * 4;
        for (uint32_t j = 0; j < S; ++j) {
#pragma GCC unroll 8
          for (uint32_t i = 0; i < S; ++i) put(block + j * row_bytes + 4 * i, flat[c]);
        }
      }
      continue;
    }
    const bool compare = Fresh && !changed;
    if (((touched[c >> 6] >> (c & 63)) & 1) == 0) {
      compare ? cells.template operator()<true, true>(c, col) : cells.template operator()<true, false>(c, col);
    } else if (column_bits<S>(any_open, c) != 0) {
      compare ? cells.template operator()<false, true>(c, col) : cells.template operator()<false, false>(c, col);
    }
  }

  if (backs) {
    // Back layers show only through a see-through cell, or a clear CHR pixel without a cell.
    uint64_t* const see_through = aside;
    std::fill(see_through + k0, see_through + k1 + 1, uint64_t{0});
    for (size_t c = c0; c < c1; ++c) {
      const Column& col = columns[c];
      if (!(col.cell != nullptr ? col.cell->opaque : col.opaque)) set_column<S>(see_through, c);
    }
    for (uint32_t j = 0; j < S; ++j) {
      Open o = open_row(j);
      for (size_t k = k0; k <= k1; ++k) o.clear(k, ~see_through[k]);
      for (size_t m = n_front; m < n && !o.empty(); ++m) layer(m, j, o);
      uint8_t* const dst = out0 + j * row_bytes;
      o.each_word(x0, x1, [&](size_t k, uint64_t m) {
        each_run(m, [&](unsigned a, unsigned b) { fill_word(dst, 64 * k + a, 64 * k + b, backdrop); });
      });
    }
  }
  return changed;
}

}  // namespace vl_render::compositor
