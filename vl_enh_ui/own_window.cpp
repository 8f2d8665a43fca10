#include "vl_enh_ui/own_window.hpp"

#include "vl_enh_ui/x_errors.hpp"

// Last: the X11 headers behind SDL_syswm.h define macros (Bool, Status, None).
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace vl_enh_ui::own_window {

namespace {

// Whether the X server knows the window now; an error naming it is read at once.
bool there(::Display* display, unsigned long window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display, window, &attributes) != 0;
}

}  // namespace

OwnWindow::OwnWindow(SDL_Window* window) : window_(window) {
  SDL_SysWMinfo info{};
  SDL_VERSION(&info.version);
  if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  display_ = info.info.x11.display;
  xwindow_ = info.info.x11.window;
  x_errors::own(xwindow_);
  int opcode = 0, event = 0, error = 0;
  if (XQueryExtension(display_, "GLX", &opcode, &event, &error)) x_errors::glx_errors_from(error);
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

OwnWindow::OwnWindow(OwnWindow&& other) noexcept
    : window_(std::exchange(other.window_, nullptr)),
      display_(std::exchange(other.display_, nullptr)),
      xwindow_(std::exchange(other.xwindow_, 0)),
      destroyed_(other.destroyed_) {}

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

bool OwnWindow::gone_now() const { return gone() || (display_ != nullptr && !there(display_, xwindow_)); }

bool OwnWindow::answer_if_gone(int type) {
  if (display_ == nullptr || !gone_now()) return false;
  XEvent e{};
  e.type = type;
  e.xany.display = display_;
  if (type == MapNotify)
    e.xmap.event = e.xmap.window = xwindow_;
  else
    e.xunmap.event = e.xunmap.window = xwindow_;
  XPutBackEvent(display_, &e);
  return true;
}

void OwnWindow::show() {
  if (window_ == nullptr) return;
  answer_if_gone(MapNotify);
  SDL_ShowWindow(window_);
}

void OwnWindow::reset() {
  if (window_ == nullptr) return;
  const bool gone = answer_if_gone(UnmapNotify);
  SDL_DestroyWindow(window_);
  window_ = nullptr;
  // A window that has gone stays known as ours: SDL's requests naming it, on either of its
  // connections, may yet fail until it closes them.
  if (xwindow_ != 0 && !gone) x_errors::disown(xwindow_);
  display_ = nullptr;
  xwindow_ = 0;
}

}  // namespace vl_enh_ui::own_window
