#include "vl_launcher/crash_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "vl_base/file.hpp"
#include "vl_base/text.hpp"
#include "vl_launcher/tests/scratch.hpp"
#include "vl_testkit/rename_flags.hpp"

namespace fs = std::filesystem;
using namespace vl_launcher::crash_files;
using vl_launcher::testing::Scratch;

namespace {

std::string slurp(const fs::path& p) { return vl_base::file::read_text(p).value_or(""); }

struct OpenFile {
  explicit OpenFile(const fs::path& p) : fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

// The names in the folder; none when it is not there.
std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// The copies hold the files whole, under their own names, in a folder of their own numbered in
// the order they are made; a file changed or removed after is nothing to them.
TEST(CrashFiles, KeptWholeInAFolderOfTheirOwn) {
  Scratch t;
  const fs::path output = t.put("last-game.log", "started\nPANIC on thread 'main': boom\n");
  const fs::path log = t.put("vl-native.log", "gpu: trying backend GL (GL)\n");
  OpenFile out(output), native(log);
  const Source sources[] = {{"last-game.log", out.fd}, {"vl-native.log", native.fd}, {"none.log", -1}};
  auto kept = keep(t / "crash-reports", sources);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->folder, t / "crash-reports/1");
  EXPECT_TRUE(kept->hold);
  t.put("last-game.log", "another game\n");
  fs::remove(log);
  EXPECT_EQ(names(kept->folder), (std::vector<std::string>{".vorlen-crash-copies", "last-game.log", "vl-native.log"}));
  EXPECT_EQ(slurp(kept->folder / "last-game.log"), "started\nPANIC on thread 'main': boom\n");
  EXPECT_EQ(slurp(kept->folder / "vl-native.log"), "gpu: trying backend GL (GL)\n");
  // The next goes beside it.
  auto again = keep(t / "crash-reports", sources);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->folder, t / "crash-reports/2");
  EXPECT_EQ(slurp(again->folder / "last-game.log"), "another game\n");
}

// The newest kKept folders stay, and any older one a launcher still holds (its report is on
// screen); older ones and half-made ones of a launcher no longer running go. Other names in the
// folder are the player's.
TEST(CrashFiles, OnlyTheNewestAndTheHeldStay) {
  Scratch t;
  const fs::path reports = t / "crash-reports";
  OpenFile out(t.put("out.log", "x\n"));
  const Source sources[] = {{"last-game.log", out.fd}};
  std::vector<fs::path> made;
  std::shared_ptr<const Hold> held;
  for (size_t i = 0; i < kKept + 3; ++i) {
    auto kept = keep(reports, sources);
    ASSERT_TRUE(kept) << kept.error();
    made.push_back(kept->folder);
    if (i == 1) held = kept->hold;  // the others are let go at once
  }
  t.put("crash-reports/notes.txt", "mine\n");
  t.folder("crash-reports/07");
  t.folder("crash-reports/old-crash");
  // A launcher that died while it made one (no process has a PID this high), and one still at it.
  {
    auto half = keep(reports, sources);
    ASSERT_TRUE(half) << half.error();
    fs::rename(half->folder, reports / ".making-99999999-1");
  }
  const std::string running = ".making-" + std::to_string(::getppid()) + "-1";
  t.folder("crash-reports/" + running);
  auto last = keep(reports, sources);
  ASSERT_TRUE(last) << last.error();
  EXPECT_EQ(last->folder, reports / std::to_string(kKept + 4));
  std::vector<std::string> want = {running, "07", "notes.txt", "old-crash", made[1].filename().string()};
  for (size_t i = made.size() + 1 - kKept; i < made.size(); ++i) want.push_back(made[i].filename().string());
  want.push_back(last->folder.filename().string());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names(reports), want);
  // Let go, the held one goes at the next crash.
  held.reset();
  ASSERT_TRUE(keep(reports, sources));
  EXPECT_FALSE(fs::exists(made[1]));
}

// Of a file longer than the cap, its last bytes from a line start, after a line saying how much is
// left out; when its last line is longer than the cap, its last bytes from the start of a
// character inside that line.
TEST(CrashFiles, ALongFileKeepsItsEnd) {
  std::string lines;
  for (int i = 0; lines.size() <= kFileCap + 100; ++i) lines += "line " + std::to_string(i) + "\n";
  std::string long_line = "start\n";
  while (long_line.size() < kFileCap + 10) long_line += "\xC3\xA9t\xE2\x82\xAC";  // "\u00e9t\u20ac"
  struct Case {
    const char* name;
    std::string text;
    bool at_line_start;
    size_t at_least;  // bytes of the end kept
  };
  const Case cases[] = {
      {"many lines", lines, true, kFileCap - 100},
      {"a last line longer than the cap", long_line, false, kFileCap - 3},
      {"and its line end", long_line + "\n", false, kFileCap - 3},
      {"one byte past the cap", std::string(kFileCap + 1, 'x'), false, kFileCap},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch t;
    OpenFile out(t.put("out.log", c.text));
    const Source sources[] = {{"last-game.log", out.fd}};
    auto kept = keep(t / "crash-reports", sources);
    ASSERT_TRUE(kept) << kept.error();
    const std::string copy = slurp(kept->folder / "last-game.log");
    const size_t first = copy.find('\n') + 1;
    const std::string rest = copy.substr(first);
    EXPECT_EQ(copy.substr(0, first),
              "[the first " + std::to_string(c.text.size() - rest.size()) + " bytes are left out]\n");
    EXPECT_TRUE(c.text.ends_with(rest));
    EXPECT_LE(rest.size(), kFileCap);
    EXPECT_GE(rest.size(), c.at_least);
    if (c.at_line_start) {
      EXPECT_TRUE(rest.starts_with("line "));
    }
    EXPECT_TRUE(vl_base::text::utf8_valid(rest));
  }
}

// A file that ends before the size it gave (one that shrank while it was copied; here a system
// file that says it is a page long) gives what it holds, and the copy ends.
TEST(CrashFiles, AFileShorterThanItSaysEnds) {
  const char* file = "/sys/devices/system/cpu/online";
  OpenFile in(file);
  struct stat st{};
  if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 64)
    GTEST_SKIP() << file << " is no regular file longer than what it holds here";
  const std::string holds = slurp(file);
  ASSERT_LT(holds.size(), size_t(st.st_size));
  Scratch t;
  auto done = std::make_shared<std::promise<std::expected<Kept, std::string>>>();
  auto kept_later = done->get_future();
  const Source sources[] = {{"last-game.log", in.fd}};
  std::thread([done, reports = t / "crash-reports", sources] { done->set_value(keep(reports, sources)); }).detach();
  ASSERT_TRUE(kept_later.wait_for(std::chrono::seconds(60)) == std::future_status::ready) << "the copy never ended";
  auto kept = kept_later.get();
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(slurp(kept->folder / "last-game.log"), holds);
}

// What cannot be kept is said, and nothing half-made is left.
TEST(CrashFiles, FailuresAreSaidAndLeaveNothing) {
  Scratch t;
  OpenFile out(t.put("out.log", "x\n"));
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  {
    const Source sources[] = {{"last-game.log", out.fd}};
    t.put("taken", "a file where the folder would go");
    auto kept = keep(t / "taken", sources);
    ASSERT_FALSE(kept);
    EXPECT_NE(kept.error().find("taken"), std::string::npos) << kept.error();
  }
  {
    const Source sources[] = {{"last-game.log", out.fd}, {"vl-native.log", pipe_ends[0]}};
    auto kept = keep(t / "crash-reports", sources);
    ASSERT_FALSE(kept);
    EXPECT_NE(kept.error().find("vl-native.log"), std::string::npos) << kept.error();
    EXPECT_TRUE(fs::is_empty(t / "crash-reports"));
  }
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}

// The launcher removes only what it wrote: a player's folders, numbered or not (a copy of one of
// the launcher's among them), and a player's file in one of the launcher's folders stay, with
// that folder, which then no longer counts as the launcher's; so does a copy the player changed.
// Through a link to the folder as well.
TEST(CrashFiles, OnlyWhatTheLauncherWroteIsRemoved) {
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "crash-reports a link" : "crash-reports a folder");
    Scratch t;
    const fs::path reports = t / "crash-reports", real = linked ? t / "elsewhere" : reports;
    fs::create_directories(real);
    if (linked) fs::create_directory_symlink(real, reports);
    for (int i = 1; i <= 8; ++i) t.put("crash-reports/" + std::to_string(i) + "/my-notes.txt", "note\n");
    t.put("crash-reports/2024/last-game.log", "the player's\n");
    OpenFile out(t.put("out.log", "x\n"));
    const Source sources[] = {{"last-game.log", out.fd}};
    std::vector<fs::path> made;
    for (size_t i = 0; i < kKept + 2; ++i) {
      auto kept = keep(reports, sources);
      ASSERT_TRUE(kept) << kept.error();
      made.push_back(kept->folder);
      if (i == 0) {
        // The player's note beside the copy, and a copy of the whole folder of their own.
        t.put("crash-reports/9/my-notes.txt", "about this crash\n");
        fs::copy(reports / "9", reports / "2025", fs::copy_options::recursive);
      }
      if (i == 1) t.put("crash-reports/10/last-game.log", "x, and what the player saw\n");
    }
    EXPECT_EQ(made.front(), reports / "9");
    EXPECT_EQ(made.back(), reports / std::to_string(9 + kKept + 1));
    auto check_players = [&] {
      for (int i = 1; i <= 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(names(reports / std::to_string(i)), std::vector<std::string>{"my-notes.txt"});
        EXPECT_EQ(slurp(reports / std::to_string(i) / "my-notes.txt"), "note\n");
      }
      EXPECT_EQ(slurp(reports / "2024/last-game.log"), "the player's\n");
      EXPECT_EQ(slurp(reports / "2025/last-game.log"), "x\n");
      EXPECT_EQ(names(reports / "9"), std::vector<std::string>{"my-notes.txt"});
      EXPECT_EQ(names(reports / "10"), std::vector<std::string>{"last-game.log"});
      EXPECT_EQ(slurp(reports / "10/last-game.log"), "x, and what the player saw\n");
    };
    check_players();
    for (size_t i = 2; i < made.size(); ++i) EXPECT_EQ(slurp(made[i] / "last-game.log"), "x\n");
    // 9 and 10 are the player's now: the next crash removes the launcher's oldest, 11.
    auto next = keep(reports, sources);
    ASSERT_TRUE(next) << next.error();
    EXPECT_FALSE(fs::exists(reports / "11"));
    for (size_t i = 3; i < made.size(); ++i) EXPECT_TRUE(fs::exists(made[i] / "last-game.log")) << made[i];
    check_players();
    EXPECT_TRUE(fs::is_symlink(reports) == linked);
  }
}

// Where renames take no flags (NFS, ecryptfs), the copies are kept all the same, and no folder
// there is replaced, not even an empty one.
TEST(CrashFiles, NoFolderIsReplacedWhereRenamesTakeNoFlags) {
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "rename flags refused" : "rename flags taken");
    Scratch t;
    const fs::path reports = t / "crash-reports";
    for (const char* empty : {"1", "2", "4"}) t.folder("crash-reports/" + std::string(empty));
    t.put("crash-reports/3/my-notes.txt", "note\n");
    OpenFile out(t.put("out.log", "started\nPANIC on thread 'main': boom\n"));
    const Source sources[] = {{"last-game.log", out.fd}};
    std::optional<vl_testkit::rename_flags::RefusedRenameFlags> flags;
    if (refused) flags.emplace();
    auto kept = keep(reports, sources);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->folder, reports / "5");
    EXPECT_EQ(slurp(kept->folder / "last-game.log"), "started\nPANIC on thread 'main': boom\n");
    for (const char* empty : {"1", "2", "4"})
      EXPECT_TRUE(fs::is_directory(reports / empty) && fs::is_empty(reports / empty)) << empty;
    EXPECT_EQ(slurp(reports / "3/my-notes.txt"), "note\n");
    auto again = keep(reports, sources);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->folder, reports / "6");
    if (flags) {
      EXPECT_GE(flags->refused(), 2);
    }
    for (const auto& e : fs::directory_iterator(reports))
      EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
  }
}

// The folder is named as the player finds it: absolutely, whatever the working folder, and itself
// when it is read-only, not the hidden folder a copy is made in; nothing is left in it then.
TEST(CrashFiles, TheFolderIsNamedAsThePlayerFindsIt) {
  Scratch t;
  OpenFile out(t.put("out.log", "x\n"));
  const Source sources[] = {{"last-game.log", out.fd}};
  const fs::path before = fs::current_path();
  fs::current_path(t.dir());
  auto kept = keep("data/crash-reports", sources);
  fs::current_path(before);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->folder, t / "data/crash-reports/1");
  EXPECT_EQ(slurp(kept->folder / "last-game.log"), "x\n");

  const fs::path read_only = t.folder("read-only/crash-reports");
  ::chmod(read_only.c_str(), 0555);
  auto refused = keep(read_only, sources);
  ::chmod(read_only.c_str(), 0755);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), vl_base::file::quoted_path(read_only) + ": Permission denied");
  EXPECT_TRUE(fs::is_empty(read_only));
}

// A mark that is not a whole mark's text of plain names counts as none: nothing it names is
// removed, not a file outside the folder either.
TEST(CrashFiles, AMarkReadsOnlyAsWrittenAndNamesOnlyItsFolder) {
  const Mark written{1311, {{"last-game.log", Mark::Stamp{1312, 40, 1765990000123456789}}, {"vl-native.log", {}}}};
  EXPECT_EQ(Mark::parse(written.render()), written);
  EXPECT_EQ(written.render(),
            "vorlen crash copies\nfolder 1311\nfile last-game.log 1312 40 1765990000123456789\nfile vl-native.log\n");
  for (const char* text : {
           "", "vorlen crash copies\n", "vorlen crash copies\nfolder 1311",  // cut short
           "vorlen crash copies\nfolder x\n", "vorlen crash copies\nfolder -1\n",
           "vorlen crash copies\nfolder 1311\nfile ../launcher.json\n", "vorlen crash copies\nfolder 1311\nfile ..\n",
           "vorlen crash copies\nfolder 1311\nfile a/b\n", "vorlen crash copies\nfolder 1311\nfile \n",
           "vorlen crash copies\nfolder 1311\nfile a 1 2\n", "vorlen crash copies\nfolder 1311\nfile a 1 2 x\n",
           "vorlen crash copies\nfolder 1311\nfile .vorlen-crash-copies\n", "Vorlen crash copies\nfolder 1311\n"})
    EXPECT_EQ(Mark::parse(text), std::nullopt) << vl_base::text::debug_quote(text);

  // One of the launcher's folders whose mark now names a file beside crash-reports.
  Scratch t;
  const fs::path reports = t / "crash-reports";
  OpenFile out(t.put("out.log", "x\n"));
  const Source sources[] = {{"last-game.log", out.fd}};
  auto first = keep(reports, sources);
  ASSERT_TRUE(first) << first.error();
  const fs::path victim = t.put("crash-reports/victim.txt", "the player's\n");
  auto mark = Mark::parse(slurp(first->folder / ".vorlen-crash-copies"));
  ASSERT_TRUE(mark);
  mark->copies.push_back({"../victim.txt", std::nullopt});
  t.put("crash-reports/1/.vorlen-crash-copies", mark->render());
  first->hold.reset();
  for (size_t i = 0; i < kKept; ++i) ASSERT_TRUE(keep(reports, sources));
  EXPECT_EQ(slurp(victim), "the player's\n");
  EXPECT_EQ(slurp(reports / "1/last-game.log"), "x\n");
}
