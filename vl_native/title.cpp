/*
 * Builds the title by appending bracketed parts to a base text. compose_title picks the base, then
 * adds the audio, randomizer and co-op parts in that order. Each part brings its own leading
 * space, so an empty one leaves no gap, and nothing is kept between calls.
 */
#include "vl_native/title.hpp"

#include <fmt/format.h>

namespace vl_native::title {

std::string title_text(std::uint64_t underruns, bool paused, bool fast_forward, std::uint8_t slot, double fps,
                       std::string_view pause_hint) {
  std::string out = fmt::format("vorlen \u2014 {:.1f} fps, underruns {}", fps, underruns);
  if (paused) out += fmt::format(" [PAUSED \u2014 {}]", pause_hint);
  if (fast_forward) out += " [FF]";
  if (slot != 0) out += fmt::format(" [SLOT {}]", slot);
  return out;
}

std::string_view no_rom_text() { return "vorlen \u2014 no ROM: drop a .nes file or restart with --rom PATH"; }

std::string audio_suffix(bool stream_open, std::uint32_t rate, std::uint64_t errors, std::uint64_t dropped) {
  std::string out = stream_open ? fmt::format(" [audio {} Hz]", rate) : std::string(" [audio off]");
  // The counters show with the stream closed too: 3 errors and no drops give " [audio off] [AUDIO
  // ERR 3]".
  if (errors != 0) out += fmt::format(" [AUDIO ERR {}]", errors);
  if (dropped != 0) out += fmt::format(" [DROP {}]", dropped);
  return out;
}

std::string coop_suffix(const std::optional<CoopView>& status) {
  if (!status) return {};
  if (!status->p2_active) return " [coop P2 hidden]";
  // A nonzero respawn_frames takes the place of the hit points.
  if (status->respawn_frames != 0) return fmt::format(" [coop P2 down {}]", status->respawn_frames);
  return fmt::format(" [coop P2 hp {}/{}]", status->hp, status->hp_max);
}

std::string compose_title(const TitleState& s) {
  // Without a ROM, paused, fast_forward, slot and fps have no effect; the parts below still
  // follow.
  std::string out = s.has_rom ? title_text(s.underruns, s.paused, s.fast_forward, s.slot, s.fps, s.pause_hint)
                              : std::string(no_rom_text());
  out += audio_suffix(s.audio_rate.has_value(), s.audio_rate.value_or(0), s.audio_errors, s.dropped_samples);
  if (!s.hash_code.empty()) out += fmt::format(" [rando {}]", s.hash_code);
  if (s.coop_shown) out += s.coop_off ? std::string(kCoopOffNotice) : coop_suffix(s.coop);
  return out;
}

}  // namespace vl_native::title
