#include "vl_native/app.hpp"

#include "vl_native/display_enh.hpp"

namespace vl_native::app {

void drain_audio_frame(vl_core::game::Game& game, vl_apu::apu::Apu& apu, std::vector<std::int16_t>& out,
                       const audio::SharedAudio* queue) {
  // The log is read in place and then emptied: the same as taking it out, with no second list.
  const std::span<const vl_core::game::SoundWrite> log(game.sound_log);
  out.clear();
  const bool mixed = queue != nullptr && display_enh::with_audio_fx([&](display_enh::AudioFx& fx) {
                       if (!fx.active()) return false;
                       fx.render_frame(log, game.ram, apu, out);
                       return true;
                     });
  if (!mixed) {
    for (const auto& w : log) apu.write_reg(w.address, w.value);
    apu.audio(out);
  }
  game.sound_log.clear();
  if (queue != nullptr) queue->push_frame(out);
}

}  // namespace vl_native::app
