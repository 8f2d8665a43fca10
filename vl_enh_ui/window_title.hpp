#pragma once
// A window's title as the window system shows it. On X11, SDL 2 converts the title through the C
// library's locale, which no program of ours sets: in the "C" locale `_NET_WM_NAME` is never
// written for a title beyond ASCII, and `WM_NAME` gets its UTF-8 bytes labelled STRING (Latin-1);
// under a UTF-8 locale `WM_NAME` is labelled with the locale's charset name ("UTF-8"), a type no
// window manager reads. So both properties are written here as UTF8_STRING, the title's own
// bytes, whatever the locale.
#include <SDL.h>

namespace vl_enh_ui::window_title {

// SDL_SetWindowTitle, then on X11 `WM_NAME` and `_NET_WM_NAME` as UTF8_STRING. `title` is UTF-8.
void set(SDL_Window* window, const char* title);

}  // namespace vl_enh_ui::window_title
