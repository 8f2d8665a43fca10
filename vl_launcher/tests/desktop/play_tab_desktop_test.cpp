// The Play and Enhancements tabs as a user meets them: the real launcher under Xvfb, widgets
// found in the item map (scrolled into view with the wheel), clicked and typed into through
// XTEST, and checked in the item map, in launcher.json after closing, and against goldens.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "vl_launcher/game.hpp"
#include "vl_launcher/settings.hpp"
#include "vl_launcher/tests/desktop/desktop.hpp"
#include "vl_launcher/tests/scratch.hpp"

namespace fs = std::filesystem;
using namespace vl_launcher;
using namespace vl_launcher::testing::desktop;
using vl_launcher::testing::Scratch;

namespace {

constexpr const char* kCloseBox = "Close launcher when the game starts";
constexpr const char* kActorsWarningStart = "This folder has an actors folder";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int exit_status(std::optional<int> raw) { return raw && WIFEXITED(*raw) ? WEXITSTATUS(*raw) : -1; }

// The part of the window where the tab body scrolls: below the tab bar, above the play bar (which
// is drawn first, so its widgets come first in the map, up to the close-on-start box).
struct Body {
  float top = 0, bottom = 0;
};
std::optional<Body> body_of(const ItemMap& m) {
  Body b{0, 1e9f};
  bool in_bar = true;
  for (const Item& it : m.items) {
    if (in_bar) b.bottom = std::min(b.bottom, it.y0 - 12);
    if (it.label == kCloseBox) in_bar = false;
    if (it.label.starts_with("ROM randomizer")) {
      b.top = it.y1 + 8;
      return b;
    }
  }
  return std::nullopt;
}

// The widget once it lies wholly in view, scrolling the tab body with the wheel to get there.
std::optional<Item> reveal(Launcher& l, std::string_view label) {
  for (int step = 0; step < 80; ++step) {
    auto m = l.wait_for([&](const ItemMap& map) { return map.has(label) && body_of(map); });
    if (!m) return std::nullopt;
    Item it = *m->find(label);
    Body b = *body_of(*m);
    bool in_bar = false;
    for (const Item& i : m->items) {
      if (&i == m->find(label)) in_bar = true;
      if (i.label == kCloseBox) break;
    }
    if (in_bar || (it.y0 >= b.top && it.y1 <= b.bottom)) return it;
    run({"xdotool", "mousemove", "--window", std::to_string(l.window()), "260", std::to_string(int(b.top + 20)),
         "click", it.y1 > b.bottom ? "5" : "4"});
    // Until the wheel step has moved the widget: a frame drawn before the step came in would send
    // a second step, and the body would stop one step further than on an idle machine.
    l.wait_for(
        [&](const ItemMap& map) {
          const Item* now = map.find(label);
          return now && now->y0 != it.y0;
        },
        std::chrono::seconds(5));
  }
  return std::nullopt;
}

// Scrolls the widget into view and clicks its centre.
bool press(Launcher& l, std::string_view label) {
  auto it = reveal(l, label);
  if (!it) return false;
  l.click_at((it->x0 + it->x1) / 2, (it->y0 + it->y1) / 2);
  return true;
}

// The first map for which `ok` holds of the widget `label` (none drawn counts as not holding).
bool wait_item_is(Launcher& l, std::string_view label, const std::function<bool(const Item&)>& ok,
                  std::chrono::milliseconds patience = kPatience) {
  return l.wait_for(
              [&](const ItemMap& m) {
                const Item* it = m.find(label);
                return it && ok(*it);
              },
              patience)
      .has_value();
}

// Replaces the text of the field `id` by `text`, each step waiting for what the next one needs:
// the field editing after the click, then the field empty. The field is emptied with plain keys
// (End and BackSpace in turn, one character each), and each round looks again at what is left.
bool retype(Launcher& l, std::string_view id, std::string_view text) {
  bool editing = false;
  for (int attempt = 0; attempt < 5 && !editing; ++attempt)
    editing = press(l, id) &&
              wait_item_is(l, id, [](const Item& it) { return it.state == "editing"; }, std::chrono::seconds(10));
  if (!editing) return false;
  bool emptied = false;
  for (int attempt = 0; attempt < 5 && !emptied; ++attempt) {
    const ItemMap m = l.map();
    const Item* field = m.find(id);
    if (!field) continue;
    std::vector<std::string> erase;
    for (size_t i = 0; i < field->text.size(); ++i) erase.insert(erase.end(), {"End", "BackSpace"});
    l.keys(erase);
    emptied = wait_item_is(l, id, [](const Item& it) { return it.text.empty(); }, std::chrono::seconds(10));
  }
  if (!emptied) return false;
  if (!text.empty()) l.type(text);
  return true;
}

bool wait_gone(Launcher& l, std::string_view label) {
  return l.wait_for([&](const ItemMap& m) { return !m.has(label); }).has_value();
}

// Picks `entry` from the drop-down `combo`, which then shows it. A click sent while a loaded
// machine keeps the launcher from drawing can be lost: open the list and pick again until it takes.
bool choose(Launcher& l, std::string_view combo, std::string_view entry) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (!l.map().has(entry) && !press(l, combo)) return false;
    if (!l.wait_item(entry, std::chrono::seconds(10))) continue;
    if (!l.click(entry)) continue;
    if (wait_item_is(l, combo, [&](const Item& it) { return it.text == entry; }, std::chrono::seconds(10))) return true;
  }
  return false;
}

void shoot(Launcher& l, std::string_view golden) {
  l.move_pointer_away();
  fs::path shot = l.dir() / (std::string(golden) + ".png");
  ASSERT_TRUE(l.screenshot(shot));
  auto matched = match_golden(shot, golden);
  EXPECT_TRUE(matched) << matched.error();
}

settings::Settings closed_settings(Launcher& l, const fs::path& data_dir) {
  l.close();
  EXPECT_EQ(exit_status(l.wait_exit()), 0);
  auto read = settings::Settings::from_text(slurp(data_dir / settings::kFileName));
  EXPECT_TRUE(read) << slurp(data_dir / settings::kFileName);
  return read ? *read : settings::Settings{};
}

// The goldens run with a relative HOME, so every path the window shows is the same in each run
// (the launcher's working folder is the harness's scratch folder).
LauncherOptions golden_options(const settings::Settings& s) {
  LauncherOptions o;
  o.launcher_json = s.to_text();
  o.env = {"HOME=home"};
  return o;
}

// A launcher over a HOME the test has filled beforehand.
LauncherOptions home_options(const Scratch& home, std::vector<std::string> more_env = {}) {
  LauncherOptions o;
  o.env = {"HOME=" + home.dir().string()};
  o.env.insert(o.env.end(), more_env.begin(), more_env.end());
  return o;
}

settings::Settings with_rom() {
  settings::Settings s;
  s.rom_path = "game.nes";
  return s;
}

}  // namespace

TEST(PlayTabDesktop, GoldenDefaultsAndAnEnhancementGroupOpen) {
  VL_START_LAUNCHER(l, golden_options(settings::Settings{}));
  ASSERT_TRUE(l.wait_item("hd-pack"));
  shoot(l, "play-tab-defaults");
  ASSERT_TRUE(l.click("Enhancements"));
  ASSERT_TRUE(press(l, "Quality of life"));
  ASSERT_TRUE(l.wait_item("Continue from"));
  shoot(l, "enhancements-one-group");
}

TEST(PlayTabDesktop, GoldenHostWithTheAdvancedOnlineSettings) {
  settings::Settings s = with_rom();
  s.multiplayer = settings::Multiplayer::Host;
  s.room = "evening-race";
  VL_START_LAUNCHER(l, golden_options(s));
  fake_rom(l.dir() / "game.nes");
  ASSERT_TRUE(press(l, "Advanced online settings"));
  ASSERT_TRUE(reveal(l, "ice"));
  shoot(l, "play-host-advanced-online");
}

TEST(PlayTabDesktop, GoldenCustomHdFolderWithItsWarning) {
  settings::Settings s = with_rom();
  s.hd_pack = "old-pack";
  VL_START_LAUNCHER(l, golden_options(s));
  fake_rom(l.dir() / "game.nes");
  fs::create_directories(l.dir() / "old-pack" / "actors");
  std::ofstream(l.dir() / "old-pack" / "pack.json") << "{}";
  ASSERT_TRUE(press(l, "Refresh"));  // the folder was made after the first frames looked at it
  ASSERT_TRUE(wait_item_is(l, "hd_scale", [](const Item&) { return true; }));
  auto warning = l.wait_for([](const ItemMap& m) {
    for (const Item& it : m.items)
      if (it.label.starts_with(kActorsWarningStart)) return true;
    return false;
  });
  ASSERT_TRUE(warning);
  ASSERT_TRUE(reveal(l, "Open packs folder"));
  shoot(l, "play-hd-custom-warning");
}

TEST(PlayTabDesktop, HdChooserEntriesAndTheCachedWarning) {
  Scratch home;
  fs::path data = home / ".local/share/vorlen";
  fs::path moon = data / "packs" / "Moon";
  fs::create_directories(moon);
  std::ofstream(moon / "pack.json") << "{}";
  fs::path bad = home.folder("bad");
  std::ofstream(bad / "pack.json") << "{}";
  fs::create_directories(bad / "actors");
  settings::Settings s;
  s.hd_pack = moon.string() + "/";  // a trailing separator still names the pack
  ASSERT_TRUE(s.save(data / settings::kFileName));
  VL_START_LAUNCHER(l, home_options(home));

  ASSERT_TRUE(wait_item_is(l, "hd-pack", [](const Item& it) { return it.text == "Moon"; }));
  EXPECT_TRUE(l.wait_item("hd_scale"));
  EXPECT_FALSE(l.map().has("hd_pack"));

  // "Custom folder…" keeps the text and shows the row; "None" empties it and hides the scale.
  ASSERT_TRUE(choose(l, "hd-pack", "Custom folder…"));
  ASSERT_TRUE(wait_item_is(l, "hd_pack", [&](const Item& it) { return it.text == moon.string() + "/"; }));
  EXPECT_EQ(l.map().find("hd-pack")->text, "Custom folder…");
  ASSERT_TRUE(choose(l, "hd-pack", "None"));
  ASSERT_TRUE(wait_gone(l, "hd_pack"));
  EXPECT_TRUE(wait_gone(l, "hd_scale"));
  EXPECT_EQ(l.map().find("hd-pack")->text, "None");

  // A folder with a problem is looked at when the text changes, and again only after Refresh.
  auto warned = [&](bool want) {
    return l.wait_for([&](const ItemMap& m) {
                bool seen = false;
                for (const Item& it : m.items) seen = seen || it.label.starts_with(kActorsWarningStart);
                return seen == want;
              })
        .has_value();
  };
  ASSERT_TRUE(choose(l, "hd-pack", "Custom folder…"));
  ASSERT_TRUE(retype(l, "hd_pack", bad.string()));
  ASSERT_TRUE(warned(true));
  fs::remove(bad / "actors");  // fixed on disk
  l.move_pointer_away();       // frames go on
  l.move_pointer_away();
  EXPECT_TRUE(warned(true));
  ASSERT_TRUE(press(l, "Refresh"));
  EXPECT_TRUE(warned(false));

  settings::Settings saved = closed_settings(l, data);
  EXPECT_EQ(saved.hd_pack, bad.string());
}

TEST(PlayTabDesktop, DisplayAndPlayersRows) {
  Scratch home;
  fs::path data = home / ".local/share/vorlen";
  settings::Settings s;
  s.widescreen = settings::Widescreen::W16x9;
  s.wide_gameplay = false;
  s.multiplayer = settings::Multiplayer::Local;
  s.net_delay = 5;
  s.signal_url = "ws://elsewhere:9000";
  ASSERT_TRUE(s.save(data / settings::kFileName));
  VL_START_LAUNCHER(l, home_options(home));

  // Widescreen off hides both boxes and keeps their values.
  ASSERT_TRUE(l.wait_item("Enemies use the wide screen"));
  ASSERT_TRUE(choose(l, "widescreen", "Off (original 4:3)"));
  ASSERT_TRUE(wait_gone(l, "Enemies use the wide screen"));
  EXPECT_FALSE(l.map().has("Draw sprites in the margins"));

  // Local with no pad: a disabled 1; ticking stores 1, unticking forgets it.
  ASSERT_TRUE(reveal(l, "p2_pad"));
  auto pad = l.map().find("p2_pad");
  EXPECT_TRUE(pad->disabled);
  EXPECT_EQ(pad->text, "1");
  ASSERT_TRUE(press(l, "Player 2 uses gamepad number"));
  ASSERT_TRUE(wait_item_is(l, "p2_pad", [](const Item& it) { return !it.disabled && it.text == "1"; }));
  ASSERT_TRUE(press(l, "Player 2 uses gamepad number"));
  ASSERT_TRUE(wait_item_is(l, "p2_pad", [](const Item& it) { return it.disabled; }));

  // Rollback with a stored delay of 5 shows 3 once the advanced settings open.
  ASSERT_TRUE(press(l, "Host online"));
  ASSERT_TRUE(press(l, "Advanced online settings"));
  ASSERT_TRUE(wait_item_is(l, "net_delay", [](const Item& it) { return it.text == "3"; }));
  ASSERT_TRUE(press(l, "Use the public server"));
  std::string public_url(settings::public_signal_url());
  ASSERT_TRUE(wait_item_is(l, "signal_url", [&](const Item& it) { return it.text == public_url; }));

  settings::Settings saved = closed_settings(l, data);
  EXPECT_EQ(saved.widescreen, settings::Widescreen::Off);
  EXPECT_FALSE(saved.wide_gameplay);
  EXPECT_TRUE(saved.margin_sprites);
  EXPECT_EQ(saved.p2_pad, std::nullopt);
  EXPECT_EQ(saved.multiplayer, settings::Multiplayer::Host);
  EXPECT_EQ(saved.net_delay, 3);
  EXPECT_EQ(saved.signal_url, public_url);
}

TEST(PlayTabDesktop, AdvancedLookupCopyAndTheFolderOpeners) {
  Scratch home;
  fs::path data = home / ".local/share/vorlen";
  // A stand-in opener first on PATH records the folder it was given.
  fs::path bin = home.folder("bin");
  fs::path opened = home / "opened.txt";
  {
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\necho \"$1\" >> '" << opened.string() << "'\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  std::string path_env = bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  fs::path missing = home / "nowhere" / "vl-native";
  settings::Settings s;
  s.game_bin_override = missing.string();
  ASSERT_TRUE(s.save(data / settings::kFileName));
  VL_START_LAUNCHER(l, home_options(home, {"PATH=" + path_env}));

  // The lookup's own text for a missing override, then "Using: {}" for the stub once it is blank.
  ASSERT_TRUE(press(l, "Advanced"));
  auto failure = game::resolve_game_binary(missing.string(), std::nullopt, std::nullopt);
  ASSERT_FALSE(failure);
  ASSERT_TRUE(reveal(l, failure.error().text));
  ASSERT_TRUE(retype(l, "game_bin_override", ""));
  ASSERT_TRUE(l.wait_item(std::string("Using: ") + VL_STUB_GAME));

  // "Copy" puts exactly the box's text on the clipboard.
  ASSERT_TRUE(press(l, "Command line"));
  auto box = reveal(l, "command");
  ASSERT_TRUE(box);
  ASSERT_TRUE(press(l, "Copy"));
  std::string clip;
  for (int i = 0; i < 100 && clip != box->text; ++i) {
    clip = run({"xclip", "-o", "-selection", "clipboard"}).out;
    if (clip != box->text) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(clip, box->text);
  EXPECT_NE(clip.find(std::string(VL_STUB_GAME)), std::string::npos);

  // The two folder buttons start the opener on their folder, which is created first.
  ASSERT_TRUE(press(l, "Controls"));
  ASSERT_TRUE(press(l, "Open data folder"));
  ASSERT_TRUE(press(l, "Open packs folder"));
  std::string want = data.string() + "\n" + (data / "packs").string() + "\n";
  for (int i = 0; i < 200 && slurp(opened) != want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(slurp(opened), want);
  EXPECT_TRUE(fs::is_directory(data / "packs"));
  closed_settings(l, data);
}

TEST(PlayTabDesktop, RomBrowseAsksThePortalAndStoresTheAnswer) {
  Scratch home;
  fs::path data = home / ".local/share/vorlen";
  fs::path roms = home.folder("roms");
  settings::Settings s;
  s.rom_path = " " + (roms / "old.nes").string() + " ";  // its folder exists: the dialog starts there
  ASSERT_TRUE(s.save(data / settings::kFileName));
  LauncherOptions o = home_options(home);
  o.portal_script = {"choose file:///games/My%20Game.nes"};
  VL_START_LAUNCHER(l, o);
  ASSERT_TRUE(press(l, "Browse…"));
  ASSERT_TRUE(wait_item_is(l, "rom_path", [](const Item& it) { return it.text == "/games/My Game.nes"; }));
  std::vector<PortalCall> calls = l.bus().calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "OpenFile");
  EXPECT_EQ(calls[0].title, "Choose your game ROM");
  EXPECT_EQ(calls[0].parent, fmt::format("x11:{:x}", l.window()));  // the dialog is the window's own
  EXPECT_EQ(calls[0].option("filters"), "NES ROM:*.nes,*.NES|All files:*");
  EXPECT_EQ(calls[0].option("current_folder"), roms.string());
  EXPECT_EQ(closed_settings(l, data).rom_path, "/games/My Game.nes");
}

// Two launchers on one data folder, as a player who opened a second one meets them. One that
// changed nothing leaves launcher.json byte for byte, at a start and at closing, and so keeps the
// other's change; one that changed a field writes it over the other's change of another field.
// The first file holds a key this build does not know: a rewrite of the same record would drop it.
TEST(PlayTabDesktop, TwoLaunchersOnOneDataFolderKeepEachOthersChanges) {
  Scratch home;
  const fs::path file = home / ".local/share/vorlen" / settings::kFileName;
  settings::Settings start;
  start.rom_path = fake_rom(home / "game.nes").string();
  const std::string start_text = "{\"from_a_later_build\": true," + start.to_text().substr(1);
  LauncherOptions o = home_options(home);
  o.stub_steps = {"exit=0"};
  const auto ticked = [](Launcher& l, std::string_view box) {
    return press(l, box) && wait_item_is(l, box, [](const Item& it) { return it.state == "on"; });
  };
  // Started, and back once the game ended.
  const auto played = [](Launcher& l) {
    fs::remove(l.stub_record());
    return l.click("Play") &&
           l.wait_for([&](const ItemMap& m) { return fs::exists(l.stub_record()) && m.has("Play"); }).has_value();
  };
  const auto closed = [](Launcher& l) {
    l.close();
    EXPECT_EQ(exit_status(l.wait_exit()), 0);
  };
  {
    SCOPED_TRACE("A untouched");
    home.put(".local/share/vorlen/launcher.json", start_text);
    VL_START_LAUNCHER(a, o);
    ASSERT_TRUE(played(a));
    EXPECT_EQ(slurp(file), start_text);
    {
      VL_START_LAUNCHER(b, o);  // over A's window
      ASSERT_TRUE(ticked(b, "Whole-number scaling only"));
      closed(b);
    }
    const std::string theirs = slurp(file);
    auto read = settings::Settings::from_text(theirs);
    ASSERT_TRUE(read) << theirs;
    EXPECT_TRUE(read->integer_scale);
    ASSERT_TRUE(played(a));
    closed(a);
    EXPECT_EQ(slurp(file), theirs);
  }
  {
    SCOPED_TRACE("both changed a field");
    home.put(".local/share/vorlen/launcher.json", start_text);
    VL_START_LAUNCHER(a, o);
    ASSERT_TRUE(ticked(a, "Start in fullscreen"));
    {
      VL_START_LAUNCHER(b, o);
      ASSERT_TRUE(ticked(b, "Whole-number scaling only"));
      closed(b);
    }
    closed(a);
    settings::Settings want = start;
    want.fullscreen = true;
    want.integer_scale = true;
    EXPECT_EQ(slurp(file), want.to_text());
  }
}
