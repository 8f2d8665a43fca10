// The windowed game for real on a private X server with Mesa's software GL: the program as a
// child process (no display, a synthetic ROM, the game ROM of VL_ROM) and the event loop in this
// process on a drawing cartridge. Windows are read back with xwd; keys come from xdotool.
#include <SDL2/SDL.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "vl_base/file.hpp"
#include "vl_base/text.hpp"
#include "vl_native/app/startup.hpp"
#include "vl_native/args.hpp"
#include "vl_native/diag.hpp"
#include "vl_native/gpu_guard.hpp"
#include "vl_native/title.hpp"
#include "vl_native/viewport.hpp"
#include "vl_native/window_layer.hpp"
#include "vl_native/tests/scratch_dir.hpp"
#include "vl_net/ice.hpp"
#include "vl_testkit/cart.hpp"
#include "vl_testkit/hostile_text.hpp"
#include "vl_testkit/picture_cart.hpp"
#include "vl_testkit/title_props.hpp"
#include "vl_testkit/window_manager.hpp"
#include "vl_testkit/xvfb.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace app = vl_native::app;
using vl_native::scratch::ScratchDir;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kDeadline = 90s;  // generous: software GL on a loaded machine

// Starts a program with its standard output and error in files; -1 when it cannot start.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& out,
            const fs::path& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> argv_text = args, env_text = env;
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.empty() ? environ : envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The exit status, or -1 when the child did not end before the deadline (it is then killed).
int wait_exit(pid_t pid, std::chrono::seconds deadline = kDeadline) {
  auto end = Clock::now() + deadline;
  while (Clock::now() < end) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0) return -1;
    std::this_thread::sleep_for(20ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

// Runs a tool to its end; its standard output, none when it failed.
std::optional<std::string> tool(const std::vector<std::string>& args) {
  ScratchDir dir;
  pid_t pid = spawn(args, {}, dir / "out", dir / "err");
  if (pid < 0 || wait_exit(pid, 30s) != 0) return std::nullopt;
  return vl_base::file::read_text(dir / "out").value_or("");
}

bool have(const char* program) {
  return tool({"sh", "-c", fmt::format("command -v {} >/dev/null", program)}).has_value();
}

// A window's picture as 0xRRGGBB values, rows from the top.
struct Capture {
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> rgb;
  uint32_t at(uint32_t x, uint32_t y) const { return rgb[size_t(y) * width + x]; }
};

// xwd's ZPixmap dump of a 24-bit TrueColor window at 32 bits per pixel, the pointer (which the
// server draws into the screen) moved out of the way first.
std::optional<Capture> capture(const std::string& window) {
  ScratchDir dir;
  if (!tool({"xdotool", "mousemove", "0", "0"})) return std::nullopt;
  pid_t pid = spawn({"xwd", "-id", window, "-silent", "-out", (dir / "shot.xwd").string()}, {}, dir / "o", dir / "e");
  if (pid < 0 || wait_exit(pid, 30s) != 0) return std::nullopt;
  auto bytes = vl_base::file::read_file(dir / "shot.xwd", uint64_t{64} << 20);
  if (!bytes || bytes->size() < 100) return std::nullopt;
  auto be32 = [&](size_t i) {
    const uint8_t* p = bytes->data() + i * 4;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  };
  uint32_t header = be32(0), format = be32(2), width = be32(4), height = be32(5), order = be32(7);
  uint32_t bpp = be32(11), line = be32(12), colors = be32(19);
  size_t start = size_t(header) + size_t(colors) * 12;
  if (format != 2 || bpp != 32 || start + size_t(line) * height > bytes->size()) return std::nullopt;
  Capture c{width, height, std::vector<uint32_t>(size_t(width) * height)};
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* p = bytes->data() + start + size_t(y) * line + x * 4;
      uint32_t v = order == 0 ? (uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0])
                              : (uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
      c.rgb[size_t(y) * width + x] = v;
    }
  return c;
}

// The first window whose name matches, once it exists.
std::optional<std::string> find_window(const std::string& name_regex) {
  auto end = Clock::now() + kDeadline;
  while (Clock::now() < end) {
    if (auto ids = tool({"xdotool", "search", "--name", name_regex}); ids && !ids->empty())
      return ids->substr(0, ids->find('\n'));
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

bool wait_for(const std::function<bool()>& done) {
  auto end = Clock::now() + kDeadline;
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

std::string text_of(const fs::path& p) { return vl_base::file::read_text(p).value_or(""); }

// The window's title properties once both hold the same text that begins with `start`: that
// text, or a description of what the window held at the deadline.
std::expected<std::string, std::string> settled_title(const std::string& window, std::string_view start) {
  namespace tp = vl_testkit::title_props;
  tp::Title t;
  auto shown = [&] {
    t = tp::parse(tool(tp::xprop_command(window)).value_or(""));
    return t.net_wm_name.text.starts_with(start) && t.wm_name.text == t.net_wm_name.text;
  };
  if (!wait_for(shown))
    return std::unexpected(fmt::format("WM_NAME({}) = {}, _NET_WM_NAME({}) = {}", t.wm_name.type,
                                       vl_base::text::debug_quote(t.wm_name.text), t.net_wm_name.type,
                                       vl_base::text::debug_quote(t.net_wm_name.text)));
  EXPECT_EQ(t.net_wm_name.type, "UTF8_STRING");
  EXPECT_TRUE(t.wm_name.type == "UTF8_STRING" || t.wm_name.type == "COMPOUND_TEXT") << t.wm_name.type;
  return t.net_wm_name.text;
}

struct Server {
  Server() {
    auto d = vl_testkit::shared_xvfb();
    if (!d) {
      skip = d.error();
      return;
    }
    display = *d;
    for (const char* p : {"xwd", "xdotool", "xprop"})
      if (!have(p)) skip = fmt::format("{} is not installed (scripts/install-deps)", p);
  }
  std::string display;
  std::string skip;
};

// However a test process ends, the kit's X server ends with it (and with the server, the programs
// on it): one started by a process that dies at once, no destructor run, is gone soon after.
TEST(TestKit, AnXvfbEndsWithTheProcessThatStartedIt) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    const auto started = vl_testkit::Xvfb::start("320x240x24");
    const pid_t server = started ? (*started)->pid() : -1;
    [[maybe_unused]] const ssize_t n = ::write(fds[1], &server, sizeof server);
    ::raise(SIGKILL);
  }
  ::close(fds[1]);
  pid_t server = -1;
  const ssize_t n = ::read(fds[0], &server, sizeof server);
  ::close(fds[0]);
  ::waitpid(child, nullptr, 0);
  if (n != ssize_t(sizeof server) || server <= 0) GTEST_SKIP() << "no Xvfb could be started";
  // Gone, or a zombie that nobody reaps where the system's first process does not.
  auto gone = [&] {
    const std::string stat = text_of(fmt::format("/proc/{}/stat", server));
    const size_t name_end = stat.rfind(')');
    return stat.empty() || (name_end != std::string::npos && stat.compare(name_end, 3, ") Z") == 0);
  };
  const bool ended = wait_for(gone);
  if (!ended) ::kill(server, SIGKILL);
  EXPECT_TRUE(ended) << "Xvfb " << server << " outlived the process that started it";
}

// The program's environment: a data folder of its own, ALSA into a null device, software GL.
std::vector<std::string> program_env(const ScratchDir& dir, const std::string& display) {
  EXPECT_TRUE(vl_base::file::write_file(dir / "alsa.conf",
                                        std::string_view("pcm.null { type null }\npcm.!default { type plug slave.pcm "
                                                         "\"null\" }\n")));
  std::vector<std::string> env = {"HOME=" + dir.path().string(), "XDG_DATA_HOME=" + (dir / "xdg").string(),
                                  "PATH=/usr/bin:/bin", "SDL_VIDEODRIVER=x11", "LIBGL_ALWAYS_SOFTWARE=1",
                                  "ALSA_CONFIG_PATH=" + (dir / "alsa.conf").string()};
  if (!display.empty()) env.push_back("DISPLAY=" + display);
  return env;
}

TEST(WindowedProgram, NoDisplayEndsWithStatusOne) {
  ScratchDir dir;
  pid_t pid = spawn({VL_NATIVE_BIN}, program_env(dir, ""), dir / "out", dir / "err");
  ASSERT_GT(pid, 0);
  EXPECT_EQ(wait_exit(pid), 1);
  EXPECT_TRUE(text_of(dir / "err").ends_with("\n"));
  EXPECT_NE(text_of(dir / "err").find("vl-native: event loop: "), std::string::npos) << text_of(dir / "err");
}

TEST(WindowedProgram, ASyntheticRomOpensTheNoRomWindowUntilEscape) {
  Server x;
  if (!x.skip.empty()) GTEST_SKIP() << x.skip;
  ScratchDir dir;
  vl_testkit::cart::Cart cart(8, 16);
  std::vector<uint8_t> file = cart.ines();
  ASSERT_TRUE(vl_base::file::write_file(dir / "synthetic.nes", file));
  pid_t pid = spawn({VL_NATIVE_BIN, "--rom", (dir / "synthetic.nes").string(), "--no-discord", "--scale-mode", "fit"},
                    program_env(dir, x.display), dir / "out", dir / "err");
  ASSERT_GT(pid, 0);
  fs::path log = dir / "xdg" / "vorlen" / "vl-native.log";
  auto window = find_window("no ROM: drop a .nes file");
  if (!window) {
    wait_exit(pid, 1s);
    FAIL() << "no window; standard error:\n" << text_of(dir / "err");
  }
  EXPECT_TRUE(wait_for([&] { return text_of(log).find("gpu: first frame presented") != std::string::npos; }));

  // A window wider than the picture: black bars left and right of a 768 x 720 picture.
  ASSERT_TRUE(tool({"xdotool", "windowsize", "--sync", *window, "900", "720"}));
  auto vp = vl_native::viewport::compute_viewport(900, 720, 256, 240, false, 0);
  std::optional<Capture> shot;
  EXPECT_TRUE(wait_for([&] {
    shot = capture(*window);
    return shot && shot->width == 900 && shot->at(vp.x + vp.w / 2, 360) == 0x7C7C7C && shot->at(5, 360) == 0;
  }));
  ASSERT_TRUE(shot.has_value());
  std::set<uint32_t> inside, outside;
  for (uint32_t y = 0; y < shot->height; y += 7)
    for (uint32_t x = 0; x < shot->width; x += 7)
      (x >= vp.x && x < vp.x + vp.w && y >= vp.y && y < vp.y + vp.h ? inside : outside).insert(shot->at(x, y));
  EXPECT_EQ(inside, (std::set<uint32_t>{0x7C7C7C}));  // colour $00 of the master palette
  EXPECT_EQ(outside, (std::set<uint32_t>{0}));
  EXPECT_EQ(tool({"xdotool", "getwindowname", *window}).value_or("").rfind("vorlen — no ROM", 0), 0u);

  // O opens the options over a dimmed picture; Escape first closes them, then quits.
  auto corner = [&](uint32_t want) {
    return wait_for([&] {
      shot = capture(*window);
      return shot && shot->width == 900 && shot->at(vp.x + 2, vp.y + 2) == want;
    });
  };
  ASSERT_TRUE(tool({"xdotool", "windowfocus", "--sync", *window, "key", "o"}));
  EXPECT_TRUE(wait_for([&] {
    shot = capture(*window);
    return shot && shot->width == 900 && shot->at(vp.x + 2, vp.y + 2) != 0x7C7C7C;
  }));
  ASSERT_TRUE(tool({"xdotool", "windowfocus", "--sync", *window, "key", "Escape"}));
  EXPECT_TRUE(corner(0x7C7C7C));
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0);  // still running

  ASSERT_TRUE(tool({"xdotool", "windowfocus", "--sync", *window, "key", "Escape"}));
  EXPECT_EQ(wait_exit(pid), 0);
  std::string err = text_of(dir / "err");
  EXPECT_NE(err.find("ROM load failed (ROM gate: "), std::string::npos) << err;
  EXPECT_NE(text_of(log).find("event loop ended; exiting normally"), std::string::npos);
}

TEST(WindowedProgram, SigtermQuitsAsClosingTheWindowDoes) {
  Server x;
  if (!x.skip.empty()) GTEST_SKIP() << x.skip;
  ScratchDir dir;
  vl_native::config::NativeConfig cfg;
  ASSERT_TRUE(cfg.save_to(dir / "cfg.json"));
  pid_t pid = spawn({VL_NATIVE_BIN, "--config", (dir / "cfg.json").string(), "--no-discord"},
                    program_env(dir, x.display), dir / "out", dir / "err");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(find_window("no ROM: drop a .nes file").has_value()) << text_of(dir / "err");
  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 0);
  EXPECT_NE(text_of(dir / "err").find("event loop ended; exiting normally"), std::string::npos);
}

// A desktop reads the title as the program composed it, em dash included, whatever locale the
// player's environment names.
TEST(WindowedProgram, TheTitleReachesTheDesktopAsUtf8InEveryLocale) {
  Server x;
  if (!x.skip.empty()) GTEST_SKIP() << x.skip;
  namespace tp = vl_testkit::title_props;
  for (const auto& locale : tp::locales()) {
    SCOPED_TRACE(locale.name);
    ScratchDir dir;
    ASSERT_TRUE(vl_native::config::NativeConfig{}.save_to(dir / "cfg.json"));
    std::vector<std::string> env = program_env(dir, x.display);
    env.insert(env.end(), locale.env.begin(), locale.env.end());
    pid_t pid = spawn({VL_NATIVE_BIN, "--config", (dir / "cfg.json").string(), "--no-discord"}, env, dir / "out",
                      dir / "err");
    ASSERT_GT(pid, 0);
    auto window = find_window("no ROM: drop a .nes file");
    if (!window) {
      wait_exit(pid, 1s);
      FAIL() << "no window; standard error:\n" << text_of(dir / "err");
    }
    auto title = settled_title(*window, vl_native::title::no_rom_text());
    EXPECT_TRUE(title) << title.error();
    // The program's own text locale, whatever the environment names: SDL's conversions keep nothing.
    EXPECT_EQ(tp::parse(tool(tp::xprop_command(*window)).value_or("")).locale_name, (tp::Property{"STRING", "C.UTF-8"}));
    ASSERT_TRUE(tool({"xdotool", "windowfocus", "--sync", *window, "key", "Escape"}));
    EXPECT_EQ(wait_exit(pid), 0);
  }
}

// Names a download can carry, that would retitle the player's terminal and clear it: a movie, an HD
// pack, a template recording and the data folder itself named so. Every line the start-up, the run
// and the quit write to standard error and to vl-native.log shows them as visible escapes.
TEST(WindowedProgram, NamesThatWouldActOnTheTerminalReachItAndTheLogEscaped) {
  Server x;
  if (!x.skip.empty()) GTEST_SKIP() << x.skip;
  namespace hostile = vl_testkit::hostile_text;
  using vl_base::file::quoted_path;
  const std::string hostile_name = hostile::rows().front().text;  // ESC, BEL, CR, DEL, BS and U+202E
  ASSERT_EQ(hostile::rows().front().name, "title_and_clear");
  const std::string escaped = "\\u{1b}]0;OWNED-TITLE\\u{7}\\u{1b}[2J\\r\\u{7f}\\u{8}\\u{202e}";
  ScratchDir dir;
  const fs::path movie = dir / ("m" + hostile_name + ".fm2"), gone = dir / ("gone" + hostile_name + ".fm2");
  const fs::path pack = dir / ("p" + hostile_name), empty = dir / ("e" + hostile_name);
  const fs::path record = dir / ("r" + hostile_name), data = dir / ("d" + hostile_name);
  ASSERT_TRUE(vl_base::file::write_file(movie, std::string_view("version 3\n|0|R.......|||\n|0|........|||\n")));
  ASSERT_TRUE(vl_base::file::write_with_folders(pack / "pack.json", R"({"version":1,"name":"named","scale":1})"));
  fs::create_directories(empty);
  const fs::path log = data / "vorlen" / "vl-native.log";
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> said;  // on standard error, each with its line end
  } cases[] = {
      {"a movie, a pack and a recording",
       {"--movie", movie.string(), "--hd-pack", pack.string(), "--hd-record", record.string()},
       0,
       {"demo movie: 2 frames from " + quoted_path(movie) + "\n", " actor clips from " + quoted_path(pack) + "\n",
        "will be written to " + quoted_path(record) + " on exit\n"}},
      {"a movie that is not there", {"--movie", gone.string()}, 1,
       {"vl-native: movie: read " + quoted_path(gone) + ": No such file or directory\n"}},
      {"a folder without a pack", {"--hd-pack", empty.string()}, 1,
       {"vl-native: HD pack " + quoted_path(empty) + ": "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {VL_NATIVE_BIN, "--no-discord"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<std::string> env = program_env(dir, x.display);
    std::ranges::replace_if(env, [](const std::string& e) { return e.starts_with("XDG_DATA_HOME="); },
                            "XDG_DATA_HOME=" + data.string());
    pid_t pid = spawn(args, env, dir / "out", dir / "err");
    ASSERT_GT(pid, 0);
    if (c.status == 0) {
      EXPECT_TRUE(wait_for([&] { return text_of(log).find("gpu: first frame presented") != std::string::npos; }))
          << text_of(dir / "err");
      ::kill(pid, SIGTERM);
    }
    EXPECT_EQ(wait_exit(pid), c.status);
    const std::string err = text_of(dir / "err"), said_log = text_of(log);
    for (const std::string* text : {&err, &said_log}) {
      size_t lines = 0;
      for (size_t at = 0; at < text->size(); ++lines) {
        const size_t end = std::min(text->find('\n', at), text->size());
        const std::string_view line = std::string_view(*text).substr(at, end - at);
        EXPECT_EQ(hostile::first_unseen(line), std::nullopt) << hostile::shown(line);
        at = end + 1;
      }
      EXPECT_GE(lines, 2u) << *text;
      EXPECT_NE(text->find("(log: " + quoted_path(log) + ")\n"), std::string::npos) << hostile::shown(*text);
      const std::string listed = "args: [\"--no-discord\", " + vl_native::diag::args_text(c.args).substr(1);
      EXPECT_NE(text->find(listed), std::string::npos) << hostile::shown(*text);
      EXPECT_NE(text->find(escaped), std::string::npos) << hostile::shown(*text);
    }
    for (const std::string& line : c.said) EXPECT_NE(err.find(line), std::string::npos) << hostile::shown(err);
    if (c.status == 0) {
      // The recording's folder at the quit, whether it was written or nothing was drawn.
      EXPECT_TRUE(err.find("HD recording written to " + quoted_path(record)) != std::string::npos ||
                  err.find("--hd-record " + quoted_path(record) + ": nothing was drawn") != std::string::npos)
          << hostile::shown(err);
    }
  }
}

TEST(WindowedProgram, TheGameRomShowsItsTitleScreen) {
  const char* rom = std::getenv("VL_ROM");
  if (rom == nullptr || *rom == '\0') GTEST_SKIP() << "VL_ROM is not set";
  Server x;
  if (!x.skip.empty()) GTEST_SKIP() << x.skip;
  ScratchDir dir;
  pid_t pid = spawn({VL_NATIVE_BIN, "--rom", rom, "--no-discord"}, program_env(dir, x.display), dir / "out",
                    dir / "err");
  ASSERT_GT(pid, 0);
  auto window = find_window("^vorlen .* fps, underruns");
  ASSERT_TRUE(window.has_value()) << text_of(dir / "err");
  // The title screen draws more than a backdrop.
  EXPECT_TRUE(wait_for([&] {
    auto shot = capture(*window);
    std::set<uint32_t> colours;
    if (shot)
      for (uint32_t v : shot->rgb) colours.insert(v);
    return colours.size() > 3;
  }));
  ASSERT_TRUE(tool({"xdotool", "windowfocus", "--sync", *window, "key", "Escape"}));
  EXPECT_EQ(wait_exit(pid), 0);
}

// A --ice turn: URL without its own user name or credential takes those the configuration keeps
// (--config, else the data folder's, as the launcher starts the game); without them the command
// line is refused. Accepted lines go on to the start-up, which ends at the ROM the online session
// needs. A refusal says when the configuration did not read, and leaves that file as it is. No
// credential, the text's or the configuration's, reaches standard output, standard error, the
// diagnostic log or its "args" line.
TEST(WindowedProgram, ATurnUrlTakesTheConfiguredLoginAndNoOutputShowsACredential) {
  auto display = vl_testkit::shared_xvfb();
  if (!display) GTEST_SKIP() << display.error();
  ScratchDir dir;
  ASSERT_TRUE(vl_base::file::write_file(dir / "synthetic.nes", vl_testkit::cart::Cart(8, 16).ines()));
  const std::string kConfigSecret = "CFGSECRET7", kTextSecret = "ARGSECRET9";
  auto config = [&](const std::string& name, std::optional<std::string> user, std::optional<std::string> secret) {
    vl_native::config::NativeConfig c;
    c.netplay.ice_username = std::move(user);
    c.netplay.ice_credential = std::move(secret);
    EXPECT_TRUE(c.save_to(dir / name)) << name;
    return (dir / name).string();
  };
  const std::string both = config("both.json", "cfg-user", kConfigSecret);
  const std::string none = config("none.json", std::nullopt, std::nullopt);
  const std::string secret_only = config("secret.json", std::nullopt, kConfigSecret);
  const std::string user_only = config("user.json", "cfg-user", std::nullopt);
  const std::string spaced = config("spaced.json", "cfg-user", kConfigSecret + " more");
  // The login is there, but the file ends early.
  const std::string cut = (dir / "cut.json").string();
  const std::string cut_text = text_of(both).substr(0, text_of(both).rfind('}'));
  ASSERT_TRUE(vl_base::file::write_file(cut, cut_text, 0600));
  const std::string cut_problem = vl_native::config::NativeConfig::load_checked(cut).problem.value_or("");
  ASSERT_TRUE(cut_problem.starts_with(vl_base::file::quoted_path(cut) + ": ")) << cut_problem;
  const std::string file = (dir / "ice-servers.txt").string();
  ASSERT_TRUE(vl_base::file::write_file(file, std::string_view("turn:turn.example.org:3478 username=ann\n"), 0600));
  const std::string url = "turn:turn.example.org:3478";
  const std::string own = url + " username=ann credential=" + kTextSecret;

  const std::string accepted = "vl-native: netplay needs a ROM: pass --rom PATH (both peers must run the same ROM)\n";
  auto refused = [](const std::string& source, const std::string& why, const std::string& after = "") {
    return source + ": " + vl_net::ice::IceParseError{why}.message() + after + "\n" + std::string(vl_native::usage()) +
           "\n";
  };
  const std::string no_login = "a turn: URL needs username=... and credential=...";
  const struct {
    const char* name;
    std::string ice;
    std::optional<std::string> config;  // none: the data folder's, which holds the login
    int status;
    std::string err_end;
  } cases[] = {
      {"no login, configured", url, both, 1, accepted},
      {"no login, none configured", url, none, 2, refused("--ice", no_login)},
      {"its own login, configured", own, both, 1, accepted},
      {"its own login, none configured", own, none, 1, accepted},
      {"its user, the configured credential", url + " username=ann", secret_only, 1, accepted},
      {"its user, only a user configured", url + " username=ann", user_only, 2, refused("--ice", no_login)},
      {"no login, the configuration unreadable", url, cut, 2,
       refused("--ice", no_login, "; could not read the configuration (" + cut_problem + ")")},
      {"a configured credential with a blank", url, spaced, 2,
       refused("--ice", "netplay.ice_credential in the config holds a blank or comma, which the ICE text cannot carry")},
      {"the launcher's inline field", url, std::nullopt, 1, accepted},
      {"the launcher's ICE file", "@" + file, std::nullopt, 1, accepted},
      {"the launcher's ICE file, none configured", "@" + file, none, 2,
       refused("--ice " + vl_base::file::quoted_path(file), no_login)},
  };
  const fs::path data = dir / "xdg" / "vorlen";
  fs::create_directories(data);
  fs::copy_file(both, data / "vl-native.json", fs::copy_options::overwrite_existing);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(data / "vl-native.log");
    std::vector<std::string> args = {VL_NATIVE_BIN, "--rom", (dir / "synthetic.nes").string(), "--no-discord",
                                     "--coop-host", "room", "--ice", c.ice};
    if (c.config) args.insert(args.end(), {"--config", *c.config});
    pid_t pid = spawn(args, program_env(dir, *display), dir / "out", dir / "err");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(wait_exit(pid), c.status);
    const std::string out = text_of(dir / "out"), err = text_of(dir / "err"), log = text_of(data / "vl-native.log");
    EXPECT_TRUE(err.ends_with(c.err_end)) << err;
    if (c.status == 2) {
      EXPECT_EQ(err, c.err_end);
    }
    // The "args" line, in the log and on standard error, once the start-up has begun.
    if (c.status == 1) {
      EXPECT_NE(log.find("args: ["), std::string::npos) << log;
      EXPECT_NE(err.find("[vl] args: ["), std::string::npos) << err;
    }
    for (const std::string& secret : {kConfigSecret, kTextSecret})
      for (const std::string* shown : {&out, &err, &log}) EXPECT_EQ(shown->find(secret), std::string::npos) << *shown;
  }
  EXPECT_EQ(text_of(cut), cut_text);
  EXPECT_FALSE(fs::exists(cut + ".bad"));
  // The configuration that holds a credential stays the player's alone.
  struct stat st{};
  ASSERT_EQ(::stat(both.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The loop in this process: SDL's X11 driver on the shared server, software GL, a data folder of
// its own, and the real platform without sound, gamepads or presence.
struct InProcess {
  InProcess() {
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
  }
  ~InProcess() { ::unsetenv("XDG_DATA_HOME"); }
  static app::Platform platform() {
    app::Platform platform = app::real_platform();
    platform.open_audio = [](const vl_native::audio::SharedAudio&)
        -> std::expected<vl_native::audio::OpenedStream, vl_native::audio::AudioError> {
      return std::unexpected(vl_native::audio::AudioError{"no audio in this test"});
    };
    platform.open_gamepads = [](bool) { return std::unique_ptr<vl_native::input::GamepadLayer>(); };
    platform.start_presence = [] { return std::optional<vl_native::presence::Sender>(); };
    return platform;
  }

  Server x;
  ScratchDir dir;
};

// Stopped by SIGTERM after its graphics backend started but before its first frame (SDL turns
// the signal into a quit event): the loop in this process, GL for real. The run leaves no mark
// of a crash, and the next start tells none.
TEST(EventLoop, ASigtermBeforeTheFirstFrameIsNoCrashAtTheNextStart) {
  InProcess in;
  if (!in.x.skip.empty()) GTEST_SKIP() << in.x.skip;
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start == 0 ? "first start" : "second start");
    vl_native::diag::forget_log_for_tests();  // a new process for the log and the guard
    vl_native::gpu_guard::reset_for_tests();
    auto loop = vl_native::window_layer::create_sdl_event_loop();
    ASSERT_TRUE(loop.has_value()) << loop.error();
    struct sigaction current{};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &current), 0);
    ASSERT_NE(current.sa_handler, SIG_DFL) << "SDL's signal handlers are not in place";
    app::Platform platform = InProcess::platform();
    auto made_surface = platform.make_surface;
    platform.make_surface = [&](vl_native::window_layer::Window& w, uint32_t bw, uint32_t bh, uint32_t sw, uint32_t sh,
                                std::string_view backend) {
      auto made = made_surface(w, bw, bh, sw, sh, backend);
      ::raise(SIGTERM);
      return made;
    };
    std::vector<std::string> raw;
    vl_native::NativeArgs args;
    args.no_discord = true;
    auto ran = app::run_windowed_with(args, raw, **loop, std::move(platform));
    const fs::path folder = vl_native::diag::log_path()->parent_path();
    loop->reset();
    ASSERT_TRUE(ran) << ran.error();
    const std::string log = text_of(folder / std::string(vl_native::diag::kLogFile));
    ASSERT_NE(log.find("gpu: using '"), std::string::npos) << log;
    EXPECT_EQ(log.find("gpu: first frame presented"), std::string::npos) << log;
    EXPECT_NE(log.find("gpu: the run ended before its first frame (crash guard cleared)"), std::string::npos) << log;
    EXPECT_NE(log.find("event loop ended; exiting normally"), std::string::npos) << log;
    EXPECT_EQ(log.find("gpu: the last run died"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(folder / std::string(vl_native::gpu_guard::kFileName)));
  }
}

// The game's title changes at every redraw while its frame rate or drop count moves: through the
// SDL layer, 100,000 changes (one a tick, the events read between them) leave the heap as it was.
TEST(EventLoop, TitleChangesKeepNothingOnTheHeap) {
  Server x;
  if (!x.skip.empty()) GTEST_SKIP() << x.skip;
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
  struct Titles final : vl_native::window_layer::Application {
    void resumed(vl_native::window_layer::ActiveEventLoop& loop) override {
      auto made = loop.create_window({"vorlen", 256, 240, false});
      if (made) window = std::move(*made);
      if (!window) loop.exit();
    }
    void suspended(vl_native::window_layer::ActiveEventLoop&) override {}
    void window_event(vl_native::window_layer::ActiveEventLoop&, uint32_t,
                      const vl_native::window_layer::WindowEvent&) override {}
    void device_event(const SDL_Event&) override {}
    void about_to_wait(vl_native::window_layer::ActiveEventLoop& loop) override {
      if (tick == 1000) heap_before = mallinfo2().uordblks;  // after whatever SDL and Xlib keep for good
      if (tick == 101000) {
        heap_after = mallinfo2().uordblks;
        loop.exit();
        return;
      }
      title = fmt::format("vorlen \xE2\x80\x94 {:.1f} fps, underruns 0 [audio off] [DROP {}]", 50 + tick % 110 / 10.0,
                          tick);
      window->set_title(title);
      ++tick;
    }
    std::unique_ptr<vl_native::window_layer::Window> window;
    std::string title;
    int tick = 0;
    size_t heap_before = 0, heap_after = 0;
  } app;
  auto loop = vl_native::window_layer::create_sdl_event_loop();
  ASSERT_TRUE(loop.has_value()) << loop.error();
  auto ran = (*loop)->run(app);
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_NE(app.window, nullptr);
  EXPECT_STREQ(SDL_GetWindowTitle(app.window->sdl_window()), app.title.c_str());
  EXPECT_LT(double(app.heap_after) - double(app.heap_before), 1024.0 * 1024.0)
      << app.heap_before << " -> " << app.heap_after;
  app.window.reset();
  loop->reset();
}

// A window SDL cannot make is the layer's error in SDL's words, and no window: one larger than SDL
// makes, and one whose GL library is not there.
TEST(EventLoop, AWindowSdlCannotMakeIsAnErrorInItsWords) {
  Server x;
  if (!x.skip.empty()) GTEST_SKIP() << x.skip;
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
  namespace wl = vl_native::window_layer;
  struct Attempt final : wl::Application {
    explicit Attempt(wl::WindowAttributes a) : attrs(std::move(a)) {}
    void resumed(wl::ActiveEventLoop& loop) override {
      made = loop.create_window(attrs);
      loop.exit();
    }
    void suspended(wl::ActiveEventLoop&) override {}
    void window_event(wl::ActiveEventLoop&, uint32_t, const wl::WindowEvent&) override {}
    void device_event(const SDL_Event&) override {}
    void about_to_wait(wl::ActiveEventLoop&) override {}
    wl::WindowAttributes attrs;
    std::expected<std::unique_ptr<wl::Window>, std::string> made = std::unexpected("not asked");
  };
  const struct {
    const char* name;
    wl::WindowAttributes attrs;
    const char* gl_library;  // SDL_OPENGL_LIBRARY; none: the system's
    std::string error;       // how SDL's text begins
  } cases[] = {
      {"too wide", {"vorlen", 20000, 240, false}, nullptr, "Window is too large."},
      {"too wide, fullscreen", {"vorlen", 20000, 240, true}, nullptr, "Window is too large."},
      {"no GL library", {"vorlen", 256, 240, false}, "/nonexistent/libGL.so.1",
       "Failed loading /nonexistent/libGL.so.1: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.gl_library) ::setenv("SDL_OPENGL_LIBRARY", c.gl_library, 1);
    auto loop = wl::create_sdl_event_loop();
    ASSERT_TRUE(loop.has_value()) << loop.error();
    Attempt attempt(c.attrs);
    auto ran = (*loop)->run(attempt);
    ::unsetenv("SDL_OPENGL_LIBRARY");
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_FALSE(attempt.made) << "a window, id " << (*attempt.made)->id();
    EXPECT_TRUE(attempt.made.error().starts_with(c.error)) << attempt.made.error();
    loop->reset();
  }
}

// The loop in this process on the drawing cartridge: the window shows what Display::present
// composes, one texel per 3 x 3 block.
TEST(EventLoop, TheWindowShowsTheComposedFrame) {
  InProcess in;
  if (!in.x.skip.empty()) GTEST_SKIP() << in.x.skip;
  const ScratchDir& dir = in.dir;
  auto game = vl_core::game::Game::from_ines(vl_testkit::picture_cart::split_scroll_rom());
  ASSERT_TRUE(game.has_value());
  auto reference_game = vl_core::game::Game::from_ines(vl_testkit::picture_cart::split_scroll_rom());
  auto display = app::Display::create(app::DisplaySettings{});
  ASSERT_TRUE(display.has_value());

  auto loop = vl_native::window_layer::create_sdl_event_loop();
  ASSERT_TRUE(loop.has_value()) << loop.error();
  app::StartUp start{vl_native::config::NativeConfig{}, dir / "data", vl_native::NativeArgs{}, std::move(*display),
                     std::make_unique<app::Emu>(std::move(*game), 44100), std::nullopt, std::nullopt,
                     app::EmuFeatures{}, nullptr, true, false, app::BuildSeams{}, {}, {}, false, {}};
  start.args.no_discord = true;
  app::Platform platform = InProcess::platform();

  std::optional<Capture> shot;
  std::expected<std::string, std::string> title = std::unexpected("no window");
  std::thread driver([&] {
    if (auto window = find_window("^vorlen .* fps, underruns")) {
      title = settled_title(*window, "vorlen \xE2\x80\x94 ");
      // Two equal captures in a row: the picture has settled.
      std::optional<Capture> last;
      wait_for([&] {
        shot = capture(*window);
        bool same = shot && last && shot->rgb == last->rgb;
        last = shot;
        return same;
      });
      tool({"xdotool", "windowfocus", "--sync", *window, "key", "Escape"});
    }
    SDL_Event quit{};  // whatever happened above, the loop ends
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
  });
  auto ran = app::run_event_loop(std::move(start), **loop, std::move(platform));
  driver.join();
  loop->reset();
  ASSERT_TRUE(ran) << ran.error();
  // The game's title, as a desktop reads it (this process started in the "C" locale).
  ASSERT_TRUE(title) << title.error();
  EXPECT_NE(title->find(" fps, underruns "), std::string::npos) << *title;
  ASSERT_TRUE(shot.has_value());
  ASSERT_EQ(shot->width, 768u);
  ASSERT_EQ(shot->height, 720u);

  // The split's position on line 120 moves by a few dots from frame to frame: between odd and
  // even frames, and every eighth frame or so further. The window shows one of the pictures the
  // game shows once it has settled (frames 11 to 74 hold each of them).
  for (int i = 0; i < 10; ++i) reference_game->step(0);
  auto ref_display = app::Display::create(app::DisplaySettings{});
  size_t best = SIZE_MAX;
  for (int frame = 0; frame < 64; ++frame) {
    reference_game->step(0);
    auto picture = ref_display->present(*reference_game);
    ASSERT_TRUE(picture.has_value());
    size_t differing = 0;
    for (uint32_t y = 0; y < 240; ++y)
      for (uint32_t x = 0; x < 256; ++x) {
        const uint8_t* p = picture->data() + (size_t(y) * 256 + x) * 4;
        uint32_t want = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        if (shot->at(x * 3 + 1, y * 3 + 1) != want) ++differing;
      }
    best = std::min(best, differing);
  }
  EXPECT_EQ(best, 0u);
  std::set<uint32_t> colours(shot->rgb.begin(), shot->rgb.end());
  EXPECT_GT(colours.size(), 1u);
}

// The game started without a ROM on a window manager's desktop, the configuration's defaults;
// ended, if it still runs, with the row.
struct DesktopGame {
  DesktopGame() = default;
  DesktopGame(const DesktopGame&) = delete;
  DesktopGame& operator=(const DesktopGame&) = delete;
  ~DesktopGame() {
    if (pid > 0) wait_exit(pid, 0s);
  }
  ScratchDir dir;
  pid_t pid = -1;
  std::string window;
  unsigned long id = 0;
  // Keys pressed one after the other, the window given the focus first.
  bool key(std::initializer_list<const char*> names) const {
    std::vector<std::string> args = {"xdotool", "windowfocus", "--sync", window, "key"};
    args.insert(args.end(), names.begin(), names.end());
    return tool(args).has_value();
  }
  bool key(const char* name) const { return key({name}); }
  // Its exit status, as wait_exit gives it.
  int wait(std::chrono::seconds deadline = kDeadline) {
    if (pid > 0) status = wait_exit(pid, deadline);
    pid = -1;
    return status.value_or(-1);
  }
  // Whether it has ended, its status then kept; and that said for a failing row.
  bool ended() {
    int s = 0;
    if (pid > 0 && ::waitpid(pid, &s, WNOHANG) == pid) {
      status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
      pid = -1;
    }
    return pid <= 0;
  }
  std::string end_text() const { return status ? fmt::format(" (the game ended, status {})", *status) : ""; }
  std::optional<int> status;
};

// Inside `area`, as far from its left side as from its right, from its top as from its bottom
// (within a pixel).
bool centred_in(const vl_testkit::Box& box, const vl_testkit::Box& area) {
  const int left = box.x - area.x, right = area.x + area.w - box.x - box.w;
  const int top = box.y - area.y, bottom = area.y + area.h - box.y - box.h;
  return box.inside(area) && std::abs(left - right) <= 1 && std::abs(top - bottom) <= 1;
}

// Starts it with `extra` arguments and `more_env`, until its window exists; false (the test has
// failed, with the game's standard error) when none came.
bool start_on(DesktopGame& game, const vl_testkit::WindowManager& wm, const std::vector<std::string>& extra = {},
              const std::vector<std::string>& more_env = {}) {
  if (!vl_native::config::NativeConfig{}.save_to(game.dir / "cfg.json")) {
    ADD_FAILURE() << "no configuration file";
    return false;
  }
  std::vector<std::string> args = {VL_NATIVE_BIN, "--config", (game.dir / "cfg.json").string(), "--no-discord"};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<std::string> env = program_env(game.dir, wm.display());
  env.insert(env.end(), more_env.begin(), more_env.end());
  game.pid = spawn(args, env, game.dir / "out", game.dir / "err");
  if (game.pid <= 0) {
    ADD_FAILURE() << "vl-native did not start";
    return false;
  }
  const auto window = find_window("no ROM: drop a .nes file");
  if (!window) {
    game.wait(1s);
    ADD_FAILURE() << "no window; standard error:\n" << text_of(game.dir / "err");
    return false;
  }
  game.window = *window;
  game.id = std::stoul(*window);
  return true;
}

// One Escape in a window ends the game with status 0; else what it did instead. A game that took
// itself for fullscreen stays, and takes the F11 pressed after the Escape to fullscreen, which
// ends the wait at once.
std::expected<void, std::string> quits_at_escape(DesktopGame& game, const vl_testkit::WindowManager& wm) {
  game.key({"Escape", "F11"});  // the F11 finds no window once the game has gone
  bool fullscreen = false;
  wait_for([&] { return game.ended() || (fullscreen = wm.fullscreen(game.id)); });
  if (game.status == 0) return {};
  if (game.status) return std::unexpected(fmt::format("the game ended with status {}", *game.status));
  if (fullscreen)
    return std::unexpected("the game stayed after Escape in a window, and took the F11 after it to fullscreen");
  return std::unexpected("the game neither ended at Escape nor took the F11 after it");
}

// Under a window manager that frames the window (openbox), with panels that leave the desktop a
// smaller usable area: the game's window with its frame centred in that area, whole, as it opens.
TEST(WindowedProgram, UnderAWindowManagerTheFramedWindowOpensCentredInTheUsableArea) {
  if (!have("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  struct Row {
    int width, height;
    vl_testkit::Panels panels;
  } rows[] = {{800, 600, {.bottom = 44}}, {640, 480, {.top = 32}}, {1280, 1024, {}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(fmt::format("{}x{}, panels {} {}", row.width, row.height, row.panels.top, row.panels.bottom));
    VL_START_WM(wm, row.width, row.height, row.panels);
    ::setenv("DISPLAY", wm.display().c_str(), 1);  // for xdotool
    DesktopGame game;
    ASSERT_TRUE(start_on(game, wm));
    const unsigned long id = game.id;
    ASSERT_TRUE(wait_for([&] { return wm.frame(id).top > 0; })) << "openbox drew no title bar";
    const vl_testkit::Box area = wm.work_area();
    const auto opened = wm.outside_when_opened(id);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(centred_in(*opened, area)) << opened->text() << " in " << area.text();
    ::kill(game.pid, SIGTERM);
    EXPECT_EQ(game.wait(), 0);
  }
}

// The ways out of a fullscreen start: the game's keys, and the window manager's own leave (as its
// key, a task bar or a window menu asks), also after the player picked a theme with taller title
// bars while the game was in fullscreen, so that the frame drawn is not the one announced when the
// window was placed.
enum class Leave : uint8_t { F11, AltEnter, Escape, WindowManager, WindowManagerInANewTheme };

class LeavingAFullscreenStart : public ::testing::TestWithParam<Leave> {};

// On a desktop with a dock at the top and one at the bottom, a game started in fullscreen, then
// put in a window, has the size a windowed start gives it (twice the picture here, the largest
// whole scale that fits), its frame centred in the usable area. Once in a window it stays where
// the player puts it through fullscreen and back; after the window manager's leave its keys act on
// the state the window manager gave it.
TEST_P(LeavingAFullscreenStart, PlacesTheWindowAsAWindowedStartDoes) {
  if (!have("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  VL_START_WM(wm, 800, 600, (vl_testkit::Panels{.top = 30, .bottom = 40}));
  ::setenv("DISPLAY", wm.display().c_str(), 1);  // for xdotool
  const vl_testkit::Box area = wm.work_area(), screen{0, 0, 800, 600};
  DesktopGame game;
  ASSERT_TRUE(start_on(game, wm, {"--fullscreen"}));
  const unsigned long id = game.id;
  auto key = [&](const char* name) { return game.key(name); };
  // In fullscreen once the window manager says so: SDL gives the window the screen's size before.
  // Each wait ends as well once the game has ended, which a game a step off does at Escape.
  auto fullscreen = [&] {
    return wait_for([&] {
      return game.ended() ||
             (wm.fullscreen(id) && wm.frame(id).top == 0 && wm.outside(id).text() == screen.text());
    }) && !game.ended();
  };
  // In a window and framed, then at `want` at two looks in a row.
  vl_testkit::Box at;
  auto framed = [&](const std::function<bool(const vl_testkit::Box&)>& want) {
    return wait_for([&] {
      if (game.ended()) return true;
      if (wm.fullscreen(id) || wm.frame(id).top <= 0) return false;
      at = wm.outside(id);
      std::this_thread::sleep_for(200ms);
      return want(at) && wm.outside(id).text() == at.text();
    }) && !game.ended();
  };
  auto centred = [&](const vl_testkit::Box& box) {
    return centred_in(box, area) && wm.inside(id).w == 512 && wm.inside(id).h == 480;
  };

  ASSERT_TRUE(fullscreen()) << wm.outside(id).text() << game.end_text();
  switch (GetParam()) {
    case Leave::F11: ASSERT_TRUE(key("F11")); break;
    case Leave::AltEnter: ASSERT_TRUE(key("alt+Return")); break;
    case Leave::Escape: ASSERT_TRUE(key("Escape")); break;
    case Leave::WindowManagerInANewTheme: {
      const int before = wm.frame(id).top;
      auto restyled = wm.title_font(20);
      ASSERT_TRUE(restyled) << restyled.error();
      ASSERT_EQ(wm.frame(id).top, before) << "a fullscreen window has no title bar";
      [[fallthrough]];
    }
    case Leave::WindowManager: wm.leave_fullscreen(id); break;
  }
  EXPECT_TRUE(framed(centred)) << at.text() << " inside " << wm.inside(id).text() << ", frame top "
                               << wm.frame(id).top << ", in " << area.text() << game.end_text();

  if (GetParam() == Leave::F11) {
    // The player's place, a little left and up of the centre, stays through fullscreen and back.
    ASSERT_TRUE(
        tool({"xdotool", "windowmove", "--sync", game.window, std::to_string(at.x - 20), std::to_string(at.y - 5)}));
    const vl_testkit::Box centre = at;
    vl_testkit::Box placed;
    ASSERT_TRUE(wait_for([&] {
      placed = wm.outside(id);
      return placed.text() != centre.text() && placed.inside(area);
    })) << placed.text();
    auto there = [&](const vl_testkit::Box& box) { return box.text() == placed.text(); };
    ASSERT_TRUE(framed(there)) << game.end_text();
    ASSERT_TRUE(key("F11"));
    ASSERT_TRUE(fullscreen()) << wm.outside(id).text() << game.end_text();
    ASSERT_TRUE(key("Escape"));
    EXPECT_TRUE(framed(there)) << at.text() << " where the player put it at " << placed.text() << game.end_text();
    std::this_thread::sleep_for(1s);  // and nothing moves it afterwards
    EXPECT_EQ(wm.outside(id).text(), placed.text());
  }
  if (GetParam() == Leave::WindowManager) {
    // The game knows it is in a window: F11 goes back to fullscreen at once, Escape in a window quits.
    ASSERT_TRUE(key("F11"));
    ASSERT_TRUE(fullscreen()) << wm.outside(id).text() << game.end_text();
    const vl_testkit::Box centre = at;
    wm.leave_fullscreen(id);
    EXPECT_TRUE(framed([&](const vl_testkit::Box& box) { return box.text() == centre.text(); }))
        << at.text() << game.end_text();
    const auto quit = quits_at_escape(game, wm);
    EXPECT_TRUE(quit) << quit.error() << "; standard error:\n" << text_of(game.dir / "err");
    return;
  }
  ::kill(game.pid, SIGTERM);
  EXPECT_EQ(game.wait(), 0);
}

std::string leave_name(const ::testing::TestParamInfo<Leave>& info) {
  constexpr const char* kNames[] = {"F11", "AltEnter", "Escape", "WindowManager", "WindowManagerInANewTheme"};
  return kNames[size_t(info.param)];
}

INSTANTIATE_TEST_SUITE_P(WindowedProgram, LeavingAFullscreenStart,
                         ::testing::Values(Leave::F11, Leave::AltEnter, Leave::Escape, Leave::WindowManager,
                                           Leave::WindowManagerInANewTheme),
                         leave_name);

// A fullscreen start taken out of fullscreen by the window manager, F11, and the window manager's
// leave again the moment it states fullscreen, each step taken as soon as the one before is
// stated: however late the game reads of them, its state is the window manager's, and one Escape
// in the window quits.
TEST(WindowedProgram, EscapeQuitsAfterTheWindowManagerLeavesAFullscreenAtOnce) {
  if (!have("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  VL_START_WM(wm, 800, 600, (vl_testkit::Panels{.top = 30, .bottom = 40}));
  ::setenv("DISPLAY", wm.display().c_str(), 1);  // for xdotool
  DesktopGame game;
  ASSERT_TRUE(start_on(game, wm, {"--fullscreen"}));
  const unsigned long id = game.id;
  const auto patience = std::chrono::duration_cast<std::chrono::milliseconds>(kDeadline);
  // Framed by the window manager at the screen's size: its own state, not the one SDL wrote before.
  ASSERT_TRUE(wait_for([&] { return wm.fullscreen(id) && wm.outside(id).text() == "800x600+0+0"; }))
      << wm.outside(id).text();
  wm.leave_fullscreen(id);
  ASSERT_TRUE(wm.await_fullscreen(id, false, patience)) << "the window manager kept the window in fullscreen";
  ASSERT_TRUE(game.key("F11"));
  ASSERT_TRUE(wm.await_fullscreen(id, true, patience)) << "F11 in a window did not go to fullscreen";
  wm.leave_fullscreen(id);
  ASSERT_TRUE(wm.await_fullscreen(id, false, patience)) << "the window manager kept the window in fullscreen";
  const auto quit = quits_at_escape(game, wm);
  EXPECT_TRUE(quit) << quit.error() << "; standard error:\n" << text_of(game.dir / "err");
}

// A fullscreen start under a window manager slow to take the window on: held from just before
// SDL's request at show until after the game has read the state it wrote as it took the window
// on, in a window. The game waits for the window manager's answer to its request, which puts the
// window in fullscreen, and placed as a windowed start is, in the frame then drawn, once the
// window manager leaves it.
TEST(WindowedProgram, AFullscreenStartEndsInFullscreenHoweverLateTheWindowManagerTakesItOn) {
  if (!have("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  for (const int held_ms : {200, 500}) {
    SCOPED_TRACE(fmt::format("held {} ms", held_ms));
    VL_START_WM(wm, 800, 600, (vl_testkit::Panels{.top = 30, .bottom = 40}));
    ::setenv("DISPLAY", wm.display().c_str(), 1);  // for xdotool
    DesktopGame game;
    ASSERT_TRUE(start_on(game, wm, {"--fullscreen"},
                         {"LD_PRELOAD=" VL_X_FAULTS_PRELOAD, fmt::format("VL_XFAULT_HOLD_PID={}", wm.pid()),
                          fmt::format("VL_XFAULT_HOLD_MS={}", held_ms)}));
    const unsigned long id = game.id;
    ASSERT_TRUE(wait_for([&] {
      return game.ended() || text_of(game.dir / "err").contains("x_faults: the window manager let go");
    })) << "the window manager was never held";
    // In fullscreen, and still at a second look.
    EXPECT_TRUE(wait_for([&] {
      if (game.ended() || !wm.fullscreen(id) || wm.outside(id).text() != "800x600+0+0") return game.ended();
      std::this_thread::sleep_for(500ms);
      return wm.fullscreen(id);
    }) && !game.ended())
        << wm.outside(id).text() << game.end_text();
    ASSERT_TRUE(wm.fullscreen(id)) << "the fullscreen start came up in a window";
    // Taller title bars than those announced as the window was placed: only a frame read once
    // the window manager has answered places it.
    auto restyled = wm.title_font(20);
    ASSERT_TRUE(restyled) << restyled.error();
    wm.leave_fullscreen(id);
    const vl_testkit::Box area = wm.work_area();
    vl_testkit::Box at;
    EXPECT_TRUE(wait_for([&] {
      if (game.ended()) return true;
      if (wm.fullscreen(id) || wm.frame(id).top <= 0) return false;
      at = wm.outside(id);
      return centred_in(at, area) && wm.inside(id).w == 512 && wm.inside(id).h == 480;
    }) && !game.ended())
        << at.text() << " in " << area.text() << game.end_text();
    ::kill(game.pid, SIGTERM);
    EXPECT_EQ(game.wait(), 0);
  }
}

// Requests that name a window that has gone, as a window manager's race makes them (a frame it
// destroys while a request naming it is on its way): one line in the game's words, on standard
// error and in its log, and the game goes on, to end at SIGTERM with status 0.
TEST(WindowedProgram, XErrorsOfAWindowThatHasGoneAreSaidOnceAndTheGameGoesOn) {
  if (!have("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  VL_START_WM(wm, 800, 600);
  ::setenv("DISPLAY", wm.display().c_str(), 1);  // for xdotool
  DesktopGame game;
  ASSERT_TRUE(start_on(game, wm, {}, {"LD_PRELOAD=" VL_X_FAULTS_PRELOAD, "VL_XFAULT_GONE_AFTER_MS=1500"}));
  const fs::path err = game.dir / "err", log = game.dir / "xdg" / "vorlen" / "vl-native.log";
  constexpr std::string_view kSaid = "window: X error ignored: BadWindow (invalid Window parameter) from ";
  // Each move has SDL translate the window's place, and F11 sends a request to the window manager.
  int step = 0;
  ASSERT_TRUE(wait_for([&] {
    if (game.ended() || text_of(err).contains(kSaid)) return true;
    tool({"xdotool", "windowmove", game.window, std::to_string(40 + 10 * (++step % 2)), "40"});
    return false;
  }) && !game.ended())
      << text_of(err) << game.end_text();
  ASSERT_TRUE(game.key("F11"));
  std::this_thread::sleep_for(3s);
  ASSERT_FALSE(game.ended()) << text_of(err) << game.end_text();
  auto count = [&](const std::string& text) {
    size_t n = 0;
    for (size_t at = text.find(kSaid); at != std::string::npos; at = text.find(kSaid, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(text_of(err)), 1u) << text_of(err);
  EXPECT_EQ(count(text_of(log)), 1u) << text_of(log);
  ::kill(game.pid, SIGTERM);
  EXPECT_EQ(game.wait(), 0) << text_of(err);
  EXPECT_TRUE(text_of(err).contains("window: X errors ignored: ")) << "no count at the end:\n" << text_of(err);
}

// Another client destroys the game's window (any X client may destroy any window): the game quits
// as at its close button, status 0, its files whole; also when a SIGTERM follows at once. SDL's
// hide at the destroy asks whether the window is mapped, which for a window that has gone leaves
// the answer unset: here it says "mapped", and the unmap SDL then waits for never comes.
TEST(WindowedProgram, AWindowAnotherClientDestroysIsClosed) {
  if (!have("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  constexpr std::string_view kSaid =
      "[vl] window: the window was destroyed by another program; the game quits as at its close button";
  for (const bool fullscreen : {false, true}) {
    for (const bool sigterm : {false, true}) {
      SCOPED_TRACE(fmt::format("{} start{}", fullscreen ? "fullscreen" : "windowed", sigterm ? ", SIGTERM" : ""));
      VL_START_WM(wm, 800, 600);
      ::setenv("DISPLAY", wm.display().c_str(), 1);  // for xdotool
      DesktopGame game;
      ASSERT_TRUE(start_on(game, wm, fullscreen ? std::vector<std::string>{"--fullscreen"} : std::vector<std::string>{},
                           {"LD_PRELOAD=" VL_X_FAULTS_PRELOAD, "VL_XFAULT_FAILED_ATTRIBUTES=mapped"}));
      const fs::path log = game.dir / "xdg" / "vorlen" / "vl-native.log";
      ASSERT_TRUE(wait_for([&] { return game.ended() || text_of(log).contains("gpu: first frame presented"); }) &&
                  !game.ended())
          << text_of(game.dir / "err") << game.end_text();
      if (fullscreen) {
        ASSERT_TRUE(wait_for([&] { return wm.fullscreen(game.id); }));
      }
      wm.destroy(game.id);
      if (sigterm) {
        std::this_thread::sleep_for(300ms);
        if (!game.ended()) ::kill(game.pid, SIGTERM);
      }
      EXPECT_EQ(game.wait(30s), 0) << text_of(game.dir / "err");
      const std::string err = text_of(game.dir / "err");
      EXPECT_TRUE(err.contains(kSaid) || sigterm) << err;
      EXPECT_FALSE(err.contains(fmt::format("resource {:#x};", game.id))) << "an error naming the game's window:\n" << err;
      EXPECT_TRUE(text_of(log).contains("event loop ended; exiting normally")) << text_of(log);
      EXPECT_TRUE(vl_native::config::NativeConfig::parse(text_of(game.dir / "cfg.json"))) << "the configuration";
    }
  }
}

// The window destroyed by another client as it opens, while the game waits for the frame it asked
// of the window manager. SDL's show asks whether the window is mapped, which leaves the answer
// unset (here it says "not mapped"), and waits for a map: it is not left waiting. No GL context is
// made on it (SDL's reads such an answer too), and the game quits as at its close button, status
// 0, with no mark of a graphics crash left behind.
TEST(WindowedProgram, AWindowDestroyedAsItOpensIsClosed) {
  for (const bool fullscreen : {false, true}) {
    SCOPED_TRACE(fullscreen ? "a fullscreen start" : "a windowed start");
    VL_START_WM(wm, 800, 600);
    DesktopGame game;
    ASSERT_TRUE(vl_native::config::NativeConfig{}.save_to(game.dir / "cfg.json"));
    std::vector<std::string> args = {VL_NATIVE_BIN, "--config", (game.dir / "cfg.json").string(), "--no-discord"};
    if (fullscreen) args.push_back("--fullscreen");
    std::vector<std::string> env = program_env(game.dir, wm.display());
    for (const char* more : {"LD_PRELOAD=" VL_X_FAULTS_PRELOAD, "VL_XFAULT_DESTROY_AT_FRAME_REQUEST=1",
                             "VL_XFAULT_FAILED_ATTRIBUTES=unmapped"})
      env.emplace_back(more);
    game.pid = spawn(args, env, game.dir / "out", game.dir / "err");
    ASSERT_GT(game.pid, 0);
    EXPECT_EQ(game.wait(30s), 0) << text_of(game.dir / "err");
    const std::string err = text_of(game.dir / "err");
    ASSERT_TRUE(err.contains("x_faults: the window was destroyed as its frame was first asked for")) << err;
    EXPECT_TRUE(err.contains("[vl] window: the window was destroyed by another program as it opened; the game quits "
                             "as at its close button"))
        << err;
    const fs::path data = game.dir / "xdg" / "vorlen";
    EXPECT_TRUE(text_of(data / "vl-native.log").contains("event loop ended; exiting normally"));
    EXPECT_FALSE(text_of(data / "gpu-backend-guard.txt").contains("attempting")) << "a graphics start left marked";
  }
}

// The no-ROM picture whole in a window of `w` x `h`: colour $00 of the master palette at the four
// corners of the viewport, black beside it; false once the game has ended.
bool shows_whole_picture(DesktopGame& game, int w, int h) {
  const auto vp = vl_native::viewport::compute_viewport(uint32_t(w), uint32_t(h), 256, 240, false, 0);
  return wait_for([&] {
           if (game.ended()) return true;
           const std::optional<Capture> shot = capture(game.window);
           if (!shot || shot->width != uint32_t(w) || shot->height != uint32_t(h)) return false;
           for (uint32_t x : {vp.x + 1, vp.x + vp.w - 2})
             for (uint32_t y : {vp.y + 1, vp.y + vp.h - 2})
               if (shot->at(x, y) != 0x7C7C7C) return false;
           return vp.x < 2 || (shot->at(0, uint32_t(h) / 2) == 0 && shot->at(uint32_t(w) - 1, uint32_t(h) / 2) == 0);
         }) &&
         !game.ended();
}

// With no window manager at all (a bare X server: a kiosk, a cabinet, startx with the game alone)
// the game makes each change itself: in fullscreen its window covers the screen with the whole
// picture fitted in it; out of it, the window is back at its size and place; one more Escape
// quits.
TEST(WindowedProgram, WithNoWindowManagerTheGameCoversTheScreenItself) {
  for (const char* p : {"xdotool", "xwd"})
    if (!have(p)) GTEST_SKIP() << p << " is not installed (scripts/install-deps)";
  for (const bool fullscreen_start : {true, false}) {
    SCOPED_TRACE(fullscreen_start ? "a fullscreen start" : "a windowed start, then F11");
    VL_START_WM(bare, 1280, 800, {}, vl_testkit::WindowManager::Manager::Absent);
    ::setenv("DISPLAY", bare.display().c_str(), 1);  // for the tools
    DesktopGame game;
    ASSERT_TRUE(start_on(game, bare, fullscreen_start ? std::vector<std::string>{"--fullscreen"}
                                                      : std::vector<std::string>{}));
    const unsigned long id = game.id;
    if (!fullscreen_start) {
      ASSERT_TRUE(shows_whole_picture(game, 512, 480)) << bare.inside(id).text() << game.end_text();
      EXPECT_EQ(bare.inside(id).text(), "512x480+384+160");
      ASSERT_TRUE(game.key("F11"));
    }
    EXPECT_TRUE(shows_whole_picture(game, 1280, 800)) << bare.inside(id).text() << game.end_text();
    EXPECT_EQ(bare.inside(id).text(), "1280x800+0+0");
    ASSERT_TRUE(game.key("Escape"));
    EXPECT_TRUE(shows_whole_picture(game, 512, 480)) << bare.inside(id).text() << game.end_text();
    EXPECT_EQ(bare.inside(id).text(), "512x480+384+160");
    ASSERT_TRUE(game.key("Escape"));
    EXPECT_EQ(game.wait(), 0) << text_of(game.dir / "err");
  }
}

// A window manager that goes away while the game is in fullscreen (it crashed, it was killed):
// the window still covers the screen, and the game takes it out of fullscreen itself at Escape,
// then quits at the next. One started again is followed again: F11 and Escape go through it.
TEST(WindowedProgram, AWindowManagerGoneLeavesTheFullscreenToTheGame) {
  for (const char* p : {"xdotool", "xwd"})
    if (!have(p)) GTEST_SKIP() << p << " is not installed (scripts/install-deps)";
  for (const bool fullscreen_start : {true, false}) {
    SCOPED_TRACE(fullscreen_start ? "a fullscreen start" : "a windowed start, F11, then openbox back");
    VL_START_WM(wm, 1280, 800);
    ::setenv("DISPLAY", wm.display().c_str(), 1);  // for the tools
    DesktopGame game;
    ASSERT_TRUE(start_on(game, wm, fullscreen_start ? std::vector<std::string>{"--fullscreen"}
                                                    : std::vector<std::string>{}));
    const unsigned long id = game.id;
    const auto patience = std::chrono::duration_cast<std::chrono::milliseconds>(kDeadline);
    if (!fullscreen_start) {
      ASSERT_TRUE(wait_for([&] { return wm.frame(id).top > 0; })) << "openbox drew no title bar";
      ASSERT_TRUE(game.key("F11"));
    }
    ASSERT_TRUE(wm.await_fullscreen(id, true, patience));
    ASSERT_TRUE(wait_for([&] { return wm.outside(id).text() == "1280x800+0+0"; })) << wm.outside(id).text();
    wm.end_manager();
    EXPECT_TRUE(shows_whole_picture(game, 1280, 800)) << wm.inside(id).text() << game.end_text();
    ASSERT_TRUE(game.key("Escape"));
    EXPECT_TRUE(shows_whole_picture(game, 512, 480)) << wm.inside(id).text() << game.end_text();
    EXPECT_FALSE(wm.fullscreen(id)) << "the window's state still says fullscreen";
    if (fullscreen_start) {
      ASSERT_TRUE(game.key("Escape"));
      EXPECT_EQ(game.wait(), 0) << text_of(game.dir / "err");
      continue;
    }
    auto back = wm.start_manager();
    ASSERT_TRUE(back) << back.error().text;
    ASSERT_TRUE(wait_for([&] { return wm.frame(id).top > 0; })) << "openbox took the window on in no frame";
    ASSERT_TRUE(game.key("F11"));
    ASSERT_TRUE(wm.await_fullscreen(id, true, patience)) << "F11 under openbox again";
    ASSERT_TRUE(game.key("Escape"));
    ASSERT_TRUE(wm.await_fullscreen(id, false, patience)) << "Escape under openbox again";
    const auto quit = quits_at_escape(game, wm);
    EXPECT_TRUE(quit) << quit.error() << "; standard error:\n" << text_of(game.dir / "err");
  }
}

// F11 while the window manager is busy, and meanwhile it writes the window's state for another
// reason: that state is from before the request, and the game does not take it for the window
// manager's own leave. The options, opened after, show once the game has read that state.
TEST(WindowedProgram, AStateTheWindowManagerWroteBeforeARequestIsNotFollowed) {
  for (const char* p : {"xdotool", "xwd"})
    if (!have(p)) GTEST_SKIP() << p << " is not installed (scripts/install-deps)";
  VL_START_WM(wm, 800, 600);
  ::setenv("DISPLAY", wm.display().c_str(), 1);  // for the tools
  DesktopGame game;
  ASSERT_TRUE(start_on(game, wm));
  const unsigned long id = game.id;
  ASSERT_TRUE(wait_for([&] { return wm.frame(id).top > 0; })) << "openbox drew no title bar";
  std::optional<Capture> before;
  ASSERT_TRUE(wait_for([&] { return (before = capture(game.window)) && before->width == 512; }));

  wm.hold();
  ASSERT_TRUE(game.key("F11"));
  wm.touch_state(id);
  ASSERT_TRUE(game.key("o"));
  EXPECT_TRUE(wait_for([&] {
    const std::optional<Capture> shot = capture(game.window);
    return shot && shot->width == before->width && shot->rgb != before->rgb;
  })) << "the options did not open";
  wm.release();
  // In fullscreen, and still at a second look.
  EXPECT_TRUE(wait_for([&] {
    if (!wm.fullscreen(id) || wm.outside(id).text() != "800x600+0+0") return false;
    std::this_thread::sleep_for(500ms);
    return wm.fullscreen(id);
  })) << wm.outside(id).text();
  ::kill(game.pid, SIGTERM);
  EXPECT_EQ(game.wait(), 0);
}

// The options scrolled down, the window minimised and shown again under the window manager: the
// options are where the player left them. They keep the game paused, so the window shows the same
// picture throughout, the pointer kept away from the menu while it is read.
TEST(WindowedProgram, TheOptionsKeepTheirScrollThroughAMinimise) {
  for (const char* p : {"xdotool", "xwd", "xprop"})
    if (!have(p)) GTEST_SKIP() << p << " is not installed (scripts/install-deps)";
  VL_START_WM(wm, 800, 600);
  ::setenv("DISPLAY", wm.display().c_str(), 1);  // for the tools
  DesktopGame started;
  ASSERT_TRUE(start_on(started, wm));
  const std::optional<std::string> window = started.window;
  const unsigned long id = started.id;
  // Small enough that the Gameplay tab scrolls in its body, the lower part of the menu.
  ASSERT_TRUE(tool({"xdotool", "windowsize", "--sync", *window, "400", "300"}));
  ASSERT_TRUE(wait_for([&] { return wm.inside(id).w == 400 && wm.inside(id).h == 300; }));
  // The picture once two captures in a row agree.
  auto settled = [&] {
    std::optional<Capture> shot, last;
    wait_for([&] {
      shot = capture(*window);
      const bool same = shot && last && shot->width == 400 && shot->rgb == last->rgb;
      last = shot;
      return same;
    });
    return shot.value_or(Capture{});
  };
  auto hidden = [&] {
    return tool({"xprop", "-id", *window, "_NET_WM_STATE"}).value_or("").find("_NET_WM_STATE_HIDDEN") !=
           std::string::npos;
  };

  ASSERT_TRUE(tool({"xdotool", "windowfocus", "--sync", *window, "key", "o"}));
  const Capture game = settled();
  // The Gameplay tab, right of "Game" below the two lines of hints.
  ASSERT_TRUE(tool({"xdotool", "mousemove", "--window", *window, "96", "109", "click", "1"}));
  const Capture top = settled();
  ASSERT_TRUE(top.rgb != game.rgb) << "the click did not reach the Gameplay tab";
  ASSERT_TRUE(tool({"xdotool", "mousemove", "--window", *window, "200", "250", "click", "--repeat", "3", "5"}));
  const Capture scrolled = settled();
  ASSERT_TRUE(scrolled.rgb != top.rgb) << "the wheel did not scroll the options";

  ASSERT_TRUE(tool({"xdotool", "windowminimize", "--sync", *window}));
  ASSERT_TRUE(wait_for(hidden));
  std::this_thread::sleep_for(1s);  // the frames a minimised game would draw
  ASSERT_TRUE(tool({"xdotool", "windowactivate", "--sync", *window}));
  ASSERT_TRUE(wait_for([&] { return !hidden(); }));
  const Capture shown = settled();
  EXPECT_TRUE(shown.rgb == scrolled.rgb) << (shown.rgb == top.rgb ? "the options are back at their top"
                                                                  : "the options are not where they were");
  ::kill(started.pid, SIGTERM);
  EXPECT_EQ(started.wait(), 0);
}
}  // namespace
