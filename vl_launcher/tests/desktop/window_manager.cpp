/*
 * Runs openbox on a private X server and answers a test's questions about where it puts and frames
 * windows. `start` goes from the server to a scratch folder, the X connections, openbox, a probe
 * window and last the work area; the order matters, since the connection that records events must
 * be listening before openbox makes a frame. Property, geometry and pointer requests go over one
 * connection, while the second collects the root's events for `outside_when_opened` to replay.
 * Whatever `start` has made by the time it fails is taken down by the destructor.
 */
#include "vl_launcher/tests/desktop/window_manager.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

// Last: the X11 headers define macros (Bool, Status, None).
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace vl_launcher::testing::desktop {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Placement under the pointer; the rest openbox's defaults.
constexpr const char* kConfig = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <placement><policy>UnderMouse</policy></placement>
  <desktops><number>1</number></desktops>
</openbox_config>
)";

// A window may go while it is looked at (the launcher ending): its requests then answer nothing.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

// Xlib hands back format-32 items as an array of `long`, even where `long` has 64 bits, hence the
// cast. The result is empty when the property is absent, has another type or format, or the window
// has gone, so callers check the size before they index.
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
  if (data) XFree(data);
  return out;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

std::string Box::text() const { return fmt::format("{}x{}+{}+{}", w, h, x, y); }

// Closing `query` makes the server destroy the windows created over it, which is how the panel
// goes.
struct WindowManager::Connections {
  Display* query = nullptr;  // questions, the pointer, the panel
  Display* watch = nullptr;  // the root's children as they are made, configured and mapped
  Window panel = 0;
  std::vector<XEvent> seen;  // what `watch` has received so far
  ~Connections() {
    if (watch) XCloseDisplay(watch);
    if (query) XCloseDisplay(query);
  }
};

std::expected<std::unique_ptr<WindowManager>, StartError> WindowManager::start(int width, int height, int panel) {
  if (run({"sh", "-c", "command -v openbox >/dev/null"}).status != 0)
    return std::unexpected(StartError{true, "openbox is not installed (package openbox)"});
  auto server = vl_testkit::Xvfb::start(fmt::format("{}x{}x24", width, height));
  if (!server) return std::unexpected(StartError{true, server.error()});
  std::unique_ptr<WindowManager> wm(new WindowManager);
  wm->server_ = std::move(*server);
  std::string templ = (fs::temp_directory_path() / "vl-wm-XXXXXX").string();
  // `mkdtemp` writes the final name into `templ` itself. `dir_` is set only once the folder
  // exists, so after a failure here the destructor has nothing to remove.
  if (!::mkdtemp(templ.data())) return std::unexpected(StartError{false, "no scratch folder"});
  wm->dir_ = templ;
  const fs::path config = wm->dir_ / "rc.xml";
  // The temporary stream closes at the end of the statement, so the config is written out before
  // openbox reads it.
  std::ofstream(config) << kConfig;

  // Holds for the whole process. Xlib's default handler exits on an error, so one window gone at
  // the wrong moment would end the test program.
  XSetErrorHandler(ignore_errors);
  wm->x_ = std::make_unique<Connections>();
  Connections& x = *wm->x_;
  x.query = XOpenDisplay(wm->display().c_str());
  x.watch = XOpenDisplay(wm->display().c_str());
  if (!x.query || !x.watch) return std::unexpected(StartError{false, "cannot open " + wm->display()});
  XSelectInput(x.watch, DefaultRootWindow(x.watch), SubstructureNotifyMask);
  // A round trip: the server has taken the event selection in before openbox starts, so no frame
  // is created unseen.
  XSync(x.watch, False);

  const std::string d = wm->dir_.string();
  auto openbox = Process::spawn({"openbox", "--config-file", config.string(), "--sm-disable"},
                                {"DISPLAY=" + wm->display(), "HOME=" + d, "XDG_CONFIG_HOME=" + d + "/config",
                                 "XDG_CACHE_HOME=" + d + "/cache", "XDG_DATA_HOME=" + d + "/data"},
                                wm->dir_ / "openbox-output.txt");
  if (!openbox) return std::unexpected(StartError{false, openbox.error()});
  wm->openbox_.emplace(std::move(*openbox));
  const Window root = DefaultRootWindow(x.query);
  // Gives up when openbox ends or `kPatience` runs out, counted afresh for each call; the error
  // carries what openbox printed.
  auto wait = [&](const std::string& what, const std::function<bool()>& ready) -> std::expected<void, StartError> {
    for (auto deadline = Clock::now() + kPatience; !ready();) {
      if (wm->openbox_->ended() || Clock::now() >= deadline)
        return std::unexpected(StartError{
            false, fmt::format("openbox: {} never came: {}", what, slurp(wm->dir_ / "openbox-output.txt"))});
      std::this_thread::sleep_for(20ms);
    }
    return {};
  };
  if (auto up = wait("_NET_SUPPORTING_WM_CHECK",
                     [&] { return cardinals(x.query, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).size() == 1; });
      !up)
    return std::unexpected(up.error());
  // Openbox drops what is asked of it while it starts: it is ready once it has shown a window
  // (asked again and again until then). With a panel that window is the panel: a dock along the
  // top that keeps windows off its rows (`_NET_WM_STRUT_PARTIAL`: left, right, top, bottom, then
  // the start and end of each); else a window of its own, gone again.
  XSetWindowAttributes attributes{};
  // X refuses a window of zero height, so without a panel the probe is one pixel high.
  const Window probe = XCreateWindow(x.query, root, 0, 0, unsigned(width), unsigned(std::max(panel, 1)), 0,
                                     CopyFromParent, InputOutput, CopyFromParent, 0, &attributes);
  if (panel > 0) {
    const long dock = long(XInternAtom(x.query, "_NET_WM_WINDOW_TYPE_DOCK", False));
    XChangeProperty(x.query, probe, XInternAtom(x.query, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&dock), 1);
    // A 32 pixel panel on a 640 wide screen gives top 32, starting at column 0 and ending at 639,
    // the last column included.
    const long strut[12] = {0, 0, panel, 0, 0, 0, 0, 0, 0, width - 1, 0, 0};
    XChangeProperty(x.query, probe, XInternAtom(x.query, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(strut), 12);
  }
  // A second in the past, so the first pass maps at once; later passes come every 20 ms but ask
  // again only after 250 ms.
  auto last_map = Clock::now() - 1s;
  if (auto up = wait("a window shown",
                     [&] {
                       XWindowAttributes a{};
                       if (XGetWindowAttributes(x.query, probe, &a) && a.map_state == IsViewable) return true;
                       if (Clock::now() - last_map >= 250ms) {
                         XMapWindow(x.query, probe);
                         XSync(x.query, False);
                         last_map = Clock::now();
                       }
                       return false;
                     });
      !up)
    return std::unexpected(up.error());
  if (panel > 0) {
    x.panel = probe;
  } else {
    XDestroyWindow(x.query, probe);
    XSync(x.query, False);
  }
  // 640x480 with a panel of 32 leaves "640x448+0+32". Waiting for it means openbox has counted the
  // strut before a test opens its window.
  const Box usable{0, panel, width, height - panel};
  if (auto up = wait("the work area " + usable.text(), [&] { return wm->work_area().text() == usable.text(); }); !up)
    return std::unexpected(StartError{false, up.error().text + " (it is " + wm->work_area().text() + ")"});
  return wm;
}

// The connections close while their server still runs, since Xlib ends the process when it finds a
// server gone. The folder goes last, after openbox, whose files are in it.
WindowManager::~WindowManager() {
  x_.reset();
  openbox_.reset();
  server_.reset();
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

// The property holds four numbers for each desktop, the first desktop's first. Until it is set the
// box is all zeros, which `start` polls past.
Box WindowManager::work_area() const {
  const std::vector<long> area = cardinals(x_->query, DefaultRootWindow(x_->query), "_NET_WORKAREA", XA_CARDINAL);
  if (area.size() < 4) return {};
  return Box{int(area[0]), int(area[1]), int(area[2]), int(area[3])};
}

void WindowManager::pointer_to(int x, int y) const {
  XWarpPointer(x_->query, 0, DefaultRootWindow(x_->query), 0, 0, 0, 0, x, y);
  // Waits until the server has moved the pointer, so a window another client opens next is placed
  // by the new position.
  XSync(x_->query, False);
}

Box WindowManager::inside(unsigned long window) const {
  Window root = 0, child = 0;
  int x = 0, y = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  if (!XGetGeometry(x_->query, window, &root, &x, &y, &w, &h, &border, &depth)) return {};
  // `XGetGeometry` gives a place relative to the parent, which is the frame for a framed window;
  // this overwrites it with root coordinates.
  XTranslateCoordinates(x_->query, window, root, 0, 0, &x, &y, &child);
  return Box{x, y, int(w), int(h)};
}

Sides WindowManager::frame(unsigned long window) const {
  const std::vector<long> s = cardinals(x_->query, window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
  if (s.size() != 4) return {};
  return Sides{int(s[0]), int(s[1]), int(s[2]), int(s[3])};
}

// The frame window: the window's ancestor that is a child of the root (the window itself when
// nothing framed it).
std::optional<unsigned long> WindowManager::top_level(unsigned long window) const {
  // A window that has gone gives none. So does the root itself: its parent is 0, and the next
  // query fails.
  for (Window at = window;;) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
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
  // The position is already the border's outer corner, but the size leaves the border out: 520
  // wide with a border of 1 is 522.
  return Box{x, y, int(w + 2 * border), int(h + 2 * border)};
}

// Drained events stay in `seen`, so a later call, for this window or another, can replay them from
// the start.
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
  // A frame created at 1x1+0+0, configured to 522x664+100+50 and then mapped gives the configured
  // box; a later resize, as by `maximise`, comes after the return and changes nothing.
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

// Sent to the root, where the window manager listens for such requests. Returning means only that
// the server has the message, so callers poll `maximised`.
void WindowManager::maximise(unsigned long window) const {
  Display* d = x_->query;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, "_NET_WM_STATE", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = 1;  // add
  e.xclient.data.l[1] = long(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False));
  e.xclient.data.l[2] = long(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
  e.xclient.data.l[3] = 1;  // from an application
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XSync(d, False);
}

// Both directions must be set: a window maximised only vertically counts 1 and is not maximised.
bool WindowManager::maximised(unsigned long window) const {
  Display* d = x_->query;
  const std::vector<long> state = cardinals(d, window, "_NET_WM_STATE", XA_ATOM);
  int found = 0;
  for (const char* name : {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"})
    found += std::find(state.begin(), state.end(), long(XInternAtom(d, name, False))) != state.end();
  return found == 2;
}

}  // namespace vl_launcher::testing::desktop
