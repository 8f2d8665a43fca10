#pragma once
// X protocol errors that are no fault of the program: a request naming a window or a drawable
// that has gone (a window manager destroyed a frame, a window went at quit while a request naming
// it was on its way), or one the window manager has made moot (the focus given to a window it has
// just unmapped). Xlib's own handler ends the program at the first such error; here each is
// counted, the first of its kind said at once and the count at the end, and the program goes on.
// Any other error goes to the handler in place before (Xlib's, which ends the program), and a lost
// connection (Xlib's I/O error) still ends it.
//
// The program's own windows are told apart: any client may destroy any window, and a BadWindow, a
// BadDrawable or GLX's GLXBadDrawable naming one of them says it has gone. Such an error is the
// owner's to act on (the window closed), and from then on every error naming that window is taken,
// neither said nor counted, as is the failed free of a graphics context made for it.
#include <string_view>

namespace vl_enh_ui::x_errors {

// Where lines go: the program's log, or its standard error.
using Say = void (*)(std::string_view line);

// Puts the handler in place, once; a later call changes only where lines go. Called before SDL's
// video starts, so that SDL's own handler passes errors on to this one and puts it back at its end.
void install(Say say);

// For each kind that came more than once, the count in all, a line each; then counting starts
// again. Called once the program's displays are closed.
void say_counts();

// A window of the program's own, from now on, until `disown`; one that has gone may be kept so.
// At most a few at once: beyond them the slot of one that has gone is taken, else none.
void own(unsigned long window);
// GLX's first error code on the program's display (XQueryExtension), so that its GLXBadDrawable
// is known.
void glx_errors_from(int first_error);
void disown(unsigned long window);
// Whether an error has said the window of the program's own has gone.
bool gone(unsigned long window);

}  // namespace vl_enh_ui::x_errors
