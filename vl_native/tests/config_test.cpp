/*
 * Checks how the settings are read from JSON, written back and turned into a data folder. Many
 * cases go through load_text, which puts the text in a real file and reads it with load_from, so
 * file access and parsing are tested together. load_from answers bad input with the defaults and
 * no reason, so error texts are taken from parse, load_checked and save_to instead. A
 * default-built NativeConfig is the yardstick for a refused file. Tests that touch the disk work
 * in a folder from scratch and remove it at the end.
 */
#include "vl_native/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>

#include "vl_base/file.hpp"

namespace fs = std::filesystem;
using vl_native::config::NativeConfig;
using vl_native::config::NetMode;

namespace {

using vl_base::file::quoted_path;

// The process id in the name keeps test processes running at the same time apart. Removing the
// folder first clears what an earlier run with the same id left behind after stopping early.
fs::path scratch(const char* name) {
  fs::path d = fs::temp_directory_path() / fmt::format("vl_config_{}_{}", name, ::getpid());
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// The folder is gone again before the config is returned, so a caller can load many texts in a
// row. A failed write is reported but does not stop the test, as EXPECT_TRUE carries on.
NativeConfig load_text(const std::string& text) {
  fs::path d = scratch("load");
  fs::path p = d / "vl-native.json";
  EXPECT_TRUE(vl_base::file::write_file(p, text));
  NativeConfig c = NativeConfig::load_from(p);
  fs::remove_all(d);
  return c;
}

}  // namespace

// One bad value discards the whole file, not just its own key: the good hd_scale beside audio_rate
// -1 is dropped too. Some cases sit just past a type's range: 256 and 300 do not fit 8 bits, and
// -3.5e38 is beyond the largest float, about 3.4e38. The first case is an empty object behind a
// UTF-8 byte order mark.
TEST(Config, MalformedFilesGiveTheDefaults) {
  const char* cases[] = {
      "\xEF\xBB\xBF{}",
      "{} {}",
      R"({"hd_scale": 3, "hd_scale": 3})",
      R"({"audio_rate": -1, "hd_scale": 3})",
      R"({"audio_rate": 48000.0})",
      R"({"fullscreen": "yes"})",
      R"({"rom_path": 5})",
      "null",
      "12",
      R"("vl-native")",
      "[null, null, 44100, true, true, true, 4, 2, {\"map\": {}}, {\"map\": {}}, \"off\", true, true, true, true,"
      " null, 1, null, false, null, {\"map\": {}}, {\"map\": {}}, {}, null, false, \"fit\", true, {}, {}, \"auto\","
      " true, false, \"extra\"]",
      R"({"keys": {}})",
      R"({"gamepad_p2": {"mapping": {}}})",
      R"({"keys": {"map": {"KeyZ": 256}}})",
      R"({"netplay": {"mode": "Lockstep"}})",
      R"({"netplay": {"mode": {"lockstep": null}}})",
      R"({"display_enh": {"brightness": 1e60}})",
      R"({"display_enh": {"bloom": -3.5e38}})",
      R"({"netplay": {"input_delay": 300}})",
      R"({"enhancements": {"text": {"dialogue_speed": -1}}})",
      R"({"display_enh": {"flash_color": "blue"}})",
      R"({"gamepad_p2_index": 1.5})",
      R"({"netplay": {"input_delay": 1, "input_delay": 1}})",
      "{",
      "",
  };
  // The text is streamed into the failure message because all cases share this one line.
  for (const char* text : cases) EXPECT_EQ(load_text(text), NativeConfig{}) << text;
  EXPECT_EQ(NativeConfig::load_from("/nonexistent/vl-native.json"), NativeConfig{});
  // A folder where the file should be can be opened but not read as one, and it gives the defaults
  // like a missing path.
  fs::path d = scratch("dir");
  EXPECT_EQ(NativeConfig::load_from(d), NativeConfig{});
  fs::remove_all(d);
}

TEST(Config, ValuesThatRead) {
  NativeConfig empty = load_text("{}");
  EXPECT_EQ(empty, NativeConfig{});
  // The sizes and the two bindings below pin the defaults themselves. Comparing with
  // NativeConfig{} alone would still pass if a default binding were lost, since both sides would
  // change.
  EXPECT_EQ(empty.keys.map.size(), 9u);
  EXPECT_EQ(empty.keys_p2.map.size(), 8u);
  EXPECT_EQ(empty.gamepad.map.size(), 8u);
  EXPECT_EQ(empty.keys_p2.map.at("KeyW"), 4);
  EXPECT_EQ(empty.gamepad_p2.map.at("East"), 0);

  // Unknown keys are skipped with their values unread, even holding repeats.
  NativeConfig c = load_text(R"({"hd_scale": 3, "zzz": [1, 2, {"q": null}], "zzy": {"a": 1, "a": 2},
                                 "netplay": {"zzz": {"b": [{"c": 1, "c": 2}]}}})");
  NativeConfig want;
  want.hd_scale = 3;
  EXPECT_EQ(c, want);
  // Skipped keys are not carried along either: loading and saving a file drops them.
  EXPECT_EQ(c.to_text().find("zz"), std::string::npos);

  // A map in the file replaces the default bindings and is not merged into them: an empty one
  // leaves no keys instead of the usual 9. South is given as 0 and then 9, and the 9 stays.
  NativeConfig keys = load_text(R"({"keys": {"map": {}, "other": 1}, "gamepad": {"map": {"South": 0, "South": 9}}})");
  EXPECT_TRUE(keys.keys.map.empty());
  EXPECT_EQ(keys.gamepad.map, (std::map<std::string, uint8_t>{{"South", 9}}));
  EXPECT_NE(keys.to_text().find("\"keys\": {\n    \"map\": {}\n  },"), std::string::npos);

  // A record given in part keeps the defaults for the rest: netplay names its mode alone, and
  // input_delay is still 2. The index is 2^64 - 1, which a reader going through double would
  // round.
  NativeConfig net = load_text(R"({"netplay": {"mode": "lockstep"}, "gamepad_p2_index": 18446744073709551615,
                                   "window_scale": null, "rom_path": "/r.nes", "data_dir_override": ""})");
  EXPECT_EQ(net.netplay.mode, NetMode::Lockstep);
  EXPECT_EQ(net.netplay.input_delay, 2);
  EXPECT_EQ(net.netplay.signal_url, "ws://127.0.0.1:3536");
  EXPECT_EQ(net.gamepad_p2_index, UINT64_MAX);
  EXPECT_EQ(net.rom_path, "/r.nes");
  // An empty override still counts as set: it gives the current folder, not the one data_dir would
  // pick.
  EXPECT_EQ(vl_native::config::effective_data_dir(net), fs::path("."));

  // The record may also be an array, with its fields taken by position. This one stops after the
  // third, so a short array is accepted.
  NativeConfig arr = load_text(R"([null, "/tmp/x", 48000])");
  EXPECT_EQ(arr.data_dir_override, "/tmp/x");
  EXPECT_EQ(arr.audio_rate, 48000u);
  EXPECT_EQ(vl_native::config::effective_data_dir(arr), fs::path("/tmp/x"));
}

// Any key given twice fails the whole file, a known or an unknown one, at the level of every record
// in it; a name given twice in a binding map keeps the later value.
TEST(Config, RepeatedKeys) {
  struct Case {
    const char* text;
    const char* message;  // the reader's, or nullptr: reads
  } cases[] = {
      {R"({"hd_scale": 3, "hd_scale": 3})", "duplicate field `hd_scale` at line 1 column 26"},
      {R"({"hd_scale": 3, "zzz": 1, "zzz": 2})", "duplicate field `zzz` at line 1 column 31"},
      {R"({"netplay": {"zzz": 1, "mode": "lockstep", "zzz": 2}})", "duplicate field `zzz` at line 1 column 48"},
      {R"({"keys": {"map": {}, "zzz": 1, "zzz": 1}})", "duplicate field `zzz` at line 1 column 36"},
      {R"({"enhancements": {"qol": {"zzz": 1, "zzz": 2}}})", "duplicate field `zzz` at line 1 column 41"},
      {R"({"display_enh": {"zzz": 1, "zzz": 2}})", "duplicate field `zzz` at line 1 column 32"},
      {R"({"zzz": {"a": 1, "a": 2}, "keys": {"map": {"KeyA": 1, "KeyA": 2}, "zzz": [{"b": 1, "b": 2}]}})", nullptr},
  };
  // Each refused text is run twice: parse shows the reason, load_text shows that the same text
  // ends as the defaults.
  for (const auto& c : cases) {
    auto parsed = NativeConfig::parse(c.text);
    if (c.message) {
      ASSERT_FALSE(parsed) << c.text;
      // The column is that of the repeated key's closing quote. In the first case the second
      // "hd_scale" spans columns 17 to 26, hence 26.
      EXPECT_EQ(parsed.error().message(), c.message);
      EXPECT_EQ(load_text(c.text), NativeConfig{}) << c.text;
    } else {
      ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message();
      // This text repeats keys inside the unknown zzz, which is skipped unread, and inside a
      // binding map, where KeyA goes from 1 to 2.
      EXPECT_EQ(parsed->keys.map, (std::map<std::string, uint8_t>{{"KeyA", 2}}));
    }
  }
}

// A settings file is a few kilobytes: one over 1 MiB is refused whole, the refusal naming the cap.
TEST(Config, FileCap) {
  fs::path d = scratch("cap");
  fs::path p = d / "vl-native.json";
  std::string text = R"({"hd_scale": 3})";
  // Blanks after the closing brace are valid JSON, so the padding changes the size and nothing
  // else. 1 << 20 is 1048576 bytes, exactly the cap, and must still read.
  text.resize(1 << 20, ' ');
  ASSERT_TRUE(vl_base::file::write_file(p, text));
  NativeConfig::Loaded at_cap = NativeConfig::load_checked(p);
  EXPECT_FALSE(at_cap.problem);
  EXPECT_EQ(at_cap.config.hd_scale, 3u);
  // One byte more, 1048577, crosses the cap, though the JSON itself is as valid as before.
  ASSERT_TRUE(vl_base::file::write_file(p, text + " "));
  NativeConfig::Loaded over = NativeConfig::load_checked(p);
  EXPECT_EQ(over.problem, fmt::format("read {}: file too large (1048577 bytes, at most 1048576)", quoted_path(p)));
  EXPECT_EQ(over.config, NativeConfig{});
  fs::remove_all(d);
}

TEST(Config, WrittenFileAndGolden) {
  fs::path d = scratch("save");
  fs::path p = d / "a" / "b" / "vl-native.json";
  ASSERT_TRUE(NativeConfig{}.save_to(p));  // parents are created
  auto text = vl_base::file::read_text(p);
  ASSERT_TRUE(text);
  auto golden = vl_base::file::read_text(fs::path(VL_SOURCE_DIR) / "vl_native/tests/golden/default-config.json");
  ASSERT_TRUE(golden);
  // The defaults must match the stored file byte for byte, so a changed default, key order or
  // indent shows up here, and the golden file has to change with it.
  EXPECT_EQ(*text, *golden);
  EXPECT_EQ(text->substr(0, 22), "{\n  \"rom_path\": null,\n");
  // The text ends at the brace, with no line break after it.
  EXPECT_EQ(text->back(), '}');
  // Loading then saving is byte-identical.
  NativeConfig again = NativeConfig::load_from(p);
  EXPECT_EQ(again, NativeConfig{});
  EXPECT_EQ(again.to_text(), *text);

  // Every field survives a round trip.
  NativeConfig c;
  // The values are picked to strain the writer: quotes that need escaping, a 64-bit maximum, and a
  // binding added beside the default ones.
  c.rom_path = "/roms/\"quoted\".nes";
  c.widescreen = "16:9";
  c.netplay.mode = NetMode::Lockstep;
  c.netplay.stall_timeout_ms = UINT64_MAX;
  c.netplay.ice_url = "turn:relay.example:3478";
  c.enhancements.cheats.max_stats = true;
  c.display_enh.bloom = 0.25f;
  c.window_scale = 3;
  c.gamepad_p2_index = 1;
  c.keys_p2.map["Space"] = 12;
  ASSERT_TRUE(c.save_to(p));
  EXPECT_EQ(NativeConfig::load_from(p), c);
  fs::remove_all(d);
}

TEST(Config, SaveErrorsAndSecretMode) {
  fs::path d = scratch("err");
  ASSERT_TRUE(vl_base::file::write_file(d / "file", std::string_view("x")));
  // A plain file stands where a parent folder is needed, so creating the folders fails and the
  // message begins with "create". Further down, the target itself is a folder, so the failure
  // comes at the write.
  auto bad_parent = NativeConfig{}.save_to(d / "file" / "sub" / "vl-native.json");
  ASSERT_FALSE(bad_parent);
  EXPECT_EQ(bad_parent.error().message(), fmt::format("create {}: Not a directory", quoted_path(d / "file" / "sub")));
  fs::create_directories(d / "dir.json");
  auto bad_write = NativeConfig{}.save_to(d / "dir.json");
  ASSERT_FALSE(bad_write);
  EXPECT_EQ(bad_write.error().message(), fmt::format("write {}: Is a directory", quoted_path(d / "dir.json")));

  // A credential apart, or inside the URL text (a mistyped key too), keeps the file private.
  const mode_t old_umask = ::umask(022);
  // With the umask set to 022 above, a file created as 0666 comes out as 0644 on any machine. The
  // caller's umask is put back after the loop.
  const struct {
    const char* name;
    std::optional<std::string> url, credential;
    unsigned mode;
  } modes[] = {
      {"plain", std::nullopt, std::nullopt, 0644},
      {"stun", "stun:stun.example.org", std::nullopt, 0644},
      {"apart", std::nullopt, "hunter2", 0600},
      {"inline", "turn:r:3478 username=u credential=hunter2", std::nullopt, 0600},
      {"mistyped", "turn:r:3478 username=u credentail=hunter2", std::nullopt, 0600},
  };
  for (const auto& m : modes) {
    NativeConfig secret;
    secret.netplay.ice_url = m.url;
    secret.netplay.ice_credential = m.credential;
    // Each case writes a new file, so the mode checked cannot be one left over from the case
    // before.
    const fs::path file = d / fmt::format("{}.json", m.name);
    ASSERT_TRUE(secret.save_to(file)) << m.name;
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, m.mode) << m.name;
  }
  ::umask(old_umask);
  fs::remove_all(d);
}

// The ICE keys may hold a TURN credential: a value of the wrong kind is named by its kind alone,
// in either form of the record, where other keys show the value.
TEST(Config, IceKeysOfTheWrongKindShowNoValue) {
  // The array case reaches ice_credential by position, as the seventh element. The last case is
  // the contrast: input_delay is an ordinary key, so its wrong value is quoted in the message.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"netplay": {"ice_credential": 73519046}})", "invalid type: integer, expected a string at line 1 column 39"},
      {R"({"netplay": {"ice_username": -73519046}})", "invalid type: integer, expected a string at line 1 column 38"},
      {R"({"netplay": {"ice_url": 73519.046}})", "invalid type: floating point, expected a string at line 1 column 33"},
      {R"({"netplay": {"ice_credential": true}})", "invalid type: boolean, expected a string at line 1 column 35"},
      {R"({"netplay": ["rollback", "ws://h:1", 2, 60000, null, null, 73519046]})",
       "invalid type: integer, expected a string at line 1 column 67"},
      {R"({"netplay": {"input_delay": "73519046"}})",
       "invalid type: string \"73519046\", expected u8 at line 1 column 38"},
  };
  for (const auto& c : cases) {
    auto r = NativeConfig::parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
  }
  // Values of the right kind still read, and null leaves an ICE key unset.
  auto read = NativeConfig::parse(R"({"netplay": {"ice_url": "turn:r", "ice_username": null, "ice_credential": "pw"}})");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->netplay.ice_url, "turn:r");
  EXPECT_EQ(read->netplay.ice_username, std::nullopt);
  EXPECT_EQ(read->netplay.ice_credential, "pw");
}

// XDG_DATA_HOME is tried first, then HOME, then a folder relative to the current one. A variable
// that is empty or not valid UTF-8 counts as unset, as "\xff\xfe" and the cut-off sequence "\xc3"
// show, while a single blank is a usable value.
TEST(Config, DataFolderRule) {
  struct Case {
    const char* xdg;   // nullptr: unset
    const char* home;  // nullptr: unset
    const char* want;
  } cases[] = {
      {"/x", "/h", "/x/vorlen"},
      {"", "/h", "/h/.local/share/vorlen"},
      {nullptr, "/h", "/h/.local/share/vorlen"},
      {"\xff\xfe", "/h", "/h/.local/share/vorlen"},
      {nullptr, nullptr, ".vorlen-data"},
      {"", "", ".vorlen-data"},
      {nullptr, "/bad\xc3", ".vorlen-data"},
      {" ", nullptr, " /vorlen"},
  };
  for (const auto& c : cases) {
    c.xdg ? ::setenv("XDG_DATA_HOME", c.xdg, 1) : ::unsetenv("XDG_DATA_HOME");
    c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
    EXPECT_EQ(vl_native::config::data_dir(), fs::path(c.want)) << (c.xdg ? c.xdg : "-") << " " << (c.home ? c.home : "-");
    NativeConfig cfg;
    // Without an override in the config, the effective folder is the one data_dir gives.
    EXPECT_EQ(vl_native::config::effective_data_dir(cfg), fs::path(c.want));
  }
}
