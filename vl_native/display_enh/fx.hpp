#pragma once
// Display-only effects around the composition of a frame: the screen shake, the softer
// replacement of the game's full-screen colour flashes, the quest-timer clock, and brightness,
// saturation, bloom and blur on the finished picture. The game itself is never changed.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vl_core/enh/display.hpp"
#include "vl_core/game.hpp"
#include "vl_core/ram_map.hpp"
#include "vl_native/display_enh/overlays.hpp"
#include "vl_ppu/record.hpp"
#include "vl_ppu/state.hpp"

namespace vl_native::display_enh {

namespace ram_map = vl_core::ram_map;

using Picture = std::span<const uint8_t, vl_ppu::state::kFrameBytes>;

// The NES colour that replaces a flash for each `FlashColor`; none for "og" (flashes stay) and
// "none" (the baseline backdrop replaces them).
std::optional<uint8_t> flash_replacement(vl_core::enh::display::FlashColor c);

// The picture filters: brightness and saturation, and with bloom or blur a 16.16 box blur first.
struct PostFx {
  std::vector<uint16_t> horizontal;  // R, G, B per pixel after the row pass
  std::vector<uint16_t> blurred;     // after the column pass
  std::vector<uint32_t> column_sums; // the column pass's sliding sums, one per row entry
  std::vector<uint32_t> row_totals;  // the row pass's running totals along one padded row

  // Changes `rgba` (width x height pixels) in place; nothing unless `effects_enabled` is on.
  void apply(std::span<uint8_t> rgba, uint32_t width, uint32_t height,
             const vl_core::enh::display::DisplayEnh& options);
};

// The blur radius in output pixels for a picture height: one per 240 lines, at least 1.
uint32_t blur_radius(uint32_t height);
// 1 / (2r + 1) in 16.16 fixed point.
uint32_t blur_weight(uint32_t radius);

// Moves the picture by (dx, dy) output pixels; uncovered pixels become opaque black. `scratch`
// holds the copy it reads from.
void shift_rgba(std::span<uint8_t> rgba, uint32_t width, uint32_t height, int32_t dx, int32_t dy,
                std::vector<uint8_t>& scratch);

// Replaces the flash colour in a colour-index picture. When the colour is also one of the 24
// palette entries that are not a colour 0, only pixels that were the baseline backdrop in the
// baseline picture change (none without a baseline); otherwise every pixel of that colour does.
void recolor_flash(std::span<uint8_t> picture, std::span<const uint8_t, 32> palette, uint8_t flash,
                   uint8_t replacement, std::span<const uint8_t> baseline, uint8_t baseline_backdrop);

// The screen-shake offset of a countdown value, in NES pixels (times the scale for output pixels).
std::pair<int32_t, int32_t> shake_offset(uint8_t countdown);

class DisplayFx {
 public:
  static constexpr uint8_t kShakeFrames = 32;
  static constexpr uint32_t kFlashPeriod = 10;  // frames per colour of an alternating flash

  // Shake, flash and timer state from the game after its frame.
  void observe(const vl_core::game::Game& game, const vl_core::enh::display::DisplayEnh& options);

  // What the composer draws this frame: the game's picture and record, or the recoloured copies
  // while a flash is being replaced.
  std::pair<Picture, const vl_ppu::record::FrameRecord*> frame_inputs(const vl_core::game::Game& game,
                                                                       const vl_ppu::record::FrameRecord& record);

  // The composed picture filtered, shaken and overlaid; owned here, valid until the next call.
  std::span<const uint8_t> finish(std::span<const uint8_t> rgba, uint32_t width, uint32_t height, uint32_t scale,
                                  int32_t x_offset, const vl_core::game::Game& game,
                                  const vl_core::enh::display::DisplayEnh& options);

  // Frames the quest timer has counted at the game's frame number (0 while it is stopped).
  uint64_t timer_frames(uint64_t frame) const;

  PostFx post;
  std::vector<uint8_t> out;
  std::vector<uint8_t> shake_scratch;
  std::vector<DevBox> boxes;
  bool timer_running = false;
  uint64_t timer_start = 0;
  bool timer_armed = false;
  uint8_t shake = 0;
  uint8_t prev_effect = 0;
  bool baseline_valid = false;
  uint8_t baseline_backdrop = 0;
  std::vector<uint8_t> baseline_frame;  // empty until the first baseline
  uint32_t flash_frames = 0;
  bool recolour_pending = false;
  uint8_t flash_colour = 0;
  uint8_t replacement = 0;
  std::vector<uint8_t> recoloured_frame;
  std::unique_ptr<vl_ppu::record::FrameRecord> recoloured_record;
};

}  // namespace vl_native::display_enh
