// The launcher's window: SDL2 with an OpenGL 3.3 core context, Dear ImGui drawing into it. A
// frame is drawn when input arrives, then twice more so ImGui settles hover and press states;
// while a game runs the wait ends after 250 ms so its end is noticed without input. Nothing is
// drawn while the window is minimised.
#include <stdlib.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>

#include "vl_base/text.hpp"
#include "vl_enh_ui/desktop_video.hpp"
#include "vl_enh_ui/observer.hpp"
#include "vl_enh_ui/own_window.hpp"
#include "vl_enh_ui/sdl_feed.hpp"
#include "vl_enh_ui/window_title.hpp"
#include "vl_enh_ui/wm_frame.hpp"
#include "vl_launcher/app.hpp"
#include "vl_launcher/settings.hpp"
#include "vl_launcher/ui/item_map.hpp"
#include "vl_launcher/ui/window.hpp"
// Last: the X11 headers behind SDL_syswm.h define macros (Bool, Status, None).
#include <SDL.h>
#include <SDL_opengl.h>
#include <SDL_syswm.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>

namespace vl_launcher::app {

namespace {

namespace own_window = vl_enh_ui::own_window;
namespace wm_frame = vl_enh_ui::wm_frame;

constexpr int kSettleFrames = 2;

struct Sdl {
  ~Sdl() { vl_enh_ui::desktop_video::stop(); }
};

// The launcher keeps no log: its notes go to standard error.
void say(std::string_view line) {
  const std::string out = fmt::format("vl-launcher: {}\n", line);
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

std::string failure(const char* what) { return fmt::format("{}({})", what, vl_base::text::debug_quote(SDL_GetError())); }

std::string parent_window_id(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11)
    return fmt::format("x11:{:x}", static_cast<unsigned long>(info.info.x11.window));
  return "";
}

// SDL's failure in the launcher's words: the step, then SDL's text.
std::string failure(const vl_enh_ui::desktop_video::Failure& f) {
  using Step = vl_enh_ui::desktop_video::Failure::Step;
  return fmt::format("{}({})", f.step == Step::Init ? "Init" : "VideoInit", vl_base::text::debug_quote(f.text));
}

// The usable area of the first display (the desktop's panels left out); none when SDL knows none.
std::optional<Rect> usable_area() {
  SDL_Rect r{};
  if (SDL_GetDisplayUsableBounds(0, &r) != 0 || r.w <= 0 || r.h <= 0) return std::nullopt;
  return Rect{r.x, r.y, r.w, r.h};
}

// The window, its frame included, inside the display's usable area, when opened and when
// maximised: its size and minimum no larger than the area leaves. A window that fits as it is
// stays where the window manager puts it; one made smaller is centred in the area.
void fit(SDL_Window* window, const NativeOptions& options, const Rect& usable, const wm_frame::Frame& frame,
         bool shown) {
  const Placement at = place_window(options, usable, Frame{frame.top, frame.left, frame.bottom, frame.right});
  SDL_SetWindowMinimumSize(window, at.min_width, at.min_height);
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  if (w <= at.inside.w && h <= at.inside.h) {
    if (!shown) wm_frame::leave_position(window);
    return;
  }
  SDL_SetWindowSize(window, std::min(w, at.inside.w), std::min(h, at.inside.h));
  wm_frame::move_inside(window, at.inside.x, at.inside.y, frame);
}

// Minimised (or given no size): a frame drawn at size 0 would lay the window out anew and the
// toolkit would lose the places it keeps (scrolls, measures).
bool minimised(SDL_Window* window) {
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  return (SDL_GetWindowFlags(window) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) != 0 || w <= 0 || h <= 0;
}

// Of the X events SDL hands on, only the window's destruction is queued: the others would wake the
// wait for input and draw a frame for nothing.
int only_destroyed(void* window, SDL_Event* e) {
  return e->type != SDL_SYSWMEVENT || static_cast<own_window::OwnWindow*>(window)->destroyed(*e);
}

// Events reach ImGui through the feed, a frame's share at a time (see vl_enh_ui::sdl_feed).
class EventBatch {
 public:
  explicit EventBatch(own_window::OwnWindow& window) : window_(window) { feed_.sync(window.get()); }
  // Queues what came (waiting when told to), then hands ImGui this frame's share; false when the
  // window is to close, also when another client has destroyed it.
  bool pump(bool wait, int timeout_ms) {
    SDL_Event e;
    bool got = feed_.holding() || !wait ? SDL_PollEvent(&e) != 0 : vl_enh_ui::sdl_feed::wait_event(e, timeout_ms);
    had_events_ = got || feed_.holding();
    while (got) {
      if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) return false;
      if (e.type == SDL_SYSWMEVENT)
        window_.destroyed(e);
      else
        feed_.push(e);
      got = SDL_PollEvent(&e);
    }
    if (window_.gone()) {
      say("the window was destroyed by another program; the launcher quits as when its window is closed");
      return false;
    }
    feed_.take([](const SDL_Event& event) { ImGui_ImplSDL2_ProcessEvent(&event); });
    return true;
  }
  bool had_events() const { return had_events_; }
  bool holding() const { return feed_.holding(); }
  // After the backend's NewFrame: the pointer, buttons and modifiers of the events taken.
  void apply(ImGuiIO& io) const { feed_.apply(io); }

 private:
  own_window::OwnWindow& window_;
  vl_enh_ui::sdl_feed::Feed feed_;
  bool had_events_ = false;
};

}  // namespace

std::expected<void, std::string> run() {
  NativeOptions options = native_options();
  ::setenv("SDL_VIDEO_X11_WMCLASS", options.app_id.c_str(), 1);
  SDL_SetHint(SDL_HINT_APP_NAME, options.title.c_str());
  vl_enh_ui::window_title::use_utf8_ctype();  // else SDL keeps a copy of every title it sets
  if (auto opened = vl_enh_ui::desktop_video::start(say); !opened) return std::unexpected(failure(opened.error()));
  Sdl sdl;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  // Hidden until it is placed: a window manager frames a window only once it is shown, so the
  // frame is asked for first, then read again once drawn.
  own_window::OwnWindow window(
      SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, options.width,
                       options.height, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI |
                                           SDL_WINDOW_HIDDEN));
  if (!window.get()) return std::unexpected(failure("CreateWindow"));
  vl_enh_ui::window_title::set(window.get(), options.title.c_str());  // SDL's own X11 title is not UTF-8
  SDL_SetWindowMinimumSize(window.get(), options.min_width, options.min_height);
  const std::optional<Rect> usable = usable_area();
  std::optional<wm_frame::Frame> frame;
  if (usable) {
    frame = wm_frame::announced(window.get());
    fit(window.get(), options, *usable, frame.value_or(wm_frame::Frame{}), false);
  }
  window.show();
  if (usable)
    if (const std::optional<wm_frame::Frame> drawn = wm_frame::drawn(window.get());
        drawn && *drawn != frame.value_or(wm_frame::Frame{}))
      fit(window.get(), options, *usable, *drawn, true);
  // Destroyed by another client as it opened: closed before it was drawn in (a GL context made on
  // a window that has gone reads an answer left unset).
  if (window.gone_now()) {
    say("the window was destroyed by another program as it opened; the launcher quits as when its window is closed");
    return {};
  }
  SDL_GLContext gl = SDL_GL_CreateContext(window.get());
  if (!gl) return std::unexpected(failure("CreateContext"));
  SDL_GL_MakeCurrent(window.get(), gl);
  SDL_GL_SetSwapInterval(1);

  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // no widget memory between runs
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  apply_style(io, ImGui::GetStyle());
  ImGui_ImplSDL2_InitForOpenGL(window.get(), gl);
  ImGui_ImplOpenGL3_Init("#version 330 core");

  std::unique_ptr<ui::ItemMap> item_map;
  if (const char* path = std::getenv(ui::kItemMapEnv.data()); path && *path) {
    item_map = std::make_unique<ui::ItemMap>(path);
    vl_enh_ui::set_observer(item_map.get());
  }

  LauncherApp app = LauncherApp::create(settings::data_dir());
  // A pack folder is read on a thread of its own; its answer wakes the loop to be drawn.
  app.state().pack_checks.on_answer([] {
    SDL_Event e{};
    e.type = SDL_USEREVENT;
    SDL_PushEvent(&e);
  });
  std::string parent = parent_window_id(window.get());
  bool quit = false;
  int settle = kSettleFrames;
  bool hidden = false;
  SDL_SetEventFilter(only_destroyed, &window);
  EventBatch events(window);
  while (!quit) {
    bool wait = settle == 0 && !events.holding();
    if (settle > 0) --settle;
    if (!events.pump(wait, app.state().running ? int(ui::kPlayRedrawMs) : -1)) break;
    if (events.had_events()) settle = kSettleFrames;
    // Nothing is drawn while minimised; the game is still watched, so its end is noticed.
    if (minimised(window.get())) {
      app.state().poll();
      settle = 0;
      if (item_map && !hidden) item_map->hidden();
      hidden = true;
      continue;
    }
    hidden = false;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    events.apply(io);
    ImGui::NewFrame();
    ui::ActionSlot action = app.ui();
    ImGui::Render();
    glViewport(0, 0, int(io.DisplaySize.x * io.DisplayFramebufferScale.x),
               int(io.DisplaySize.y * io.DisplayFramebufferScale.y));
    ImVec4 bg = ImGui::GetStyleColorVec4(ImGuiCol_WindowBg);
    glClearColor(bg.x, bg.y, bg.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(window.get());
    if (ui::needs_another_frame()) settle = std::max(settle, 1);
    if (item_map) item_map->flush(settle == 0 && !events.holding() && !action);
    if (action) {
      // The dialogs block; their effects show from the next frame on.
      if (app.carry_out(*action, parent)) quit = true;
      settle = kSettleFrames;
    }
  }
  SDL_SetEventFilter(nullptr, nullptr);
  app.on_exit();
  vl_enh_ui::set_observer(nullptr);
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  SDL_GL_DeleteContext(gl);
  return {};
}

}  // namespace vl_launcher::app
