#pragma once
// The frame a window manager draws around a window, and the window's position around it. On X11
// the frame is the window's `_NET_FRAME_EXTENTS`: asked for before the window is shown
// (`_NET_REQUEST_FRAME_EXTENTS`), read again once it is shown; a window manager that supports
// neither is not waited for. Elsewhere SDL's own answer is used, and positions go through SDL.
#include <SDL.h>

#include <optional>

namespace vl_enh_ui::wm_frame {

// Screen points on each side.
struct Frame {
  int top = 0, left = 0, bottom = 0, right = 0;
  bool operator==(const Frame&) const = default;
};

// The frame the window manager will draw around `window`, not yet shown; none when it does not
// say (no X11, no window manager that answers the request in time).
std::optional<Frame> announced(SDL_Window* window);
// The frame drawn around `window`, once it is shown; none when unknown.
std::optional<Frame> drawn(SDL_Window* window);

// Before the window is shown: its position is the window manager's choice, neither the user's nor
// the program's.
void leave_position(SDL_Window* window);
// Puts the window's inside at (x, y), its frame, as given, around it.
void move_inside(SDL_Window* window, int x, int y, const Frame& frame);

}  // namespace vl_enh_ui::wm_frame
