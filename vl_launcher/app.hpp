#pragma once
// The launcher's application: its window options and style, the state built at start-up, and
// the carrying out of the action a frame returned (dialogs, folders, packs, starting the game).
#include <imgui.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vl_launcher/dialog.hpp"
#include "vl_launcher/ui/state.hpp"
#include "vl_launcher/ui/window.hpp"

namespace vl_launcher::app {

struct NativeOptions {
  std::string title = "vorlen launcher";
  std::string app_id = "vorlen-launcher";  // WM_CLASS
  int width = 520, height = 640;
  int min_width = int(ui::kLayoutMinWidth), min_height = 480;
};
NativeOptions native_options();

// Screen points: an area of the display, and the frame a window manager draws around a window.
struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};
struct Frame {
  int top = 0, left = 0, bottom = 0, right = 0;
};
// Where the window opens: its inside (without the frame), centred in the display's usable area,
// and its minimum size, both no larger than that area leaves once the frame is drawn.
struct Placement {
  Rect inside;
  int min_width = 0, min_height = 0;
};
Placement place_window(const NativeOptions& options, const Rect& usable, const Frame& frame = {});

// The dark theme with the launcher's fonts and sizes.
void apply_style(ImGuiIO& io, ImGuiStyle& style);

// Where a dialog for a path setting opens: the parent of the trimmed value when that is an
// existing folder (made absolute against the working folder); none otherwise.
std::optional<std::filesystem::path> parent_start(std::string_view value);
// The folder itself when it is an existing one.
std::optional<std::filesystem::path> folder_start(const std::filesystem::path& folder);

// Shows a dialog; the chosen path, none when cancelled, an error when none could be shown.
using DialogRunner = std::function<std::expected<std::optional<std::string>, std::string>(const dialog::Request&)>;

class LauncherApp {
 public:
  // Loads launcher.json from the data folder (defaults when unreadable) and builds the state.
  static LauncherApp create(const std::filesystem::path& data_dir);

  // One frame: the window's drawing; returns its action, if any.
  ui::ActionSlot ui();
  // Carries the action out; true when the window should close (a started game with
  // close_on_start). `parent_window` goes to the dialogs.
  bool carry_out(ui::Action action, std::string_view parent_window, const DialogRunner& dialogs = dialog::run);
  // Saves the settings (`LauncherState::save`: only what this launcher changed); a failure is
  // recorded in the status and written to standard error.
  void on_exit();

  ui::LauncherState& state() { return state_; }

 private:
  explicit LauncherApp(ui::LauncherState state) : state_(std::move(state)) {}
  // Runs the dialog; the chosen path, none when cancelled or failed (a failure goes to stderr).
  std::optional<std::string> choose(const DialogRunner& dialogs, dialog::Request request);

  ui::LauncherState state_;
};

// Opens the window and runs frames until it closes. The error is the window system's.
std::expected<void, std::string> run();

}  // namespace vl_launcher::app
