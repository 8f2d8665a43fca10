#pragma once
// The launcher's desktop test harness: the real program in a private X server (the shared Xvfb
// of vl_testkit), a private session bus with the fake file-chooser portal, a temporary HOME, the
// stub game as VORLEN_GAME_BIN, input by xdotool, the item map for finding and reading widgets,
// screenshots against committed goldens. Every process it starts it ends itself, by pid.
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vl_launcher::testing::desktop {

using namespace std::chrono_literals;
inline constexpr std::chrono::seconds kPatience = 60s;  // generous: a loaded machine is slow

// A started program; the destructor ends it (SIGTERM, then SIGKILL) unless it was waited for.
class Process {
 public:
  // `env`: "NAME=value" to set, "NAME" to remove, over this process's environment. Output and
  // error go to `output` when given, else to /dev/null.
  static std::expected<Process, std::string> spawn(const std::vector<std::string>& argv,
                                                   const std::vector<std::string>& env = {},
                                                   const std::optional<std::filesystem::path>& output = {},
                                                   const std::optional<std::filesystem::path>& cwd = {});
  Process(Process&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  Process& operator=(Process&& other) noexcept;
  ~Process();

  pid_t pid() const { return pid_; }
  // Whether it has ended, leaving it to be waited for.
  bool ended() const;
  // The raw wait status once it ended within `patience`; none while it still runs.
  std::optional<int> wait(std::chrono::milliseconds patience = kPatience);
  void end();

 private:
  explicit Process(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
};

// Runs a program to its end; its exit status and standard output.
struct Ran {
  int status = -1;
  std::string out;
};
Ran run(const std::vector<std::string>& argv);

// One call the fake portal received.
struct PortalCall {
  std::string method, parent, title;
  std::vector<std::pair<std::string, std::string>> options;
  std::optional<std::string> option(std::string_view key) const;
};

// A private session bus with the fake portal on it (answers from `script`, one line per call).
class Bus {
 public:
  static std::expected<std::unique_ptr<Bus>, std::string> start(const std::filesystem::path& dir,
                                                                const std::vector<std::string>& script,
                                                                bool with_portal = true);
  const std::string& address() const { return address_; }
  std::vector<PortalCall> calls() const;
  // Sets DBUS_SESSION_BUS_ADDRESS of this process to the bus (for dialogs shown in-process).
  void use_here() const;

 private:
  Bus() = default;
  std::optional<Process> daemon_, portal_;
  std::string address_;
  std::filesystem::path log_;
};

// A widget of the item map (window points).
struct Item {
  std::string label;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool disabled = false;
  std::string state, text;
  float need = 0;                  // the width its one-line text needs inside it (0: none, or it wraps)
  float clip_x0 = 0, clip_x1 = 0;  // the edges of the part of the window it can be seen in
};
struct ItemMap {
  uint64_t frame = 0;
  float width = 0, height = 0;          // the window's size in that frame
  float pointer_x = 0, pointer_y = 0;   // where ImGui saw the pointer
  uint64_t releases = 0;                // mouse-button releases taken up to that frame
  bool idle = false;                    // the launcher waits for input after that frame
  bool hidden = false;                  // the window is minimised: nothing drawn, no items
  std::vector<Item> items;
  const Item* find(std::string_view label) const;
  bool has(std::string_view label) const { return find(label) != nullptr; }
};
ItemMap parse_item_map(std::string_view text);

struct LauncherOptions {
  std::vector<std::string> stub_steps = {};                    // VL_STUB_STEPS for the stub game
  std::vector<std::string> portal_script = {};                 // answers of the fake portal
  std::optional<std::string> launcher_json = {};               // written before the start
  std::vector<std::string> env = {};                           // more environment ("NAME=value" / "NAME")
  bool with_portal = true;
  std::optional<std::string> display = {};                    // an X display of the test's instead of the shared one
};

// Why no launcher could be started: `environment` when this machine lacks the X server or a tool
// the harness runs (the test skips), else the launcher or the harness failed (the test fails).
struct StartError {
  bool environment = false;
  std::string text;
};

// Ends the test over a start error: skipped for a missing environment, failed otherwise.
#define VL_END_ON_START_ERROR(err)                     \
  do {                                                 \
    if ((err).environment) GTEST_SKIP() << (err).text; \
    FAIL() << (err).text;                              \
  } while (0)

// A desktop test's launcher, or the end of the test.
#define VL_START_LAUNCHER(var, ...)                                                   \
  auto var##_started = ::vl_launcher::testing::desktop::Launcher::start(__VA_ARGS__); \
  if (!var##_started) VL_END_ON_START_ERROR(var##_started.error());                  \
  ::vl_launcher::testing::desktop::Launcher& var = **var##_started

// The launcher running in the shared Xvfb.
class Launcher {
 public:
  static std::expected<std::unique_ptr<Launcher>, StartError> start(LauncherOptions options = {});
  ~Launcher();

  const std::filesystem::path& dir() const { return dir_; }             // scratch folder (the cwd)
  std::filesystem::path home() const { return dir_ / "home"; }
  std::filesystem::path data_dir() const { return home() / ".local/share/vorlen"; }
  std::filesystem::path stub_record() const { return dir_ / "stub-record.txt"; }
  std::filesystem::path output() const { return dir_ / "launcher-output.txt"; }  // its stdout + stderr
  unsigned long window() const { return window_; }
  Bus& bus() { return *bus_; }
  Process& process() { return *process_; }

  ItemMap map() const;
  // The first map (re-read until `patience` ends) for which `ok` holds; none after that.
  std::optional<ItemMap> wait_for(const std::function<bool(const ItemMap&)>& ok,
                                  std::chrono::milliseconds patience = kPatience) const;
  // The widget once it is drawn; none after `patience`.
  std::optional<Item> wait_item(std::string_view label, std::chrono::milliseconds patience = kPatience) const;

  // The widget once it is drawn in the same place twice, or in a frame after which the window
  // waits for input; none when it never was.
  std::optional<Item> settled_item(std::string_view label) const;
  // Input through XTEST at the settled widget's centre; false when it never settled.
  bool click(std::string_view label);
  // A click at (x, y), and the frames that take it in: the release taken (so it is seen where the
  // press was) and the window waiting for input again, or the launcher ended.
  void click_at(float x, float y);
  void key(std::string_view keysym);  // xdotool names: "Return", "space", "Tab"
  void keys(const std::vector<std::string>& keysyms);  // one after the other
  void type(std::string_view text);
  // Moves the pointer to the window's bottom-right corner, where it hovers no widget, and waits
  // until the window, having seen it there, waits for input; false when it never did.
  bool move_pointer_away();
  // xdotool with these arguments; "{window}" stands for the launcher's window id.
  void xdotool(std::vector<std::string> args) const;
  // Runs `input` with the launcher stopped (SIGSTOP, then SIGCONT), so that all the input it
  // sends comes in before the launcher's next frame, as on a machine that keeps it busy.
  void stopped(const std::function<void()>& input);
  // Resizes the window (there is no window manager), and waits until the window, having drawn
  // at that size, waits for input; false when it never did.
  bool resize(int width, int height);
  // Asks the window to close as a window manager would (WM_DELETE_WINDOW).
  void close();
  std::optional<int> wait_exit(std::chrono::milliseconds patience = kPatience);
  // The window's X property as `xprop -notype` prints it.
  std::string xprop(std::string_view property) const;
  std::expected<void, std::string> screenshot(const std::filesystem::path& png) const;

 private:
  Launcher() = default;
  std::filesystem::path dir_;
  std::unique_ptr<Bus> bus_;
  std::optional<Process> process_;
  unsigned long window_ = 0;
};

// Compares a screenshot with the committed golden `name`.png (differing pixels beyond a 3% colour
// fuzz at most `tolerance` of the picture); VL_UPDATE_GOLDENS=1 writes the golden instead.
std::expected<void, std::string> match_golden(const std::filesystem::path& shot, std::string_view name,
                                              double tolerance = 0.002);

// The colour of one pixel of a PNG as ImageMagick writes it, e.g. "srgb(60,60,60)".
std::string pixel(const std::filesystem::path& png, int x, int y);

// A 16-byte file that passes the launcher's ROM check (the stub never reads it).
std::filesystem::path fake_rom(const std::filesystem::path& path);

// The stub's recorded arguments, in order.
std::vector<std::string> recorded_args(const std::filesystem::path& record);

}  // namespace vl_launcher::testing::desktop
