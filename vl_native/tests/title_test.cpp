/*
 * Pins the exact window title text for a range of emulator states. Composition builds a table of
 * states with their expected strings and runs them through compose_title, while the second test
 * calls title_text directly for the frame rate. Blocks edit one state step by step, so a case
 * inherits what earlier steps set, and tag order is checked along with wording.
 */
#include "vl_native/title.hpp"

#include <gtest/gtest.h>

namespace title = vl_native::title;
using title::CoopView;
using title::TitleState;

namespace {
// Baseline with a ROM and working audio; 60.0988 is chosen so that the title must round it to
// 60.1.
TitleState fresh() {
  TitleState s;
  s.has_rom = true;
  s.fps = 60.0988;
  s.audio_rate = 48000;
  return s;
}
}  // namespace

TEST(Title, Composition) {
  struct Case {
    const char* name;
    TitleState state;
    const char* want;
  };
  // Each push_back stores a copy of the state, so later edits to s leave earlier cases unchanged.
  std::vector<Case> cases;
  cases.push_back({"fresh game", fresh(), "vorlen \u2014 60.1 fps, underruns 0 [audio 48000 Hz]"});
  {
    TitleState s = fresh();
    s.underruns = 12;
    s.paused = true;
    s.fast_forward = true;
    s.slot = 3;
    cases.push_back({"paused, fast-forward, slot 3", s,
                     "vorlen \u2014 60.1 fps, underruns 12 [PAUSED \u2014 press P] [FF] [SLOT 3] [audio 48000 Hz]"});
    // Slot 0 prints no tag, while the pause and fast-forward tags stay.
    s.slot = 0;
    cases.push_back({"back to slot 0", s, "vorlen \u2014 60.1 fps, underruns 12 [PAUSED \u2014 press P] [FF] [audio 48000 Hz]"});
    s.pause_hint = title::kPauseSessionClosed;
    cases.push_back({"paused with its own hint", s,
                     "vorlen \u2014 60.1 fps, underruns 12 [PAUSED \u2014 session closed] [FF] [audio 48000 Hz]"});
  }
  {
    TitleState s = fresh();
    s.fps = 59.94;
    s.audio_rate.reset();
    s.dropped_samples = 735;
    cases.push_back({"audio off, samples dropped", s, "vorlen \u2014 59.9 fps, underruns 0 [audio off] [DROP 735]"});
    // The 735 dropped samples carry over, which fixes AUDIO ERR ahead of DROP.
    s.audio_rate = 44100;
    s.audio_errors = 2;
    cases.push_back({"audio errors", s, "vorlen \u2014 59.9 fps, underruns 0 [audio 44100 Hz] [AUDIO ERR 2] [DROP 735]"});
  }
  {
    TitleState s = fresh();
    s.hash_code = "AB12CD";
    s.coop_shown = true;
    s.coop = CoopView{false, 0, 0, 0};
    cases.push_back({"rando before co-op, P2 outside the side view", s,
                     "vorlen \u2014 60.1 fps, underruns 0 [audio 48000 Hz] [rando AB12CD] [coop P2 hidden]"});
    // A nonzero second field, 45, wins over the 3/8 hit points; with 0 there the next case shows
    // them.
    s.coop = CoopView{true, 45, 3, 8};
    cases.push_back({"P2 down", s, "vorlen \u2014 60.1 fps, underruns 0 [audio 48000 Hz] [rando AB12CD] [coop P2 down 45]"});
    s.coop = CoopView{true, 0, 3, 8};
    cases.push_back({"P2 hit points", s, "vorlen \u2014 60.1 fps, underruns 0 [audio 48000 Hz] [rando AB12CD] [coop P2 hp 3/8]"});
    s.coop.reset();
    cases.push_back({"co-op without a status", s, "vorlen \u2014 60.1 fps, underruns 0 [audio 48000 Hz] [rando AB12CD]"});
    s.coop_off = true;
    cases.push_back({"co-op asked for, off for this ROM", s,
                     "vorlen \u2014 60.1 fps, underruns 0 [audio 48000 Hz] [rando AB12CD] [co-op off: the ROM "
                     "randomizer changed its code]"});
    s.coop_off = false;
    s.coop = CoopView{false, 0, 0, 0};
    // A view is still set here, yet clearing coop_shown alone must hide the tag.
    s.coop_shown = false;
    cases.push_back({"co-op off", s, "vorlen \u2014 60.1 fps, underruns 0 [audio 48000 Hz] [rando AB12CD]"});
  }
  {
    // Starts from defaults, not fresh(), so has_rom stays unset; pause and slot 4 must then not
    // appear.
    TitleState s;
    s.paused = true;
    s.slot = 4;
    cases.push_back({"no ROM, no audio", s, "vorlen \u2014 no ROM: drop a .nes file or restart with --rom PATH [audio off]"});
    s.audio_rate = 48000;
    cases.push_back({"no ROM with audio", s, "vorlen \u2014 no ROM: drop a .nes file or restart with --rom PATH [audio 48000 Hz]"});
  }
  for (const auto& c : cases) EXPECT_EQ(title::compose_title(c.state), c.want) << c.name;
}

TEST(Title, FpsHasOneDecimalAtAnySize) {
  EXPECT_EQ(title::title_text(0, false, false, 0, 0.0), "vorlen \u2014 0.0 fps, underruns 0");
  EXPECT_EQ(title::title_text(7, false, false, 9, 1234.56), "vorlen \u2014 1234.6 fps, underruns 7 [SLOT 9]");
}
