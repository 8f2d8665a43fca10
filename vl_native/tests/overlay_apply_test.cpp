// Carrying an overlay pass's changes to the running game (a picture cartridge), a real display,
// the scaling flag and the configuration record.
#include "vl_native/overlay_apply.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <set>
#include <tuple>

#include "vl_base/file.hpp"
#include "vl_base/json.hpp"
#include "vl_enh_ui/groups.hpp"
#include "vl_native/tests/patch_checks.hpp"
#include "vl_native/tests/scratch_dir.hpp"
#include "vl_testkit/cart.hpp"
#include "vl_testkit/picture_cart.hpp"
#include "vl_testkit/stderr_capture.hpp"

namespace {

namespace app = vl_native::app;
namespace ov = vl_native::overlay;
using vl_native::config::NativeConfig;
using vl_native::scratch::ScratchDir;
using vl_testkit::stderr_capture::stderr_of;

// What the shell owns while the overlay is open, built as the start-up builds it.
struct Shell {
  NativeConfig cfg;
  std::unique_ptr<app::Emu> emu;
  app::EmuFeatures features;
  std::optional<app::Display> display;
  // Kept apart from cfg.scale_mode, which is text. The constructor derives it once, and from then
  // on a pass has to update both.
  bool integer_scale = false;

  // The build order matters. The display comes first because the margin width is read back from
  // it, then the features are filled in from that width and the configuration, and only then are
  // they applied to the emulator. The expectations here do not stop the test, so a failed build
  // still runs on into the next line.
  explicit Shell(app::DisplaySettings settings = {}, NativeConfig config = {}) : cfg(std::move(config)) {
    auto game = vl_core::game::Game::from_ines(vl_testkit::picture_cart::split_scroll_rom());
    EXPECT_TRUE(game.has_value());
    emu = std::make_unique<app::Emu>(std::move(*game), 44100);
    auto d = app::Display::create(std::move(settings));
    EXPECT_TRUE(d.has_value()) << d.error().message();
    display.emplace(std::move(*d));
    // Read from the finished display, since `settings` was moved from when the display was
    // created.
    const uint8_t columns = display->settings.margin_columns;
    features.enhancements = cfg.enhancements;
    features.margin_tiles = columns;
    // The player's key is stored even at zero columns, where wide gameplay itself must be off.
    // Without it a later change from 0 to 8 columns could not tell whether the game should widen
    // too.
    features.wide_gameplay_chosen = cfg.widescreen_gameplay;
    features.wide_gameplay = columns > 0 && features.wide_gameplay_chosen;
    features.margin_sprites = columns > 0 && display->settings.margin_sprites;
    features.record = ov::display_records_frames(*display);
    // This call is what carries the features to the emulator. Tests that put other live options
    // into `features` afterwards call it again before they take their `before` record.
    app::apply_features(*emu, features);
    emu->game.reset();
    integer_scale = cfg.scale_mode == "integer";
  }

  // The record the redraw fills before a pass.
  ov::OverlayOptions options(uint8_t lock = 0) const {
    // `lock` is the same code that fill_options gives back as gameplay_lock: 0 for none, 1 for an
    // online link, 2 for a movie. The record is a snapshot, so a test that runs several passes
    // takes a new one after each.
    return ov::fill_options(cfg, features, emu->identity, *display, lock == 1, lock == 2, cfg.fullscreen,
                            integer_scale);
  }

  ov::ApplyResult apply(const ov::OverlayOptions& before, const ov::OverlayOptions& after) {
    // The configuration, emulator, features, display and scaling flag are all handed over to be
    // changed in place. What a pass does follows from the difference between the two records, so a
    // test edits a copy of `before` rather than building `after` from nothing.
    return ov::apply(before, after, cfg, *emu, features, *display, integer_scale);
  }

  // A display rebuild gives a new record of its own.
  const void* display_identity() const { return display->empty_record.get(); }
};

app::DisplaySettings columns(uint8_t n) {
  // Margin sprites are asked for even when n is 0. That keeps the display's setting distinct from
  // features.margin_sprites, which also needs at least one column.
  app::DisplaySettings s;
  s.margin_columns = n;
  s.margin_sprites = true;
  return s;
}

// Each source gets a value the others lack, so a field read from the wrong place shows up.
// Invincibility is on in the configuration alone, dash speed in the features alone, and the bloom
// and the 5 columns come from the display.
TEST(OverlayApply, FillOptionsFromTheLiveState) {
  NativeConfig cfg;
  cfg.fast_forward_multiplier = 6;
  cfg.pause_on_focus_loss = false;
  cfg.enhancements.cheats.invincible = true;  // the game's features count, not the file's
  app::DisplaySettings s = columns(5);
  s.display_enh.bloom = 0.25f;
  Shell sh(s, cfg);
  // The features are replaced without applying them, so the game still runs with the
  // configuration's options. The enhancements in the record can then match only if they were read
  // from `features`.
  sh.features.enhancements = {};
  sh.features.enhancements.abilities.dash_speed = true;
  const vl_native::rando::RandoSpec spec{};
  // The spec is default-built and nothing in it is set. That the pointer is not null is enough for
  // rom_randomized to read true.
  sh.features.rando = &spec;
  const ov::OverlayOptions o =
      ov::fill_options(sh.cfg, sh.features, sh.emu->identity, *sh.display, false, false, true, true);
  EXPECT_EQ(o.enhancements, sh.features.enhancements);
  EXPECT_EQ(o.fast_forward_multiplier, 6u);
  EXPECT_FALSE(o.pause_on_focus_loss);
  EXPECT_EQ(o.display_enh.bloom, 0.25f);
  EXPECT_EQ(o.widescreen_columns, 5);
  EXPECT_TRUE(o.fullscreen);
  EXPECT_TRUE(o.integer_scaling);
  EXPECT_TRUE(o.rom_randomized);
  EXPECT_EQ(o.gameplay_lock, 0);
  // An online link wins over a playing movie.
  const std::tuple<bool, bool, uint8_t> locks[] = {{true, false, 1}, {false, true, 2}, {true, true, 1}};
  // The last row has both flags set and still expects 1, which pins the precedence. The other two
  // rows only show that each flag maps to its own code.
  for (auto [online, movie, lock] : locks)
    EXPECT_EQ(
        ov::fill_options(sh.cfg, sh.features, sh.emu->identity, *sh.display, online, movie, false, false).gameplay_lock,
        lock);
}

TEST(OverlayApply, LocksIgnoreGameplayAndWidescreenOnly) {
  // The same seven edits are made under each lock. With lock 0 all of them land; with 1 or 2 the
  // gameplay fix and the column count are dropped while the other five still go through.
  for (uint8_t lock : {0, 1, 2}) {
    SCOPED_TRACE(int(lock));
    Shell sh;
    const NativeConfig cfg_before = sh.cfg;
    const auto enh_before = sh.emu->game.enh_options;
    // The identity is an address that is only compared, never read through. The address of the
    // Display inside the optional would not do, as it stays the same when the contents are
    // replaced.
    const void* display_before = sh.display_identity();
    // The lock travels inside the record, and `after` inherits it by being copied from `before`.
    // apply has no lock argument of its own.
    const auto before = sh.options(lock);
    auto after = before;
    after.enhancements.fixes.xp_drain_fix = true;
    after.widescreen_columns = 11;
    after.display_enh.scanlines = 0.5f;
    after.integer_scaling = true;
    after.fast_forward_multiplier = 8;
    after.pause_on_focus_loss = !before.pause_on_focus_loss;
    after.fullscreen = true;

    // The first field says whether the pass changed something. The second is an optional: it holds
    // the new fullscreen state when that option changed, and is empty when it did not.
    EXPECT_EQ(sh.apply(before, after), (ov::ApplyResult{true, true}));

    // Every other configuration key stays as it was.
    NativeConfig want = cfg_before;
    want.display_enh.scanlines = 0.5f;
    want.scale_mode = "integer";
    want.fast_forward_multiplier = 8;
    want.pause_on_focus_loss = after.pause_on_focus_loss;
    want.fullscreen = true;
    if (lock == 0) {
      want.enhancements.fixes.xp_drain_fix = true;
      want.widescreen = "16:9";
    }
    EXPECT_EQ(sh.cfg, want);
    EXPECT_TRUE(sh.integer_scale);
    EXPECT_EQ(sh.display->settings.display_enh.scanlines, 0.5f);
    EXPECT_EQ(sh.features.enhancements.fixes.xp_drain_fix, lock == 0);
    EXPECT_EQ(sh.emu->game.enh_options.fixes.xp_drain_fix, lock == 0);
    if (lock != 0) {
      EXPECT_EQ(sh.emu->game.enh_options, enh_before);
    }
    EXPECT_EQ(sh.display->settings.margin_columns, lock == 0 ? 11 : 0);
    EXPECT_EQ(sh.display_identity() != display_before, lock == 0);
    // The configuration is default-built, so this also relies on widescreen_gameplay being on by
    // default. With that key off the display would widen and the game would not.
    EXPECT_EQ(sh.emu->game.wide_state.enabled, lock == 0);
  }
}

TEST(OverlayApply, WidescreenColumnsRebuildTheDisplayAndTheFeatures) {
  struct Case {
    uint8_t from, to;
    bool wide_gameplay_key;
    const char* stored;
  };
  // Column counts with a named aspect ratio are stored by name: 8 as "16:10", 11 as "16:9", 19 as
  // "21:9", and 0 as "off". Another count is stored as its number, so 5 becomes "5". The last row
  // has the gameplay key off: the picture widens, but the game's own wide state must stay
  // disabled.
  const Case cases[] = {
      {11, 0, true, "off"}, {0, 8, true, "16:10"}, {0, 11, true, "16:9"},
      {8, 19, true, "21:9"}, {0, 5, true, "5"},   {0, 11, false, "16:9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} -> {} gameplay key {}", c.from, c.to, c.wide_gameplay_key));
    NativeConfig cfg;
    cfg.widescreen_gameplay = c.wide_gameplay_key;
    Shell sh(columns(c.from), cfg);
    // Checks the starting state, so that the later checks on wide_state show an effect of the pass
    // and not something left over from the build.
    EXPECT_EQ(sh.emu->game.wide_state.enabled, c.from > 0 && c.wide_gameplay_key);
    const auto before = sh.options();
    auto after = before;
    after.widescreen_columns = c.to;
    EXPECT_EQ(sh.apply(before, after), (ov::ApplyResult{true, std::nullopt}));
    EXPECT_EQ(sh.cfg.widescreen, c.stored);
    EXPECT_EQ(sh.display->settings.margin_columns, c.to);
    EXPECT_TRUE(sh.display->settings.margin_sprites);  // the composer's other settings are kept

    const bool wide = c.to > 0;
    EXPECT_EQ(sh.features.margin_tiles, c.to);
    EXPECT_EQ(sh.features.margin_sprites, wide);
    EXPECT_EQ(sh.features.wide_gameplay, wide && c.wide_gameplay_key);
    EXPECT_EQ(sh.features.record, wide);
    EXPECT_EQ(sh.emu->game.wide_state.enabled, wide && c.wide_gameplay_key);
    if (wide && c.wide_gameplay_key) {
      // One margin column is 8 pixels wide, so 11 columns give 88 and 19 give 152.
      EXPECT_EQ(sh.emu->game.wide_state.margin_px, c.to * 8);
    }
    // The frame record exists here only while there are margins, because no template recording was
    // asked for. With hd_record set it has to stay on at zero columns as well.
    EXPECT_EQ(sh.emu->game.ppu.unit.record.has_value(), wide);
  }
}

TEST(OverlayApply, SameColumnsOrNoChangeRebuildNothing) {
  // The shell takes its 11 columns from the display settings and never writes them to
  // cfg.widescreen. The pass must not bring that key into line by itself: with no difference
  // between the records, nothing is written.
  Shell sh(columns(11));
  const void* display_before = sh.display_identity();
  const NativeConfig cfg_before = sh.cfg;
  const auto before = sh.options();
  // Re-selecting "16:9" leaves the record as it was.
  EXPECT_EQ(sh.apply(before, before), ov::ApplyResult{});
  EXPECT_EQ(sh.display_identity(), display_before);
  EXPECT_EQ(sh.cfg, cfg_before);
}

TEST(OverlayApply, ClampsFastForwardAndDisplayEffects) {
  // Pairs of the value given and the value stored. The range is 1 to 16: 0 is raised to 1, 40 is
  // cut to 16, the upper end itself is kept, and 7 passes through unchanged.
  const std::pair<uint32_t, uint32_t> multipliers[] = {{0, 1}, {40, 16}, {16, 16}, {7, 7}};
  for (auto [given, stored] : multipliers) {
    Shell sh;
    const auto before = sh.options();
    auto after = before;
    after.fast_forward_multiplier = given;
    EXPECT_TRUE(sh.apply(before, after).changed) << given;
    EXPECT_EQ(sh.cfg.fast_forward_multiplier, stored) << given;
  }

  Shell sh;
  const auto before = sh.options();
  auto after = before;
  after.display_enh.brightness = 3.0f;
  // 200 fits the field's type but lies above the volume limit, so it is stored as 10. The display
  // and the configuration must receive the same clamped value, or a restart would not give back
  // what the player last saw and heard.
  after.display_enh.music_volume = 200;
  EXPECT_TRUE(sh.apply(before, after).changed);
  EXPECT_EQ(sh.display->settings.display_enh.brightness, 1.0f);
  EXPECT_EQ(sh.cfg.display_enh.brightness, 1.0f);
  EXPECT_EQ(sh.display->settings.display_enh.music_volume, 10);
  EXPECT_EQ(sh.cfg.display_enh, sh.display->settings.display_enh);

  // A NaN counts as a change every time, and is stored clamped.
  auto nan_before = sh.options();
  // NaN never compares equal, not even to itself, so two identical copies of this record still
  // differ. Clamping has to turn it into an ordinary number; if it were stored as it is, each
  // later pass would find a change again.
  nan_before.display_enh.blur = std::numeric_limits<float>::quiet_NaN();
  auto nan_after = nan_before;
  EXPECT_TRUE(sh.apply(nan_before, nan_after).changed);
  EXPECT_FALSE(std::isnan(sh.cfg.display_enh.blur));
  EXPECT_FALSE(std::isnan(sh.display->settings.display_enh.blur));
}

TEST(OverlayApply, ScalingPauseAndFullscreen) {
  Shell sh;
  auto before = sh.options();
  const bool integer_key = sh.cfg.integer_scaling;
  auto after = before;
  after.integer_scaling = true;
  EXPECT_EQ(sh.apply(before, after), (ov::ApplyResult{true, std::nullopt}));
  EXPECT_TRUE(sh.integer_scale);
  EXPECT_EQ(sh.cfg.scale_mode, "integer");
  // A new record is needed here. The old `before` still has integer scaling off, so switching it
  // off in a copy of that one would show no difference and the pass would leave the scaling on.
  before = sh.options();
  after = before;
  after.integer_scaling = false;
  after.fullscreen = true;
  after.pause_on_focus_loss = !before.pause_on_focus_loss;
  EXPECT_EQ(sh.apply(before, after), (ov::ApplyResult{true, true}));
  EXPECT_FALSE(sh.integer_scale);
  EXPECT_EQ(sh.cfg.scale_mode, "fit");
  EXPECT_EQ(sh.cfg.integer_scaling, integer_key);  // the overlay's option is the scale mode
  EXPECT_TRUE(sh.cfg.fullscreen);
  EXPECT_EQ(sh.cfg.pause_on_focus_loss, after.pause_on_focus_loss);
  before = sh.options();
  after = before;
  after.fullscreen = false;
  // A held false is not the same as an empty result: it reports that fullscreen was switched off,
  // while an empty one means that the option was not touched.
  EXPECT_EQ(sh.apply(before, after), (ov::ApplyResult{true, false}));
  EXPECT_FALSE(sh.cfg.fullscreen);
}

TEST(OverlayApply, ToggledBackLeavesTheGameAsItWas) {
  Shell sh;
  const auto enh_before = sh.emu->game.enh_options;
  // The id follows from the options in force and is not a counter. It must differ while the option
  // is on and return to exactly this value once it is off again.
  const uint64_t id_before = sh.emu->feature_id;
  auto before = sh.options();
  auto after = before;
  after.enhancements.qol.lives_from_dolls = true;
  EXPECT_TRUE(sh.apply(before, after).changed);
  EXPECT_TRUE(sh.emu->game.enh_options.qol.lives_from_dolls);
  EXPECT_NE(sh.emu->feature_id, id_before);
  EXPECT_TRUE(sh.cfg.enhancements.qol.lives_from_dolls);

  before = sh.options();
  after = before;
  after.enhancements.qol.lives_from_dolls = false;
  EXPECT_TRUE(sh.apply(before, after).changed);
  EXPECT_EQ(sh.emu->game.enh_options, enh_before);
  EXPECT_EQ(sh.emu->feature_id, id_before);
  // The game's earlier options can be compared with the configuration because the shell built both
  // from the same default record.
  EXPECT_EQ(sh.cfg.enhancements, enh_before);
}

// The game's options may be the command line's while the configuration holds the player's own: a
// pass puts into the configuration only the fields it changed, in any group, and the game and the
// display go on with the live options and the change.
TEST(OverlayApply, OnlyTheFieldsAPassChangedGoIntoTheConfiguration) {
  // The player's stored choices, set to disagree with the live ones below. Dialogue speed is 3
  // here and 5 live, invincibility is on only here, and infinite lives only there. A pass that
  // copied the whole live record into the configuration would spoil at least one of these fields.
  NativeConfig file;
  file.enhancements.text.dialogue_speed = 3;
  file.enhancements.qol.continue_from = vl_core::enh::qol::ContinueFrom::LastTown;
  file.enhancements.cheats.invincible = true;
  file.display_enh.screen_shake = true;
  file.display_enh.sfx_volume = 4;
  vl_core::enh::Enhancements live;
  live.cheats.infinite_lives = true;
  live.text.dialogue_speed = 5;
  app::DisplaySettings shown;
  shown.display_enh.scanlines = 0.5f;
  struct Case {
    const char* name;
    std::function<void(ov::OverlayOptions&)> edit;
    std::function<void(NativeConfig&)> want;  // from the file's record
  };
  // `edit` changes the overlay's record and `want` makes the matching change to a copy of the
  // file's record. In the dialogue speed case the file holds 3, the live record 5 and the edit 2,
  // so both end at 2. Switching infinite lives off changes the live game, yet the configuration
  // already had it off, so its expected record is the untouched file.
  const Case cases[] = {
      {"one option", [](auto& o) { o.enhancements.cheats.infinite_magic = true; },
       [](NativeConfig& c) { c.enhancements.cheats.infinite_magic = true; }},
      {"options of two groups",
       [](auto& o) {
         o.enhancements.qol.lives_from_dolls = true;
         o.enhancements.fixes.xp_drain_fix = true;
       },
       [](NativeConfig& c) {
         c.enhancements.qol.lives_from_dolls = true;
         c.enhancements.fixes.xp_drain_fix = true;
       }},
      {"a number and a choice the live record holds otherwise",
       [](auto& o) {
         o.enhancements.text.dialogue_speed = 2;
         o.enhancements.qol.continue_from = vl_core::enh::qol::ContinueFrom::Both;
       },
       [](NativeConfig& c) {
         c.enhancements.text.dialogue_speed = 2;
         c.enhancements.qol.continue_from = vl_core::enh::qol::ContinueFrom::Both;
       }},
      {"a live option switched off that the file has off", [](auto& o) { o.enhancements.cheats.infinite_lives = false; },
       [](NativeConfig&) {}},
      {"a display effect", [](auto& o) { o.display_enh.effects_enabled = true; },
       [](NativeConfig& c) { c.display_enh.effects_enabled = true; }},
      {"a volume, clamped", [](auto& o) { o.display_enh.music_volume = 200; },
       [](NativeConfig& c) { c.display_enh.music_volume = 10; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shell sh(shown, file);
    // The shell starts with the file's enhancements live. They are swapped for the other set and
    // applied again, so that game and configuration disagree before the pass.
    sh.features.enhancements = live;
    app::apply_features(*sh.emu, sh.features);
    const auto before = sh.options();
    auto after = before;
    c.edit(after);
    EXPECT_TRUE(sh.apply(before, after).changed);
    NativeConfig want = file;
    c.want(want);
    EXPECT_EQ(sh.cfg.to_text(), want.to_text());
    EXPECT_EQ(sh.features.enhancements, after.enhancements);
    // `after` itself is not clamped by the pass, so it is clamped here for the comparison. In the
    // volume case it still holds 200 while the display has 10.
    EXPECT_EQ(sh.display->settings.display_enh, after.display_enh.clamped());
  }
}

// A preset is the player choosing whole records: the configuration takes the gameplay record
// the button set (none under a lock) and its display record, even where the live options were
// that preset already.
TEST(OverlayApply, APresetGoesWholeIntoTheConfiguration) {
  NativeConfig file;
  file.enhancements.text.dialogue_speed = 3;
  file.enhancements.cheats.invincible = true;
  file.display_enh.sfx_volume = 4;
  const vl_core::enh::Enhancements remake = vl_enh_ui::remake_enhancements();
  const vl_core::enh::display::DisplayEnh remake_fx = vl_enh_ui::remake_display();
  struct Case {
    const char* name;
    uint8_t lock;
    vl_core::enh::Enhancements live, pressed;
    vl_core::enh::display::DisplayEnh shown, pressed_fx;
  };
  // In the first case the records before and after hold the same options, so a comparison of
  // fields finds nothing, yet the configuration must still take the preset. In the second the lock
  // keeps both the live gameplay options and the stored ones as they were, while the display
  // record is reset in both places.
  const Case cases[] = {
      {"the remake preset over live options that are it already", 0, remake, remake, remake_fx, remake_fx},
      {"reset while an online link locks gameplay", 1, remake, remake, remake_fx, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app::DisplaySettings settings;
    settings.display_enh = c.shown;
    Shell sh(settings, file);
    sh.features.enhancements = c.live;
    app::apply_features(*sh.emu, sh.features);
    const uint64_t id_before = sh.emu->feature_id;
    const auto before = sh.options(c.lock);
    auto after = before;
    after.enhancements = c.pressed;
    after.display_enh = c.pressed_fx;
    // This flag is the only sign of a button press when the preset equals what is already live.
    after.preset_chosen = true;
    EXPECT_TRUE(sh.apply(before, after).changed);
    NativeConfig want = file;
    if (c.lock == 0) want.enhancements = c.pressed;
    want.display_enh = c.pressed_fx.clamped();
    EXPECT_EQ(sh.cfg.to_text(), want.to_text());
    EXPECT_EQ(sh.features.enhancements, c.live);
    // The game keeps its options in both cases, once because the preset matches them and once
    // because of the lock, so its id must not move.
    EXPECT_EQ(sh.emu->feature_id, id_before);
    EXPECT_EQ(sh.display->settings.display_enh, c.pressed_fx.clamped());
  }
}

// Frames drawn and shown as the redraw does; `tile` (when given) fills the name tables first.
void play_scene(Shell& sh, std::optional<uint8_t> tile = std::nullopt) {
  if (tile) sh.emu->game.ppu.unit.nt_ram.fill(*tile);
  for (int i = 0; i < 6; ++i) {
    sh.emu->game.step(0);
    // A fatal assertion leaves only this function. The calling test runs on, which is why callers
    // check for themselves that sightings were recorded.
    ASSERT_TRUE(sh.display->present(sh.emu->game).has_value());
  }
}

using Sighting = std::tuple<uint64_t, uint64_t, std::array<uint64_t, 3>>;  // page, tile, colours

std::set<Sighting> sightings(const vl_render::recorder::Recorder& r) {
  // The statistics are dropped, so how often a tile was drawn does not matter when two recordings
  // are compared. The set is also ordered, which std::ranges::includes requires.
  std::set<Sighting> out;
  for (const auto& [key, stats] : r.seen())
    out.insert({key.page, key.tile, {key.colours[0], key.colours[1], key.colours[2]}});
  return out;
}

// The rows of a written hdpack-seen.json.
std::set<Sighting> sightings(const std::filesystem::path& seen_file) {
  std::set<Sighting> out;
  const auto text = vl_base::file::read_text(seen_file);
  EXPECT_TRUE(text.has_value());
  // The fatal assertions of GoogleTest can only be used in functions that return void, so a
  // failure is noted with EXPECT and an empty set goes back to the caller.
  if (!text) return out;
  auto doc = vl_base::json::parse(*text);
  EXPECT_TRUE(doc.has_value());
  if (!doc) return out;
  for (const auto row : doc->root().items()) {
    std::array<uint64_t, 3> colours{};
    size_t i = 0;
    // The index wraps at three, so a row with more colours cannot write past the array. A row with
    // fewer leaves zeros.
    for (const auto c : row.find("colors")->items()) colours[i++ % 3] = c.uint();
    out.insert({row.find("page")->uint(), row.find("tile")->uint(), colours});
  }
  return out;
}

// The template pack written at quit holds everything the session drew, before and after each
// widescreen change.
TEST(OverlayApply, WidescreenChangesKeepTheTemplateRecording) {
  ScratchDir dir;
  app::DisplaySettings s;
  s.hd_record = (dir / "rec").string();
  Shell sh(s);
  EXPECT_TRUE(sh.features.record);  // recording a template pack needs frame records
  play_scene(sh);
  const std::set<Sighting> first = sightings(*sh.display->recorder);
  // An empty first set would make the inclusion check further down pass without showing anything.
  ASSERT_FALSE(first.empty());

  const void* display_before = sh.display_identity();
  auto before = sh.options();
  auto after = before;
  after.widescreen_columns = 8;
  ov::ApplyResult result;
  EXPECT_EQ(stderr_of([&] { result = sh.apply(before, after); }), "");
  EXPECT_TRUE(result.changed);
  EXPECT_NE(sh.display_identity(), display_before);  // a new display, the same recording
  EXPECT_EQ(sh.display->settings.hd_record, s.hd_record);
  play_scene(sh, 0xE7);  // a second scene: tiles the first never drew
  const std::set<Sighting> both = sightings(*sh.display->recorder);
  EXPECT_TRUE(std::ranges::includes(both, first));
  const auto second = std::ranges::count_if(both, [](const Sighting& k) { return std::get<1>(k) == 0xE7; });
  ASSERT_GT(second, 0);
  // Tile 0xE7 proves that the second scene was recorded only if the first scene never drew it.
  ASSERT_FALSE(std::ranges::any_of(first, [](const Sighting& k) { return std::get<1>(k) == 0xE7; }));

  // Back to no widescreen: moved once more, and still recording, so the game keeps its frame records.
  before = sh.options();
  after = before;
  after.widescreen_columns = 0;
  sh.apply(before, after);
  EXPECT_EQ(sh.cfg.widescreen, "off");
  EXPECT_TRUE(sh.features.record);
  EXPECT_FALSE(sh.features.margin_sprites);
  EXPECT_TRUE(sh.emu->game.ppu.unit.record.has_value());
  ASSERT_TRUE(sh.display->recorder.has_value());
  // No frame has been played since `both` was taken, so the moved recording must match it exactly
  // and not merely contain it.
  EXPECT_EQ(sightings(*sh.display->recorder), both);

  auto written = sh.display->write_recorded_pack(sh.emu->game.chr);
  ASSERT_TRUE(written.has_value()) << written.error().message();
  ASSERT_EQ(*written, std::optional(dir / "rec"));
  // Reads the written file back into the same kind of set, so a sighting lost or altered on the
  // way to disk shows up.
  EXPECT_EQ(sightings(dir / "rec" / "hdpack-seen.json"), both);
}

TEST(OverlayApply, FailedRebuildKeepsTheDisplayAndRunsTheOtherSteps) {
  ScratchDir dir;
  const auto pack = dir / "pack";
  std::filesystem::create_directories(pack);
  // The pack has to be loadable at first, because the shell opens it while building its display.
  std::ofstream(pack / "pack.json") << R"({"version":1,"name":"Gone","scale":1})";
  app::DisplaySettings s = columns(0);
  s.hd_pack = pack.string();
  s.hd_record = (dir / "rec").string();
  Shell sh(s);
  ASSERT_TRUE(sh.display->presenter.pack().has_value());
  play_scene(sh);
  const std::set<Sighting> recorded = sightings(*sh.display->recorder);
  ASSERT_FALSE(recorded.empty());
  // Deleting the folder leaves the pack that is already loaded in place. A new display has to read
  // it from disk again, so the rebuild for 19 columns fails.
  std::filesystem::remove_all(pack);

  const void* display_before = sh.display_identity();
  const auto features_before = sh.features.margin_tiles;
  const NativeConfig cfg_before = sh.cfg;
  const auto before = sh.options();
  auto after = before;
  after.widescreen_columns = 19;
  // A second, unrelated change in the same pass. It must still be carried out and reported after
  // the widescreen step has failed.
  after.fullscreen = true;
  ov::ApplyResult result;
  const std::string err = stderr_of([&] { result = sh.apply(before, after); });
  EXPECT_TRUE(err.starts_with("options: widescreen change failed: HD pack ")) << err;
  EXPECT_TRUE(err.ends_with("\n"));
  EXPECT_EQ(result, (ov::ApplyResult{true, true}));
  EXPECT_EQ(sh.display_identity(), display_before);
  // A successful rebuild hands the recording to the new display. On failure it must still be with
  // the old one, or the session's sightings would be lost.
  EXPECT_EQ(sightings(*sh.display->recorder), recorded);  // the recording stays where it was
  EXPECT_EQ(sh.display->settings.margin_columns, 0);
  EXPECT_EQ(sh.features.margin_tiles, features_before);
  // The key keeps its old text so that the configuration goes on describing the display that is
  // really there.
  EXPECT_EQ(sh.cfg.widescreen, cfg_before.widescreen);
  EXPECT_FALSE(sh.emu->game.wide_state.enabled);
}

// A game randomized from a synthetic body, changed at one address of a bank (the fixed bank by default).
std::unique_ptr<app::Emu> randomized(uint16_t changed, const app::EmuFeatures& f, std::string& err,
                                     uint8_t bank = 7) {
  vl_testkit::cart::Cart c(8, 16);
  c.put_fixed(0xC000, {0x4C, 0x00, 0xC0});
  c.vectors(0xC000, 0xC000, 0xC000);
  std::vector<uint8_t> read = c.prg();
  read.insert(read.end(), c.chr().begin(), c.chr().end());
  // Prepares the unchanged image before it is copied, so that `read` and `body` differ in exactly
  // one byte, the one altered below.
  vl_native::patch_checks::hold_patch_checks(read, c.prg().size());
  std::vector<uint8_t> body = read;
  // The low 14 bits of the address are the offset inside a 16384-byte bank. $C34F in bank 7 gives
  // 114688 + 847 = 115535, and $B52B in bank 3 gives 49152 + 13611 = 62763. An exclusive or with a
  // value other than zero is certain to change the byte.
  body[bank * 16384 + (changed & 0x3FFF)] ^= 0x9F;
  std::unique_ptr<app::Emu> emu;
  err = stderr_of([&] {
    auto built = app::emu_from_trusted_body_with(body, std::span<const uint8_t>(read), std::string("OVL000"), 44100, f);
    // A failure leaves only the lambda, and `emu` stays null. Callers therefore test the returned
    // pointer before they use it.
    ASSERT_TRUE(built.has_value()) << built.error();
    emu = std::move(*built);
  });
  return emu;
}

std::string withdrawal(std::string_view option) {
  // Tests compare the whole captured text with this line, so a second message or a missing line
  // end fails as well.
  return fmt::format("enhancements: {} (Quality of life group) turned off: the ROM randomizer changed the game code "
                     "that its hook at $C34F relies on\n",
                     option);
}

// On a ROM changed under the restart hook ($C34F), an option that installs it, turned on in the
// overlay after the start, is told and stays off; the overlay lists every such option as not
// available on this ROM, while the configuration keeps what the player chose.
TEST(OverlayApply, AnOptionOverChangedCodeTurnedOnLaterIsToldAndStaysOff) {
  Shell sh;
  const vl_native::rando::RandoSpec spec{};
  sh.features.rando = &spec;
  // This option needs the restart hook and the next one does not, so the start must withdraw the
  // first and keep the second.
  sh.features.enhancements.qol.continue_from = vl_core::enh::qol::ContinueFrom::Both;
  sh.features.enhancements.qol.wise_men_restore_mp = true;
  sh.cfg.enhancements = sh.features.enhancements;
  std::string err;
  // Only the emulator is replaced. options() passes the new emulator's identity on, and the list
  // of unavailable options follows from that.
  sh.emu = randomized(0xC34F, sh.features, err);
  ASSERT_NE(sh.emu, nullptr);
  EXPECT_EQ(err, withdrawal("continue_from"));
  // A reference into the running game, so it shows the effect of each later pass. It must not be
  // used once sh.emu is replaced near the end of the test.
  const auto& live = sh.emu->game.enh_options.qol;
  EXPECT_EQ(live.continue_from, vl_core::enh::qol::ContinueFrom::Og);
  EXPECT_TRUE(live.wise_men_restore_mp);

  const auto before = sh.options();
  const std::vector<vl_enh_ui::Unavailable> unavailable = {{"qol", "continue_from", 0xC34F},
                                                           {"qol", "gameover_keep_xp_pct", 0xC34F},
                                                           {"qol", "lives_from_dolls", 0xC34F},
                                                           {"qol", "overworld_softlock_warp", 0xC34F}};
  // Compared position by position, so the order of the entries counts too. Options that were never
  // switched on are listed as well.
  EXPECT_TRUE(std::ranges::equal(before.unavailable.items, unavailable));
  auto after = before;
  after.enhancements.qol.gameover_keep_xp_pct = 50;
  EXPECT_EQ(stderr_of([&] { sh.apply(before, after); }), withdrawal("gameover_keep_xp_pct"));
  EXPECT_EQ(live.gameover_keep_xp_pct, 0);
  EXPECT_EQ(sh.cfg.enhancements.qol.gameover_keep_xp_pct, 50);
  EXPECT_EQ(sh.options().unavailable, before.unavailable);

  // Told again only when asked for again.
  const auto asked = sh.options();
  auto other = asked;
  other.enhancements.qol.enter_town_from_side = true;
  EXPECT_EQ(stderr_of([&] { sh.apply(asked, other); }), "");
  EXPECT_TRUE(live.enter_town_from_side);
  auto off = other;
  off.enhancements.qol.gameover_keep_xp_pct = 0;
  // The overlay's record carries the choice of 50 although the game runs with 0. Going from 50 to
  // 0 is silent; going back to 50 is a new request and is announced again.
  EXPECT_EQ(stderr_of([&] { sh.apply(other, off); }), "");
  EXPECT_EQ(stderr_of([&] { sh.apply(off, other); }), withdrawal("gameover_keep_xp_pct"));
  EXPECT_EQ(live.gameover_keep_xp_pct, 0);

  // A ROM changed elsewhere has every option.
  sh.emu = randomized(0xC2CA, sh.features, err);
  EXPECT_EQ(err, "");
  EXPECT_TRUE(sh.options().unavailable.items.empty());
  EXPECT_EQ(sh.emu->game.enh_options.qol.continue_from, vl_core::enh::qol::ContinueFrom::Both);
}

// On a ROM whose wise men's container test (bank 3 $B52B) is not the original game's, the option
// that patches it is listed unavailable with that place; asked for at the start, in the overlay
// later, or again after being dropped, it is told each time it is asked for and stays off, while
// the configuration keeps the player's choice and the group's other options apply.
TEST(OverlayApply, AnOptionWhosePatchIsRefusedIsToldWhenAskedForAndStaysOff) {
  Shell sh;
  const vl_native::rando::RandoSpec spec{};
  sh.features.rando = &spec;
  sh.features.enhancements.qol.no_mp_requirement_for_spells = true;
  sh.cfg.enhancements = sh.features.enhancements;
  std::string err;
  sh.emu = randomized(0xB52B, sh.features, err, 3);
  ASSERT_NE(sh.emu, nullptr);
  const std::string line =
      "enhancements: no_mp_requirement_for_spells (Quality of life group) turned off: the game code that its patch "
      "at $B52B (bank 3) checks differs from the original on this ROM\n";
  EXPECT_EQ(err, line);
  const auto& live = sh.emu->game.enh_options.qol;
  EXPECT_FALSE(live.no_mp_requirement_for_spells);

  const auto before = sh.options();
  // Beyond the option and its address, this entry names the kind of refusal and the bank. The hook
  // entries in the test above leave both at their defaults.
  const vl_enh_ui::Unavailable entry{"qol", "no_mp_requirement_for_spells", 0xB52B, vl_core::enh::Refusal::Patch, 3};
  ASSERT_TRUE(std::ranges::equal(before.unavailable.items, std::span(&entry, 1)));
  EXPECT_STREQ(vl_enh_ui::unavailable_reason(entry).data(),
               "Not available on this ROM: the game code that its patch at $B52B (bank 3) checks differs from the "
               "original.");
  EXPECT_TRUE(before.enhancements.qol.no_mp_requirement_for_spells) << "the overlay is handed the choice";

  // Another option of the group applies, unannounced; the choice is kept.
  auto other = before;
  other.enhancements.qol.wise_men_restore_mp = true;
  // The refused option is on in both records, so it does not count as a new request and nothing is
  // printed for it.
  EXPECT_EQ(stderr_of([&] { sh.apply(before, other); }), "");
  EXPECT_TRUE(live.wise_men_restore_mp);
  EXPECT_FALSE(live.no_mp_requirement_for_spells);
  EXPECT_TRUE(sh.cfg.enhancements.qol.no_mp_requirement_for_spells);

  // Dropped, then asked for again: told again.
  auto off = other;
  off.enhancements.qol.no_mp_requirement_for_spells = false;
  EXPECT_EQ(stderr_of([&] { sh.apply(other, off); }), "");
  EXPECT_EQ(stderr_of([&] { sh.apply(off, other); }), line);
  EXPECT_FALSE(live.no_mp_requirement_for_spells);
  EXPECT_TRUE(sh.cfg.enhancements.qol.no_mp_requirement_for_spells);
  EXPECT_TRUE(std::ranges::equal(sh.options().unavailable.items, std::span(&entry, 1)));

  // A ROM whose check bytes are the original game's has it.
  sh.emu = randomized(0xB600, sh.features, err, 3);
  EXPECT_EQ(err, "");
  EXPECT_TRUE(sh.options().unavailable.items.empty());
  EXPECT_TRUE(sh.emu->game.enh_options.qol.no_mp_requirement_for_spells);
}

}  // namespace
