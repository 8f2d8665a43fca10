/*
 * Turns queued SDL events into the pointer, button and modifier state that ImGui samples once per
 * frame. `take` asks `frame_share` how many events from the front fit one sample and `follow`
 * folds each into `pointer_` before it is handed on; `apply` then writes that state into the IO.
 * `note` and `drop` fold events in without handing them on.
 */
#include "vl_enh_ui/sdl_feed.hpp"

#include <algorithm>
#include <array>
#include <cfloat>

namespace vl_enh_ui::sdl_feed {

namespace {

// Caps Lock and Num Lock bits are left out, so a difference in them alone is no modifier change.
constexpr uint16_t kChordMods = KMOD_CTRL | KMOD_SHIFT | KMOD_ALT | KMOD_GUI;

bool is_pointer_event(const SDL_Event& e) {
  switch (e.type) {
    case SDL_MOUSEMOTION: case SDL_MOUSEBUTTONDOWN: case SDL_MOUSEBUTTONUP: return true;
    case SDL_WINDOWEVENT: return e.window.event == SDL_WINDOWEVENT_ENTER || e.window.event == SDL_WINDOWEVENT_LEAVE;
    default: return false;
  }
}

}  // namespace

bool wait_event(SDL_Event& e, int timeout_ms) {
  return (timeout_ms >= 0 ? SDL_WaitEventTimeout(&e, timeout_ms) : SDL_WaitEvent(&e)) != 0;
}

void Feed::sync(SDL_Window* window) {
  int x = 0, y = 0;
  pointer_.buttons = SDL_GetMouseState(&x, &y);
  pointer_.x = float(x);
  pointer_.y = float(y);
  pointer_.inside = window && SDL_GetMouseFocus() == window;
  pointer_.mods = uint16_t(SDL_GetModState());
}

void Feed::drop() {
  for (const SDL_Event& e : queue_) follow(e);
  queue_.clear();
}

// For A down, B down, A up the answer is 2: taken together, A's release would hide its press from
// the sample.
size_t Feed::frame_share() const {
  std::array<SDL_Scancode, 32> pressed;
  size_t pressed_count = 0;
  bool button_changed = false;
  uint16_t mods = pointer_.mods & kChordMods;
  for (size_t i = 0; i < queue_.size(); ++i) {
    const SDL_Event& e = queue_[i];
    if (is_pointer_event(e)) {
      // A motion after a press waits too, so ImGui sees the click where it happened.
      if (button_changed) return i;
      button_changed = e.type != SDL_MOUSEMOTION && e.type != SDL_WINDOWEVENT;
    } else if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) {
      const uint16_t event_mods = e.key.keysym.mod & kChordMods;
      const auto end = pressed.begin() + ptrdiff_t(pressed_count);
      // A key pressed in this frame keeps its modifiers for the frame, and is seen held.
      if (pressed_count > 0 && event_mods != mods) return i;
      // A release whose press went out in an earlier frame is not in `pressed` and passes.
      if (e.type == SDL_KEYUP && std::find(pressed.begin(), end, e.key.keysym.scancode) != end) return i;
      if (e.type == SDL_KEYDOWN) {
        // With 32 presses noted, repeats included, the next one waits.
        if (pressed_count == pressed.size()) return i;
        pressed[pressed_count++] = e.key.keysym.scancode;
      }
      mods = event_mods;
    }
  }
  return queue_.size();
}

void Feed::follow(const SDL_Event& e) {
  switch (e.type) {
    case SDL_MOUSEMOTION:
      pointer_.x = float(e.motion.x);
      pointer_.y = float(e.motion.y);
      pointer_.inside = true;
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      pointer_.x = float(e.button.x);
      pointer_.y = float(e.button.y);
      // `SDL_BUTTON` shifts by the number less one, which must stay within 32 bits.
      if (e.button.button >= 1 && e.button.button <= 32) {
        const uint32_t bit = SDL_BUTTON(e.button.button);
        pointer_.buttons = e.type == SDL_MOUSEBUTTONDOWN ? pointer_.buttons | bit : pointer_.buttons & ~bit;
      }
      break;
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_ENTER) pointer_.inside = true;
      if (e.window.event == SDL_WINDOWEVENT_LEAVE) pointer_.inside = false;
      // Keys released while another window had the keyboard are never reported.
      if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) pointer_.mods = 0;
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      pointer_.mods = e.key.keysym.mod;
      break;
    default:
      break;
  }
}

void Feed::apply(ImGuiIO& io) const {
  const Pointer& p = pointer_;
  // A held button keeps the pointer while it is dragged outside.
  io.MousePos = p.inside || p.buttons != 0 ? ImVec2(p.x, p.y) : ImVec2(-FLT_MAX, -FLT_MAX);
  io.MouseDown[0] = (p.buttons & SDL_BUTTON_LMASK) != 0;
  io.MouseDown[1] = (p.buttons & SDL_BUTTON_RMASK) != 0;
  io.MouseDown[2] = (p.buttons & SDL_BUTTON_MMASK) != 0;
  io.KeyCtrl = (p.mods & KMOD_CTRL) != 0;
  io.KeyShift = (p.mods & KMOD_SHIFT) != 0;
  io.KeyAlt = (p.mods & KMOD_ALT) != 0;
  io.KeySuper = (p.mods & KMOD_GUI) != 0;
}

}  // namespace vl_enh_ui::sdl_feed
