/*
 * Checks the path of game sound from the sample queue to the output device, stage by stage. Frames
 * of 16-bit samples go into a SharedAudio queue; an OutputCallback pulls as many as its Resampler
 * steps over, then converts and copies them to each device channel. The last tests open a stream
 * on a FakeLayer, which stands in for the sound system, records the builds asked of it and lets a
 * test call the stream's callbacks by hand. Expected values lean on two rules: the resampler
 * starts with two zero samples of delay, and an empty queue repeats its last sample.
 */
#include "vl_native/audio.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <stdexcept>

#include "vl_native/tests/fake_audio.hpp"

namespace audio = vl_native::audio;
using audio::SharedAudio;
using vl_native::fake_audio::FakeLayer;

namespace {

// Consecutive values make a dropped, repeated or reordered sample visible by its number. Keep from
// + n - 1 within 32767, or the 16-bit values run out of range.
std::vector<std::int16_t> ramp(std::size_t n, std::int16_t from = 1) {
  std::vector<std::int16_t> v(n);
  std::iota(v.begin(), v.end(), from);
  return v;
}

// Works on a const queue because consuming changes the state that copies share, not the handle.
// The result has n samples even when fewer are queued, so tests compare whole vectors and read the
// shortfall from the counters.
std::vector<std::int16_t> take(const SharedAudio& q, std::size_t n) {
  std::vector<std::int16_t> out;
  q.consume(n, out);
  return out;
}

}  // namespace

// --- the queue ---

TEST(SharedAudio, GameRateAndFrameSizes) {
  // A frame is a sixtieth of a second (48000 / 60 = 800, 44100 / 60 = 735) and the cap is eight
  // frames (8 * 800 = 6400). Rates other than the two served, 0 and the near miss 47999 included,
  // fall back to 44100.
  struct Case {
    std::uint32_t asked, rate;
    std::size_t frame, cap;
  } cases[] = {{48000, 48000, 800, 6400}, {44100, 44100, 735, 5880}, {0, 44100, 735, 5880},
               {47999, 44100, 735, 5880}, {96000, 44100, 735, 5880}};
  for (const auto& c : cases) {
    SharedAudio q(c.asked);
    EXPECT_EQ(q.game_rate(), c.rate) << c.asked;
    EXPECT_EQ(q.frame_samples(), c.frame) << c.asked;
    EXPECT_EQ(q.queue_cap(), c.cap) << c.asked;
  }
}

// The emulation side and the device callback can each hold a copy, so changes must be seen in both
// directions: samples and the silent flag go from a to b, the error count from b to a.
TEST(SharedAudio, CopiesShareOneQueueAndCounters) {
  SharedAudio a(48000);
  SharedAudio b = a;
  a.push_frame(ramp(3));
  a.set_silent(true);
  EXPECT_EQ(b.depth(), 3u);
  EXPECT_TRUE(b.silent());
  b.count_stream_error();
  EXPECT_EQ(a.stream_errors(), 1u);
}

TEST(SharedAudio, TrimDropsTheOldestAboveTheMaximum) {
  SharedAudio q(48000);
  q.push_frame(ramp(7000));
  EXPECT_EQ(q.trim_oldest(6400), 600u);
  EXPECT_EQ(q.dropped(), 600u);
  EXPECT_EQ(q.depth(), 6400u);
  // Taking one sample leaves 6399, so the push below brings the depth back to exactly the maximum,
  // the boundary where nothing may be dropped.
  EXPECT_EQ(take(q, 1), std::vector<std::int16_t>{601});  // samples 1..600 went
  q.push_frame(ramp(1));
  EXPECT_EQ(q.trim_oldest(6400), 0u);  // exactly 6400 queued
  EXPECT_EQ(q.dropped(), 600u);
  EXPECT_EQ(q.underruns(), 0u);  // trimming is no underrun
}

TEST(SharedAudio, PrimeSilenceOnlyIntoAnEmptyQueue) {
  for (auto [rate, frame] : {std::pair{48000u, 800u}, std::pair{44100u, 735u}}) {
    SharedAudio q(rate);
    EXPECT_EQ(q.prime_silence(), frame);
    EXPECT_EQ(q.depth(), frame);
    // The second call finds the first call's zeros still queued and adds none, so repeated priming
    // cannot pile up latency.
    EXPECT_EQ(q.prime_silence(), 0u);
    EXPECT_EQ(q.depth(), frame);
  }
  SharedAudio q(48000);
  q.push_frame(ramp(1, 9));
  EXPECT_EQ(q.prime_silence(), 0u);
  // The second 9 is the held last sample. Had priming added silence behind the real one, a 0 would
  // come out here instead.
  EXPECT_EQ(take(q, 2), (std::vector<std::int16_t>{9, 9}));
}

TEST(SharedAudio, ConsumeRepeatsTheLastSampleAndClearKeepsCounters) {
  SharedAudio q(44100);
  q.push_frame(std::vector<std::int16_t>{4, 5, 6});
  // Three samples answer a request for five: the 6 is held twice, and each held sample counts as
  // one underrun.
  EXPECT_EQ(take(q, 5), (std::vector<std::int16_t>{4, 5, 6, 6, 6}));
  EXPECT_EQ(q.underruns(), 2u);
  q.push_frame(std::vector<std::int16_t>{7, 8});
  // Clearing drops 7 and 8 unplayed, yet the held sample becomes 8 rather than the 6 last heard.
  // The underrun count goes on from 2 to 3.
  q.clear();
  EXPECT_EQ(q.depth(), 0u);
  EXPECT_EQ(take(q, 1), std::vector<std::int16_t>{8});  // the last sample pushed
  EXPECT_EQ(q.underruns(), 3u);
}

TEST(SharedAudio, SilentPlaysZerosAndLeavesTheQueue) {
  SharedAudio q(48000);
  q.push_frame(std::vector<std::int16_t>{3, 4});
  q.set_silent(true);
  // Zeros come out although 3 and 4 are waiting. The queue is not advanced, so playback resumes at
  // the 3 once the flag is lifted.
  EXPECT_EQ(take(q, 4), std::vector<std::int16_t>(4, 0));
  EXPECT_EQ(q.depth(), 2u);
  EXPECT_EQ(q.underruns(), 0u);
  q.set_silent(false);
  EXPECT_EQ(take(q, 2), (std::vector<std::int16_t>{3, 4}));
}

TEST(SharedAudio, PoisonedQueueIsUnusable) {
  SharedAudio q(48000);
  q.push_frame(ramp(7000));
  take(q, 7003);  // 3 FIFO underruns
  // Leaves 7000 samples queued before the poisoning, so the zero depth and zero trim count below
  // come from the poisoned state and not from an empty queue.
  q.push_frame(ramp(7000));
  ASSERT_EQ(q.underruns(), 3u);
  q.poison_for_tests();

  q.push_frame(ramp(10));
  q.clear();
  EXPECT_EQ(q.depth(), 0u);
  EXPECT_EQ(q.trim_oldest(10), 0u);
  EXPECT_EQ(q.dropped(), 0u);
  EXPECT_EQ(q.prime_silence(), 0u);
  // An unusable queue yields zeros, not the held last sample, and each of the five counts as a
  // lock miss. The underrun total then reads 5 rather than 8, because the 3 counted inside the
  // queue can no longer be read.
  EXPECT_EQ(take(q, 5), std::vector<std::int16_t>(5, 0));
  EXPECT_EQ(q.lock_misses(), 5u);
  EXPECT_EQ(q.underruns(), 5u);  // lock misses alone
  q.set_silent(true);
  EXPECT_EQ(take(q, 5), std::vector<std::int16_t>(5, 0));
  EXPECT_EQ(q.lock_misses(), 5u);  // silence never takes the lock
}

// The guard writes the flag as it is destroyed, and must tell an exception leaving its own scope
// from one that was caught inside or was already in flight when it was made.
TEST(SharedAudio, PoisonGuardMarksOnlyAnEscapingException) {
  struct Case {
    const char* name;
    std::function<void(bool&)> body;
    bool poisoned;
  } cases[] = {
      {"clean exit", [](bool& f) { audio::PoisonGuard g(f); }, false},
      {"escaping", [](bool& f) { audio::PoisonGuard g(f); throw std::runtime_error("x"); }, true},
      {"caught inside",
       [](bool& f) {
         audio::PoisonGuard g(f);
         try {
           throw std::runtime_error("x");
         } catch (...) {
         }
       },
       false},
      {"made during unwinding, left cleanly",
       [](bool& f) {
         // Its destructor runs while the exception below unwinds the stack, so the guard is both
         // made and destroyed with an exception in flight. A guard that only asked whether one is
         // in flight would wrongly set the flag.
         struct Unwinder {
           bool& f;
           ~Unwinder() { audio::PoisonGuard g(f); }
         };
         try {
           Unwinder u{f};
           throw std::runtime_error("x");
         } catch (...) {
         }
       },
       false},
  };
  for (const auto& c : cases) {
    bool flag = false;
    // The escaping case throws out of its body. Swallowing it here lets the flag, which outlives
    // the guard, be checked afterwards.
    try {
      c.body(flag);
    } catch (...) {
    }
    EXPECT_EQ(flag, c.poisoned) << c.name;
  }
}

// --- the resampler ---

TEST(Resampler, LinearInterpolationCarriesItsPhase) {
  // Each output lies between the previous and next input at phase / out_rate, then the phase grows
  // by the input rate and one input is stepped over per whole out_rate. Going 3 to 2: the first
  // output is 0 and the phase becomes 3, so 10 is taken and 1 remains; the second is halfway from
  // 0 to 10, which is 5; the phase is then 4, so 20 and 30 are taken and the third output is 20.
  struct Case {
    const char* name;
    std::uint64_t in, out;
    std::vector<std::int16_t> input;
    std::vector<std::size_t> calls;  // outputs per call; the input is fed as each call needs it
    std::vector<std::int16_t> expected;
  } cases[] = {
      {"equal rates: two samples late", 44100, 44100, {5, 6, 7, 8}, {3, 3}, {0, 0, 5, 6, 7, 8}},
      {"twice up", 1, 2, {100, 200, 300}, {4, 4}, {0, 0, 0, 50, 100, 150, 200, 250}},
      {"truncates toward zero", 1, 2, {-3}, {4}, {0, 0, 0, -1}},
      {"down by 3/2", 3, 2, {10, 20, 30, 40, 50, 60}, {2, 2}, {0, 5, 20, 35}},
      {"zero rates count as 1", 0, 0, {9, 8}, {3}, {0, 0, 9}},
      {"input used up: the last sample holds", 1, 1, {5}, {4}, {0, 0, 5, 5}},
  };
  for (const auto& c : cases) {
    audio::Resampler r(c.in, c.out);
    std::vector<std::int16_t> out;
    std::size_t fed = 0;
    // Outputs of successive calls are appended to one vector, so a phase lost between calls would
    // show as a jump at the seam.
    for (std::size_t n : c.calls) {
      std::size_t need = std::size_t(r.need(n));
      // Some cases run out of input on purpose; the resampler then gets fewer samples than it
      // needs and must hold the last one.
      std::size_t avail = std::min(need, c.input.size() - fed);
      r.process(std::span(c.input).subspan(fed, avail), n, out);
      fed += avail;
    }
    EXPECT_EQ(out, c.expected) << c.name;
    // A phase at or above out_rate would put the next output beyond the `next` sample. Zero rates
    // also pass, since they are stored as 1.
    EXPECT_LT(r.phase, r.out_rate) << c.name;
  }
}

TEST(Resampler, NeedIsExactlyTheInputSteppedOver) {
  // Fed exactly `need` samples per call, the resampler's `next` is always the newest sample fed.
  for (auto [in, out] : {std::pair{44100u, 48000u}, std::pair{48000u, 44100u}, std::pair{48000u, 32000u}}) {
    audio::Resampler r(in, out);
    std::vector<std::int16_t> produced;
    std::int16_t counter = 0;
    for (std::size_t n : {480u, 441u, 1u, 7u, 1024u}) {
      std::vector<std::int16_t> input(std::size_t(r.need(n)));
      // The count runs on across calls, so each sample is distinct and any input left unread would
      // leave `next` behind the newest value.
      for (auto& s : input) s = ++counter;
      r.process(input, n, produced);
      // Calling back() on an empty vector is undefined, so a call that needs no input is skipped.
      if (!input.empty()) {
        EXPECT_EQ(r.next, input.back()) << in << "->" << out;
      }
    }
  }
}

// --- the data callback ---

TEST(OutputCallback, ConvertsAndFillsEveryChannel) {
  // Zero, both extremes and one half of full scale. Floats are the value divided by 32768, so
  // 32767 stays just below 1; unsigned samples are shifted up by 0x8000, so -32768 becomes 0 and
  // 16384 becomes 0xC000.
  const std::vector<std::int16_t> queued = {0, -32768, 16384, 32767};
  auto run = [&](std::uint16_t channels, auto buffer) {
    // A fresh queue and callback per run restart the resampler's delay, so every format begins
    // with the same two zeros.
    SharedAudio q(48000);
    q.push_frame(queued);
    audio::OutputCallback cb(q, 48000, channels);
    cb(std::span(buffer));
    return buffer;
  };
  // Equal rates: two leading zeros, then the queue.
  EXPECT_EQ(run(2, std::vector<float>(12)),
            (std::vector<float>{0, 0, 0, 0, 0, 0, -1.0f, -1.0f, 0.5f, 0.5f, 32767.0f / 32768.0f, 32767.0f / 32768.0f}));
  EXPECT_EQ(run(1, std::vector<std::int16_t>(6)), (std::vector<std::int16_t>{0, 0, 0, -32768, 16384, 32767}));
  EXPECT_EQ(run(1, std::vector<std::uint16_t>(6)),
            (std::vector<std::uint16_t>{0x8000, 0x8000, 0x8000, 0, 0xC000, 0xFFFF}));
  // 0 channels are served as 1.
  EXPECT_EQ(run(0, std::vector<std::int16_t>(4)), (std::vector<std::int16_t>{0, 0, 0, -32768}));
}

TEST(OutputCallback, RaggedLastGroupIsSilent) {
  // 7 samples in groups of 3: two frames, then one sample of silence in the device format.
  SharedAudio q(48000);
  // The warm-up call and the checked call serve two whole frames each, and at equal rates each
  // frame takes one sample, so 4 of these 5 are used.
  q.push_frame(std::vector<std::int16_t>{100, 200, 300, 400, 500});
  audio::OutputCallback cb(q, 48000, 3);
  std::vector<std::uint16_t> warm(6);
  cb(std::span(warm));  // takes the two samples of delay and the 100
  // Filled with 1 so that the odd last sample has to be written; in unsigned format its silence is
  // 0x8000, not 0.
  std::vector<std::uint16_t> buf(7, 1);
  cb(std::span(buf));
  const std::uint16_t a = 0x8000 + 100, b = 0x8000 + 200;
  EXPECT_EQ(buf, (std::vector<std::uint16_t>{a, a, a, b, b, b, 0x8000}));
  EXPECT_EQ(q.depth(), 1u);  // 7 / 3 = 2 frames took input
}

TEST(OutputCallback, TakesWhatTheResamplerNeeds) {
  // 44100 -> 48000: 480 device frames step over 441 input samples.
  SharedAudio q(44100);
  q.push_frame(ramp(5000));
  audio::OutputCallback cb(q, 48000, 2);
  // 960 samples on 2 channels are 480 frames, and 480 * 44100 / 48000 is exactly 441, so no
  // fraction builds up over the ten calls. The 5000 queued samples cover the 4410 taken.
  std::vector<float> buf(960);
  std::size_t before = q.depth();
  for (int i = 0; i < 10; ++i) cb(std::span(buf));
  EXPECT_EQ(before - q.depth(), 4410u);
  EXPECT_EQ(q.underruns(), 0u);
}

TEST(OutputCallback, SilentFlagGivesZerosWithoutUnderruns) {
  SharedAudio q(48000);
  q.push_frame(ramp(100));
  q.set_silent(true);
  audio::OutputCallback cb(q, 44100, 2);
  // Filled with 7 so the zeros must really be written. Unsilenced, these 300 frames would step
  // over 326 samples, more than the 100 queued, and underruns would be counted.
  std::vector<std::int16_t> buf(600, 7);
  cb(std::span(buf));
  EXPECT_EQ(buf, std::vector<std::int16_t>(600, 0));
  EXPECT_EQ(q.underruns(), 0u);
  EXPECT_EQ(q.depth(), 100u);
}

TEST(OutputCallback, StreamErrorsAreCountedAndLogged) {
  SharedAudio q(48000);
  auto cb = audio::stream_error_callback(q);
  testing::internal::CaptureStderr();
  cb("buffer underrun");
  cb("stream suspended");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(q.stream_errors(), 2u);
  EXPECT_EQ(err, "[vl] audio stream error: buffer underrun\n[vl] audio stream error: stream suspended\n");
}

// --- opening the stream ---

namespace {

// A format the output code has no conversion for; its label is what the error message shows.
audio::SampleFormat s32() { return {audio::SampleKind::Unserved, "S32_LE"}; }

}  // namespace

// The rates are tried in order: the game rate, then the other of 44100 and 48000, then the device
// default. A range counts only if it has the default channel count, and ranges are not asked for
// when the default already runs at the game rate.
TEST(OpenOutputStream, ChoosesTheRateAndReports) {
  using audio::ConfigRange;
  using audio::StreamConfig;
  const auto F32 = audio::f32_format(), I16 = audio::i16_format(), U16 = audio::u16_format();
  struct Case {
    const char* name;
    std::uint32_t game_rate;
    std::function<void(FakeLayer&)> setup;
    // Failed builds are recorded too, so a retry shows as two entries. An empty list means the
    // open gave up before asking for a stream.
    std::vector<StreamConfig> builds;  // asked of the device, in order
    std::uint32_t device_rate;          // 0: the open fails
    std::string error;
    std::vector<std::string> lines;      // must appear on standard error
    std::vector<std::string> never;      // must not
  } cases[] = {
      {"game rate offered with the default channels: no resampling", 44100,
       [&](FakeLayer& f) { f.ranges = std::vector<ConfigRange>{{1, 8000, 96000, F32}, {2, 8000, 96000, F32}}; },
       {{44100, 2, F32}}, 44100, "",
       {"[vl] audio: host Fake, device 'fake out'\n", "[vl] audio: device default 48000 Hz, 2 ch, FLOAT_LE\n",
        "[vl] audio: building a 44100 Hz, 2 ch, FLOAT_LE stream\n", "[vl] audio: stream built at 44100 Hz; starting\n"},
       {"resampling"}},
      {"default rate is the game rate: nothing enumerated", 48000,
       [&](FakeLayer& f) { f.ranges = std::unexpected(std::string("must not be asked")); }, {{48000, 2, F32}}, 48000,
       "", {}, {"enumerate", "resampling"}},
      {"neither rate offered with the default channels: default rate, resampled", 48000,
       [&](FakeLayer& f) {
         // The mono range covers both 48000 and 44100, but its channel count differs from the
         // default's 2, so neither rate is taken from it.
         f.default_config = StreamConfig{32000, 2, I16};
         f.ranges = std::vector<ConfigRange>{{2, 32000, 32000, I16}, {1, 8000, 48000, I16}};
       },
       {{32000, 2, I16}}, 32000, "", {"vl audio: resampling game 48000 Hz -> device 32000 Hz\n"}, {}},
      {"alternate rate when the game rate is missing", 48000,
       [&](FakeLayer& f) {
         f.default_config = StreamConfig{96000, 2, F32};
         f.ranges = std::vector<ConfigRange>{{2, 44100, 44100, F32}, {2, 96000, 96000, F32}};
       },
       {{44100, 2, F32}}, 44100, "", {"vl audio: resampling game 48000 Hz -> device 44100 Hz\n"}, {}},
      {"alternate rate equal to the default is not searched", 48000,
       [&](FakeLayer& f) {
         // The only range offers 44100 as I16. Searching for the alternate rate would pick that
         // format, so building F32 shows that the default was taken directly.
         f.default_config = StreamConfig{44100, 2, F32};
         f.ranges = std::vector<ConfigRange>{{2, 44100, 44100, I16}};
       },
       {{44100, 2, F32}}, 44100, "", {"vl audio: resampling game 48000 Hz -> device 44100 Hz\n"}, {}},
      {"the default format wins over an earlier range", 44100,
       [&](FakeLayer& f) { f.ranges = std::vector<ConfigRange>{{2, 44100, 44100, I16}, {2, 8000, 192000, F32}}; },
       {{44100, 2, F32}}, 44100, "", {}, {}},
      {"another format only when the default one encloses nothing", 44100,
       [&](FakeLayer& f) { f.ranges = std::vector<ConfigRange>{{2, 48000, 48000, F32}, {2, 22050, 44100, U16}}; },
       {{44100, 2, U16}}, 44100, "", {}, {}},
      {"enumeration fails", 44100, [&](FakeLayer& f) { f.ranges = std::unexpected(std::string("no ranges")); },
       {{48000, 2, F32}}, 48000, "",
       {"vl audio: cannot enumerate rates (no ranges); keeping device default 48000 Hz\n",
        "vl audio: resampling game 44100 Hz -> device 48000 Hz\n"},
       {}},
      {"candidate build fails: default retried", 44100,
       [&](FakeLayer& f) {
         f.ranges = std::vector<ConfigRange>{{2, 8000, 96000, F32}};
         f.failing_rates = {44100};
       },
       {{44100, 2, F32}, {48000, 2, F32}}, 48000, "",
       {"vl audio: build output stream: device busy\n",
        "vl audio: 44100 Hz stream failed (build output stream: device busy); retrying device default 48000 Hz\n"},
       {}},
      {"default build fails too", 44100,
       [&](FakeLayer& f) {
         f.ranges = std::vector<ConfigRange>{{2, 8000, 96000, F32}};
         // With both rates failing, the error returned is the one from the default's retry, and no
         // message about starting may appear.
         f.failing_rates = {44100, 48000};
       },
       {{44100, 2, F32}, {48000, 2, F32}}, 0, "build output stream: device busy", {}, {"starting"}},
      {"playback does not start", 48000, [&](FakeLayer& f) { f.play_error = "device gone"; }, {{48000, 2, F32}}, 0,
       "start output stream: device gone", {"vl audio: start output stream: device gone\n"}, {}},
      {"unserved default format", 48000, [&](FakeLayer& f) { f.default_config = StreamConfig{48000, 2, s32()}; }, {},
       0, "unsupported sample format S32_LE",
       {"[vl] audio: building a 48000 Hz, 2 ch, S32_LE stream\n", "vl audio: unsupported sample format S32_LE\n"}, {}},
      {"no device", 48000, [&](FakeLayer& f) { f.has_device = false; }, {}, 0, "no default audio output device",
       {"vl audio: no default audio output device (running silent; check the OS output device)\n"}, {"[vl]"}},
      {"default configuration unreadable", 48000,
       [&](FakeLayer& f) { f.default_config = std::unexpected(std::string("busy")); }, {}, 0,
       "default output config: busy", {"vl audio: default output config: busy\n"}, {}},
      {"device name unreadable", 48000, [&](FakeLayer& f) { f.name = std::unexpected(std::string("gone")); },
       {{48000, 2, F32}}, 48000, "", {"[vl] audio: host Fake, device '<name unavailable: gone>'\n"}, {}},
  };
  for (const auto& c : cases) {
    FakeLayer fake;
    c.setup(fake);
    SharedAudio q(c.game_rate);
    testing::internal::CaptureStderr();
    auto opened = audio::open_output_stream(fake, q);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(fake.builds, c.builds) << c.name;
    for (const auto& line : c.lines) EXPECT_NE(err.find(line), std::string::npos) << c.name << ": " << line << "\n" << err;
    for (const auto& word : c.never) EXPECT_EQ(err.find(word), std::string::npos) << c.name << ": " << word << "\n" << err;
    if (c.device_rate == 0) {
      ASSERT_FALSE(opened) << c.name;
      EXPECT_EQ(opened.error().message(), c.error) << c.name;
      // Matters most where playback does not start: that stream was already built and has to be
      // closed again before the error is returned.
      EXPECT_EQ(fake.stream, nullptr) << c.name;  // nothing left open
      // A failed open holds no value, so the checks below, which read it, must be skipped.
      continue;
    }
    ASSERT_TRUE(opened) << c.name << ": " << opened.error().message();
    EXPECT_EQ(opened->device_rate, c.device_rate) << c.name;
    // The fake keeps only a pointer to the stream that `opened` owns. This must hold before the
    // pointer is followed in the next check.
    ASSERT_EQ(fake.stream, opened->stream.get()) << c.name;
    EXPECT_TRUE(fake.stream->playing) << c.name;
    // One frame of silence is queued, 800 or 735 samples, which gives the device something to play
    // before the game's first frame arrives.
    EXPECT_EQ(q.depth(), q.frame_samples()) << c.name;  // primed
  }
}

TEST(OpenOutputStream, StreamCallbacksServeTheQueue) {
  // The callbacks handed to the device pull from the queue at the stream's rate and count errors.
  FakeLayer fake;
  fake.default_config = audio::StreamConfig{44100, 1, audio::i16_format()};
  SharedAudio q(48000);
  testing::internal::CaptureStderr();
  auto opened = audio::open_output_stream(fake, q);
  ASSERT_TRUE(opened);
  std::vector<std::int16_t> buf(441);
  // The test plays the device's part here: 441 mono samples at 44100 step over 441 * 48000 / 44100
  // = 480 queued ones. `opened` must still be alive, since it owns the stream.
  fake.stream->data(std::span(buf));
  // 441 frames at 44100 step over 480 of the primed 800 samples.
  EXPECT_EQ(q.depth(), 800u - 480u);
  fake.stream->error("boom");
  // Ends the capture begun before the open; the text is dropped because only the error count
  // matters here.
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(q.stream_errors(), 1u);
}
