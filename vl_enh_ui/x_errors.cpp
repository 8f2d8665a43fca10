#include "vl_enh_ui/x_errors.hpp"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include <X11/Xlib.h>
#include <X11/Xproto.h>

namespace vl_enh_ui::x_errors {

namespace {

// The kinds taken, each an error code and, for one that has other causes too, the request it must
// come from.
struct Kind {
  unsigned char code;
  int request;  // -1: any
  const char* name;
};
constexpr std::array<Kind, 3> kKinds = {{
    {BadWindow, -1, "BadWindow"},
    {BadDrawable, -1, "BadDrawable"},
    {BadMatch, X_SetInputFocus, "BadMatch from X_SetInputFocus"},  // the window is no longer viewable
}};

// The program's own windows (0: a free slot), each with whether an error said it has gone.
struct Own {
  std::atomic<unsigned long> window{0};
  std::atomic<bool> gone{false};
};
std::array<Own, 8> g_own;

Own* own_of(unsigned long window) {
  if (window == 0) return nullptr;
  for (Own& o : g_own)
    if (o.window.load() == window) return &o;
  return nullptr;
}

// GLX's first error code, or -1; its GLXBadDrawable is this plus 2 (glxproto.h).
std::atomic<int> g_glx_first_error{-1};
constexpr int kGlxBadDrawable = 2;

bool says_gone(const XErrorEvent& e) {
  const int glx = g_glx_first_error.load();
  return e.error_code == BadWindow || e.error_code == BadDrawable ||
         (glx >= 0 && e.error_code == glx + kGlxBadDrawable);
}

std::atomic<Say> g_say{nullptr};
std::array<std::atomic<uint64_t>, kKinds.size()> g_counts{};
XErrorHandler g_before = nullptr;

int kind_of(const XErrorEvent& e) {
  for (size_t i = 0; i < kKinds.size(); ++i)
    if (e.error_code == kKinds[i].code && (kKinds[i].request < 0 || e.request_code == kKinds[i].request))
      return int(i);
  return -1;
}

std::string error_text(Display* display, int code) {
  char text[128] = {};
  XGetErrorText(display, code, text, sizeof text);
  return text;
}

std::string request_text(Display* display, const XErrorEvent& e) {
  if (e.request_code >= 128) return fmt::format("extension request {}.{}", e.request_code, e.minor_code);
  char name[64] = {};
  const std::string number = std::to_string(e.request_code);
  XGetErrorDatabaseText(display, "XRequest", number.c_str(), "", name, sizeof name);
  return name[0] != '\0' ? fmt::format("{} (request {})", name, e.request_code) : "request " + number;
}

void say(std::string_view line) {
  if (const Say to = g_say.load()) to(line);
}

bool any_own_gone() {
  for (const Own& o : g_own)
    if (o.window.load() != 0 && o.gone.load()) return true;
  return false;
}

int handler(Display* display, XErrorEvent* e) {
  if (Own* own = own_of(e->resourceid)) {
    if (says_gone(*e)) own->gone.store(true);
    if (own->gone.load()) return 0;
  }
  // A graphics context made for a window of the program's own that had gone was never made: its
  // free fails in turn.
  if (e->error_code == BadGC && e->request_code == X_FreeGC && any_own_gone()) return 0;
  const int kind = kind_of(*e);
  if (kind < 0) return g_before ? g_before(display, e) : 0;
  if (g_counts[size_t(kind)].fetch_add(1) > 0) return 0;
  try {
    say(fmt::format("X error ignored: {} from {}, resource {:#x}; later ones of this kind are counted",
                    error_text(display, e->error_code), request_text(display, *e), e->resourceid));
  } catch (...) {
  }
  return 0;
}

}  // namespace

void install(Say to) {
  g_say.store(to);
  static std::once_flag once;
  std::call_once(once, [] { g_before = XSetErrorHandler(handler); });
}

void say_counts() {
  for (size_t i = 0; i < kKinds.size(); ++i) {
    const uint64_t n = g_counts[i].exchange(0);
    if (n > 1) say(fmt::format("X errors ignored: {} of {} in all", n, kKinds[i].name));
  }
}

void own(unsigned long window) {
  if (window == 0 || own_of(window)) return;
  // A free slot, else one of a window that has gone.
  for (const bool take_gone : {false, true})
    for (Own& o : g_own) {
      if (o.window.load() != 0 && !(take_gone && o.gone.load())) continue;
      o.gone.store(false);
      o.window.store(window);
      return;
    }
}

void glx_errors_from(int first_error) { g_glx_first_error.store(first_error); }

void disown(unsigned long window) {
  if (Own* o = own_of(window)) o->window.store(0);
}

bool gone(unsigned long window) {
  const Own* o = own_of(window);
  return o != nullptr && o->gone.load();
}

}  // namespace vl_enh_ui::x_errors
