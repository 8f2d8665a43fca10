/*
 * Checks audio output at two levels. The AlsaOutput tests point ALSA at a throwaway configuration,
 * open the default device through open_output_stream and then examine the messages, the rate and
 * the samples that came out. The PlaybackThread tests replace the device with a scripted port,
 * which reports to the test through a shared log. At both levels a SharedAudio queue feeds the
 * stream and collects the underrun and error counts. Destroying the stream joins its thread, so
 * output written by that thread is examined after the reset.
 */
#include "vl_native/audio_alsa.hpp"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "vl_base/file.hpp"
#include "vl_native/diag.hpp"
#include "vl_testkit/hostile_text.hpp"

namespace fs = std::filesystem;
namespace audio = vl_native::audio;
using vl_native::audio_alsa::PcmPort;
using vl_native::audio_alsa::PlaybackThread;

namespace {

// Waits (generously) for a condition that a running thread makes true.
bool eventually(const std::function<bool()>& done) {
  // Twenty seconds is only the ceiling: the condition is polled every millisecond and ends the
  // wait as soon as it holds. The steady clock keeps a change of system time from cutting it
  // short.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The process id keeps test processes running side by side apart. A leftover directory of the same
// name is wiped first, so a test never reads old output.
fs::path scratch(const char* name) {
  fs::path d = fs::temp_directory_path() / fmt::format("vl_audio_{}_{}", name, ::getpid());
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// Points ALSA at a configuration of the test's own, so nothing reaches a real device.
void use_alsa_config(const fs::path& file, const std::string& text) {
  ASSERT_TRUE(vl_base::file::write_file(file, std::string_view(text)));
  ::setenv("ALSA_CONFIG_PATH", file.c_str(), 1);
  // ALSA caches its global configuration within the process; without this, a later test would
  // still see the devices of an earlier one.
  snd_config_update_free_global();  // read it afresh
}

}  // namespace

TEST(AlsaOutput, PlaysTheQueueIntoAFile) {
  fs::path d = scratch("file");
  fs::path raw = d / "out.raw";
  // The default device copies what it is given into the raw file and passes it on to the null
  // device, which discards it.
  use_alsa_config(d / "alsa.conf", fmt::format("pcm.null {{ type null }}\n"
                                               "pcm.!default {{ type file slave.pcm \"null\" file \"{}\" format \"raw\" }}\n",
                                               raw.string()));
  audio::SharedAudio q(44100);
  std::vector<std::int16_t> ramp(3000);
  // Rises by 7 from -10000 to 10993, within 16 bits and without repeats, so a lost, doubled or
  // swapped sample shows up.
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = std::int16_t(int(i) * 7 - 10000);
  // Queued before the stream opens, so the thread finds the whole ramp waiting.
  q.push_frame(ramp);

  testing::internal::CaptureStderr();
  auto opened = audio::open_output_stream(q);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(opened) << opened.error().message() << "\n" << err;
  EXPECT_EQ(opened->device_rate, 44100u);
  EXPECT_NE(err.find("[vl] audio: host ALSA, device 'default'\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[vl] audio: building a 44100 Hz, 2 ch, S16_LE stream\n"), std::string::npos) << err;
  // Queue and device share a rate, so no resampling may be announced, and the samples can be
  // compared exactly.
  EXPECT_EQ(err.find("resampling"), std::string::npos) << err;

  // The null device does not pace: the thread runs flat out into underruns.
  ASSERT_TRUE(eventually([&] { return q.underruns() >= 5000; }));
  // Stops the thread first, so that the underrun count and the file are final when they are read.
  opened->stream.reset();
  const std::uint64_t underruns = q.underruns();

  auto bytes = vl_base::file::read_file(raw);
  ASSERT_TRUE(bytes);
  std::vector<std::int16_t> pcm(bytes->size() / 2);
  std::memcpy(pcm.data(), bytes->data(), pcm.size() * 2);
  // In frames: two silent ones, the 3000 of the ramp and at least one repeat, 3003 in all.
  ASSERT_GE(pcm.size() / 2, 2 + ramp.size() + 1);
  std::vector<std::int16_t> left;
  for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
    // The queue is mono and the stream stereo, so both channels of a frame must carry the same
    // sample; one side is then enough to compare.
    ASSERT_EQ(pcm[i], pcm[i + 1]) << "frame " << i / 2;
    left.push_back(pcm[i]);
  }
  // Two zero frames precede the first queued sample, so the ramp begins at index 2.
  EXPECT_EQ(left[0], 0);
  EXPECT_EQ(left[1], 0);
  EXPECT_TRUE(std::equal(ramp.begin(), ramp.end(), left.begin() + 2));
  // Once the queue runs dry the last sample, 10993, is held instead of a jump to zero.
  const std::size_t repeated = left.size() - 2 - ramp.size();
  EXPECT_TRUE(std::all_of(left.begin() + 2 + std::ptrdiff_t(ramp.size()), left.end(),
                          [&](std::int16_t s) { return s == ramp.back(); }));
  EXPECT_GT(repeated, 0u);
  EXPECT_LE(repeated, underruns);  // every repeated sample was counted
  EXPECT_EQ(q.stream_errors(), 0u);
  fs::remove_all(d);
}

TEST(AlsaOutput, OursIsTheOnlyResampler) {
  // A plug over a 48000 Hz device would convert 44100 Hz itself; with its conversion switched off
  // the device offers 48000 Hz alone and the game's 44100 Hz is resampled here.
  fs::path d = scratch("plug");
  use_alsa_config(d / "alsa.conf", "pcm.null { type null }\n"
                                   "pcm.!default { type plug slave { pcm \"null\" rate 48000 } }\n");
  audio::SharedAudio q(44100);
  testing::internal::CaptureStderr();
  auto opened = audio::open_output_stream(q);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(opened) << opened.error().message() << "\n" << err;
  // Had the plug been left to convert, it would have accepted 44100 here.
  EXPECT_EQ(opened->device_rate, 48000u);
  EXPECT_NE(err.find("vl audio: resampling game 44100 Hz -> device 48000 Hz\n"), std::string::npos) << err;
  opened->stream.reset();
  fs::remove_all(d);
}

TEST(AlsaOutput, NoDefaultDeviceRunsSilent) {
  fs::path d = scratch("none");
  // Only the null device is defined, so there is no default to open.
  use_alsa_config(d / "alsa.conf", "pcm.null { type null }\n");
  audio::SharedAudio q(48000);
  testing::internal::CaptureStderr();
  auto opened = audio::open_output_stream(q);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "no default audio output device");
  // Compared as a whole: ALSA's own complaints must not appear on stderr beside this line.
  EXPECT_EQ(err, "vl audio: no default audio output device (running silent; check the OS output device)\n");
  fs::remove_all(d);
}

// ALSA names what it could not use from the player's configuration: a device named so as to
// retitle the terminal reaches the log escaped.
TEST(AlsaOutput, ItsMessagesReachTheLogEscaped) {
  fs::path d = scratch("named");
  use_alsa_config(d / "alsa.conf", "pcm.!default { type plug slave.pcm \"\x1b]0;T\x07\u202e\" }\n");
  // The statement runs in a child process, which keeps the log set up there out of the other
  // tests; the file it leaves is read afterwards. Status 3 means the log could not be set up, 4
  // that the device opened after all, and 0 the expected refusal.
  EXPECT_EXIT(
      {
        if (!vl_native::diag::init(d)) std::_Exit(3);
        audio::SharedAudio q(44100);
        std::_Exit(audio::open_output_stream(q) ? 4 : 0);
      },
      testing::ExitedWithCode(0), "");
  const std::string log = vl_base::file::read_text(d / "vl-native.log").value_or("");
  EXPECT_NE(log.find("alsa: Unknown PCM \\u{1b}]0;T\\u{7}\\u{202e} ("), std::string::npos) << log;
  // Goes line by line so that a failure shows the offending line. The min covers a last line
  // without a newline: the index then passes the size and the loop ends.
  for (size_t at = 0; at < log.size();) {
    const size_t end = std::min(log.find('\n', at), log.size());
    const std::string_view line = std::string_view(log).substr(at, end - at);
    EXPECT_EQ(vl_testkit::hostile_text::first_unseen(line), std::nullopt) << vl_testkit::hostile_text::shown(line);
    at = end + 1;
  }
  fs::remove_all(d);
}

// --- the playback thread over a scripted PCM ---

namespace {

// What the playback thread did, readable while it still runs. Counters are atomic and the sample
// vector needs the mutex. It is held by shared_ptr because the test reads it after the stream and
// its port are gone.
struct PortLog {
  std::atomic<std::uint64_t> writes{0};
  std::atomic<std::uint64_t> frames{0};
  std::atomic<int> recovers{0};
  std::atomic<int> last_recovered{0};
  std::atomic<int> prepares{0};
  std::atomic<int> drops{0};
  std::mutex mutex;
  std::vector<std::int16_t> samples;
};

// Takes up to `max_frames` frames a write (16-bit stereo, kept in `samples` up to a limit); the
// write numbered `fail_at` returns `fail_with` instead.
class ScriptedPort : public PcmPort {
 public:
  // Writes are numbered from 1, so a fail_at of 0 never matches and scripts no failure.
  ScriptedPort(std::shared_ptr<PortLog> log, std::uint64_t fail_at, int fail_with, int recover_result,
               std::size_t max_frames)
      : log_(std::move(log)), fail_at_(fail_at), fail_with_(fail_with), recover_result_(recover_result),
        max_frames_(max_frames) {}
  long write(const void* data, std::size_t count) override {
    // Keeps the thread from spinning, as this port has no device to pace it.
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    // The failing write counts in `writes` but adds no frames or samples. The number is reached
    // once, so later writes succeed again.
    if (++log_->writes == fail_at_) return fail_with_;
    // May return fewer frames than offered; the caller then has to offer the rest.
    count = std::min(count, max_frames_);
    const auto* s = static_cast<const std::int16_t*>(data);
    {
      std::lock_guard lock(log_->mutex);
      // The limit is tested before the append, so the vector can exceed it by one write; `frames`
      // goes on counting. Two samples make a frame.
      if (log_->samples.size() < 100000) log_->samples.insert(log_->samples.end(), s, s + 2 * count);
    }
    log_->frames += count;
    return long(count);
  }
  int wait(int) override { return 1; }
  int recover(int err) override {
    ++log_->recovers;
    log_->last_recovered = err;
    return recover_result_;
  }
  int drop() override { return ++log_->drops, 0; }
  int prepare() override { return ++log_->prepares, 0; }
  std::string error_text(int err) const override { return fmt::format("error {}", err); }

 private:
  std::shared_ptr<PortLog> log_;
  std::uint64_t fail_at_;
  int fail_with_;
  int recover_result_;
  std::size_t max_frames_;
};

// A 16-bit stereo stream with periods of 441 frames, 10 ms at 44100 Hz. By default the port takes
// a whole period in one write. The stream is built paused, so a test has to call play().
std::unique_ptr<PlaybackThread> scripted_stream(const audio::SharedAudio& q, std::shared_ptr<PortLog> log,
                                                std::uint64_t fail_at, int fail_with, int recover_result,
                                                std::size_t max_frames = 441) {
  return std::make_unique<PlaybackThread>(std::make_unique<ScriptedPort>(std::move(log), fail_at, fail_with, recover_result, max_frames),
                                          audio::SampleKind::I16, 2, 441, audio::OutputCallback(q, 44100, 2),
                                          audio::stream_error_callback(q));
}

}  // namespace

TEST(PlaybackThread, UnderrunAndSuspendAreReportedOnceAndRecoveredInPlace) {
  struct Case {
    int err;
    const char* text;  // null: retried quietly
  } cases[] = {{-EPIPE, "buffer underrun"}, {-ESTRPIPE, "stream suspended"}, {-EINTR, nullptr}};
  for (const auto& c : cases) {
    audio::SharedAudio q(44100);
    auto log = std::make_shared<PortLog>();
    // The third write fails and recovery reports success.
    auto stream = scripted_stream(q, log, 3, c.err, 0);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(stream->play());
    ASSERT_TRUE(eventually([&] { return log->writes >= 20; }));
    stream.reset();
    std::string err = testing::internal::GetCapturedStderr();
    SCOPED_TRACE(c.err);
    EXPECT_EQ(q.stream_errors(), c.text ? 1u : 0u);
    EXPECT_EQ(err, c.text ? fmt::format("[vl] audio stream error: {}\n", c.text) : "");
    // An interrupted write is simply tried again, without a recovery or a message.
    EXPECT_EQ(log->recovers, c.text ? 1 : 0);
    if (c.text) {
      EXPECT_EQ(log->last_recovered, c.err);
    }
    EXPECT_EQ(log->prepares, 1);  // the same stream went on: never rebuilt or restarted
    // Of at least 20 writes one failed, leaving 19 full periods; asking for 17 allows some slack.
    EXPECT_GE(log->frames, 17u * 441u);
  }
}

TEST(PlaybackThread, FailedRecoveryStopsUntilPlay) {
  audio::SharedAudio q(44100);
  auto log = std::make_shared<PortLog>();
  // The second write fails and so does the recovery, each with its own code, so the messages can
  // be told apart.
  auto stream = scripted_stream(q, log, 2, -EIO, -ENODEV);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(stream->play());
  ASSERT_TRUE(eventually([&] { return stream->stopped(); }));
  // One for the write and one for the recovery that failed.
  EXPECT_EQ(q.stream_errors(), 2u);  // both told before the stop shows
  const std::uint64_t frames = log->frames;
  ASSERT_TRUE(stream->play());  // waits until the thread has let go of the PCM
  EXPECT_FALSE(stream->stopped());
  EXPECT_EQ(log->prepares, 2);
  // The first write went through before the failure, which makes one period.
  EXPECT_GE(frames, 441u);
  // The script fails only at write 2, so the restarted stream runs on.
  ASSERT_TRUE(eventually([&] { return log->frames > frames; }));
  stream.reset();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, fmt::format("[vl] audio stream error: error {}\n[vl] audio stream error: could not recover from error {}: error {}\n",
                             -EIO, -EIO, -ENODEV));
}

TEST(PlaybackThread, PauseStopsWritingAndPlayResumes) {
  audio::SharedAudio q(44100);
  auto log = std::make_shared<PortLog>();
  auto stream = scripted_stream(q, log, 0, 0, 0);
  EXPECT_EQ(log->writes, 0u);  // built paused
  ASSERT_TRUE(stream->play());
  ASSERT_TRUE(eventually([&] { return log->writes >= 3; }));
  ASSERT_TRUE(stream->pause());
  EXPECT_EQ(log->drops, 1);
  const std::uint64_t writes = log->writes;
  // At 50 microseconds or more a write, a thread still running would have written many times in
  // these 5 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(log->writes, writes);  // pause returned after the thread stopped writing
  ASSERT_TRUE(stream->play());
  ASSERT_TRUE(eventually([&] { return log->writes > writes; }));
  // Each play() prepares the PCM once, the resumed one included.
  EXPECT_EQ(log->prepares, 2);
  stream.reset();  // joins
  // Destroying a running stream drops the PCM, just as pause did.
  EXPECT_EQ(log->drops, 2);
}

TEST(PlaybackThread, ShortWritesKeepTheSamplesInOrder) {
  // A PCM that takes 100 frames at a time still gets every period whole and in order.
  audio::SharedAudio q(44100);
  std::vector<std::int16_t> ramp(2000);
  // Starts at 1, so no sample of the ramp can be mistaken for the leading silence.
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = std::int16_t(i + 1);
  q.push_frame(ramp);
  auto log = std::make_shared<PortLog>();
  // A period of 441 frames now takes five writes: four of 100 and one of 41.
  auto stream = scripted_stream(q, log, 0, 0, 0, 100);
  ASSERT_TRUE(stream->play());
  // Past the 2002 frames needed, two silent ones and the 2000 of the ramp.
  ASSERT_TRUE(eventually([&] { return log->frames >= 2100; }));
  stream.reset();
  std::lock_guard lock(log->mutex);
  std::vector<std::int16_t> left;
  for (std::size_t i = 0; i + 1 < log->samples.size(); i += 2) left.push_back(log->samples[i]);
  ASSERT_GE(left.size(), 2002u);
  EXPECT_EQ(left[0], 0);
  EXPECT_EQ(left[1], 0);
  EXPECT_TRUE(std::equal(ramp.begin(), ramp.end(), left.begin() + 2));
}
