// The Overlay record: window events made by hand (detached, and attached to a real window on a
// private X server), and the attach, pass, paint, close and detach lifecycle over a known picture.
#include "vl_native/overlay.hpp"

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "vl_enh_ui/tests/headless.hpp"
#include "vl_native/tests/overlay_gl.hpp"
#include "vl_native/tests/overlay_glyphs.hpp"
#include "vl_native/title.hpp"

namespace {

namespace ov = vl_native::overlay;
using ov::EventAnswer;
using namespace vl_native::overlay_gl;

SDL_Event key(Uint32 type, SDL_Scancode code, Uint8 repeat = 0) {
  SDL_Event e{};
  e.type = type;
  e.key.type = type;
  e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  e.key.repeat = repeat;
  e.key.keysym.scancode = code;
  e.key.keysym.sym = SDL_GetKeyFromScancode(code);
  return e;
}
SDL_Event down(SDL_Scancode code, Uint8 repeat = 0) { return key(SDL_KEYDOWN, code, repeat); }
SDL_Event up(SDL_Scancode code) { return key(SDL_KEYUP, code); }

SDL_Event of_type(Uint32 type) {
  SDL_Event e{};
  e.type = type;
  if (type == SDL_TEXTINPUT) std::strcpy(e.text.text, "o");
  if (type == SDL_MOUSEBUTTONDOWN || type == SDL_MOUSEBUTTONUP) e.button.button = SDL_BUTTON_LEFT;
  return e;
}

// A button event where the pointer is, as SDL makes it.
SDL_Event button_at(Uint32 type, ImVec2 at) {
  SDL_Event e = of_type(type);
  e.button.x = int(at.x);
  e.button.y = int(at.y);
  return e;
}

SDL_Event window_event(Uint8 what) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = what;
  e.window.data1 = 400;
  e.window.data2 = 300;
  return e;
}

struct Step {
  const char* what;
  SDL_Event event;
  EventAnswer answer;
  bool open_after;
};

// Keys O and Escape, repeats, and what else an open overlay takes from the shell.
std::vector<Step> event_steps() {
  return {
      {"release of O while closed", up(SDL_SCANCODE_O), EventAnswer::Pass, false},
      {"held O while closed", down(SDL_SCANCODE_O, 1), EventAnswer::Pass, false},
      {"Escape while closed", down(SDL_SCANCODE_ESCAPE), EventAnswer::Pass, false},
      {"another key while closed", down(SDL_SCANCODE_A), EventAnswer::Pass, false},
      {"pointer while closed", of_type(SDL_MOUSEMOTION), EventAnswer::Pass, false},
      {"unknown key while closed", down(SDL_SCANCODE_UNKNOWN), EventAnswer::Pass, false},
      {"O opens", down(SDL_SCANCODE_O), EventAnswer::Opened, true},
      {"its text", of_type(SDL_TEXTINPUT), EventAnswer::Swallowed, true},
      {"held O", down(SDL_SCANCODE_O, 1), EventAnswer::Swallowed, true},
      {"its release", up(SDL_SCANCODE_O), EventAnswer::Swallowed, true},
      {"another key", down(SDL_SCANCODE_A), EventAnswer::Swallowed, true},
      {"pointer", of_type(SDL_MOUSEMOTION), EventAnswer::Swallowed, true},
      {"button", of_type(SDL_MOUSEBUTTONDOWN), EventAnswer::Swallowed, true},
      {"button release", of_type(SDL_MOUSEBUTTONUP), EventAnswer::Swallowed, true},
      {"wheel", of_type(SDL_MOUSEWHEEL), EventAnswer::Swallowed, true},
      {"finger", of_type(SDL_FINGERDOWN), EventAnswer::Swallowed, true},
      {"pinch", of_type(SDL_MULTIGESTURE), EventAnswer::Swallowed, true},
      {"pointer enters", window_event(SDL_WINDOWEVENT_ENTER), EventAnswer::Swallowed, true},
      {"pointer leaves", window_event(SDL_WINDOWEVENT_LEAVE), EventAnswer::Swallowed, true},
      {"resize", window_event(SDL_WINDOWEVENT_SIZE_CHANGED), EventAnswer::Pass, true},
      {"focus lost", window_event(SDL_WINDOWEVENT_FOCUS_LOST), EventAnswer::Pass, true},
      {"focus gained", window_event(SDL_WINDOWEVENT_FOCUS_GAINED), EventAnswer::Pass, true},
      {"close request", window_event(SDL_WINDOWEVENT_CLOSE), EventAnswer::Pass, true},
      {"dropped file", of_type(SDL_DROPFILE), EventAnswer::Pass, true},
      {"quit", of_type(SDL_QUIT), EventAnswer::Pass, true},
      {"O closes", down(SDL_SCANCODE_O), EventAnswer::Closed, false},
      {"release after closing", up(SDL_SCANCODE_O), EventAnswer::Pass, false},
      {"O again", down(SDL_SCANCODE_O), EventAnswer::Opened, true},
      {"Escape closes", down(SDL_SCANCODE_ESCAPE), EventAnswer::Closed, false},
  };
}

void run_steps(ov::Overlay& overlay) {
  for (const Step& s : event_steps()) {
    EXPECT_EQ(overlay.on_window_event(s.event), s.answer) << s.what;
    EXPECT_EQ(overlay.is_open(), s.open_after) << s.what;
  }
}

// A focused text field: O types, Escape still closes.
void text_field_steps(ov::Overlay& overlay) {
  overlay.set_open(true);
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(overlay.context());
  ImGui::GetIO().WantTextInput = true;
  ImGui::SetCurrentContext(previous);
  EXPECT_EQ(overlay.on_window_event(down(SDL_SCANCODE_O)), EventAnswer::Swallowed);
  EXPECT_TRUE(overlay.is_open());
  EXPECT_EQ(overlay.on_window_event(down(SDL_SCANCODE_ESCAPE)), EventAnswer::Closed);
  EXPECT_FALSE(overlay.is_open());
}

TEST(OverlayEvents, Detached) {
  ov::Overlay overlay;
  EXPECT_FALSE(overlay.attached());
  run_steps(overlay);
  text_field_steps(overlay);
  // Nothing to draw or paint without attachment.
  overlay.set_open(true);
  ov::OverlayOptions options;
  EXPECT_FALSE(overlay.run(options, "status"));
  EXPECT_TRUE(overlay.primitives().empty());
  EXPECT_EQ(overlay.tab(), ov::Tab::Game);
}

// Pointer input for the attached overlay goes through the X server: the pointer is moved into
// the window and the press arrives as an SDL event, as it would from the window system.
struct Pointer {
  SDL_Window* window;
  ov::Overlay& overlay;

  void move(ImVec2 at) {
    SDL_WarpMouseInWindow(window, int(at.x), int(at.y));
    pump();
  }
  // One step of the mouse wheel, away from the user for a positive `y`.
  void wheel(int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = y;
    overlay.on_window_event(e);
  }
  void pump() {
    SDL_PumpEvents();
    for (SDL_Event e; SDL_PollEvent(&e);) overlay.on_window_event(e);
  }
  // Hover, press, release: one pass each.
  void click(ImVec2 at, ov::OverlayOptions& options) {
    move(at);
    overlay.run(options, "status");
    overlay.on_window_event(button_at(SDL_MOUSEBUTTONDOWN, at));
    overlay.run(options, "status");
    overlay.on_window_event(button_at(SDL_MOUSEBUTTONUP, at));
    overlay.run(options, "status");
    move(ImVec2(790, 990));
    overlay.run(options, "status");
  }
};

// The widgets of the overlay's passes, seen through an observer in its context.
struct Watch {
  explicit Watch(ov::Overlay& o) : overlay(o) { install(); }
  void install() {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(overlay.context());
    vl_enh_ui::set_observer(&recorder);
    ImGui::SetCurrentContext(previous);
  }
  // One pass; the widgets it drew.
  void pass(ov::OverlayOptions& options) {
    recorder.seen.clear();
    overlay.run(options, "status");
  }
  const vl_enh_ui::testing::Seen* find(std::string_view label) const {
    for (const auto& s : recorder.seen)
      if (s.label == label) return &s;
    return nullptr;
  }
  ImVec2 centre(std::string_view label) const {
    const auto* s = find(label);
    EXPECT_TRUE(s) << label;
    return s ? ImVec2((s->min.x + s->max.x) / 2, (s->min.y + s->max.y) / 2) : ImVec2(-1, -1);
  }
  ov::Overlay& overlay;
  vl_enh_ui::testing::Recorder recorder;
};

// The visible part of the tab body the last pass drew.
ImRect body_rect(ov::Overlay& overlay) {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(overlay.context());
  ImRect out;
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (w->Active && std::string_view(w->Name).starts_with("Options/tab-body")) out = w->InnerClipRect;
  ImGui::SetCurrentContext(previous);
  return out;
}

// The pointer moved (and clicked) by the X test extension, as xdotool and remote desktops do it:
// `commands` for xdotool on the window (%1), the last leaving the pointer at `last`. True once SDL
// has seen it there; the events stay queued for the caller.
bool xtest(SDL_Window* window, const std::string& commands, ImVec2 last) {
  const std::string command = fmt::format("xdotool search --name '^{}$' {} >/dev/null 2>&1",
                                          SDL_GetWindowTitle(window), commands);
  if (std::system(command.c_str()) != 0) return false;
  for (int i = 0; i < 1000; ++i) {
    SDL_PumpEvents();
    int x = -1, y = -1;
    SDL_GetMouseState(&x, &y);
    if (SDL_GetMouseFocus() == window && x == int(last.x) && y == int(last.y)) return true;
    SDL_Delay(10);
  }
  return false;
}
std::string move_to(ImVec2 at) { return fmt::format("mousemove --window %1 {} {}", int(at.x), int(at.y)); }

// The widget of each tab whose tooltip is the longest, found headless where every group is open
// and everything fits on the screen: its label, its tooltip and the header of its group (none
// above the groups).
struct LongestTooltip {
  std::string label, header, text;
};
LongestTooltip longest_tooltip(ov::Tab tab) {
  using vl_enh_ui::testing::Seen;
  vl_enh_ui::testing::Headless ui;
  ov::OverlayOptions options;
  auto body = [&] { ov::overlay_ui(options, tab, "status", true); };
  ui.root_frame(body);
  ui.root_frame(body);
  const std::vector<Seen> seen = ui.seen();
  LongestTooltip best;
  std::string header;
  for (const Seen& s : seen) {
    if (s.state == "open") header = s.label;  // a group held open
    ui.io().MousePos = ImVec2((s.min.x + s.max.x) / 2, (s.min.y + s.max.y) / 2);
    ui.root_frame(body);
    ui.root_frame(body);  // a tooltip shows from its second frame
    const Seen* tip = ui.find("tooltip");
    if (tip && tip->text.size() > best.text.size()) best = {s.label, s.state == "open" ? "" : header, tip->text};
  }
  return best;
}

TEST(OverlayEvents, Attached) {
  NEED_GL();
  ov::Overlay overlay;
  ASSERT_TRUE(overlay.attach(s.window, gl, false));
  run_steps(overlay);
  text_field_steps(overlay);
  overlay.detach();
}

TEST(OverlayLifecycle, AttachPassPaintCloseDetach) {
  NEED_GL();
  ov::Overlay overlay;
  ov::OverlayOptions options;
  ASSERT_TRUE(overlay.attach(s.window, gl, false));
  EXPECT_TRUE(overlay.attached());
  EXPECT_FALSE(overlay.is_open());
  ASSERT_EQ(overlay.pending_textures().size(), 1u);  // the font atlas, whole
  const auto& atlas = overlay.pending_textures()[0];
  EXPECT_EQ(atlas.id, ov::kFontTexture);
  EXPECT_EQ(atlas.rgba.size(), size_t(atlas.width) * atlas.height * 4);
  EXPECT_EQ(overlay.painter()->texture_count(), 0u);
  overlay.detach();
  EXPECT_TRUE(overlay.pending_textures().empty());
  ASSERT_TRUE(overlay.attach(s.window, gl, false));
  EXPECT_EQ(overlay.pending_textures().size(), 1u);  // not twice

  // Closed: a pass does nothing, and a paint only uploads.
  EXPECT_FALSE(overlay.run(options, "status"));
  EXPECT_TRUE(overlay.primitives().empty());

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    overlay.set_open(true);
    EXPECT_FALSE(overlay.run(options, "status"));
    EXPECT_FALSE(overlay.primitives().empty());
    EXPECT_EQ(overlay.pixels_per_point(), 1.0f);
    {
      Target t(s, false);
      ASSERT_TRUE(overlay.paint(t.render_target()));
      EXPECT_TRUE(overlay.painter()->has_texture(ov::kFontTexture));
      EXPECT_TRUE(overlay.pending_textures().empty());
      EXPECT_FALSE(overlay.painter()->last_calls().empty());
      // Away from the window the picture is dimmed to 105/255 of its light.
      auto shot = t.read();
      for (auto [x, y] : {std::pair{5u, 5u}, std::pair{50u, 30u}, std::pair{20u, 55u}}) {
        Rgba want = picture(x, y);
        for (int i = 0; i < 3; ++i) want[i] = uint8_t(std::lround(want[i] * 105.0 / 255));
        expect_near(shot[size_t(y) * kW + x], want, x, y, "dimmed");
      }
    }
    // Closing empties the primitives: nothing is drawn, even before the next pass.
    overlay.set_open(false);
    EXPECT_TRUE(overlay.primitives().empty());
    {
      Target t(s, false);
      ASSERT_TRUE(overlay.paint(t.render_target()));
      EXPECT_EQ(t.read()[size_t(5) * kW + 5], picture(5, 5));
    }
    // A new attachment: a new, empty painter, and the atlas made again before the next drawing.
    overlay.detach();
    EXPECT_FALSE(overlay.attached());
    EXPECT_TRUE(overlay.pending_textures().empty());
    overlay.set_open(true);
    EXPECT_FALSE(overlay.run(options, "status"));
    ASSERT_TRUE(overlay.attach(s.window, gl, false));
    EXPECT_EQ(overlay.painter()->texture_count(), 0u);
    EXPECT_EQ(overlay.pending_textures().size(), 1u);
    overlay.set_open(false);
  }
  overlay.detach();
}

TEST(OverlayLifecycle, TabAndOpenSurviveReattachGroupsCollapse) {
  NEED_GL();
  ov::Overlay overlay;
  ov::OverlayOptions options;
  ASSERT_TRUE(overlay.attach(s.window, gl, false));
  Watch watch(overlay);
  Pointer pointer{s.window, overlay};
  overlay.set_open(true);
  watch.pass(options);
  ASSERT_TRUE(watch.find("Gameplay"));
  pointer.move(watch.centre("Gameplay"));
  if (SDL_GetMouseFocus() != s.window) GTEST_SKIP() << "the X server did not move the pointer into the window";
  pointer.click(watch.centre("Gameplay"), options);
  ASSERT_EQ(overlay.tab(), ov::Tab::Gameplay);
  watch.pass(options);
  ASSERT_TRUE(watch.find("Cheats"));
  EXPECT_FALSE(watch.find("Invincible"));  // headers start closed
  pointer.click(watch.centre("Cheats"), options);
  watch.pass(options);
  EXPECT_TRUE(watch.find("Invincible"));

  // Closing and reopening keeps the tab and the open group.
  ASSERT_EQ(overlay.on_window_event(down(SDL_SCANCODE_ESCAPE)), EventAnswer::Closed);
  ASSERT_EQ(overlay.on_window_event(down(SDL_SCANCODE_O)), EventAnswer::Opened);
  watch.pass(options);
  EXPECT_TRUE(watch.find("Invincible"));

  // Detach and attach while open: still open on the same tab, every group collapsed again.
  overlay.detach();
  ASSERT_TRUE(overlay.attach(s.window, gl, false));
  watch.install();
  EXPECT_TRUE(overlay.is_open());
  EXPECT_EQ(overlay.tab(), ov::Tab::Gameplay);
  watch.pass(options);
  EXPECT_TRUE(watch.find("Reset to original"));
  EXPECT_TRUE(watch.find("Cheats"));
  EXPECT_FALSE(watch.find("Invincible"));

  // The close button ends the pass closed.
  const auto* window = watch.find("Options");
  ASSERT_TRUE(window);
  const float font = 13, pad_x = 4, pad_y = 3;  // the dark style's default font and frame padding
  const ImVec2 close_box(window->max.x - pad_x - font / 2, window->min.y + pad_y + font / 2);
  pointer.move(close_box);
  overlay.run(options, "status");
  overlay.on_window_event(button_at(SDL_MOUSEBUTTONDOWN, close_box));
  bool closed = overlay.run(options, "status");
  overlay.on_window_event(button_at(SDL_MOUSEBUTTONUP, close_box));
  closed = overlay.run(options, "status") || closed;
  EXPECT_TRUE(closed);
  EXPECT_FALSE(overlay.is_open());
  EXPECT_TRUE(overlay.primitives().empty());
  overlay.detach();
}

// Opened in game windows of three sizes on the X server, the options window lies inside each one,
// and its status line draws its dash from the loaded font.
TEST(OverlayLifecycle, WindowInsideGameWindowsOfEverySize) {
  NEED_GL();
  if (!std::filesystem::is_regular_file(ov::kFontPath)) GTEST_SKIP() << ov::kFontPath << " is missing";
  const std::string status(vl_native::title::no_rom_text());
  for (auto [w, h] : {std::pair{256, 240}, std::pair{512, 480}, std::pair{1920, 1080}}) {
    SCOPED_TRACE(fmt::format("{}x{}", w, h));
    auto window = vl_native::gl_window::open("vl overlay size test", w, h);
    ASSERT_TRUE(window) << window.error();
    ASSERT_TRUE(s.pixels->make_current());
    {
      ov::Overlay overlay;
      ov::OverlayOptions options;
      ASSERT_TRUE(overlay.attach(*window, gl, false));
      Watch watch(overlay);
      overlay.set_tab(ov::Tab::Gameplay);
      overlay.set_open(true);
      for (int i = 0; i < 3; ++i) {
        watch.recorder.seen.clear();
        overlay.run(options, status);
      }
      const auto* o = watch.find("Options");
      ASSERT_TRUE(o);
      EXPECT_GE(o->min.x, 0);
      EXPECT_GE(o->min.y, 0);
      EXPECT_LE(o->max.x, float(w));
      EXPECT_LE(o->max.y, float(h));
      EXPECT_TRUE(watch.find(status));
      ImGuiContext* previous = ImGui::GetCurrentContext();
      ImGui::SetCurrentContext(overlay.context());
      EXPECT_EQ(ImGui::GetIO().DisplaySize.x, float(w));
      const ImFontGlyph* dash = ImGui::GetFont()->FindGlyphNoFallback(0x2014);
      EXPECT_TRUE(dash && vl_native::overlay_glyphs::quads_of(dash) == 1) << "the status line's dash";
      ImGui::SetCurrentContext(previous);
      overlay.detach();
    }
    SDL_DestroyWindow(*window);
  }
}

// The longest tooltip of each tab, shown in game windows of two sizes on the X server, lies inside
// the window: wrapped to its width and placed by the toolkit within it.
TEST(OverlayLifecycle, TheLongestTooltipOfEachTabStaysInsideTheGameWindow) {
  NEED_GL();
  if (!std::filesystem::is_regular_file(ov::kFontPath)) GTEST_SKIP() << ov::kFontPath << " is missing";
  const ov::Tab tabs[] = {ov::Tab::Game, ov::Tab::Gameplay, ov::Tab::Graphics};
  std::vector<LongestTooltip> longest;
  for (ov::Tab tab : tabs) longest.push_back(longest_tooltip(tab));
  EXPECT_EQ(longest[0].label, "Widescreen");
  std::string skip;
  for (auto [w, h] : {std::pair{768, 720}, std::pair{300, 280}}) {
    auto window = vl_native::gl_window::open("vl overlay tooltip test", w, h);
    ASSERT_TRUE(window) << window.error();
    ASSERT_TRUE(s.pixels->make_current());
    SDL_SetWindowInputFocus(*window);
    for (int i = 0; i < 200 && SDL_GetKeyboardFocus() != *window; ++i) {
      SDL_PumpEvents();
      SDL_Delay(10);
    }
    {
      ov::Overlay overlay;
      ov::OverlayOptions options;
      ASSERT_TRUE(overlay.attach(*window, gl, false));
      Watch watch(overlay);
      Pointer pointer{*window, overlay};
      overlay.set_open(true);
      for (size_t t = 0; t < std::size(tabs) && skip.empty(); ++t) {
        const LongestTooltip& want = longest[t];
        SCOPED_TRACE(fmt::format("{}x{}, tab {}: {}", w, h, int(tabs[t]), want.label));
        overlay.set_tab(tabs[t]);
        // The widget wholly in view, its group opened first, the body scrolled by the wheel.
        auto reveal = [&](const std::string& label) -> const vl_enh_ui::testing::Seen* {
          for (int step = 0; step < 60; ++step) {
            watch.pass(options);
            watch.pass(options);
            const auto* it = watch.find(label);
            const ImRect body = body_rect(overlay);
            if (!it) return nullptr;
            if (it->min.y >= body.Min.y && it->max.y <= body.Max.y) return it;
            pointer.move(body.GetCenter());
            pointer.wheel(it->min.y < body.Min.y ? 1 : -1);
          }
          return nullptr;
        };
        if (!want.header.empty()) {
          const auto* header = reveal(want.header);
          ASSERT_TRUE(header) << want.header;
          if (!watch.find(want.label)) pointer.click(watch.centre(want.header), options);
        }
        const auto* it = reveal(want.label);
        ASSERT_TRUE(it);
        pointer.move(ImVec2((it->min.x + it->max.x) / 2, (it->min.y + it->max.y) / 2));
        // The toolkit's adapter reads the pointer only while the window has the keyboard focus.
        if (SDL_GetMouseFocus() != *window || SDL_GetKeyboardFocus() != *window) {
          skip = "the X server did not give the window the pointer and the focus";
          break;
        }
        for (int i = 0; i < 3; ++i) watch.pass(options);
        const auto* tip = watch.find("tooltip");
        ASSERT_TRUE(tip);
        EXPECT_EQ(tip->text, want.text);
        EXPECT_GE(tip->min.x, 0);
        EXPECT_GE(tip->min.y, 0);
        EXPECT_LE(tip->max.x, float(w));
        EXPECT_LE(tip->max.y, float(h));
        pointer.move(ImVec2(float(w) - 1, float(h) - 1));
      }
      overlay.detach();
    }
    SDL_DestroyWindow(*window);
    if (!skip.empty()) GTEST_SKIP() << skip;
  }
}

}  // namespace

namespace {

// The overlay attached to the session window, open on the Game tab, with its "Fullscreen" row
// drawn; pointer input goes through the X server by xdotool.
class OverlayPointer : public ::testing::Test {
 protected:
  void SetUp() override {
    session = &vl_native::overlay_gl::session();
    if (!session->skip.empty()) GTEST_SKIP() << session->skip;
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
    ASSERT_TRUE(session->pixels->make_current());
    ASSERT_TRUE(overlay.attach(session->window, session->pixels->gl(), false));
    watch.install();
    overlay.set_tab(ov::Tab::Game);
    overlay.set_open(true);
    watch.pass(options);
    watch.pass(options);
    ASSERT_TRUE(watch.find("Fullscreen"));
  }
  void TearDown() override { overlay.detach(); }

  vl_native::overlay_gl::Session* session = nullptr;
  ov::Overlay overlay;
  ov::OverlayOptions options;
  Watch watch{overlay};
  const ImVec2 away{790, 990};
};

TEST_F(OverlayPointer, AMoveThroughTheTestExtensionShowsATooltip) {
  for (ImVec2 at : {away, watch.centre("Fullscreen")}) {
    if (!xtest(session->window, move_to(at), at)) GTEST_SKIP() << "the X server did not move the pointer into the window";
    Pointer{session->window, overlay}.pump();
  }
  for (int i = 0; i < 3; ++i) watch.pass(options);
  const auto* tip = watch.find("tooltip");
  ASSERT_TRUE(tip) << "no tooltip over the hovered row";
  EXPECT_EQ(tip->text, "Borderless fullscreen (also F11, Alt+Enter or Cmd+Ctrl+F).");
}

// Press, release and a move away that all come in before the next pass: the click counts where
// it was made.
TEST_F(OverlayPointer, AQuickClickCountsWhereItWasMade) {
  const ImVec2 box = watch.centre("Fullscreen");
  for (bool want : {true, false}) {
    // The move away is the last event; once SDL has it, all of them have come in.
    if (!xtest(session->window, move_to(box) + " click 1 " + move_to(away), away))
      GTEST_SKIP() << "the X server did not move the pointer into the window";
    for (SDL_Event e; SDL_PollEvent(&e);) overlay.on_window_event(e);
    for (int i = 0; i < 4; ++i) watch.pass(options);
    EXPECT_EQ(options.fullscreen, want) << "the click was lost";
  }
}

}  // namespace
