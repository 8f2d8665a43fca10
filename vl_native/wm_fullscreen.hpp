#pragma once
// The game window's fullscreen state under a window manager that keeps it: the player's requests
// sent through SDL, the window manager's state followed whoever changed it.
//
// A change of the window manager's state says only that it changed, so a state read late may be
// a later one; a request of SDL's may come and go before the game reads of it. The game's state
// is therefore the one last read, which takes in every change made before the key the game
// handles next, or the one asked for until the next read. SDL's own state, which decides whether
// SDL sends a request at all, follows the one read only once the window manager has answered
// every request sent before: a state read before the window manager took a request is then not
// sent back to it.
#include <chrono>
#include <optional>

namespace vl_native::wm_fullscreen {

using Clock = std::chrono::steady_clock;

// Under a window manager that does not answer, how long a request is waited for.
inline constexpr auto kPatience = std::chrono::seconds(2);

// SDL's side and the window manager's.
class Link {
 public:
  virtual ~Link() = default;
  // The state SDL takes the window to be in; it sends no request for that state.
  virtual bool sdl_fullscreen() const = 0;
  // SDL asks the window manager for the state (SDL_SetWindowFullscreen); false on SDL's error.
  virtual bool set_sdl_fullscreen(bool on) = 0;
  // An answer asked for after the requests sent so far; false when the window manager gives none.
  virtual bool ask_answer() = 0;
};

class State {
 public:
  explicit State(Link& link) : link_(link), fullscreen_(link.sdl_fullscreen()) {}

  bool fullscreen() const { return fullscreen_; }
  // The window has just been shown: for a fullscreen start SDL asked for fullscreen then, and that
  // request is waited for as any other, however late the window manager takes the window on.
  void shown(Clock::time_point now);
  // The player's request.
  void set(bool on, Clock::time_point now);
  // The window manager's state, read at a change of it or at an answer; whether it was read once
  // the window manager had handled every request sent before, and so is its own.
  bool seen(bool fullscreen, bool answer, Clock::time_point now);
  // Under a window manager that does not answer: SDL's state follows the one read once a request
  // has waited kPatience.
  void settle(Clock::time_point now);
  // A window manager runs again after none did: what was asked of the one before is answered by
  // nobody. Its state is `fullscreen`, SDL's following it.
  void restart(bool fullscreen, Clock::time_point now);

 private:
  bool ask(bool on, Clock::time_point now);
  // SDL has asked for `on`: an answer is asked for after it.
  void asked(bool on, Clock::time_point now);

  Link& link_;
  bool fullscreen_;
  std::optional<bool> asked_;  // the state SDL last asked for, until the window manager has answered
  int unanswered_ = 0;         // answers asked for and not yet come
  std::optional<Clock::time_point> patience_;  // under one that does not answer
};

}  // namespace vl_native::wm_fullscreen
