/*
 * Turns game RAM into presence records and publishes them to Discord from a thread of its own. On
 * the caller's side, Feed::due picks the records worth sending and Sender::send queues them in the
 * Channel. The thread's loop, run, drains that queue to its last record and hands it to
 * Worker::round, which connects when it has no link and publishes. The two sides share only the
 * Channel: its mutex guards the queue and the closed flag, and its pipe lets Sender::close
 * interrupt a wait on Discord.
 */
#include "vl_native/presence.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "vl_base/fatal.hpp"
#include "vl_core/ram_map.hpp"

namespace ram_map = vl_core::ram_map;

#ifndef VL_DISCORD_APP_ID
#define VL_DISCORD_APP_ID ""
#endif

namespace vl_native::presence {

namespace {

std::string_view state_text(std::uint8_t region, std::uint8_t area) {
  switch (region) {
    case 0: return area == 0 ? "West Realm" : area == 1 ? "Death Mountain" : "East Realm";
    case 1:
    case 2: return "In a town";
    case 3:
    case 4: return "Exploring a palace";
    case 5: return "The Great Palace";
    default: return "The princess awakens";
  }
}

// A clock set before 1970 gives 0, since a negative count would wrap to a huge unsigned time.
std::uint64_t now_seconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : std::uint64_t(s);
}

class DiscordLink final : public Link {
 public:
  explicit DiscordLink(discord_ipc::Client c) : client_(std::move(c)) {}
  std::expected<void, std::string> publish(const discord_ipc::Activity& a) override {
    auto r = client_.set_activity(std::uint32_t(::getpid()), a);
    if (!r) return std::unexpected(r.error().text);
    return {};
  }

 private:
  discord_ipc::Client client_;
};

}  // namespace

Presence from_ram(std::span<const std::uint8_t, vl_core::ram::kRamBytes> ram, bool coop_active) {
  Presence p;
  p.state = std::string(state_text(ram[ram_map::kWorld], ram[ram_map::kRegion]));
  p.details = fmt::format("Attack {} \u00B7 Magic {} \u00B7 Life {} \u00B7 {} lives", ram[ram_map::kAttackLevel],
                          ram[ram_map::kMagicLevel], ram[ram_map::kLifeLevel], ram[ram_map::kLives]);
  p.party_size = p.party_max = coop_active ? 2 : 1;
  return p;
}

std::optional<Presence> Feed::due(std::uint64_t frames, std::span<const std::uint8_t, vl_core::ram::kRamBytes> ram,
                                  bool coop_active) {
  // Integer division numbers the 60-frame spans: frames 0 to 59 give 0, which checked_ starts at,
  // so the first record can come at frame 60.
  std::uint64_t bucket = frames / kFrames;
  if (bucket == checked_) return std::nullopt;
  // Set before the comparison, so an unchanged record also uses up this span's check.
  checked_ = bucket;
  Presence p = from_ram(ram, coop_active);
  if (sent_ == p) return std::nullopt;
  sent_ = p;
  return p;
}

discord_ipc::Activity activity_for(const Presence& p, std::uint64_t start_time) {
  discord_ipc::Activity a{p.state, p.details, start_time, "vorlen", std::nullopt};
  if (p.party_max > 1) a.party = std::array<std::uint32_t, 2>{p.party_size, p.party_max};
  return a;
}

Connector discord_connector(std::string app_id, discord_ipc::Options opt) {
  return [app_id = std::move(app_id), opt]() -> std::expected<std::unique_ptr<Link>, std::string> {
    auto c = discord_ipc::Client::connect(app_id, opt);
    if (!c) return std::unexpected(c.error().text);
    return std::make_unique<DiscordLink>(std::move(*c));
  };
}

bool Worker::round(const Presence& newest) {
  if (published_ == newest) return false;
  auto fail = [this](std::string_view error) {
    if (!failure_reported_) report_(error);
    failure_reported_ = true;
    // Without a link the next round connects afresh; published_ stays as it was, so the failed
    // record still counts as unpublished.
    link_.reset();
    return false;
  };
  if (!link_) {
    auto l = connect_();
    if (!l) return fail(l.error());
    link_ = std::move(*l);
  }
  if (auto r = link_->publish(activity_for(newest, start_time_)); !r) return fail(r.error());
  published_ = newest;
  // A success re-arms the report: three failed rounds in a row give one line, and a failure after
  // this gives another.
  failure_reported_ = false;
  return true;
}

void report_to_stderr(std::string_view error) {
  std::string line = fmt::format("discord presence: {} (retrying every 15 s)\n", error);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

Options default_options() { return Options{VL_DISCORD_APP_ID}; }

struct Channel {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Presence> queue;
  bool closed = false;
  // Closing the write end wakes any wait on Discord in the worker.
  int wake_read = -1;
  int wake_write = -1;

  ~Channel() {
    if (wake_read >= 0) ::close(wake_read);
    if (wake_write >= 0) ::close(wake_write);
  }
};

namespace {

void run(const std::shared_ptr<Channel>& ch, const Options& opt) {
  vl_base::set_thread_name("discord-presence");
  // wake_read is read without the lock: start sets it before the thread exists, and only the
  // Channel's destructor closes it.
  discord_ipc::Options ipc{opt.reply_timeout, ch->wake_read};
  // Failures that come from closing the channel are not worth a line.
  auto report = [&ch, &opt](std::string_view e) {
    // opt.report runs with the mutex held, so it must not call Sender::send, which locks the same
    // mutex.
    std::lock_guard lock(ch->mutex);
    if (!ch->closed) opt.report(e);
  };
  Worker worker(discord_connector(opt.app_id, ipc), report, now_seconds());
  std::optional<Presence> newest;
  for (;;) {
    {
      std::unique_lock lock(ch->mutex);
      // A record left over from a failed round skips this wait, so it is tried again even when
      // nothing new is queued.
      if (!worker.has_unpublished(newest)) ch->cv.wait(lock, [&] { return ch->closed || !ch->queue.empty(); });
      if (ch->closed) return;
      while (!ch->queue.empty()) {
        newest = std::move(ch->queue.front());
        ch->queue.pop_front();
      }
    }
    // newest holds a record here, left unpublished or just queued. The lock is released first, as
    // the round may wait on Discord and its report takes the mutex.
    worker.round(*newest);
    std::unique_lock lock(ch->mutex);
    // Only closing ends this pause early; records sent meanwhile pile up, and the next pass keeps
    // the last.
    if (ch->cv.wait_for(lock, opt.retry, [&] { return ch->closed; })) return;
  }
}

}  // namespace

Sender& Sender::operator=(Sender&& o) noexcept {
  if (this != &o) {
    // Assigning over a thread that is still joinable would terminate the program, so the old one
    // is ended and joined first.
    close();
    ch_ = std::move(o.ch_);
    thread_ = std::move(o.thread_);
  }
  return *this;
}

Sender::~Sender() { close(); }

void Sender::close() {
  if (!ch_) return;
  {
    std::lock_guard lock(ch_->mutex);
    ch_->closed = true;
    if (ch_->wake_write >= 0) ::close(ch_->wake_write);
    // Marks the end as closed, so ~Channel does not close a descriptor number that may be in use
    // again.
    ch_->wake_write = -1;
  }
  ch_->cv.notify_all();
  if (thread_.joinable()) thread_.join();
  ch_.reset();
}

bool Sender::send(Presence p) const {
  if (!ch_) return false;
  {
    std::lock_guard lock(ch_->mutex);
    if (ch_->closed) return false;
    ch_->queue.push_back(std::move(p));
  }
  ch_->cv.notify_one();
  return true;
}

std::optional<Sender> start(Options opt) {
  auto ch = std::make_shared<Channel>();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  ch->wake_read = fds[0];
  ch->wake_write = fds[1];
  try {
    std::thread t([ch, opt = std::move(opt)] { run(ch, opt); });
    return Sender(ch, std::move(t));
  } catch (const std::system_error&) {
    // The Channel goes with its last owner here, and its destructor closes both pipe ends.
    return std::nullopt;
  }
}

}  // namespace vl_native::presence
