#include "vl_launcher/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "vl_base/file.hpp"
#include "vl_rando/flags_json.hpp"

namespace vl_launcher::settings {
namespace {

namespace fs = std::filesystem;
using vl_rando::presets::Preset;
using vl_rando::presets::preset_flags;

class Scratch {
 public:
  Scratch() {
    std::string templ = (fs::temp_directory_path() / "vl-launcher-XXXXXX").string();
    dir_ = ::mkdtemp(templ.data());
  }
  ~Scratch() { fs::remove_all(dir_); }
  const fs::path& dir() const { return dir_; }
  fs::path put(std::string_view name, std::string_view text) const {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

 private:
  fs::path dir_;
};

std::string read_all(const fs::path& p) {
  auto t = vl_base::file::read_text(p);
  return t ? *t : "<unreadable>";
}

// A record with every field and every flag group away from its default.
Settings everything_changed() {
  Settings s;
  s.rom_path = " /roms/game.nes ";
  s.scale = 5;
  s.fullscreen = true;
  s.integer_scale = true;
  s.widescreen = Widescreen::W21x9;
  s.wide_gameplay = false;
  s.margin_sprites = false;
  s.hd_pack = "/packs/é";
  s.hd_scale = 2;
  s.multiplayer = Multiplayer::Join;
  s.p2_pad = 1;
  s.room = "room_1";
  s.signal_url = "ws://127.0.0.1:9000";
  s.net_mode = NetMode::Lockstep;
  s.net_delay = 7;
  s.ice = "stun:stun.example.org";
  s.game_bin_override = "/opt/vl-native";
  s.close_on_start = true;
  s.rando.enabled = true;
  s.rando.seed = "seed \"quoted\"\n";
  s.rando.flags = preset_flags(Preset::MaxRando);
  s.rando.flags.drops.small_pool.key = true;
  s.rando.flags.cosmetic.tunic = vl_rando::flags::NesColor::color(22);
  s.rando.flags.qol.up_a_on_controller_1 = true;
  s.rando.flags.towns.shorten_wizards = false;
  s.rando.preset = std::nullopt;
  s.rando.spoiler_path = "/tmp/spoiler.txt";
  s.rando.sprite_ips = "/tmp/me.ips";
  s.enhancements.text.dialogue_speed = 2;
  s.enhancements.rando.enemy_hp_pct = -20;
  s.display_enh.music_volume = 4;
  s.display_enh.bloom = 0.5f;
  return s;
}

TEST(Settings, DefaultFileGolden) {
  // The golden names the build's signalling endpoint by a placeholder.
  std::string golden = read_all(fs::path(VL_SOURCE_DIR) / "vl_launcher/tests/default_launcher.json");
  size_t at = golden.find("@PUBLIC_SIGNAL_URL@");
  ASSERT_NE(at, std::string::npos);
  golden.replace(at, 19, public_signal_url());
  EXPECT_EQ(Settings{}.to_text(), golden);
  EXPECT_FALSE(golden.ends_with('\n'));
  // An empty object reads as the defaults and saves all 21 keys.
  auto empty = Settings::from_text("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, Settings{});
  EXPECT_EQ(empty->to_text(), golden);
  EXPECT_TRUE(public_signal_url().starts_with("wss://"));
  EXPECT_EQ(Settings{}.signal_url, public_signal_url());
}

TEST(Settings, SaveThenLoadKeepsEveryField) {
  Scratch d;
  Settings s = everything_changed();
  ASSERT_TRUE(s.save(d.dir() / "launcher.json"));
  EXPECT_EQ(Settings::load(d.dir() / "launcher.json"), s);
  EXPECT_EQ(Settings::from_text(s.to_text()).value(), s);
}

TEST(Settings, BrokenFilesLoadAsDefaults) {
  // Each case sits in a file that also changes `room`, so a dropped bad value would show.
  const char* values[] = {
      R"("net_delay": 300)",
      R"("scale": -1)",
      R"("scale": 4294967296)",
      R"("scale": 2.0)",
      R"("widescreen": "16:9")",
      R"("widescreen": {"W16x9": 1})",
      R"("room": "again")",
      R"("fullscreen": "Random")",
      R"("rom_path": null)",
      R"("rando": null)",
      R"("rando": {"flags": null})",
      R"("enhancements": null)",
      R"("rando": {"seed": null})",
      R"("rando": {"preset": "Custom"})",
      R"("rando": {"flags": {"items": {"include_spells": "Sometimes"}}})",
      R"("rando": {"flags": {"start": {"attack_level": 256}}})",
      R"("rando": {"flags": {"qol": {"fast_text": true, "fast_text": true}}})",
      R"("rando": {"flags": {"drops": {"large_pool": {"key": 1}}}})",
      R"("rando": {"flags": {"cosmetic": {"tunic": "Color"}}})",
      R"("rando": {"flags": {"cosmetic": {"tunic": {"Color": 256}}}})",
      R"("rando": {"flags": {"cosmetic": {"tunic": {"Color": -1}}}})",
      R"("rando": {"flags": {"towns": [true, true, false]}})",
      R"("rando": [false, "", {}, "Beginner", "", "", 1])",
      R"("display_enh": {"flash_color": "blue"})",
      R"("enhancements": {"text": {"dialogue_speed": 256}})",
      R"("rando": {"flags": {"hints": {}, "hints": {}}})",
      R"("enhancements": {"fixes": {"xp_drain_fix": true, "xp_drain_fix": false}})",
  };
  Scratch d;
  for (const char* v : values) {
    std::string text = fmt::format(R"({{"room": "kept?", {}}})", v);
    EXPECT_FALSE(Settings::from_text(text)) << text;
    EXPECT_EQ(Settings::load(d.put("case.json", text)), Settings{}) << text;
  }
  std::string whole_files[] = {
      "",
      "null",
      R"("a string")",
      "\xEF\xBB\xBF{\"room\": \"r\"}",
      R"({"room": "r"} x)",
      R"({"room": "r"}{})",
      "{\"room\": \"\xC3\"}",
      R"({"room": "r")",
  };
  for (const std::string& text : whole_files)
    EXPECT_EQ(Settings::load(d.put("whole.json", text)), Settings{}) << text;
  // A known key given twice: the reader's message names it at its second occurrence.
  EXPECT_EQ(Settings::from_text(R"({"scale": 2, "scale": 3})").error().message(),
            "duplicate field `scale` at line 1 column 20");
  EXPECT_EQ(Settings::from_text(R"({"enhancements": {"qol": {}, "qol": []}})").error().message(),
            "duplicate field `qol` at line 1 column 34");
  // The ICE text may hold a credential: a value of the wrong kind is named by its kind alone,
  // where other keys show the value.
  EXPECT_EQ(Settings::from_text(R"({"ice": 73519046})").error().message(),
            "invalid type: integer, expected a string at line 1 column 16");
  EXPECT_EQ(Settings::from_text(R"({"room": 73519046})").error().message(),
            "invalid type: integer `73519046`, expected a string at line 1 column 17");
  // An over-long array in place of the record.
  std::string long_array = R"(["", 3, false, false, "Off", true, true, "", 4, "Single", null, "r", "", "Rollback", 2, "", "", false, {}, {}, {}, 1])";
  EXPECT_EQ(Settings::load(d.put("long.json", long_array)), Settings{});
  EXPECT_EQ(Settings::load(d.dir() / "missing.json"), Settings{});
  EXPECT_EQ(Settings::load(d.dir()), Settings{});
}

TEST(Settings, AcceptedForms) {
  struct Case {
    const char* json;
    std::function<void(Settings&)> want;  // applied to Settings{}
  } cases[] = {
      {R"({"widescreen": {"W16x9": null}})", [](Settings& s) { s.widescreen = Widescreen::W16x9; }},
      {R"({"p2_pad": null})", nullptr},
      {R"({"p2_pad": 1})", [](Settings& s) { s.p2_pad = 1; }},
      {R"({"scale": 9, "hd_scale": 4294967295, "net_delay": 255})",
       [](Settings& s) { s.scale = 9, s.hd_scale = 4294967295u, s.net_delay = 255; }},
      {R"({"rando": {"enabled": true}})", [](Settings& s) { s.rando.enabled = true; }},
      {R"({"rando": {"preset": null}})", [](Settings& s) { s.rando.preset = std::nullopt; }},
      // An empty flags object is the default record (Vanilla), not the Beginner one.
      {R"({"rando": {"flags": {}}})", [](Settings& s) { s.rando.flags = {}; }},
      {R"({"rando": [true, " s "]})", [](Settings& s) { s.rando.enabled = true, s.rando.seed = " s "; }},
      {R"(["/r.nes", 2])", [](Settings& s) { s.rom_path = "/r.nes", s.scale = 2; }},
      {R"({"multiplayer": "Host", "net_mode": {"Lockstep": null}, "ice": " x "})",
       [](Settings& s) { s.multiplayer = Multiplayer::Host, s.net_mode = NetMode::Lockstep, s.ice = " x "; }},
      {R"({"zz": [1, {"b": null}], "rando": {"zz": 1, "flags": {"zz": 2, "start": {"zz": {}}, "drops":
          {"small_pool": {"zz": 3, "key": true}}}}, "enhancements": {"zz": 4, "text": {"zz": 5}},
          "display_enh": {"zz": 6}})",
       [](Settings& s) {
         s.rando.flags = {};
         s.rando.flags.drops.small_pool.key = true;
       }},
      // An unknown key is skipped with its value unread, even given twice or holding repeats.
      {R"({"note": 1, "note": 2})", nullptr},
      {R"({"comment": {"a": 1, "a": 2}})", nullptr},
      {R"({"rando": {"zz": 1, "zz": 2, "flags": {"zz": {"a": [{"b": 1, "b": 2}]}, "start": {"zz": 1, "zz": 1}}},
          "enhancements": {"zz": 1, "zz": 2, "qol": {"zz": {"c": 1, "c": 2}}}, "display_enh": {"zz": 1, "zz": 2}})",
       [](Settings& s) { s.rando.flags = {}; }},
  };
  for (const auto& c : cases) {
    auto got = Settings::from_text(c.json);
    ASSERT_TRUE(got) << c.json << ": " << got.error().message();
    Settings want;
    if (c.want) c.want(want);
    EXPECT_EQ(*got, want) << c.json;
    // Saved back: the same record, unknown keys gone, an absent preset as null.
    std::string text = got->to_text();
    EXPECT_EQ(text.find("zz"), std::string::npos);
    EXPECT_EQ(Settings::from_text(text).value(), want);
  }
  auto custom = Settings::from_text(R"({"rando": {"preset": null}})");
  EXPECT_NE(custom->to_text().find(R"("preset": null,)"), std::string::npos);
  EXPECT_NE(Settings{}.to_text().find(R"("p2_pad": null,)"), std::string::npos);
}

// A settings file is a few kilobytes: one over 1 MiB is refused whole, the refusal naming the cap.
TEST(Settings, FileCap) {
  Scratch d;
  std::string text = R"({"scale": 5})";
  text.resize(1 << 20, ' ');
  Settings::Loaded at_cap = Settings::load_checked(d.put("launcher.json", text));
  EXPECT_FALSE(at_cap.problem);
  EXPECT_EQ(at_cap.settings.scale, 5u);
  const fs::path over = d.put("launcher.json", text + " ");
  Settings::Loaded refused = Settings::load_checked(over);
  EXPECT_EQ(refused.problem,
            fmt::format("read {}: file too large (1048577 bytes, at most 1048576)", vl_base::file::quoted_path(over)));
  EXPECT_EQ(refused.settings, Settings{});
}

TEST(Settings, SaveReplacesTheFileWhole) {
  Scratch d;
  fs::path path = d.put("launcher.json", "old text");
  int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(Settings{}.save(path));
  char buf[16] = {};
  ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  ::close(fd);
  // The old descriptor still reads the old file: the new text went to a new file renamed over it.
  EXPECT_EQ(std::string(buf, size_t(std::max<ssize_t>(n, 0))), "old text");
  EXPECT_EQ(read_all(path), Settings{}.to_text());
  for (const auto& entry : fs::directory_iterator(d.dir()))
    EXPECT_EQ(entry.path().filename(), "launcher.json");  // no temporary file left behind
}

TEST(Settings, FileModeFollowsTheCredential) {
  mode_t old_umask = ::umask(022);
  Scratch d;
  auto mode_of = [](const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? unsigned(st.st_mode & 0777) : 0u;
  };
  struct Case {
    const char* ice;
    unsigned mode;
  } cases[] = {
      {"", 0644},
      {"stun:stun.example.org", 0644},
      {" turn:t.example.org username=u credential=secret ", 0600},
      {"turn:t.example.org username=u Credential=secret", 0600},  // a mistyped key holds it too
  };
  for (const auto& c : cases) {
    Settings s;
    s.ice = c.ice;
    ASSERT_TRUE(s.save(d.dir() / "fresh" / c.ice / "launcher.json"));
    EXPECT_EQ(mode_of(d.dir() / "fresh" / c.ice / "launcher.json"), c.mode) << c.ice;
  }
  // An existing readable file is narrowed when a credential arrives.
  fs::path shared = d.put("launcher.json", "{}");
  ::chmod(shared.c_str(), 0644);
  Settings secret;
  secret.ice = "turn:t.example.org username=u credential=secret";
  ASSERT_TRUE(secret.save(shared));
  EXPECT_EQ(mode_of(shared), 0600u);
  ::umask(old_umask);
}

TEST(Settings, SaveErrors) {
  Scratch d;
  fs::path file = d.put("plain", "x");
  auto r = Settings{}.save(file / "launcher.json");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().op, "create");
  EXPECT_EQ(r.error().cause, "Not a directory");
  fs::create_directory(d.dir() / "launcher.json");
  auto dir = Settings{}.save(d.dir() / "launcher.json");
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().cause, "Is a directory");
  // A bare file name has no folder to make: it is written in the working folder.
  const fs::path old = fs::current_path();
  fs::current_path(d.dir());
  auto bare = Settings{}.save("bare.json");
  fs::current_path(old);
  EXPECT_TRUE(bare) << bare.error().message();
  EXPECT_TRUE(fs::is_regular_file(d.dir() / "bare.json"));
}

TEST(Settings, DataFolder) {
  Scratch d;
  fs::path cwd = fs::current_path();
  fs::current_path(d.dir());
  struct Case {
    const char* xdg;   // nullptr: unset
    const char* home;  // nullptr: unset
    const char* want;
  } cases[] = {
      {"/x", "/h", "/x/vorlen/launcher.json"},
      {"", "/h", "/h/.local/share/vorlen/launcher.json"},
      {"\xC3", "/h", "/h/.local/share/vorlen/launcher.json"},
      {nullptr, "", ".vorlen-data/launcher.json"},
      {nullptr, nullptr, ".vorlen-data/launcher.json"},
  };
  for (const auto& c : cases) {
    c.xdg ? ::setenv("XDG_DATA_HOME", c.xdg, 1) : ::unsetenv("XDG_DATA_HOME");
    c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
    EXPECT_EQ(settings_path(), fs::path(c.want)) << (c.xdg ? c.xdg : "-") << " " << (c.home ? c.home : "-");
  }
  // With neither variable usable the first save creates the folder under the working folder;
  // a data folder deeper down gets all its parents.
  ASSERT_TRUE(Settings{}.save(settings_path()));
  EXPECT_TRUE(fs::is_regular_file(d.dir() / ".vorlen-data" / "launcher.json"));
  ::setenv("XDG_DATA_HOME", (d.dir() / "a" / "b").c_str(), 1);
  ASSERT_TRUE(Settings{}.save(settings_path()));
  EXPECT_EQ(Settings::load(d.dir() / "a" / "b" / "vorlen" / "launcher.json"), Settings{});
  EXPECT_TRUE(fs::is_regular_file(d.dir() / "a" / "b" / "vorlen" / "launcher.json"));
  fs::current_path(cwd);
}

}  // namespace
}  // namespace vl_launcher::settings
