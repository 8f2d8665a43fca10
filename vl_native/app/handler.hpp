#pragma once
// The windowed game's application record: everything the running program owns, and the four
// callbacks the window layer's event loop makes (resumed, window events, the tick, suspended).
// The tick turns elapsed wall-clock time into emulated frames; the redraw composes and draws;
// between them the loop waits for events until the next frame is due.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vl_base/file.hpp"
#include "vl_native/app/display.hpp"
#include "vl_native/app/emu.hpp"
#include "vl_native/app/saves.hpp"
#include "vl_native/audio.hpp"
#include "vl_native/config.hpp"
#include "vl_native/input.hpp"
#include "vl_native/overlay.hpp"
#include "vl_native/player_files.hpp"
#include "vl_native/presence.hpp"
#include "vl_native/rando.hpp"
#include "vl_native/viewport.hpp"
#include "vl_native/window_layer.hpp"

namespace vl_native::app {

using Instant = window_layer::Instant;

// Pacing constants.
inline constexpr double kFramePeriod = 0.016639267339780495;  // seconds: 60.0988 frames a second
inline constexpr double kDefaultTick = 0.016;                 // seconds, when no earlier tick is known
inline constexpr uint32_t kMaxFramesPerTick = 5;
inline constexpr double kSteerHoldoff = 1.0;  // seconds between two audio-depth corrections
inline constexpr size_t kQueueLowFrames = 2;
inline constexpr size_t kQueueHighFrames = 6;
inline constexpr size_t kQueueCapFrames = 8;
inline constexpr uint64_t kPresenceFrames = 60;

// Window size rules: free screen area kept, the width limit without a screen, the scale limits.
inline constexpr uint32_t kFreeWidth = 16, kFreeHeight = 120;
inline constexpr uint32_t kNoScreenWidth = 1536;
inline constexpr uint32_t kAutoScaleMax = 3, kWindowScaleMax = 8;

inline constexpr std::string_view kRomTitle = "vorlen";
inline constexpr std::string_view kNoRomTitle = "vorlen — no ROM: drop a .nes file or restart with --rom PATH";

// The window's GPU surface: the presenter's frame buffer, the viewport pipeline and the overlay
// painted on top.
class Surface {
 public:
  virtual ~Surface() = default;
  // The RGBA buffer uploaded at each render.
  virtual std::span<uint8_t> frame() = 0;
  virtual std::expected<void, std::string> resize_buffer(uint32_t w, uint32_t h) = 0;
  virtual std::expected<void, std::string> resize_surface(uint32_t w, uint32_t h) = 0;
  // The viewport renderer on this surface.
  virtual std::expected<void, std::string> build_viewport() = 0;
  virtual bool has_viewport() const = 0;
  // After resize_buffer: the texture is a new one.
  virtual void rebind_viewport() = 0;
  // Binds the overlay to the surface's window and context.
  virtual std::expected<void, std::string> attach_overlay(overlay::Overlay& overlay) = 0;
  // With the viewport renderer: the frame into the viewport's rectangle at the scanline strength,
  // the overlay painted on top. Without: the presenter's plain render.
  virtual std::expected<void, std::string> render(const viewport::Viewport& vp, float scanlines,
                                                  overlay::Overlay& overlay) = 0;
};

// (window, buffer width, height, surface width, height, configured backend).
using SurfaceMaker = std::function<std::expected<std::unique_ptr<Surface>, std::string>(
    window_layer::Window&, uint32_t, uint32_t, uint32_t, uint32_t, std::string_view)>;

class Handler;

// The online link the tick drives. None exists without --coop-host or --coop-join; while one
// exists pause, fast-forward, save states and dropped files are refused.
class NetDriver {
 public:
  virtual ~NetDriver() = default;
  // The tick's stepping with the owed frame count (0 included).
  virtual void step(Handler& h, uint32_t frames) = 0;
  // This side joined a session that has started (closed since or not): its battery RAM is the
  // host's, and its file "sram-coop". Until then its own game saves where it came from.
  virtual bool joined_session() const = 0;
  // Quit: says goodbye and waits for it to go out, then says what the link held back unsaid;
  // milliseconds since the loop's clock origin.
  virtual void close_and_flush(uint64_t now_ms) = 0;
  // The battery RAM a write of `live`'s takes while the link exists: the last frame's that both
  // peers hold as final (netplay::confirmed_battery).
  virtual std::span<const uint8_t> confirmed_battery(const Emu& live) const = 0;
  // Appended to the window title.
  virtual std::string title_suffix() const = 0;
  // The session has ended (closed, or stopped by a desync): the game stays paused for good.
  virtual bool session_over() const = 0;
};

// What the window layer does not give: the clock, the GPU surface, the audio output, the
// gamepads, the presence worker. The program's real ones, or fakes in tests.
struct Platform {
  std::function<Instant()> now;
  SurfaceMaker make_surface;
  std::function<std::expected<audio::OpenedStream, audio::AudioError>(const audio::SharedAudio&)> open_audio;
  std::function<std::unique_ptr<input::GamepadLayer>(bool enabled)> open_gamepads;
  std::function<std::optional<presence::Sender>()> start_presence;
};

// The steady clock, the GL surface, ALSA, SDL's game controllers, Discord.
Platform real_platform();

// The window's logical size for a frame of fw x fh NES pixels: `window_scale` (0 as 1, above 8
// as 8) or up to 3x, within the screen's free area or, without a screen, 1536 wide.
std::pair<uint32_t, uint32_t> window_size(uint32_t fw, uint32_t fh, const std::optional<window_layer::Monitor>& screen,
                                          std::optional<uint32_t> window_scale);

// One frame in NES pixels (margins included): the display's output size over its effective scale.
std::pair<uint32_t, uint32_t> frame_size(const Display& display);

class Handler final : public window_layer::Application {
 public:
  Handler(Platform platform, config::NativeConfig config, Display display, std::unique_ptr<Emu> emu,
          EmuFeatures features);
  ~Handler() override;

  // ---- window-layer callbacks ----
  void resumed(window_layer::ActiveEventLoop& loop) override;
  void suspended(window_layer::ActiveEventLoop& loop) override;
  void window_event(window_layer::ActiveEventLoop& loop, uint32_t window_id,
                    const window_layer::WindowEvent& event) override;
  void about_to_wait(window_layer::ActiveEventLoop& loop) override;
  void device_event(const SDL_Event& event) override;

  // ---- the tick's parts ----
  // n >= 1 frames directly: pads, step, sound, queue; then the trim, the fault check, the autosave.
  void step_emulator(uint32_t n);
  // The frame count the accumulator and the audio depth give for dt seconds (tick steps 7 to 9).
  uint32_t owed_frames(double dt, double multiplier);
  // Every pending gamepad event, on every tick whether frames run or not (paused, a movie playing,
  // no window), so that nothing piles up: the claims are kept as a frame keeps them; with the
  // overlay open (no link) the input is dropped.
  void read_pad_events();
  // No frame runs: paused, or the overlay open without a link.
  bool frozen() const;
  // The output's silence flag: frozen, or the link holds its frames for the other player.
  bool silenced() const;
  void take_requests();
  // The frame-rate multiplier: fast_forward_multiplier (at least 1) while Tab is held, else 1.
  double speed() const;
  // When the accumulator owes its next frame at the current speed.
  Instant next_frame_due() const;
  // After the tick and after a redraw: the loop goes on at once while a shown window has a redraw
  // pending or a frame is owed, else waits for events until the next frame is due. A surface that
  // does not block on the display (no vertical sync, an occluded window) then does not spin.
  void pace(window_layer::ActiveEventLoop& loop);

  // ---- window events ----
  void request_redraw();
  void redraw();
  void key_input(window_layer::ActiveEventLoop& loop, const window_layer::WindowEvent& event);
  void hot_key(window_layer::ActiveEventLoop& loop, std::string_view key);
  // With a link: "{what} is disabled ..." and the save states' refusal, saying why: while the
  // session may run, both peers must step the same frames; once it has ended, its game stays
  // stopped until the program ends.
  void refuse_online(std::string_view what) const;
  void refuse_states_online() const;
  void drop_file(const std::filesystem::path& path);
  // What opening or closing the overlay does to keys, fast-forward, silence and the config.
  void overlay_toggled(bool opened);
  bool is_fullscreen() const;
  void set_fullscreen(bool on);
  void toggle_fullscreen();

  // ---- lifecycle ----
  void set_stream_running(bool on);
  // A stream that stopped for good is said once and takes the audio-depth steering with it; a
  // restart that plays brings the steering back.
  void check_stream();
  void save_overlay_config();
  void on_quit();
  // Close request or Escape while windowed: the link's goodbye, on_quit, exit.
  void quit(window_layer::ActiveEventLoop& loop);

  // ---- helpers ----
  // "sram.sav", "sram-{hash}.sav", "sram-coop…" for a netplay guest whose session has started.
  std::string sram_file() const;
  std::optional<std::string_view> hash() const;
  uint32_t rate() const { return game_rate(config.audio_rate); }
  uint64_t ms_since_origin() const;
  // The title from the live state.
  std::string title() const;
  // The battery RAM to `sram_file`, unless a movie has driven this game (said once); a file this
  // run could not read is kept whole first (as "<name>.bad", or the next free "<name>.N.bad"), or,
  // when it changed since and reads now, loaded into the game as at start-up (a guest's co-op file
  // is only written over: its game runs on the host's RAM). The error text of a failed write. A
  // write that succeeds after a failed one says so; one that landed but whose folder could not be
  // synced says so once. `image`, when given, is written in place of battery_image().
  std::expected<void, std::string> save_battery(std::span<const uint8_t> image = {});
  // The game's battery RAM as a write takes it: while a link exists, its last confirmed frame's.
  std::span<const uint8_t> battery_image() const;
  // The autosave (and the quit's write): the first failure of a run is said once, and shown in
  // the title until a battery write succeeds again. `image` as for save_battery.
  void autosave_battery(std::span<const uint8_t> image = {});
  // `save_battery` of a game of the player's that met no interpreter fault; a failure is said as
  // "{when}: SRAM save failed: {error}".
  void save_sound_battery(std::string_view when);
  // After frames and rebuilds: the end of the movie that drove the game is said once (its battery
  // saves are not written; offline, F5 keeps it in a save state) and its battery RAM noted.
  void check_movie_end();
  // A notice's words that offer F5: none while a link exists, which refuses save states.
  std::string_view state_hint(std::string_view hint) const;
  void set_paused(bool on);  // P, PAUSE_REQUEST: silence follows, a resume clears the queue
  // `save_config` of the live configuration.
  std::expected<Saved, std::string> save_config_to(const std::filesystem::path& path);
  // "saved {}" (", but sync {folder}: {cause}" when only the folder's sync failed) / "save failed:
  // {}", "loaded savestate{}" / "load failed: {}"; without a ROM no state is saved.
  void save_state(unsigned to);
  void load_state(unsigned from);

  Platform platform;

  // Configuration.
  config::NativeConfig config;
  std::filesystem::path config_path;
  bool config_is_default = true;
  std::filesystem::path data_dir;
  // The player's files this run could not read: never written over (kept as "<name>.bad", …).
  vl_base::file::Unreadable unreadable;
  // What this run last read from or wrote to its configuration file.
  ConfigSync config_sync;

  // Emulation.
  std::unique_ptr<Emu> emu;
  std::optional<std::vector<uint8_t>> rom_body;
  EmuFeatures features;
  std::shared_ptr<const rando::RandoSpec> rando;  // what features.rando points at
  // This run's files, the dropped ones too: the spoiler log of a rebuild never replaces them.
  player_files::RunFiles run_files;
  bool coop_local = false;
  bool has_rom = false;
  // A movie has driven this game: its battery RAM is no longer the player's and is not saved.
  bool movie_drove = false;
  bool movie_skip_said = false;
  // The battery RAM when that movie ended; the quit says when the game saved since.
  std::optional<std::vector<uint8_t>> battery_at_movie_end;
  // A battery write failed and none succeeded since.
  bool battery_failing = false;
  // A battery write landed but its folder could not be synced, and that was said.
  bool battery_unsynced_said = false;
  BuildSeams seams;  // what a dropped ROM is checked against

  // Presentation.
  Display display;
  std::unique_ptr<window_layer::Window> window;
  std::unique_ptr<Surface> surface;
  std::pair<uint32_t, uint32_t> surface_size{1, 1};
  std::pair<uint32_t, uint32_t> buffer_size{0, 0};
  bool first_frame_presented = false;
  // What the window shows since the last draw without the overlay: the frame itself is the one
  // left in the surface's buffer. None until a draw, and again after a failed draw, a new surface
  // or buffer, a reshow or an expose, so that the next redraw draws.
  struct Shown {
    viewport::Viewport vp;
    float scanlines = 0;
    std::pair<uint32_t, uint32_t> surface_size;
    bool operator==(const Shown&) const = default;
  };
  std::optional<Shown> shown;
  bool occluded = false;
  bool redraw_pending = false;  // asked of the window, not yet drawn
  bool start_fullscreen = false;
  bool integer_scale = false;
  std::optional<uint32_t> window_scale;
  uint32_t modifiers = 0;

  // Input.
  input::InputState input;

  // Audio.
  audio::SharedAudio audio;
  std::unique_ptr<audio::OutputStream> stream;
  bool audio_ok = false;
  bool link_waiting = false;  // the link holds its frames for the other player
  uint32_t device_rate = 0;
  std::vector<int16_t> frame_samples;  // one frame's sound, reused

  // Pacing.
  std::optional<Instant> last_tick;
  double accumulator = 0;
  double steer_holdoff = 0;
  Instant fps_window_start;
  uint32_t frames_in_window = 0;
  double fps = 60.0;
  Instant clock_origin;

  // Run state.
  bool paused = false;
  bool focus_paused = false;
  bool had_focus = false;
  bool fast_forward = false;
  bool step_request = false;
  bool was_suspended = false;
  uint8_t slot = 0;
  uint64_t faults_seen = 0;
  uint64_t fault_frame = 0;  // the frame counter when the last fault was seen

  // Why the loop ended early (no window or no surface); run_event_loop returns it.
  std::optional<std::string> fatal_error;

  std::unique_ptr<overlay::Overlay> overlay;

  // Presence.
  std::optional<presence::Sender> presence_tx;
  std::optional<presence::Presence> presence_last;
  uint64_t presence_bucket = std::numeric_limits<uint64_t>::max();

  // Netplay: filled by the link creation of run_event_loop.
  std::unique_ptr<NetDriver> net;
};

}  // namespace vl_native::app
