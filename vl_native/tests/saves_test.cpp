// Battery saves, save-state slots, movie tracks and dropped files.
#include "vl_native/app/saves.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "vl_base/file.hpp"
#include "vl_core/save_format.hpp"
#include "vl_native/tests/scratch_dir.hpp"
#include "vl_testkit/stderr_capture.hpp"
#include "vl_testkit/cart.hpp"
#include "vl_testkit/sync_fault.hpp"

namespace {

using vl_base::file::quoted_path;

namespace fs = std::filesystem;
namespace app = vl_native::app;
namespace snapshot = vl_verify::snapshot;
using vl_core::game::Game;
using vl_native::scratch::ScratchDir;
using vl_testkit::stderr_capture::stderr_of;

// Checks the code that moves a game's memories to and from disk, along with the merge of a run's
// settings into a stored configuration, the reading of movie tracks and the sorting of dropped
// files. Most tests build a game here whose program is a single jump to itself at $C000, with all
// vectors pointing there, so that stepping it runs no other code. They then fill its memories with
// marker bytes, call one save or load function on a private scratch folder, and compare memories,
// file names and exact error texts. Refused loads are checked as closely as successful ones: the
// markers must survive them.
std::unique_ptr<Game> loop_game() {
  vl_testkit::cart::Cart c(8, 16);
  c.put_fixed(0xC000, {0x4C, 0x00, 0xC0});
  c.vectors(0xC000, 0xC000, 0xC000);
  auto g = Game::from_ines(c.ines());
  EXPECT_TRUE(g.has_value());
  auto out = std::make_unique<Game>(std::move(*g));
  out->reset();
  return out;
}

// A battery image whose slot `slot` is marked valid, with the given levels.
std::vector<uint8_t> battery_with_slot(unsigned slot, uint8_t level) {
  // The filler 0x11 is not the valid mark, so the other two slots count as empty and only `slot`
  // can be reported.
  std::vector<uint8_t> img(8192, 0x11);
  img[vl_core::save_format::kValidOffsets[slot]] = vl_core::save_format::kValidMark;
  for (size_t i = 0; i < 3; ++i) img[vl_core::save_format::kHeaderOffsets[slot] + i] = level;
  return img;
}

// Each row puts one kind of file at the same path and loads it into a fresh game. There are three
// outcomes: an absent file is no error and gives NotPresent, a file of any size but 8192 is an
// error, and a file of the right size loads, even when a slot in it draws a warning.
TEST(BatterySave, Loading) {
  ScratchDir dir;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;  // none: no file
    uint64_t sparse_size;        // grown to this size without writing
    bool loaded;
    std::string error;
    std::string warning;
  };
  const fs::path p = dir / "sram.sav";
  // The text counts slots from 1 while battery_with_slot counts from 0, so the image made with
  // slot 2 is reported as slot 3.
  const std::string warn3 = fmt::format(
      "warning: {} slot 3 is marked valid but holds levels of 0 (a save the game never writes; an earlier build's "
      "autosave corrupted it). Delete the file to start fresh.\n",
      quoted_path(p));
  const Case cases[] = {
      {"absent", {}, 0, false, "", ""},
      {"8191 bytes", std::vector<uint8_t>(8191, 7), 0, false, fmt::format("{}: 8191 bytes, want 8192", quoted_path(p)), ""},
      {"8193 bytes", std::vector<uint8_t>(8193, 7), 0, false, fmt::format("{}: 8193 bytes, want 8192", quoted_path(p)), ""},
      {"4 GiB, unread", {1}, uint64_t{4} << 30, false, fmt::format("{}: 4294967296 bytes, want 8192", quoted_path(p)),
       ""},
      {"valid slot with levels", battery_with_slot(2, 3), 0, true, "", ""},
      {"slot 3 with levels 0", battery_with_slot(2, 0), 0, true, "", warn3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one path, so what an earlier row left must go first; removing a file that is
    // not there is no error.
    fs::remove(p);
    if (!c.bytes.empty()) {
      ASSERT_TRUE(vl_base::file::write_file(p, c.bytes));
    }
    // Growing the file writes no data, so the 4 GiB row (4 << 30 = 4294967296 bytes) needs hardly
    // any disk space where the file system supports holes.
    if (c.sparse_size) fs::resize_file(p, c.sparse_size);
    auto g = loop_game();
    // 0x5A occurs in none of the files, so a single byte written by a load that failed or found
    // nothing shows up in the check below.
    g->battery_ram.fill(0x5A);
    std::expected<app::SramLoad, std::string> r;
    // stderr_of hands back the captured text, so the load's own result leaves the lambda through
    // the captured r.
    const std::string err = stderr_of([&] { r = app::load_sram_named(*g, dir.path(), "sram.sav"); });
    EXPECT_EQ(err, c.warning);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(*r, c.loaded ? app::SramLoad::Loaded : app::SramLoad::NotPresent);
    }
    // `loaded` is false for the error rows as well as the absent one, so both must leave the
    // battery memory as it was.
    if (c.loaded) {
      EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), g->battery_ram.begin()));
    } else {
      EXPECT_TRUE(std::all_of(g->battery_ram.begin(), g->battery_ram.end(), [](uint8_t b) { return b == 0x5A; }));
    }
  }
}

// A battery file that is there but cannot be read is an error, not an absent file, so that the
// player's game keeps it aside instead of writing over it. Read in a child without root's rights.
TEST(BatterySave, AFileThatCannotBeReadIsAnError) {
  ScratchDir dir;
  const fs::path p = dir / "sram.sav";
  // The file has the right size, so a size error cannot take the place of the read error that is
  // wanted.
  ASSERT_TRUE(vl_base::file::write_file(p, std::vector<uint8_t>(vl_core::ram::kBatteryRamBytes, 7)));
  fs::permissions(p, fs::perms::none);
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec);  // found, not read
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child may leave only through _Exit. A normal return would run its copy of the ScratchDir
  // destructor, which deletes the folder the parent still uses, and would carry on with the
  // remaining tests in a second process.
  if (pid == 0) {
    // The groups go before the user, because a process that has given up root may no longer change
    // them. Without root these calls fail, which does no harm: the mode of 0 already keeps the
    // file's ordinary owner out.
    const bool as_nobody = ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
    // Root reads files whatever their mode bits say, so a child that is still root could not show
    // the error and reports 3 instead.
    if (::geteuid() == 0 && !as_nobody) std::_Exit(3);
    auto g = loop_game();
    auto r = app::load_sram_named(*g, dir.path(), "sram.sav");
    // rfind with position 0 is a prefix test: the message must begin with the quoted path, while
    // the system's own words after it are left open.
    std::_Exit(r.has_value() ? 4 : r.error().rfind(quoted_path(p) + ": ", 0) == 0 ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The exit status means something only for a child that exited, so one killed by a signal has to
  // stop the test here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: no other user, 4: read as absent, 5: another message";
}

// A slot is suspicious when its valid mark is set and its three level bytes are all 0. Both halves
// are taken away in turn: levels of 1 clear the suspicion, and so does a wrong mark byte. Slots
// are numbered from 0 here and reported in rising order.
TEST(BatterySave, SuspiciousSlots) {
  EXPECT_EQ(app::suspicious_slots(battery_with_slot(0, 0)), std::vector<uint8_t>{0});
  EXPECT_EQ(app::suspicious_slots(battery_with_slot(1, 0)), std::vector<uint8_t>{1});
  EXPECT_TRUE(app::suspicious_slots(battery_with_slot(1, 1)).empty());
  auto unmarked = battery_with_slot(0, 0);
  // 0xA4 is one bit away from the mark 0xA5, so the mark has to match exactly; the levels are
  // still 0.
  unmarked[0x1400] = 0xA4;
  EXPECT_TRUE(app::suspicious_slots(unmarked).empty());
  auto all = battery_with_slot(0, 0);
  for (unsigned s : {1u, 2u}) {
    all[vl_core::save_format::kValidOffsets[s]] = 0xA5;
    for (size_t i = 0; i < 3; ++i) all[vl_core::save_format::kHeaderOffsets[s] + i] = 0;
  }
  EXPECT_EQ(app::suspicious_slots(all), (std::vector<uint8_t>{0, 1, 2}));
  // Only all three levels at 0 mark a slot: one of them at 0 is a save the game can write.
  for (size_t zero = 0; zero < 3; ++zero) {
    auto one = battery_with_slot(1, 2);
    one[vl_core::save_format::kHeaderOffsets[1] + zero] = 0;
    EXPECT_TRUE(app::suspicious_slots(one).empty()) << "level " << zero << " at 0";
  }
}

// The first save has to make both missing folders, and the second has to replace the file already
// there. A folder path that runs through a regular file must then fail with an error naming the
// folder, not the save file.
TEST(BatterySave, WritingCreatesTheFolderAndReplacesTheFile) {
  ScratchDir dir;
  auto g = loop_game();
  g->battery_ram.fill(0x42);
  const fs::path folder = dir / "a/b";
  auto r = app::save_sram_named(*g, folder, "sram-ABC123.sav");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->path, folder / "sram-ABC123.sav");
  EXPECT_EQ(r->unsynced, std::nullopt);
  // One byte changes between the two saves, so the bytes read back can match only if the second
  // save replaced the first.
  g->battery_ram[0] = 1;
  ASSERT_TRUE(app::save_sram_named(*g, folder, "sram-ABC123.sav").has_value());
  auto back = vl_base::file::read_file(r->path);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, std::vector<uint8_t>(g->battery_ram.begin(), g->battery_ram.end()));

  ASSERT_TRUE(vl_base::file::write_file(dir / "file", std::string_view("x")));
  auto refused = app::save_sram_named(*g, dir / "file" / "sub", "sram.sav");
  ASSERT_FALSE(refused.has_value());
  // Only the start of the message is fixed, since the rest is the reason given for the failure.
  EXPECT_TRUE(refused.error().starts_with(fmt::format("create {}: ", quoted_path(dir / "file" / "sub"))))
      << refused.error();
}

// Each folder a save makes on the way to its file is synced into its parent, after it was made and
// before the save returns; a parent whose sync fails leaves the save landed, and says so.
TEST(SaveFolders, EachFolderMadeIsSyncedIntoItsParent) {
  auto g = loop_game();
  // The three lambdas give different savers one signature, a folder in and a Saved or an error
  // out, so that one loop can put them all through the same checks.
  const auto sram = [&](const fs::path& d) -> std::expected<app::Saved, std::string> {
    return app::save_sram_image(g->battery_ram, d, "sram.sav");
  };
  const auto state = [&](const fs::path& d) { return app::save_savestate_for(*g, d, 1, std::nullopt); };
  // The configuration's save as the run's saves report it.
  const auto config = [](const fs::path& d) -> std::expected<app::Saved, std::string> {
    auto saved = vl_native::config::NativeConfig{}.save_to(d / "vl-native.json");
    // An error with `landed` set means the file is in place although something after it failed. It
    // therefore becomes the `unsynced` text of a successful save, and only an error without it
    // counts as a failure.
    if (!saved && !saved.error().landed) return std::unexpected(saved.error().message());
    return app::Saved{d / "vl-native.json", saved ? std::nullopt : std::optional(saved.error().message())};
  };
  const std::function<std::expected<app::Saved, std::string>(const fs::path&)> saves[] = {sram, state, config};
  for (const auto& save : saves) {
    // Each saver gets its own scratch folder; in a shared one the later savers would find a/b/c
    // there already and have no folder to make or sync.
    ScratchDir dir;
    const fs::path deep = dir / "a" / "b" / "c";
    {
      // The log lives in its own block, so it is gone before the failing syncs are put in place
      // below.
      vl_testkit::sync_fault::FolderSyncLog log;
      auto r = save(deep);
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(r->unsynced, std::nullopt);
      for (const fs::path& made : {dir / "a", dir / "a" / "b", deep})
        EXPECT_TRUE(log.synced_into_parent(made)) << r->path << ": " << made;
    }
    vl_testkit::sync_fault::FailingFolderSyncs failing;
    auto r = save(dir / "x" / "y");
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_TRUE(r->unsynced) << r->path;
    // The expected start leaves out the closing quote, so it matches whichever folder under the
    // scratch folder failed to sync.
    EXPECT_TRUE(r->unsynced->starts_with("sync \"" + dir.path().string())) << *r->unsynced;
    EXPECT_TRUE(fs::is_regular_file(r->path));
  }
}

// A file the player put back (or another game saved) holds their values; this run's changes (where
// the live record differs from the record the run last read or wrote) go into it key by key, down
// into records and maps. A value the run read and kept is no change of its own.
TEST(ConfigSave, ThisRunsChangesGoIntoThePlayersRecord) {
  using vl_native::config::NativeConfig;
  using vl_native::config::NetMode;
  using Edit = std::function<void(NativeConfig&)>;
  // Each row is a three-way merge written as edits. `theirs` and `base` both start from the
  // defaults, `run` is applied to a copy of the base, and `want` to a copy of theirs, so a row
  // states only what should differ from the player's record.
  struct Case {
    const char* name;
    Edit theirs;  // from the defaults
    Edit base;    // from the defaults: what the run last read or wrote
    Edit run;     // from the base
    Edit want;    // from theirs
  };
  const Edit none = [](NativeConfig&) {};
  // The last row shows why the base decides and not the defaults: theirs has hd_scale 3, the base
  // 2 and the run 1. Since 1 differs from 2 it is a change and wins, although 1 is the default.
  const Case cases[] = {
      {"no change: theirs whole", [](NativeConfig& c) { c.fast_forward_multiplier = 8; c.rom_path = "/a.nes"; }, none,
       none, none},
      {"a changed value wins, the rest stays",
       [](NativeConfig& c) { c.fast_forward_multiplier = 8; c.rom_path = "/a.nes"; }, none,
       [](NativeConfig& c) { c.rom_path = "/b.nes"; },
       [](NativeConfig& c) { c.rom_path = "/b.nes"; }},
      {"inside a record", [](NativeConfig& c) { c.netplay.mode = NetMode::Lockstep; }, none,
       [](NativeConfig& c) { c.netplay.input_delay = 5; },
       [](NativeConfig& c) { c.netplay.input_delay = 5; }},
      {"a set value over their null and the reverse", [](NativeConfig& c) { c.window_scale = 3; }, none,
       [](NativeConfig& c) { c.gamepad_p2_index = 1; },
       [](NativeConfig& c) { c.gamepad_p2_index = 1; }},
      {"map entries: added, removed, changed, and theirs kept",
       [](NativeConfig& c) {
         // The player's own edits touch other keys than the run's, so both must still show in the
         // result: KeyZ gone and KeyA bound to 0.
         c.keys.map.erase("KeyZ");
         c.keys.map["KeyA"] = 0;
       },
       none,
       [](NativeConfig& c) {
         c.keys.map["KeyQ"] = 1;
         c.keys.map.erase("KeyX");
         c.keys.map["Enter"] = 2;
       },
       [](NativeConfig& c) {
         c.keys.map["KeyQ"] = 1;
         c.keys.map.erase("KeyX");
         c.keys.map["Enter"] = 2;
       }},
      {"a binding both added: this run's value", [](NativeConfig& c) { c.keys.map["KeyY"] = 3; }, none,
       [](NativeConfig& c) { c.keys.map["KeyY"] = 1; }, [](NativeConfig& c) { c.keys.map["KeyY"] = 1; }},
      {"a binding this run changed and they dropped: this run's value",
       [](NativeConfig& c) { c.keys.map.erase("KeyX"); }, none, [](NativeConfig& c) { c.keys.map["KeyX"] = 0; },
       [](NativeConfig& c) { c.keys.map["KeyX"] = 0; }},
      {"one option of a nested option record",
       [](NativeConfig& c) {
         c.display_enh.quest_timer = true;
         c.display_enh.scanlines = 0.5f;
       },
       none, [](NativeConfig& c) { c.display_enh.dev_xy = true; },
       [](NativeConfig& c) { c.display_enh.dev_xy = true; }},
      {"values the run read and kept: theirs, changed since, win",
       [](NativeConfig& c) {
         // The run read 8, 5 and 1 and left them alone, so live and base agree and the player's
         // newer 2, 9 and 0 stand. Comparing live with theirs instead would wrongly put the old
         // values back.
         c.fast_forward_multiplier = 2;
         c.enhancements.rando.seed = 9;
         c.keys.map["KeyA"] = 0;
       },
       [](NativeConfig& c) {
         c.fast_forward_multiplier = 8;
         c.enhancements.rando.seed = 5;
         c.keys.map["KeyA"] = 1;
       },
       [](NativeConfig& c) { c.pause_on_focus_loss = false; },
       [](NativeConfig& c) { c.pause_on_focus_loss = false; }},
      {"a value changed back to the default is a change",
       [](NativeConfig& c) { c.hd_scale = 3; }, [](NativeConfig& c) { c.hd_scale = 2; },
       [](NativeConfig& c) { c.hd_scale = 1; }, [](NativeConfig& c) { c.hd_scale = 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NativeConfig theirs, base;
    c.theirs(theirs);
    c.base(base);
    // live starts as a copy of the base, so the run's edit is the only difference between the two.
    NativeConfig live = base;
    c.run(live);
    NativeConfig want = theirs;
    c.want(want);
    auto got = app::with_run_changes(theirs, live, base);
    ASSERT_TRUE(got) << got.error();
    // Comparing the written text covers the whole record at once, so a stray change to a field the
    // row does not mention fails too.
    EXPECT_EQ(got->to_text(), want.to_text());
  }
}

// Saves a slot, decodes the file to check what was stored, then wipes the memories and loads it
// back. The rows cover both name forms: without a hash the name is savestate0, and with one the
// hash goes before the slot number.
TEST(SaveState, SlotFilesRoundTrip) {
  struct Case {
    unsigned slot;
    std::optional<std::string_view> hash;
    const char* file;
  };
  const Case cases[] = {{0, {}, "savestate0.vlsnap"}, {4, "ABC123", "savestate-ABC123-4.vlsnap"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ScratchDir dir;
    auto g = loop_game();
    for (int i = 0; i < 2; ++i) g->step(0);
    // The memories are filled after the steps, with a different value each, so a load that swapped
    // the two would be noticed.
    g->ram.fill(0x21);
    g->battery_ram.fill(0x43);
    auto saved = app::save_savestate_for(*g, dir / "data", c.slot, c.hash);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(saved->path, dir / "data" / c.file);
    auto snap = snapshot::Snapshot::decode(vl_base::file::read_file(saved->path).value());
    ASSERT_TRUE(snap.has_value());
    EXPECT_EQ(snap->label, "game-start");
    EXPECT_EQ(snap->source_movie, "live-save");
    EXPECT_EQ(snap->frame_raw, g->frame_counter);
    EXPECT_EQ(snap->frame_logic, g->frame_counter);
    EXPECT_TRUE(snap->ppu.empty() && snap->apu.empty() && snap->mapper.empty() && snap->input_history.empty());

    // Loading replaces the memories only: the registers stay, and player 2 is taken out.
    g->ram.fill(0);
    g->battery_ram.fill(0);
    g->coop_state.p2_active = 1;
    // A copy taken before the load, so the registers can be compared with their earlier values.
    const auto cpu = g->cpu;
    ASSERT_TRUE(app::load_savestate_for(*g, dir / "data", c.slot, c.hash).has_value());
    EXPECT_EQ(g->ram[100], 0x21);
    EXPECT_EQ(g->battery_ram[100], 0x43);
    EXPECT_EQ(g->cpu.pc, cpu.pc);
    EXPECT_EQ(g->cpu.s, cpu.s);
    EXPECT_EQ(g->cpu.cycles, cpu.cycles);
    EXPECT_EQ(g->coop_state.p2_active, 0);
  }
}

// A snapshot that could not be taken is the save's error, and no slot file is written.
TEST(SaveState, ASnapshotThatCannotBeTakenSavesNothing) {
  ScratchDir dir;
  auto g = loop_game();
  // The last argument replaces the function that takes the snapshot, which lets the test make that
  // step fail on demand.
  auto saved = app::save_savestate_for(
      *g, dir / "data", 1, std::nullopt,
      [](const vl_core::game::Game&) -> std::expected<snapshot::Snapshot, std::string> {
        return std::unexpected("snapshot: refused");
      });
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "snapshot: refused");
  EXPECT_FALSE(fs::exists(dir / "data" / "savestate1.vlsnap"));
}

// Four files that must be refused, each at a different stage: a memory of the wrong size, a bad
// checksum, a missing file and a file over the size limit. After each one both memories and player
// 2 must be as before, so nothing may be applied until the whole file is accepted.
TEST(SaveState, RefusedLoadsChangeNothing) {
  ScratchDir dir;
  auto write_snap = [&](const char* name, const snapshot::Snapshot& s) {
    auto bytes = s.encode();
    EXPECT_TRUE(bytes.has_value());
    EXPECT_TRUE(vl_base::file::write_file(dir / name, *bytes));
    return dir / name;
  };
  snapshot::Snapshot short_ram;
  // One byte short of the 2048 a good snapshot holds. Encoding accepts it, so the refusal has to
  // come from the loading side.
  short_ram.ram.assign(2047, 1);
  short_ram.wram.assign(8192, 1);
  const fs::path short_path = write_snap("short.vlsnap", short_ram);
  ASSERT_TRUE(vl_base::file::write_file(dir / "junk.vlsnap", std::string_view("not a snapshot at all")));
  const fs::path big = dir / "big.vlsnap";
  ASSERT_TRUE(vl_base::file::write_file(big, std::string_view("VLSNAP01")));
  // One byte over the limit: 8 << 20 is 8388608, so the file has 8388609 bytes. It begins like a
  // snapshot, yet the error is about its size and not its content.
  fs::resize_file(big, (uint64_t{8} << 20) + 1);
  struct Case {
    fs::path path;
    std::string error;
  };
  const Case cases[] = {
      {short_path, fmt::format("decode {}: bad ram/wram size", quoted_path(short_path))},
      {dir / "junk.vlsnap", fmt::format("decode {}: CRC32 mismatch", quoted_path(dir / "junk.vlsnap"))},
      {dir / "none.vlsnap", fmt::format("read {}: No such file or directory", quoted_path(dir / "none.vlsnap"))},
      {big, fmt::format("read {}: file too large (8388609 bytes, at most 8388608)", quoted_path(big))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto g = loop_game();
    g->ram.fill(9);
    g->battery_ram.fill(8);
    // A successful load sets this to 0, so a 1 that survives shows the refusal came before that
    // step.
    g->coop_state.p2_active = 1;
    auto r = app::load_state_file(*g, c.path);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_TRUE(std::all_of(g->ram.begin(), g->ram.end(), [](uint8_t b) { return b == 9; }));
    EXPECT_TRUE(std::all_of(g->battery_ram.begin(), g->battery_ram.end(), [](uint8_t b) { return b == 8; }));
    EXPECT_EQ(g->coop_state.p2_active, 1);
  }
}

// A snapshot may carry more than the two memories. Here it has further blocks of 4000, 10 and 5
// bytes, and the load must accept the file, take the memories and leave the picture unit's control
// register alone.
TEST(SaveState, HeadlessStateWithPictureDataLoadsItsMemoriesOnly) {
  ScratchDir dir;
  auto s = snapshot::Snapshot::create(std::vector<uint8_t>(2048, 3), std::vector<uint8_t>(8192, 4),
                                      std::vector<uint8_t>(4000, 0xEE), std::vector<uint8_t>(10, 1),
                                      std::vector<uint8_t>(5, 2), {}, "game-start", "run.fm2", 10, 9);
  ASSERT_TRUE(s.has_value()) << s.error().message();
  ASSERT_TRUE(vl_base::file::write_file(dir / "h.vlsnap", s->encode().value()));
  auto g = loop_game();
  const auto ppu_before = g->ppu.unit.ctrl;
  ASSERT_TRUE(app::load_state_file(*g, dir / "h.vlsnap").has_value());
  EXPECT_EQ(g->ram[0], 3);
  EXPECT_EQ(g->battery_ram[8191], 4);
  EXPECT_EQ(g->ppu.unit.ctrl, ppu_before);
}

// Loading at boot first runs 30 frames, through the game and the sound unit alike, and only then
// applies the file. The order matters to a caller when the load fails, because the game has moved
// on by 30 frames all the same.
TEST(SaveState, BootLoadRunsThirtyFramesFirst) {
  ScratchDir dir;
  auto source = loop_game();
  source->ram.fill(0x77);
  ASSERT_TRUE(app::save_savestate_for(*source, dir.path(), 1, std::nullopt).has_value());
  auto g = loop_game();
  vl_apu::apu::Apu apu(44100);
  const uint64_t start = g->frame_counter;
  ASSERT_TRUE(app::load_state_at_boot(*g, apu, dir / "savestate1.vlsnap").has_value());
  EXPECT_EQ(g->frame_counter, start + 30);
  EXPECT_EQ(apu.frames, 30u);
  EXPECT_EQ(g->ram[5], 0x77);

  // The same game is used again, so its counter goes from start + 30 to start + 60 even though
  // there is no file to load.
  auto failed = app::load_state_at_boot(*g, apu, dir / "none.vlsnap");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(g->frame_counter, start + 60) << "the frames run before the load fails";
}

// The extension picks the reader, whatever its case, and errors come in two kinds: Read when the
// file's bytes could not be had, and Content when the name or the bytes are wrong.
TEST(Movie, ReadingByExtension) {
  ScratchDir dir;
  // Each input line becomes one byte with its first column as the top bit: R gives 0x80 and A in
  // the last column 0x01, together 0x81. The line of dots gives 0x00, and the version line gives
  // no frame.
  ASSERT_TRUE(vl_base::file::write_file(dir / "run.FM2", std::string_view("version 3\n|0|R......A|||\n|0|........|||\n")));
  ASSERT_TRUE(vl_base::file::write_file(dir / "bad.fm2", std::string_view("version 3\n|0|A.......|||\n")));
  ASSERT_TRUE(vl_base::file::write_file(dir / "bad.bk2", std::string_view("no zip")));
  ASSERT_TRUE(vl_base::file::write_file(dir / "huge.bk2", std::string_view("PK")));
  // 64 << 20 is 67108864, the largest size accepted, so this file is one byte too long and is
  // refused as a Read error before its content matters.
  fs::resize_file(dir / "huge.bk2", (uint64_t{64} << 20) + 1);
  auto track = app::load_movie_track(dir / "run.FM2");
  ASSERT_TRUE(track.has_value()) << track.error().text;
  EXPECT_EQ(*track, (vl_verify::MovieTrack{0x81, 0x00}));

  using Kind = app::MovieError::Kind;
  struct Case {
    fs::path path;
    Kind kind;
    std::string error_start;
  };
  auto p = [&](const char* name) { return quoted_path(dir / name); };
  // run.txt and run were never written, yet they give Content errors: the extension is judged
  // before the file is opened. The row with an escape character shows that the extension is quoted
  // in lower case, with the control character spelled out; the doubled braces are how fmt writes
  // single ones.
  const Case cases[] = {
      {dir / "run.txt", Kind::Content, fmt::format("{}: unknown movie extension '.txt' (want .fm2/.bk2)", p("run.txt"))},
      {dir / "run", Kind::Content, fmt::format("{}: unknown movie extension '.' (want .fm2/.bk2)", p("run"))},
      {dir / "run.\x1b[2J", Kind::Content,
       fmt::format("{}: unknown movie extension '.\\u{{1b}}[2j' (want .fm2/.bk2)", p("run.\x1b[2J"))},
      {dir / "none.bk2", Kind::Read, fmt::format("read {}: No such file or directory", p("none.bk2"))},
      {dir / "bad.fm2", Kind::Content, fmt::format("{}: fm2 line 2: bad glyph", p("bad.fm2"))},
      {dir / "bad.bk2", Kind::Content, fmt::format("{}: bk2: ", p("bad.bk2"))},
      {dir / "huge.bk2", Kind::Read,
       fmt::format("read {}: file too large (67108865 bytes, at most 67108864)", p("huge.bk2"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto r = app::load_movie_track(c.path);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_TRUE(r.error().text.starts_with(c.error_start)) << r.error().text;
  }
}

// Only .fm2 and .bk2, in any case, make a movie; everything else is taken for a ROM, including
// names with no extension or with bytes that are not valid UTF-8. The extension is that of the
// last path component, so dir.fm2/game is a ROM.
TEST(DroppedFile, SortedByExtension) {
  struct Case {
    const char* path;
    app::DroppedKind kind;
  };
  const Case cases[] = {
      {"game.NES", app::DroppedKind::Rom},   {"game.zip", app::DroppedKind::Rom},
      {"game", app::DroppedKind::Rom},       {"demo.Bk2", app::DroppedKind::Movie},
      {"run.fm2", app::DroppedKind::Movie},  {"dir.fm2/game", app::DroppedKind::Rom},
      {"game.\xFF\xFE", app::DroppedKind::Rom},
  };
  for (const Case& c : cases) EXPECT_EQ(app::classify_dropped_file(c.path), c.kind) << c.path;
}

}  // namespace
