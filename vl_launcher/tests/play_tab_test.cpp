// The Play tab's sections drawn headless and driven by label: the HD pack chooser and its cached
// warning, the wide-screen boxes, the player-2 gamepad row, the delay clamp, the public server
// button, the game program lookup line, the command box and its copy, and the buttons' actions.
#include "vl_launcher/ui/play_tab.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "vl_base/text.hpp"
#include "vl_enh_ui/tests/headless.hpp"
#include "vl_launcher/app.hpp"
#include "vl_launcher/command.hpp"
#include "vl_launcher/tests/check_gate.hpp"
#include "vl_launcher/tests/scratch.hpp"
#include "vl_launcher/ui/state.hpp"

namespace {

namespace fs = std::filesystem;
using vl_enh_ui::testing::Headless;
using vl_launcher::settings::Multiplayer;
using vl_launcher::settings::NetMode;
using vl_launcher::settings::Settings;
using vl_launcher::settings::Widescreen;
using vl_launcher::testing::CheckGate;
using vl_launcher::testing::Scratch;
using namespace vl_launcher::ui;

// The tests find a box by the exact text it is drawn with, so these two must stay letter for
// letter what display_section draws.
constexpr const char* kWideBox = "Enemies use the wide screen";
constexpr const char* kMarginBox = "Draw sprites in the margins";

// A launcher state over a scratch data folder holding the named packs.
struct Fixture {
  // Declared before the state because members are built in this order and the state takes its data
  // folder from here; on the way out the state goes first, while the folder still exists.
  Scratch scratch;
  LauncherState state{Settings{}, scratch.dir()};
  ActionSlot action;

  // Writes a minimal pack.json and rescans, so the chooser can list the pack in the very next
  // frame. Returns the pack's root folder, the value a listed pack stores in the setting.
  fs::path add_pack(std::string_view name) {
    fs::path p = scratch.put(std::string("packs/") + std::string(name) + "/pack.json", "{}").parent_path();
    state.rescan_packs();
    return p;
  }
  // The body to hand to a frame or a click. It captures this, so it must not outlive the Fixture.
  auto hd() {
    return [this] { hd_section(state, action); };
  }
};

// Null when no item with that label was drawn, which is how the tests tell a hidden row from a
// shown one.
const vl_enh_ui::testing::Seen* seen(const Headless& ui, std::string_view label) { return ui.find(label); }

// Draws frames until the pack warning is the answer for the trimmed setting (the folder is read on
// another thread); whether it warns.
bool warning_settles(Headless& ui, Fixture& f) {
  // Bounds the loop, so an answer that never comes fails the test instead of hanging it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string chosen = f.state.settings.hd_pack;
  // Trims blanks the way the section does before it asks: "  /a " loses two in front, then is cut
  // after index 1, leaving "/a". For blanks only, the first erase gets npos and empties the text;
  // the second then erases from npos + 1, which is 0, so that is harmless.
  chosen.erase(0, chosen.find_first_not_of(' '));
  chosen.erase(chosen.find_last_not_of(' ') + 1);
  while (true) {
    // The frame comes first because drawing the section is what asks about the folder and takes up
    // an answer that has come.
    ui.frame(f.hd());
    // The first half names the folder the answer is for. Comparing it keeps an older answer for
    // another folder from passing as this one. An empty second half is a real answer too: the
    // folder was read and there is nothing to warn about.
    if (f.state.pack_warning && f.state.pack_warning->first == chosen) return f.state.pack_warning->second.has_value();
    // Checked after the frame, so at least one frame is always drawn. The failure is added here
    // because a caller that expects false would otherwise pass on a timeout.
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "no answer for " << chosen;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(HdSection, ChooserLabelFollowsTheSetting) {
  struct Case {
    const char* name;
    std::string hd_pack;  // "@" stands for the scanned pack's root
    bool custom;
    const char* label;
    bool scale_row;
  };
  // The scale row follows the trimmed text and the custom-folder row follows the flag alone. So an
  // unknown folder with the flag off reads "Custom folder…" yet has no text row, and the flag wins
  // even when the text is a listed pack's root.
  const Case cases[] = {
      {"empty", "", false, "None", false},
      {"blanks only", "   ", false, "None", false},
      {"the pack's root", "@", false, "Moon", true},
      {"the root with a trailing separator", "@/", false, "Moon", true},
      {"the root with doubled separators and a dot", "@//./", false, "Moon", true},
      {"a folder that is no pack", "/somewhere/else", false, "Custom folder…", true},
      {"custom chosen for the pack's root", "@", true, "Custom folder…", true},
  };
  for (const Case& c : cases) {
    Headless ui;
    Fixture f;
    fs::path root = f.add_pack("Moon");
    std::string text = c.hd_pack;
    // Puts the real root in place of the mark: "@//./" becomes the root followed by "//./", which
    // must still be recognised as the same folder.
    if (text.starts_with("@")) text = root.string() + text.substr(1);
    f.state.settings.hd_pack = text;
    f.state.hd_custom = c.custom;
    ui.frame(f.hd());
    const auto* chooser = seen(ui, "hd-pack");
    ASSERT_TRUE(chooser) << c.name;
    EXPECT_EQ(chooser->text, c.label) << c.name;
    EXPECT_EQ(seen(ui, "hd_scale") != nullptr, c.scale_row) << c.name;
    EXPECT_EQ(seen(ui, "hd_pack") != nullptr, c.custom) << c.name;  // the custom-folder row
  }
}

TEST(HdSection, ChoosingEntries) {
  Headless ui;
  Fixture f;
  fs::path root = f.add_pack("Moon");
  f.state.settings.hd_pack = "/my/pack";
  f.state.hd_custom = true;
  // "Custom folder…" keeps the text and shows the row; "None" then empties it.
  ASSERT_TRUE(ui.click("hd-pack", f.hd()));
  ASSERT_TRUE(ui.click("Custom folder…", f.hd(), 0.5f));
  EXPECT_TRUE(f.state.hd_custom);
  EXPECT_EQ(f.state.settings.hd_pack, "/my/pack");
  ui.frame(f.hd());
  EXPECT_TRUE(seen(ui, "hd_pack"));
  // Leaving the custom folder has to clear both the flag and the text; a text left behind would
  // still be a chosen folder.
  ASSERT_TRUE(ui.click("hd-pack", f.hd()));
  ASSERT_TRUE(ui.click("None", f.hd()));
  EXPECT_FALSE(f.state.hd_custom);
  EXPECT_EQ(f.state.settings.hd_pack, "");
  ui.frame(f.hd());
  EXPECT_FALSE(seen(ui, "hd_pack"));
  // A listed pack stores its root folder.
  ASSERT_TRUE(ui.click("hd-pack", f.hd()));
  ASSERT_TRUE(ui.click("Moon", f.hd()));
  EXPECT_EQ(f.state.settings.hd_pack, root.string());
  EXPECT_FALSE(f.state.hd_custom);
  EXPECT_FALSE(f.state.status);
  // One whose folder's name is not UTF-8 is listed by its shown name, but launcher.json cannot
  // hold its folder: the setting stays (a custom folder here, which stays one), and the status
  // says why.
  fs::path odd = f.add_pack("Sun \xE9");
  f.state.settings.hd_pack = "/my/pack";
  f.state.hd_custom = true;
  EXPECT_FALSE(f.state.take_path(f.state.settings.hd_pack, odd.native()));
  // The direct call above may have left its own message. Clearing it makes sure the status
  // compared below comes from the click.
  f.state.status.reset();
  ASSERT_TRUE(ui.click("hd-pack", f.hd()));
  // The single byte E9 is not valid UTF-8, so the list shows U+FFFD in its place, which is the
  // three bytes EF BF BD.
  ASSERT_TRUE(ui.click("Sun \xEF\xBF\xBD", f.hd()));
  EXPECT_EQ(f.state.settings.hd_pack, "/my/pack");
  EXPECT_TRUE(f.state.hd_custom);
  EXPECT_EQ(f.state.status, "Could not use " + vl_base::text::debug_quote(odd.string()) +
                                ": its name is not UTF-8 text, which launcher.json cannot hold (rename it and choose "
                                "it again)");
}

TEST(HdSection, WarningIsExaminedOnATextChangeOrARescanOnly) {
  Headless ui;
  Fixture f;
  fs::path bad = f.scratch.put("custom/pack.json", "{}").parent_path();
  f.scratch.folder("custom/actors");  // pack.json does not list the actors' clips
  fs::path good = f.scratch.put("other/pack.json", "{}").parent_path();
  f.state.settings.hd_pack = bad.string();
  f.state.hd_custom = true;
  auto warned = [&] { return warning_settles(ui, f); };
  EXPECT_TRUE(warned());
  fs::remove(bad / "actors");  // fixed on disk
  // The text has not changed, so the kept answer still stands although the folder on disk would no
  // longer earn it.
  EXPECT_TRUE(warned());
  f.state.settings.hd_pack = "  " + bad.string() + " ";  // the same setting once trimmed
  EXPECT_TRUE(warned());
  f.state.settings.hd_pack = good.string();
  // Moving to another folder replaces the kept answer, which is why coming back to the first one
  // below reads it again.
  EXPECT_FALSE(warned());
  f.state.settings.hd_pack = bad.string();  // a text change examines the folder again
  EXPECT_FALSE(warned());
  f.scratch.folder("custom/actors");
  // The reverse of the step above: the folder is bad again, but the kept answer says it is fine
  // until a rescan drops it.
  EXPECT_FALSE(warned());
  f.state.rescan_packs();
  EXPECT_TRUE(warned());
  // The warning is drawn under the chooser.
  ASSERT_TRUE(f.state.pack_warning->second);
  EXPECT_TRUE(seen(ui, *f.state.pack_warning->second));
}

// A frame never waits for the folder: while it is read nothing is warned, and the answer shows in a
// later frame; an answer for a folder no longer chosen is never shown.
TEST(HdSection, FramesGoOnWhileTheFolderIsRead) {
  Headless ui;
  Fixture f;
  std::promise<void> slow_started, release_slow, quick_started, release_quick;
  std::shared_future<void> slow = release_slow.get_future().share();
  std::shared_future<void> quick = release_quick.get_future().share();
  std::future<void> slow_running = slow_started.get_future();
  std::future<void> started = quick_started.get_future();
  // Runs on the checking thread. The shared futures are copied in, so the check holds its own
  // handles to wait on, while the two started promises are reached by reference.
  auto check = [&slow_started, &quick_started, slow, quick](const fs::path& folder) {
    if (folder == "slow") {
      // A promise can be set only once, so a second check of the same folder would throw here;
      // each folder must be read a single time in this test.
      slow_started.set_value();
      slow.wait_for(std::chrono::seconds(10));  // a frame that waits would end after this, showing it
    } else {
      quick_started.set_value();
      quick.wait_for(std::chrono::seconds(10));
    }
    return std::optional<std::string>("warning for " + folder.string());
  };
  f.state.pack_checks = vl_launcher::settings::FolderWarnings(check);
  f.state.hd_custom = true;
  f.state.settings.hd_pack = "slow";
  auto nothing_shown = [&] {
    for (int i = 0; i < 5; ++i) {
      ui.frame(f.hd());
      // An answer for the empty setting is let through, since it belongs to no folder; any other
      // name here would mean a frame showed an answer that cannot have come yet.
      EXPECT_FALSE(f.state.pack_warning && !f.state.pack_warning->first.empty());
      EXPECT_FALSE(seen(ui, "warning for slow"));
      EXPECT_FALSE(seen(ui, "warning for quick"));
    }
  };
  nothing_shown();
  // The first round of frames may have run before the check began. Waiting for its start makes the
  // next round certain to be drawn while the folder is being read.
  ASSERT_EQ(slow_running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  nothing_shown();
  f.state.settings.hd_pack = "quick";  // chosen while "slow" is still read
  // One frame asks about "quick" while "slow" still holds the checker, so the new question is
  // already waiting when "slow" is let go.
  ui.frame(f.hd());
  release_slow.set_value();
  // Checks run one after another, so the start of "quick" also tells that the check of "slow" has
  // ended.
  ASSERT_EQ(started.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  nothing_shown();  // the answer for "slow" has come, and is dropped
  release_quick.set_value();
  EXPECT_TRUE(warning_settles(ui, f));
  EXPECT_EQ(f.state.pack_warning->second, "warning for quick");
  EXPECT_TRUE(seen(ui, "warning for quick"));
}

// The custom folder edited while its check runs, then Refresh before that check ends: its answer
// is never shown, and the edited folder is checked afresh.
TEST(HdSection, RefreshWhileTheEditedFolderWaits) {
  Headless ui;
  Fixture f;
  CheckGate gate;
  f.state.pack_checks = vl_launcher::settings::FolderWarnings(gate.check());
  f.state.pack_checks.on_answer(gate.counter());
  f.state.hd_custom = true;
  f.state.settings.hd_pack = "first";
  ui.frame(f.hd());
  // The first check must be running before the text changes; otherwise "edited" might be taken up
  // at once and never have to wait.
  ASSERT_TRUE(gate.wait_started(1));
  f.state.settings.hd_pack = "edited";
  // The frames drawn for this click already hold the edited text, so they put its question behind
  // the running check before the button takes effect.
  ASSERT_TRUE(ui.click("Refresh", f.hd()));
  ASSERT_EQ(f.action, Action::RescanPacks);
  // The button only sets the action. Carrying it out is left to the owner of the slot, here the
  // test, and this is the call that forgets the waiting question.
  f.state.rescan_packs();
  gate.release(1);
  ASSERT_TRUE(gate.wait_answers(1));
  // The gate answers with the folder, "#" and the number of the check, so "first#1" would be the
  // outdated answer. "edited" cannot have one yet either, as its check is still held at the gate.
  for (int i = 0; i < 3; ++i) {
    ui.frame(f.hd());
    EXPECT_FALSE(seen(ui, "first#1"));
    EXPECT_FALSE(f.state.pack_warning && f.state.pack_warning->first == "edited");
  }
  ASSERT_TRUE(gate.wait_started(2));
  gate.release(2);
  EXPECT_TRUE(warning_settles(ui, f));
  EXPECT_EQ(f.state.pack_warning->second, "edited#2");
  EXPECT_TRUE(seen(ui, "edited#2"));
  // Two checks and not three: the question asked before the refresh was dropped, and only the one
  // asked afterwards was run.
  EXPECT_EQ(gate.started(), (std::vector<std::string>{"first", "edited"}));
}

// Closing the window while the chosen folder is still being read: the settings are saved and the
// launcher is gone at once, not when the check ends.
TEST(HdSection, QuittingDoesNotWaitForACheck) {
  Scratch dir;
  CheckGate gate;
  // Held in an optional so that the test can destroy the launcher at a chosen moment, on another
  // thread.
  std::optional<vl_launcher::app::LauncherApp> launcher(vl_launcher::app::LauncherApp::create(dir / "data"));
  // Refers into the launcher, so neither it nor the frame body below may be used once the launcher
  // has been reset.
  LauncherState& state = launcher->state();
  state.pack_checks = vl_launcher::settings::FolderWarnings(gate.check());
  state.pack_checks.on_answer(gate.counter());
  state.hd_custom = true;
  state.settings.hd_pack = (dir / "edited").string();
  Headless ui;
  ActionSlot action;
  ui.frame([&] { hd_section(state, action); });
  ASSERT_TRUE(gate.wait_started(1));
  // Quitting runs on its own thread so that a quit which blocks shows up as a missed deadline here
  // rather than as a hung test.
  auto quit = std::async(std::launch::async, [&] {
    launcher->on_exit();
    launcher.reset();
  });
  const bool returned = quit.wait_for(CheckGate::kDeadline) == std::future_status::ready;
  // Let go before anything is judged: if the quit was waiting for the check, this is what allows
  // it to finish and the wait below to return.
  gate.release_all();
  EXPECT_TRUE(returned);
  // Even after a missed deadline, the settings file may be read only once the quit has really
  // ended.
  quit.wait();
  EXPECT_EQ(Settings::load(dir / "data" / "launcher.json").hd_pack, (dir / "edited").string());
  EXPECT_TRUE(gate.wait_gone());
  // The check was released and ran to its end, yet nobody was told, because the owner that would
  // have announced the answer was already gone.
  EXPECT_EQ(gate.answers(), 0u);
}

TEST(HdSection, ButtonsRaiseTheirActions) {
  struct Case {
    const char* button;
    Action action;
  };
  const Case cases[] = {
      {"Open packs folder", Action::OpenPacksFolder},
      {"Refresh", Action::RescanPacks},
      {"Browse…", Action::PickHdPack},
  };
  for (const Case& c : cases) {
    Headless ui;
    Fixture f;
    // Draws the custom-folder row as well, so that all three buttons are on screen in each case.
    f.state.hd_custom = true;
    ASSERT_TRUE(ui.click(c.button, f.hd())) << c.button;
    EXPECT_EQ(f.action, c.action) << c.button;
  }
}

TEST(DisplaySection, WidescreenOffHidesTheBoxesAndKeepsTheirValues) {
  Headless ui;
  Fixture f;
  Settings& s = f.state.settings;
  auto body = [&] { display_section(f.state); };
  ui.frame(body);
  EXPECT_FALSE(seen(ui, kWideBox));
  ASSERT_TRUE(ui.click("widescreen", body));
  ASSERT_TRUE(ui.click("16:9", body));
  EXPECT_EQ(s.widescreen, Widescreen::W16x9);
  ASSERT_TRUE(ui.click(kWideBox, body));
  // The box starts ticked, so one click turns it off. That leaves a value different from the
  // default, and finding it again at the end proves it was kept and not reset.
  EXPECT_FALSE(s.wide_gameplay);
  ui.frame(body);
  // The two boxes are independent: this one stays on offer while the other is unticked.
  EXPECT_TRUE(seen(ui, kMarginBox));
  ASSERT_TRUE(ui.click("widescreen", body));
  ASSERT_TRUE(ui.click("Off (original 4:3)", body));
  EXPECT_EQ(s.widescreen, Widescreen::Off);
  EXPECT_FALSE(seen(ui, kWideBox));
  EXPECT_FALSE(seen(ui, kMarginBox));
  EXPECT_FALSE(s.wide_gameplay);
  EXPECT_TRUE(s.margin_sprites);
}

TEST(DisplaySection, WindowSizeSliderKeepsItsRange) {
  // Clicks close to either end of the slider: 0.999 of its width must give 6 and 0.001 must give
  // 1, the two ends of the range.
  for (auto [fraction, want] : {std::pair{0.999f, 6u}, std::pair{0.001f, 1u}}) {
    Headless ui;
    Fixture f;
    Settings& s = f.state.settings;
    auto body = [&] { display_section(f.state); };
    ui.frame(body);  // the grid's columns settle in their first frame
    ASSERT_TRUE(ui.click("scale", body, fraction));
    EXPECT_EQ(s.scale, want);
    ui.frame(body);
    EXPECT_EQ(seen(ui, "scale")->text, std::to_string(want) + "x");
  }
}

TEST(PlayersSection, LocalGamepadRow) {
  Headless ui;
  Fixture f;
  Settings& s = f.state.settings;
  s.multiplayer = Multiplayer::Local;
  auto body = [&] { players_section(f.state); };
  ui.frame(body);
  const auto* field = seen(ui, "p2_pad");
  ASSERT_TRUE(field);
  // With no gamepad chosen the field still shows 1, greyed out. That is the number ticking the box
  // will store, while the setting itself stays empty until then.
  EXPECT_TRUE(field->disabled);
  EXPECT_EQ(field->text, "1");
  EXPECT_EQ(seen(ui, "Player 2 uses gamepad number")->state, "off");
  ASSERT_TRUE(ui.click("Player 2 uses gamepad number", body));
  EXPECT_EQ(s.p2_pad, 1u);
  ui.frame(body);
  EXPECT_FALSE(seen(ui, "p2_pad")->disabled);
  // Changed behind the section's back to show that the field is drawn from the setting in each
  // frame and holds no copy of its own.
  s.p2_pad = 7;
  ui.frame(body);
  EXPECT_EQ(seen(ui, "p2_pad")->text, "7");
  ASSERT_TRUE(ui.click("Player 2 uses gamepad number", body));
  // Unticking empties the setting rather than keeping the 7, so "no gamepad chosen" is told apart
  // from any number.
  EXPECT_EQ(s.p2_pad, std::nullopt);
}

TEST(PlayersSection, RadiosPickTheModeAndShowItsRows) {
  struct Case {
    const char* radio;
    Multiplayer mode;
    bool pad_row, online;
  };
  const Case cases[] = {
      {"Single player", Multiplayer::Single, false, false},
      {"Local co-op (same computer)", Multiplayer::Local, true, false},
      {"Host online", Multiplayer::Host, false, true},
      {"Join online", Multiplayer::Join, false, true},
  };
  for (const Case& c : cases) {
    Headless ui;
    Fixture f;
    Settings& s = f.state.settings;
    // Starts from a mode other than the one to be picked; otherwise a radio that did nothing would
    // pass.
    s.multiplayer = c.mode == Multiplayer::Single ? Multiplayer::Join : Multiplayer::Single;
    auto body = [&] { players_section(f.state); };
    ASSERT_TRUE(ui.click(c.radio, body)) << c.radio;
    EXPECT_EQ(s.multiplayer, c.mode) << c.radio;
    // Another frame, so that the rows looked up below are those of the mode just picked.
    ui.frame(body);
    EXPECT_EQ(seen(ui, "Player 2 uses gamepad number") != nullptr, c.pad_row) << c.radio;
    for (const char* field : {"room", "signal_url", "Advanced online settings"})
      EXPECT_EQ(seen(ui, field) != nullptr, c.online) << c.radio << " / " << field;
    EXPECT_EQ(seen(ui, c.radio)->state, "selected") << c.radio;
  }
}

TEST(OnlineFields, DelayIsClampedWhileTheAdvancedSettingsAreOpen) {
  Headless ui;
  Fixture f;
  Settings& s = f.state.settings;
  s.multiplayer = Multiplayer::Host;
  s.net_mode = NetMode::Rollback;
  // 5 is above what Rollback allows, which is 3, but within Lockstep's limit of 8, so the outcome
  // depends on the mode.
  s.net_delay = 5;
  auto body = [&] { players_section(f.state); };
  ui.frame(body);
  EXPECT_EQ(s.net_delay, 5);  // closed: left alone
  ASSERT_TRUE(ui.click("Advanced online settings", body));
  // Opening the settings is enough to change the stored value from 5 to 3, without touching the
  // slider.
  EXPECT_EQ(s.net_delay, 3);
  ui.frame(body);
  EXPECT_EQ(seen(ui, "net_delay")->text, "3");
  ASSERT_TRUE(ui.click("Lockstep", body));
  // Near the right end of the slider, so the result is the largest delay Lockstep allows.
  ASSERT_TRUE(ui.click("net_delay", body, 0.999f));
  EXPECT_EQ(s.net_delay, 8);
  ASSERT_TRUE(ui.click("Rollback", body));
  // Going back to the stricter mode lowers the stored 8 to 3 at once, so a delay too large for the
  // mode does not remain.
  EXPECT_EQ(s.net_delay, 3);
  // The public server button puts back the default address.
  s.signal_url = "ws://elsewhere:1";
  ASSERT_TRUE(ui.click("Use the public server", body));
  // Compared with a fresh Settings rather than a written-out address, so the test keeps holding if
  // the default changes.
  EXPECT_EQ(s.signal_url, Settings{}.signal_url);
  ui.frame(body);
  EXPECT_TRUE(seen(ui, "ice"));
}

TEST(AdvancedSection, ShowsTheProgramFoundOrTheLookupFailure) {
  Scratch programs;
  fs::path program = programs.put("vl-native", "#!/bin/sh\n");
  // Gives the file its execute permission, so that it can count as a program and not just as an
  // existing file.
  fs::permissions(program, fs::perms::owner_all);
  struct Case {
    std::string override_text;
    bool found;
  };
  const Case cases[] = {{program.string(), true}, {(programs / "missing").string(), false}};
  for (const Case& c : cases) {
    Headless ui;
    Fixture f;
    f.state.settings.game_bin_override = c.override_text;
    auto body = [&] { advanced_section(f.state, f.action); };
    ui.frame(body);
    // Asks the same lookup for the expected line, so the wording of a failure is not repeated
    // here. The assertion that follows must come first, since reading the value or the error of
    // the wrong outcome is not allowed.
    auto looked_up = vl_launcher::game::resolve_game_binary_here(c.override_text);
    ASSERT_EQ(looked_up.has_value(), c.found);
    std::string line = c.found ? "Using: " + looked_up->string() : looked_up.error().text;
    EXPECT_TRUE(seen(ui, line)) << line;
    EXPECT_TRUE(seen(ui, "Game output is saved to " + (f.scratch / "last-game.log").string()));
    ASSERT_TRUE(ui.click("Browse…", body));
    EXPECT_EQ(f.action, Action::PickGameBinary);
  }
}

TEST(SectionButtons, RaiseTheirActions) {
  Headless ui;
  Fixture f;
  ASSERT_TRUE(ui.click("Browse…", [&] { rom_section(f.state, f.action); }));
  EXPECT_EQ(f.action, Action::PickRom);
  auto controls = [&] { controls_section(f.state, f.action); };
  ASSERT_TRUE(ui.click("Open data folder", controls));
  EXPECT_EQ(f.action, Action::OpenDataFolder);
  EXPECT_TRUE(seen(ui, "Change keys and other options in the game's settings file:\n" +
                           (f.scratch / "vl-native.json").string()));
}

TEST(CommandSection, BoxShowsTheCommandAndCopyPutsItOnTheClipboard) {
  Headless ui;
  Fixture f;
  Settings& s = f.state.settings;
  // The blanks around the path must be gone from the command, while the one inside it makes the
  // quotes necessary: " /games/my rom.nes " becomes '/games/my rom.nes'.
  s.rom_path = " /games/my rom.nes ";
  // No program needs to exist there; the command is still put together and shown.
  s.game_bin_override = "/nowhere/vl-native";
  auto body = [&] { command_section(f.state); };
  ui.frame(body);
  const auto* box = seen(ui, "command");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->text, command_line(s));
  EXPECT_NE(box->text.find("'/games/my rom.nes'"), std::string::npos);
  ASSERT_TRUE(ui.click("Copy", body));
  EXPECT_EQ(std::string(ImGui::GetClipboardText()), box->text);
}

}  // namespace
