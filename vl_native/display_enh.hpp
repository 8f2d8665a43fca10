#pragma once
// Separate music and sound-effect volumes: a second sound unit plays the channels that the game's
// sound-effect bytes claim, the main unit plays the rest, and the two are mixed at their own gains.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vl_apu/apu.hpp"
#include "vl_core/enh/display.hpp"
#include "vl_core/game.hpp"
#include "vl_core/ram_map.hpp"

namespace vl_native::display_enh {

namespace ram_map = vl_core::ram_map;

// The sound-effect byte of pulse 1 (ram_map::kSfxPulse1) also holds the low-health beep.
inline constexpr std::uint8_t kBeepByte = 0x40;
// Frames without the beep byte after which the beep counts from one again.
inline constexpr std::uint32_t kBeepResetFrames = 96;
// The second unit's samples kept for the next frame when its frame ran longer.
inline constexpr std::size_t kBacklogKeep = 4;

// The answer to a mute key: "music" or "sound effects", and the new state.
struct MuteToggle {
  std::string_view what;
  bool muted = false;
  // "{} {}" with "muted" or "on".
  std::string text() const;
};

class AudioFx {
 public:
  // Gains (min(volume, 10) / 10) squared, and the low-health switch; the mutes stay.
  void configure(const vl_core::enh::display::DisplayEnh& options);

  // True when a frame must go through render_frame: a gain other than 1.0, a mute, the low-health
  // switch, or a channel mask still to lift.
  bool active() const;

  // "KeyM" toggles the music mute, any other key the sound-effect mute.
  MuteToggle toggle_mute(std::string_view key);

  // Replays the frame's writes into the main unit (and the second unit) and appends the mixed
  // frame to `out`.
  void render_frame(std::span<const vl_core::game::SoundWrite> log,
                    std::span<const std::uint8_t, vl_core::ram::kRamBytes> ram,
                    vl_apu::apu::Apu& main, std::vector<std::int16_t>& out);

  std::vector<std::int16_t> effects_scratch;
  // Oldest first; erasing from the front keeps the capacity, so a frame allocates nothing.
  std::vector<std::int16_t> effects_backlog;
  std::optional<vl_apu::apu::Apu> second_apu;
  std::uint32_t frames_since_beep = 0;
  std::uint8_t last_beep_byte = 0;
  std::uint8_t beep_count = 0;
  float music_scale = 1.0f;
  float sfx_scale = 1.0f;
  bool mute_music = false;
  bool mute_sfx = false;
  bool low_hp_beep_reduced = false;
  std::uint8_t last_4015 = 0x0F;
  std::uint8_t main_mask = 0x1F;  // bit 0 pulse 1, 1 pulse 2, 2 triangle, 3 noise, 4 DMC
  std::uint8_t second_mask = 0;
};

// The calling thread's mixer, created on first use.
AudioFx& thread_audio_fx();

// Runs op on the calling thread's mixer.
template <class Op>
decltype(auto) with_audio_fx(Op&& op) {
  return std::forward<Op>(op)(thread_audio_fx());
}

}  // namespace vl_native::display_enh
