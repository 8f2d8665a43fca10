#pragma once
// The frame a window manager draws around a window, and the window's position around it. On X11
// the frame is the window's `_NET_FRAME_EXTENTS`: asked for before the window is shown
// (`_NET_REQUEST_FRAME_EXTENTS`), read again once it is shown; a window manager that supports
// neither is not waited for. Elsewhere SDL's own answer is used, and positions go through SDL.
#include <SDL.h>

#include <optional>

struct _XDisplay;  // Xlib's Display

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

// Whether a window manager runs now on the window's display (a client takes the requests of the
// root's children, which only a window manager does); none off X11.
std::optional<bool> managed(SDL_Window* window);
// The same on the display SDL's X11 video has opened, before it has a window; none off X11.
std::optional<bool> managed_display();
// With no window manager to do it: the window's inside at `box` (screen points), on top, and its
// `_NET_WM_STATE` stating fullscreen or not, as a window manager that starts later reads it.
void place_unmanaged(SDL_Window* window, const SDL_Rect& box, bool fullscreen);
// Asks the window manager for fullscreen or out of it (`_NET_WM_STATE`), as SDL does when it knew
// of one at its start.
void ask_fullscreen(SDL_Window* window, bool on);

// The window manager's fullscreen state of a window and its frame as they change (X11's
// `_NET_WM_STATE` and `_NET_FRAME_EXTENTS`, read at each change that SDL hands on as an
// SDL_SYSWMEVENT), whoever asked for the change: the program, the window manager's own key, a task
// bar, a window menu. Inactive off X11 and under no window manager that keeps the state.
//
// A change says only that a property changed, so a state read late may already be a later one;
// what the order of events does tell is when the window manager has handled a request: it answers
// requests in the order they come, so an answer asked for after a request comes after whatever
// the window manager did with it.
class StateWatch {
 public:
  struct Seen {
    bool fullscreen = false;
    std::optional<Frame> frame;  // none before the window manager states one
    bool answer = false;         // the answer to an `ask_answer`, and the state read with it
  };
  StateWatch() = default;
  explicit StateWatch(SDL_Window* window);
  ~StateWatch();
  StateWatch(const StateWatch&) = delete;
  StateWatch& operator=(const StateWatch&) = delete;
  bool active() const { return state_ != 0; }
  // Asks the window manager for an answer once it has handled every request sent before: the
  // frame of a window of the watch's own, never shown (`_NET_REQUEST_FRAME_EXTENTS`, which such a
  // window manager must answer). False, and nothing asked, under one that does not say it answers.
  bool ask_answer();
  // The window's state and frame as they are now; none while inactive.
  std::optional<Seen> now() const;
  // For a change of the window's state or frame, or an answer: both as they are now; none for
  // other events.
  std::optional<Seen> seen(const SDL_Event& event) const;

 private:
  ::_XDisplay* display_ = nullptr;
  unsigned long window_ = 0, state_ = 0, fullscreen_ = 0, extents_ = 0;
  unsigned long echo_ = 0, request_ = 0;  // the window whose frame is asked for, and the request
};

}  // namespace vl_enh_ui::wm_frame
