/*
 * Checks the launcher's pre-start checks against real files and folders made in a Scratch folder.
 * Most tests are tables: each row changes a fresh record or lays out a fresh folder, and the
 * returned text is compared whole, so wording, order and the absence of extra entries all count.
 * validate gives a list of problems, while pack_folder_warning gives at most one text. The last
 * test also runs the game's own pack loader on the same folder and demands that the two agree.
 */
#include "vl_launcher/validate.hpp"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "vl_launcher/packs.hpp"
#include "vl_launcher/tests/scratch.hpp"
#include "vl_render/fs.hpp"

namespace vl_launcher::settings {
namespace {

namespace fs = std::filesystem;
using Problems = std::vector<std::string>;
using vl_launcher::testing::Scratch;

// A record without a ROM path yields this problem before the others, so tests about other fields
// set a path or drop the first entry.
const std::string kNoRom = "Choose your game ROM file (a .nes file) to play.";

// A bare 16-byte header: "NES", 0x1A and 12 zero bytes, with no program data behind it. The rows
// using it expect no problem, so validate must not demand a body.
std::string ines_file() { return std::string("NES\x1A", 4) + std::string(12, '\0'); }

// One entry and no more means that each other default value has to pass its own check.
TEST(Validate, DefaultsGiveOnlyTheRomProblem) { EXPECT_EQ(validate(Settings{}), Problems{kNoRom}); }

TEST(Validate, RomFile) {
  Scratch t;
  t.put("ok.nes", ines_file());
  // The extension is right but the fourth header byte is missing, so this file has to be refused
  // by its content.
  t.put("tiny.nes", "NES");
  // Zero bytes under another extension: only the exact size lets this file pass, and the next one,
  // a byte shorter, must fail.
  t.put("body.bin", std::string(kHeaderlessRomSize, '\0'));
  t.put("short_body.bin", std::string(kHeaderlessRomSize - 1, '\0'));
  t.folder("dir");
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a plain
  // open in validate would hang the test.
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  fs::create_symlink(t / "ok.nes", t / "link.nes");
  const std::string d = t.dir().string();
  // Both builders take the path as the message must show it, that is, already trimmed.
  auto not_found = [](const std::string& p) { return "The ROM file was not found: " + p; };
  auto not_nes = [](const std::string& p) {
    return "That file does not look like a NES ROM (.nes). Pick your game's (USA) .nes file: " + p;
  };
  struct Case {
    std::string rom;
    Problems want;
  } cases[] = {
      {"", {kNoRom}},
      {" \t ", {kNoRom}},
      {d + "/ok.nes", {}},
      {"  " + d + "/ok.nes \n", {}},  // trimmed, also in the text
      {d + "/link.nes", {}},
      {d + "/body.bin", {}},  // a headerless body of exactly 262144 bytes
      {d + "/short_body.bin", {not_nes(d + "/short_body.bin")}},
      {" " + d + "/tiny.nes ", {not_nes(d + "/tiny.nes")}},
      {d + "/dir", {not_found(d + "/dir")}},
      {d + "/missing.nes", {not_found(d + "/missing.nes")}},
      {d + "/fifo", {not_found(d + "/fifo")}},  // refused without blocking
  };
  for (const Case& c : cases) {
    Settings s;
    s.rom_path = c.rom;
    EXPECT_EQ(validate(s), c.want) << c.rom;
  }
}

TEST(Validate, UnreadableRomGivesTheSystemText) {
  // Permission bits do not stop root, who would read the file and get no problem at all.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  Scratch t;
  fs::path rom = t.put("locked.nes", ines_file());
  // Scratch can still remove the file afterwards, since deleting needs rights on the folder and
  // not on the file.
  fs::permissions(rom, fs::perms::none);
  Settings s;
  s.rom_path = rom.string();
  EXPECT_EQ(validate(s), Problems{"The ROM file could not be read (Permission denied): " + rom.string()});
}

// Every row starts from a record whose only change is a good ROM path, so the wanted list holds
// just what the row's own change causes.
TEST(Validate, SettingsCases) {
  Scratch t;
  const fs::path rom = t.put("ok.nes", ines_file());
  t.put("pack/pack.json", "{}");
  t.folder("not_pack");
  t.put("sprite.ips", "PATCHEOF");
  const std::string d = t.dir().string();
  const std::string kSpaces = "The room name cannot contain spaces.";
  const std::string kLetters = "The room name can only use letters, numbers, - and _ (up to 32 characters).";
  // The closure holds copies of both arguments because it runs in the loop below, long after this
  // helper has returned. The server address and delay stay at their defaults, which pass.
  auto online = [](Multiplayer m, std::string room) {
    return [m, room](Settings& s) {
      s.multiplayer = m;
      s.room = room;
    };
  };
  // The seed is filled in before f runs, so a row about another option gets no seed problem, and
  // the blank seed row can still overwrite it.
  auto rando = [](std::function<void(RandoSettings&)> f) {
    return [f](Settings& s) {
      s.rando.enabled = true;
      s.rando.seed = "seed";
      f(s.rando);
    };
  };
  struct Case {
    std::string name;
    std::function<void(Settings&)> change;
    Problems want;
  } cases[] = {
      {"scale 0", [](Settings& s) { s.scale = 0; }, {"Window size must be 1x to 6x."}},
      {"scale 7", [](Settings& s) { s.scale = 7; }, {"Window size must be 1x to 6x."}},
      {"scale 6", [](Settings& s) { s.scale = 6; }, {}},
      {"blank pack, scale 0", [](Settings& s) { s.hd_pack = "  "; s.hd_scale = 0; }, {}},
      {"missing pack, scale 9",
       [&](Settings& s) { s.hd_pack = " " + d + "/gone "; s.hd_scale = 9; },
       {"The HD pack folder was not found: " + d + "/gone", "HD scale must be 1 to 8."}},
      {"folder without pack.json",
       [&](Settings& s) { s.hd_pack = d + "/not_pack"; },
       {"That folder is not an HD pack (it has no pack.json inside): " + d + "/not_pack"}},
      {"pack file is not a folder",
       [&](Settings& s) { s.hd_pack = d + "/pack/pack.json"; },
       {"The HD pack folder was not found: " + d + "/pack/pack.json"}},
      {"pack, scale 8", [&](Settings& s) { s.hd_pack = d + "/pack"; s.hd_scale = 8; }, {}},
      {"local checks no room or server",
       [](Settings& s) { s.multiplayer = Multiplayer::Local; s.room = ""; s.signal_url = "w"; s.net_delay = 9; },
       {}},
      {"empty room", online(Multiplayer::Host, " "), {"Type a room name for online play."}},
      {"room with a space", online(Multiplayer::Join, "a b"), {kSpaces}},
      {"room with a non-breaking space", online(Multiplayer::Join, "a\u00A0b"), {kSpaces}},
      {"room of 33", online(Multiplayer::Host, std::string(33, 'r')), {kLetters}},
      {"room of 32, trimmed", online(Multiplayer::Host, " " + std::string(32, 'r') + " "), {}},
      {"room outside ASCII", online(Multiplayer::Host, "café"), {kLetters}},
      {"room of every allowed kind", online(Multiplayer::Host, "Az09-_"), {}},
      {"rollback 3", [](Settings& s) { s.multiplayer = Multiplayer::Host; s.room = "r"; s.net_delay = 3; }, {}},
      {"rollback 4",
       [](Settings& s) { s.multiplayer = Multiplayer::Host; s.room = "r"; s.net_delay = 4; },
       {"Input delay must be 0 to 3 for rollback mode."}},
      {"lockstep 8",
       [](Settings& s) {
         // The allowed delay depends on the mode: 8 passes here, while 4 is already refused in the
         // rollback rows, which leave net_mode at its default.
         s.multiplayer = Multiplayer::Join;
         s.room = "r";
         s.net_mode = NetMode::Lockstep;
         s.net_delay = 8;
       },
       {}},
      {"lockstep 9",
       [](Settings& s) {
         s.multiplayer = Multiplayer::Join;
         s.room = "r";
         s.net_mode = NetMode::Lockstep;
         s.net_delay = 9;
       },
       {"Input delay must be 0 to 8 for lockstep mode."}},
      {"randomizer off",
       [](Settings& s) { s.rando.seed = ""; s.rando.sprite_ips = "/gone.ips"; s.rando.flags.start.heart_containers_min = 8;
                         // Blank seed, missing patch and a minimum of 8 over a maximum of 1 would
                         // each be a problem, but with the randomizer off none of them is looked
                         // at.
                         s.rando.flags.start.heart_containers_max = 1; },
       {}},
      {"blank seed", rando([](RandoSettings& r) { r.seed = " \t"; }),
       {"Type a seed for the randomizer, or press Random seed."}},
      {"sprite patch present", rando([&](RandoSettings& r) { r.sprite_ips = " " + d + "/sprite.ips "; }), {}},
      {"sprite patch missing", rando([&](RandoSettings& r) { r.sprite_ips = d + "/gone.ips "; }),
       {"The sprite patch was not found: " + d + "/gone.ips"}},
      {"sprite patch is a folder", rando([&](RandoSettings& r) { r.sprite_ips = d + "/pack"; }),
       {"The sprite patch was not found: " + d + "/pack"}},
      {"spoiler bare name", rando([](RandoSettings& r) { r.spoiler_path = "spoiler.txt"; }), {}},
      {"spoiler in an existing folder", rando([&](RandoSettings& r) { r.spoiler_path = d + "/s.txt"; }), {}},
      {"spoiler in a missing folder", rando([&](RandoSettings& r) { r.spoiler_path = " " + d + "/no/s.txt "; }),
       {"The spoiler folder does not exist: " + d + "/no/s.txt"}},
      {"min above max",
       rando([](RandoSettings& r) {
         r.flags.start.heart_containers_min = 5;
         r.flags.start.heart_containers_max = 4;
       }),
       {"A randomizer minimum is above its maximum (starting hearts, magic or palaces)."}},
      {"problems of every step, in order",
       [&](Settings& s) {
         // One fault for each step, to fix the order of the list: ROM, window, pack folder, HD
         // scale, room, server, delay, seed. The seed is not set here because its default is
         // already blank.
         s.rom_path = "";
         s.scale = 9;
         s.hd_pack = d + "/not_pack";
         // The HD scale counts only when a pack is named: the same 0 gives no problem in the blank
         // pack row above.
         s.hd_scale = 0;
         s.multiplayer = Multiplayer::Host;
         s.room = "";
         s.signal_url = "http://x";
         s.net_delay = 4;
         s.rando.enabled = true;
       },
       {kNoRom, "Window size must be 1x to 6x.",
        "That folder is not an HD pack (it has no pack.json inside): " + d + "/not_pack", "HD scale must be 1 to 8.",
        "Type a room name for online play.", "The server address must start with ws:// or wss://.",
        "Input delay must be 0 to 3 for rollback mode.", "Type a seed for the randomizer, or press Random seed."}},
  };
  for (const Case& c : cases) {
    Settings s;
    s.rom_path = rom.string();
    c.change(s);
    // Paths and names are trimmed for checking only; the record itself must come out unchanged.
    const Settings before = s;
    EXPECT_EQ(validate(s), c.want) << c.name;
    EXPECT_EQ(s, before) << c.name;
  }
}

// Six bits hold 0 to 63, so 64 is the first colour that does not fit. Calling validate_rando
// directly keeps the ROM problem out of the list, and the seed is set so that the colour is the
// only fault.
TEST(Validate, ColourOutsideSixBitsIsAFlagStringProblem) {
  RandoSettings r;
  r.enabled = true;
  r.seed = "s";
  r.flags.cosmetic.tunic = vl_rando::flags::NesColor::color(64);
  EXPECT_EQ(validate_rando(r),
            Problems{"The randomizer options do not make a valid flag string (" + r.flags.to_flag_string() + ")."});
}

TEST(Validate, ServerAddresses) {
  const std::string kScheme = "The server address must start with ws:// or wss://.";
  const std::string kShape = "The server address should look like wss://host or wss://host:port (no path).";
  struct Case {
    std::string url;
    std::optional<std::string> problem;
  } cases[] = {
      {"wss://signal.example.org", std::nullopt},
      {" wss://signal.example.org:8443 ", std::nullopt},
      {"ws://192.168.1.5:9000", std::nullopt},
      {"wss://signal.example.org/", std::nullopt},
      {"ws://h//", std::nullopt},
      {"wss://signal.example.org/vl", kShape},
      {"ws://signal.example.org/vl", kShape},
      {"ws://a b", kShape},
      {"wss://signal.example.org?room=1", kShape},
      {"wss://host#x", kShape},
      {"wss://a b", kShape},
      {"ws://", kShape},
      {"wss:///", kShape},
      {"http://signal.example.org", kScheme},
      {"signal.example.org:9000", kScheme},
      {"WSS://signal.example.org", kScheme},
      {"", kScheme},
  };
  for (const Case& c : cases) {
    Settings s;
    s.rom_path = "/x";
    s.multiplayer = Multiplayer::Join;
    s.room = "room";
    s.signal_url = c.url;
    Problems got = validate(s);
    // The ROM step comes first and "/x" gives one problem there, so what remains is about the
    // address. The erase needs that entry to exist.
    got.erase(got.begin());  // the ROM
    EXPECT_EQ(got, c.problem ? Problems{*c.problem} : Problems{}) << c.url;
    // This gets the raw text, so the row with blanks around the address shows that
    // signal_url_valid must trim by itself.
    EXPECT_EQ(signal_url_valid(c.url), !c.problem) << c.url;
  }
}

TEST(PackFolderWarning, Cases) {
  const std::string kActors =
      "This folder has an actors folder (animated Hero frames), but its pack.json does not list them, so the game "
      "draws Hero from the sheets. The pack.json is probably left over from an older pack: unzip the new pack into "
      "an empty folder.";
  auto second = [](const fs::path& p) {
    return "This folder holds a second pack in " + p.string() +
           ". The game uses the pack.json directly in the folder you picked, so pick that subfolder if it is the "
           "newer pack.";
  };
  const std::string kClips = R"({"version": 1, "actor_clips": [{"name": "walk"}]})";
  // Only a pack.json one level down makes a second pack: with both "b/c/pack.json" and
  // "new/pack.json" present, the warning names "new". Without a pack.json at the top there is no
  // warning, whatever lies beside it.
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;  // a name ending in "/" is a folder
    std::optional<std::string> sub;                          // the second pack's folder name
    bool actors_warning;
  } cases[] = {
      {"no pack.json, sub-packs beside", {{"x/pack.json", "{}"}, {"actors/", ""}}, std::nullopt, false},
      {"plain pack", {{"pack.json", "{}"}}, std::nullopt, false},
      {"actors not listed", {{"pack.json", "{}"}, {"actors/", ""}}, std::nullopt, true},
      {"empty clip list", {{"pack.json", R"({"actor_clips": []})"}, {"actors/", ""}}, std::nullopt, true},
      {"clips not an array", {{"pack.json", R"({"actor_clips": {"a": 1}})"}, {"actors/", ""}}, std::nullopt, true},
      {"broken pack.json", {{"pack.json", "{"}, {"actors/", ""}}, std::nullopt, true},
      {"clips listed", {{"pack.json", kClips}, {"actors/", ""}}, std::nullopt, false},
      {"clips listed, second pack", {{"pack.json", kClips}, {"actors/", ""}, {"new/pack.json", "{}"}}, "new", false},
      {"second pack without actors", {{"pack.json", "{}"}, {"b/c/pack.json", "{}"}, {"new/pack.json", "{}"}}, "new",
       false},
      {"actors file, not folder", {{"pack.json", "{}"}, {"actors", "x"}}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    Scratch t;
    for (const auto& [name, text] : c.files) {
      if (name.ends_with('/'))
        t.folder(name);
      else
        t.put(name, text);
    }
    std::optional<std::string> want;
    if (c.actors_warning) want = kActors;
    // No row asks for both texts, since the function returns only one.
    if (c.sub) want = second(t / *c.sub);
    EXPECT_EQ(pack_folder_warning(t.dir()), want) << c.name;
  }
}

// Where the game will refuse to read pack.json, the launcher warns with the game's own loader's
// words; where the game reads it, the launcher does not warn about reading it.
TEST(PackFolderWarning, SaysWhatTheGameSaysOfAPackJsonItRefuses) {
  // The size rows below are built from the launcher's cap, so they test the game's limit only
  // while the two are equal.
  static_assert(kPackJsonCap == vl_render::fs::kMaxManifestFile);
  // Blanks after the object are valid JSON, so size alone can decide the outcome. The size must be
  // at least 2, or the unsigned subtraction wraps.
  auto json_of = [](uint64_t size) { return "{}" + std::string(size - 2, ' '); };
  struct Case {
    const char* name;
    std::function<void(const Scratch&)> make;  // fills "pack"
    bool refused;
    bool other_user = false;  // read without root's rights
  } cases[] = {
      {"over the cap", [&](const Scratch& t) { t.put("pack/pack.json", json_of(kPackJsonCap + 1)); }, true},
      {"at the cap", [&](const Scratch& t) { t.put("pack/pack.json", json_of(kPackJsonCap)); }, false},
      {"a folder", [](const Scratch& t) { t.folder("pack/pack.json"); }, true},
      {"a link out of the folder",
       [](const Scratch& t) {
         // The target is a good, readable file, so leaving the pack folder is the only ground for
         // refusal. The link's text is resolved from "pack", hence the "..".
         t.put("elsewhere/pack.json", "{}");
         t.folder("pack");
         fs::create_symlink("../elsewhere/pack.json", t / "pack/pack.json");
       },
       true},
      {"a dangling link",
       [](const Scratch& t) {
         t.folder("pack");
         // The name exists though its target does not, so this must warn, unlike a folder with no
         // pack.json at all.
         fs::create_symlink("gone.json", t / "pack/pack.json");
       },
       true},
      {"a link through more folders than one name may walk",
       [](const Scratch& t) {
         // The link's text is 255 times "d/" plus "real.json", 519 bytes, far below Linux's path
         // limit of 4096, so its length is not what gets it refused.
         std::string deep;
         for (int i = 0; i < 255; ++i) deep += "d/";
         t.put("pack/" + deep + "real.json", "{}");
         fs::create_symlink(deep + "real.json", t / "pack/pack.json");
       },
       true},
      {"a link inside the folder",
       [](const Scratch& t) {
         // Links as such are allowed as long as they stay within the pack folder.
         t.put("pack/real.json", "{}");
         fs::create_symlink("real.json", t / "pack/pack.json");
       },
       false},
      {"unreadable",
       [](const Scratch& t) { fs::permissions(t.put("pack/pack.json", "{}"), fs::perms::none); },
       true, true},
  };
  // Empty when the launcher agrees with the game's loader, else what differs.
  auto compare = [](const fs::path& folder, bool refused) -> std::string {
    const std::optional<std::string> warning = pack_folder_warning(folder);
    const auto game = vl_render::fs::load_pack_dir(folder);
    if (game && refused) return "the game loaded the pack";
    // Only a read error counts as a refusal here. A loader that read the file and then disliked
    // its content gives another kind, and the launcher must stay silent about that.
    const bool read_failed = !game && game.error().kind == vl_render::pack::PackErrorKind::Read;
    if (read_failed != refused) return "the game's loader: " + (game ? "loaded" : game.error().message());
    // The launcher has to repeat the loader's message word for word after its own prefix.
    const std::optional<std::string> want =
        refused ? std::optional("The game will refuse this pack: " + game.error().message()) : std::nullopt;
    if (warning == want) return "";
    return "warning " + warning.value_or("(none)") + ", want " + want.value_or("(none)");
  };
  for (const Case& c : cases) {
    Scratch t;
    c.make(t);
    const fs::path folder = t / "pack";
    if (!c.other_user) {
      EXPECT_EQ(compare(folder, c.refused), "") << c.name;
      continue;
    }
    // mkdtemp makes the folder for its owner alone. Without this the other user could not even
    // enter it, and the file's own mode would not be what is tested.
    fs::permissions(t.dir(), fs::perms(0755));
    // Giving up root cannot be undone, so a child does it and the parent keeps the rights it needs
    // to remove the folder.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Groups go first and the user last, because after setuid the process may no longer change
      // its groups. A process that is not root skips this, as the file's mode already shuts it
      // out.
      if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
        std::_Exit(3);
      // A failed EXPECT in the child would not reach the parent's test result, so the outcome
      // travels as an exit status and the details go to stderr.
      const std::string differs = compare(folder, c.refused);
      if (!differs.empty()) std::fprintf(stderr, "%s\n", differs.c_str());
      // _Exit runs no destructors, so the child neither deletes the folder the parent still owns
      // nor carries on with the remaining tests.
      std::_Exit(differs.empty() ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The exit status means something only after a normal end, so a child killed by a signal has
    // to stop the test here.
    ASSERT_TRUE(WIFEXITED(status)) << c.name;
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.name << " (3: no other user, 5: they differ)";
  }
}

}  // namespace
}  // namespace vl_launcher::settings
