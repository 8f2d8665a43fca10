#include "vl_base/file.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/file.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "vl_base/fatal.hpp"
#include "vl_base/text.hpp"
#include "vl_testkit/hostile_text.hpp"

namespace fs = std::filesystem;

namespace {
std::mutex g_sync_mu;
std::vector<std::pair<dev_t, ino_t>> g_synced_folders;
std::string g_last_synced_file;        // the name of the last regular file synced
std::atomic<bool> g_folder_sync_fails{false};  // a folder's sync fails with EIO
std::function<void(const std::string&)> g_on_rename;  // once, with the name of the next file renamed
// renameat2 answers as a filesystem that cannot refuse to replace a name.
std::atomic<bool> g_no_noreplace{false};
// Once, with the name of the next file whose lock is asked for that `g_lock_of` accepts.
std::function<bool(const std::string&)> g_lock_of;
std::function<void(const std::string&)> g_on_lock;
// While not 0: a write to a regular file takes at most this many bytes, as on a full disk.
std::atomic<size_t> g_short_writes{0};
}  // namespace

// This binary's own fsync, in front of the C library's: it notes every folder synced and the
// last file, and fails a folder's sync when told to.
extern "C" int fsync(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    if (g_folder_sync_fails) {
      errno = EIO;
      return -1;
    }
    std::lock_guard lock(g_sync_mu);
    g_synced_folders.emplace_back(st.st_dev, st.st_ino);
  } else if (S_ISREG(st.st_mode)) {
    char buf[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    const std::string name = n > 0 ? fs::path(std::string(buf, size_t(n))).filename().string() : "";
    {
      std::lock_guard lock(g_sync_mu);
      g_last_synced_file = name;
    }
  }
  return int(::syscall(SYS_fsync, fd));
}

// And its own rename, which can act just before a file is renamed.
extern "C" int rename(const char* from, const char* to) {
  if (auto then = std::exchange(g_on_rename, nullptr)) then(fs::path(from).filename().string());
  return int(::syscall(SYS_renameat, AT_FDCWD, from, AT_FDCWD, to));
}

// And its own renameat2, which can refuse RENAME_NOREPLACE as such a filesystem does.
extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) noexcept {
  if (g_no_noreplace && (flags & RENAME_NOREPLACE) != 0) {
    errno = EINVAL;
    return -1;
  }
  return int(::syscall(SYS_renameat2, from_dir, from, to_dir, to, flags));
}

// And its own write, which can take fewer bytes than it is given.
extern "C" ssize_t write(int fd, const void* buf, size_t n) {
  struct stat st{};
  if (const size_t most = g_short_writes; most != 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    n = std::min(n, most);
  return ::syscall(SYS_write, fd, buf, n);
}

// And its own flock, which can act just before a chosen file is locked.
extern "C" int flock(int fd, int op) {
  if (g_on_lock) {
    char buf[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    const std::string name = n > 0 ? fs::path(std::string(buf, size_t(n))).filename().string() : "";
    if (g_lock_of(name)) std::exchange(g_on_lock, nullptr)(name);
  }
  return int(::syscall(SYS_flock, fd, op));
}

using namespace vl_base::file;

namespace {
fs::path scratch() {
  fs::path d = fs::temp_directory_path() / ("vl_file_test_" + std::to_string(::getpid()));
  fs::create_directories(d);
  return d;
}

// A folder of its own under `scratch`, empty.
fs::path empty_scratch(const std::string& name) {
  const fs::path d = scratch() / name;
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}
}  // namespace

TEST(File, WriteThenReadWhole) {
  fs::path d = scratch();
  fs::path p = d / "a.bin";
  ASSERT_TRUE(write_file(p, std::string_view("hello")));
  ASSERT_TRUE(write_file(p, std::string_view("hello, world")));
  auto r = read_text(p);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "hello, world");
  // Only the target remains: no temporary files left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(d), fs::directory_iterator()), 1);
  fs::remove_all(d);
}

TEST(File, ReadRefusals) {
  fs::path d = scratch();
  ASSERT_TRUE(write_file(d / "big", std::string(100, 'x')));
  auto big = read_file(d / "big", 99);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "read " + quoted_path(d / "big") + ": file too large (100 bytes, at most 99)");
  EXPECT_TRUE(read_file(d / "big", 100));
  auto dir = read_file(d);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().op, "read");
  auto missing = read_file(d / "nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().not_found());
  auto fifo = d / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto pipe = read_file(fifo, 10);  // must not block waiting for a writer
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error().cause, "not a regular file");
  fs::remove_all(d);
}

// A path in a message names its file with every byte that would act on a terminal, a log reader or
// a title escaped (in the read's error and the kept copies' names too), in double quotes, cut only
// past the longest path that names a file.
TEST(File, APathInAMessageShowsItsNameEscaped) {
  namespace hostile = vl_testkit::hostile_text;
  const fs::path d = scratch();
  for (const auto& row : hostile::rows()) {
    SCOPED_TRACE(row.name);
    const fs::path p = d / row.text;
    auto missing = read_file(p);
    ASSERT_FALSE(missing);
    for (const std::string& said : {quoted_path(p), missing.error().message(), kept_copy_names(p)})
      EXPECT_EQ(hostile::first_unseen(said), std::nullopt) << hostile::shown(said);
  }
  const std::string shown = "\"" + d.string() + "/m\\u{1b}]0;OWNED\\u{7}\\u{1b}[2J\\r\\u{7f}\\u{202e}Y.fm2";
  const fs::path title = d / "m\x1b]0;OWNED\x07\x1b[2J\r\x7f\u202eY.fm2";
  EXPECT_EQ(quoted_path(title), shown + "\"");
  EXPECT_EQ(read_file(title).error().message(), "read " + shown + "\": No such file or directory");
  EXPECT_EQ(kept_copy_names(title), shown + ".bad\" or the next free " + shown + ".N.bad\"");
  EXPECT_EQ(quoted_path("d/\"a\\b\xff"), R"("d/\"a\\b\xff")");
  const std::string longest(vl_base::text::kPathChars, 'x');
  EXPECT_EQ(quoted_path(longest), "\"" + longest + "\"");
  EXPECT_EQ(quoted_path(longest + "x"), "\"" + longest + "\"\u2026 (4097 bytes)");
}

TEST(File, SecretModeAndFailedWrite) {
  fs::path d = scratch();
  fs::path p = d / "secret.json";
  ASSERT_TRUE(write_file(p, std::string_view("{}"), 0600));
  struct stat st{};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto bad = write_file(d / "no-such-dir" / "x", std::string_view("x"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().op, "write");
  fs::remove_all(d);
}

TEST(Fatal, ReportsAndExits101) {
  EXPECT_EXIT(vl_base::fatal("broken invariant"), testing::ExitedWithCode(101),
              "PANIC on thread 'main': broken invariant\nbacktrace:\n");
  EXPECT_EXIT(
      {
        vl_base::install_process_handlers();
        std::thread([] {
          vl_base::set_thread_name("vl-worker");
          throw std::runtime_error("escaped");
        }).join();
      },
      testing::ExitedWithCode(101), "PANIC on thread 'vl-worker': uncaught exception: escaped");
}

TEST(File, UnreadableFilesAreSetAsideOnceBeforeTheFirstWrite) {
  // None of these files changes after it was listed: none is read again.
  const Unreadable::Reread never = [](const fs::path& p) {
    ADD_FAILURE() << "read again: " << p;
    return false;
  };
  fs::path d = scratch() / "unreadable";
  fs::create_directories(d / "folder");
  ASSERT_TRUE(write_file(d / "a.json", std::string_view("{broken")));
  ASSERT_TRUE(write_file(d / "a.json.bad", std::string_view("older")));
  Unreadable files;
  files.add(d / "a.json");
  files.add(d / "folder");   // nothing to keep
  files.add(d / "missing");  // nor here
  EXPECT_TRUE(files.contains(d / "." / "a.json"));
  EXPECT_FALSE(files.contains(d / "folder"));
  EXPECT_FALSE(files.contains(d / "missing"));

  EXPECT_EQ(files.set_aside(d / "other.json", never), std::nullopt);
  auto moved = files.set_aside(d / "./a.json", never);
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, d / "a.json.2.bad");  // beside the older one, which stays
  EXPECT_EQ(*read_text(d / "a.json.2.bad"), "{broken");
  EXPECT_EQ(*read_text(d / "a.json.bad"), "older");
  EXPECT_FALSE(fs::exists(d / "a.json"));
  // Once: a later write to the path replaces what this run wrote.
  ASSERT_TRUE(write_file(d / "a.json", std::string_view("{}")));
  EXPECT_EQ(files.set_aside(d / "a.json", never), std::nullopt);
  EXPECT_EQ(*read_text(d / "a.json"), "{}");

  // A file gone since it was listed needs no keeping; one that cannot move blocks the write.
  ASSERT_TRUE(write_file(d / "b.sav", std::string_view("short")));
  files.add(d / "b.sav");
  fs::remove(d / "b.sav");
  EXPECT_EQ(files.set_aside(d / "b.sav", never), std::nullopt);
  ASSERT_TRUE(write_file(d / "c.sav", std::string_view("short")));
  fs::create_directories(d / "c.sav.bad" / "full");
  files.add(d / "c.sav");
  auto past = files.set_aside(d / "c.sav", never);
  ASSERT_TRUE(past);
  EXPECT_EQ(*past, d / "c.sav.2.bad");  // a folder under the first name is no copy to replace
  EXPECT_TRUE(fs::is_directory(d / "c.sav.bad" / "full"));
  const fs::path longest = d / (std::string(251, 'c') + ".sav");  // no room for ".bad" in a name
  const int fd = ::open(longest.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ASSERT_EQ(::write(fd, "short", 5), 5);
  ::close(fd);
  files.add(longest);
  auto blocked = files.set_aside(longest, never);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(), "keep " + quoted_path(longest) + ": File name too long");
  EXPECT_TRUE(files.contains(longest));
  EXPECT_EQ(*read_text(longest), "short");
  fs::remove_all(d);
}

// A refused file goes to the first free name of its kept copies' family: no copy, nor anything else
// under such a name (a link to nowhere included), is ever replaced, on a filesystem that cannot
// refuse to replace a name as well. What stands at the path when it
// is no regular file (put there during the run, behind a link) is never moved or opened: nothing is
// kept, it stays listed, and the write that follows refuses it.
TEST(File, ASetAsideTakesTheFirstFreeKeptNameAndMovesOnlyAFile) {
  const dev_t null_device = ::makedev(1, 3);
  const Unreadable::Reread never = [](const fs::path& p) {
    ADD_FAILURE() << "read again: " << p;
    return false;
  };
  struct Case {
    const char* name;
    std::vector<std::string> taken;  // kept names there before, each holding its own name
    // Puts something else at the path after the listing; false: this machine cannot (said why).
    std::function<bool(const fs::path& d)> replace;
    std::string kept;  // the name it went to; empty: nothing moves
  };
  auto behind_link = [](std::function<bool(const fs::path&)> make) {
    return [make](const fs::path& d) {
      if (!make(d / "node")) return false;
      fs::remove(d / "sram.sav");
      fs::create_symlink("node", d / "sram.sav");
      return true;
    };
  };
  const Case cases[] = {
      {"no copy yet", {}, nullptr, "sram.sav.bad"},
      {"an older copy", {"sram.sav.bad"}, nullptr, "sram.sav.2.bad"},
      {"two copies and a link to nowhere", {"sram.sav.bad", "sram.sav.2.bad", "@sram.sav.3.bad"}, nullptr,
       "sram.sav.4.bad"},
      {"the first name free again", {"sram.sav.2.bad"}, nullptr, "sram.sav.bad"},
      {"a link to a FIFO", {}, behind_link([](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; }), ""},
      {"a link to a device", {}, behind_link([&](const fs::path& p) {
         if (::mknod(p.c_str(), S_IFCHR | 0666, null_device) == 0) return true;
         std::printf("[ SKIPPED  ] a link to a device: no device can be made here (%s)\n", std::strerror(errno));
         return false;
       }), ""},
      {"a link to a folder", {}, behind_link([](const fs::path& p) { return fs::create_directories(p / "inside"); }),
       ""},
  };
  // The names again where the filesystem cannot refuse to replace one.
  std::vector<std::pair<const Case*, bool>> runs;
  for (const Case& c : cases) runs.emplace_back(&c, false);
  for (const Case& c : cases)
    if (!c.replace) runs.emplace_back(&c, true);
  for (const auto& [at, no_noreplace] : runs) {
    const Case& c = *at;
    SCOPED_TRACE(std::string(c.name) + (no_noreplace ? ", no refusal to replace" : ""));
    g_no_noreplace = no_noreplace;
    const fs::path d = empty_scratch("family");
    for (const std::string& t : c.taken) {
      if (t.starts_with("@"))
        fs::create_symlink("nowhere", d / t.substr(1));
      else
        ASSERT_TRUE(write_file(d / t, std::string_view(t)));
    }
    ASSERT_TRUE(write_file(d / "sram.sav", std::string_view("short")));
    Unreadable files;
    files.add(d / "sram.sav");
    if (c.replace && !c.replace(d)) continue;
    struct stat before{};
    if (c.replace) {
      ASSERT_EQ(::stat((d / "node").c_str(), &before), 0);
    }
    auto kept = files.set_aside(d / "sram.sav", never);
    g_no_noreplace = false;
    ASSERT_TRUE(kept) << kept.error().message();
    for (const std::string& t : c.taken) {
      if (t.starts_with("@"))
        EXPECT_TRUE(fs::is_symlink(d / t.substr(1)));
      else
        EXPECT_EQ(read_text(d / t).value_or("-"), t);
    }
    if (!c.kept.empty()) {
      EXPECT_EQ(*kept, d / c.kept);
      EXPECT_EQ(read_text(d / c.kept).value_or("-"), "short");
      EXPECT_FALSE(files.contains(d / "sram.sav"));
      continue;
    }
    EXPECT_EQ(*kept, std::nullopt);
    struct stat after{};
    ASSERT_EQ(::stat((d / "node").c_str(), &after), 0);
    EXPECT_EQ(std::pair(after.st_ino, after.st_mode), std::pair(before.st_ino, before.st_mode));
    EXPECT_TRUE(fs::is_symlink(d / "sram.sav"));
    for (const auto& e : fs::directory_iterator(d))
      EXPECT_FALSE(e.path().string().ends_with(".bad")) << e.path();
    auto write = write_file(d / "sram.sav", std::string_view("new"));
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().message(), "write " + quoted_path(d / "sram.sav") + ": " +
                                           (S_ISDIR(after.st_mode) ? "Is a directory" : "not a regular file"));
    // Still listed: a refused file put there later is kept, not written over.
    EXPECT_TRUE(files.contains(d / "sram.sav"));
    fs::remove(d / "sram.sav");
    ASSERT_TRUE(write_file(d / "sram.sav", std::string_view("broken again")));
    auto later = files.set_aside(d / "sram.sav", [](const fs::path&) { return false; });
    ASSERT_TRUE(later && *later);
    EXPECT_EQ(read_text(**later).value_or("-"), "broken again");
  }
  fs::remove_all(scratch() / "family");
}

// The one move to a free numbered name, of a folder as of a file: the first name that nothing
// holds, where the filesystem refuses to replace a name and where it takes no rename flags alike.
// Nothing at a taken name is replaced, an empty folder included; with every name taken nothing
// moves.
TEST(File, AMoveToAFreeNumberedNameReplacesNothing) {
  for (const bool folder : {true, false})
    for (const bool no_noreplace : {false, true}) {
      SCOPED_TRACE(std::string(folder ? "a folder" : "a file") + (no_noreplace ? ", no rename flags" : ""));
      const fs::path d = empty_scratch("free-name");
      fs::create_directory(d / "n1");
      ASSERT_TRUE(write_file(d / "n2", std::string_view("two")));
      fs::create_symlink("nowhere", d / "n3");
      fs::create_directories(d / "n4/inside");
      if (folder) fs::create_directory(d / "from");
      ASSERT_TRUE(write_file(folder ? d / "from/a" : d / "from", std::string_view("a")));
      const int dir = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(dir, 0);
      g_no_noreplace = no_noreplace;
      auto moved = move_to_free_name(dir, "from", 1, 9, [](unsigned n) { return fs::path("n" + std::to_string(n)); });
      auto none =
          move_to_free_name(AT_FDCWD, d / "n5", 1, 4, [&](unsigned n) { return d / ("n" + std::to_string(n)); });
      g_no_noreplace = false;
      ::close(dir);
      ASSERT_TRUE(moved) << std::strerror(moved.error());
      EXPECT_EQ(*moved, 5u);
      ASSERT_FALSE(none);
      EXPECT_EQ(none.error(), EEXIST);
      EXPECT_TRUE(fs::is_directory(d / "n1") && fs::is_empty(d / "n1"));
      EXPECT_EQ(read_text(d / "n2").value_or("-"), "two");
      EXPECT_TRUE(fs::is_symlink(d / "n3"));
      EXPECT_TRUE(fs::is_directory(d / "n4/inside"));
      EXPECT_EQ(read_text(folder ? d / "n5/a" : d / "n5").value_or("-"), "a");
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename().string());
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, (std::vector<std::string>{"n1", "n2", "n3", "n4", "n5"}));
    }
  fs::remove_all(scratch() / "free-name");
}

// The kept copies' names: NAME.bad, then NAME.N.bad from 2, and no other name of that shape.
TEST(File, KeptCopiesAreNamedAsOneFamily) {
  EXPECT_EQ(bad_path("d/sram.sav"), fs::path("d/sram.sav.bad"));
  EXPECT_EQ(bad_path("d/sram.sav", 1), fs::path("d/sram.sav.bad"));
  EXPECT_EQ(bad_path("d/sram.sav", 2), fs::path("d/sram.sav.2.bad"));
  EXPECT_EQ(bad_path("d/sram.sav", 17), fs::path("d/sram.sav.17.bad"));
  struct Case {
    const char* name;
    bool kept;
  };
  const Case cases[] = {
      {"sram.sav.bad", true},    {"sram.sav.2.bad", true},   {"sram.sav.10.bad", true},
      {"sram.sav", false},       {"sram.sav.1.bad", false},  {"sram.sav.02.bad", false},
      {"sram.sav..bad", false},  {"sram.sav.x.bad", false},  {"sram.sav.2.bad.bad", false},
      {"sram.sav.2.Bad", false}, {"xsram.sav.bad", false},   {"sram.sav-2.bad", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_bad_name_of("sram.sav", c.name), c.kept) << c.name;
  for (unsigned n : {1u, 2u, 9u, 10u, 123u})
    EXPECT_TRUE(is_bad_name_of("a.json", bad_path("a.json", n).filename().string())) << n;
  EXPECT_FALSE(is_bad_name_of("", ".bad"));
}

// A listed file that changed since it was refused is not the one that was refused: it is read
// again, stays where it is when it reads now, and only a file that is still refused moves aside.
TEST(File, OnlyTheVeryFileThatWasRefusedIsSetAside) {
  fs::path d = scratch() / "refused";
  fs::create_directories(d / "real");
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;  // after the listing
    bool reads_now;                              // the reread's answer
    int rereads;
    std::optional<std::string> kept;  // what the .bad holds; none: no .bad
    std::string left;                 // what the path holds afterwards ("" = nothing)
  };
  const Case cases[] = {
      {"unchanged: kept without a second read", [](const fs::path&) {}, false, 0, "{broken", ""},
      {"a restored backup that reads: stays", [](const fs::path& p) { ASSERT_TRUE(write_file(p, std::string_view("{\"good\": 1}"))); },
       true, 1, std::nullopt, "{\"good\": 1}"},
      {"another broken file: the newer one is kept",
       [](const fs::path& p) { ASSERT_TRUE(write_file(p, std::string_view("{broken again"))); }, false, 1,
       "{broken again", ""},
      {"the same bytes with a new time: read again", [](const fs::path& p) {
         struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
       }, true, 1, std::nullopt, "{broken"},
      {"the same size written in place, its old time put back: read again", [](const fs::path& p) {
         struct stat before{};
         ASSERT_EQ(::stat(p.c_str(), &before), 0);
         // File times move in clock ticks: the write comes after the next one.
         struct timespec now{};
         do {
           std::this_thread::yield();
           ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
         } while (std::pair(now.tv_sec, now.tv_nsec) <= std::pair(before.st_ctim.tv_sec, before.st_ctim.tv_nsec));
         int fd = ::open(p.c_str(), O_WRONLY | O_TRUNC);
         ASSERT_GE(fd, 0);
         EXPECT_EQ(::write(fd, "{\"a\":1}", 7), 7);  // as long as "{broken"
         ::close(fd);
         struct timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
       }, true, 1, std::nullopt, "{\"a\":1}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = d / "a.json";
    fs::remove(p);
    fs::remove(bad_path(p));
    ASSERT_TRUE(write_file(p, std::string_view("{broken")));
    Unreadable files;
    files.add(p);
    c.change(p);
    int rereads = 0;
    auto kept = files.set_aside(p, [&](const fs::path& at) {
      EXPECT_EQ(at, p);
      ++rereads;
      return c.reads_now;
    });
    ASSERT_TRUE(kept) << kept.error().message();
    EXPECT_EQ(rereads, c.rereads);
    EXPECT_EQ(kept->has_value(), c.kept.has_value());
    EXPECT_FALSE(files.contains(p));
    if (c.kept) {
      EXPECT_EQ(read_text(bad_path(p)).value_or("-"), *c.kept);
    }
    EXPECT_EQ(fs::exists(bad_path(p)), c.kept.has_value());
    EXPECT_EQ(read_text(p).value_or(""), c.left);
  }
  // A linked file is kept beside its target, and the link stays for the write that follows.
  ASSERT_TRUE(write_file(d / "real" / "b.sav", std::string_view("short")));
  fs::create_symlink("real/b.sav", d / "b.sav");
  Unreadable files;
  files.add(d / "b.sav");
  auto kept = files.set_aside(d / "b.sav", [](const fs::path&) { return false; });
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ(**kept, d / "real" / "b.sav.bad");
  EXPECT_EQ(read_text(d / "real" / "b.sav.bad").value_or(""), "short");
  EXPECT_TRUE(fs::is_symlink(d / "b.sav"));
  fs::remove_all(d);
}

namespace {

bool folder_synced(const fs::path& dir) {
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) return false;
  std::lock_guard lock(g_sync_mu);
  return std::ranges::find(g_synced_folders, std::pair(st.st_dev, st.st_ino)) != g_synced_folders.end();
}

// What `f` returns, run in a child process; a child that did not exit says how it ended.
std::string in_child(const std::function<std::string()>& f) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string out = f();
    (void)!::write(fds[1], out.data(), out.size());
    std::_Exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return out;
}

// A small filesystem mounted on `at` for the life of the value, when this machine allows it.
struct SmallDisk {
  explicit SmallDisk(const fs::path& at) : at(at) {
    fs::create_directories(at);
    mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64k") == 0;
    if (!mounted) why = std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted) ::umount2(at.c_str(), MNT_DETACH);
  }
  fs::path at;
  bool mounted = false;
  std::string why;
};

}  // namespace

// The player's files under every way a write can meet them: written through a link (the link
// stays), refused when read-only or when the link leads to something that is not a regular file
// (which stays what it was), failed whole (the old file intact) when the disk is full or the
// file-size limit is reached; whole when each write takes a few bytes; never a temporary file
// left, and the folder synced after a rename.
TEST(File, WritesKeepThePlayersFiles) {
  enum class As { Root, Nobody, FileSizeLimit, SmallDisk, ShortWrites };
  enum class Kind { File, Fifo, Device, Socket };
  struct Case {
    const char* name;
    // Builds the files in the folder; the path written (empty: this machine cannot, said why).
    std::function<fs::path(const fs::path&)> make;
    As as;
    size_t size;              // bytes written
    std::string cause;        // empty: the write succeeds
    std::string holder;       // the file that holds the new bytes, or the old ones after a failure
    std::vector<std::string> links;  // still symbolic links afterwards
    Kind kind = Kind::File;   // what the holder is, and stays
  };
  const dev_t null_device = ::makedev(1, 3);
  auto fifo = [](const fs::path& p) {
    fs::create_directories(p.parent_path());
    EXPECT_EQ(::mkfifo(p.c_str(), 0666), 0) << std::strerror(errno);
  };
  auto old_file = [](const fs::path& p, fs::perms perms = fs::perms(0644)) {
    fs::create_directories(p.parent_path());
    EXPECT_TRUE(write_file(p, std::string_view("old")));
    fs::permissions(p, perms);
  };
  const Case cases[] = {
      {"a link into another folder",
       [&](const fs::path& d) {
         old_file(d / "synced" / "sram.sav");
         fs::create_symlink("synced/sram.sav", d / "sram.sav");
         return d / "sram.sav";
       },
       As::Root, 16, "", "synced/sram.sav", {"sram.sav"}},
      {"a link to a link",
       [&](const fs::path& d) {
         old_file(d / "dots" / "vl-native.json");
         fs::create_symlink(d / "dots" / "vl-native.json", d / "middle.json");
         fs::create_symlink("middle.json", d / "vl-native.json");
         return d / "vl-native.json";
       },
       As::Root, 16, "", "dots/vl-native.json", {"vl-native.json", "middle.json"}},
      {"a dangling link: its target is made",
       [&](const fs::path& d) {
         fs::create_directories(d / "dots");
         fs::create_symlink("dots/launcher.json", d / "launcher.json");
         return d / "launcher.json";
       },
       As::Root, 16, "", "dots/launcher.json", {"launcher.json"}},
      {"a read-only file, even for root",
       [&](const fs::path& d) {
         old_file(d / "sram.sav", fs::perms(0444));
         return d / "sram.sav";
       },
       As::Root, 16, "Permission denied", "sram.sav", {}},
      {"a read-only file behind a link",
       [&](const fs::path& d) {
         old_file(d / "real" / "sram.sav", fs::perms(0444));
         fs::create_symlink("real/sram.sav", d / "sram.sav");
         return d / "sram.sav";
       },
       As::Root, 16, "Permission denied", "real/sram.sav", {"sram.sav"}},
      {"a read-only folder, even for root",
       [&](const fs::path& d) {
         old_file(d / "ro" / "sram.sav");
         fs::permissions(d / "ro", fs::perms(0555));
         return d / "ro" / "sram.sav";
       },
       As::Root, 16, "Permission denied", "ro/sram.sav", {}},
      {"a file this user may not write, in a folder it may",
       [&](const fs::path& d) {
         old_file(d / "open" / "sram.sav");
         fs::permissions(d / "open", fs::perms(0777));
         return d / "open" / "sram.sav";
       },
       As::Nobody, 16, "Permission denied", "open/sram.sav", {}},
      {"a folder this user may not write",
       [&](const fs::path& d) {
         old_file(d / "closed" / "sram.sav", fs::perms(0666));
         return d / "closed" / "sram.sav";
       },
       As::Nobody, 16, "Permission denied", "closed/sram.sav", {}},
      {"past the file-size limit",
       [&](const fs::path& d) {
         old_file(d / "vl-native.json");
         return d / "vl-native.json";
       },
       As::FileSizeLimit, 4096, "File too large", "vl-native.json", {}},
      {"a full disk",
       [&](const fs::path& d) {
         old_file(d / "disk" / "sram.sav");
         return d / "disk" / "sram.sav";
       },
       As::SmallDisk, 256 << 10, "No space left on device", "disk/sram.sav", {}},
      {"writes that take a few bytes at a time",
       [&](const fs::path& d) {
         old_file(d / "sram.sav");
         return d / "sram.sav";
       },
       As::ShortWrites, 8192, "", "sram.sav", {}},
      {"a link to a FIFO",
       [&](const fs::path& d) {
         fifo(d / "pipes" / "null");
         fs::create_symlink("pipes/null", d / "vl-native.json");
         return d / "vl-native.json";
       },
       As::Root, 16, "not a regular file", "pipes/null", {"vl-native.json"}, Kind::Fifo},
      {"a link to a device",
       [&](const fs::path& d) {
         fs::create_directories(d / "fakedev");
         fs::create_directories(d / "data");
         if (::mknod((d / "fakedev" / "null").c_str(), S_IFCHR | 0666, null_device) != 0) {
           std::printf("[ SKIPPED  ] a link to a device: no device can be made here (%s)\n", std::strerror(errno));
           return fs::path();
         }
         fs::create_symlink("../fakedev/null", d / "data" / "dev.json");
         return d / "data" / "dev.json";
       },
       As::Root, 2888, "not a regular file", "fakedev/null", {"data/dev.json"}, Kind::Device},
      {"a link to a socket",
       [&](const fs::path& d) {
         fs::create_directories(d / "run");
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un at{};
         at.sun_family = AF_UNIX;
         const std::string where = (d / "run" / "sock").string();
         std::strncpy(at.sun_path, where.c_str(), sizeof at.sun_path - 1);
         EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0) << std::strerror(errno);
         ::close(fd);
         fs::create_symlink("run/sock", d / "sram.sav");
         return d / "sram.sav";
       },
       As::Root, 16, "not a regular file", "run/sock", {"sram.sav"}, Kind::Socket},
      {"a link to a FIFO in a folder this user may not write",
       [&](const fs::path& d) {
         fifo(d / "pipes" / "null");
         fs::create_directories(d / "open");
         fs::permissions(d / "open", fs::perms(0777));
         fs::create_symlink("../pipes/null", d / "open" / "vl-native.json");
         return d / "open" / "vl-native.json";
       },
       As::Nobody, 16, "not a regular file", "pipes/null", {"open/vl-native.json"}, Kind::Fifo},
      {"a folder this user may write and search but not read",
       [&](const fs::path& d) {
         old_file(d / "wx" / "sram.sav", fs::perms(0666));
         fs::permissions(d / "wx", fs::perms(0333));
         return d / "wx" / "sram.sav";
       },
       As::Nobody, 16, "", "wx/sram.sav", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path d = scratch() / "writes";
    fs::remove_all(d);
    fs::create_directories(d);
    std::optional<SmallDisk> disk;
    if (c.as == As::SmallDisk) {
      disk.emplace(d / "disk");
      if (!disk->mounted) {
        std::printf("[ SKIPPED  ] %s: no small filesystem can be mounted here (%s)\n", c.name, disk->why.c_str());
        continue;
      }
    }
    const fs::path target = c.make(d);
    if (target.empty()) continue;
    std::string bytes(c.size, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char('a' + i % 23);  // a part written twice shows
    auto write = [&] {
      auto w = write_file(target, std::string_view(bytes));
      return w ? std::string() : w.error().message();
    };
    std::string got;
    switch (c.as) {
      case As::Root:
      case As::SmallDisk: got = write(); break;
      case As::ShortWrites:
        g_short_writes = 7;
        got = write();
        g_short_writes = 0;
        break;
      case As::Nobody:
        got = in_child([&] {
          if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return std::string("no other user");
          return write();
        });
        break;
      case As::FileSizeLimit:
        got = in_child([&] {
          vl_base::install_process_handlers();
          const rlimit small{1024, 1024};
          if (::setrlimit(RLIMIT_FSIZE, &small) != 0) return std::string("no limit");
          return write();
        });
        break;
    }
    if (got == "no other user") {
      std::printf("[ SKIPPED  ] %s: cannot run as another user here\n", c.name);
      continue;
    }
    EXPECT_EQ(got, c.cause.empty() ? "" : "write " + quoted_path(target) + ": " + c.cause);
    struct stat held{};
    ASSERT_EQ(::lstat((d / c.holder).c_str(), &held), 0) << c.holder;
    switch (c.kind) {
      case Kind::File: EXPECT_EQ(read_text(d / c.holder).value_or("-"), c.cause.empty() ? bytes : "old"); break;
      case Kind::Fifo: EXPECT_TRUE(S_ISFIFO(held.st_mode)) << std::oct << held.st_mode; break;
      case Kind::Device:
        EXPECT_TRUE(S_ISCHR(held.st_mode)) << std::oct << held.st_mode;
        EXPECT_EQ(held.st_rdev, null_device);
        break;
      case Kind::Socket: EXPECT_TRUE(S_ISSOCK(held.st_mode)) << std::oct << held.st_mode; break;
    }
    if (c.cause.empty() && c.as != As::Nobody) {
      EXPECT_TRUE(folder_synced((d / c.holder).parent_path()));
    }
    for (const std::string& link : c.links) EXPECT_TRUE(fs::is_symlink(d / link)) << link;
    for (const auto& e : fs::recursive_directory_iterator(d))
      EXPECT_EQ(e.path().filename().string().find("tmp-"), std::string::npos) << e.path();
    disk.reset();
    fs::remove_all(d);
  }
}

// This program's temporary files beside a file that no writer holds go at its next successful
// write: a crashed run's, whatever process id its name carries (this one's included). A player's
// file of a like name (an earlier version's temporary file included), something that is not a
// regular file, one beside another file, and the file of a write still going on stay: in this
// process or in another that its name's process id does not show (another namespace or host).
TEST(File, OnlyACrashedRunsTemporaryFileGoesAtTheNextWrite) {
  const fs::path d = empty_scratch("leftovers");
  fs::create_directories(d / "elsewhere");
  const pid_t dead = ::fork();
  if (dead == 0) std::_Exit(0);
  ::waitpid(dead, nullptr, 0);
  const std::string gone_pid = std::to_string(dead);
  const std::string marked = "sram.sav.vorlen-tmp-" + gone_pid + "-";
  enum class Kind { File, Fifo, Link, Folder, HeldHere, HeldElsewhere };
  struct Leftover {
    std::string name;
    Kind kind;
    bool goes;       // at the first write
    bool goes_later; // at a write after its writer ended
  };
  const Leftover leftovers[] = {
      {marked + "0", Kind::File, true, true},
      {"sram.sav.vorlen-tmp-" + std::to_string(::getpid()) + "-999999", Kind::File, true, true},
      {"sram.sav.vorlen-tmp-1-0", Kind::File, true, true},
      {"sram.sav.tmp-" + gone_pid + "-0", Kind::File, false, false},
      {"sram.sav.tmp-2024-12", Kind::File, false, false},
      {"sram.sav.tmp-notes", Kind::File, false, false},
      {"sram.sav.vorlen-tmp-" + gone_pid, Kind::File, false, false},
      {marked + "x", Kind::File, false, false},
      {"sram-ABC123.sav.vorlen-tmp-" + gone_pid + "-0", Kind::File, false, false},
      {"old-sram.sav.vorlen-tmp-" + gone_pid + "-0", Kind::File, false, false},
      {marked + "1", Kind::Fifo, false, false},
      {marked + "2", Kind::Link, false, false},
      {marked + "3", Kind::Folder, false, false},
      {marked + "4", Kind::HeldHere, false, true},
      {marked + "5", Kind::HeldElsewhere, false, true},
  };
  int held_here = -1;
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  pid_t writer = -1;
  for (const Leftover& l : leftovers) {
    const fs::path p = d / l.name;
    switch (l.kind) {
      case Kind::File: ASSERT_TRUE(write_file(p, std::string_view("half"))); break;
      case Kind::Fifo: ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); break;
      case Kind::Link:
        ASSERT_TRUE(write_file(d / "elsewhere" / "keep", std::string_view("kept")));
        fs::create_symlink("elsewhere/keep", p);
        break;
      case Kind::Folder: fs::create_directories(p); break;
      case Kind::HeldHere:
        held_here = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(held_here, 0);
        ASSERT_EQ(::flock(held_here, LOCK_EX | LOCK_NB), 0);
        break;
      case Kind::HeldElsewhere:
        writer = ::fork();
        if (writer == 0) {
          ::close(go[1]);
          const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
          const char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
          (void)!::write(ready[1], &ok, 1);
          char c;
          (void)!::read(go[0], &c, 1);  // until the test lets go
          std::_Exit(0);
        }
        char ok = 0;
        ASSERT_EQ(::read(ready[0], &ok, 1), 1);
        ASSERT_EQ(ok, 'y');
        break;
    }
  }
  ASSERT_FALSE(write_file(d / "no-such-folder" / "sram.sav", std::string_view("x")));
  ASSERT_TRUE(fs::exists(d / leftovers[0].name));
  auto check = [&](bool later) {
    for (const Leftover& l : leftovers)
      EXPECT_EQ(fs::exists(fs::symlink_status(d / l.name)), !(later ? l.goes_later : l.goes)) << l.name;
    EXPECT_EQ(read_text(d / "elsewhere" / "keep").value_or(""), "kept");
    EXPECT_EQ(read_text(d / "sram.sav").value_or(""), later ? "again" : "whole");
  };
  ASSERT_TRUE(write_file(d / "sram.sav", std::string_view("whole")));
  check(false);
  // Both writers end without a rename, as a crash would: the next write clears their files.
  ::close(held_here);
  ::close(go[1]);
  ::waitpid(writer, nullptr, 0);
  ASSERT_TRUE(write_file(d / "sram.sav", std::string_view("again")));
  check(true);
  for (int fd : {ready[0], ready[1], go[0]}) ::close(fd);
  fs::remove_all(d);
}

// Just before a write's rename, another process writes the same file: its clean-up leaves the
// first write's temporary file, and both writes land in turn.
TEST(File, AWriteUnderWayKeepsItsTemporaryFile) {
  const fs::path d = empty_scratch("two");
  ASSERT_TRUE(write_file(d / "sram.sav", std::string_view("old")));
  std::string during, theirs;
  g_on_rename = [&](const std::string& name) {
    during = name;
    theirs = in_child([&] {
      auto w = write_file(d / "sram.sav", std::string_view("theirs"));
      return w ? read_text(d / "sram.sav").value_or("-") : w.error().message();
    });
  };
  auto mine = write_file(d / "sram.sav", std::string_view("mine"));
  EXPECT_TRUE(mine) << mine.error().message();
  EXPECT_TRUE(during.starts_with("sram.sav.vorlen-tmp-")) << during;
  EXPECT_EQ(theirs, "theirs");
  EXPECT_EQ(read_text(d / "sram.sav").value_or(""), "mine");
  EXPECT_EQ(std::distance(fs::directory_iterator(d), fs::directory_iterator()), 1);
  fs::remove_all(d);
}

namespace {

std::string last_synced_file() {
  std::lock_guard lock(g_sync_mu);
  return g_last_synced_file;
}

// Crashed runs' temporary files under this process's next two temporary names for "out.json" in
// `d`, then a write of it: what went wrong, or nothing.
std::string write_over_own_leftovers(const fs::path& d) {
  if (!write_file(d / "probe", std::string_view("p"))) return "no probe written";
  const std::string probe = last_synced_file();
  const std::string own = ".vorlen-tmp-" + std::to_string(::getpid()) + "-";
  if (!probe.starts_with("probe" + own)) return "probe written as " + probe;
  const unsigned long next = std::stoul(probe.substr(probe.rfind('-') + 1)) + 1;
  for (unsigned long n : {next, next + 1}) {
    const fs::path p = d / ("out.json" + own + std::to_string(n));
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, "half", 4) != 4) return "no leftover made";
    ::close(fd);
  }
  auto w = write_file(d / "out.json", std::string_view("whole"));
  if (!w) return w.error().message();
  if (last_synced_file() != "out.json" + own + std::to_string(next + 2))
    return "written through " + last_synced_file();
  return "";
}

// What is in the folder afterwards: the two files written, no temporary file.
void expect_only_the_written_files(const fs::path& d) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename().string());
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"out.json", "probe"}));
  EXPECT_EQ(read_text(d / "out.json").value_or(""), "whole");
}

}  // namespace

// A leftover under the name this process would use next (a crashed run of the same process id: a
// reused id, PID 1 in a container) does not block the write: another name is taken, and the
// leftover is a crashed run's file that goes.
TEST(File, ALeftoverWithThisProcessIdIsACrashedRunsFile) {
  const fs::path d = empty_scratch("own");
  EXPECT_EQ(write_over_own_leftovers(d), "");
  expect_only_the_written_files(d);
  fs::remove_all(d);

  // The same as PID 1 of a PID namespace of its own, where this machine allows one.
  fs::create_directories(d);
  const std::string got = in_child([&] {
    if (::unshare(CLONE_NEWPID) != 0) return std::string("SKIP ") + std::strerror(errno);
    return in_child([&] { return ::getpid() == 1 ? write_over_own_leftovers(d) : std::string("not PID 1"); });
  });
  if (got.starts_with("SKIP ")) {
    std::printf("[ SKIPPED  ] as PID 1: no PID namespace can be made here (%s)\n", got.c_str() + 5);
  } else {
    EXPECT_EQ(got, "");
    expect_only_the_written_files(d);
  }
  fs::remove_all(d);
}

// A folder whose sync fails after the rename: the file holds the new bytes, and the error says
// the sync and the folder, not a write that did not happen.
TEST(File, AFailedFolderSyncIsSaidAsSuch) {
  const fs::path d = empty_scratch("unsynced");
  ASSERT_TRUE(write_file(d / "sram.sav", std::string_view("old")));
  g_folder_sync_fails = true;
  auto w = write_file(d / "sram.sav", std::string_view("new"));
  g_folder_sync_fails = false;
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "sync " + quoted_path(d) + ": Input/output error");
  EXPECT_EQ(read_text(d / "sram.sav").value_or(""), "new");
  fs::remove_all(d);
}

// The checks that keep a clean-up and a writer from taking each other's files, where the races
// they guard against are staged at the lock: a name that a crashed run's leftover held and a live
// writer's file holds by the time the clean-up has the leftover locked stays; a writer whose fresh
// file a clean-up took before the writer could lock it writes through another name. And a crashed
// run's leftover that its user may only read (marked 0444) goes at that user's next write.
TEST(File, TheCleanUpAndTheWriterTakeOnlyTheFileTheirNameHolds) {
  const pid_t dead = ::fork();
  if (dead == 0) std::_Exit(0);
  ::waitpid(dead, nullptr, 0);
  const std::string leftover = "sram.sav.vorlen-tmp-" + std::to_string(dead) + "-0";
  const std::string own = "sram.sav.vorlen-tmp-" + std::to_string(::getpid()) + "-";
  enum class As { Root, Nobody };
  struct Case {
    const char* name;
    As as;
    std::function<bool(const std::string&)> lock_of;  // the file whose lock stages the race
    std::function<void(const fs::path& d, const std::string& name)> race;
    std::vector<std::string> left;  // the folder's names afterwards, besides sram.sav
  };
  int live = -1;
  const Case cases[] = {
      {"a live writer's file under a cleared leftover's name", As::Root,
       [&](const std::string& n) { return n == leftover; },
       [&](const fs::path& d, const std::string& n) {
         // Another clean-up removed the leftover; a writer elsewhere made the name its own.
         ::unlink((d / n).c_str());
         live = ::open((d / n).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
         EXPECT_EQ(::syscall(SYS_flock, live, LOCK_EX | LOCK_NB), 0);
         EXPECT_EQ(::write(live, "live", 4), 4);
       },
       {leftover}},
      {"a fresh temporary file taken by a clean-up", As::Root, [&](const std::string& n) { return n.starts_with(own); },
       [](const fs::path& d, const std::string& n) { ::unlink((d / n).c_str()); }, {}},
      {"a crashed run's read-only leftover", As::Nobody, nullptr, nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path d = empty_scratch("guards");
    ASSERT_TRUE(write_file(d / "sram.sav", std::string_view("old")));
    ASSERT_TRUE(write_file(d / leftover, std::string_view("half")));
    if (c.as == As::Nobody) {
      fs::permissions(d, fs::perms(0777));
      fs::permissions(d / leftover, fs::perms(0444));
      ASSERT_EQ(::chown((d / leftover).c_str(), 65534, 65534), 0);
      ASSERT_EQ(::chown((d / "sram.sav").c_str(), 65534, 65534), 0);
    }
    g_lock_of = c.lock_of;
    if (c.race) g_on_lock = [&](const std::string& n) { c.race(d, n); };
    const std::string got = c.as == As::Root ? [&] {
      auto w = write_file(d / "sram.sav", std::string_view("new"));
      return w ? std::string() : w.error().message();
    }()
                                             : in_child([&] {
                                                 if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 ||
                                                     ::setuid(65534) != 0)
                                                   return std::string("no other user");
                                                 auto w = write_file(d / "sram.sav", std::string_view("new"));
                                                 return w ? std::string() : w.error().message();
                                               });
    EXPECT_FALSE(g_on_lock) << "the race was not staged";
    g_on_lock = nullptr;
    if (got == "no other user") {
      std::printf("[ SKIPPED  ] %s: cannot run as another user here\n", c.name);
      fs::remove_all(d);
      continue;
    }
    EXPECT_EQ(got, "");
    EXPECT_EQ(read_text(d / "sram.sav").value_or("-"), "new");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(d))
      if (e.path().filename() != "sram.sav") names.push_back(e.path().filename().string());
    EXPECT_EQ(names, c.left);
    if (!c.left.empty()) {
      EXPECT_EQ(read_text(d / leftover).value_or("-"), "live");
    }
    if (live >= 0) ::close(live);
    live = -1;
    fs::remove_all(d);
  }
}

// A clean-up that takes each temporary name this write makes, round after round: the write gives up
// after its bound with the system's error, having written nowhere, and the file keeps its bytes.
TEST(File, AWriteWhoseEveryTemporaryNameIsTakenGivesUp) {
  const fs::path d = empty_scratch("all-taken");
  ASSERT_TRUE(write_file(d / "sram.sav", std::string_view("old")));
  const std::string own = "sram.sav.vorlen-tmp-" + std::to_string(::getpid()) + "-";
  int rounds = 0;
  std::function<void(const std::string&)> take = [&](const std::string& n) {
    ::unlink((d / n).c_str());
    ++rounds;
    g_on_lock = take;
  };
  g_lock_of = [&](const std::string& n) { return n.starts_with(own); };
  g_on_lock = take;
  auto w = write_file(d / "sram.sav", std::string_view("new"));
  g_on_lock = nullptr;
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "write " + quoted_path(d / "sram.sav") + ": File exists");
  EXPECT_GT(rounds, 1);
  EXPECT_EQ(read_text(d / "sram.sav").value_or("-"), "old");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"sram.sav"});
  fs::remove_all(d);
}
