// The music and effects mixer against plain sound units fed hand-masked copies of one log, and
// the frame's sound step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>

#include "vl_core/ram_map.hpp"
#include "vl_native/app.hpp"
#include "vl_native/display_enh.hpp"

namespace ram_map = vl_core::ram_map;

namespace display_enh = vl_native::display_enh;
using display_enh::AudioFx;
using vl_apu::apu::Apu;
using vl_core::game::SoundWrite;
using Samples = std::vector<std::int16_t>;

namespace {

constexpr std::uint32_t kRate = 48000;

// A busy frame: every channel sounding, notes moving every 4 frames, DMC level jumps (the loudest
// step the unit makes), pulse 2 switched off by the second of two $4015 writes at frame 7 and on
// again at 14; with `dmc` a looping delta-modulation sample plays from the first frame on.
std::vector<SoundWrite> synth_log(int f, bool dmc = false) {
  const int dmc_bit = dmc ? 0x10 : 0;
  std::vector<SoundWrite> log;
  auto w = [&](std::uint16_t a, int v) { log.push_back({a, std::uint8_t(v)}); };
  if (f == 0) {
    if (dmc) {
      w(0x4010, 0x4F);  // loop, fastest rate
      w(0x4012, 0x00);
      w(0x4013, 0xFF);
    }
    w(0x4015, 0x0F | dmc_bit);
    w(0x4000, 0xBF);  // duty 2, halted, constant volume 15
    w(0x4004, 0x7A);  // duty 1, halted, constant volume 10
    w(0x4008, 0xFF);
    w(0x400C, 0x3C);
    w(0x4017, 0x40);
  }
  if (f % 4 == 0) {
    w(0x4002, 0x80 + f);
    w(0x4003, 0x09);
    w(0x4006, 0x40 + 3 * f);
    w(0x4007, 0x0A);
    w(0x400A, 0x30 + f);
    w(0x400B, 0x08);
    w(0x400E, f % 16);
    w(0x400F, 0x10);
  }
  if (f % 6 == 0) w(0x4011, 0x7F);
  if (f % 6 == 3) w(0x4011, 0x00);
  if (f == 7) {
    w(0x4015, 0x0F | dmc_bit);
    w(0x4015, 0x0D | dmc_bit);
  }
  if (f == 14) w(0x4015, 0x0F | dmc_bit);
  return log;
}

// Sample bytes 0x55: the DMC level steps up and down while a sample plays and holds once it stops.
struct AlternatingSource : vl_apu::dmc::DmcSource {
  std::uint8_t read_byte(std::uint16_t) override { return 0x55; }
};

// A plain unit fed the log with its channels masked by hand: a $4015 rewrite whenever the mask
// changes (the DMC bit kept while a sample plays), and every $4015 value of the log ANDed with
// the mask.
struct MaskedUnit {
  explicit MaskedUnit(std::uint8_t first_mask) : mask(first_mask) {}
  Samples frame(const std::vector<SoundWrite>& log, std::uint8_t want, std::uint8_t last_4015) {
    const int playing = apu.dmc.bytes_remaining > 0 ? 0x10 : 0;
    if (want != mask) apu.write_reg(0x4015, std::uint8_t(((last_4015 & 0x0F) | playing) & want));
    mask = want;
    for (auto w : log) apu.write_reg(w.address, w.address == 0x4015 ? std::uint8_t(w.value & mask) : w.value);
    Samples out;
    apu.audio(out);
    return out;
  }
  Apu apu{kRate};
  std::uint8_t mask;
};

std::int16_t mixed(float e, float sfx, float m, float music) {
  return std::int16_t(std::clamp(std::round(e * sfx + m * music), -32768.0f, 32767.0f));
}

struct Ram {
  std::uint8_t ff = 0, fe = 0, fd = 0;
};

// The beep's schedule: `turns` times 0x40 in $07FF for `on` frames then `off` frames of 0.
std::vector<Ram> beeps(int turns, int on, int off) {
  std::vector<Ram> v;
  for (int t = 0; t < turns; ++t) {
    v.insert(v.end(), std::size_t(on), Ram{0x40});
    v.insert(v.end(), std::size_t(off), Ram{});
  }
  return v;
}

template <class T>
std::vector<T> cat(std::initializer_list<std::vector<T>> parts) {
  std::vector<T> v;
  for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}
std::vector<std::uint8_t> rep(std::size_t n, std::uint8_t v) { return std::vector<std::uint8_t>(n, v); }

struct FxCase {
  const char* name;
  std::uint8_t music_volume, sfx_volume;
  bool mute_music, mute_sfx, low_hp;
  float music, sfx;  // the gains the mixer must use
  std::vector<Ram> ram;
  std::vector<std::uint8_t> main_masks;
  std::vector<std::uint8_t> second_masks;  // empty: no second unit
  int warmup = 0;                          // frames the main unit plays alone first
  bool dmc = false;                        // a DMC sample plays (main unit only)
};

}  // namespace

class AudioFxTest : public testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    display_enh::with_audio_fx([](AudioFx& fx) { fx = AudioFx{}; });
  }
};

TEST_F(AudioFxTest, MixesTwoUnitsLikeHandMaskedPlainUnits) {
  const float q = 0.5f * 0.5f;
  const FxCase cases[] = {
      {"both at 10: the plain unit", 10, 10, false, false, false, 1.0f, 1.0f, std::vector<Ram>(16, Ram{0x20, 1, 1}),
       rep(16, 0x1F), {}},
      {"music 5, effects 10, pulse 2 claimed", 5, 10, false, false, false, q, 1.0f, std::vector<Ram>(16, Ram{0, 1, 0}),
       rep(16, 0x1D), rep(16, 0x02)},
      {"both at 5: scaled, no second unit", 5, 5, false, false, false, q, q, std::vector<Ram>(16, Ram{0, 1, 0}),
       rep(16, 0x1F), {}},
      {"music muted: the effect channels alone", 10, 10, true, false, false, 0.0f, 1.0f,
       std::vector<Ram>(16, Ram{0x20, 0, 1}), rep(16, 0x16), rep(16, 0x09)},
      {"claims change mid-run", 3, 10, false, false, false, 0.3f * 0.3f, 1.0f,
       cat<Ram>({std::vector<Ram>(6, Ram{0, 1, 0}), std::vector<Ram>(6, Ram{}), std::vector<Ram>(4, Ram{0, 0, 1})}),
       cat<std::uint8_t>({rep(6, 0x1D), rep(6, 0x1F), rep(4, 0x17)}),
       cat<std::uint8_t>({rep(6, 0x02), rep(6, 0x00), rep(4, 0x08)})},
      {"loud mix is clamped", 9, 10, false, false, false, 0.9f * 0.9f, 1.0f, std::vector<Ram>(16), rep(16, 0x1F),
       rep(16, 0x00)},
      {"second unit born a frame late: the backlog evens the counts", 5, 10, false, false, false, q, 1.0f,
       std::vector<Ram>(16, Ram{0, 1, 0}), rep(16, 0x1D), rep(16, 0x02), 1},
      {"a DMC sample plays on through mask changes", 3, 10, false, false, false, 0.3f * 0.3f, 1.0f,
       cat<Ram>({std::vector<Ram>(6, Ram{0, 1, 0}), std::vector<Ram>(6, Ram{}), std::vector<Ram>(4, Ram{0, 0, 1})}),
       cat<std::uint8_t>({rep(6, 0x1D), rep(6, 0x1F), rep(4, 0x17)}),
       cat<std::uint8_t>({rep(6, 0x02), rep(6, 0x00), rep(4, 0x08)}), 0, true},
      // Low-health beep: both volumes 10, so only the beep mask acts.
      {"beep masked from its fourth turn", 10, 10, false, false, true, 1.0f, 1.0f, beeps(5, 3, 3),
       cat<std::uint8_t>({rep(18, 0x1F), rep(3, 0x1E), rep(3, 0x1F), rep(3, 0x1E), rep(3, 0x1F)}), {}},
      {"beep counts afresh after 97 quiet frames", 10, 10, false, false, true, 1.0f, 1.0f,
       cat<Ram>({beeps(4, 2, 1), std::vector<Ram>(96), beeps(1, 2, 1)}),
       cat<std::uint8_t>({rep(9, 0x1F), rep(2, 0x1E), rep(97, 0x1F), rep(3, 0x1F)}), {}},
      {"beep still masked after 96 quiet frames", 10, 10, false, false, true, 1.0f, 1.0f,
       cat<Ram>({beeps(4, 2, 1), std::vector<Ram>(95), beeps(1, 2, 1)}),
       cat<std::uint8_t>({rep(9, 0x1F), rep(2, 0x1E), rep(96, 0x1F), rep(2, 0x1E), rep(1, 0x1F)}), {}},
      {"beep is an effect too, and masked in the second unit", 5, 10, false, false, true, q, 1.0f, beeps(4, 2, 2),
       cat<std::uint8_t>({rep(2, 0x1E), rep(2, 0x1F), rep(2, 0x1E), rep(2, 0x1F), rep(2, 0x1E), rep(2, 0x1F),
                          rep(2, 0x1E), rep(2, 0x1F)}),
       cat<std::uint8_t>({rep(2, 0x01), rep(2, 0), rep(2, 0x01), rep(2, 0), rep(2, 0x01), rep(2, 0), rep(2, 0),
                          rep(2, 0)})},
  };
  for (const FxCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t>& main_masks = c.main_masks;
    ASSERT_EQ(c.ram.size(), main_masks.size());

    AudioFx fx;
    vl_core::enh::display::DisplayEnh options;
    options.music_volume = c.music_volume;
    options.sfx_volume = c.sfx_volume;
    options.low_hp_beep_reduced = c.low_hp;
    fx.configure(options);
    fx.mute_music = c.mute_music;
    fx.mute_sfx = c.mute_sfx;

    Apu main(kRate);
    MaskedUnit music_ref(0x1F), effects_ref(0x00);
    if (c.dmc) {
      main.install_dmc_source(std::make_unique<AlternatingSource>());
      music_ref.apu.install_dmc_source(std::make_unique<AlternatingSource>());
    }
    for (int i = 0; i < c.warmup; ++i) {
      Samples skip;
      main.audio(skip);
      music_ref.frame({}, 0x1F, 0x0F);
    }
    std::deque<std::int16_t> backlog;
    std::array<std::uint8_t, 2048> ram{};
    std::uint8_t last_4015 = 0x0F;
    float loudest = 0.0f;
    bool uneven = false;  // the two units gave different sample counts in a frame
    for (std::size_t f = 0; f < c.ram.size(); ++f) {
      const auto log = synth_log(int(f), c.dmc);
      for (auto w : log) last_4015 = w.address == 0x4015 ? w.value : last_4015;
      ram[ram_map::kSfxPulse1] = c.ram[f].ff;
      ram[ram_map::kSfxPulse2] = c.ram[f].fe;
      ram[ram_map::kSfxNoise] = c.ram[f].fd;
      Samples out = {123};  // appended after what is there
      fx.render_frame(log, ram, main, out);
      ASSERT_EQ(out[0], 123);
      out.erase(out.begin());
      EXPECT_EQ(fx.main_mask, main_masks[f]) << "frame " << f;

      const Samples m = music_ref.frame(log, main_masks[f], last_4015);
      Samples expected(m.size());
      if (c.second_masks.empty()) {
        for (std::size_t i = 0; i < m.size(); ++i) expected[i] = c.music == 1.0f ? m[i] : mixed(0, 0, m[i], c.music);
      } else {
        const Samples e = effects_ref.frame(log, c.second_masks[f], last_4015);
        EXPECT_EQ(fx.second_mask, c.second_masks[f]) << "frame " << f;
        uneven |= e.size() != m.size();
        backlog.insert(backlog.end(), e.begin(), e.end());
        for (std::size_t i = 0; i < m.size(); ++i) {
          float es = 0.0f;
          if (!backlog.empty()) es = backlog.front(), backlog.pop_front();
          loudest = std::max(loudest, std::abs(es * c.sfx + float(m[i]) * c.music));
          expected[i] = mixed(es, c.sfx, m[i], c.music);
        }
        while (backlog.size() > 4) backlog.pop_front();
      }
      ASSERT_EQ(out, expected) << "frame " << f;
    }
    EXPECT_EQ(main.dmc.bytes_remaining > 0, c.dmc);
    EXPECT_EQ(fx.music_scale, c.mute_music ? 1.0f : c.music);
    EXPECT_EQ(fx.second_apu.has_value(), !c.second_masks.empty());
    if (std::string_view(c.name).starts_with("loud")) {
      EXPECT_GT(loudest, 32768.0f);  // the case does clamp
    }
    EXPECT_EQ(uneven, c.warmup != 0);
  }
}

TEST_F(AudioFxTest, BacklogKeepsFourSamplesAndEmptiesWithEqualGains) {
  // Samples left in the backlog are mixed first; at most 4 stay for the next frame.
  std::array<std::uint8_t, 2048> ram{};
  ram[ram_map::kSfxPulse2] = 1;
  AudioFx fx;
  fx.music_scale = 0.25f;
  for (int i = 0; i < 10; ++i) fx.effects_backlog.push_back(std::int16_t(1000 + i));
  Apu main(kRate);
  MaskedUnit music_ref(0x1F), effects_ref(0x00);
  Samples out;
  fx.render_frame(synth_log(0), ram, main, out);
  const Samples m = music_ref.frame(synth_log(0), 0x1D, 0x0F);
  const Samples e = effects_ref.frame(synth_log(0), 0x02, 0x0F);
  ASSERT_EQ(out.size(), m.size());
  ASSERT_EQ(e.size(), m.size());
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(out[i], mixed(float(1000 + i), 1.0f, m[i], 0.25f)) << i;
  EXPECT_EQ(out[10], mixed(e[0], 1.0f, m[10], 0.25f));
  EXPECT_EQ(fx.effects_backlog, Samples(e.end() - 4, e.end()));

  // Equal gains use no second unit, and what it left behind is thrown away.
  fx.sfx_scale = 0.25f;
  fx.render_frame(synth_log(1), ram, main, out);
  EXPECT_TRUE(fx.effects_backlog.empty());
}

TEST_F(AudioFxTest, UnmaskingFrameLiftsTheMask) {
  // Active with pulse 2 claimed, then back to full volumes: the next frame still goes through the
  // mixer and writes $4015 with every channel allowed; after it the mixer is inactive.
  vl_core::game::Game game;
  game.ram[ram_map::kSfxPulse2] = 1;
  Apu apu(kRate);
  MaskedUnit ref(0x1F);
  vl_native::audio::SharedAudio queue(kRate);
  display_enh::with_audio_fx([](AudioFx& fx) { fx.music_scale = 0.25f; });
  Samples out;
  for (int f = 0; f < 4; ++f) {
    game.sound_log = synth_log(f);
    vl_native::app::drain_audio_frame(game, apu, out, &queue);
    ref.frame(synth_log(f), 0x1D, 0x0F);
  }
  EXPECT_TRUE(display_enh::with_audio_fx([](AudioFx& fx) {
    fx.music_scale = 1.0f;
    return fx.active();
  }));
  game.sound_log = synth_log(4);
  vl_native::app::drain_audio_frame(game, apu, out, &queue);
  EXPECT_EQ(out, ref.frame(synth_log(4), 0x1F, 0x0F));
  EXPECT_FALSE(display_enh::with_audio_fx([](AudioFx& fx) { return fx.active(); }));
}

TEST_F(AudioFxTest, DrainAudioFrame) {
  // With or without a queue, mixer active or not: the log is emptied, the unit advances, and only
  // a queue brings the mixer in.
  struct Case {
    const char* name;
    bool queue;
    std::uint8_t music_volume;
    bool scaled;
  } cases[] = {{"no queue", false, 10, false},
               {"no queue, mixer active: bypassed", false, 5, false},
               {"queue, mixer inactive", true, 10, false},
               {"queue, mixer active", true, 5, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    display_enh::with_audio_fx([&](AudioFx& fx) {
      vl_core::enh::display::DisplayEnh options;
      options.music_volume = options.sfx_volume = c.music_volume;
      fx.configure(options);
    });
    vl_core::game::Game game;
    Apu apu(kRate), plain(kRate);
    vl_native::audio::SharedAudio queue(kRate);
    std::size_t pushed = 0;
    Samples out = {1, 2, 3};  // emptied first
    for (int f = 0; f < 6; ++f) {
      game.sound_log = synth_log(f);
      vl_native::app::drain_audio_frame(game, apu, out, c.queue ? &queue : nullptr);
      EXPECT_TRUE(game.sound_log.empty());
      for (auto w : synth_log(f)) plain.write_reg(w.address, w.value);
      Samples expected;
      plain.audio(expected);
      if (c.scaled) {
        for (auto& s : expected) s = mixed(0, 0, s, 0.25f);
      }
      ASSERT_EQ(out, expected) << "frame " << f;
      pushed += out.size();
    }
    EXPECT_EQ(apu.frames, 6u);
    EXPECT_EQ(queue.depth(), c.queue ? pushed : 0u);
  }
}

TEST_F(AudioFxTest, SettingsAndMuteKeys) {
  struct Case {
    std::uint8_t volume;
    float gain;
  } cases[] = {{10, 1.0f}, {5, 0.25f}, {0, 0.0f}, {12, 1.0f}, {9, 0.9f * 0.9f}};
  for (const auto& c : cases) {
    AudioFx fx;
    fx.mute_music = true;
    vl_core::enh::display::DisplayEnh options;
    options.music_volume = c.volume;
    options.sfx_volume = 10;
    options.low_hp_beep_reduced = true;
    fx.configure(options);
    EXPECT_EQ(fx.music_scale, c.gain) << int(c.volume);
    EXPECT_EQ(fx.sfx_scale, 1.0f);
    EXPECT_TRUE(fx.low_hp_beep_reduced);
    EXPECT_TRUE(fx.mute_music);  // configuring leaves the mutes alone
  }

  AudioFx fx;
  EXPECT_FALSE(fx.active());
  struct Toggle {
    const char* key;
    const char* text;
    bool active;
  } toggles[] = {{"KeyM", "music muted", true},
                 {"KeyN", "sound effects muted", true},
                 {"KeyM", "music on", true},
                 {"KeyN", "sound effects on", false}};
  for (const auto& t : toggles) {
    EXPECT_EQ(fx.toggle_mute(t.key).text(), t.text);
    EXPECT_EQ(fx.active(), t.active) << t.text;
  }
  fx.main_mask = 0x1E;
  EXPECT_TRUE(fx.active());  // a mask still to lift
}
