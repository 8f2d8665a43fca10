/*
 * Gives music and sound effects their own gains by splitting the channels between two sound units.
 * When the gains differ, render_frame picks the effect channels from RAM bytes, replays the same
 * register log into both units under different enable masks, and mixes their samples into the
 * output. With equal gains the main unit plays alone. Masks, beep count and leftover samples carry
 * over, so one AudioFx must see the frames in order.
 */
#include "vl_native/display_enh.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace vl_native::display_enh {

namespace {

constexpr std::uint16_t kStatusReg = 0x4015;
constexpr std::uint8_t kAllChannels = 0x1F;
constexpr std::uint8_t kPulse1 = 0x01;
constexpr std::uint8_t kPulse2 = 0x02;
constexpr std::uint8_t kNoise = 0x08;
constexpr std::uint8_t kDmc = 0x10;

// Volume 5 gives 0.5 * 0.5 = 0.25. Volume 10 and above gives exactly 1.0, which active and
// render_frame rely on when they compare floats directly.
float gain(std::uint8_t volume) {
  float v = float(std::min<std::uint8_t>(volume, 10)) / 10.0f;
  return v * v;
}

// Nearest integer, halves away from zero, clamped to 16 bits.
std::int16_t to_sample(float v) {
  return std::int16_t(std::clamp(std::round(v), -32768.0f, 32767.0f));
}

// Re-enables the unit's channels under a new mask: the game's last enable bits, and the DMC bit
// while a sample is still playing, so lifting the mask does not restart or cut it.
void apply_mask(vl_apu::apu::Apu& apu, std::uint8_t last_4015, std::uint8_t mask) {
  apu.frame.irq_flag = false;
  std::uint8_t enable = std::uint8_t(last_4015 & 0x0F);
  if (apu.dmc.bytes_remaining > 0) enable |= kDmc;
  apu.write_reg(kStatusReg, std::uint8_t(enable & mask));
}

void replay(std::span<const vl_core::game::SoundWrite> log, vl_apu::apu::Apu& apu, std::uint8_t mask) {
  for (const auto& w : log) {
    // Other registers are written in full even for a masked channel, so its settings keep
    // following the game.
    apu.write_reg(w.address, w.address == kStatusReg ? std::uint8_t(w.value & mask) : w.value);
  }
}

}  // namespace

std::string MuteToggle::text() const { return fmt::format("{} {}", what, muted ? "muted" : "on"); }

void AudioFx::configure(const vl_core::enh::display::DisplayEnh& options) {
  music_scale = gain(options.music_volume);
  sfx_scale = gain(options.sfx_volume);
  low_hp_beep_reduced = options.low_hp_beep_reduced;
}

bool AudioFx::active() const {
  // The mask test keeps active true after the options are switched off, until one render_frame has
  // put main_mask back to 0x1F.
  return music_scale != 1.0f || sfx_scale != 1.0f || mute_music || mute_sfx || low_hp_beep_reduced ||
         main_mask != kAllChannels;
}

MuteToggle AudioFx::toggle_mute(std::string_view key) {
  if (key == "KeyM") {
    mute_music = !mute_music;
    return {"music", mute_music};
  }
  mute_sfx = !mute_sfx;
  return {"sound effects", mute_sfx};
}

void AudioFx::render_frame(std::span<const vl_core::game::SoundWrite> log,
                           std::span<const std::uint8_t, vl_core::ram::kRamBytes> ram,
                           vl_apu::apu::Apu& main, std::vector<std::int16_t>& out) {
  // Only the frame's last enable write matters to apply_mask; with none in the log, the value from
  // an earlier frame stands.
  for (auto it = log.rbegin(); it != log.rend(); ++it) {
    if (it->address == kStatusReg) {
      last_4015 = it->value;
      break;
    }
  }
  const float music = mute_music ? 0.0f : music_scale;
  const float sfx = mute_sfx ? 0.0f : sfx_scale;

  // The low-health beep plays on pulse 1 with its byte at 0x40; from its fourth turn on (until
  // it has been quiet for 97 frames) the reduced option silences it.
  const std::uint8_t beep = ram[ram_map::kSfxPulse1];
  std::uint8_t beep_mask = 0xFF;
  if (beep == kBeepByte) {
    // A turn counts when the byte changes to 0x40, not while it stays there. Stopping at 255
    // prevents a wrap to 0, which would let the beep through again.
    if (last_beep_byte != kBeepByte && beep_count < 255) ++beep_count;
    frames_since_beep = 0;
    last_beep_byte = kBeepByte;
    if (low_hp_beep_reduced && beep_count >= 4) beep_mask = 0xFE;
  } else {
    if (frames_since_beep < UINT32_MAX) ++frames_since_beep;
    if (frames_since_beep > kBeepResetFrames) beep_count = 0;
    last_beep_byte = beep;
  }

  // Triangle and DMC always count as music.
  std::uint8_t effects = 0;
  if (music != sfx) {
    if (ram[ram_map::kSfxPulse1] != 0) effects |= kPulse1;
    if (ram[ram_map::kSfxPulse2] != 0) effects |= kPulse2;
    if (ram[ram_map::kSfxNoise] != 0) effects |= kNoise;
  }

  // An effect on pulse 2 alone gives 0x1D here and 0x02 for the second unit. A silenced beep
  // clears bit 0 in both masks.
  const std::uint8_t mask = std::uint8_t((effects ^ kAllChannels) & beep_mask);
  if (mask != main_mask) {
    apply_mask(main, last_4015, mask);
    main_mask = mask;
  }
  replay(log, main, main_mask);
  const std::size_t start = out.size();
  main.audio(out);

  if (music != sfx) {
    if (!second_apu || second_apu->sample_rate() != main.sample_rate()) second_apu.emplace(main.sample_rate());
    const std::uint8_t mask2 = std::uint8_t(effects & beep_mask);
    if (mask2 != second_mask) {
      apply_mask(*second_apu, last_4015, mask2);
      second_mask = mask2;
    }
    replay(log, *second_apu, second_mask);
    effects_scratch.clear();
    second_apu->audio(effects_scratch);
    effects_backlog.insert(effects_backlog.end(), effects_scratch.begin(), effects_scratch.end());
    std::size_t taken = 0;
    for (std::size_t i = start; i < out.size(); ++i) {
      const float e = taken < effects_backlog.size() ? float(effects_backlog[taken++]) : 0.0f;
      out[i] = to_sample(e * sfx + float(out[i]) * music);
    }
    // With 742 samples queued and 735 taken, 7 are left: 738 are erased and the newest 4 stay. The
    // cap stops effects from lagging ever further behind the music.
    const std::size_t left = effects_backlog.size() - taken;
    effects_backlog.erase(effects_backlog.begin(),
                          effects_backlog.begin() + std::ptrdiff_t(taken + (left > kBacklogKeep ? left - kBacklogKeep : 0)));
    return;
  }
  // Stale effect samples would otherwise be mixed in when the gains next differ.
  effects_backlog.clear();
  if (music == 1.0f) return;
  for (std::size_t i = start; i < out.size(); ++i) out[i] = to_sample(float(out[i]) * music);
}

AudioFx& thread_audio_fx() {
  // Gains, mutes and masks are per thread, so configuring one thread's mixer leaves the others
  // unchanged.
  thread_local AudioFx fx;
  return fx;
}

}  // namespace vl_native::display_enh
