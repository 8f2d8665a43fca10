/*
 * Checks the log of a run: its line prefix, the hiding of credentials, and where each kind of
 * message ends up. The log is set up once per process, so tests that call init do it in a child
 * and the parent then reads the log file left on disk. The children leave through _Exit or fatal,
 * so a line has to be in the file by then without any cleanup at exit.
 */
#include "vl_native/diag.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "vl_base/fatal.hpp"
#include "vl_base/file.hpp"

namespace fs = std::filesystem;
namespace diag = vl_native::diag;

namespace {

using vl_base::file::quoted_path;
fs::path scratch(const char* name) {
  fs::path d = fs::temp_directory_path() / fmt::format("vl_diag_{}_{}", name, ::getpid());
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}
// A file that cannot be read gives a marker text instead of a failure, so a caller can poll for a
// log that does not exist yet.
std::string slurp(const fs::path& p) {
  auto t = vl_base::file::read_text(p);
  return t ? *t : std::string("<missing>");
}
}  // namespace

TEST(Diag, LinePrefix) {
  // The seconds are padded to 9 characters: 3042 ms gives four blanks and 3.042. 99999.999 fills
  // the field exactly, and 123456.700 widens it rather than losing a digit.
  struct Case {
    uint64_t ms;
    const char* prefix;
  } cases[] = {{0, "[    0.000s] "}, {3042, "[    3.042s] "}, {125500, "[  125.500s] "},
               {123456700, "[123456.700s] "}, {99999999, "[99999.999s] "}};
  for (const auto& c : cases) EXPECT_EQ(diag::line_prefix(c.ms), c.prefix);
}

TEST(Diag, RedactsCredentials) {
  // The hidden part runs from the equals sign to the next blank, so the text after it survives.
  // With nothing after the sign there is nothing to replace.
  EXPECT_EQ(diag::redact("turn:h:3478 username=u credential=s3cr3t stun:x"),
            "turn:h:3478 username=u credential=<redacted> stun:x");
  EXPECT_EQ(diag::redact("credential="), "credential=");
  std::vector<std::string> args = {"--ice", "turn:a credential=pw", "--rom", "a \"b\"\\c.nes"};
  EXPECT_EQ(diag::args_text(args), R"(["--ice", "turn:a credential=<redacted>", "--rom", "a \"b\"\\c.nes"])");
  // A name that would retitle the terminal, clear it and reorder the line reaches the log escaped.
  args = {"--movie", "m\x1b]0;T\x07\x1b[2J\r\x7f\u202eY.fm2", "--seed", "\xff\n"};
  EXPECT_EQ(diag::args_text(args),
            R"(["--movie", "m\u{1b}]0;T\u{7}\u{1b}[2J\r\u{7f}\u{202e}Y.fm2", "--seed", "\xff\n"])");
}

// Each test below runs in a child process: the log is one per process.
TEST(Diag, RotationOverThreeRuns) {
  // Run n must leave its own text in the log and that of run n - 1 in the previous log; the first
  // run has none to keep. The child also checks that a second init returns the same path.
  fs::path d = scratch("rot");
  for (int run = 1; run <= 3; ++run) {
    EXPECT_EXIT(
        {
          auto p = diag::init(d);
          if (!p || diag::init(d) != p) std::_Exit(3);
          diag::breadcrumb("run {}", run);
          diag::breadcrumb("");
          std::_Exit(0);
        },
        testing::ExitedWithCode(0),
        "\\[vl\\] vl-native 0.1.0 on linux x86_64 \\(log: \".*vl-native.log\"\\)\n\\[vl\\] run");
    std::string log = slurp(d / "vl-native.log");
    // The time since start depends on how busy the machine is: only the prefix's shape is fixed.
    size_t text_at = log.find("] ") + 2;
    EXPECT_TRUE(std::regex_match(log.substr(0, text_at), std::regex(R"(\[ *\d+\.\d{3}s\] )"))) << log;
    EXPECT_EQ(log.substr(text_at, log.find('\n') + 1 - text_at),
              fmt::format("vl-native 0.1.0 on linux x86_64 (log: {})\n", quoted_path(d / "vl-native.log")));
    EXPECT_NE(log.find(fmt::format("s] run {}\n", run)), std::string::npos);
    // With a time below 100000 seconds the line has 14 characters: the bracket, 9 for the time,
    // "s] " and the line break.
    EXPECT_EQ(log.substr(log.size() - 14, 1), "[");  // the empty breadcrumb: prefix and line break
    EXPECT_EQ(log.substr(log.size() - 3), "] \n") << log;
    if (run == 1) EXPECT_FALSE(fs::exists(d / "vl-native.prev.log"));
    else EXPECT_NE(slurp(d / "vl-native.prev.log").find(fmt::format("run {}\n", run - 1)), std::string::npos);
  }
  fs::remove_all(d);
}

TEST(Diag, SayGoesToStandardErrorAndTheLog) {
  fs::path d = scratch("say");
  // The line break right before "kept" shows that say prints without the "[vl] " that breadcrumb
  // puts in front. In the log the same text does get the time prefix.
  EXPECT_EXIT(
      {
        if (!diag::init(d)) std::_Exit(3);
        diag::say("kept {} whole", "a.json");
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "\nkept a\\.json whole\n");
  std::string log = slurp(d / "vl-native.log");
  EXPECT_TRUE(log.ends_with("s] kept a.json whole\n")) << log;
  fs::remove_all(d);
}

TEST(Diag, UncreatableLog) {
  fs::path d = scratch("bad");
  ASSERT_TRUE(vl_base::file::write_file(d / "notadir", std::string_view("x")));
  // init fails because a plain file stands where the folder should be, yet a later breadcrumb
  // still reaches standard error.
  EXPECT_EXIT(
      {
        if (diag::init(d / "notadir")) std::_Exit(3);
        diag::breadcrumb("still running");
        std::_Exit(0);
      },
      testing::ExitedWithCode(0),
      "\\[vl\\] could not create \".*notadir/vl-native.log\": Not a directory\n\\[vl\\] still running");
  fs::remove_all(d);
}

TEST(Diag, FatalOnNamedThreadReachesTheLog) {
  fs::path d = scratch("fatal");
  // The thread name has 16 characters, one more than Linux keeps for a thread, so the report
  // cannot take it from the kernel without cutting it. fatal ends the whole process with 101 from
  // that thread, before join returns.
  EXPECT_EXIT(
      {
        diag::init(d);
        std::thread([] {
          vl_base::set_thread_name("discord-presence");
          vl_base::fatal("presence state broken");
        }).join();
      },
      testing::ExitedWithCode(101), "PANIC on thread 'discord-presence': presence state broken\nbacktrace:\n  ");
  std::string log = slurp(d / "vl-native.log");
  size_t at = log.find("s] PANIC on thread 'discord-presence': presence state broken\nbacktrace:\n");
  ASSERT_NE(at, std::string::npos) << log;
  // The text searched for is 72 characters long, so at least 9 more must follow it.
  EXPECT_GT(log.size(), at + 80);  // the stack trace follows
  fs::remove_all(d);
}

// The report goes to the log before standard error: a standard error that blocks (a full pipe
// that nobody reads) cannot keep it out of the log.
TEST(Diag, FatalReachesTheLogWhileStandardErrorBlocks) {
  fs::path d = scratch("blocked");
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  // A plain fork is used because this child is expected to hang and has to be killed by the
  // parent.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!diag::init(d)) std::_Exit(3);
    ::fcntl(p[1], F_SETFL, O_NONBLOCK);
    char fill[4096] = {};
    // Non-blocking mode makes write fail once the pipe is full, which ends the loop. Blocking mode
    // is then restored, so that a later write to standard error hangs.
    while (::write(p[1], fill, sizeof fill) > 0) {
    }
    ::fcntl(p[1], F_SETFL, 0);
    ::dup2(p[1], 2);
    vl_base::fatal("stuck reporter");
  }
  bool found = false;
  // The child gives no signal when the report is written, so the log is polled every 20 ms, for up
  // to 30 seconds on a slow machine.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !found && std::chrono::steady_clock::now() < until;) {
    found = slurp(d / "vl-native.log").find("s] PANIC on thread 'main': stuck reporter\nbacktrace:\n") != std::string::npos;
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(p[0]);
  ::close(p[1]);
  EXPECT_TRUE(found) << slurp(d / "vl-native.log");
  fs::remove_all(d);
}
