// The tick allocates nothing once warmed up: this binary counts every operator new while ticks
// step frames of a drawing, sound-making cartridge into the audio queue, steered by its depth
// (the battery autosave, once per 600 frames, writes a file and is left out).
#include <gtest/gtest.h>

#include "vl_native/app/handler.hpp"
#include "vl_native/tests/fake_layer.hpp"
#include "vl_native/tests/scratch_dir.hpp"
#include "vl_testkit/alloc_count.hpp"
#include "vl_testkit/busy_game.hpp"

namespace {

namespace app = vl_native::app;
namespace fl = vl_native::fake_layer;

TEST(HandlerAllocations, TicksAfterWarmUpAllocateNothing) {
  auto game = vl_testkit::busy::busy_game(true);
  ASSERT_NE(game, nullptr);
  auto display = app::Display::create(app::DisplaySettings{});
  ASSERT_TRUE(display.has_value());
  vl_native::scratch::ScratchDir scratch;
  fl::FakeClock clock;
  fl::FakeLoop loop;
  app::Handler h(fl::platform(clock), vl_native::config::NativeConfig{}, std::move(*display),
                 std::make_unique<app::Emu>(std::move(*game), 44100), app::EmuFeatures{});
  h.has_rom = false;  // no autosave: its file write, once per 600 frames, allocates
  h.data_dir = scratch.path();
  h.audio_ok = true;
  h.resumed(loop);
  std::vector<int16_t> drained;
  auto ticks = [&](int n) {
    for (int i = 0; i < n; ++i) {
      clock.advance_ms(i % 7 == 0 ? 120 : 9);  // catch-ups and quiet ticks
      h.about_to_wait(loop);
      if (i % 3 == 0) h.audio.consume(1000, drained);  // the output thread's side
      drained.clear();
    }
  };
  drained.reserve(4096);
  ticks(300);
  uint64_t before = h.emu->game.frame_counter;
  const vl_testkit::alloc_count::Scope counted;
  ticks(300);
  const size_t made = counted.count();
  EXPECT_GT(h.emu->game.frame_counter - before, 300u);
  EXPECT_EQ(made, 0u);
}

}  // namespace
