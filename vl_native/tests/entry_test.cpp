// The vl-native program as a child process: where each kind of argument list goes, what lands on
// standard output and standard error, and the exit statuses.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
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

// Runs the program with no display, no VL_ROM and an empty standard input, `env` added to its
// environment; a program still running after a generous deadline is killed (status -1).
Child run_program(const Args& args, const Args& env = {}) {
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
  std::vector<std::string> env_text{"HOME=" + dir.path().string(), "PATH=/usr/bin:/bin"};
  env_text.insert(env_text.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  Child c;
  if (posix_spawn(&pid, VL_NATIVE_BIN, &actions, nullptr, argv.data(), envp.data()) == 0) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);;) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        if (WIFEXITED(status)) c.status = WEXITSTATUS(status);
        break;
      }
      if (std::chrono::steady_clock::now() >= until) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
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

// With no desktop display the windowed game ends at once with one line that says so and opens
// nothing, however the display is missing; a driver the player names is still the one tried.
TEST(NativeProgram, NoDesktopDisplayIsOneLineAndStatusOne) {
  vl_native::scratch::ScratchDir runtime;  // no Wayland socket in it
  const std::string xdg = "XDG_RUNTIME_DIR=" + runtime.path().string();
  const std::string advice = "; start the game from a desktop session, or use --headless to run without a display\n";
  const std::string unset =
      "vl-native: event loop: no desktop display was found (DISPLAY is not set, WAYLAND_DISPLAY is not set)" + advice;
  const struct {
    Args env;
    std::string line;
  } cases[] = {
      {{}, unset},
      {{"SDL_VIDEODRIVER=", xdg}, unset},
      {{"DISPLAY=:97\x1b", "WAYLAND_DISPLAY=wayland-97", xdg},
       "vl-native: event loop: no desktop display was found (DISPLAY \":97\\u{1b}\" could not be opened, "
       "WAYLAND_DISPLAY \"wayland-97\" could not be opened)" +
           advice},
      {{"SDL_VIDEODRIVER=x11"}, "vl-native: event loop: x11 not available\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.env));
    const Child program = run_program({"--no-discord"}, c.env);
    EXPECT_EQ(program.status, 1) << program.err;
    EXPECT_EQ(program.err, c.line);
    for (const char* opened : {"Opening the game window", "gpu:", "[vl]"})
      EXPECT_EQ(program.err.find(opened), std::string::npos) << opened;
    EXPECT_EQ(program.out, "");
  }
  // Named, the dummy driver is the one tried: it has no GL for the window.
  const Child dummy = run_program({"--no-discord"}, {"SDL_VIDEODRIVER=dummy"});
  EXPECT_EQ(dummy.status, 1);
  EXPECT_NE(dummy.err.find("create window failed: "), std::string::npos) << dummy.err;
  EXPECT_NE(dummy.err.find("(dummy)"), std::string::npos) << dummy.err;
}

}  // namespace
