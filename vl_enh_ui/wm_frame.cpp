#include "vl_enh_ui/wm_frame.hpp"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <thread>
#include <vector>

// Last: the X11 headers behind SDL_syswm.h define macros (Bool, Status, None).
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vl_enh_ui::wm_frame {

namespace {

// How long a window manager that says it answers is waited for: it answers at once unless the
// machine is very busy; one that never answers costs this much at start-up.
constexpr auto kAnswerPatience = std::chrono::seconds(2);
constexpr auto kPoll = std::chrono::milliseconds(5);
// Larger sides are no frame but a fault of whoever set the property.
constexpr unsigned long kFrameLimit = 4096;

struct X11 {
  ::Display* display = nullptr;
  ::Window window = 0;
};

std::optional<X11> x11(SDL_Window* window) {
  SDL_SysWMinfo info{};
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return std::nullopt;
  return X11{info.info.x11.display, info.info.x11.window};
}

// A 32-bit property of `type` on `window`, whole, at most `limit` values.
std::vector<unsigned long> property(::Display* display, ::Window window, const char* name, Atom type, long limit) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, limit, False, type, &actual, &format,
                         &count, &after, &data) == Success &&
      actual == type && format == 32 && after == 0) {
    const auto* values = reinterpret_cast<const unsigned long*>(data);  // Xlib hands format 32 as longs
    out.assign(values, values + count);
  }
  if (data) XFree(data);
  return out;
}

// Whether a client takes the requests of the root's children (SubstructureRedirect), which only
// a window manager does: what one that was killed leaves on the root no longer counts.
bool manager_runs(::Display* display) {
  XWindowAttributes root{};
  return XGetWindowAttributes(display, DefaultRootWindow(display), &root) != 0 &&
         (root.all_event_masks & SubstructureRedirectMask) != 0;
}

// Whether a window manager runs and lists `hint` among what it supports.
bool supports(const X11& x, const char* hint) {
  const ::Window root = DefaultRootWindow(x.display);
  if (!manager_runs(x.display)) return false;
  if (property(x.display, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, 1).size() != 1) return false;
  const std::vector<unsigned long> supported = property(x.display, root, "_NET_SUPPORTED", XA_ATOM, 4096);
  return std::ranges::find(supported, XInternAtom(x.display, hint, False)) != supported.end();
}

// `_NET_FRAME_EXTENTS` (left, right, top, bottom): none while it is not on the window, an empty
// frame when a side is too large to be one.
std::optional<std::optional<Frame>> extents(::Display* display, ::Window window) {
  const std::vector<unsigned long> sides = property(display, window, "_NET_FRAME_EXTENTS", XA_CARDINAL, 4);
  if (sides.size() != 4) return std::nullopt;
  if (std::ranges::any_of(sides, [](unsigned long side) { return side > kFrameLimit; })) return std::optional<Frame>{};
  return Frame{int(sides[2]), int(sides[0]), int(sides[3]), int(sides[1])};
}

// The frame once it is on the window, waited for.
std::optional<Frame> frame_extents(const X11& x) {
  for (auto until = std::chrono::steady_clock::now() + kAnswerPatience;;) {
    if (const auto sides = extents(x.display, x.window)) return *sides;
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(kPoll);
  }
}

}  // namespace

std::optional<Frame> announced(SDL_Window* window) {
  const std::optional<X11> x = x11(window);
  if (!x || !supports(*x, "_NET_REQUEST_FRAME_EXTENTS")) return std::nullopt;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = x->window;
  e.xclient.message_type = XInternAtom(x->display, "_NET_REQUEST_FRAME_EXTENTS", False);
  e.xclient.format = 32;
  XSendEvent(x->display, DefaultRootWindow(x->display), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(x->display);
  return frame_extents(*x);
}

std::optional<Frame> drawn(SDL_Window* window) {
  if (const std::optional<X11> x = x11(window)) {
    if (!supports(*x, "_NET_FRAME_EXTENTS")) return std::nullopt;
    return frame_extents(*x);
  }
  Frame f;
  if (SDL_GetWindowBordersSize(window, &f.top, &f.left, &f.bottom, &f.right) != 0) return std::nullopt;
  return f;
}

void leave_position(SDL_Window* window) {
  const std::optional<X11> x = x11(window);
  if (!x) return;
  XSizeHints* hints = XAllocSizeHints();
  if (!hints) return;
  long supplied = 0;
  if (XGetWMNormalHints(x->display, x->window, hints, &supplied)) {
    hints->flags &= ~(USPosition | PPosition);
    XSetWMNormalHints(x->display, x->window, hints);
    XFlush(x->display);
  }
  XFree(hints);
}

StateWatch::StateWatch(SDL_Window* window) {
  const std::optional<X11> x = x11(window);
  if (!x || !supports(*x, "_NET_WM_STATE_FULLSCREEN")) return;
  display_ = x->display;
  window_ = x->window;
  state_ = XInternAtom(x->display, "_NET_WM_STATE", False);
  fullscreen_ = XInternAtom(x->display, "_NET_WM_STATE_FULLSCREEN", False);
  extents_ = XInternAtom(x->display, "_NET_FRAME_EXTENTS", False);
  if (!supports(*x, "_NET_REQUEST_FRAME_EXTENTS")) return;
  request_ = XInternAtom(x->display, "_NET_REQUEST_FRAME_EXTENTS", False);
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  echo_ = XCreateWindow(x->display, DefaultRootWindow(x->display), 0, 0, 1, 1, 0, CopyFromParent, InputOutput,
                        CopyFromParent, CWEventMask, &attributes);
  XFlush(x->display);
}

StateWatch::~StateWatch() {
  if (echo_ == 0) return;
  XDestroyWindow(display_, echo_);
  XFlush(display_);
}

bool StateWatch::ask_answer() {
  if (echo_ == 0) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = echo_;
  e.xclient.message_type = request_;
  e.xclient.format = 32;
  XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(display_);
  return true;
}

std::optional<bool> managed(SDL_Window* window) {
  const std::optional<X11> x = x11(window);
  if (!x) return std::nullopt;
  return manager_runs(x->display);
}

std::optional<bool> managed_display() {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver == nullptr || std::string_view(driver) != "x11") return std::nullopt;
  ::Display* display = XOpenDisplay(nullptr);  // the display SDL's X11 video opens
  if (display == nullptr) return std::nullopt;
  const bool runs = manager_runs(display);
  XCloseDisplay(display);
  return runs;
}

void place_unmanaged(SDL_Window* window, const SDL_Rect& box, bool fullscreen) {
  const std::optional<X11> x = x11(window);
  if (!x) {
    SDL_SetWindowPosition(window, box.x, box.y);
    SDL_SetWindowSize(window, box.w, box.h);
    return;
  }
  XMoveResizeWindow(x->display, x->window, box.x, box.y, unsigned(std::max(box.w, 1)), unsigned(std::max(box.h, 1)));
  XRaiseWindow(x->display, x->window);
  const Atom state = XInternAtom(x->display, "_NET_WM_STATE", False);
  const Atom on = XInternAtom(x->display, "_NET_WM_STATE_FULLSCREEN", False);
  std::vector<unsigned long> states = property(x->display, x->window, "_NET_WM_STATE", XA_ATOM, 64);
  std::erase(states, on);
  if (fullscreen) states.push_back(on);
  XChangeProperty(x->display, x->window, state, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(states.data()), int(states.size()));
  XFlush(x->display);
}

void ask_fullscreen(SDL_Window* window, bool on) {
  const std::optional<X11> x = x11(window);
  if (!x) return;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = x->window;
  e.xclient.message_type = XInternAtom(x->display, "_NET_WM_STATE", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = on ? 1 : 0;  // add, remove
  e.xclient.data.l[1] = long(XInternAtom(x->display, "_NET_WM_STATE_FULLSCREEN", False));
  e.xclient.data.l[3] = 1;  // from an application
  XSendEvent(x->display, DefaultRootWindow(x->display), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(x->display);
}

std::optional<StateWatch::Seen> StateWatch::now() const {
  if (!active()) return std::nullopt;
  Seen now;
  const std::vector<unsigned long> state = property(display_, window_, "_NET_WM_STATE", XA_ATOM, 64);
  now.fullscreen = std::ranges::find(state, fullscreen_) != state.end();
  now.frame = extents(display_, window_).value_or(std::nullopt);
  return now;
}

std::optional<StateWatch::Seen> StateWatch::seen(const SDL_Event& event) const {
  if (!active() || event.type != SDL_SYSWMEVENT || !event.syswm.msg || event.syswm.msg->subsystem != SDL_SYSWM_X11)
    return std::nullopt;
  const XEvent& e = event.syswm.msg->msg.x11.event;
  if (e.type != PropertyNotify) return std::nullopt;
  const bool answer = echo_ != 0 && e.xproperty.window == echo_ && e.xproperty.atom == extents_;
  if (!answer && (e.xproperty.window != window_ || (e.xproperty.atom != state_ && e.xproperty.atom != extents_)))
    return std::nullopt;
  // The event says only that a property changed: both are read as they are now.
  std::optional<Seen> seen = now();
  seen->answer = answer;
  return seen;
}

void move_inside(SDL_Window* window, int x, int y, const Frame& frame) {
  const std::optional<X11> w = x11(window);
  if (!w) {
    SDL_SetWindowPosition(window, x, y);
    return;
  }
  // With the window's (north-west) gravity the window manager puts the frame's top-left corner
  // where the window is asked to go; the hints say the same for those that read them.
  const int frame_x = x - frame.left, frame_y = y - frame.top;
  if (XSizeHints* hints = XAllocSizeHints()) {
    long supplied = 0;
    if (XGetWMNormalHints(w->display, w->window, hints, &supplied)) {
      hints->x = frame_x;
      hints->y = frame_y;
      hints->flags |= USPosition;
      XSetWMNormalHints(w->display, w->window, hints);
    }
    XFree(hints);
  }
  XMoveWindow(w->display, w->window, frame_x, frame_y);
  XFlush(w->display);
}

}  // namespace vl_enh_ui::wm_frame
