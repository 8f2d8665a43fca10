/*
 * Checks how Settings turn into the game's argument list and its shell text, and how an ICE value
 * that holds a credential goes to a file instead. The larger tests change a few fields and compare
 * the whole list, so the order of arguments and the absence of one count as much as the values.
 * Where build_args is given a data folder and a base folder, the results don't depend on where the
 * tests run; one test calls the plain form and moves the working folder for it. Files are written
 * in a Scratch folder.
 */
#include "vl_launcher/command.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "vl_base/file.hpp"
#include "vl_launcher/tests/scratch.hpp"

namespace vl_launcher::settings {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// The spaces round the ROM path must be gone from the expected lists. The override names no
// existing program, so command_line shows the bare "vl-native".
Settings golden_base() {
  Settings s;
  s.rom_path = " /games/rom.nes ";
  s.game_bin_override = "/nonexistent/vl-native-missing";
  return s;
}

TEST(Command, GoldenWithoutAGameProgram) {
  EXPECT_EQ(ui::command_line(golden_base()),
            "vl-native --rom /games/rom.nes --scale 3 --windowed --scale-mode fit --widescreen off --hd-pack ''");
}

TEST(Command, BuildArgsCases) {
  const fs::path data = "/data/vorlen";
  const fs::path base = "/work/dir";
  // Shared by the whole table, since no case changes the ROM, the scale or the window settings.
  const Args head = {"--rom", "/games/rom.nes", "--scale", "3", "--windowed", "--scale-mode", "fit"};
  struct Case {
    std::string name;
    std::function<void(Settings&)> change;
    Args tail;  // after head
  } cases[] = {
      {"golden", [](Settings&) {}, {"--widescreen", "off", "--hd-pack", ""}},
      {"widescreen",
       [](Settings& s) { s.widescreen = Widescreen::W16x9; s.margin_sprites = false; },
       {"--widescreen", "16:9", "--wide-gameplay", "on", "--margin-sprites", "off", "--hd-pack", ""}},
      {"blank pack", [](Settings& s) { s.hd_pack = "   "; s.hd_scale = 0; }, {"--widescreen", "off", "--hd-pack", ""}},
      {"relative pack", [](Settings& s) { s.hd_pack = " packs/p "; s.hd_scale = 2; },
       {"--widescreen", "off", "--hd-pack", "/work/dir/packs/p", "--hd-scale", "2"}},
      {"local", [](Settings& s) { s.multiplayer = Multiplayer::Local; },
       {"--widescreen", "off", "--hd-pack", "", "--coop-local"}},
      {"local with pad", [](Settings& s) { s.multiplayer = Multiplayer::Local; s.p2_pad = 1; },
       {"--widescreen", "off", "--hd-pack", "", "--coop-local", "--p2-pad", "1"}},
      {"join, no ICE",
       [](Settings& s) { s.multiplayer = Multiplayer::Join; s.room = " r1 "; s.signal_url = " ws://h:1 "; s.ice = " "; },
       {"--widescreen", "off", "--hd-pack", "", "--coop-join", "r1", "--signal", "ws://h:1", "--net-mode", "rollback",
        "--net-delay", "2"}},
      {"host, empty room, STUN",
       [](Settings& s) {
         // The room of the base is empty and so is the signal URL: both flags still appear, each
         // followed by an empty argument.
         s.multiplayer = Multiplayer::Host;
         s.signal_url = "";
         s.net_mode = NetMode::Lockstep;
         s.net_delay = 7;
         s.ice = " stun:stun.example.org ";
       },
       {"--widescreen", "off", "--hd-pack", "", "--coop-host", "", "--signal", "", "--net-mode", "lockstep",
        "--net-delay", "7", "--ice", "stun:stun.example.org"}},
      {"host, TURN credential",
       [](Settings& s) {
         s.multiplayer = Multiplayer::Host;
         s.room = "r";
         s.signal_url = "wss://h";
         // The credential must not show in the arguments, so --ice gets "@" and the file's path
         // under the data folder. build_args only names that file; write_ice_file makes it.
         s.ice = "turn:t.example.org username=u credential=secret";
       },
       {"--widescreen", "off", "--hd-pack", "", "--coop-host", "r", "--signal", "wss://h", "--net-mode", "rollback",
        "--net-delay", "2", "--ice", "@/data/vorlen/ice-servers.txt"}},
      {"single ignores online fields", [](Settings& s) { s.room = "r"; s.ice = "credential=x"; s.p2_pad = 0; },
       {"--widescreen", "off", "--hd-pack", ""}},
  };
  for (const Case& c : cases) {
    // A fresh base for each case, so that no change reaches the next one.
    Settings s = golden_base();
    c.change(s);
    Args want = head;
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(build_args(s, data, base), want) << c.name;
  }
}

TEST(Command, RandomizerAndEnhancements) {
  Settings s = golden_base();
  s.fullscreen = true;
  s.integer_scale = true;
  s.rando.enabled = true;
  // A blank seed is trimmed to an empty argument but keeps its flag; in the shell text it must
  // show as ''.
  s.rando.seed = "  ";
  s.rando.spoiler_path = " spoiler.txt ";
  s.rando.sprite_ips = "/abs/me.ips";
  s.enhancements.rando.seed = 7;  // the seed alone activates nothing, yet counts
  Args a = build_args(s, "/d", "/cwd");
  Args want = {"--rom", "/games/rom.nes", "--scale", "3", "--fullscreen", "--scale-mode", "integer", "--widescreen",
               "off", "--hd-pack", "", "--seed", "", "--rando-flags", s.rando.flags.to_flag_string(),
               "--rando-spoiler", "/cwd/spoiler.txt", "--sprite-ips", "/abs/me.ips", "--enh-json",
               s.enhancements.to_json()};
  EXPECT_EQ(a, want);
  EXPECT_TRUE(format_command("vl-native", a).find(" --seed '' ") != std::string::npos);

  s.enhancements = {};
  s.display_enh.music_volume = 3;
  a = build_args(s, "/d", "/cwd");
  // The display pair ends the list, so it is looked up from the back. Without this check a shorter
  // list would make a.size() - 2 wrap round.
  ASSERT_GE(a.size(), 2u);
  EXPECT_EQ(a[a.size() - 2], "--display-enh-json");
  EXPECT_EQ(a.back(), s.display_enh.to_json());
}

TEST(Command, RelativePathsAreMadeAbsolute) {
  Settings s;
  s.rom_path = " r.nes ";
  s.rando.enabled = true;
  s.rando.sprite_ips = "../me.ips";
  Args a = build_args(s, "rel-data", "/T");
  EXPECT_EQ(a[1], "/T/r.nes");
  // The base is put in front and ".." is kept: "../me.ips" under /T becomes "/T/../me.ips".
  EXPECT_NE(std::ranges::find(a, "/T/../me.ips"), a.end());
  // A relative data folder is resolved against the base too.
  EXPECT_EQ(ice_file_path("rel-data", "/T"), fs::path("/T/rel-data/ice-servers.txt"));

  // The plain form uses the launcher's working folder.
  vl_launcher::testing::Scratch t;
  // The working folder belongs to the whole process, so it is put back before anything is checked.
  fs::path old = fs::current_path();
  fs::current_path(t.dir());
  Args here = build_args(s);
  fs::current_path(old);
  EXPECT_EQ(here[1], (t.dir() / "r.nes").string());
}

TEST(Command, IceFileHoldsTheCredentialPrivately) {
  vl_launcher::testing::Scratch t;
  Settings s;
  s.multiplayer = Multiplayer::Join;
  s.ice = " turn:t.example.org username=u credential=pw ";
  ASSERT_TRUE(ice_goes_to_file(s));
  // Neither "new" nor "data" exists yet; write_ice_file has to make both.
  const fs::path data = t / "new/data";
  ASSERT_TRUE(write_ice_file(s, data));
  auto text = vl_base::file::read_text(data / "ice-servers.txt");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "turn:t.example.org username=u credential=pw");
  struct stat st{};
  ASSERT_EQ(::stat((data / "ice-servers.txt").c_str(), &st), 0);
  // The mask drops the file type bits from st_mode, leaving read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Looks at each argument, not just the one after --ice, so a leak anywhere in the list fails.
  for (const std::string& a : build_args(s, data, "/")) EXPECT_EQ(a.find("credential="), std::string::npos) << a;
  // A mistyped key holds the secret all the same: it goes to the file too, never on the command line.
  s.ice = "turn:t.example.org username=u credentail=pw";
  ASSERT_TRUE(ice_goes_to_file(s));
  for (const std::string& a : build_args(s, data, "/")) EXPECT_EQ(a.find("=pw"), std::string::npos) << a;
  s.ice = "stun:stun.example.org";
  EXPECT_FALSE(ice_goes_to_file(s));
}

TEST(Command, IceFileDataFolderThatCannotBeMade) {
  vl_launcher::testing::Scratch t;
  // The unnamed stream closes at the end of the statement. A plain file then stands where a parent
  // folder is needed, which gives "Not a directory".
  std::ofstream(t / "plain") << "x";
  Settings s;
  s.ice = "turn:t.example.org username=u credential=pw";
  const fs::path data = t / "plain/data";
  auto r = write_ice_file(s, data);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().op, "create");
  EXPECT_EQ(r.error().path, data.string());
  EXPECT_EQ(r.error().cause, "Not a directory");
}

// Words of plain characters stay bare and others go in single quotes. A quote inside closes the
// quoting, is escaped and opens it again: it's becomes 'it'\''s'.
TEST(Command, QuoteArg) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"abc-1.2", "abc-1.2"},
      {"50%", "50%"},
      {"-_./:=,+@%", "-_./:=,+@%"},
      {"a b", "'a b'"},
      {"it's", "'it'\\''s'"},
      {"", "''"},
      {"x;y", "'x;y'"},
      {"$HOME", "'$HOME'"},
      {"é", "'é'"},
      {"{\"a\":1}", "'{\"a\":1}'"},
  };
  for (const Case& c : cases) EXPECT_EQ(quote_arg(c.in), c.out) << c.in;
  // The program's path is quoted by the same rule as the arguments, and an empty argument stays
  // visible as ''.
  EXPECT_EQ(format_command("/opt/my game/vl-native", Args{"--rom", "a b", ""}),
            "'/opt/my game/vl-native' --rom 'a b' ''");
}

}  // namespace
}  // namespace vl_launcher::settings
