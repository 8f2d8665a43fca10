#include "vl_launcher/packs.hpp"

#include <unicode/ucasemap.h>

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "vl_base/fatal.hpp"
#include "vl_base/file.hpp"
#include "vl_base/json.hpp"
#include "vl_launcher/game.hpp"

namespace vl_launcher::settings {

namespace fs = std::filesystem;

namespace {

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);  // follows links
}

bool holds_pack(const fs::path& folder) { return regular_file(folder / kPackFileName); }

// Calls f(entry path) for each readable entry of the folder in listing order until f returns
// false; false when the folder cannot be listed.
template <class F>
bool for_each_entry(const fs::path& folder, F&& f) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (!f(it->path())) break;
  }
  return true;
}

}  // namespace

std::optional<fs::path> find_pack_root(const fs::path& folder) {
  if (holds_pack(folder)) return folder;
  std::optional<fs::path> found;
  bool ambiguous = false;
  for_each_entry(folder, [&](const fs::path& e) {
    if (!holds_pack(e)) return true;
    if (found) {
      ambiguous = true;
      return false;
    }
    found = e;
    return true;
  });
  if (ambiguous) return std::nullopt;
  return found;
}

std::string pack_sort_key(std::string_view name) {
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, void (*)(UCaseMap*)> map(ucasemap_open("", U_FOLD_CASE_DEFAULT, &err), ucasemap_close);
  if (U_FAILURE(err)) return std::string(name);
  // Full lowercase mappings grow a character by at most three times its UTF-8 length.
  std::string out(name.size() * 3 + 4, '\0');
  int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), int32_t(out.size()), name.data(), int32_t(name.size()), &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    err = U_ZERO_ERROR;
    out.resize(size_t(n));
    n = ucasemap_utf8ToLower(map.get(), out.data(), int32_t(out.size()), name.data(), int32_t(name.size()), &err);
  }
  if (U_FAILURE(err)) return std::string(name);
  out.resize(size_t(n));
  return out;
}

void sort_packs(std::vector<PackEntry>& packs) {
  std::vector<std::pair<std::string, PackEntry>> keyed;
  keyed.reserve(packs.size());
  for (PackEntry& p : packs) keyed.emplace_back(pack_sort_key(p.name), std::move(p));
  std::ranges::stable_sort(keyed, {}, &std::pair<std::string, PackEntry>::first);  // std::string < is bytewise
  packs.clear();
  for (auto& [key, p] : keyed) packs.push_back(std::move(p));
}

std::vector<PackEntry> scan_packs(const fs::path& folder) {
  std::vector<PackEntry> out;
  for_each_entry(folder, [&](const fs::path& e) {
    if (auto root = find_pack_root(e)) out.push_back({game::decode_lossy(e.filename().native()), std::move(*root)});
    return true;
  });
  sort_packs(out);
  return out;
}

bool lists_actor_clips(std::string_view pack_json) {
  namespace json = vl_base::json;
  auto doc = json::parse(pack_json);
  if (!doc || doc->root().kind() != json::Kind::Object) return false;
  const auto clips = doc->root().find("actor_clips");
  return clips && clips->kind() == json::Kind::Array && clips->size() > 0;
}

namespace {

// pack.json read as the game reads it: a regular file inside the folder once links are resolved,
// at most kPackJsonCap bytes; else the game's words for the refusal.
std::expected<std::string, std::string> read_pack_json(const fs::path& folder) {
  auto bytes = vl_base::file::read_inside(folder, kPackFileName, kPackJsonCap, "outside the pack folder");
  if (!bytes)
    return std::unexpected(
        fmt::format("cannot read \"{}\": {}: {}", kPackFileName, (folder / kPackFileName).string(), bytes.error()));
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace

std::optional<std::string> pack_folder_warning(const fs::path& folder) {
  std::error_code ec;
  auto text = read_pack_json(folder);
  if (!text) {
    // A folder without pack.json is no pack at all, which the checks before a start report.
    if (fs::symlink_status(folder / kPackFileName, ec).type() == fs::file_type::not_found) return std::nullopt;
    return fmt::format("The game will refuse this pack: {}", text.error());
  }
  if (!lists_actor_clips(*text) && fs::is_directory(folder / "actors", ec))
    return "This folder has an actors folder (animated Hero frames), but its pack.json does not list them, so the "
           "game draws Hero from the sheets. The pack.json is probably left over from an older pack: unzip the new "
           "pack into an empty folder.";
  std::optional<std::string> warning;
  for_each_entry(folder, [&](const fs::path& e) {
    if (!holds_pack(e)) return true;
    warning = fmt::format(
        "This folder holds a second pack in {}. The game uses the pack.json directly in the folder you picked, so "
        "pick that subfolder if it is the newer pack.",
        e.string());
    return false;
  });
  return warning;
}

// Owned by the owner and by the checking thread together: the thread is detached, so an owner
// that goes away never waits for a check, and the check's state lives until the check ends.
struct FolderWarnings::Shared {
  Check check;
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  std::optional<fs::path> folder;  // the folder of the current question, none after `forget`
  uint64_t asked = 0;               // the current question: each new folder counts one
  uint64_t taken = 0;               // the question the worker took last
  uint64_t answered = 0;            // the question `answer` is for
  std::optional<std::string> answer;
  bool started = false;
  // Held while the callback runs, so that none runs once the owner has gone.
  std::mutex answer_mutex;
  std::function<void()> on_answer;

  static void run(const std::shared_ptr<Shared>& self) {
    vl_base::set_thread_name("pack-check");
    Shared& s = *self;
    std::unique_lock lock(s.mutex);
    while (true) {
      s.wake.wait(lock, [&] { return s.stop || (s.folder && s.taken != s.asked); });
      if (s.stop) return;
      s.taken = s.asked;
      const fs::path f = *s.folder;
      lock.unlock();
      std::optional<std::string> found = s.check(f);
      lock.lock();
      s.answered = s.taken;  // stale when a later question came meanwhile
      s.answer = std::move(found);
      lock.unlock();
      {
        std::lock_guard called(s.answer_mutex);
        if (s.on_answer) s.on_answer();
      }
      lock.lock();
    }
  }

  // Ends the worker after its running check, without waiting for it; no callback runs after this.
  void shut_down() {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    wake.notify_all();
    std::lock_guard called(answer_mutex);
    on_answer = nullptr;
  }
};

FolderWarnings::FolderWarnings(Check check) : shared_(std::make_shared<Shared>()) { shared_->check = std::move(check); }
FolderWarnings::FolderWarnings(FolderWarnings&&) noexcept = default;
FolderWarnings& FolderWarnings::operator=(FolderWarnings&& other) noexcept {
  if (this != &other) {
    if (shared_) shared_->shut_down();
    shared_ = std::move(other.shared_);
  }
  return *this;
}
FolderWarnings::~FolderWarnings() {
  if (shared_) shared_->shut_down();
}

std::optional<std::optional<std::string>> FolderWarnings::ask(const fs::path& folder) {
  Shared& s = *shared_;
  std::lock_guard lock(s.mutex);
  if (!s.folder || *s.folder != folder) {
    s.folder = folder;
    ++s.asked;
    if (!s.started) {
      std::thread([self = shared_] { Shared::run(self); }).detach();
      s.started = true;
    }
    s.wake.notify_one();
    return std::nullopt;
  }
  if (s.answered != s.asked) return std::nullopt;
  return s.answer;
}

void FolderWarnings::forget() {
  std::lock_guard lock(shared_->mutex);
  shared_->folder.reset();
}

void FolderWarnings::on_answer(std::function<void()> f) {
  std::lock_guard lock(shared_->answer_mutex);
  shared_->on_answer = std::move(f);
}

}  // namespace vl_launcher::settings
