// The dialog actions carried out directly (no window) against the fake portal on a private bus.
#include <gtest/gtest.h>

#include <fstream>

#include "vl_base/file.hpp"
#include "vl_launcher/app.hpp"
#include "vl_launcher/dialog.hpp"
#include "vl_launcher/tests/desktop/desktop.hpp"
#include "vl_launcher/tests/scratch.hpp"

namespace fs = std::filesystem;
using namespace vl_launcher;
using namespace vl_launcher::testing::desktop;
using ui::Action;

namespace {

// Holds what a dialog test needs: a scratch folder and a private bus whose fake portal answers
// from the script, one entry per dialog in the order they are asked. When the bus cannot start,
// bus stays null and skip holds the reason, so a test must check bus before using it. Members are
// destroyed in reverse order, so the bus goes before the folder it was started in.
struct Portal {
  vl_launcher::testing::Scratch dir;
  std::unique_ptr<Bus> bus;
  std::string skip;
  explicit Portal(const std::vector<std::string>& script, bool with_portal = true) {
    auto started = Bus::start(dir.dir(), script, with_portal);
    if (!started) {
      skip = started.error();
      return;
    }
    bus = std::move(*started);
    // carry_out takes no bus argument, so this has to come before the first action that opens a
    // dialog.
    bus->use_here();
  }
};

// The settings reach the app through launcher.json rather than in memory, so a test that later
// compares the app's settings with s also relies on the save and load giving back equal values.
app::LauncherApp make_app(const fs::path& data, const settings::Settings& s = {}) {
  fs::create_directories(data);
  (void)s.save(data / "launcher.json");
  return app::LauncherApp::create(data);
}

}  // namespace

TEST(LauncherDialogs, EachActionAsksThePortalAsItsRowSays) {
  // The answers are percent-encoded and the settings must hold decoded paths: %20 becomes a blank,
  // and %2F becomes a slash, so the last answer ends up as /p/out/spoiler.txt.
  Portal p({"choose file:///roms/My%20Game.nes", "choose file:///bin/vl-native", "choose file:///p/s.ips",
            "choose file:///p/out%2Fspoiler.txt"});
  if (!p.bus) GTEST_SKIP() << p.skip;
  fs::path roms = p.dir.folder("roms");
  settings::Settings s;
  s.rom_path = "  " + (roms / "old.nes").string() + "  ";  // the blanks are ignored
  s.game_bin_override = (p.dir / "gone/vl-native").string();  // a folder that does not exist
  s.rando.sprite_ips = "";
  // Only the folder of this path reaches the dialog; the suggested name is still expected to be
  // vorlen-spoiler.txt, not spoiler.txt.
  s.rando.spoiler_path = (roms / "spoiler.txt").string();
  app::LauncherApp a = make_app(p.dir / "data", s);
  // The order matters twice: it pairs each action with its scripted answer above and with its row
  // in wants below.
  for (Action act : {Action::PickRom, Action::PickGameBinary, Action::PickSpritePatch, Action::PickSpoilerPath})
    EXPECT_FALSE(a.carry_out(act, "x11:2a"));
  EXPECT_EQ(a.state().settings.rom_path, "/roms/My Game.nes");
  EXPECT_EQ(a.state().settings.game_bin_override, "/bin/vl-native");
  EXPECT_EQ(a.state().settings.rando.sprite_ips, "/p/s.ips");
  EXPECT_EQ(a.state().settings.rando.spoiler_path, "/p/out/spoiler.txt");

  struct Want {
    const char* method;
    const char* title;
    // nullopt means the option must be missing from the request altogether, which is how the
    // missing "gone" folder shows up in the second row.
    std::optional<std::string> filters, folder, name;
  };
  const Want wants[] = {
      {"OpenFile", "Choose your game ROM", "NES ROM:*.nes,*.NES|All files:*", roms.string(), std::nullopt},
      {"OpenFile", "Choose the vorlen game program", std::nullopt, std::nullopt, std::nullopt},
      {"OpenFile", "Choose your sprite patch", "IPS patch:*.ips,*.IPS|All files:*", std::nullopt, std::nullopt},
      {"SaveFile", "Save the spoiler log as", "Text:*.txt", roms.string(), "vorlen-spoiler.txt"},
  };
  std::vector<PortalCall> calls = p.bus->calls();
  // An ASSERT, because the loop below indexes wants by the number of calls and would run past its
  // end if there were more.
  ASSERT_EQ(calls.size(), std::size(wants));
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(wants[i].title);
    EXPECT_EQ(calls[i].method, wants[i].method);
    EXPECT_EQ(calls[i].title, wants[i].title);
    EXPECT_EQ(calls[i].parent, "x11:2a");
    EXPECT_EQ(calls[i].option("modal"), "true");
    EXPECT_EQ(calls[i].option("directory"), std::nullopt);
    // Only its presence is checked, since the token's value is the launcher's own choice.
    EXPECT_TRUE(calls[i].option("handle_token"));
    EXPECT_EQ(calls[i].option("filters"), wants[i].filters);
    EXPECT_EQ(calls[i].option("current_folder"), wants[i].folder);
    EXPECT_EQ(calls[i].option("current_name"), wants[i].name);
  }
}

// A dialog opens in the folder of the file its setting names, as the setting names it: through a
// link, "link/.." is the folder above the link's target, which the lexically normal form would
// take for the folder holding the link.
TEST(LauncherDialogs, ADialogStartsInTheFolderOfItsSettingAsNamed) {
  // Cancelling is enough here, as the folder is part of the request and is recorded whatever the
  // answer.
  Portal p({"cancel", "cancel"});
  if (!p.bus) GTEST_SKIP() << p.skip;
  const fs::path patches = p.dir.folder("patches");
  // On disk, link/.. leads to "elsewhere", the parent of "deep"; normalised as text it would be
  // the scratch folder itself.
  fs::create_directory_symlink(p.dir.folder("elsewhere/deep"), p.dir / "link");
  const fs::path through = p.dir / "link" / "..";
  struct Row {
    const char* name;
    Action action;
    // The lambdas capture patches and through by reference, so both must outlive the rows.
    std::function<void(settings::Settings&)> set;
    fs::path folder;
  };
  const Row rows[] = {
      {"the sprite patch chosen before", Action::PickSpritePatch,
       [&](settings::Settings& s) { s.rando.sprite_ips = (patches / "old.ips").string(); }, patches},
      {"a ROM through a link and ..", Action::PickRom,
       [&](settings::Settings& s) { s.rom_path = (through / "old.nes").string(); }, through},
  };
  for (const Row& r : rows) {
    settings::Settings s;
    r.set(s);
    // Each row gets its own data folder, so no row loads the launcher.json of another.
    app::LauncherApp a = make_app(p.dir / "data" / r.name, s);
    EXPECT_FALSE(a.carry_out(r.action, ""));
  }
  std::vector<PortalCall> calls = p.bus->calls();
  ASSERT_EQ(calls.size(), std::size(rows));
  // The folders are compared as strings, so the ".." must arrive unresolved.
  for (size_t i = 0; i < calls.size(); ++i)
    EXPECT_EQ(calls[i].option("current_folder"), rows[i].folder.string()) << rows[i].name;
}

TEST(LauncherDialogs, CancelOrNoPortalChangesNothing) {
  // The second round starts the bus without a portal, and the outcome must match a cancelled
  // dialog.
  for (bool with_portal : {true, false}) {
    Portal p({"cancel"}, with_portal);
    if (!p.bus) GTEST_SKIP() << p.skip;
    settings::Settings s;
    s.rom_path = "keep.nes";
    s.hd_pack = "keep-pack";
    app::LauncherApp a = make_app(p.dir / "data", s);
    // Taken after loading, because the flag is worked out from the settings and is not part of
    // them.
    bool custom = a.state().hd_custom;
    a.carry_out(Action::PickRom, "");
    a.carry_out(Action::PickHdPack, "");
    EXPECT_EQ(a.state().settings, s);
    EXPECT_EQ(a.state().hd_custom, custom);
    // Neither a cancel nor a missing portal is expected to leave a message.
    EXPECT_FALSE(a.state().status);
  }
}

TEST(LauncherDialogs, PackFolderGoesThroughThePackRoot) {
  vl_launcher::testing::Scratch work;
  fs::path unzipped = work.folder("unzipped");
  work.put("unzipped/Pack v2/pack.json", "{}");
  fs::path bare = work.folder("bare");
  // The folder really exists under this name, so the refusal further down is about the name and
  // not a missing folder.
  fs::create_directories(bare / "\xFF");
  fs::path packs = work.folder("data/packs");
  // A folder holding one pack below it, one holding none, then a name that is not UTF-8
  // answered on a request path the portal did not predict.
  Portal p({"choose file://" + unzipped.string() + "/", "choose file://" + bare.string(),
            "choose-elsewhere file://" + bare.string() + "/%FF"});
  if (!p.bus) GTEST_SKIP() << p.skip;
  app::LauncherApp a = make_app(work / "data");
  EXPECT_FALSE(a.state().hd_custom);
  a.carry_out(Action::PickHdPack, "");
  EXPECT_EQ(a.state().settings.hd_pack, (unzipped / "Pack v2").string());
  EXPECT_TRUE(a.state().hd_custom);
  // Cleared so that the next pick has to set it again; otherwise the value left by the first pick
  // would satisfy the check.
  a.state().hd_custom = false;
  a.carry_out(Action::PickHdPack, "");
  // With no pack below it, the chosen folder itself is kept.
  EXPECT_EQ(a.state().settings.hd_pack, bare.string());
  EXPECT_TRUE(a.state().hd_custom);
  a.carry_out(Action::PickHdPack, "");  // not kept: launcher.json cannot hold the name
  EXPECT_EQ(a.state().settings.hd_pack, bare.string());
  EXPECT_EQ(a.state().status, "Could not use \"" + bare.string() +
                                  "/\\xff\": its name is not UTF-8 text, which launcher.json cannot hold (rename "
                                  "it and choose it again)");

  std::vector<PortalCall> calls = p.bus->calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].title, "Choose an HD pack folder");
  EXPECT_EQ(calls[0].option("directory"), "true");
  EXPECT_EQ(calls[0].option("filters"), std::nullopt);
  EXPECT_EQ(calls[0].option("current_folder"), packs.string());  // no setting: the packs folder
  EXPECT_EQ(calls[1].option("current_folder"), (unzipped / "Pack v2").string());  // the setting itself
  EXPECT_EQ(calls[2].option("current_folder"), bare.string());
}

// launcher.json holds text: a chosen file or folder whose name is not UTF-8 would be kept as a
// name that does not exist. The setting keeps its value and the status says why; a pack root
// found below a chosen folder is held to the same.
TEST(LauncherDialogs, AChosenPathThatIsNotUtf8IsNotKept) {
  vl_launcher::testing::Scratch work;
  fs::path chosen = work.folder("chosen");
  // The chosen folder's own name is valid text; only the pack found inside it has the bad byte, so
  // the check must run on the pack root that was found.
  work.put("chosen/Pack \xE9/pack.json", "{}");
  Portal p({"choose file:///roms/caf%E9.nes", "choose file:///bin/vl-native%FF", "choose file:///p/s%E9.ips",
            "choose file:///p/spoiler%E9.txt", "choose file://" + chosen.string()});
  if (!p.bus) GTEST_SKIP() << p.skip;
  settings::Settings s;
  s.rom_path = "/roms/old.nes";
  s.game_bin_override = "/bin/old";
  s.rando.sprite_ips = "/p/old.ips";
  s.rando.spoiler_path = "/p/old.txt";
  s.hd_pack = "/packs/old";
  app::LauncherApp a = make_app(work / "data", s);
  const bool custom = a.state().hd_custom;
  struct Row {
    Action action;
    // The path as the status shows it, with the bad byte spelled out as a backslash, an x and two
    // hex digits.
    std::string named;
  };
  const Row rows[] = {
      {Action::PickRom, "/roms/caf\\xe9.nes"},
      {Action::PickGameBinary, "/bin/vl-native\\xff"},
      {Action::PickSpritePatch, "/p/s\\xe9.ips"},
      {Action::PickSpoilerPath, "/p/spoiler\\xe9.txt"},
      {Action::PickHdPack, (chosen / "Pack \\xe9").string()},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.named);
    // Without the reset, a row that set no status could be judged by the message of the row
    // before.
    a.state().status.reset();
    EXPECT_FALSE(a.carry_out(r.action, ""));
    EXPECT_EQ(a.state().status, "Could not use \"" + r.named +
                                    "\": its name is not UTF-8 text, which launcher.json cannot hold (rename it and "
                                    "choose it again)");
  }
  EXPECT_EQ(a.state().settings, s);
  EXPECT_EQ(a.state().hd_custom, custom);
  // One call per row shows that each refusal came after the portal was asked, not in place of
  // asking.
  EXPECT_EQ(p.bus->calls().size(), std::size(rows));
}

TEST(LauncherDialogs, OpenFolderFailureGoesToTheStatus) {
  vl_launcher::testing::Scratch dir;
  fs::path blocker = dir.put("file", "x");
  app::LauncherApp a = make_app(dir / "data");
  // Changed only after the app was created, so creation itself works on a usable folder.
  a.state().data_dir = blocker / "data";  // cannot be created: a file is in the way
  a.carry_out(Action::OpenDataFolder, "");
  ASSERT_TRUE(a.state().status);
  EXPECT_TRUE(a.state().status->starts_with("Could not open " + vl_base::file::quoted_path(blocker / "data") + ": "))
      << *a.state().status;
  // The status is not cleared first: the longer path in the message shows that the new failure
  // replaced the old one.
  a.carry_out(Action::OpenPacksFolder, "");
  EXPECT_TRUE(
      a.state().status->starts_with("Could not open " + vl_base::file::quoted_path(blocker / "data/packs") + ": "));
}

TEST(LauncherDialogs, FileUris) {
  struct Case {
    const char* uri;
    std::optional<std::string> path;
  };
  // Only file URIs with an empty host or localhost give a path. A % without two hex digits after
  // it stays as it is, and lower-case hex decodes too: %e2%80%a6 gives the three bytes of one
  // UTF-8 character.
  const Case cases[] = {
      {"file:///a%20b/c.nes", "/a b/c.nes"}, {"file://localhost/x", "/x"}, {"file:///100%", "/100%"},
      {"file:///%e2%80%a6", "/\xE2\x80\xA6"}, {"https://x/y", std::nullopt}, {"file://host/x", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(dialog::file_uri_path(c.uri), c.path) << c.uri;
  // The sender's bus name loses its colon and its dot becomes an underscore, so :1.42 turns into
  // 1_42, followed by the token.
  EXPECT_EQ(dialog::request_path(":1.42", "t1"), "/org/freedesktop/portal/desktop/request/1_42/t1");
}
