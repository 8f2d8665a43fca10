/*
 * Turns an indexed NES frame and its record into a scaled RGBA picture, using an HD pack when one
 * is attached. set_pack settles the scale and the buffer sizes, set_actors turns requests into
 * animation frames that wait in the compositor, and present widens the frame if there are margins
 * and composes it into output_. Call set_actors after set_pack: clocks and instances refer to
 * clips by their index in the current pack, so set_pack empties both.
 */
#include "vl_render/presenter.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vl_render::presenter {

// A request of 0 is tested before the modulo, which would otherwise divide by zero. With a pack of
// scale 4, a request of 2 stays 2 and a request of 3 becomes 4.
std::expected<uint32_t, ComposeError> output_scale(uint32_t requested, std::optional<uint32_t> pack_scale) {
  uint32_t scale = requested;
  if (pack_scale && (requested == 0 || *pack_scale % requested != 0)) scale = *pack_scale;
  if (scale < 1 || scale > compositor::kMaxScale) {
    return std::unexpected(ComposeError{ComposeError::Kind::Scale, scale, compositor::kMaxScale});
  }
  return scale;
}

// output_ takes its size from compositor_, not from the moved-from c; this works because
// compositor_ is declared, and so initialised, first.
Presenter::Presenter(compositor::Compositor c, uint32_t scale, uint8_t margin_tiles, bool fill_left, bool fill_right)
    : compositor_(std::move(c)),
      wide_(margin_tiles),
      margins_(margin_tiles),
      output_(compositor_.output_bytes(), 0),
      requested_scale_(scale),
      margin_tiles_(margin_tiles) {
  margins_.fill_left = fill_left;
  margins_.fill_right = fill_right;
  clocks_.reserve(2 * kMaxActorRequests);
}

std::expected<Presenter, ComposeError> Presenter::create(uint32_t scale, uint8_t margin_tiles, bool fill_left_clip,
                                                         bool fill_right_clip) {
  auto c = compositor::Compositor::with_margins(scale, margin_tiles);
  if (!c) return std::unexpected(c.error());
  return Presenter(std::move(*c), scale, margin_tiles, fill_left_clip, fill_right_clip);
}

// The scale is worked out from requested_scale_, not from the one in use, so removing a pack
// brings the requested scale back.
std::expected<void, ComposeError> Presenter::set_pack(std::optional<pack::HdPack> pack) {
  clocks_.clear();
  compositor_.actors().clear();
  pack_ = std::move(pack);
  const auto scale = output_scale(requested_scale_, pack_ ? std::optional<uint32_t>(pack_->scale) : std::nullopt);
  if (!scale) return std::unexpected(scale.error());
  if (auto r = compositor_.reconfigure(*scale, margin_tiles_); !r) return r;
  output_.resize(compositor_.output_bytes(), 0);
  wide_.resize(margin_tiles_);
  return {};
}

void Presenter::set_actors(uint64_t frame_counter, std::span<const ActorRequest> requests, double frame_rate) {
  std::vector<actors::ActorInstance>& instances = compositor_.actors();
  instances.clear();
  if (!pack_ || !std::isfinite(frame_rate) || frame_rate <= 0) {
    clocks_.clear();
    return;
  }
  const std::vector<actors::ActorClip>& clips = pack_->clips;
  auto names = [&](size_t clip, const ActorRequest& r) {
    return clips[clip].character == r.character && clips[clip].name == r.clip;
  };
  // Only the clocks that a request still asks for stay.
  std::erase_if(clocks_, [&](const ActorClock& clock) {
    return std::none_of(requests.begin(), requests.end(),
                        [&](const ActorRequest& r) { return r.key == clock.key && names(clock.clip, r); });
  });
  const size_t used = std::min(requests.size(), kMaxActorRequests);
  for (const ActorRequest& r : requests.first(used)) {
    // A skipped request draws nothing, but a clock it already has outlives the pruning above, so
    // its animation keeps its start frame.
    const bool placed = std::isfinite(r.x) && std::isfinite(r.y) && std::fabs(r.x) <= kMaxActorPosition &&
                        std::fabs(r.y) <= kMaxActorPosition;
    if (r.oam_mask == 0 || r.anchor > 63 || !placed) continue;
    size_t clip = 0;
    while (clip < clips.size() && !names(clip, r)) ++clip;
    if (clip == clips.size()) continue;
    auto clock = std::find_if(clocks_.begin(), clocks_.end(), [&](const ActorClock& c) { return c.key == r.key; });
    if (clock == clocks_.end()) {
      clocks_.push_back({clip, frame_counter, frame_counter, r.key});
      clock = clocks_.end() - 1;
    }
    // A changed pose has normally lost its clock above; the clip test remains for two requests
    // that share a key but name different clips. Restarting when the counter goes back keeps
    // start_frame at or below frame_counter, so the unsigned subtraction below cannot wrap.
    if (clock->clip != clip || frame_counter < clock->last_frame) {
      clock->clip = clip;
      clock->start_frame = frame_counter;
    }
    clock->last_frame = frame_counter;
    const actors::ActorClip& c = clips[clip];
    // Elapsed game frames become clip frames: at a rate of 60 and 8 fps, 30 elapsed frames give 4
    // and 29 give 3. The small addend keeps a product that rounds just below a whole number from
    // losing a frame.
    const double at = std::floor(double(frame_counter - clock->start_frame) / frame_rate * c.fps + 0.000001);
    // Saturating: negative or not a number gives 0.
    uint64_t index = 0;
    // Converting a double of 2^64 or more to uint64_t is undefined, so such values are capped
    // first.
    if (at >= 18446744073709551616.0) {
      index = std::numeric_limits<uint64_t>::max();
    } else if (at > 0) {
      index = uint64_t(at);
    }
    // The clip must have at least one frame. With 4 frames, index 5 shows frame 1 when looped and
    // otherwise holds frame 3.
    const size_t count = c.frame_count();
    const size_t frame = c.looped ? size_t(index % count) : size_t(std::min<uint64_t>(index, count - 1));
    actors::ActorInstance inst;
    inst.clip = clip;
    inst.frame = frame;
    inst.x = r.x;
    inst.y = r.y;
    inst.oam_mask = r.oam_mask;
    inst.anchor = r.anchor;
    inst.flip = r.flip;
    instances.push_back(inst);
  }
  // By anchor, keeping the request order among equal anchors (in place: nothing allocated).
  for (size_t i = 1; i < instances.size(); ++i) {
    // The strict comparison leaves equal anchors unswapped, and at most 16 entries keep the
    // insertion sort cheap.
    for (size_t j = i; j > 0 && instances[j - 1].anchor > instances[j].anchor; --j) std::swap(instances[j - 1], instances[j]);
  }
}

std::expected<std::span<const uint8_t>, ComposeError> Presenter::present(
    std::span<const uint8_t, vl_ppu::state::kFrameBytes> frame, const vl_ppu::record::FrameRecord& record,
    std::span<const uint8_t> chr) {
  const palette::MasterPalette& palette = pack_ && pack_->palette ? *pack_->palette : default_palette_;
  const pack::HdPack* pack = pack_ ? &*pack_ : nullptr;
  std::expected<void, ComposeError> r;
  if (margin_tiles_ != 0) {
    vl_ppu::wide::render_wide_indexed(frame, record, margins_, chr, wide_);
    r = compositor_.compose({.pixels = wide_.pixels, .width = wide_.width, .record = record, .chr = chr,
                             .palette = palette, .pack = pack, .margins = &margins_, .scene = scene_},
                            output_);
  } else {
    r = compositor_.compose({.pixels = frame, .width = 256, .record = record, .chr = chr, .palette = palette,
                             .pack = pack, .margins = nullptr, .scene = scene_},
                            output_);
  }
  if (!r) return std::unexpected(r.error());
  return std::span<const uint8_t>(output_);
}

}  // namespace vl_render::presenter
