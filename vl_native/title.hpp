#pragma once
// The window title: the game program's status line, recomposed on every redraw.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vl_native::title {

// The paused title's hint: P resumes; with an online link P is refused, and the hint says what
// holds the game instead.
inline constexpr std::string_view kPauseHint = "press P";
inline constexpr std::string_view kPauseSessionClosed = "session closed";
inline constexpr std::string_view kPauseUntilSessionStarts = "until the session starts";

// What the game's co-op status says of player 2.
struct CoopView {
  bool p2_active = false;  // present in a side-view area
  std::uint16_t respawn_frames = 0;
  std::uint8_t hp = 0;
  std::uint8_t hp_max = 0;
};

// What the title reads of the running program.
struct TitleState {
  bool has_rom = false;
  double fps = 60.0;
  std::uint64_t underruns = 0;
  bool paused = false;
  std::string_view pause_hint = kPauseHint;  // the words of " [PAUSED — {}]"
  bool fast_forward = false;
  std::uint8_t slot = 0;
  std::optional<std::uint32_t> audio_rate;  // the device rate while the output stream is open
  std::uint64_t audio_errors = 0;
  std::uint64_t dropped_samples = 0;
  std::string_view hash_code;  // empty when the game is not randomized
  bool coop_shown = false;
  bool coop_off = false;  // co-op was asked for, but this ROM runs with one player
  std::optional<CoopView> coop;  // none when co-op reports no status
};

// "vorlen — {:.1} fps, underruns {}" with " [PAUSED — {}]" (the pause hint), " [FF]", " [SLOT {}]".
std::string title_text(std::uint64_t underruns, bool paused, bool fast_forward, std::uint8_t slot, double fps,
                       std::string_view pause_hint = kPauseHint);
// The base text of the bare emulator.
std::string_view no_rom_text();
// " [audio {} Hz]" or " [audio off]", then " [AUDIO ERR {}]" and " [DROP {}]" when not 0.
std::string audio_suffix(bool stream_open, std::uint32_t rate, std::uint64_t errors, std::uint64_t dropped);
// " [coop P2 down {}]", " [coop P2 hp {}/{}]", " [coop P2 hidden]", or nothing.
std::string coop_suffix(const std::optional<CoopView>& status);
// Shown in co-op's place when co-op was asked for and the ROM runs with one player.
inline constexpr std::string_view kCoopOffNotice = " [co-op off: the ROM randomizer changed its code]";
// The whole title.
std::string compose_title(const TitleState& s);

}  // namespace vl_native::title
