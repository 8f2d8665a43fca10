#include "vl_native/wm_fullscreen.hpp"

namespace vl_native::wm_fullscreen {

void State::set(bool on, Clock::time_point now) {
  if (on == fullscreen_ && on == link_.sdl_fullscreen()) return;
  // SDL sends nothing for the state it takes the window to be in: a step behind the window
  // manager, it is taken to the other first.
  if (on == link_.sdl_fullscreen() && !ask(!on, now)) return;
  if (ask(on, now)) fullscreen_ = on;
}

bool State::seen(bool fullscreen, bool answer, Clock::time_point now) {
  if (answer && unanswered_ > 0) --unanswered_;
  fullscreen_ = fullscreen;
  if (patience_ && asked_ == fullscreen) patience_.reset();
  if (unanswered_ > 0 || patience_) return false;
  asked_.reset();
  if (link_.sdl_fullscreen() != fullscreen) ask(fullscreen, now);
  return true;
}

void State::settle(Clock::time_point now) {
  if (!patience_ || now < *patience_) return;
  patience_.reset();
  asked_.reset();
  if (link_.sdl_fullscreen() != fullscreen_) ask(fullscreen_, now);
}

void State::restart(bool fullscreen, Clock::time_point now) {
  unanswered_ = 0;
  patience_.reset();
  seen(fullscreen, false, now);
}

void State::shown(Clock::time_point now) {
  if (link_.sdl_fullscreen()) asked(true, now);
}

bool State::ask(bool on, Clock::time_point now) {
  if (!link_.set_sdl_fullscreen(on)) return false;
  asked(on, now);
  return true;
}

void State::asked(bool on, Clock::time_point now) {
  asked_ = on;
  if (link_.ask_answer())
    ++unanswered_;
  else
    patience_ = now + kPatience;
}

}  // namespace vl_native::wm_fullscreen
