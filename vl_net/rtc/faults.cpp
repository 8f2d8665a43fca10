/*
 * Parses a text schedule of link faults and applies it to the datagrams that pass in two
 * directions. A datagram enters a side, is judged for cuts and loss, and is then delivered at once
 * or held in that side's queue, ordered by due time. One GLib timer source serves both queues and
 * is set again after each change to them. The cut state and the time of the first datagram sit
 * behind a mutex, as commands may come from other threads; the queues have no lock and must stay
 * on one thread.
 */
#include "vl_net/rtc/faults.hpp"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

namespace vl_net::rtc::faults {

namespace {

uint64_t now_us() { return static_cast<uint64_t>(g_get_monotonic_time()); }

// The end pointer must reach the end of the text, so "80" gives 80 while "80ms" fails. A minus
// sign fails too, and a number past 64 bits is refused through `ec`.
std::expected<uint64_t, std::string> whole(std::string_view key, std::string_view v) {
  uint64_t n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || ec != std::errc() || p != v.data() + v.size())
    return std::unexpected(fmt::format("link fault `{}` needs a whole number, not '{}'", key, v));
  return n;
}

std::expected<double, std::string> percent(std::string_view key, std::string_view v) {
  // strtod needs a terminated string, which a view does not promise.
  std::string text(v);
  char* end = nullptr;
  double d = text.empty() ? -1 : std::strtod(text.c_str(), &end);
  // The range is tested as a negated whole so that NaN, which strtod can return, is refused as
  // well.
  if (text.empty() || end != text.c_str() + text.size() || !(d >= 0 && d <= 100))
    return std::unexpected(fmt::format("link fault `{}` needs a percentage from 0 to 100, not '{}'", key, v));
  return d;
}

struct Source {
  GSource base;
};

gboolean dispatch_source(GSource*, GSourceFunc callback, gpointer data) {
  return callback ? callback(data) : G_SOURCE_CONTINUE;
}

// Without prepare and check functions the source fires by its ready time alone.
GSourceFuncs g_funcs = {nullptr, nullptr, dispatch_source, nullptr, nullptr, nullptr};

}  // namespace

// Items are read left to right: a repeated key replaces the earlier figure, while cuts add up. A
// trailing comma is accepted, but an empty item before another comma is an error, since it has no
// `=`.
std::expected<Schedule, std::string> parse(std::string_view text) {
  Schedule s;
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    size_t eq = item.find('=');
    if (eq == std::string_view::npos) return std::unexpected(fmt::format("link fault '{}' has no value", item));
    std::string_view key = item.substr(0, eq), v = item.substr(eq + 1);
    if (key == "seed" || key == "delay" || key == "jitter") {
      auto n = whole(key, v);
      if (!n) return std::unexpected(n.error());
      if (key == "seed") s.seed = *n;
      else if (*n > 60000) return std::unexpected(fmt::format("link fault `{}` is over 60000 ms", key));
      else (key == "delay" ? s.delay_ms : s.jitter_ms) = static_cast<uint32_t>(*n);
    } else if (key == "loss" || key == "dup" || key == "reorder") {
      auto p = percent(key, v);
      if (!p) return std::unexpected(p.error());
      (key == "loss" ? s.loss : key == "dup" ? s.duplicate : s.reorder) = *p;
    } else if (key == "candidates" || key == "early-candidates") {
      auto n = whole(key, v);
      if (!n) return std::unexpected(n.error());
      if (*n > 100000) return std::unexpected(fmt::format("link fault `{}` is over 100000 a second", key));
      s.candidates = static_cast<uint32_t>(*n);
      // Both keys write the same rate, so the later one decides:
      // "candidates=300,early-candidates=50" leaves 50 a second, early.
      s.early_candidates = key == "early-candidates";
    } else if (key == "link-timeout") {
      auto n = whole(key, v);
      if (!n) return std::unexpected(n.error());
      if (*n == 0 || *n > 600000) return std::unexpected(fmt::format("link fault `{}` needs 1 to 600000 ms", key));
      s.link_timeout_ms = *n;
    } else if (key == "fingerprint") {
      if (v != "wrong") return std::unexpected(fmt::format("link fault `fingerprint` takes only 'wrong', not '{}'", v));
      s.wrong_fingerprint = true;
    } else if (key == "cut" || key == "cut-in" || key == "cut-out") {
      size_t dash = v.find('-');
      auto a = whole(key, v.substr(0, dash));
      // Without a dash the first number stands in for the second, and the dash test below refuses
      // the item. "5000-20000" gives 5000 and 20000; "5000-5000" is refused as an empty span.
      auto b = dash == std::string_view::npos ? a : whole(key, v.substr(dash + 1));
      if (!a || !b || dash == std::string_view::npos || *b <= *a)
        return std::unexpected(fmt::format("link fault `{}` needs FROM-TO in ms with FROM below TO, not '{}'", key, v));
      s.cuts.push_back({*a, *b, key == "cut" ? Direction::Both : key == "cut-in" ? Direction::In : Direction::Out});
    } else {
      return std::unexpected(fmt::format("unknown link fault `{}`", key));
    }
  }
  return s;
}

// Commanded cuts add up: In followed by Out leaves both directions cut until restore.
void Conditioner::cut(Direction dir) {
  std::lock_guard lock(mu_);
  if (dir != Direction::In) cut_out_ = true;
  if (dir != Direction::Out) cut_in_ = true;
}

// Lifts commanded cuts only; an outage of the schedule still runs its time.
void Conditioner::restore() {
  std::lock_guard lock(mu_);
  cut_out_ = cut_in_ = false;
}

void Conditioner::mark_up(uint64_t now_ms) {
  std::lock_guard lock(mu_);
  if (up_seen_) return;
  up_seen_ = true;
  up_ = now_ms;
}

uint64_t Conditioner::up_ms() const {
  std::lock_guard lock(mu_);
  return up_seen_ ? up_ : 0;
}

// A commanded cut holds even before the link is up, while scheduled ones need the start time to
// count from. `now_ms` must come from the clock given to mark_up and not lie before it, or the
// unsigned difference wraps. The span is half open: a cut of 5000-20000 loses a datagram at 5000
// and passes one at 20000.
bool Conditioner::cut_at(uint64_t now_ms, Direction dir) const {
  std::lock_guard lock(mu_);
  if ((dir == Direction::Out && cut_out_) || (dir == Direction::In && cut_in_)) return true;
  if (!up_seen_) return false;
  const uint64_t t = now_ms - up_;
  for (const auto& c : schedule_.cuts)
    if ((c.dir == Direction::Both || c.dir == dir) && t >= c.from_ms && t < c.to_ms) return true;
  return false;
}

// Takes no lock here, because cut_at locks the same non-recursive mutex on each call.
bool Conditioner::cut_now() const {
  const uint64_t now = now_us() / 1000;
  return cut_at(now, Direction::Out) || cut_at(now, Direction::In);
}

// Seed 7 gives the generators 15 and 16, seed 8 gives 17 and 18, so neighbouring seeds share none.
// The schedule is read through `c_`, which must therefore stay declared before the sides.
Path::Path(std::shared_ptr<Conditioner> c, GMainContext* ctx, Deliver out, Deliver in)
    : c_(std::move(c)),
      out_{Direction::Out, std::mt19937_64(c_->schedule().seed * 2 + 1), {}, std::move(out)},
      in_{Direction::In, std::mt19937_64(c_->schedule().seed * 2 + 2), {}, std::move(in)} {
  timer_ = g_source_new(&g_funcs, sizeof(Source));
  g_source_set_callback(
      timer_,
      [](gpointer self) -> gboolean {
        static_cast<Path*>(self)->dispatch();
        return G_SOURCE_CONTINUE;
      },
      this, nullptr);
  g_source_set_ready_time(timer_, -1);
  g_source_attach(timer_, ctx);
}

Path::~Path() {
  // Destroying the source detaches it from the context, so the callback cannot run with a dead
  // `this`; the unref then drops the reference taken by g_source_new.
  g_source_destroy(timer_);
  g_source_unref(timer_);
}

void Path::enter(Side& s, std::span<const uint8_t> datagram) {
  const uint64_t now = now_us();
  // Marked before the cut is tested, so a scheduled cut from 0 already catches the first datagram.
  c_->mark_up(now / 1000);
  const Schedule& sc = c_->schedule();
  std::uniform_real_distribution<double> pct(0, 100);
  // The same draws for every datagram, so one figure's change leaves the others' choices alone.
  const double lose = pct(s.rng), dup = pct(s.rng), reorder = pct(s.rng);
  // The draws stay below 100, so with this strict comparison a loss of 0 drops nothing and 100
  // drops everything.
  if (c_->cut_at(now / 1000, s.dir) || lose < sc.loss) return;
  const uint32_t extra = reorder < sc.reorder ? kReorderMs : 0;
  hold(s, datagram, now, extra);
  if (dup < sc.duplicate) hold(s, datagram, now, extra);
}

void Path::hold(Side& s, std::span<const uint8_t> datagram, uint64_t now, uint32_t extra_ms) {
  const Schedule& sc = c_->schedule();
  int64_t delay = int64_t(sc.delay_ms) + extra_ms;
  if (sc.jitter_ms > 0) delay += std::uniform_int_distribution<int64_t>(-int64_t(sc.jitter_ms), sc.jitter_ms)(s.rng);
  // A delay of 10 with a jitter of 20 draws from -10 to 30, and the negative part becomes 0.
  delay = std::max<int64_t>(delay, 0);
  // Only an empty queue allows delivery on the caller's stack. Otherwise even a datagram due now
  // goes through the queue and the timer.
  if (delay == 0 && s.held.empty()) {
    s.deliver(datagram);
    return;
  }
  if (s.held.size() >= kMaxHeld) return;
  Held h{now + uint64_t(delay) * 1000, s.seq++, {datagram.begin(), datagram.end()}};
  // upper_bound places the datagram behind those with the same due time, so ties keep their order
  // of arrival.
  auto at = std::upper_bound(s.held.begin(), s.held.end(), h.due_us,
                             [](uint64_t due, const Held& x) { return due < x.due_us; });
  s.held.insert(at, std::move(h));
  arm();
}

// Both queues are sorted, so comparing their fronts finds the earliest due time; -1 puts the timer
// to sleep when both are empty.
void Path::arm() {
  int64_t next = -1;
  for (const Side* s : {&out_, &in_})
    if (!s->held.empty() && (next < 0 || int64_t(s->held.front().due_us) < next)) next = int64_t(s->held.front().due_us);
  g_source_set_ready_time(timer_, next);
}

void Path::dispatch() {
  const uint64_t now = now_us();
  for (Side* s : {&out_, &in_}) {
    // Taken first: delivering may send more, which enters the queue behind.
    std::vector<std::vector<uint8_t>> due;
    while (!s->held.empty() && s->held.front().due_us <= now) {
      due.push_back(std::move(s->held.front().bytes));
      s->held.pop_front();
    }
    for (auto& d : due)
      if (!c_->cut_at(now / 1000, s->dir)) s->deliver(d);  // a cut loses what is on the way too
  }
  // The ready time stays set after a dispatch, so without this the source would fire over and
  // over.
  arm();
}

// The queue is emptied before delivering, so a delivery that sends more does not disturb the loop.
// Due times and cuts are not consulted.
void Path::flush_out() {
  auto held = std::exchange(out_.held, {});
  for (auto& h : held) out_.deliver(h.bytes);
  arm();
}

}  // namespace vl_net::rtc::faults
