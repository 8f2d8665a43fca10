// The window title on a private X server: both title properties hold the title's own UTF-8 bytes
// as UTF8_STRING, under the "C" locale every program starts in and under a UTF-8 one. Under other
// video drivers SDL's own title alone.
#include "vl_enh_ui/window_title.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <malloc.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>

#include "vl_testkit/xvfb.hpp"
// Last: the X11 headers behind SDL_syswm.h define macros (Bool, Status, None).
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

struct Property {
  std::string type, bytes;
  bool operator==(const Property&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const Property& p) {
    return os << p.type << " \"" << p.bytes << '"';
  }
};

// SDL's Wayland driver, which cannot run here, describes its windows as Wayland ones: while this is
// set, the windows of the driver in use are described so.
bool as_wayland = false;

}  // namespace

// In place of SDL's own for this program; SDL's answers unless `as_wayland`.
extern "C" SDL_bool SDL_GetWindowWMInfo(SDL_Window* window, SDL_SysWMinfo* info) {
  if (as_wayland) {
    std::memset(&info->info, 0, sizeof info->info);
    info->subsystem = SDL_SYSWM_WAYLAND;
    return SDL_TRUE;
  }
  using Real = SDL_bool (*)(SDL_Window*, SDL_SysWMinfo*);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "SDL_GetWindowWMInfo"));
  return real(window, info);
}

namespace {

// Read on a connection of its own, as a window manager reads it.
std::optional<Property> read(::Display* d, ::Window w, const char* name) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 4096, False, AnyPropertyType, &type, &format, &count,
                         &after, &data) != Success ||
      type == 0)
    return std::nullopt;
  char* type_name = XGetAtomName(d, type);
  Property p{type_name, std::string(reinterpret_cast<const char*>(data), count)};
  XFree(type_name);
  XFree(data);
  return p;
}

const char* const titles[] = {
    "vorlen launcher",                                              // ASCII, which SDL's own path gets right
    "vorlen \xE2\x80\x94 no ROM: drop a .nes file",                 // the em dash of every game title
    "vorlen \xE2\x80\x94 60.0 fps [PAUSED \xE2\x80\x94 press P]",   // two of them
    "caf\xC3\xA9",                                                  // Latin-1, one byte in a STRING
    "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0 \xF0\x9F\x8E\xAE",        // beyond Latin-1 and the BMP
};

// A hidden window of SDL's X11 driver on the shared server, and a connection of its own that
// reads it as a window manager does.
struct X11Window {
  void open(const std::string& display) {
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window = SDL_CreateWindow("", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info));
    reader = XOpenDisplay(display.c_str());
    ASSERT_NE(reader, nullptr);
  }
  ~X11Window() {
    if (reader) XCloseDisplay(reader);
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
  }
  // Both properties hold the title's own bytes as UTF8_STRING, and SDL's record the title.
  void expect_title(const char* title) const {
    XSync(info.info.x11.display, False);
    const std::optional<Property> want = Property{"UTF8_STRING", title};
    EXPECT_EQ(read(reader, info.info.x11.window, "_NET_WM_NAME"), want);
    EXPECT_EQ(read(reader, info.info.x11.window, "WM_NAME"), want);
    EXPECT_STREQ(SDL_GetWindowTitle(window), title);
  }

  SDL_Window* window = nullptr;
  SDL_SysWMinfo info{};
  ::Display* reader = nullptr;
};

TEST(WindowTitle, BothPropertiesHoldTheTitleAsUtf8InEveryLocale) {
  auto display = vl_testkit::shared_xvfb();
  if (!display) GTEST_SKIP() << display.error();
  X11Window w;
  ASSERT_NO_FATAL_FAILURE(w.open(*display));

  const std::string before = std::setlocale(LC_CTYPE, nullptr);
  for (const char* locale : {"C", "C.UTF-8"}) {
    if (!std::setlocale(LC_CTYPE, locale)) continue;  // a C library without a built-in UTF-8 locale
    for (const char* title : titles) {
      SCOPED_TRACE(::testing::Message() << locale << ": " << title);
      vl_enh_ui::window_title::set(w.window, title);
      w.expect_title(title);
    }
  }
  std::setlocale(LC_CTYPE, before.c_str());
}

// The game's title changes at every redraw while its frame rate or drop count moves: under the
// locale the programs set, 100,000 changes leave the heap as it was, and the last title reaches
// both properties whole.
TEST(WindowTitle, ManyTitleChangesKeepNothingOnTheHeap) {
  auto display = vl_testkit::shared_xvfb();
  if (!display) GTEST_SKIP() << display.error();
  const std::string before = std::setlocale(LC_CTYPE, nullptr);
  if (!vl_enh_ui::window_title::use_utf8_ctype()) GTEST_SKIP() << "no UTF-8 locale in this C library";
  X11Window w;
  ASSERT_NO_FATAL_FAILURE(w.open(*display));

  char title[128];
  auto set = [&](int i) {
    std::snprintf(title, sizeof title, "vorlen \xE2\x80\x94 %d.%d fps, underruns 0 [audio off] [DROP %d]", 50 + i % 11,
                  i % 10, i);
    vl_enh_ui::window_title::set(w.window, title);
    SDL_PumpEvents();  // as the event loop does: the property changes come back as events
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  };
  for (int i = 0; i < 1000; ++i) set(i);  // whatever SDL and Xlib keep for good
  const size_t heap_before = mallinfo2().uordblks;
  for (int i = 0; i < 100000; ++i) set(i);
  const size_t heap_after = mallinfo2().uordblks;
  EXPECT_LT(double(heap_after) - double(heap_before), 1024.0 * 1024.0) << heap_before << " -> " << heap_after;
  w.expect_title(title);
  std::setlocale(LC_CTYPE, before.c_str());
}

TEST(WindowTitle, OffX11OnlySdlsOwnTitleIsSet) {
  // No X server behind these windows: nothing may be written through one.
  struct Case {
    const char* driver;
    bool wayland;
  };
  for (const Case& c : {Case{"dummy", false}, Case{"offscreen", false}, Case{"dummy", true}}) {
    const char* driver = c.driver;
    SCOPED_TRACE(std::string(driver) + (c.wayland ? ", its window described as a Wayland one" : ""));
    ::setenv("SDL_VIDEODRIVER", driver, 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    ASSERT_STREQ(SDL_GetCurrentVideoDriver(), driver);
    SDL_Window* window = SDL_CreateWindow("", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    as_wayland = c.wayland;
    for (const char* title : titles) {
      vl_enh_ui::window_title::set(window, title);
      EXPECT_STREQ(SDL_GetWindowTitle(window), title);
    }
    as_wayland = false;
    SDL_DestroyWindow(window);
    SDL_Quit();
  }
  ::unsetenv("SDL_VIDEODRIVER");
}

}  // namespace
