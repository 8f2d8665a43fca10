// The feed's frames: which queued events one ImGui frame takes, the pointer and modifiers it
// leaves, and a chord and a click that arrive all at once reaching real ImGui widgets; the wait
// for the next event.
#include "vl_enh_ui/sdl_feed.hpp"

#include <gtest/gtest.h>
#include <imgui_stdlib.h>

#include <cfloat>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "vl_enh_ui/tests/headless.hpp"

namespace {

using vl_enh_ui::sdl_feed::Feed;

SDL_Event key(Uint32 type, SDL_Scancode code, uint16_t mods) {
  SDL_Event e{};
  e.type = type;
  e.key.type = type;
  e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = code;
  e.key.keysym.mod = mods;
  return e;
}
SDL_Event down(SDL_Scancode code, uint16_t mods = 0) { return key(SDL_KEYDOWN, code, mods); }
SDL_Event up(SDL_Scancode code, uint16_t mods = 0) { return key(SDL_KEYUP, code, mods); }
SDL_Event text(const char* t) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  std::snprintf(e.text.text, sizeof e.text.text, "%s", t);
  return e;
}
SDL_Event motion(int x, int y) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.x = x;
  e.motion.y = y;
  return e;
}
SDL_Event button(Uint32 type, int x, int y, Uint8 which = SDL_BUTTON_LEFT) {
  SDL_Event e{};
  e.type = type;
  e.button.button = which;
  e.button.x = x;
  e.button.y = y;
  return e;
}
SDL_Event press(int x, int y) { return button(SDL_MOUSEBUTTONDOWN, x, y); }
SDL_Event release(int x, int y) { return button(SDL_MOUSEBUTTONUP, x, y); }
SDL_Event window(Uint8 what) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = what;
  return e;
}

constexpr uint16_t kCtrl = KMOD_LCTRL;

// How many events each frame takes until the queue is empty.
std::vector<size_t> frames_of(Feed& feed, const std::vector<SDL_Event>& events) {
  for (const SDL_Event& e : events) feed.push(e);
  std::vector<size_t> out;
  while (feed.holding() && out.size() < 20) out.push_back(feed.take([](const SDL_Event&) {}));
  return out;
}

TEST(SdlFeed, EachFrameTakesWhatOneSampleCanShow) {
  struct Case {
    const char* what;
    std::vector<SDL_Event> events;
    std::vector<size_t> frames;
  };
  const Case cases[] = {
      {"moves and text alone: one frame", {motion(1, 1), motion(2, 2), text("a"), window(SDL_WINDOWEVENT_EXPOSED)}, {4}},
      {"a key pressed and released: the release waits",
       {down(SDL_SCANCODE_A), text("a"), up(SDL_SCANCODE_A), down(SDL_SCANCODE_B)}, {2, 2}},
      {"an instant chord: the key with Ctrl held, then the releases",
       {down(SDL_SCANCODE_LCTRL, kCtrl), down(SDL_SCANCODE_A, kCtrl), up(SDL_SCANCODE_A, kCtrl),
        up(SDL_SCANCODE_LCTRL)},
       {2, 2}},
      {"Ctrl let go after a key pressed in the frame waits",
       {down(SDL_SCANCODE_A, kCtrl), up(SDL_SCANCODE_LCTRL), up(SDL_SCANCODE_A)}, {1, 2}},
      {"a key released that was pressed before: one frame", {up(SDL_SCANCODE_A), down(SDL_SCANCODE_B)}, {2}},
      {"a quick click: press, then release, then the move away",
       {motion(10, 10), press(10, 10), release(10, 10), motion(300, 300)}, {2, 1, 1}},
      {"text after a press stays in its frame, up to the next pointer event",
       {press(5, 5), text("x"), release(5, 5), text("y")}, {2, 2}},
      {"leaving after a press waits", {press(5, 5), window(SDL_WINDOWEVENT_LEAVE)}, {1, 1}},
  };
  for (const Case& c : cases) {
    Feed feed;
    EXPECT_EQ(frames_of(feed, c.events), c.frames) << c.what;
  }
}

TEST(SdlFeed, ThePointerAndModifiersAreThoseOfTheTakenEvents) {
  vl_enh_ui::testing::Headless ui;
  Feed feed;
  for (const SDL_Event& e : {motion(10, 20), press(11, 21), release(12, 22), motion(300, 400)}) feed.push(e);
  struct Want {
    ImVec2 pos;
    bool down;
  };
  for (Want want : {Want{{11, 21}, true}, Want{{12, 22}, false}, Want{{300, 400}, false}}) {
    feed.take([](const SDL_Event&) {});
    feed.apply(ui.io());
    EXPECT_EQ(ui.io().MousePos.x, want.pos.x);
    EXPECT_EQ(ui.io().MousePos.y, want.pos.y);
    EXPECT_EQ(ui.io().MouseDown[0], want.down);
  }
  // Out of the window with no button held: no pointer; a right button held keeps it.
  feed.push(window(SDL_WINDOWEVENT_LEAVE));
  feed.take([](const SDL_Event&) {});
  feed.apply(ui.io());
  EXPECT_EQ(ui.io().MousePos.x, -FLT_MAX);
  feed.push(button(SDL_MOUSEBUTTONDOWN, 500, 10, SDL_BUTTON_RIGHT));
  feed.take([](const SDL_Event&) {});
  feed.apply(ui.io());
  EXPECT_EQ(ui.io().MousePos.x, 500);
  EXPECT_TRUE(ui.io().MouseDown[1]);

  // Modifiers come from the key events, whatever the keyboard holds when the frame is drawn.
  feed.push(down(SDL_SCANCODE_A, KMOD_LCTRL | KMOD_RSHIFT));
  feed.take([](const SDL_Event&) {});
  feed.apply(ui.io());
  EXPECT_TRUE(ui.io().KeyCtrl);
  EXPECT_TRUE(ui.io().KeyShift);
  EXPECT_FALSE(ui.io().KeyAlt);
  // Noted events (the overlay while closed) move the pointer too, without queuing.
  feed.note(motion(7, 8));
  EXPECT_FALSE(feed.holding());
  EXPECT_EQ(feed.pointer().x, 7);
}

// The events as the platform backend would hand them to ImGui (keys by scancode, text by
// character), then the feed's pointer and modifiers: ImGui's own widgets over frames.
struct Frames {
  vl_enh_ui::testing::Headless ui{ImVec2(400, 300)};
  Feed feed;
  Frames() {
    ui.io().KeyMap[ImGuiKey_A] = SDL_SCANCODE_A;
    ui.io().KeyMap[ImGuiKey_Backspace] = SDL_SCANCODE_BACKSPACE;
  }
  template <class F>
  void until_taken(F&& body) {
    for (int i = 0; i < 20 && (feed.holding() || i < 3); ++i) {
      feed.take([&](const SDL_Event& e) {
        if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP)
          ui.io().KeysDown[e.key.keysym.scancode] = e.type == SDL_KEYDOWN;
        if (e.type == SDL_TEXTINPUT) ui.io().AddInputCharactersUTF8(e.text.text);
      });
      feed.apply(ui.io());
      ui.frame(body);
    }
  }
};

TEST(SdlFeed, AnInstantChordAndAQuickClickReachImGuiWidgets) {
  Frames f;
  std::string field = "hello";
  int clicks = 0;
  ImVec2 box_min, button_min;
  auto body = [&] {
    ImGui::InputText("##field", &field);
    box_min = ImGui::GetItemRectMin();
    if (ImGui::Button("Go")) ++clicks;
    button_min = ImGui::GetItemRectMin();
  };
  f.until_taken(body);
  const int bx = int(box_min.x) + 5, by = int(box_min.y) + 5;
  for (const SDL_Event& e : {motion(bx, by), press(bx, by), release(bx, by)}) f.feed.push(e);
  f.until_taken(body);
  ASSERT_TRUE(ImGui::GetIO().WantTextInput) << "the field took no focus";
  for (const SDL_Event& e : {down(SDL_SCANCODE_LCTRL, kCtrl), down(SDL_SCANCODE_A, kCtrl), up(SDL_SCANCODE_A, kCtrl),
                             up(SDL_SCANCODE_LCTRL), down(SDL_SCANCODE_X), text("x"), up(SDL_SCANCODE_X)})
    f.feed.push(e);
  f.until_taken(body);
  EXPECT_EQ(field, "x");

  const int gx = int(button_min.x) + 4, gy = int(button_min.y) + 4;
  for (const SDL_Event& e : {motion(gx, gy), press(gx, gy), release(gx, gy), motion(390, 290)}) f.feed.push(e);
  f.until_taken(body);
  EXPECT_EQ(clicks, 1);
}

// An event already there is taken at once whatever the deadline; with none, a wait of 0 ms (or
// of a few) ends without one, and a longer one or one without a deadline ends with the next to
// come. A wait that never ends is ended after a minute by an event, and fails its row.
TEST(SdlFeed, AWaitEndsAtItsDeadlineOrWithTheNextEvent) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
  struct Row {
    const char* what;
    int timeout_ms;
    bool queued, comes, got;
  };
  const Row rows[] = {
      {"one there, 0 ms", 0, true, false, true},
      {"one there, no deadline", -1, true, false, true},
      {"none, 0 ms", 0, false, false, false},
      {"none, 5 ms", 5, false, false, false},
      {"one comes, a minute", 60000, false, true, true},
      {"one comes, no deadline", -1, false, true, true},
  };
  SDL_Event user{};
  user.type = SDL_USEREVENT;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    if (row.queued) {
      ASSERT_EQ(SDL_PushEvent(&user), 1);
    }
    auto waited = std::async(std::launch::async, [&] {
      SDL_Event e{};
      return vl_enh_ui::sdl_feed::wait_event(e, row.timeout_ms) && e.type == SDL_USEREVENT;
    });
    if (row.comes) {
      EXPECT_EQ(SDL_PushEvent(&user), 1);
    }
    const bool ended = waited.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
    if (!ended) SDL_PushEvent(&user);
    EXPECT_TRUE(ended) << "still waiting";
    EXPECT_EQ(waited.get(), row.got);
  }
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

}  // namespace
