#include "vl_enh_ui/own_window.hpp"

#include "vl_enh_ui/x_errors.hpp"

// Last: the X11 headers behind SDL_syswm.h define macros (Bool, Status, None).
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace vl_enh_ui::own_window {

namespace {

::Display* display_of(SDL_Window* window) {
  SDL_SysWMinfo info{};
  SDL_VERSION(&info.version);
  if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
  return info.info.x11.display;
}

}  // namespace

OwnWindow::OwnWindow(SDL_Window* window) : window_(window) {
  SDL_SysWMinfo info{};
  SDL_VERSION(&info.version);
  if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  xwindow_ = info.info.x11.window;
  x_errors::own(xwindow_);
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

OwnWindow::~OwnWindow() { reset(); }

bool OwnWindow::destroyed(const SDL_Event& event) {
  if (xwindow_ == 0 || event.type != SDL_SYSWMEVENT || !event.syswm.msg ||
      event.syswm.msg->subsystem != SDL_SYSWM_X11)
    return false;
  const XEvent& e = event.syswm.msg->msg.x11.event;
  if (e.type != DestroyNotify || e.xdestroywindow.window != xwindow_) return false;
  destroyed_ = true;
  return true;
}

bool OwnWindow::gone() const { return destroyed_ || (xwindow_ != 0 && x_errors::gone(xwindow_)); }

void OwnWindow::reset() {
  if (window_ == nullptr) return;
  ::Display* display = xwindow_ != 0 ? display_of(window_) : nullptr;
  bool there = true;
  if (display != nullptr) {
    // Asked at once, whatever SDL has read so far: an error naming the window marks it gone.
    XWindowAttributes attributes{};
    there = !gone() && XGetWindowAttributes(display, xwindow_, &attributes) != 0;
    if (!there) {
      XEvent unmap{};
      unmap.xunmap.type = UnmapNotify;
      unmap.xunmap.display = display;
      unmap.xunmap.event = unmap.xunmap.window = xwindow_;
      XPutBackEvent(display, &unmap);  // what SDL's hide waits for, if it asks
    }
  }
  SDL_DestroyWindow(window_);
  window_ = nullptr;
  // A window that has gone stays known as ours: SDL's requests naming it, on either of its
  // connections, may yet fail until it closes them.
  if (xwindow_ != 0 && there) x_errors::disown(xwindow_);
  xwindow_ = 0;
}

}  // namespace vl_enh_ui::own_window
