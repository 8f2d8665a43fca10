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
#include "vl_net/ice.hpp"

namespace {

using vl_base::file::quoted_path;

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

// An --ice mistake names the entry by its place (and the file and line for "@PATH"), never by its
// text: a mistyped key, a credential cut by a blank, a file of something else. The parser and the
// program give the same line, exit status 2.
TEST(NativeProgram, IceMistakesNameThePlaceNotTheSecret) {
  vl_native::scratch::ScratchDir dir;
  auto file = [&](const std::string& name, const std::string& text) {
    const std::string path = (dir / name).string();
    EXPECT_TRUE(vl_base::file::write_file(path, text, 0600)) << path;
    return path;
  };
  const std::string mistyped = file("mistyped.txt", "turn:relay.example.org:3478\nusername=ann\ncredentail=s3cretTOKEN\n");
  const std::string blank =
      file("blank.txt", "turn:relay.example.org:3478 username=ann credential=\"s3cret TOKEN\"\n");
  const std::string other = file("other.txt", "root:x:0:0:root:/root:/bin/bash\ndaemon:x:1:1::/usr/sbin:/usr/sbin/nologin\n");
  const std::string link = (dir / "link").string();
  std::filesystem::create_symlink(other, link);
  auto refused = [](const std::string& source, const char* text) {
    return source + ": " + vl_net::ice::IceParseError{text}.message();
  };
  const struct {
    std::string value;
    const char* secret;
    std::string error;
  } cases[] = {
      {"@" + mistyped, "s3cret", refused("--ice " + quoted_path(mistyped), "entry 3 on line 3 is not a stun:/turn: URL")},
      {"@" + blank, "TOKEN", refused("--ice " + quoted_path(blank), "entry 4 on line 1 is not a stun:/turn: URL")},
      {"@" + link, "root:", refused("--ice " + quoted_path(link), "entry 1 on line 1 is not a stun:/turn: URL")},
      {"turn:relay.example.org:3478 username=ann credentail=s3cretTOKEN", "s3cret",
       refused("--ice", "entry 3 is not a stun:/turn: URL")},
      {"turn:relay.example.org:3478 username=ann credential=s3cret TOKEN", "TOKEN",
       refused("--ice", "entry 4 is not a stun:/turn: URL")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const Args args{"--ice", c.value};
    auto parsed = vl_native::parse_native_args(args);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), c.error + "\n" + std::string(vl_native::usage()));
    const Child program = run_program(args);
    EXPECT_EQ(program.status, 2);
    EXPECT_EQ(program.out, "");
    EXPECT_EQ(program.err, parsed.error() + "\n");
    EXPECT_EQ(program.err.find(c.secret), std::string::npos);
  }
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
