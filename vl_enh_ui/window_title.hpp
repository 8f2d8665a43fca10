#pragma once
// A window's title as the window system shows it. On X11, SDL 2 converts the title through the C
// library's locale: in the "C" locale, where every program starts, `_NET_WM_NAME` is never
// written for a title beyond ASCII, and `WM_NAME` gets its UTF-8 bytes labelled STRING (Latin-1);
// under a UTF-8 locale `WM_NAME` is labelled with the locale's charset name ("UTF-8"), a type no
// window manager reads. So both properties are written here as UTF8_STRING, the title's own
// bytes, whatever the locale. Under the "C" locale SDL also keeps the text it failed to convert,
// at every title change; under a UTF-8 one the conversion succeeds and frees it
// (`use_utf8_ctype`).
#include <SDL.h>

namespace vl_enh_ui::window_title {

// SDL_SetWindowTitle, then on X11 `WM_NAME` and `_NET_WM_NAME` as UTF8_STRING. `title` is UTF-8.
void set(SDL_Window* window, const char* title);

// Before SDL's video starts, while no other thread runs: LC_CTYPE becomes "C.UTF-8" unless it
// already names a UTF-8 locale; the other categories stay as they are. False when the C library
// has no such locale.
bool use_utf8_ctype();

}  // namespace vl_enh_ui::window_title
