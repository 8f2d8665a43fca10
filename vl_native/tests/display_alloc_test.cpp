// Presenting allocates nothing once the display's buffers are sized: this binary counts every
// operator new while frames with every effect (a flash replaced, a shake, the filters, every
// overlay) go through Display::present.
#include <gtest/gtest.h>


#include "vl_core/ram_map.hpp"
#include "vl_native/app/display.hpp"
#include "vl_testkit/alloc_count.hpp"
#include "vl_testkit/picture_cart.hpp"

namespace ram_map = vl_core::ram_map;

namespace {

using vl_core::game::Game;
using vl_native::app::Display;
using vl_native::app::DisplaySettings;

TEST(DisplayAllocations, FramesAfterTheFirstOfEachKindAllocateNothing) {
  auto g = Game::from_ines(vl_testkit::picture_cart::split_scroll_rom());
  ASSERT_TRUE(g.has_value());
  g->set_record(true);
  g->reset();
  DisplaySettings s;
  s.hd_scale = 2;
  s.margin_columns = 11;
  s.fill_left_clip = s.fill_right_clip = s.margin_sprites = true;
  auto& o = s.display_enh;
  o.screen_shake = true;
  o.flash_color = vl_core::enh::display::FlashColor::Red;
  o.effects_enabled = true;
  o.brightness = 0.1f, o.saturation = 0.2f, o.bloom = 0.3f, o.blur = 0.4f;
  o.quest_timer = o.dev_hitboxes = o.dev_xy = o.dev_hp = o.dev_framecount = true;
  auto d = Display::create(s);
  ASSERT_TRUE(d.has_value()) << d.error().message();
  // A quiet frame, then a quake with a flash of the backdrop, twice over.
  const auto frame = [&](int n) {
    g->step(0);
    g->ram[ram_map::kLives] = 1;
    g->ram[ram_map::kGameMode] = ram_map::mode::kSideView;
    g->ram[ram_map::kEnemyExists] = 1, g->ram[ram_map::kEnemyExists + 1] = 1;
    const bool flash = n % 2 == 1;
    g->ram[ram_map::kEffectByte] = flash ? 0xE8 : 0;
    if (flash) g->palette_snapshot[0] = 0x30;
    const vl_testkit::alloc_count::Scope counted;
    auto out = d->present(*g);
    const size_t made = counted.count();
    EXPECT_TRUE(out.has_value());
    return made;
  };
  frame(0);
  frame(1);
  for (int n = 2; n < 6; ++n) EXPECT_EQ(frame(n), 0u) << "frame " << n;
  EXPECT_GT(d->fx.shake, 0);
  EXPECT_TRUE(d->fx.recolour_pending);
}

}  // namespace
