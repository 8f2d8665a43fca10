/*
 * Checks launcher settings against fixed limits and the disk, and collects one sentence per
 * problem for the player. validate walks the record in order (ROM, window, HD pack, online play,
 * randomizer) and appends what each helper finds, so one bad setting does not hide another's
 * message. Text fields are trimmed before they are judged, and an empty optional path means the
 * option is unused.
 */
#include "vl_launcher/validate.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "vl_base/text.hpp"

namespace vl_launcher::settings {

namespace fs = std::filesystem;
using vl_base::text::trim;

namespace {

enum class Kind : uint8_t { Missing, Regular, Folder, Other };

// Any stat failure gives Missing, a folder that may not be searched included, so callers report
// such a path as not found.
Kind kind_of(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return Kind::Missing;  // follows links
  if (S_ISREG(st.st_mode)) return Kind::Regular;
  if (S_ISDIR(st.st_mode)) return Kind::Folder;
  return Kind::Other;
}

constexpr uint8_t kInesSignature[4] = {'N', 'E', 'S', 0x1A};

// The ROM file's one problem, if any: it must be a regular file that begins with the iNES
// signature or is exactly a headerless body. Opened without blocking and checked again on the
// open descriptor, so a path swapped for a FIFO after the stat cannot hang the window.
std::optional<std::string> rom_problem(std::string_view raw) {
  std::string_view path = trim(raw);
  if (path.empty()) return "Choose your game ROM file (a .nes file) to play.";
  const std::string p(path);
  auto not_found = [&] { return fmt::format("The ROM file was not found: {}", path); };
  auto unreadable = [&](int code) {
    return fmt::format("The ROM file could not be read ({}): {}", std::strerror(code), path);
  };
  if (kind_of(p) != Kind::Regular) return not_found();
  int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? not_found() : unreadable(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) return unreadable(errno);
  if (!S_ISREG(st.st_mode)) return not_found();
  uint8_t head[4];
  size_t got = 0;
  // A read may return fewer bytes than asked, so the loop goes on until four are in, the file ends
  // or a real error comes; a signal's EINTR only repeats the read.
  while (got < sizeof head) {
    ssize_t r = ::read(fd, head + got, sizeof head - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return unreadable(errno);
    }
    if (r == 0) break;
    got += size_t(r);
  }
  bool ines = got == sizeof head && std::memcmp(head, kInesSignature, sizeof head) == 0;
  // Either test is enough: a file of exactly 262144 bytes passes whatever its first bytes are,
  // while a 3-byte file leaves `got` at 3 and fails both.
  if (ines || uint64_t(st.st_size) == kHeaderlessRomSize) return std::nullopt;
  return fmt::format("That file does not look like a NES ROM (.nes). Pick your game's (USA) .nes file: {}", path);
}

bool has_white_space(std::string_view s) {
  for (size_t p = 0; p < s.size();)
    if (vl_base::text::is_white_space(vl_base::text::utf8_next(s, p))) return true;
  return false;
}

bool room_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The room gets at most one message, the first that fits: empty, then inner white space, then
// length or characters. The length is counted in bytes, and room_char takes ASCII only, so an
// accented letter is refused.
void online_problems(const Settings& s, std::vector<std::string>& out) {
  std::string_view room = trim(s.room);
  if (room.empty()) {
    out.emplace_back("Type a room name for online play.");
  } else if (has_white_space(room)) {
    out.emplace_back("The room name cannot contain spaces.");
  } else if (room.size() > kMaxRoomLength || !std::ranges::all_of(room, room_char)) {
    out.push_back(fmt::format("The room name can only use letters, numbers, - and _ (up to {} characters).",
                              kMaxRoomLength));
  }

  std::string_view url = trim(s.signal_url);
  if (!url.starts_with("ws://") && !url.starts_with("wss://"))
    out.emplace_back("The server address must start with ws:// or wss://.");
  else if (!signal_url_valid(url))
    out.emplace_back("The server address should look like wss://host or wss://host:port (no path).");

  bool rollback = s.net_mode == NetMode::Rollback;
  // The limit follows the mode: a delay of 5 passes in lockstep (up to 8) but not in rollback (up
  // to 3).
  uint8_t limit = rollback ? kMaxRollbackDelay : kMaxLockstepDelay;
  if (s.net_delay > limit)
    out.push_back(fmt::format("Input delay must be 0 to {} for {} mode.", limit, rollback ? "rollback" : "lockstep"));
}

}  // namespace

bool signal_url_valid(std::string_view url) {
  url = trim(url);
  while (url.ends_with('/')) url.remove_suffix(1);
  if (url.size() < 5) return false;
  std::string_view host;
  if (url.starts_with("ws://") && url.size() > 5)
    host = url.substr(5);
  else if (url.starts_with("wss://") && url.size() > 6)
    host = url.substr(6);
  else
    return false;
  return host.find_first_of("/?# ") == std::string_view::npos;
}

std::vector<std::string> validate_rando(const RandoSettings& r) {
  std::vector<std::string> out;
  if (!r.enabled) return out;
  if (trim(r.seed).empty()) out.emplace_back("Type a seed for the randomizer, or press Random seed.");

  // The options go to text and back; a value the flag string cannot carry comes back different or
  // not at all.
  std::string flag_string = r.flags.to_flag_string();
  auto back = vl_rando::flags::Flags::from_flag_string(flag_string);
  if (!back || *back != r.flags)
    out.push_back(fmt::format("The randomizer options do not make a valid flag string ({}).", flag_string));

  // normalize works on a copy, and any change it makes means a range was out of order; the
  // player's own values stay as they are.
  vl_rando::flags::Flags normalized = r.flags;
  normalized.normalize();
  if (normalized != r.flags)
    out.emplace_back("A randomizer minimum is above its maximum (starting hearts, magic or palaces).");

  std::string_view ips = trim(r.sprite_ips);
  if (!ips.empty() && kind_of(std::string(ips)) != Kind::Regular)
    out.push_back(fmt::format("The sprite patch was not found: {}", ips));

  std::string_view spoiler = trim(r.spoiler_path);
  if (!spoiler.empty()) {
    // A bare file name has no parent part and passes; otherwise the folder must exist, though the
    // file need not.
    fs::path parent = fs::path(std::string(spoiler)).parent_path();
    if (!parent.empty() && kind_of(parent.string()) != Kind::Folder)
      out.push_back(fmt::format("The spoiler folder does not exist: {}", spoiler));
  }
  return out;
}

std::vector<std::string> validate(const Settings& s) {
  std::vector<std::string> out;
  if (auto p = rom_problem(s.rom_path)) out.push_back(std::move(*p));

  if (s.scale < 1 || s.scale > kMaxWindowScale)
    out.push_back(fmt::format("Window size must be 1x to {}x.", kMaxWindowScale));

  std::string_view hd = trim(s.hd_pack);
  // The scale matters only with a pack, so with this field empty a bad scale raises nothing.
  if (!hd.empty()) {
    const std::string folder(hd);
    if (kind_of(folder) != Kind::Folder)
      out.push_back(fmt::format("The HD pack folder was not found: {}", hd));
    else if (kind_of((fs::path(folder) / "pack.json").string()) != Kind::Regular)
      out.push_back(fmt::format("That folder is not an HD pack (it has no pack.json inside): {}", hd));
    if (s.hd_scale < 1 || s.hd_scale > kMaxHdScale) out.push_back(fmt::format("HD scale must be 1 to {}.", kMaxHdScale));
  }

  if (s.multiplayer == Multiplayer::Host || s.multiplayer == Multiplayer::Join) online_problems(s, out);

  for (std::string& p : validate_rando(s.rando)) out.push_back(std::move(p));
  return out;
}

}  // namespace vl_launcher::settings
