#pragma once
// SDL events for Dear ImGui 1.86, which samples keys, buttons and the pointer once per frame.
// `Feed` hands ImGui each frame only as many queued events as one sample can show: a key's
// release, a modifier change after a key press, and any pointer event after a button changed
// wait for the next frame (with everything behind them, in order). The pointer, the buttons and
// the modifiers ImGui reads are those of the events themselves, never the window system's state
// at frame time, which has moved on by then.
#include <SDL.h>
#include <imgui.h>

#include <cstdint>
#include <vector>

namespace vl_enh_ui::sdl_feed {

// What the taken events leave for ImGui to read.
struct Pointer {
  float x = 0, y = 0;
  bool inside = false;   // the pointer is in the window
  uint32_t buttons = 0;  // SDL_BUTTON(n) bits
  uint16_t mods = 0;     // KMOD_* of the last key event
};

// The next event from SDL into `e`, waiting for one at most `timeout_ms` (0: only one already
// there), or for as long as it takes when that is below 0. False when none came.
bool wait_event(SDL_Event& e, int timeout_ms);

class Feed {
 public:
  Feed() { queue_.reserve(64); }
  // The window system's state now, for a window that saw no events yet.
  void sync(SDL_Window* window);
  // Queues an event for ImGui.
  void push(const SDL_Event& e) { queue_.push_back(e); }
  // Takes an event without ImGui (the overlay while closed): only the pointer state follows it.
  void note(const SDL_Event& e) { follow(e); }
  // Notes every queued event and drops them.
  void drop();
  // Hands one frame's share of the queue to `hand`, in order; the rest waits. Returns how many.
  template <class F>
  size_t take(F&& hand) {
    size_t n = frame_share();
    for (size_t i = 0; i < n; ++i) {
      follow(queue_[i]);
      hand(queue_[i]);
    }
    queue_.erase(queue_.begin(), queue_.begin() + ptrdiff_t(n));
    return n;
  }
  // Sets what ImGui reads for the frame: call after the platform backend's NewFrame (which reads
  // the window system) and before ImGui::NewFrame.
  void apply(ImGuiIO& io) const;
  bool holding() const { return !queue_.empty(); }
  const Pointer& pointer() const { return pointer_; }

 private:
  size_t frame_share() const;
  void follow(const SDL_Event& e);

  std::vector<SDL_Event> queue_;
  Pointer pointer_;
};

}  // namespace vl_enh_ui::sdl_feed
