#pragma once
// The display front: turns a running game into the RGBA picture the window shows (widescreen
// margins, HD pack art and actors, display effects), resolves the display settings from the
// command line and the configuration, and writes the recorded template pack at quit.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vl_core/enh/display.hpp"
#include "vl_core/game.hpp"
#include "vl_core/routines/player_visual.hpp"
#include "vl_native/app/display_args.hpp"
#include "vl_native/config.hpp"
#include "vl_native/display_enh/fx.hpp"
#include "vl_ppu/record.hpp"
#include "vl_render/presenter.hpp"
#include "vl_render/recorder.hpp"

namespace vl_native::app {

// The game's frame rate, by which actor animations advance.
inline constexpr double kFrameRate = 60.0988;
inline constexpr uint32_t kMaxHdScale = 8;
inline constexpr std::string_view kRecordedPackName = "vorlen-session";

struct DisplayError {
  std::string text;
  // What was asked was written; only a folder's sync failed (`text` is "sync {folder}: {cause}").
  bool landed = false;
  const std::string& message() const { return text; }
};

struct DisplaySettings {
  std::optional<std::string> hd_pack;
  std::optional<std::string> hd_record;
  vl_core::enh::display::DisplayEnh display_enh;  // clamped
  uint32_t hd_scale = 1;                          // 1 to 8
  bool fill_left_clip = false;
  bool fill_right_clip = false;
  bool margin_sprites = false;
  uint8_t margin_columns = 0;  // tile columns per side, 0 to 20 (0: no widescreen)

  bool operator==(const DisplaySettings&) const = default;
};

// The command line wins over the configuration, option by option. Only a `--widescreen` text
// the preset reader refuses fails; a configured one falls back to no widescreen.
std::expected<DisplaySettings, DisplayError> resolve_display(const DisplayArgs& args,
                                                             const config::NativeConfig& cfg);

// A recording folder from the configuration (no `--hd-record`) that `Display::create` would refuse,
// one inside a git work tree or one that already holds a pack.json (an earlier recording), is
// taken out of the settings for this session; the line to show names the key and why. A folder
// given with `--hd-record` is left to the refusal.
std::optional<std::string> skip_configured_recording(DisplaySettings& settings, const DisplayArgs& args,
                                                     const std::filesystem::path& config_file);

class Display {
 public:
  // The presenter for the settings, with the pack loaded and attached and a recorder when asked.
  // Warns on standard error about a pack scale the output scale does not divide and about an
  // "actors" folder that the pack lists no clips for.
  static std::expected<Display, DisplayError> create(DisplaySettings settings);

  // The picture of the game's last frame, width() x height() RGBA pixels, valid until the next call.
  std::expected<std::span<const uint8_t>, DisplayError> present(vl_core::game::Game& game);

  // The players' actors for the presenter, player 1 first; part of `present`.
  void update_actor_animations(const vl_core::game::Game& game);
  void update_actor_animations(const vl_core::player_visual::PlayerVisuals& visuals, uint64_t frame_counter);

  // Writes the recorded template pack into settings.hd_record; none without a recorder. Refuses a
  // folder inside a git work tree and one that already holds a pack.json. A pack whose folder
  // could not be synced was written: that error is `landed`.
  std::expected<std::optional<std::filesystem::path>, DisplayError> write_recorded_pack(std::span<const uint8_t> chr);

  // Output pixels per NES pixel: the configured scale, or the pack's own when that scale does not
  // divide it. The viewport's crop, the window size and the effects all use this one.
  uint32_t output_scale() const { return presenter.scale(); }
  uint32_t width() const { return presenter.output_width(); }
  uint32_t height() const { return presenter.output_height(); }

  vl_render::presenter::Presenter presenter;
  std::optional<std::string> pack_description;  // with a pack: "'{name}' {scale}x, ..."
  DisplaySettings settings;                     // display_enh may be replaced in place
  std::optional<vl_render::recorder::Recorder> recorder;
  std::unique_ptr<vl_ppu::record::FrameRecord> empty_record;  // for frames the game recorded nothing in
  display_enh::DisplayFx fx;

 private:
  explicit Display(vl_render::presenter::Presenter p) : presenter(std::move(p)) {}
};

}  // namespace vl_native::app
