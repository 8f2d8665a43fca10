#pragma once
// The program's own SDL window on X11, where any client may destroy any window (a task manager, a
// script, a stray `xkill -id`): once gone it is as closed, and it is destroyed with no wait for an
// event about it. SDL's show and its hide before its destroy ask whether the window is mapped, a
// question that fails quietly for a window that has gone, and then wait for a map or an unmap that
// never comes.
#include <SDL.h>

#include <utility>

struct _XDisplay;  // Xlib's Display

namespace vl_enh_ui::own_window {

class OwnWindow {
 public:
  OwnWindow() = default;
  // Takes `window` (null: none), and on X11 hands every X event on as an SDL_SYSWMEVENT.
  explicit OwnWindow(SDL_Window* window);
  // Destroys it as `reset` does.
  ~OwnWindow();
  OwnWindow(OwnWindow&& other) noexcept;
  OwnWindow& operator=(OwnWindow&&) = delete;

  SDL_Window* get() const { return window_; }
  // Whether `event` says another client destroyed the window (its DestroyNotify).
  bool destroyed(const SDL_Event& event);
  // Known to have gone: its DestroyNotify was seen, or an X error named it.
  bool gone() const;
  // The same, or found gone by asking the X server now.
  bool gone_now() const;
  // SDL_ShowWindow; for a window that has gone, SDL's wait for its map is answered first.
  void show();
  // Destroys the window; for one that has gone, SDL's wait for its unmap is answered first.
  void reset();

 private:
  // Whether the window has gone, asked of the X server at once; if so, an event of `type` for it
  // put at the head of the queue, where SDL waits for one.
  bool answer_if_gone(int type);

  SDL_Window* window_ = nullptr;
  ::_XDisplay* display_ = nullptr;  // SDL's; null off X11
  unsigned long xwindow_ = 0;       // 0 off X11
  bool destroyed_ = false;
};

}  // namespace vl_enh_ui::own_window
