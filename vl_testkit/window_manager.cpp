/*
 * Runs a private X server, with openbox on it if wanted, and places, inspects and drives windows
 * there. `start` brings up the server, the connections and the panels, then hands over to
 * `start_manager`, which returns once openbox has shown a window and published the expected work
 * area. Questions are answered from window properties and geometry, while requests go to the root
 * window as client messages that openbox handles in its own time, so a caller has to wait for
 * their effect. A separate connection records the root's events from before openbox starts, which
 * lets the opening position of a window be looked up later. Teardown closes the connections first,
 * then ends openbox, then the server.
 */
#include "vl_testkit/window_manager.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <tuple>
#include <vector>
#include <sstream>
#include <thread>

// Last: the X11 headers define macros (Bool, Status, None).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace vl_testkit {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// A loaded machine may take long to start openbox; nothing here depends on its speed.
constexpr auto kStartPatience = 60s;

// Placement under the pointer, title bars in `points` (0: the theme's own); the rest openbox's
// defaults.
std::string openbox_config(int points) {
  // 12 points give two font entries, one each for active and inactive windows; 0 leaves the theme
  // element empty.
  std::string theme;
  if (points > 0)
    for (const char* place : {"ActiveWindow", "InactiveWindow"})
      theme += fmt::format(R"(<font place="{}"><size>{}</size></font>)", place, points);
  return fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <placement><policy>UnderMouse</policy></placement>
  <desktops><number>1</number></desktops>
  <theme>{}</theme>
</openbox_config>
)",
                     theme);
}

// A window may go while it is looked at (its program ending): its requests then answer nothing.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

// Reads up to 256 items of a 32-bit property. Xlib hands such items over as an array of `long`
// even where `long` has 64 bits, hence the element type. A missing property, another type and a
// vanished window all give an empty list, so callers cannot tell them apart.
std::vector<long> cardinals(Display* d, Window w, const char* name, Atom type) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> out;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 256, False, type, &actual, &format, &count, &after,
                         &data) == Success &&
      actual == type && format == 32) {
    const long* values = reinterpret_cast<const long*>(data);
    out.assign(values, values + count);
  }
  // Also reached when the type did not match: Xlib may have allocated a buffer by then, and it
  // belongs to the caller.
  if (data) XFree(data);
  return out;
}

// Whether a client takes the requests of the root's children, as a window manager does.
bool manages(Display* d) {
  // The X server lets only one client at a time select redirection on a window, and
  // `all_event_masks` joins the masks of all clients, so the bit shows that some window manager
  // holds the root.
  XWindowAttributes root{};
  return XGetWindowAttributes(d, DefaultRootWindow(d), &root) && (root.all_event_masks & SubstructureRedirectMask);
}

// A file that cannot be opened reads as an empty string, so error texts can include the output
// unconditionally.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

// An 800 by 546 box at 0,24 reads "800x546+0+24". `start_manager` also compares work areas through
// this text.
std::string Box::text() const { return fmt::format("{}x{}+{}+{}", w, h, x, y); }

// Each connection has its own event queue, so waiting for a state change on `states` cannot
// swallow the events that `watch` collects.
struct WindowManager::Connections {
  Display* query = nullptr;  // questions, the pointer, the panels (which live as long as it)
  Display* watch = nullptr;  // the root's children as they are made, configured and mapped
  Display* states = nullptr;  // the changes of client windows' states, as they come
  // Kept for the life of the connections, so events taken off the queue while looking for one
  // window can still be found for another.
  std::vector<XEvent> seen;  // what `watch` has received so far
  // Checks each pointer because `start` can give up with only some of them open. Closing `query`
  // also destroys the windows made on it, the panels among them.
  ~Connections() {
    if (states) XCloseDisplay(states);
    if (watch) XCloseDisplay(watch);
    if (query) XCloseDisplay(query);
  }
};

// The flag in the error is true when the X server does not start or openbox is not installed, and
// false for the other failures.
std::expected<std::unique_ptr<WindowManager>, DesktopError> WindowManager::start(int width, int height, Panels panels,
                                                                                 Manager manager) {
  auto fail = [](std::string text) { return std::unexpected(DesktopError{false, std::move(text)}); };
  auto server = Xvfb::start(fmt::format("{}x{}x24", width, height));
  if (!server) return std::unexpected(DesktopError{true, server.error()});
  // Owned from here on, so each early return below runs the destructor, which undoes whatever has
  // been set up so far.
  std::unique_ptr<WindowManager> wm(new WindowManager);
  wm->server_ = std::move(*server);
  wm->width_ = width;
  wm->height_ = height;
  wm->panels_ = panels;
  std::string templ = (fs::temp_directory_path() / "vl-wm-XXXXXX").string();
  // `mkdtemp` replaces the six X characters in the string's own buffer, so `templ` holds the real
  // path afterwards.
  if (!::mkdtemp(templ.data())) return fail("no scratch folder");
  wm->dir_ = templ;
  // The temporary stream closes at the end of the statement, so the file is complete before
  // openbox reads it.
  std::ofstream(wm->dir_ / "rc.xml") << openbox_config(0);

  // Applies to the whole process. Xlib's default handler would end the program on the first
  // request for a window that has already gone.
  XSetErrorHandler(ignore_errors);
  wm->x_ = std::make_unique<Connections>();
  Connections& x = *wm->x_;
  x.query = XOpenDisplay(wm->display().c_str());
  x.watch = XOpenDisplay(wm->display().c_str());
  x.states = XOpenDisplay(wm->display().c_str());
  if (!x.query || !x.watch || !x.states) return fail("cannot open " + wm->display());
  // Must come before openbox starts and before any client opens a window: `outside_when_opened`
  // needs the creation event of the frame. The sync makes the server apply the selection before
  // anything else happens.
  XSelectInput(x.watch, DefaultRootWindow(x.watch), SubstructureNotifyMask);
  XSync(x.watch, False);
  if (manager == Manager::Absent) return wm;

  // The panels: docks that keep windows off their rows (`_NET_WM_STRUT_PARTIAL`: left, right,
  // top, bottom, then the start and end of each), shown once openbox runs.
  const Window root = DefaultRootWindow(x.query);
  XSetWindowAttributes attributes{};
  // Each entry is the top row, the height and the strut index (2 for top, 3 for bottom). On a
  // 600-pixel screen a bottom panel of 30 starts at row 570.
  for (auto [y, h, side] : {std::tuple{0, panels.top, 2}, std::tuple{height - panels.bottom, panels.bottom, 3}}) {
    if (h <= 0) continue;
    const Window panel = XCreateWindow(x.query, root, 0, y, unsigned(width), unsigned(h), 0, CopyFromParent,
                                       InputOutput, CopyFromParent, 0, &attributes);
    const long dock = long(XInternAtom(x.query, "_NET_WM_WINDOW_TYPE_DOCK", False));
    XChangeProperty(x.query, panel, XInternAtom(x.query, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&dock), 1);
    // Format 32 expects an array of `long`. Items 8 and 9 are the start and end of the top strut,
    // 10 and 11 those of the bottom one; the starts stay 0 and the end is the last column, 799 for
    // a width of 800.
    long strut[12] = {};
    strut[side] = h;
    strut[side == 2 ? 9 : 11] = width - 1;
    XChangeProperty(x.query, panel, XInternAtom(x.query, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(strut), 12);
    wm->panel_windows_.push_back(panel);
  }
  if (auto up = wm->start_manager(); !up) return std::unexpected(up.error());
  return wm;
}

// Spawns openbox and then waits in three stages: for its check window, for a window it has shown,
// and for the work area. The panels must already exist, since they are mapped here.
std::expected<void, DesktopError> WindowManager::start_manager() {
  auto fail = [](std::string text) { return std::unexpected(DesktopError{false, std::move(text)}); };
  Connections& x = *x_;
  const fs::path config = dir_ / "rc.xml", output = dir_ / "openbox-output.txt";
  // Its own settings, cache and data: nothing of this machine's user is read or written.
  const std::string d = dir_.string();
  std::vector<std::string> args = {"openbox", "--config-file", config.string(), "--sm-disable"};
  std::vector<std::string> vars = {"DISPLAY=" + display(), "HOME=" + d, "XDG_CONFIG_HOME=" + d + "/config",
                                   "XDG_CACHE_HOME=" + d + "/cache", "XDG_DATA_HOME=" + d + "/data"};
  for (char** e = environ; *e; ++e) {
    const std::string_view v(*e);
    // The comparison includes the equals sign, so "HOME=" drops the inherited HOME but not a
    // longer name that begins with the same letters.
    if (std::ranges::none_of(vars, [&](const std::string& own) { return v.starts_with(own.substr(0, own.find('=') + 1)); }))
      vars.emplace_back(v);
  }
  // These pointers lead into `args` and `vars`, so neither vector nor its strings may change
  // between here and the spawn.
  std::vector<char*> argp, envp;
  for (std::string& a : args) argp.push_back(a.data());
  for (std::string& v : vars) envp.push_back(v.data());
  argp.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Truncated at each start, so an error text quotes only this openbox. Standard error is then
  // duplicated from descriptor 1, which has to be open by that point.
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const int spawned = ::posix_spawnp(&openbox_, "openbox", &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // `posix_spawnp` returns the error number itself instead of setting `errno`.
  if (spawned == ENOENT) return std::unexpected(DesktopError{true, "openbox is not installed (package openbox)"});
  if (spawned != 0) {
    openbox_ = -1;
    return fail(fmt::format("openbox: {}", std::strerror(spawned)));
  }

  const Window root = DefaultRootWindow(x.query);
  // Polls `ready` every 20 ms until it holds, openbox ends or the patience runs out. The condition
  // is tested first, so one that already holds returns at once.
  auto wait = [&](const std::string& what, const std::function<bool()>& ready) -> std::expected<void, DesktopError> {
    for (auto deadline = Clock::now() + kStartPatience; !ready();) {
      // A match means that the child has ended and is now reaped. Its process number may be
      // reused, so it is forgotten before anything could signal it.
      if (::waitpid(openbox_, nullptr, WNOHANG) == openbox_) {
        openbox_ = -1;
        return fail(fmt::format("openbox ended before {}: {}", what, slurp(output)));
      }
      if (Clock::now() >= deadline) return fail(fmt::format("openbox: no {} in time: {}", what, slurp(output)));
      std::this_thread::sleep_for(20ms);
    }
    return {};
  };
  // Its check window, not one a window manager killed before it left on the root.
  if (auto up = wait("_NET_SUPPORTING_WM_CHECK", [&] {
        // A leftover property names a window that no longer exists, and the attribute request then
        // fails.
        const std::vector<long> check = cardinals(x.query, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
        XWindowAttributes a{};
        return check.size() == 1 && XGetWindowAttributes(x.query, Window(check[0]), &a) != 0 && manages(x.query);
      });
      !up)
    return std::unexpected(up.error());
  // Openbox drops what is asked of it while it starts: it is ready once it has shown a window,
  // asked again and again until then: the panels, or a window of its own, gone again.
  std::vector<Window> shown = panel_windows_;
  const bool probe = shown.empty();
  XSetWindowAttributes attributes{};
  if (probe)
    shown.push_back(XCreateWindow(x.query, root, 0, 0, unsigned(width_), 1, 0, CopyFromParent, InputOutput,
                                  CopyFromParent, 0, &attributes));
  for (Window w : shown) {
    // Set a second back so that the first pass maps the window at once; later passes repeat the
    // request every 250 ms.
    auto last_map = Clock::now() - 1s;
    auto up = wait("window shown", [&] {
      XWindowAttributes a{};
      // Viewable means that the window and all its ancestors are mapped, so a frame put around it
      // must be showing as well.
      if (XGetWindowAttributes(x.query, w, &a) && a.map_state == IsViewable) return true;
      if (Clock::now() - last_map >= 250ms) {
        XMapWindow(x.query, w);
        XSync(x.query, False);
        last_map = Clock::now();
      }
      return false;
    });
    if (!up) return std::unexpected(up.error());
  }
  if (probe) {
    XDestroyWindow(x.query, shown[0]);
    XSync(x.query, False);
  }
  // With an 800x600 screen, a top panel of 24 and a bottom one of 30, this is 800x546 at 0,24. It
  // matches only once openbox has taken the struts into account.
  const Box usable{0, panels_.top, width_, height_ - panels_.top - panels_.bottom};
  if (auto up = wait("work area " + usable.text(), [&] { return work_area().text() == usable.text(); }); !up)
    return fail(up.error().text + " (it is " + work_area().text() + ")");
  return {};
}

void WindowManager::end_manager() {
  // The kill also works on an openbox stopped by `hold`, so no release is needed first. Afterwards
  // the -1 turns `hold`, `release` and a second call into no-ops.
  if (openbox_ <= 0) return;
  ::kill(openbox_, SIGKILL);
  ::waitpid(openbox_, nullptr, 0);
  openbox_ = -1;
  // Gone once no client takes the root's children's requests.
  for (auto deadline = Clock::now() + kStartPatience; manages(x_->query) && Clock::now() < deadline;)
    std::this_thread::sleep_for(20ms);
}

// The server removes the window without asking the program that made it, unlike a close request
// through the window manager.
void WindowManager::destroy(unsigned long window) const {
  XDestroyWindow(x_->query, window);
  XSync(x_->query, False);
}

WindowManager::~WindowManager() {
  // Closed while the server still runs: Xlib treats a lost server as fatal and would end the
  // process.
  x_.reset();
  release();  // a held one cannot end
  if (openbox_ > 0) end_process(openbox_);
  server_.reset();
  std::error_code ec;
  // Comes after openbox has ended, because its settings and output live in this folder. The error
  // code overload keeps a failed removal from throwing.
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

Box WindowManager::work_area() const {
  const std::vector<long> area = cardinals(x_->query, DefaultRootWindow(x_->query), "_NET_WORKAREA", XA_CARDINAL);
  // The property holds four values per desktop. The configuration sets one desktop, so the first
  // four are the ones wanted; an empty box means that no work area has been published.
  if (area.size() < 4) return {};
  return Box{int(area[0]), int(area[1]), int(area[2]), int(area[3])};
}

// Coordinates are those of the root. Openbox is configured to place windows under the pointer, so
// this decides where the next one opens, and the sync ensures that the pointer has moved on
// return.
void WindowManager::pointer_to(int x, int y) const {
  XWarpPointer(x_->query, 0, DefaultRootWindow(x_->query), 0, 0, 0, 0, x, y);
  XSync(x_->query, False);
}

Box WindowManager::inside(unsigned long window) const {
  Window root = 0, child = 0;
  int x = 0, y = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  if (!XGetGeometry(x_->query, window, &root, &x, &y, &w, &h, &border, &depth)) return {};
  // `XGetGeometry` gives a position relative to the parent, which is the frame once there is one.
  // Translating the window's own origin replaces it: a window at 1,20 inside a borderless frame at
  // 100,50 gives 101,70.
  XTranslateCoordinates(x_->query, window, root, 0, 0, &x, &y, &child);
  return Box{x, y, int(w), int(h)};
}

Sides WindowManager::frame(unsigned long window) const {
  // The order is left, right, top, bottom. A window without the property gives empty sides, which
  // `title_font` reads as not framed yet.
  const std::vector<long> s = cardinals(x_->query, window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
  if (s.size() != 4) return {};
  return Sides{int(s[0]), int(s[1]), int(s[2]), int(s[3])};
}

// The frame window: the window's ancestor that is a child of the root (the window itself when
// nothing framed it).
std::optional<unsigned long> WindowManager::top_level(unsigned long window) const {
  for (Window at = window;;) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    // Fails when the window has gone. The root itself also ends here: its parent is 0, and the
    // next query finds no such window.
    if (!XQueryTree(x_->query, at, &root, &parent, &children, &count)) return std::nullopt;
    if (children) XFree(children);
    if (parent == root) return at;
    at = parent;
  }
}

Box WindowManager::outside(unsigned long window) const {
  const std::optional<unsigned long> frame = top_level(window);
  Window root = 0;
  int x = 0, y = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  if (!frame || !XGetGeometry(x_->query, *frame, &root, &x, &y, &w, &h, &border, &depth)) return {};
  // X counts the border outside the width and height, so a 300-pixel window with a border of 1
  // covers 302.
  return Box{x, y, int(w + 2 * border), int(h + 2 * border)};
}

// Replays the recorded events of the frame up to its first mapping. Created at 10,10, moved to
// 200,150 and then mapped, it gives 200,150; moves after that are not considered. The result is
// empty if the window has gone or its frame has no recorded mapping.
std::optional<Box> WindowManager::outside_when_opened(unsigned long window) {
  const std::optional<unsigned long> frame = top_level(window);
  if (!frame) return std::nullopt;
  XSync(x_->watch, False);  // everything up to now is in
  while (XPending(x_->watch)) {
    XEvent e;
    XNextEvent(x_->watch, &e);
    x_->seen.push_back(e);
  }
  std::optional<Box> at;
  for (const XEvent& e : x_->seen) {
    if (e.type == CreateNotify && e.xcreatewindow.window == *frame) {
      const auto& c = e.xcreatewindow;
      at = Box{c.x, c.y, c.width + 2 * c.border_width, c.height + 2 * c.border_width};
    } else if (e.type == ConfigureNotify && e.xconfigure.window == *frame && at) {
      const auto& c = e.xconfigure;
      at = Box{c.x, c.y, c.width + 2 * c.border_width, c.height + 2 * c.border_width};
    } else if (e.type == MapNotify && e.xmap.window == *frame && at) {
      return at;
    }
  }
  return std::nullopt;
}

bool WindowManager::maximised(unsigned long window) const {
  Display* d = x_->query;
  const std::vector<long> state = cardinals(d, window, "_NET_WM_STATE", XA_ATOM);
  int found = 0;
  for (const char* name : {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"})
    found += std::find(state.begin(), state.end(), long(XInternAtom(d, name, False))) != state.end();
  // Both directions must be set; a window maximised along one axis does not count.
  return found == 2;
}

namespace {
// Window managers listen for such requests on the root; `window` is the one concerned, not the
// receiver. The message holds five longs at most, so `data` must not be longer, and unused ones
// stay 0. The sync only gets the message to the server and says nothing about openbox having acted
// on it.
void send_to_root(Display* d, unsigned long window, const char* message, std::initializer_list<long> data) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, message, False);
  e.xclient.format = 32;
  std::copy(data.begin(), data.end(), e.xclient.data.l);
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XSync(d, False);
}
}  // namespace

void WindowManager::maximise(unsigned long window) const {
  Display* d = x_->query;
  // One state message can carry two atoms, so both directions change in a single request.
  send_to_root(d, window, "_NET_WM_STATE",
               {1 /* add */, long(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False)),
                long(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False)), 1 /* from an application */});
}

// Only asks; `await_fullscreen` with `on` false tells when the state has really gone.
void WindowManager::leave_fullscreen(unsigned long window) const {
  Display* d = x_->query;
  send_to_root(d, window, "_NET_WM_STATE",
               {0 /* remove */, long(XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False)), 0, 2 /* from a pager */});
}

bool WindowManager::fullscreen(unsigned long window) const {
  Display* d = x_->query;
  const std::vector<long> state = cardinals(d, window, "_NET_WM_STATE", XA_ATOM);
  return std::find(state.begin(), state.end(), long(XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False))) != state.end();
}

bool WindowManager::await_fullscreen(unsigned long window, bool on, std::chrono::milliseconds patience) const {
  Display* d = x_->states;
  const Atom state = XInternAtom(d, "_NET_WM_STATE", False);
  const long fullscreen = long(XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False));
  // Selected before the first read of the property, so a change between that read and the wait is
  // queued and not missed.
  XSelectInput(d, window, PropertyChangeMask);
  XSync(d, False);  // changes from here on are seen
  for (const auto deadline = Clock::now() + patience;;) {
    const std::vector<long> now = cardinals(d, window, "_NET_WM_STATE", XA_ATOM);
    // The property decides and the events merely prompt another look, so a state that already fits
    // returns true even with no patience.
    if ((std::find(now.begin(), now.end(), fullscreen) != now.end()) == on) return true;
    for (bool changed = false; !changed;) {
      // `XPending` looks at Xlib's own queue first. Reading the property may already have pulled
      // events off the socket, and `poll` would not report those.
      while (!changed && XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        changed = e.type == PropertyNotify && e.xproperty.window == window && e.xproperty.atom == state;
      }
      // Rounded up, so that a remaining 0.4 ms waits 1 ms instead of spinning through polls of 0
      // ms.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (!changed && left.count() <= 0) return false;
      pollfd ready{ConnectionNumber(d), POLLIN, 0};
      if (!changed) ::poll(&ready, 1, int(std::min<long>(left.count(), 100)));
    }
  }
}

// While stopped, openbox answers nothing and requests pile up at the server; it works through them
// after `release`.
void WindowManager::hold() const {
  if (openbox_ > 0) ::kill(openbox_, SIGSTOP);
}

void WindowManager::release() const {
  if (openbox_ > 0) ::kill(openbox_, SIGCONT);
}

// Writes back the same atoms. The server sends a property event even if the value is unchanged, so
// listeners see a change without a new state.
void WindowManager::touch_state(unsigned long window) const {
  Display* d = x_->query;
  const std::vector<long> state = cardinals(d, window, "_NET_WM_STATE", XA_ATOM);
  XChangeProperty(d, window, XInternAtom(d, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(state.data()), int(state.size()));
  XSync(d, False);
}

std::expected<void, std::string> WindowManager::title_font(int points) {
  Display* d = x_->query;
  // A window of its own shows when the new frames are drawn.
  XSetWindowAttributes attributes{};
  const Window probe = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 64, 64, 0, CopyFromParent, InputOutput,
                                     CopyFromParent, 0, &attributes);
  XMapWindow(d, probe);
  XSync(d, False);
  // Returns false once the patience has run out, and checks the condition before the first sleep.
  auto until = [&](const std::function<bool()>& done) {
    for (auto deadline = Clock::now() + kStartPatience; !done(); std::this_thread::sleep_for(20ms))
      if (Clock::now() >= deadline) return false;
    return true;
  };
  int before = 0;
  std::expected<void, std::string> result;
  // The frame's top extent is the title bar's height, above 0 only once openbox has framed the
  // probe. Without a running openbox this waits out the whole patience.
  if (!until([&] { return (before = frame(probe).top) > 0; })) {
    result = std::unexpected("openbox framed no window");
  } else {
    // The file must be rewritten before the message, since openbox rereads it on being told to
    // reconfigure.
    std::ofstream(dir_ / "rc.xml") << openbox_config(points);
    send_to_root(d, DefaultRootWindow(d), "_OB_CONTROL", {1 /* reconfigure */});
    // Success is a height other than the old one, so a size that leaves the bars equally tall is
    // reported as a failure after the full wait.
    if (!until([&] { return frame(probe).top > 0 && frame(probe).top != before; }))
      result = std::unexpected(fmt::format("openbox kept title bars of {} at {} points", before, points));
  }
  // Every outcome passes here, so the probe never stays on the screen.
  XDestroyWindow(d, probe);
  XSync(d, False);
  return result;
}

void WindowManager::minimise(unsigned long window) const {
  send_to_root(x_->query, window, "WM_CHANGE_STATE", {IconicState});
}

void WindowManager::restore(unsigned long window) const {
  // Asks for activation rather than a state change: openbox brings a minimised window back when it
  // is activated.
  send_to_root(x_->query, window, "_NET_ACTIVE_WINDOW", {2 /* from a pager */, CurrentTime});
}

bool WindowManager::minimised(unsigned long window) const {
  Display* d = x_->query;
  const Atom wm_state = XInternAtom(d, "WM_STATE", False);
  // The type of this property is the atom WM_STATE itself, so asking for a cardinal would find
  // nothing. Its first item is the state; a window that was never managed has none and counts as
  // not minimised.
  const std::vector<long> state = cardinals(d, window, "WM_STATE", wm_state);
  return !state.empty() && state[0] == IconicState;
}

}  // namespace vl_testkit
