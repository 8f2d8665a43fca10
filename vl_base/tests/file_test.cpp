#include "vl_base/file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;
using namespace vl_base::file;

namespace {
fs::path scratch() {
  fs::path d = fs::temp_directory_path() / ("vl_file_test_" + std::to_string(::getpid()));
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
  EXPECT_EQ(big.error().message(), "read " + (d / "big").string() + ": file too large (100 bytes, at most 99)");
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

#include "vl_base/fatal.hpp"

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

  EXPECT_EQ(files.set_aside(d / "other.json"), std::nullopt);
  auto moved = files.set_aside(d / "./a.json");
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, d / "a.json.bad");
  EXPECT_EQ(*read_text(d / "a.json.bad"), "{broken");  // whole, over the older one
  EXPECT_FALSE(fs::exists(d / "a.json"));
  // Once: a later write to the path replaces what this run wrote.
  ASSERT_TRUE(write_file(d / "a.json", std::string_view("{}")));
  EXPECT_EQ(files.set_aside(d / "a.json"), std::nullopt);
  EXPECT_EQ(*read_text(d / "a.json"), "{}");

  // A file gone since it was listed needs no keeping; one that cannot move blocks the write.
  ASSERT_TRUE(write_file(d / "b.sav", std::string_view("short")));
  files.add(d / "b.sav");
  fs::remove(d / "b.sav");
  EXPECT_EQ(files.set_aside(d / "b.sav"), std::nullopt);
  ASSERT_TRUE(write_file(d / "c.sav", std::string_view("short")));
  fs::create_directories(d / "c.sav.bad" / "full");
  files.add(d / "c.sav");
  auto blocked = files.set_aside(d / "c.sav");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message().rfind("keep " + (d / "c.sav").string() + ": ", 0), 0u)
      << blocked.error().message();
  EXPECT_TRUE(files.contains(d / "c.sav"));
  EXPECT_EQ(*read_text(d / "c.sav"), "short");
  fs::remove_all(d);
}
