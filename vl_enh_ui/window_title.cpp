#include "vl_enh_ui/window_title.hpp"

#include <langinfo.h>

#include <clocale>
#include <cstring>
#include <initializer_list>

// Last: the X11 headers behind SDL_syswm.h define macros (Bool, Status, None).
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace vl_enh_ui::window_title {

void set(SDL_Window* window, const char* title) {
  SDL_SetWindowTitle(window, title);
  SDL_SysWMinfo info{};
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  // On SDL's own connection, after its requests: the server applies these last.
  ::Display* display = info.info.x11.display;
  const ::Window xwindow = info.info.x11.window;
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);  // Xlib keeps interned atoms
  const auto* bytes = reinterpret_cast<const unsigned char*>(title);
  const int length = int(std::strlen(title));
  for (Atom property : {Atom(XA_WM_NAME), XInternAtom(display, "_NET_WM_NAME", False)})
    XChangeProperty(display, xwindow, property, utf8, 8, PropModeReplace, bytes, length);
  XFlush(display);
}

bool use_utf8_ctype() {
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return true;
  return std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
}

}  // namespace vl_enh_ui::window_title
