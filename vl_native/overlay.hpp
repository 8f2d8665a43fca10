#pragma once
// The in-game options overlay: an ImGui window "Options" over the dimmed game picture with the
// tabs Game, Gameplay and Graphics. One pass edits an `OverlayOptions` record; carrying the
// changes to the game, the display and the configuration is the shell's (`overlay_apply`). The
// overlay itself never changes either.
#include <SDL2/SDL_events.h>
#include <SDL2/SDL_video.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vl_core/enh/display.hpp"
#include "vl_core/enh/enh.hpp"
#include "vl_enh_ui/groups.hpp"
#include "vl_enh_ui/sdl_feed.hpp"
#include "vl_native/gl.hpp"
#include "vl_native/gpu_present.hpp"
#include "vl_native/overlay_paint.hpp"

namespace vl_native::overlay {

enum class Tab : uint8_t { Game, Gameplay, Graphics };

// A view of the gameplay options the running ROM cannot have (kept by the shell); equal to another
// with the same entries.
struct UnavailableView {
  std::span<const vl_enh_ui::Unavailable> items;
  bool operator==(const UnavailableView& o) const { return std::ranges::equal(items, o.items); }
};

// What one pass edits, filled by the shell from the live state just before the pass.
struct OverlayOptions {
  vl_core::enh::Enhancements enhancements;
  uint32_t fast_forward_multiplier = 1;
  vl_core::enh::display::DisplayEnh display_enh;
  uint8_t widescreen_columns = 0;  // margin tile columns per side, 0..20
  uint8_t gameplay_lock = 0;       // 0 editable, 1 an online session link exists, 2 a movie plays
  bool fullscreen = false;
  bool integer_scaling = false;
  bool pause_on_focus_loss = false;
  bool rom_randomized = false;
  UnavailableView unavailable;  // gameplay options this ROM cannot have
  // A preset button was pressed in the pass: the gameplay record (when editable) and the display
  // record are the player's choice whole, not only in the fields that changed.
  bool preset_chosen = false;

  bool operator==(const OverlayOptions&) const = default;
};

// What the shell does with a window event after the overlay saw it.
enum class EventAnswer : uint8_t { Opened, Closed, Swallowed, Pass };

// The texture identifier of the font atlas.
inline constexpr overlay_paint::TextureId kFontTexture = 1;

class Overlay {
 public:
  // Closed and detached, with a context of dark visuals.
  Overlay();
  ~Overlay();
  Overlay(const Overlay&) = delete;
  Overlay& operator=(const Overlay&) = delete;

  // Binds the overlay to the window and its current GL context: a fresh ImGui context (window,
  // header and scroll states of an earlier attachment are forgotten), the SDL input adapter, the
  // font atlas as the pending texture and a new painter. `open` and the tab are kept. On error
  // the overlay stays detached.
  std::expected<void, std::string> attach(SDL_Window* window, const gl::Functions& gl, bool srgb_target);
  // Drops the adapter and the painter (call with the GL context still current) and empties the
  // primitives and pending textures.
  void detach();

  void set_open(bool open);
  // See the rules of keys O and Escape in the source; other events go to ImGui while open, each
  // pass taking its share (vl_enh_ui::sdl_feed); the pointer follows every event, open or not.
  EventAnswer on_window_event(const SDL_Event& event);
  // One GUI pass over `options` while open and attached; true when the window's close button
  // closed the overlay during it.
  bool run(OverlayOptions& options, std::string_view status);
  // Uploads pending textures, then draws the last pass's meshes over the target while open.
  std::expected<void, std::string> paint(const gpu_present::RenderTarget& target);

  bool is_open() const { return open_; }
  bool attached() const { return painter_ != nullptr; }
  Tab tab() const { return tab_; }
  void set_tab(Tab tab) { tab_ = tab; }
  float pixels_per_point() const { return pixels_per_point_; }
  const overlay_paint::Primitives& primitives() const { return primitives_; }
  std::span<const overlay_paint::TextureImage> pending_textures() const { return pending_; }
  const overlay_paint::Painter* painter() const { return painter_.get(); }
  ImGuiContext* context() const { return context_; }

  bool chord_latch = false;       // the gamepad chord is held (the event loop's)
  bool settings_changed = false;  // the configuration changed since the last save (the shell's)

 private:
  void close();
  void replace_context();

  ImGuiContext* context_ = nullptr;
  bool adapter_ = false;
  vl_enh_ui::sdl_feed::Feed feed_;
  std::unique_ptr<overlay_paint::Painter> painter_;
  overlay_paint::Primitives primitives_;
  std::vector<overlay_paint::TextureImage> pending_;
  float pixels_per_point_ = 1.0f;
  bool open_ = false;
  Tab tab_ = Tab::Game;
};

// Answer for an event that reaches ImGui while open: Swallowed for keyboard, text, pointer,
// wheel, window enter/leave, gesture and touch events, else Pass.
EventAnswer answer_for(const SDL_Event& event);

// The root content of one pass: the dim rectangle and the window; true when its close button
// was clicked.
bool overlay_ui(OverlayOptions& options, Tab& tab, std::string_view status, bool force_open);
// The window's body below its two hint lines.
void options_ui(OverlayOptions& options, Tab& tab, bool force_open);
void game_tab(OverlayOptions& options, bool force_open);

// Width and maximum height of the window on a screen of w x h points.
float window_width(float w);
float window_max_height(float h);

// Where the window goes on a screen of `screen` points and the limits of its size: the sizes
// above, cut down to the screen, at the toolkit's place for a new window, (60, 60), or nearer the
// corner where a window of the maximum size would not fit there, with equal margins on both sides
// (12 and 24 points once the screen is large enough), so that the whole window stays on it.
struct WindowFit {
  ImVec2 pos;
  float width, max_height;
};
WindowFit window_fit(ImVec2 screen);

// The overlay's text: DejaVu Sans with every character its texts use (Latin-1, general
// punctuation, the replacement character), else ImGui's built-in font.
inline constexpr const char* kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline constexpr float kFontSize = 14.0f;
// Replaces the atlas's fonts by the one at `path` and builds the atlas; false when the file
// cannot be read or is no font, and the built-in font stands in.
bool load_font(ImFontAtlas& atlas, const char* path = kFontPath);

// The widescreen combo box's entries: label and the widescreen preset text giving its columns.
struct WidescreenEntry {
  const char* label;
  const char* preset;
};
inline constexpr WidescreenEntry kWidescreenEntries[] = {
    {"Off (4:3)", "off"}, {"16:10", "16:10"}, {"16:9", "16:9"}, {"21:9", "21:9"}};
// Margin tile columns per side of an entry (`vl_ppu::wide::preset_tiles`).
uint8_t preset_columns(const WidescreenEntry& e);

// The widescreen combo box's closed text: the entry's label, else "{} tiles per side".
std::array<char, 24> widescreen_text(uint8_t columns);  // zero-terminated

}  // namespace vl_native::overlay
