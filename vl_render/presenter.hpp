#pragma once
// The presenter: the one object through which the display turns an emulated frame into RGBA.
// It owns the compositor, the widescreen margins and widened frame, the optional HD pack, the
// palette choice, the output buffer and the clocks of the actor animations.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vl_ppu/record.hpp"
#include "vl_ppu/state.hpp"
#include "vl_ppu/wide.hpp"
#include "vl_render/actors.hpp"
#include "vl_render/compositor.hpp"
#include "vl_render/pack.hpp"
#include "vl_render/palette.hpp"

namespace vl_render::presenter {

using actors::ActorClock;
using compositor::ComposeError;
using compositor::SceneInfo;

inline constexpr size_t kMaxActorRequests = 16;
inline constexpr float kMaxActorPosition = 8192.0f;

// One actor the display wants drawn this frame. The texts are only read during set_actors.
struct ActorRequest {
  std::string_view character;  // "hero" for player 1, "hero_red" for player 2
  std::string_view clip;       // the pose name
  float x = 0;                 // anchor in NES window pixels
  float y = 0;
  uint64_t oam_mask = 0;  // the OAM sprites this actor replaces
  uint8_t key = 0;        // which actor: 0 player 1, 1 player 2
  uint8_t anchor = 0;     // the lowest OAM index of its sprites: its drawing rank
  uint8_t flip = 0;       // non-zero mirrors the frame
};

// The output scale for a requested scale and a pack: the requested one when it divides the pack's
// scale, else the pack's; without a pack the requested one. Outside 1..=8 it is the scale error.
std::expected<uint32_t, ComposeError> output_scale(uint32_t requested, std::optional<uint32_t> pack_scale);

class Presenter {
 public:
  // The compositor, margins and wide frame for `margin_tiles` columns a side (0: no widescreen),
  // the output sized for the requested scale; no pack, no clocks, no scene.
  static std::expected<Presenter, ComposeError> create(uint32_t scale, uint8_t margin_tiles, bool fill_left_clip,
                                                       bool fill_right_clip);

  // Drops every animation, attaches the pack (or none) and settles the output scale. A scale
  // outside 1..=8 fails and leaves the sizes as they were, with the new pack attached.
  std::expected<void, ComposeError> set_pack(std::optional<pack::HdPack> pack);

  // The actor frames to draw with the next present: at most the first 16 requests, each with a
  // clip of the pack; clocks go on while a key keeps asking for the same clip and restart when it
  // changes or the frame counter goes back. `frame_rate` is the game's (60.0988).
  void set_actors(uint64_t frame_counter, std::span<const ActorRequest> requests, double frame_rate);

  // The side-view scene for the layers' conditions, or none outside side view.
  void set_scene(std::optional<SceneInfo> scene) { scene_ = scene; }

  // Composes the frame (widened first when there are margin columns) into the output buffer; the
  // view stays valid until the next call.
  std::expected<std::span<const uint8_t>, ComposeError> present(std::span<const uint8_t, vl_ppu::state::kFrameBytes> frame,
                                                                const vl_ppu::record::FrameRecord& record,
                                                                std::span<const uint8_t> chr);

  // The display fills these each frame (the game's margins, the fill and margin-sprite flags).
  vl_ppu::wide::Margins& margins() { return margins_; }
  const vl_ppu::wide::Margins& margins() const { return margins_; }

  const std::optional<pack::HdPack>& pack() const { return pack_; }
  const std::vector<ActorClock>& clocks() const { return clocks_; }
  const std::vector<actors::ActorInstance>& actors() const { return compositor_.actors(); }
  const std::optional<SceneInfo>& scene() const { return scene_; }
  uint32_t scale() const { return compositor_.scale(); }
  uint32_t output_width() const { return compositor_.output_width(); }
  uint32_t output_height() const { return compositor_.output_height(); }

 private:
  Presenter(compositor::Compositor c, uint32_t scale, uint8_t margin_tiles, bool fill_left, bool fill_right);

  compositor::Compositor compositor_;
  std::vector<ActorClock> clocks_;
  vl_ppu::wide::WideFrame wide_;
  vl_ppu::wide::Margins margins_;
  std::vector<uint8_t> output_;
  std::optional<pack::HdPack> pack_;
  uint32_t requested_scale_ = 1;
  uint8_t margin_tiles_ = 0;
  palette::MasterPalette default_palette_ = palette::MasterPalette::builtin();
  std::optional<SceneInfo> scene_;
};

}  // namespace vl_render::presenter
