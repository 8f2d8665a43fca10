// The vl-native program as a child process: where each kind of argument list goes, what lands on
// standard output and standard error, and the exit statuses.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vl_base/file.hpp"
#include "vl_native/args.hpp"
#include "vl_native/headless.hpp"
#include "vl_native/tests/scratch_dir.hpp"

namespace {

using Args = std::vector<std::string>;

struct Child {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the program with no display, no VL_ROM and an empty standard input.
Child run_program(const Args& args) {
  vl_native::scratch::ScratchDir dir;
  const std::string out = (dir / "out").string(), err = (dir / "err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> argv_text{VL_NATIVE_BIN};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string home = "HOME=" + dir.path().string();
  std::string path = "PATH=/usr/bin:/bin";
  std::vector<char*> envp{home.data(), path.data(), nullptr};
  pid_t pid = 0;
  Child c;
  if (posix_spawn(&pid, VL_NATIVE_BIN, &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) c.status = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  c.out = vl_base::file::read_text(out).value_or("?");
  c.err = vl_base::file::read_text(err).value_or("?");
  return c;
}

TEST(NativeProgram, HelpGoesToStandardOutput) {
  for (const char* help : {"--help", "-h"}) {
    const Child c = run_program({help});
    EXPECT_EQ(c.status, 0) << help;
    EXPECT_EQ(c.out, std::string(vl_native::usage()) + "\n");
    EXPECT_EQ(c.err, "");
  }
  const Child h = run_program({"--headless", "--help"});
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.out, std::string(vl_native::headless::usage()) + "\n");
}

TEST(NativeProgram, CommandLineErrorsGoToStandardError) {
  const Child c = run_program({"--rom"});
  EXPECT_EQ(c.status, 2);
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(c.err, "--rom expects a value\n" + std::string(vl_native::usage()) + "\n");
  const Child h = run_program({"--headless", "--verbose"});
  EXPECT_EQ(h.status, 2);
  EXPECT_EQ(h.err, "unknown flag '--verbose'\n" + std::string(vl_native::headless::usage()) + "\n");
}

TEST(NativeProgram, HeadlessAnywhereRunsWithoutADisplay) {
  const Child bare = run_program({"--headless"});
  EXPECT_EQ(bare.status, 0) << bare.err;
  EXPECT_EQ(bare.out,
            "headless ok: frames=0 note: stepped 0 frame(s) via shared app::step_frames (blank input; power-on RAM; "
            "no ROM (synthetic emu))\n");
  EXPECT_EQ(bare.err, "headless: interpreter faults: 0\n");
  const Child late = run_program({"--frames", "2", "--headless"});
  EXPECT_EQ(late.status, 0) << late.err;
  EXPECT_TRUE(late.out.starts_with("headless ok: frames=2 note: stepped 2 frame(s)")) << late.out;
}

}  // namespace
