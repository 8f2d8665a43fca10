#include "vl_launcher/crash_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "vl_base/file.hpp"
#include "vl_launcher/tests/scratch.hpp"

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

std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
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
  EXPECT_EQ(names(kept->folder), (std::vector<std::string>{"last-game.log", "vl-native.log"}));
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
  t.put("crash-reports/.making-99999999-1/last-game.log", "half\n");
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
// left out.
TEST(CrashFiles, ALongFileKeepsItsEnd) {
  Scratch t;
  std::string text;
  for (int i = 0; text.size() <= kFileCap + 100; ++i) text += "line " + std::to_string(i) + "\n";
  OpenFile out(t.put("out.log", text));
  const Source sources[] = {{"last-game.log", out.fd}};
  auto kept = keep(t / "crash-reports", sources);
  ASSERT_TRUE(kept) << kept.error();
  const std::string copy = slurp(kept->folder / "last-game.log");
  const size_t first = copy.find('\n') + 1;
  const std::string rest = copy.substr(first);
  EXPECT_EQ(copy.substr(0, first),
            "[the first " + std::to_string(text.size() - rest.size()) + " bytes are left out]\n");
  EXPECT_TRUE(text.ends_with(rest));
  EXPECT_TRUE(rest.starts_with("line "));
  EXPECT_LE(rest.size(), kFileCap);
  EXPECT_GT(rest.size(), kFileCap - 100);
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
