/*
 * Runs the real launcher on an X display for tests, sends it input through xdotool and reads back
 * what it drew. Launcher::start makes a scratch folder, starts a session bus with an optional fake
 * portal, then the launcher, which is told through its environment where to write its item map.
 * The waits on the launcher's window poll that map until a condition holds or the patience runs
 * out, so input is followed by a wait for the frame that shows its effect. Process owns each
 * long-lived child and ends it on destruction. The last functions compare screenshots with goldens
 * and read the stub game's record.
 */
#include "vl_launcher/tests/desktop/desktop.hpp"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "vl_testkit/xvfb.hpp"

// Copied with changes by environment() and passed on as it is by run(), so a setenv in the test
// process reaches the tools run afterwards.
extern char** environ;

namespace vl_launcher::testing::desktop {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A file that can't be opened reads as empty text. The polling loops rely on this, since they
// start before the file is there.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A change "NAME=value" replaces the variable and a bare "NAME" removes it. Changes apply in
// order, so the last one for a name wins.
std::vector<std::string> environment(const std::vector<std::string>& changes) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) out.emplace_back(*e);
  for (const std::string& change : changes) {
    std::string name = change.substr(0, change.find('='));
    // The "=" belongs to the match: without it, a change to HOME would also drop variables whose
    // names merely begin with HOME.
    std::erase_if(out, [&](const std::string& v) { return v.starts_with(name + "="); });
    if (change.find('=') != std::string::npos) out.push_back(change);
  }
  return out;
}

// The pointers lead into the strings of texts, which must stay alive and unchanged until the spawn
// call returns. The null at the end marks the end of the list for it.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

std::string hex_id(unsigned long id) { return fmt::format("0x{:x}", id); }

std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A backslash that ends the text has nothing to escape and is kept as it is.
    if (s[i] == '\\' && i + 1 < s.size()) {
      char c = s[++i];
      out += c == 't' ? '\t' : c == 'n' ? '\n' : c;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Empty fields are kept: "a", two tabs and "b" give three fields, and an empty line gives one.
// Callers check field counts, so dropping empty ones would lose whole lines.
std::vector<std::string> split(std::string_view line, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t end = line.find(sep, start);
    out.emplace_back(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

// "command -v" is built into the shell, hence the sh.
bool have_program(const char* name) { return run({"sh", "-c", fmt::format("command -v {} >/dev/null", name)}).status == 0; }

}  // namespace

// --- Processes ---

std::expected<Process, std::string> Process::spawn(const std::vector<std::string>& argv,
                                                   const std::vector<std::string>& env,
                                                   const std::optional<fs::path>& output,
                                                   const std::optional<fs::path>& cwd) {
  std::vector<std::string> args = argv, vars = environment(env);
  std::vector<char*> argp = pointers(args), envp = pointers(vars);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::string out = output ? output->string() : "/dev/null";
  // Opened for appending, so an existing file keeps its text. Standard error then becomes a copy
  // of this descriptor and both streams land in one file.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // The actions run in the order they were added, so a relative output path is opened before the
  // folder changes.
  if (cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());
  pid_t pid = -1;
  int r = ::posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number, so the text comes from r and not from errno.
  if (r != 0) return std::unexpected(fmt::format("could not start {}: {}", argv[0], std::strerror(r)));
  return Process(pid);
}

// Ends the process held so far, then takes over the other's. The -1 left behind keeps the other's
// destructor from ending a process it no longer owns.
Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    end();
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

Process::~Process() { end(); }

// Gives the raw wait status, to be read with WIFEXITED and the like, not an exit code. It gives
// nullopt when time runs out, and also when the process was already collected.
std::optional<int> Process::wait(std::chrono::milliseconds patience) {
  if (pid_ <= 0) return std::nullopt;
  auto deadline = Clock::now() + patience;
  for (;;) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // Once collected, the number may go to another process, so it is forgotten here and end()
      // can't signal a stranger.
      pid_ = -1;
      return status;
    }
    // Tested after the try, so a patience of 0 ms still looks once.
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

bool Process::ended() const {
  if (pid_ <= 0) return true;
  siginfo_t info{};
  // WNOWAIT leaves the status to be collected by a later wait(). With WNOHANG the call also
  // succeeds when nothing has ended; si_pid then stays 0, which is why it is compared.
  return ::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
}

void Process::end() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // On success wait() has collected the child. Otherwise SIGKILL, which can't be caught, makes the
  // blocking wait after it end.
  if (!wait(5s)) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

// Runs a program to its end and returns standard output and error as one text. The status is the
// exit code, or -1 when a signal ended the program.
Ran run(const std::vector<std::string>& argv) {
  int fds[2];
  // The close-on-exec flag keeps the pipe's own ends out of the child; the copies made on 1 and 2
  // don't carry it. The parent closes its writing end before it reads, or the read would never
  // come to an end.
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  std::vector<std::string> args = argv;
  std::vector<char*> argp = pointers(args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  pid_t pid = -1;
  int r = ::posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  Ran ran;
  if (r == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) ran.out.append(buf, size_t(n));
    // Waited for only after the output is drained: a child that fills the pipe blocks until
    // someone reads, and waiting first would hang both.
    int status = 0;
    ::waitpid(pid, &status, 0);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ::close(fds[0]);
  return ran;
}

// --- The session bus and the fake portal ---

std::optional<std::string> PortalCall::option(std::string_view key) const {
  // An option logged without a value gives an empty string; nullopt means it wasn't sent. Of a
  // repeated key the first counts.
  for (const auto& [k, v] : options)
    if (k == key) return v;
  return std::nullopt;
}

std::expected<std::unique_ptr<Bus>, std::string> Bus::start(const fs::path& dir, const std::vector<std::string>& script,
                                                             bool with_portal) {
  if (!have_program("dbus-daemon")) return std::unexpected("dbus-daemon is not installed");
  // The bus object owns what has been started so far, so each early return below ends those
  // processes.
  std::unique_ptr<Bus> bus(new Bus);
  fs::path address_file = dir / "bus-address.txt";
  // With --nofork the daemon stays the process spawned here, the one Process can end. Its address
  // goes to standard output, which is the address file.
  auto daemon = Process::spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"}, {},
                               address_file);
  if (!daemon) return std::unexpected(daemon.error());
  bus->daemon_.emplace(std::move(*daemon));
  auto deadline = Clock::now() + kPatience;
  // Its warnings share the file: the address is the line that begins "unix:".
  for (;;) {
    std::string text = slurp(address_file);
    // The address must begin a line: either the text starts with it, or it follows a line end.
    size_t at = text.starts_with("unix:") ? 0 : text.find("\nunix:");
    if (at != std::string::npos) {
      // Steps over the line end that the second search matched; at the very start of the text this
      // adds 0.
      at += text[at] == '\n';
      size_t end = text.find('\n', at);
      // A line without its end may be half written, so the loop reads again.
      if (end != std::string::npos) {
        bus->address_ = text.substr(at, end - at);
        break;
      }
    }
    if (Clock::now() >= deadline) return std::unexpected("dbus-daemon printed no address: " + text);
    std::this_thread::sleep_for(10ms);
  }
  // Without the portal log_ stays empty, and calls() then finds nothing.
  if (!with_portal) return bus;

  bus->log_ = dir / "portal-calls.txt";
  fs::path script_file = dir / "portal-script.txt", ready = dir / "portal-ready.txt";
  std::string text;
  for (const std::string& line : script) text += line + "\n";
  // The stream closes with the statement, so the script is whole before the portal starts.
  std::ofstream(script_file) << text;
  auto portal = Process::spawn({VL_FAKE_PORTAL},
                               {"DBUS_SESSION_BUS_ADDRESS=" + bus->address_, "VL_FAKE_PORTAL_LOG=" + bus->log_.string(),
                                "VL_FAKE_PORTAL_SCRIPT=" + script_file.string(), "VL_FAKE_PORTAL_READY=" + ready.string()},
                               dir / "portal-output.txt");
  if (!portal) return std::unexpected(portal.error());
  bus->portal_.emplace(std::move(*portal));
  while (!fs::exists(ready)) {
    // A portal that has already ended is reported at once instead of at the deadline. That
    // deadline was set before the wait for the daemon, so both share one patience.
    if (Clock::now() >= deadline || bus->portal_->wait(0ms)) return std::unexpected("the fake portal did not start: " + slurp(dir / "portal-output.txt"));
    std::this_thread::sleep_for(10ms);
  }
  return bus;
}

// Each line of the log is one call: three fields parted by tabs, then its options as key=value.
// Shorter lines are passed over.
std::vector<PortalCall> Bus::calls() const {
  std::vector<PortalCall> out;
  std::istringstream in(slurp(log_));
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields = split(line, '\t');
    if (fields.size() < 3) continue;
    PortalCall call{fields[0], fields[1], fields[2], {}};
    for (size_t i = 3; i < fields.size(); ++i) {
      size_t eq = fields[i].find('=');
      // Splits at the first "=", so a value may hold more of them: "a=b=c" is key "a" with value
      // "b=c".
      call.options.emplace_back(fields[i].substr(0, eq), eq == std::string::npos ? "" : fields[i].substr(eq + 1));
    }
    out.push_back(std::move(call));
  }
  return out;
}

// Changes the test process itself, for its own bus connections and for programs it starts later.
void Bus::use_here() const { ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1); }

// --- The item map ---

const Item* ItemMap::find(std::string_view label) const {
  // Gives the first item with the label. The pointer leads into this map's items and must not
  // outlive them.
  for (const Item& item : items)
    if (item.label == label) return &item;
  return nullptr;
}

// The first line holds the frame's state and each further line an item of 11 fields parted by
// tabs. A missing or malformed first line gives a default map without items.
ItemMap parse_item_map(std::string_view text) {
  ItemMap map;
  std::istringstream in{std::string(text)};
  std::string line;
  if (!std::getline(in, line) || !line.starts_with("frame ")) return map;
  // Room for six characters and the closing zero, matching %6s; "hidden" just fits.
  char idle[7] = "";
  if (std::sscanf(line.c_str(), "frame %" SCNu64 " size %f %f pointer %f %f releases %" SCNu64 " %6s", &map.frame,
                  &map.width, &map.height, &map.pointer_x, &map.pointer_y, &map.releases, idle) != 7)
    return ItemMap{};
  map.idle = std::string_view(idle) == "idle";
  map.hidden = std::string_view(idle) == "hidden";
  while (std::getline(in, line)) {
    std::vector<std::string> f = split(line, '\t');
    if (f.size() != 11) continue;
    auto number = [&](size_t i) { return std::strtof(f[i].c_str(), nullptr); };
    // Unescaped only after the split, so a tab within a label, written as \t, doesn't count as a
    // separator.
    map.items.push_back(Item{unescape(f[0]), number(1), number(2), number(3), number(4), f[5] == "disabled",
                             unescape(f[6]), unescape(f[7]), number(8), number(9), number(10)});
  }
  return map;
}

// --- The launcher ---

std::expected<std::unique_ptr<Launcher>, StartError> Launcher::start(LauncherOptions options) {
  auto display = options.display ? std::expected<std::string, std::string>(*options.display) : vl_testkit::shared_xvfb();
  // The flag in StartError is true when the display or a tool is lacking, and false when the start
  // itself failed.
  if (!display) return std::unexpected(StartError{true, display.error()});
  ::setenv("DISPLAY", display->c_str(), 1);  // for the launcher and the tools that drive it
  for (const char* tool : {"xdotool", "xprop", "import", "dbus-daemon"})
    if (!have_program(tool)) return std::unexpected(StartError{true, fmt::format("{} is not installed", tool)});
  // Owns each piece as it is made, so an early return ends the children and removes the folder.
  std::unique_ptr<Launcher> l(new Launcher);
  // mkdtemp writes the folder's real name over the X's, so it needs a string it can change.
  std::string templ = (fs::temp_directory_path() / "vl-desktop-XXXXXX").string();
  if (!::mkdtemp(templ.data())) return std::unexpected(StartError{false, "no scratch folder"});
  l->dir_ = templ;
  // The bus comes before the launcher, which needs its address in the environment.
  auto bus = Bus::start(l->dir_, options.portal_script, options.with_portal);
  if (!bus) return std::unexpected(StartError{false, bus.error()});
  l->bus_ = std::move(*bus);
  fs::create_directories(l->data_dir());
  if (options.launcher_json) std::ofstream(l->data_dir() / "launcher.json") << *options.launcher_json;
  std::string steps;
  for (const std::string& s : options.stub_steps) steps += (steps.empty() ? "" : " ") + s;
  // The bare XDG_DATA_HOME takes that variable out, so the tester's own data folder isn't passed
  // on.
  std::vector<std::string> env = {"HOME=" + l->home().string(),
                                  "XDG_DATA_HOME",
                                  "DBUS_SESSION_BUS_ADDRESS=" + l->bus_->address(),
                                  std::string("VORLEN_GAME_BIN=") + VL_STUB_GAME,
                                  "VL_LAUNCHER_ITEM_MAP=" + (l->dir_ / "items.txt").string(),
                                  "LIBGL_ALWAYS_SOFTWARE=1",
                                  "VL_STUB_STEPS=" + steps,
                                  "VL_STUB_RECORD=" + l->stub_record().string()};
  // Added last, so a test can override or remove the variables set above.
  env.insert(env.end(), options.env.begin(), options.env.end());
  auto process = Process::spawn({VL_LAUNCHER_BIN}, env, l->output(), l->dir_);
  if (!process) return std::unexpected(StartError{false, process.error()});
  l->process_.emplace(std::move(*process));
  auto deadline = Clock::now() + kPatience;
  // A launcher that ends has failed whatever the machine's speed; one still running at the
  // deadline is only slow.
  while (l->window_ == 0) {
    Ran found = run({"xdotool", "search", "--pid", std::to_string(l->process_->pid())});
    // xdotool may print several windows, one a line; strtoul stops at the first line end and so
    // takes the first.
    if (found.status == 0) l->window_ = std::strtoul(found.out.c_str(), nullptr, 10);
    if (l->window_ != 0) break;
    if (auto status = l->process_->wait(0ms))
      return std::unexpected(StartError{
          false, fmt::format("the launcher ended (wait status {}) before it showed a window: {}", *status,
                             slurp(l->output()))});
    if (Clock::now() >= deadline)
      return std::unexpected(StartError{false, fmt::format("the launcher, still running, showed no window in {} s: {}",
                                                           kPatience.count(), slurp(l->output()))});
    std::this_thread::sleep_for(20ms);
  }
  // A window can exist before anything is drawn in it. The play bar shows one of these two labels,
  // the second ending in an ellipsis character.
  if (!l->wait_for([](const ItemMap& m) { return m.has("Play") || m.has("Game running\xE2\x80\xA6"); }))
    return std::unexpected(StartError{false, "the launcher drew no play bar: " + slurp(l->output())});
  return l;
}

// The launcher ends while its bus is still there, then the bus goes, and the folder last, when
// they no longer write to it. Setting VL_KEEP_DESKTOP to any value keeps the folder for a look.
// The error code keeps remove_all from throwing out of a destructor.
Launcher::~Launcher() {
  process_.reset();
  bus_.reset();
  std::error_code ec;
  if (!dir_.empty() && !std::getenv("VL_KEEP_DESKTOP")) fs::remove_all(dir_, ec);
}

ItemMap Launcher::map() const { return parse_item_map(slurp(dir_ / "items.txt")); }

// Returns the very map that passed, so callers look items up in that one and not in a later frame.
// The map is read before the time is checked, so it is tried at least once.
std::optional<ItemMap> Launcher::wait_for(const std::function<bool(const ItemMap&)>& ok,
                                          std::chrono::milliseconds patience) const {
  auto deadline = Clock::now() + patience;
  for (;;) {
    ItemMap m = map();
    // A frame number of 0 counts as nothing drawn yet, and ok isn't asked.
    if (m.frame > 0 && ok(m)) return m;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

std::optional<Item> Launcher::wait_item(std::string_view label, std::chrono::milliseconds patience) const {
  auto m = wait_for([&](const ItemMap& map) { return map.has(label); }, patience);
  if (!m) return std::nullopt;
  return *m->find(label);
}

void Launcher::click_at(float x, float y) {
  // Read before the click goes out: a count taken afterwards might include its release already,
  // and the wait below would then run to its deadline.
  const uint64_t before = map().releases;
  run({"xdotool", "mousemove", "--window", hex_id(window_), std::to_string(int(x)), std::to_string(int(y)), "click",
       "1"});
  // ImGui takes a press and release that came in together as a press on one frame and the release
  // on the next, wherever the pointer is by then: the next step must not move it before that
  // frame. A click that ends the launcher draws no more frames.
  auto deadline = Clock::now() + kPatience;
  while (Clock::now() < deadline && !process_->ended()) {
    ItemMap m = map();
    if (m.releases > before && m.idle) return;
    std::this_thread::sleep_for(20ms);
  }
}

// Example: the label is seen in frame 10 and again in frame 11 with the same corners, which
// settles it; frame 10 read twice proves nothing, as it is the same drawing.
std::optional<Item> Launcher::settled_item(std::string_view label) const {
  // Where the widget stays: the window waits for input after that frame, or the next frame agrees.
  std::optional<Item> last;
  uint64_t last_frame = 0;
  auto m = wait_for([&](const ItemMap& map) {
    const Item* now = map.find(label);
    if (now == nullptr) {
      // A widget that vanished starts afresh, so a place from before the gap isn't compared with
      // one after it.
      last.reset();
      return false;
    }
    if (map.idle) return true;
    bool same = last && map.frame != last_frame && now->x0 == last->x0 && now->y0 == last->y0 &&
                now->x1 == last->x1 && now->y1 == last->y1;
    last = *now;
    last_frame = map.frame;
    return same;
  });
  if (!m) return std::nullopt;
  return *m->find(label);
}

// Clicks the middle of the widget once it has stopped moving. False means it never settled; true
// says only that the click was sent.
bool Launcher::click(std::string_view label) {
  auto item = settled_item(label);
  if (!item) return false;
  click_at((item->x0 + item->x1) / 2, (item->y0 + item->y1) / 2);
  return true;
}

void Launcher::key(std::string_view keysym) { keys({std::string(keysym)}); }

// Key presses go to the window with the focus, so --sync waits until the launcher has it. One
// xdotool call sends the keys in order.
void Launcher::keys(const std::vector<std::string>& keysyms) {
  run({"xdotool", "windowfocus", "--sync", hex_id(window_)});
  std::vector<std::string> argv = {"xdotool", "key"};
  argv.insert(argv.end(), keysyms.begin(), keysyms.end());
  run(argv);
}

void Launcher::type(std::string_view text) {
  run({"xdotool", "windowfocus", "--sync", hex_id(window_)});
  run({"xdotool", "type", "--delay", "20", std::string(text)});
}

// The bottom-right corner of the play bar, where no widget is.
bool Launcher::move_pointer_away() {
  // In a window of 800 by 600 the target is 797, 597. The launcher must report exactly that place
  // and be idle, so hover effects from the old place are gone.
  const ItemMap now = map();
  const int x = int(now.width) - 3, y = int(now.height) - 3;
  run({"xdotool", "mousemove", "--window", hex_id(window_), std::to_string(x), std::to_string(y)});
  return wait_for([&](const ItemMap& m) { return m.pointer_x == float(x) && m.pointer_y == float(y) && m.idle; })
      .has_value();
}

void Launcher::xdotool(std::vector<std::string> args) const {
  // Only an argument that is "{window}" as a whole is replaced by the window's id.
  for (std::string& a : args)
    if (a == "{window}") a = hex_id(window_);
  args.insert(args.begin(), "xdotool");
  run(args);
}

// Holds the launcher still while input is sent, so that the events pile up and it finds them
// together when it goes on.
void Launcher::stopped(const std::function<void()>& input) {
  const pid_t pid = process_->pid();
  ::kill(pid, SIGSTOP);
  // Stopped for sure before any input goes out.
  for (auto deadline = Clock::now() + kPatience; Clock::now() < deadline;) {
    std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    // The state letter follows the program's name, which stands in parentheses and may itself hold
    // a ")", so the last one is searched. A stat file that can't be read also ends the loop.
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos || stat.substr(paren + 2, 1) == "T") break;
    std::this_thread::sleep_for(5ms);
  }
  input();
  ::kill(pid, SIGCONT);
}

bool Launcher::resize(int width, int height) {
  run({"xdotool", "windowsize", hex_id(window_), std::to_string(width), std::to_string(height)});
  // What the resize brings, however late the frames counted from here would start: the layout at
  // the new size, settled.
  return wait_for([&](const ItemMap& m) { return m.width == float(width) && m.height == float(height) && m.idle; })
      .has_value();
}

// Sends the message a window manager sends for its close button, so the launcher can leave in its
// own way. It doesn't wait; wait_exit does.
void Launcher::close() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window_;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  // Says that the data is read as 32-bit values, the form WM_PROTOCOLS messages take.
  e.xclient.format = 32;
  e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, window_, False, NoEventMask, &e);
  XFlush(d);
  XCloseDisplay(d);
}

// Gives the raw wait status, and only once, as Process forgets a child it has collected.
std::optional<int> Launcher::wait_exit(std::chrono::milliseconds patience) { return process_->wait(patience); }

// Returns xprop's whole text, the property's name included; an error message would be in it too,
// since run() joins both streams.
std::string Launcher::xprop(std::string_view property) const {
  return run({"xprop", "-id", hex_id(window_), "-notype", std::string(property)}).out;
}

std::expected<void, std::string> Launcher::screenshot(const fs::path& png) const {
  // The "png:" prefix sets the format whatever the file's name ends in.
  Ran ran = run({"import", "-window", hex_id(window_), "png:" + png.string()});
  if (ran.status != 0) return std::unexpected("import failed: " + ran.out);
  return {};
}

// The tolerance is a share of the pixels: 0.01 for a shot of 800 by 600 lets 4800 of them differ.
std::expected<void, std::string> match_golden(const fs::path& shot, std::string_view name, double tolerance) {
  fs::path golden = fs::path(VL_GOLDEN_DIR) / (std::string(name) + ".png");
  // Only the value "1" rewrites the golden, and nothing is compared then.
  if (const char* update = std::getenv("VL_UPDATE_GOLDENS"); update && std::string_view(update) == "1") {
    fs::create_directories(golden.parent_path());
    fs::copy_file(shot, golden, fs::copy_options::overwrite_existing);
    return {};
  }
  if (!fs::exists(golden)) return std::unexpected(fmt::format("no golden {} (VL_UPDATE_GOLDENS=1 writes it)", golden.string()));
  Ran size = run({"identify", "-format", "%w %h", shot.string()});
  Ran want = run({"identify", "-format", "%w %h", golden.string()});
  if (size.out != want.out) return std::unexpected(fmt::format("size {} where the golden is {}", size.out, want.out));
  // AE counts the pixels that differ by more than the 3% fuzz, which lets slight colour
  // differences pass. The count is printed to standard error, which run() collects as well.
  Ran diff = run({"compare", "-metric", "AE", "-fuzz", "3%", shot.string(), golden.string(), "null:"});
  // Status 1 only means that the images differ, which the count below judges; 2 is a real failure.
  if (diff.status == 2) return std::unexpected("compare failed: " + diff.out);
  int w = 0, h = 0;
  std::sscanf(size.out.c_str(), "%d %d", &w, &h);
  // Read as a double because a large count may be printed with an exponent.
  double pixels = std::strtod(diff.out.c_str(), nullptr);
  if (pixels > tolerance * w * h)
    return std::unexpected(fmt::format("{} of {} pixels differ from {}", pixels, w * h, golden.string()));
  return {};
}

std::string pixel(const fs::path& png, int x, int y) {
  // Doubled braces are literal ones for fmt: x 3 and y 4 give %[pixel:p{3,4}].
  return run({"convert", png.string(), "-format", fmt::format("%[pixel:p{{{},{}}}]", x, y), "info:"}).out;
}

fs::path fake_rom(const fs::path& path) {
  fs::create_directories(path.parent_path());
  // Sixteen bytes, the size of an iNES header: its four opening bytes and twelve zeros, with no
  // game data after them.
  std::ofstream(path, std::ios::binary) << std::string("NES\x1A", 4) << std::string(12, '\0');
  return path;
}

// Keeps the record's order and skips its other lines. The four characters of "arg " are cut off,
// so a line with nothing after them gives an empty argument.
std::vector<std::string> recorded_args(const fs::path& record) {
  std::vector<std::string> out;
  std::istringstream in(slurp(record));
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("arg ")) out.push_back(line.substr(4));
  return out;
}

}  // namespace vl_launcher::testing::desktop
