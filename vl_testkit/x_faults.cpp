// Loaded with LD_PRELOAD into a program under test, the X requests a window manager's race makes
// fail, on demand:
//   VL_XFAULT_GONE_AFTER_MS=N   from N ms after the program starts, XTranslateCoordinates and
//                               XSendEvent name a window that has gone (BadWindow), as when a
//                               window manager destroys a frame while a request naming it is on
//                               its way;
//   VL_XFAULT_HOLD_PID=P, VL_XFAULT_HOLD_MS=N
//                               the process P (the window manager) stopped just before the first
//                               `_NET_WM_STATE` request the program sends, and let go N ms later,
//                               as a window manager that is slow to take a new window on;
//   VL_XFAULT_DESTROY_AT_FRAME_REQUEST=1
//                               the window whose frame the program first asks for
//                               (`_NET_REQUEST_FRAME_EXTENTS`, before it is shown) destroyed just
//                               before, as another client may while a window opens;
//   VL_XFAULT_FAILED_ATTRIBUTES=mapped|unmapped
//                               an XGetWindowAttributes that fails (its window has gone) leaves an
//                               answer that says the window is mapped, or not, as a caller's unset
//                               answer may hold.
// Each says what it did once on standard error, "x_faults: ...".
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>

namespace {

const auto g_loaded = std::chrono::steady_clock::now();

long env_number(const char* name) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 10) : -1;
}

void note(const char* text) {
  std::fprintf(stderr, "x_faults: %s\n", text);
  std::fflush(stderr);
}

template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// A window created and destroyed at once: no client holds it.
Window gone_window(Display* display) {
  static std::mutex mu;
  static Window gone = 0;
  std::lock_guard lock(mu);
  if (gone == 0) {
    gone = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow(display, gone);
    XFlush(display);
  }
  return gone;
}

bool gone_now() {
  static const long after = env_number("VL_XFAULT_GONE_AFTER_MS");
  if (after < 0 || std::chrono::steady_clock::now() - g_loaded < std::chrono::milliseconds(after)) return false;
  static std::atomic<bool> said{false};
  if (!said.exchange(true)) note("requests now name a window that has gone");
  return true;
}

void hold_at_first_state_request(Display* display, const XEvent* event) {
  static const long pid = env_number("VL_XFAULT_HOLD_PID"), ms = env_number("VL_XFAULT_HOLD_MS");
  static std::atomic<bool> held{false};
  if (pid <= 0 || ms < 0 || held.load() || event == nullptr || event->type != ClientMessage) return;
  if (event->xclient.message_type != XInternAtom(display, "_NET_WM_STATE", True) || held.exchange(true)) return;
  ::kill(pid_t(pid), SIGSTOP);
  note("the window manager held at the first state request");
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    ::kill(pid_t(pid), SIGCONT);
    note("the window manager let go");
  }).detach();
}

void destroy_at_frame_request(Display* display, const XEvent* event) {
  static const bool on = env_number("VL_XFAULT_DESTROY_AT_FRAME_REQUEST") == 1;
  static std::atomic<bool> done{false};
  if (!on || done.load() || event == nullptr || event->type != ClientMessage) return;
  if (event->xclient.message_type != XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", True) || done.exchange(true))
    return;
  XDestroyWindow(display, event->xclient.window);
  XSync(display, False);
  note("the window was destroyed as its frame was first asked for");
}

}  // namespace

extern "C" {

Status XGetWindowAttributes(Display* display, Window window, XWindowAttributes* attributes) {
  static const auto call = real<decltype(&XGetWindowAttributes)>("XGetWindowAttributes");
  static const char* failed = std::getenv("VL_XFAULT_FAILED_ATTRIBUTES");
  const Status answered = call(display, window, attributes);
  if (answered != 0 || failed == nullptr || *failed == '\0') return answered;
  *attributes = XWindowAttributes{};
  attributes->map_state = std::string_view(failed) == "mapped" ? IsViewable : IsUnmapped;
  static std::atomic<bool> said{false};
  if (!said.exchange(true)) note("a failed question about a window left an answer");
  return answered;
}

Bool XTranslateCoordinates(Display* display, Window src, Window dest, int src_x, int src_y, int* dest_x,
                           int* dest_y, Window* child) {
  static const auto call = real<decltype(&XTranslateCoordinates)>("XTranslateCoordinates");
  if (gone_now()) src = gone_window(display);
  return call(display, src, dest, src_x, src_y, dest_x, dest_y, child);
}

Status XSendEvent(Display* display, Window window, Bool propagate, long mask, XEvent* event) {
  static const auto call = real<decltype(&XSendEvent)>("XSendEvent");
  hold_at_first_state_request(display, event);
  destroy_at_frame_request(display, event);
  if (gone_now()) window = gone_window(display);
  return call(display, window, propagate, mask, event);
}

}  // extern "C"
