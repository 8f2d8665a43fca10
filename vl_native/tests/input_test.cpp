/*
 * Checks how keys, pads, movies and outside masks become one button byte per player, frame by
 * frame. Most tests fill an InputState, call current_inputs once for each frame and compare the
 * returned pair, player 1 first. The direction memory, the movie position and the pad claims live
 * in that state and carry over between calls, so the order of steps matters and independent cases
 * start from a fresh state. The masks and requests of external_pad are shared by the whole process
 * instead: tests that set masks clear them on exit, and requests are emptied by being taken.
 */
#include "vl_native/input.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "vl_native/external_pad.hpp"
#include "vl_testkit/alloc_count.hpp"
#include "vl_native/tests/fake_pads.hpp"
#include "vl_testkit/stderr_capture.hpp"

namespace input = vl_native::input;
namespace ext = vl_native::external_pad;
using vl_native::config::NativeConfig;
using vl_native::fake_pads::FakePads;
using input::Button;
using input::InputState;

namespace {

// One bit per button in the byte the game receives. The bindings below use bit numbers rather than
// these values, so binding 3 means START (1 << 3 = 0x08).
constexpr std::uint8_t A = 0x01, B = 0x02, SEL = 0x04, START = 0x08, UP = 0x10, DOWN = 0x20, LEFT = 0x40,
                       RIGHT = 0x80;

// The masks outlive a test, so a leftover bit would show up in the live input of later tests.
// Clearing in a destructor also covers a test that returns early on a fatal assertion.
struct MaskReset {
  ~MaskReset() { ext::clear_masks(); }
};

// Gives the state ownership of a new fake and returns a reference for driving it. The reference is
// taken before the move, which leaves f null, and it dangles once s.gamepads is replaced or s is
// destroyed.
FakePads& with_fake(InputState& s) {
  auto f = std::make_unique<FakePads>();
  FakePads& ref = *f;
  s.gamepads = std::move(f);
  return ref;
}

}  // namespace

TEST(Opposing, Sequences) {
  // Each case: the raw bytes of successive frames and what reaches the game.
  struct Step {
    std::uint8_t raw, out;
  };
  // A direction newly pressed against a held one wins, and keeps winning while both stay down. In
  // the first case frame 2 has nothing new, so RIGHT must come from the memory; in frame 4 LEFT is
  // the new one and takes over. When both arrive in the same frame there is no later one to
  // prefer, so the result is neither.
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"left, then right wins, left released, left again wins",
       {{LEFT, LEFT}, {LEFT | RIGHT, RIGHT}, {LEFT | RIGHT, RIGHT}, {RIGHT, RIGHT}, {LEFT | RIGHT, LEFT}, {0, 0}}},
      {"both at once: neither until one is released",
       {{LEFT | RIGHT, 0}, {LEFT | RIGHT, 0}, {LEFT, LEFT}, {LEFT | RIGHT, RIGHT}}},
      {"vertical on its own memory, buttons pass",
       {{UP | A, UP | A}, {UP | DOWN | LEFT | START, DOWN | LEFT | START}, {UP | DOWN | LEFT | RIGHT, DOWN | RIGHT},
        {UP | DOWN | B | SEL, DOWN | B | SEL}, {UP, UP}}},
  };
  for (const auto& c : cases) {
    // One memory serves all frames of a case, since each result depends on the frames before it; a
    // new one per case keeps an earlier winner from leaking in.
    input::OpposingMemory mem;
    for (std::size_t i = 0; i < c.steps.size(); ++i)
      EXPECT_EQ(input::resolve_opposing(mem, c.steps[i].raw), c.steps[i].out) << c.name << ", frame " << i;
  }
}

// Both arrows are down before the first frame, so neither is the later one and the rule cancels
// them to 0x00. With the option on, the pair passes as LEFT | RIGHT = 0xC0.
TEST(Opposing, AllowedSendsBothAndRuleAppliesThroughCurrentInputs) {
  for (bool allow : {false, true}) {
    NativeConfig cfg;
    cfg.allow_opposing_directions = allow;
    InputState s;
    s.keyboard.set("ArrowLeft", true);
    s.keyboard.set("ArrowRight", true);
    EXPECT_EQ(input::current_inputs(s, cfg, false).first, allow ? 0xC0 : 0x00) << allow;
  }
}

TEST(Keyboard, NamedKeysAndBindings) {
  NativeConfig cfg;
  // Replaces the default bindings. Valid bits are 0 to 7, so 8 falls outside the byte, while KeyX
  // and KeyA share bit 1 to check that keys are merged by OR.
  cfg.keys.map = {{"KeyQ", 0}, {"KeyZ", 8}, {"KeyX", 1}, {"KeyA", 1}, {"Enter", 3}};
  InputState s;
  s.keyboard.set("KeyQ", true);  // not a named key: never held
  s.keyboard.set("KeyZ", true);  // bit 8: ignored
  EXPECT_FALSE(s.keyboard.held("KeyQ"));
  EXPECT_TRUE(s.keyboard.held("KeyZ"));
  EXPECT_EQ(input::current_inputs(s, cfg, false).first, 0);
  s.keyboard.set("KeyX", true);
  s.keyboard.set("KeyA", true);  // two keys on one bit
  s.keyboard.set("Enter", true);
  EXPECT_EQ(input::current_inputs(s, cfg, false).first, B | START);
  // KeyA still holds bit 1, so releasing KeyX must not drop B.
  s.keyboard.set("KeyX", false);
  EXPECT_EQ(input::current_inputs(s, cfg, false).first, B | START);
  s.keyboard.set("KeyA", false);
  s.keyboard.set("Enter", false);
  EXPECT_EQ(input::current_inputs(s, cfg, false).first, 0);
}

TEST(Keyboard, PlayerTwoKeysOnlyInCoop) {
  NativeConfig cfg;  // default maps: player 2's A on KeyG, Up on KeyW
  InputState s;
  s.keyboard.set("KeyG", true);
  s.keyboard.set("KeyW", true);
  // Outside co-op the second byte stays 0, and player 2's keys do not spill over to player 1
  // either.
  EXPECT_EQ(input::current_inputs(s, cfg, false), std::make_pair(std::uint8_t(0), std::uint8_t(0)));
  EXPECT_EQ(input::current_inputs(s, cfg, true), std::make_pair(std::uint8_t(0), std::uint8_t(A | UP)));
}

TEST(Movie, PlaybackThenLiveInput) {
  MaskReset reset;
  NativeConfig cfg;
  vl_verify::MovieTrack track(40);
  // The cast wraps the product to one byte, giving a varied pattern: frame 0 is 0x0C, frame 1 is
  // 0x31.
  for (std::size_t i = 0; i < track.size(); ++i) track[i] = std::uint8_t(i * 37 + 0x0C);  // Select and Start set
  track[35] = LEFT | RIGHT;  // no opposing rule during playback
  ext::HW_MASK[0] = A;       // nor masks
  // The state is rebuilt for each pass, because playback moves through the track and the second
  // pass has to start at frame 0 again.
  for (bool coop : {false, true}) {
    InputState s;
    s.movie = track;
    s.p2_follow = 30;
    s.keyboard.set("KeyX", true);  // nor keys
    for (std::size_t i = 0; i < track.size(); ++i) {
      auto [p1, p2] = input::current_inputs(s, cfg, coop);
      EXPECT_EQ(p1, track[i]) << i;
      // Player 2 repeats player 1's byte from 30 frames earlier, with Select and Start (0x0C)
      // removed. Frame 30 reads track[0] = 0x0C and yields 0; frame 31 reads track[1] = 0x31 and
      // keeps it whole. Before frame 30 there is nothing to follow.
      std::uint8_t want = coop && i >= 30 ? track[i - 30] & 0xF3 : 0;
      EXPECT_EQ(p2, want) << "coop " << coop << ", frame " << i;
    }
    // One call past the last frame, the inputs ignored until now count again: A from the hardware
    // mask and B from KeyX.
    EXPECT_EQ(input::current_inputs(s, cfg, coop).first, A | B) << "exhausted: live input";
  }
}

TEST(Movie, FollowZeroCopiesTheSameFrame) {
  NativeConfig cfg;
  InputState s;
  s.movie = vl_verify::MovieTrack{0xFF, 0x10};
  // With no delay player 2 gets the current frame, still without Select and Start: 0xFF becomes
  // 0xF3, while 0x10 is unchanged.
  s.p2_follow = 0;
  EXPECT_EQ(input::current_inputs(s, cfg, true), std::make_pair(std::uint8_t(0xFF), std::uint8_t(0xF3)));
  EXPECT_EQ(input::current_inputs(s, cfg, true), std::make_pair(std::uint8_t(0x10), std::uint8_t(0x10)));
}

TEST(Masks, OredIntoLiveInput) {
  MaskReset reset;
  NativeConfig cfg;
  InputState s;
  ext::TOUCH_MASK = A;
  ext::HW_MASK[0] = START;
  ext::HW_MASK[1] = B | UP;
  // The second hardware mask belongs to player 2, so it has no effect until co-op is on.
  EXPECT_EQ(input::current_inputs(s, cfg, false), std::make_pair(std::uint8_t(A | START), std::uint8_t(0)));
  EXPECT_EQ(input::current_inputs(s, cfg, true), std::make_pair(std::uint8_t(A | START), std::uint8_t(B | UP)));
  ext::TOUCH_MASK = LEFT;  // a mask direction meets a key direction: the opposing rule
  s.keyboard.set("ArrowRight", true);
  EXPECT_EQ(input::current_inputs(s, cfg, true).first, START) << "both new at once";
}

TEST(Requests, TakenOnceAndBounded) {
  // A cell holds the slot number plus one, leaving 0 free to mean no request. Cells 1 to 256
  // therefore give slots 0 to 255, and 257 is refused rather than wrapped to slot 0.
  struct Case {
    std::uint16_t cell;
    std::optional<std::uint8_t> slot;
  } cases[] = {{0, std::nullopt}, {1, 0}, {4, 3}, {256, 255}, {257, std::nullopt}, {65535, std::nullopt}};
  for (const auto& c : cases) {
    ext::SAVE_REQUEST = c.cell;
    ext::LOAD_REQUEST = c.cell;
    EXPECT_EQ(ext::take_save_request(), c.slot) << c.cell;
    EXPECT_EQ(ext::take_load_request(), c.slot) << c.cell;
    // Taking resets the cell even when its value was refused, so a bad request is not looked at
    // again on the next take.
    EXPECT_EQ(ext::SAVE_REQUEST.load(), 0);
    EXPECT_EQ(ext::take_save_request(), std::nullopt);
  }
  // Here 1 asks for pause and 2 for resume; other values give no request.
  struct Pause {
    std::uint8_t cell;
    std::optional<bool> pause;
  } pauses[] = {{0, std::nullopt}, {1, true}, {2, false}, {3, std::nullopt}};
  for (const auto& p : pauses) {
    ext::PAUSE_REQUEST = p.cell;
    EXPECT_EQ(ext::take_pause_request(), p.pause) << int(p.cell);
    EXPECT_EQ(ext::take_pause_request(), std::nullopt);
  }
}

TEST(Gamepad, ButtonsThroughBindingsAndTheStick) {
  NativeConfig cfg;
  cfg.gamepad.map = {{"South", 0}, {"West", 8}, {"LeftTrigger", 2}, {"North", 3}};
  FakePads pads;
  pads.pads[1] = {"pad", {Button::South, Button::West, Button::LeftTrigger, Button::East}};
  EXPECT_EQ(input::pad_bits(pads, 1, cfg.gamepad), A) << "bit 8, a shoulder and an unbound button set nothing";
  // The stick counts as a direction only beyond 0.5 on an axis, so exactly 0.5 is still centred.
  // Positive y is up, and the axes are judged separately, so a diagonal sets two bits.
  struct Case {
    float x, y;
    std::uint8_t bits;
  } cases[] = {{-0.5f, 0, 0},   {0.5f, 0.5f, 0},    {-0.5f, -0.5f, 0},      {-0.51f, 0, LEFT},   {0.51f, 0, RIGHT},
               {0, 0.51f, UP}, {0, -0.51f, DOWN}, {0.9f, 0.9f, RIGHT | UP}, {-1, -1, LEFT | DOWN}};
  vl_native::config::GamepadBindings none;
  none.map.clear();  // the stick needs no binding
  for (const auto& c : cases) {
    pads.pads[2] = {"stick", {}, c.x, c.y};
    EXPECT_EQ(input::pad_bits(pads, 2, none), c.bits) << c.x << "," << c.y;
  }
  // The same bindings applied to names instead of a pad: only North is in the map, on bit 3. The
  // button called Start has no binding here and adds nothing.
  std::string_view names[] = {"East", "North", "Start"};
  EXPECT_EQ(input::gamepad_bits(cfg.gamepad, names), START);
}

// Claim sequences: what each step does to the claims and the pad bytes.
TEST(Gamepad, Claims) {
  enum Op { Connect, Press, Release, Disconnect };
  struct Step {
    Op op;
    input::GamepadId id;
    std::optional<input::GamepadId> p1, p2;  // after the step
    // Pads by place. A pad that leaves keeps its place open as an empty entry so the others do not
    // shift, but empty places at the end are dropped: removing 7 from {8, 6, 7} leaves {8, 6}.
    std::vector<std::optional<input::GamepadId>> order;
  };
  struct Case {
    const char* name;
    bool coop;
    // A zero-based place in the order, not a pad id. The pad standing there plays as player 2
    // without being recorded in p2_pad, which is why p2 stays none in the pinned steps.
    std::optional<std::uint64_t> p2_index;
    std::vector<Step> steps;
  };
  using O = std::optional<input::GamepadId>;
  const O none;
  Case cases[] = {
      {"alone: the last pad pressed is player 1",
       false,
       {},
       {{Connect, 1, none, none, {1}},
        {Connect, 2, none, none, {1, 2}},
        {Press, 2, 2, none, {1, 2}},
        {Press, 1, 1, none, {1, 2}},
        {Disconnect, 1, none, none, {none, 2}}}},
      {"co-op: first pressed is player 1, the second player 2",
       true,
       {},
       {{Press, 5, 5, none, {5}},  // a pad found at start joins the order when pressed
        {Press, 5, 5, none, {5}},
        {Connect, 6, 5, none, {5, 6}},
        {Press, 6, 5, 6, {5, 6}},
        {Press, 5, 5, 6, {5, 6}},
        {Press, 7, 5, 7, {5, 6, 7}},
        {Disconnect, 5, none, 7, {none, 6, 7}},  // the others keep their places
        {Press, 7, none, 7, {none, 6, 7}},       // player 2 never takes player 1 too
        {Connect, 8, none, 7, {8, 6, 7}},        // the empty place goes to the next pad
        {Press, 8, 8, 7, {8, 6, 7}},             // and the free player to the next other pad pressed
        {Disconnect, 7, 8, none, {8, 6}},
        {Press, 6, 8, 6, {8, 6}}}},
      {"co-op with --p2-pad 1: the pad at index 1 is player 2 from the start",
       true,
       1,
       {{Connect, 1, none, none, {1}},
        {Connect, 2, none, none, {1, 2}},
        {Press, 2, none, none, {1, 2}},
        {Press, 1, 1, none, {1, 2}},
        {Connect, 3, 1, none, {1, 2, 3}},
        {Press, 3, 1, none, {1, 2, 3}},
        {Disconnect, 1, none, none, {none, 2, 3}},  // pad 2 stays at index 1
        {Press, 2, none, none, {none, 2, 3}},       // and stays player 2 alone
        {Connect, 4, none, none, {4, 2, 3}},
        {Press, 4, 4, none, {4, 2, 3}},             // the pad plugged back is player 1
        {Disconnect, 2, 4, none, {4, none, 3}},
        {Press, 3, 4, 3, {4, none, 3}},             // the pinned place empty: the plain rules
        {Connect, 5, 4, none, {4, 5, 3}},           // the pinned place's pad is player 2
        {Press, 3, 4, none, {4, 5, 3}},
        {Press, 5, 4, none, {4, 5, 3}}}},
      {"alone with --p2-pad 1: the pad at index 1 drives no player 2",
       false,
       1,
       {{Connect, 1, none, none, {1}},
        {Connect, 2, none, none, {1, 2}},
        {Press, 2, 2, none, {1, 2}},
        {Press, 1, 1, none, {1, 2}}}},
      {"co-op with an index beyond the pads: the plain co-op rules",
       true,
       4,
       {{Connect, 1, none, none, {1}}, {Press, 1, 1, none, {1}}, {Press, 2, 1, 2, {1, 2}}}},
  };
  NativeConfig cfg;
  // South is A for player 1 and B for player 2, so the returned bytes reveal whose bindings were
  // used.
  cfg.gamepad.map = {{"South", 0}};
  cfg.gamepad_p2.map = {{"South", 1}};
  for (const auto& c : cases) {
    InputState s;
    s.p2_pad_index = c.p2_index;
    FakePads& pads = with_fake(s);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& st = c.steps[i];
      switch (st.op) {
        case Connect: pads.connect(st.id, "pad"); break;
        case Press:
          for (auto& [id, p] : pads.pads) p.held.clear();  // only the pad pressed now holds South
          pads.press(st.id, Button::South);
          break;
        case Release: pads.release(st.id, Button::South); break;
        case Disconnect: pads.disconnect(st.id); break;
      }
      // One call per step: it reads the step's events, updates claims and order, and returns the
      // bytes, so the checks below see the state right after that step.
      auto [p1, p2] = input::current_inputs(s, cfg, c.coop);
      EXPECT_EQ(s.p1_pad, st.p1) << c.name << ", step " << i;
      EXPECT_EQ(s.p2_pad, st.p2) << c.name << ", step " << i;
      EXPECT_EQ(s.pad_order, st.order) << c.name << ", step " << i;
      // Each player reads its own pad through its own bindings.
      O pinned = c.p2_index && *c.p2_index < s.pad_order.size() ? s.pad_order[*c.p2_index] : none;
      // The pinned place comes first and the claim is the fallback. With index 1 and order {4,
      // none, 3} the place is empty, so pad 3 plays through its claim; once pad 5 fills it, pad 5
      // takes over.
      O second = pinned ? pinned : s.p2_pad;
      // Checked in co-op only. Alone, the pad at the pinned index may well be player 1, as when
      // pad 2 is pressed in the fourth case.
      if (c.coop && s.p1_pad) {
        EXPECT_NE(s.p1_pad, second) << c.name << ", step " << i << ": one pad drives both";
      }
      EXPECT_EQ(p1, s.p1_pad && pads.pressed(*s.p1_pad, Button::South) ? A : 0) << c.name << ", step " << i;
      EXPECT_EQ(p2, c.coop && second && pads.pressed(*second, Button::South) ? B : 0) << c.name << ", step " << i;
    }
  }
}

TEST(Gamepad, Breadcrumbs) {
  NativeConfig cfg;
  InputState s;
  FakePads& pads = with_fake(s);
  std::string first = vl_testkit::stderr_capture::stderr_of([&] {
    pads.connect(7, "Pad A");
    pads.press(7, Button::South);
    pads.release(7, Button::South);
    input::current_inputs(s, cfg, false);
  });
  // The first-input line is expected ahead of the connection line, although connect was called
  // first. The index is the pad's place in the order.
  EXPECT_EQ(first,
            "[vl] gamepad: first input from 'Pad A' (ButtonPressed(South))\n"
            "[vl] gamepad connected: 'Pad A' (index 0)\n");
  std::string later = vl_testkit::stderr_capture::stderr_of([&] {
    pads.press(7, Button::East);  // seen before, already in the order: nothing to say
    pads.stick(8, 1, 0);          // a pad found at start
    // Must be set before current_inputs runs, since the message names the pad.
    pads.pads[8].name = "Pad B";
    pads.disconnect(7);
    input::current_inputs(s, cfg, false);
  });
  EXPECT_EQ(later,
            "[vl] gamepad: first input from 'Pad B' (AxisChanged(LeftStickX))\n"
            "[vl] gamepad: 7 disconnected\n");
  // Disconnecting forgets that pad 7 was seen, and its place at the end of the order goes too.
  EXPECT_EQ(s.pads_seen, std::vector<input::GamepadId>{8});
  EXPECT_TRUE(s.pad_order.empty()) << "an axis claims nothing";
  // A device's name that would retitle the terminal and reorder the line shows escaped.
  std::string named = vl_testkit::stderr_capture::stderr_of([&] {
    pads.connect(9, "Pad\x1b]0;T\x07\u202eC");
    pads.press(9, Button::South);
    input::current_inputs(s, cfg, false);
  });
  EXPECT_EQ(named,
            "[vl] gamepad: first input from 'Pad\\u{1b}]0;T\\u{7}\\u{202e}C' (ButtonPressed(South))\n"
            "[vl] gamepad connected: 'Pad\\u{1b}]0;T\\u{7}\\u{202e}C' (index 0)\n");
}

TEST(Gamepad, EventsOfPadsTheLayerForgotAreIgnored) {
  NativeConfig cfg;
  InputState s;
  FakePads& pads = with_fake(s);
  pads.press(3, Button::South);
  pads.pads.erase(3);  // gone before the event was read, its disconnection not yet reported
  // The press alone must not claim a player, take a place or mark the pad as seen, since the id no
  // longer leads to a pad.
  EXPECT_EQ(input::current_inputs(s, cfg, false).first, 0);
  EXPECT_FALSE(s.p1_pad);
  EXPECT_TRUE(s.pad_order.empty());
  EXPECT_TRUE(s.pads_seen.empty());
}

TEST(Gamepad, NoAllocationWithoutEvents) {
  NativeConfig cfg;
  InputState s;
  FakePads& pads = with_fake(s);
  pads.connect(1, "pad");
  pads.press(1, Button::South);
  pads.stick(1, -1, 1);
  s.keyboard.set("ArrowUp", true);
  s.keyboard.set("KeyZ", true);
  // This first call handles the queued events, including the claim and the messages, which may
  // allocate. It has to come before counting starts.
  vl_testkit::stderr_capture::stderr_of([&] { input::current_inputs(s, cfg, true); });
  // Without a claimed pad the loop would skip the pad reading it is meant to measure.
  ASSERT_EQ(s.p1_pad, 1);
  const vl_testkit::alloc_count::Scope counted;
  std::uint8_t p1 = 0;
  // Assertions stay out of the loop so that it runs nothing but current_inputs.
  for (int i = 0; i < 100; ++i) p1 = input::current_inputs(s, cfg, true).first;
  EXPECT_EQ(counted.count(), 0u);
  // UP comes from both ArrowUp and the stick, LEFT from the stick alone.
  EXPECT_EQ(p1, A | B | UP | LEFT);  // South is B by default, KeyZ is A
}
